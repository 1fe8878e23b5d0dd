// THttpThread: the reader thread of the HTTP polling stream (XEP-0025). Each
// poll posts "id;key[;newkey]," followed by the stanzas queued since the last
// post, checks the answer's status and "ID" cookie, and pushes the answer's
// text into the framing. The pause between polls grows while the server has
// nothing to say; a queued stanza or a disconnect cuts it short.
#pragma once

#include "REZAVoz/oxel/prefs/ConnectionSettings.h"
#include "REZAVoz/oxel/prefs/HttpPollSettings.h"
#include "REZAVoz/oxel/stream/HttpKeyChain.h"
#include "REZAVoz/oxel/stream/HttpPoster.h"
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "platform/sys/Event.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace vx {

class THttpThread final : public TParseThread {
public:
    static constexpr double INCREASE_FACTOR = 1.5;

    THttpThread(TXMLStream* stream, WideString rootName, const TConnectionSettings& settings,
                const THttpPollSettings& poll);
    ~THttpThread() override;

    // Any thread: queues UTF-8 text for the next post, which starts at once.
    void Send(const std::string& text);
    // Any thread: queues the end tag; the thread posts it (when the server
    // knows the session) and ends once it is terminated.
    void Disconnect(const std::string& endTag);

    // The pause after a poll that brought nothing: the current one stretched,
    // at most the longest.
    static std::chrono::milliseconds NextPollTime(std::chrono::milliseconds current,
                                                  std::chrono::milliseconds longest);
    // Why an "ID" cookie value ends the connection; empty when it does not.
    static std::string IdError(const std::string& id);

protected:
    void Execute() override;
    void Run() override;
    void TerminatedSet() override;

private:
    // One post of the key text and the queue.
    THttpAnswer DoPost();
    void Fail(const std::string& why);
    void FinalPost() noexcept;

    const THttpPollSettings _profile;
    THttpPoster _http;
    THttpKeyChain _keys;
    std::string _poll_id = "0";
    std::chrono::milliseconds _poll_time;

    std::mutex _lock;
    std::string _request;
    std::atomic<bool> closing_{false};
    Event _event;
};

} // namespace vx
