// How the transfer objects reach their core session from any thread: calls
// and IQs are carried to the main thread (where the session lives) and skipped
// once the session is gone. Any thread.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vx {

class TJabberSessionLink;

class TTransferSession {
public:
    // The library's core session (none when there is none).
    TTransferSession();
    // A given session, which outlives every user of this object.
    explicit TTransferSession(TJabberSessionLink& session);

    // Main thread: the session while it lives, else none.
    TJabberSessionLink* Get() const;
    // Runs the call on the main thread with the live session and waits for
    // it; nothing when the session is gone. Exceptions of the call come back.
    void Call(const std::function<void(TJabberSessionLink&)>& call) const;
    // The own full JID, empty without a session.
    WideString FullJid() const;

    using TAnswer = std::function<void(const std::string& event, TXMLTag* answer)>;
    // Sends an IQ (type, recipient, the child) and calls back once on the main
    // thread: "xml" with the answer, "timeout" or "/session/disconnected".
    // Without a session the callback gets "/session/disconnected" at once.
    void SendIQ(const WideString& type, const WideString& to, std::unique_ptr<TXMLTag> child, int seconds,
                TAnswer answer) const;
    // From a worker thread: the same, waiting for the answer; none on time-out
    // or disconnect.
    std::unique_ptr<TXMLTag> SendIQWait(const WideString& type, const WideString& to, std::unique_ptr<TXMLTag> child,
                                        int seconds) const;
    // Sends a stanza; nothing without a stream.
    void SendElement(std::unique_ptr<TXMLTag> tag) const;

private:
    TJabberSessionLink* FSession;
    bool FOnMainSession;
};

} // namespace vx
