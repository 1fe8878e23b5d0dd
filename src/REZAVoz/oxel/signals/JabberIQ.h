// TJabberIQ: one outgoing IQ request. It is the "iq" element itself; once sent
// it owns itself, waits for the answer with its id, counts seconds, calls its
// owner back exactly once ("xml", "timeout" or "/session/disconnected") and
// frees itself.
#pragma once

#include "REZAVoz/oxel/signals/SignalListener.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/Timer.h"

#include <memory>

namespace vx {

class TJabberSessionLink;

// The error answer to an IQ request: its id, back to its sender, with the
// error type ("cancel", "modify" ...) and the stanza error condition.
TXMLTag IqErrorAnswer(const TXMLTag& request, WideStringView type, WideStringView condition);

class TJabberIQ final : public TXMLTag {
public:
    TJabberIQ(TJabberSessionLink& session, int seconds, WideString id = {});
    TJabberIQ(TJabberSessionLink& session, int seconds, TSignalMethod<TSignalEvent> callback, WideString id = {});
    ~TJabberIQ() override;

    // Sends the request and starts waiting; from here on the request owns
    // itself. Without a stream it calls back "/session/disconnected" at once.
    static void Send(std::unique_ptr<TJabberIQ> iq);
    // Frees the requests still waiting on that session without calling back;
    // for a session that goes away while connected.
    static void FreePending(const TJabberSessionLink& session);
    // The answer to a request of that session was read past without being
    // kept (`note`: its name, id, from and type): the request it answers
    // fails with "dropped" and the note. False when it answers none.
    static bool FailDropped(const TJabberSessionLink& session, TXMLTag& note);

    TJabberSessionLink& JabberSession() const noexcept { return _js; }
    int ElapsedTime() const noexcept { return _ticks; }
    const WideString& id() const noexcept { return _id; }
    // The namespace of the query child, left out when empty.
    void setNamespace(WideString ns) { _namespace = std::move(ns); }
    const WideString& getNamespace() const noexcept { return _namespace; }

    WideString iqType; // "get", "set" ...; left out when empty
    WideString toJid;  // left out when empty
    TXMLTag* qTag;     // the "query" child; may be renamed and filled

private:
    void DoSend();
    void iqCallback(TXMLTag* tag);
    void disCallback(const std::string& event);
    void Timeout();
    // Whether the element answers this request: type, then sender.
    bool IsAnswer(const TXMLTag& tag) const;
    // Stops waiting and calls back; the request is freed on return.
    void Finish(const std::string& event, TXMLTag* tag);
    void RemoveListeners();

    TJabberSessionLink& _js;
    WideString _id;
    WideString _namespace;
    TSignalEvent _Callback;
    std::string classname_;
    int _cbIndex = -1;
    int _cbSession = -1;
    bool awaiting_ = false; // the session was told of the answer
    std::unique_ptr<Timer> _timer;
    int _ticks = 0;
    int _timeout;
    std::unique_ptr<TJabberIQ> self_;
};

} // namespace vx
