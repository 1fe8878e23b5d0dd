// TXMLSocketStream: the stream over one TCP connection (directly, through a
// SOCKS 4/4a/5 proxy or an HTTP proxy), with TLS from the first byte or after
// STARTTLS, the server certificate checked against the server's name, its
// authority and its dates ("ssl-error" with the fingerprint when a check
// fails; the session decides whether to go on), stream compression on
// request, and blanks sent after a silence to keep the connection alive.
// Main thread only.
#pragma once

#include "REZAVoz/oxel/prefs/ConnectionSettings.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "platform/loop/Timer.h"
#include "platform/net/TlsVerdict.h"

#include <memory>
#include <string>

namespace vx {

class TcpClient;
class TSocketThread;

class TXMLSocketStream final : public TXMLStream {
public:
    explicit TXMLSocketStream(WideString rootName = u"stream:stream");
    ~TXMLSocketStream() override;

    void JabberMessage(TJabberMsg& msg) override;
    // Does nothing while the stream is active.
    void Connect(const TConnectionSettings& settings) override;
    // A failed write is reported: "commerror", then "disconnected", both from
    // the message queue, after Send has returned.
    void Send(const WideString& xml) override;
    void Disconnect() override;
    bool isSSLCapable() override;
    void EnableSSL() override;
    void EnableCompression() override;

    // The keep-alive timer's event: four blanks when connected.
    void Keepalive();
    bool Compressed() const noexcept { return _compress; }
    // The certificate named the server (after TLS).
    bool SSLOk() const noexcept { return _ssl_ok; }

private:
    TSSLVerifyError VerifyPeer();
    // Checks the certificate; "ssl-error" when a check failed. False when a
    // listener freed the stream.
    bool ReportCertificate();
    void KillSocket();
    // Writes the last text of the connection (our end tag, a stream error).
    // False when a data listener freed the stream.
    bool SendClosing(const WideString& text);
    void StartTimer();
    void StopTimer();
    // A write failed: the end is reported from the message queue.
    void WriteFailed(const std::string& error);
    TSocketThread* SocketThread() const;

    TConnectionSettings _settings;
    std::shared_ptr<TcpClient> _socket;
    Timer _timer;
    bool _compress = false;
    // The end is reported already (a failed write, a Disconnect).
    bool _closing = false;
    // Something was written: the stream is open on our side.
    bool _opened = false;
    bool _ssl_ok = false;
    std::string _ssl_err;
    std::string _ssl_fingerprint;
};

} // namespace vx
