// TXMLHttpStream: the stream over HTTP polling (XEP-0025). Its reader thread
// polls the profile's URL; TLS and compression cannot be started on it, so
// it counts as encrypted only for an https: URL. Main thread only.
#pragma once

#include "REZAVoz/oxel/prefs/HttpPollSettings.h"
#include "REZAVoz/oxel/stream/XMLStream.h"

namespace vx {

class THttpThread;

class TXMLHttpStream final : public TXMLStream {
public:
    explicit TXMLHttpStream(THttpPollSettings poll, WideString rootName = u"stream:stream");
    ~TXMLHttpStream() override;

    void JabberMessage(TJabberMsg& msg) override;
    // Reports "connected" before it returns, then starts polling. Does
    // nothing while the stream is active; raises for a URL that is not
    // http: or https:.
    void Connect(const TConnectionSettings& settings) override;
    void Send(const WideString& xml) override;
    // Queues the stream's end tag for a last post and reports "disconnected"
    // before it returns; it never waits for the network.
    void Disconnect() override;
    bool isSSLCapable() override { return false; }
    // Neither can be started here: both raise.
    void EnableSSL() override;
    void EnableCompression() override;

    // The polls travel over TLS.
    bool Encrypted() const;

private:
    THttpThread* HttpThread() const;

    THttpPollSettings _poll;
};

} // namespace vx
