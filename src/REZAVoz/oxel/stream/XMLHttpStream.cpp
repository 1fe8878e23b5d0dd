/*
 * Carries an XML stream over HTTP polling by turning the reader thread's messages into listener
 * callbacks on the stream. Connect creates the thread, lets it report WM_CONNECTED synchronously
 * and only then starts it; later messages arrive in JabberMessage, which delivers queued data and
 * reports how the connection ended. The _active flag gates sending and the ending events, so one
 * connection's end is reported once. Listeners may free the stream, so the code tests the Liveness
 * flag before touching members after a callback.
 */
#include "REZAVoz/oxel/stream/XMLHttpStream.h"

#include "REZAVoz/oxel/stream/HttpThread.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/com/Errors.h"

#include <cctype>

namespace vx {

namespace {

bool HasScheme(const std::string& url, std::string_view scheme)
{
    if (url.size() <= scheme.size() || url[scheme.size()] != ':')
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    return true;
}

} // namespace

TXMLHttpStream::TXMLHttpStream(THttpPollSettings poll, WideString rootName)
    : TXMLStream(std::move(rootName)), _poll(std::move(poll))
{
}

TXMLHttpStream::~TXMLHttpStream() { DetachThread(); }

// Connect stores a THttpThread in _thread, which the unchecked cast relies on; null stays null.
THttpThread* TXMLHttpStream::HttpThread() const { return static_cast<THttpThread*>(_thread.get()); }

bool TXMLHttpStream::Encrypted() const { return HasScheme(_poll.url, "https"); }

void TXMLHttpStream::Connect(const TConnectionSettings& settings)
{
    if (_active)
        return;
    if (!HasScheme(_poll.url, "http") && !HasScheme(_poll.url, "https"))
        throw Exception("The polling URL must be http: or https:");
    DetachThread();
    _last_error.clear();
    _local_ip.clear();
    auto thread = Thread::Create<THttpThread>(this, _root_tag, settings, _poll);
    _thread = thread;
    const auto alive = Liveness();
    // "connected" first, so the session's stream header is the first post.
    thread->doMessageSync(WM_CONNECTED);
    // A "connected" listener may have freed the stream, ended it or connected anew with another
    // thread; this one must then not start polling. *alive comes first because the other tests
    // read members.
    if (!*alive || _thread != thread || !_active)
        return;
    thread->Start();
}

void TXMLHttpStream::JabberMessage(TJabberMsg& msg)
{
    const auto alive = Liveness();
    switch (msg.lparam) {
    case WM_CONNECTED:
        if (_active)
            return;
        _active = true;
        DoCallbacks("connected", nullptr);
        break;
    case WM_XML:
    case WM_SOCKET:
        DeliverQueued();
        break;
    case WM_COMMERROR: {
        if (!_active || !DeliverRest())
            return;
        _active = false;
        std::unique_ptr<TXMLTag> error;
        if (_thread) {
            // Both texts are read before DetachThread gives the thread up.
            _last_error = _thread->ErrorText();
            if (const std::string condition = _thread->StreamError(); !condition.empty())
                error = StreamErrorTag(condition);
            DetachThread();
        }
        if (error) {
            // The thread posted it with the end tag as its last words.
            DoDataCallbacks(true, error->XML() + u"</" + _root_tag + u">");
            if (!*alive)
                return;
            MarkOwnStreamError(*error);
            DoCallbacks("stream-error", std::move(error));
        } else {
            DoCallbacks("commerror", nullptr);
        }
        if (!*alive)
            return;
        DoCallbacks("disconnected", nullptr);
        break;
    }
    case WM_TIMEOUT:
        if (!_active || !DeliverRest())
            return;
        // Cleared before the callbacks, so a listener that calls Send or Disconnect from them has
        // no effect.
        _active = false;
        _last_error = "The connection timed out";
        if (_thread) {
            // The thread posts the end tag on its way out.
            HttpThread()->Disconnect(WideToUtf8(u"</" + _root_tag + u">"));
            LetThreadFinish();
        }
        DoCallbacks("commtimeout", nullptr);
        if (!*alive)
            return;
        DoCallbacks("disconnected", nullptr);
        break;
    case WM_DISCONNECTED:
        if (!_active || !DeliverRest())
            return;
        _active = false;
        DetachThread();
        DoCallbacks("disconnected", nullptr);
        break;
    default:
        TXMLStream::JabberMessage(msg);
    }
}

void TXMLHttpStream::Send(const WideString& xml)
{
    if (!_active || !_thread)
        return;
    const auto alive = Liveness();
    DoDataCallbacks(true, xml);
    // The data listeners ran in between and may have ended the stream, so the entry test is
    // repeated.
    if (!*alive || !_active || !_thread)
        return;
    HttpThread()->Send(WideToUtf8(xml));
}

void TXMLHttpStream::Disconnect()
{
    if (!_active || !_thread)
        return;
    const WideString endTag = u"</" + _root_tag + u">";
    const auto alive = Liveness();
    DoDataCallbacks(true, endTag);
    if (!*alive || !_active || !_thread)
        return;
    HttpThread()->Disconnect(WideToUtf8(endTag));
    // The thread runs on to post the end tag; nothing reaches this stream.
    LetThreadFinish();
    // _active is still true here, as the WM_DISCONNECTED branch requires; that branch clears it
    // and calls the listeners before this returns.
    TJabberMsg msg{WM_JABBER, WM_DISCONNECTED};
    JabberMessage(msg);
}

void TXMLHttpStream::EnableSSL() { throw Exception("TLS cannot be started on an HTTP polling connection"); }

void TXMLHttpStream::EnableCompression()
{
    throw Exception("Compression cannot be started on an HTTP polling connection");
}

} // namespace vx
