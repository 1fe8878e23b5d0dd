#include "REZAVoz/oxel/stream/XMLSocketStream.h"

#include "REZAVoz/oxel/stream/SocketThread.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/net/NetError.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TlsIOHandler.h"

#include <algorithm>
#include <limits>

namespace vx {

namespace {

constexpr std::string_view kKeepAlive = "    ";

} // namespace

TXMLSocketStream::TXMLSocketStream(WideString rootName) : TXMLStream(std::move(rootName))
{
    _timer.SetEnabled(false);
    _timer.SetOnTimer([this] { Keepalive(); });
}

TXMLSocketStream::~TXMLSocketStream()
{
    // The thread first, so it sends nothing to a half-destroyed stream.
    DetachThread();
    StopTimer();
    KillSocket();
}

TSocketThread* TXMLSocketStream::SocketThread() const { return static_cast<TSocketThread*>(_thread.get()); }

void TXMLSocketStream::Connect(const TConnectionSettings& settings)
{
    if (_active)
        return;
    DetachThread();
    KillSocket();
    _settings = settings;
    _last_error.clear();
    _local_ip.clear();
    _compress = false;
    _ssl_ok = false;
    _ssl_err.clear();
    _closing = false;
    _opened = false;
    StopTimer();
    _timer.SetInterval(static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(_settings.keepAliveInterval.count(), 0, std::numeric_limits<std::uint32_t>::max())));
    _active = true;
    auto thread = Thread::Create<TSocketThread>(this, _root_tag, _settings);
    _thread = thread;
    thread->Start();
}

void TXMLSocketStream::JabberMessage(TJabberMsg& msg)
{
    // Late events of an ended connection (a posted one, or a second report
    // of the same end) are dropped.
    if (!_active)
        return;
    const auto alive = Liveness();
    switch (msg.lparam) {
    case WM_CONNECTED: {
        TSocketThread* thread = SocketThread();
        _socket = thread ? thread->Client() : nullptr;
        if (!_socket)
            return;
        _local_ip = Utf8ToWide(_socket->LocalAddress());
        if (_socket->Tls() && !ReportCertificate())
            return;
        StartTimer();
        DoCallbacks("connected", nullptr);
        break;
    }
    case WM_XML:
    case WM_SOCKET:
        DeliverQueued();
        break;
    case WM_COMMERROR:
    case WM_TIMEOUT: {
        if (!DeliverRest())
            return;
        _active = false;
        // Our end of the stream goes before the connection closes, after
        // the matching stream error when the server sent broken text.
        const std::string condition = _thread ? _thread->StreamError() : std::string();
        std::unique_ptr<TXMLTag> error = condition.empty() ? nullptr : StreamErrorTag(condition);
        if (!SendClosing((error ? error->XML() : WideString()) + u"</" + _root_tag + u">"))
            return;
        if (error)
            LingerAndClose(std::move(_socket));
        else
            KillSocket();
        if (msg.lparam == WM_TIMEOUT && _last_error.empty())
            _last_error = "The connection timed out";
        if (_thread) {
            // Still reading or connecting after a time-out.
            _thread->Terminate();
            if (_last_error.empty())
                _last_error = _thread->ErrorText();
            if (!DeliverOldestText())
                return;
        }
        StopTimer();
        if (error) {
            MarkOwnStreamError(*error);
            DoCallbacks("stream-error", std::move(error));
        }
        else
            DoCallbacks(msg.lparam == WM_TIMEOUT ? "commtimeout" : "commerror", nullptr);
        if (!*alive)
            return;
        DoCallbacks("disconnected", nullptr);
        break;
    }
    case WM_DISCONNECTED:
        if (!DeliverRest())
            return;
        _active = false;
        KillSocket();
        if (_thread && _last_error.empty())
            _last_error = _thread->ErrorText();
        DetachThread();
        StopTimer();
        DoCallbacks("disconnected", nullptr);
        break;
    default:
        TXMLStream::JabberMessage(msg);
    }
}

void TXMLSocketStream::Send(const WideString& xml)
{
    if (!_socket || !_active || _closing)
        return;
    const auto alive = Liveness();
    DoDataCallbacks(true, xml);
    if (!*alive || !_socket)
        return; // a data listener freed the stream or ended the connection
    try {
        _socket->Write(WideToUtf8(xml));
    } catch (const ENetError& e) {
        WriteFailed(e.what());
        return;
    }
    _opened = true;
    StartTimer();
}

void TXMLSocketStream::Keepalive()
{
    if (!_socket || !_socket->Connected())
        return;
    const auto alive = Liveness();
    DoDataCallbacks(true, WideString(kKeepAlive.begin(), kKeepAlive.end()));
    if (!*alive || !_socket)
        return;
    try {
        // Through the handler chain: under TLS or compression raw blanks
        // would break the stream.
        _socket->Write(kKeepAlive);
    } catch (const ENetError& e) {
        WriteFailed(e.what());
    }
}

void TXMLSocketStream::WriteFailed(const std::string& error)
{
    StopTimer();
    if (!_active || _closing)
        return;
    _closing = true;
    if (_last_error.empty())
        _last_error = error;
    // Posted even before Connected is set: the caller of Send must not find
    // the stream freed when Send returns.
    PostMessage(Handle(), WM_JABBER, 0, WM_COMMERROR);
}

bool TXMLSocketStream::SendClosing(const WideString& text)
{
    // Only a stream we opened is ended.
    if (!_socket || !_socket->Connected() || _closing || !_opened)
        return true;
    const auto alive = Liveness();
    DoDataCallbacks(true, text);
    if (!*alive)
        return false;
    if (!_socket)
        return true;
    try {
        _socket->Write(WideToUtf8(text));
    } catch (const ENetError&) {
        // The connection is ending anyway.
    }
    return true;
}

void TXMLSocketStream::Disconnect()
{
    StopTimer();
    if (!_active || _closing)
        return;
    if (_socket && _socket->Connected()) {
        // Our end of the stream, then as the client's disconnected event:
        // "commerror", then "disconnected".
        if (!SendClosing(u"</" + _root_tag + u">") || !_active || _closing)
            return;
        _closing = true;
        const std::shared_ptr<TcpClient> socket = _socket;
        Deliver(WM_COMMERROR);
        socket->Disconnect();
        return;
    }
    // Still connecting: the attempt is cancelled, never waited for.
    _active = false;
    DetachThread();
    KillSocket();
    DoCallbacks("disconnected", nullptr);
}

bool TXMLSocketStream::isSSLCapable()
{
    return TlsIOHandler::Available() && _socket && _socket->Connected() && !_socket->Tls() && !_compress;
}

void TXMLSocketStream::EnableSSL()
{
    // Going on in clear after the server's "proceed" would break the stream.
    if (!isSSLCapable())
        throw Exception("TLS cannot be started on this connection");
    _socket->StartTls(TlsConfigOf(_settings), WideToUtf8(_settings.server));
    ReportCertificate();
}

void TXMLSocketStream::EnableCompression()
{
    if (!_socket)
        throw Exception("Not connected");
    _socket->StartCompression();
    _compress = true;
}

TSSLVerifyError TXMLSocketStream::VerifyPeer()
{
    const TlsVerdict verdict = _socket->Tls()->VerifyPeer(WideToUtf8(_settings.server));
    _ssl_ok = verdict.nameMatches;
    _ssl_err = verdict.text;
    _ssl_fingerprint = verdict.fingerprint;
    return verdict.result;
}

bool TXMLSocketStream::ReportCertificate()
{
    if (VerifyPeer() == SVE_NONE)
        return true;
    auto tag = std::make_unique<TXMLTag>(u"ssl", Utf8ToWide(_ssl_err));
    tag->setAttribute(u"fingerprint", Utf8ToWide(_ssl_fingerprint));
    const auto alive = Liveness();
    DoCallbacks("ssl-error", std::move(tag));
    return *alive;
}

void TXMLSocketStream::KillSocket()
{
    if (!_socket)
        return;
    _socket->Disconnect();
    _socket.reset();
}

void TXMLSocketStream::StartTimer()
{
    if (_timer.Interval() == 0 || !_active)
        return;
    // Switching on again restarts the count.
    _timer.SetEnabled(true);
}

void TXMLSocketStream::StopTimer() { _timer.SetEnabled(false); }

} // namespace vx
