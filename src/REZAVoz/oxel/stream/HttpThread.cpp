/*
 * Runs the polling loop: Execute repeats Run, which posts through DoPost, checks the status and
 * session id, pushes the answer's text into the parser and then pauses. Send and Disconnect,
 * called from other threads, touch just _request under _lock, closing_ and _event; the session id,
 * keys and pause belong to the polling thread. A failure stores its text, reports it and
 * terminates the loop, while a disconnect leaves the loop for one last post.
 */
#include "REZAVoz/oxel/stream/HttpThread.h"

#include "REZAVoz/oxel/stream/XMLStream.h"

#include <algorithm>

namespace vx {

THttpThread::THttpThread(TXMLStream* stream, WideString rootName, const TConnectionSettings& settings,
                         const THttpPollSettings& poll)
    : TParseThread(stream, std::move(rootName), settings.maxStanza, {settings.queueCount, settings.queueBytes}),
      _profile(poll),
      // An answer may hold several stanzas besides a large one.
      _http(settings, settings.maxStanza * 2), _keys(poll.numPollKeys), _poll_time(poll.minPause)
{
    SetOnException([this](Thread&, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            SetErrorText(ex.what());
        } catch (...) {
            SetErrorText("Polling failed");
        }
        doMessage(WM_COMMERROR);
    });
}

THttpThread::~THttpThread() = default;

std::chrono::milliseconds THttpThread::NextPollTime(std::chrono::milliseconds current,
                                                    std::chrono::milliseconds longest)
{
    if (current >= longest)
        return longest;
    // The fraction is cut: 15 ms becomes 22. With a longest pause of 2000, 1000 becomes 1500, and
    // then 2250 is held to 2000.
    const auto stretched = static_cast<std::chrono::milliseconds::rep>(static_cast<double>(current.count()) *
                                                                      INCREASE_FACTOR);
    return std::min(std::chrono::milliseconds(stretched), longest);
}

std::string THttpThread::IdError(const std::string& id)
{
    if (id.empty())
        return "The server sent no session id";
    const std::size_t pos = id.find(":0");
    // The first ":0" must be at the very end to mark an error: "-3:0" has it at 2, and 2 + 2 is
    // its length, while "ab:01" passes as an ordinary id.
    if (pos == std::string::npos || pos + 2 != id.size())
        return {};
    const std::string code = id.substr(0, pos);
    if (code == "-1")
        return "The polling server failed (-1:0)";
    if (code == "-2")
        return "The polling server refused the request (-2:0)";
    if (code == "-3")
        return "The polling server refused the key (-3:0)";
    return "The polling server ended the session (" + id + ")";
}

void THttpThread::Send(const std::string& text)
{
    {
        std::lock_guard lock(_lock);
        _request += text;
    }
    _event.SetEvent();
}

void THttpThread::Disconnect(const std::string& endTag)
{
    {
        std::lock_guard lock(_lock);
        _request += endTag;
    }
    // Set after the tag is queued, so once Execute sees the flag, the tag has gone out or is
    // waiting for FinalPost.
    closing_ = true;
    _event.SetEvent();
}

void THttpThread::TerminatedSet() { _event.SetEvent(); }

void THttpThread::Execute()
{
    while (!Terminated() && !closing_)
        Run();
    if (closing_)
        FinalPost();
}

THttpAnswer THttpThread::DoPost()
{
    std::string body = _poll_id + ";" + _keys.Next() + ",";
    {
        // Taken out under the lock, posted outside it: Send never waits for
        // the network.
        std::lock_guard lock(_lock);
        body += _request;
        _request.clear();
        // A signal for text taken here is spent.
        _event.ResetEvent();
    }
    return _http.Post(_profile.url, body);
}

void THttpThread::Fail(const std::string& why)
{
    // Stored before the message goes out, so the text is there when the message is handled.
    SetErrorText(why);
    doMessage(WM_COMMERROR);
    Terminate();
}

void THttpThread::Run()
{
    THttpAnswer answer;
    try {
        answer = DoPost();
    } catch (const std::exception& e) {
        // A post that fails while the thread is being ended is not reported.
        if (!Terminated())
            Fail(e.what());
        return;
    }
    if (answer.status != 200)
        return Fail("HTTP status " + std::to_string(answer.status));
    const std::string id = answer.id.value_or(std::string());
    if (std::string error = IdError(id); !error.empty())
        return Fail(error);
    // "0" stands for no session yet; the first good answer's id replaces it, and later answers
    // must repeat that id.
    if (_poll_id == "0")
        _poll_id = id;
    else if (id != _poll_id)
        return Fail("The polling server changed the session id");

    if (!answer.body.empty()) {
        _poll_time = _profile.minPause;
        bool more;
        try {
            more = PushUtf8(answer.body);
        } catch (const EXMLStream& e) {
            // The stream error and the end tag go out with a last post.
            {
                std::lock_guard lock(_lock);
                _request += WideToUtf8(TXMLStream::StreamErrorTag(e.Condition())->XML() + u"</" + RootTag() + u">");
            }
            FinalPost();
            return Fail(e.what());
        }
        // False means the stream ended or was detached, or this thread is stopping; Deliver has
        // reported an ended stream itself, so Fail would repeat it.
        if (!more) {
            Terminate();
            return;
        }
    } else {
        _poll_time = NextPollTime(_poll_time, _profile.longestPause);
    }
    // A Send during the post sets the event after DoPost cleared it, so the wait ends at once and
    // the text is not held back.
    if (!Terminated() && !closing_)
        _event.WaitFor(_poll_time);
}

void THttpThread::FinalPost() noexcept
{
    // Before the first answer the server holds no session to end.
    if (_poll_id == "0")
        return;
    // The answer is dropped unchecked, since no poll follows it.
    try {
        DoPost();
    } catch (...) {
        // The connection ends either way.
    }
}

} // namespace vx
