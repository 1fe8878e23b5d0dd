// The socket stream against the harness's ejabberd: a stream opens, STARTTLS
// verifies against the harness's authority, TLS from the first byte names the
// server or reports the mismatch, and zlib runs under TLS.
#include "REZAVoz/oxel/stream/XMLSocketStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

// Runs the stream against a live server, with each test steering the negotiation from its own
// callback. The fixture logs every event in order, sends the opening header on "connected" and
// then hands any element to react_, where a test answers with the next request or switches a layer
// on. The test body meanwhile pumps the loop until the log or a counter shows the awaited step.
// After TLS, SASL or compression the stream is restarted, so one connection yields several headers
// and feature lists.
const char16_t* const kTlsNs = u"urn:ietf:params:xml:ns:xmpp-tls";

class SocketStreamServer : public testing::Test {
protected:
    SocketStreamServer()
    {
        stream_->RegisterStreamCallback({[this](const std::string& event, TXMLTag* tag) {
            events_.push_back(event == "xml" ? "xml:" + WideToUtf8(tag->Name()) : event);
            if (event == "ssl-error")
                sslError_ = tag->XML();
            if (event == "connected")
                SendHeader();
            // Runs for any event that carries an element, "ssl-error" included, and after the
            // event is logged, so Count already includes it.
            if (tag && react_)
                react_(*tag);
        }});
    }
    // The stream goes first because its callback uses events_, sslError_ and react_, which are
    // declared after stream_ and would otherwise be destroyed before it.
    ~SocketStreamServer() override { stream_.reset(); }

    TConnectionSettings Settings(std::uint16_t port) const
    {
        TConnectionSettings s;
        s.addresses = {{server_.Host(), port}};
        s.server = Utf8ToWide(server_.Domain());
        // With the system store off, the harness's CA file is what a certificate has to chain to.
        s.useSystemStore = false;
        s.caFile = server_.CaFile().string();
        s.connectTimeout = 15s;
        return s;
    }
    void SendHeader()
    {
        // The element is left open on purpose: it stays open for the life of the stream, and
        // stanzas are sent as its children.
        stream_->Send(u"<stream:stream to='" + Utf8ToWide(server_.Domain()) +
                      u"' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
    }
    // A new stream on the same connection, as after TLS, compression or SASL.
    void Restart()
    {
        // Reset before the header goes out: the reply opens a second root element, which must not
        // be read as a child of the first.
        stream_->ResetParser();
        SendHeader();
    }
    int Count(const std::string& event) const { return int(std::count(events_.begin(), events_.end(), event)); }
    // Stops early on "disconnected", but asks done() once more, since the awaited event may have
    // arrived in the same pass as the end.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end || Count("disconnected") > 0)
                return done();
            backend_.ProcessPending(20ms);
        }
        return true;
    }

    const XmppServer& server_ = XmppServer::Get();
    StandaloneBackend backend_;
    MessageLoop loop_{backend_};
    std::unique_ptr<TXMLSocketStream> stream_ = std::make_unique<TXMLSocketStream>();
    std::vector<std::string> events_;
    WideString sslError_;
    std::function<void(TXMLTag&)> react_;
};

std::string Base64(const std::string& bytes)
{
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends:
    // 5 bytes give 4 * 2 + 1 = 9. The returned length, 8 here, leaves the NUL out, so the resize
    // below drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
}

bool OffersZlib(const TXMLTag& features)
{
    const TXMLTag* compression = features.GetFirstTag(u"compression");
    if (!compression)
        return false;
    for (const TXMLTag* method : compression->QueryTags(u"method"))
        if (method->Data() == u"zlib")
            return true;
    return false;
}

} // namespace

TEST_F(SocketStreamServer, OpensAStreamAndGetsTheFeatures)
{
    stream_->Connect(Settings(server_.PlainPort()));
    ASSERT_TRUE(PumpUntil([&] { return Count("xml:stream:features") == 1; })) << testing::PrintToString(events_);
    EXPECT_EQ(events_, (std::vector<std::string>{"connected", "xml:stream:stream", "xml:stream:features"}));
    EXPECT_FALSE(stream_->LocalIP().empty());
    // Still true on a clear connection; the STARTTLS test expects false once TLS is on.
    EXPECT_TRUE(stream_->isSSLCapable());
}

TEST_F(SocketStreamServer, StartTlsVerifiesAgainstTheHarnessAuthority)
{
    int features = 0;
    react_ = [&](TXMLTag& tag) {
        // The first list comes in clear and the second over TLS. The name is tested first, so
        // other elements don't advance the counter.
        if (tag.Name() == u"stream:features" && ++features == 1) {
            ASSERT_NE(tag.GetFirstTag(u"starttls"), nullptr);
            stream_->Send(u"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        }
        if (tag.Name() == u"proceed" && tag.GetAttribute(u"xmlns") == kTlsNs) {
            // TLS must be on before Restart, or the new header would go out in clear.
            stream_->EnableSSL();
            Restart();
        }
    };
    stream_->Connect(Settings(server_.StartTlsPort()));
    ASSERT_TRUE(PumpUntil([&] { return features == 2; })) << testing::PrintToString(events_);
    EXPECT_EQ(Count("ssl-error"), 0) << WideToUtf8(sslError_);
    EXPECT_TRUE(stream_->SSLOk());
    EXPECT_FALSE(stream_->isSSLCapable());
    EXPECT_EQ(Count("xml:stream:stream"), 2);
}

struct DirectTlsCase {
    const char* name;
    const char* serverName; // empty: the harness's domain
    bool mismatch;
};

class SocketStreamDirectTls : public SocketStreamServer, public testing::WithParamInterface<DirectTlsCase> {};

TEST_P(SocketStreamDirectTls, TheCertificateNamesTheServerOrTheMismatchIsReportedAndTheStreamGoesOn)
{
    const DirectTlsCase& c = GetParam();
    TConnectionSettings settings = Settings(server_.TlsPort());
    settings.ssl = TSslMode::DirectTls;
    // Only the expected name changes. The address and the header's "to" still come from server_,
    // so the server answers as usual.
    if (*c.serverName)
        settings.server = Utf8ToWide(c.serverName);
    stream_->Connect(settings);
    ASSERT_TRUE(PumpUntil([&] { return Count("xml:stream:features") == 1; })) << testing::PrintToString(events_);
    EXPECT_EQ(stream_->SSLOk(), !c.mismatch);
    if (!c.mismatch) {
        EXPECT_EQ(Count("ssl-error"), 0) << WideToUtf8(sslError_);
        return;
    }
    // The verdict precedes "connected", and so precedes the header.
    EXPECT_EQ(events_.front(), "ssl-error");
    const auto ssl = CreateTagFromXML(sslError_);
    EXPECT_EQ(WideToUtf8(ssl->Data()).rfind("Certificate does not match host: ", 0), 0u) << WideToUtf8(sslError_);
    // A SHA-256 digest has 32 bytes: two hex digits each and 31 separators make 95 characters.
    EXPECT_EQ(ssl->GetAttribute(u"fingerprint").size(), 32u * 3 - 1);
}

INSTANTIATE_TEST_SUITE_P(Names, SocketStreamDirectTls,
                         testing::Values(DirectTlsCase{"HarnessDomain", "", false},
                                         DirectTlsCase{"ForeignName", "kelvo.example", true}),
                         [](const testing::TestParamInfo<DirectTlsCase>& p) { return std::string(p.param.name); });

// Works with either order of compression and login. If zlib is offered only after login, the four
// feature lists lead to starttls, auth, compress and bind; if it is offered earlier, auth and
// compress swap places.
TEST_F(SocketStreamServer, ZlibUnderTls)
{
    const XmppServer::Account& alice = server_.Accounts().front();
    int features = 0;
    bool authenticated = false;
    bool offeredBeforeAuth = false;
    react_ = [&](TXMLTag& tag) {
        const WideString name(tag.Name());
        if (name == u"stream:features") {
            ++features;
            if (features == 1) {
                // TLS comes first, so the password is not sent in clear.
                stream_->Send(u"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
            } else if (OffersZlib(tag) && !stream_->Compressed()) {
                offeredBeforeAuth = !authenticated;
                stream_->Send(u"<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");
            } else if (!authenticated) {
                // The server offers compression only after authentication.
                const std::string plain = std::string(1, '\0') + alice.name + std::string(1, '\0') + alice.password;
                // PLAIN carries an empty authorization identity, NUL, the name, NUL and the
                // password.
                stream_->Send(u"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
                              Utf8ToWide(Base64(plain)) + u"</auth>");
            } else if (stream_->Compressed()) {
                // The answer to this request is the one "xml:iq" the pump waits for, so it has to
                // travel through zlib both ways.
                stream_->Send(u"<iq type='set' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>");
            }
        }
        if (name == u"proceed") {
            stream_->EnableSSL();
            Restart();
        }
        if (name == u"success") {
            authenticated = true;
            Restart();
        }
        if (name == u"compressed") {
            // Compression is switched on before Restart because the new header must already be
            // compressed.
            stream_->EnableCompression();
            Restart();
        }
    };
    stream_->Connect(Settings(server_.StartTlsPort()));
    ASSERT_TRUE(PumpUntil([&] { return Count("xml:iq") == 1; })) << testing::PrintToString(events_);
    EXPECT_TRUE(stream_->Compressed());
    EXPECT_EQ(Count("xml:compressed"), 1);
    // Recorded, not asserted, as both orders pass.
    RecordProperty("compression_before_authentication", offeredBeforeAuth ? "yes" : "no");
}
