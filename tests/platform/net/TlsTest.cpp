/*
 * Tests TLS on top of TcpClient against an OpenSSL server that runs as the script of a FakeServer.
 * Certificates come from MakeCert, and the fixture writes one authority to a CA file that the
 * client is told to trust. The usual path is Connect, then StartTls for the handshake, then
 * VerifyPeer for a verdict, which is reported rather than enforced, so data is exchanged
 * afterwards even when the check fails. Other tests cover handshakes and settings that must throw,
 * reading and writing at once, and how reads treat several records.
 */
#include "platform/net/NetError.h"
#include "platform/net/NetTestSupport.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TestPki.h"
#include "platform/net/TlsIOHandler.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

using namespace vx;
using namespace vxtest;

namespace {

struct CtxFree {
    void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};

// The server half: a TLS endpoint on an accepted socket, echoing until the
// client closes. Options shape the server for the refusal cases.
struct ServerOptions {
    // An OpenSSL version constant; 0 leaves the library's own range in force.
    int maxVersion = 0;
    bool plainPrelude = false;      // "starttls" -> "proceed" before TLS
    bool askClientCert = false;     // then it answers "cert:<CN>" first
};

// The script holds the certificate by reference, so the TestCert must outlive the FakeServer that
// runs it; tests declare it first for that reason. The options are copied.
FakeServer::Script TlsServer(const TestCert& server, ServerOptions options = {})
{
    return [&server, options](int fd) {
        if (options.plainPrelude) {
            ReadUntil(fd, "<starttls/>");
            WriteAll(fd, "<proceed/>");
        }
        std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
        // The context takes its own references to certificate and key, so the TestCert remains
        // their owner.
        SSL_CTX_use_certificate(ctx.get(), server.cert.get());
        SSL_CTX_use_PrivateKey(ctx.get(), server.key.get());
        // Old versions need all three calls: newer OpenSSL releases shut them out at the default
        // security level, and the default minimum may lie above the maximum set here.
        if (options.maxVersion) {
            SSL_CTX_set_security_level(ctx.get(), 0);
            SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx.get(), options.maxVersion);
        }
        // Asks for a certificate and accepts whatever arrives. The handshake also succeeds when
        // the client sends none; the answer is then just "cert:".
        if (options.askClientCert)
            SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        SSL* ssl = SSL_new(ctx.get());
        SSL_set_fd(ssl, fd);
        // When the client refuses the handshake, the script skips the exchange and only cleans up.
        if (SSL_accept(ssl) == 1) {
            if (options.askClientCert) {
                std::string answer = "cert:";
                // The pointer is borrowed from the connection and must not be freed.
                if (X509* peer = SSL_get0_peer_certificate(ssl)) {
                    char cn[256] = {};
                    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
                    answer += cn;
                }
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            }
            char buffer[4096];
            int n;
            // Ends at 0 or below, which covers both the client's close and an error.
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                SSL_write(ssl, buffer, n);
        }
        SSL_free(ssl);
    };
}

// Gathers size bytes over as many reads as it takes. A close by the server gives a shorter string,
// which then fails the caller's comparison instead of hanging.
std::string ReadN(TcpClient& client, std::size_t size)
{
    std::string out;
    char buffer[4096];
    while (out.size() < size) {
        const std::size_t n = client.Read(buffer, std::min(sizeof buffer, size - out.size()));
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// One authority trusted through the CA file, one the client does not know.
class TlsFixture : public testing::Test {
protected:
    // Runs after the members are initialized, so the folder and the authority already exist.
    TlsFixture()
    {
        caFile_ = dir_.Path() / "ca.pem";
        WritePem(caFile_, ca_);
    }
    TlsConfig Config() const
    {
        TlsConfig c;
        // Leaves the CA file as the only source of trust, so the verdict does not depend on the
        // authorities installed on the machine.
        c.useSystemStore = false;
        c.caFile = caFile_.string();
        return c;
    }

    TempDir dir_;
    TestCert ca_ = MakeCert({.cn = "Test Authority", .ca = true});
    // Never written to the CA file, so a certificate signed by it leads to an issuer the client
    // cannot find.
    TestCert stranger_ = MakeCert({.cn = "Unknown Authority", .ca = true});
    std::filesystem::path caFile_;
};

struct VerdictCase {
    const char* name;
    CertSpec spec;
    // Has no effect when selfSigned is set, since that is looked at first.
    bool unknownIssuer;
    bool selfSigned;
    const char* serverName;
    TSSLVerifyError result;
    const char* text; // the text, or its beginning when the rest is a date
};

const long kDay = 24 * 3600;

class TlsVerdicts : public TlsFixture, public testing::WithParamInterface<VerdictCase> {};

} // namespace

TEST_P(TlsVerdicts, HandshakeGivesTheVerdictAndTheConnectionGoesOn)
{
    const auto& c = GetParam();
    const TestCert server = MakeCert(c.spec, c.selfSigned ? nullptr : c.unknownIssuer ? &stranger_ : &ca_);
    FakeServer fake(TlsServer(server));
    TcpClient client("127.0.0.1", fake.Port());
    client.Connect();
    TlsIOHandler& tls = client.StartTls(Config(), c.serverName);
    // The handshake has already succeeded here, even for a bad certificate; the verdict is a
    // separate question.
    const TlsVerdict v = tls.VerifyPeer(c.serverName);

    EXPECT_EQ(v.result, c.result);
    // Compares only as many characters as the case gives, so a case can stop before a date. An
    // empty text matches anything.
    EXPECT_EQ(v.text.substr(0, std::string(c.text).size()), c.text);
    EXPECT_EQ(v.fingerprint, Sha256Fingerprint(server));
    // Two digits for each of 32 bytes with 31 colons between them, 95 characters.
    EXPECT_EQ(v.fingerprint.size(), 32u * 3 - 1);
    EXPECT_EQ(v.subject, "/CN=" + c.spec.cn);
    EXPECT_FALSE(v.certificate.empty());
    if (c.result == SVE_EXPIRED) {
        // The certificate took its end from the clock when it was made, a moment before this line.
        // If the second has changed since, the time computed here is one too late, and the text
        // for one second earlier is the one that matches.
        const std::time_t notAfter = std::time(nullptr) + c.spec.notAfter;
        // The date is the certificate's own, give or take the test's second.
        const std::string a = CertificateTimeText(notAfter), b = CertificateTimeText(notAfter - 1);
        EXPECT_TRUE(v.text == c.text + a || v.text == c.text + b) << v.text;
    }
    // A failed check is the session's to judge: the connection still works.
    client.Write("<presence/>");
    EXPECT_EQ(ReadN(client, 11), "<presence/>");
}

// The combined cases fix which finding wins: an expired certificate with a wrong name is reported
// as expired, and alternative names rule out the common name even if that would match. The first
// field becomes the test's name, so it must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Tls, TlsVerdicts,
    testing::Values(
        VerdictCase{"ValidChain", {.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, false, false, "xmpp.test", SVE_NONE, ""},
        VerdictCase{"NameInOtherLetterCase", {.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, false, false, "XMPP.Test",
                    SVE_NONE, ""},
        VerdictCase{"CommonNameWithoutAltNames", {.cn = "xmpp.test"}, false, false, "xmpp.test", SVE_NONE, ""},
        VerdictCase{"WildcardAltName", {.cn = "x", .dnsNames = {"*.example.test"}}, false, false, "xmpp.example.test",
                    SVE_NONE, ""},
        VerdictCase{"WildcardCoversOneLabelOnly", {.cn = "x", .dnsNames = {"*.example.test"}}, false, false,
                    "a.xmpp.example.test", SVE_CNAME, "Certificate does not match host: /CN=x"},
        VerdictCase{"WrongName", {.cn = "other.test", .dnsNames = {"other.test"}}, false, false, "xmpp.test", SVE_CNAME,
                    "Certificate does not match host: /CN=other.test"},
        VerdictCase{"AltNamesOutrankTheCommonName", {.cn = "xmpp.test", .dnsNames = {"other.test"}}, false, false,
                    "xmpp.test", SVE_CNAME, "Certificate does not match host: /CN=xmpp.test"},
        VerdictCase{"Expired", {.cn = "xmpp.test", .dnsNames = {"xmpp.test"}, .notBefore = -10 * kDay, .notAfter = -kDay},
                    false, false, "xmpp.test", SVE_EXPIRED, "Certificate expired on "},
        VerdictCase{"ExpiredWithWrongName",
                    {.cn = "other.test", .dnsNames = {"other.test"}, .notBefore = -10 * kDay, .notAfter = -kDay}, false,
                    false, "xmpp.test", SVE_EXPIRED, "Certificate expired on "},
        VerdictCase{"NotValidYet", {.cn = "xmpp.test", .dnsNames = {"xmpp.test"}, .notBefore = kDay, .notAfter = 10 * kDay},
                    false, false, "xmpp.test", SVE_NOTVALIDYET, "Certificate not valid until "},
        VerdictCase{"UnknownAuthority", {.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, true, false, "xmpp.test",
                    SVE_UNTRUSTED, "Certificate is not trusted: unable to get local issuer certificate"},
        VerdictCase{"SelfSigned", {.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, false, true, "xmpp.test",
                    SVE_UNTRUSTED, "Certificate is not trusted: self-signed certificate"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TlsFixture, StartTlsAfterAPlainExchange)
{
    const TestCert server = MakeCert({.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, &ca_);
    FakeServer fake(TlsServer(server, {.plainPrelude = true}));
    TcpClient client("127.0.0.1", fake.Port());
    client.Connect();
    client.Write("<starttls/>");
    // Reads exactly the ten characters of the plain answer, so that no byte belonging to the TLS
    // handshake is taken from the socket before StartTls.
    EXPECT_EQ(ReadN(client, 10), "<proceed/>");
    TlsIOHandler& tls = client.StartTls(Config(), "xmpp.test");
    EXPECT_TRUE(tls.VerifyPeer("xmpp.test").Ok());
    // The server sets no limit here, so either version may be agreed on, depending on the library.
    EXPECT_TRUE(tls.Protocol() == "TLSv1.2" || tls.Protocol() == "TLSv1.3") << tls.Protocol();
    client.Write("<stream:stream>");
    EXPECT_EQ(ReadN(client, 15), "<stream:stream>");
}

TEST_F(TlsFixture, ServerLimitedToTls11IsRefused)
{
    const TestCert server = MakeCert({.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, &ca_);
    // The server offers at most TLS 1.1, so the handshake can only fail if the client insists on
    // something newer.
    FakeServer fake(TlsServer(server, {.maxVersion = TLS1_1_VERSION}));
    TcpClient client("127.0.0.1", fake.Port());
    client.Connect();
    try {
        client.StartTls(Config(), "xmpp.test");
        FAIL() << "handshake succeeded";
    } catch (const ENetError& e) {
        // A search from position 0 that returns 0 means that the text begins with this phrase; the
        // rest is left open.
        EXPECT_EQ(std::string(e.what()).rfind("TLS handshake failed", 0), 0u) << e.what();
    }
}

TEST_F(TlsFixture, ReaderAndWriterRunOnTwoThreadsAtOnce)
{
    const TestCert server = MakeCert({.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, &ca_);
    FakeServer fake(TlsServer(server));
    TcpClient client("127.0.0.1", fake.Port());
    client.Connect();
    client.StartTls(Config(), "xmpp.test");
    // Each stanza has 1032 characters, so 200 of them make 206400 bytes each way, sent as many
    // separate records.
    constexpr int kCount = 200;
    const std::string stanza = "<message><body>" + std::string(1000, 'x') + "</body></message>";
    // Has to run while the loop below writes. The server echoes before it reads on, so with nobody
    // taking the echoes the buffers could fill and stop both sides.
    auto reader = std::async(std::launch::async, [&] { return ReadN(client, stanza.size() * kCount); });
    for (int i = 0; i < kCount; ++i)
        client.Write(stanza);
    std::string expected;
    for (int i = 0; i < kCount; ++i)
        expected += stanza;
    // Comparing the whole text catches lost, repeated and reordered data, not just a wrong length.
    EXPECT_EQ(reader.get(), expected);
}

TEST_F(TlsFixture, ClientCertificateIsPresented)
{
    const TestCert server = MakeCert({.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, &ca_);
    const TestCert mine = MakeCert({.cn = "alice"}, &ca_);
    const auto file = dir_.Path() / "client.pem";
    // The key goes into the same file, so the one path in clientCertFile supplies both.
    WritePem(file, mine, true);
    FakeServer fake(TlsServer(server, {.askClientCert = true}));
    TcpClient client("127.0.0.1", fake.Port());
    client.Connect();
    TlsConfig config = Config();
    config.clientCertFile = file.string();
    client.StartTls(config, "xmpp.test");
    // The server speaks first in this mode: "cert:" and the common name "alice" make ten
    // characters.
    EXPECT_EQ(ReadN(client, 10), "cert:alice");
}

TEST_F(TlsFixture, ClientCertificateWithEncryptedKeyIsAClearErrorNotAPrompt)
{
    const TestCert mine = MakeCert({.cn = "alice"}, &ca_);
    const auto file = dir_.Path() / "client.pem";
    WritePem(file, mine, true, "password");
    TlsConfig config = Config();
    config.clientCertFile = file.string();
    try {
        // The client certificate is loaded in the constructor, so a scripted handler is enough and
        // no server is needed.
        TlsIOHandler tls(std::make_unique<ScriptedHandler>(), config);
        FAIL() << "loaded";
    } catch (const ENetError& e) {
        EXPECT_EQ(std::string(e.what()), "The key of the client certificate " + file.string() +
                                             " is protected by a password; a key without a password is needed");
    }
}

TEST_F(TlsFixture, MissingCaFileAndSwitchedOffTlsAreErrors)
{
    TlsConfig config = Config();
    // The fixture's folder exists but holds no file of this name.
    config.caFile = (dir_.Path() / "none.pem").string();
    EXPECT_THROW(TlsIOHandler(std::make_unique<ScriptedHandler>(), config), ENetError);

    // A static switch that applies to handlers made anywhere in the process, so it has to be
    // turned on again below.
    TlsIOHandler::SetAvailable(false);
    try {
        TlsIOHandler tls(std::make_unique<ScriptedHandler>(), Config());
        // ADD_FAILURE and not FAIL: FAIL returns from the test at once and would leave TLS
        // switched off for the tests that follow.
        ADD_FAILURE() << "made";
    } catch (const ENetError& e) {
        EXPECT_STREQ(e.what(), "TLS is not available");
    }
    TlsIOHandler::SetAvailable(true);
}

TEST_F(TlsFixture, ServerThatClosesDuringTheHandshakeIsAnError)
{
    FakeServer fake([](int fd) {
        // The first byte shows that the client has begun its handshake, so the close falls in the
        // middle of it.
        ReadExact(fd, 1);
        ::shutdown(fd, SHUT_WR);
        // Only the sending side is shut. Taking the rest of the client's data avoids a reset,
        // which closing with unread bytes could cause and which would give the client a different
        // error.
        ReadToEnd(fd);
    });
    TcpClient client("127.0.0.1", fake.Port());
    client.Connect();
    try {
        client.StartTls(Config(), "xmpp.test");
        FAIL() << "handshake succeeded";
    } catch (const ENetError& e) {
        EXPECT_STREQ(e.what(), "TLS handshake failed: the server closed the connection");
    }
}

// Records that have all arrived come out of one read, and what ends the
// connection after them (the peer's close, a broken record) only with the
// next read.
TEST_F(TlsFixture, OneReadTakesEveryRecordThatHasArrived)
{
    const TestCert server = MakeCert({.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, &ca_);
    struct Ending {
        const char* name;
        bool closeNotify;
        const char* error; // the next read's failure; none: it returns 0
    };
    const Ending endings[] = {
        {"the peer's close", true, nullptr},
        {"a broken record", false, "TLS read failed"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        // Tells the client that the server has written everything, including the ending. A new
        // promise is needed for each round, since it can be set only once.
        std::promise<void> written;
        FakeServer fake([&server, &ending, &written](int fd) {
            std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
            SSL_CTX_use_certificate(ctx.get(), server.cert.get());
            SSL_CTX_use_PrivateKey(ctx.get(), server.key.get());
            SSL* ssl = SSL_new(ctx.get());
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                char go[2];
                // Waits for the client's "go", so the records are written only after the client's
                // side of the handshake is complete.
                SSL_read(ssl, go, sizeof go);
                // Each SSL_write makes a record of its own, so three records are waiting for the
                // single read.
                for (const char* record : {"<a/>", "<b/>", "<c/>"})
                    SSL_write(ssl, record, 4);
                // The broken record goes straight to the socket, past the SSL object, so it was
                // never encrypted with the session's keys. Its length of 10 is given because the
                // zero byte inside would otherwise end the string early.
                if (ending.closeNotify)
                    SSL_shutdown(ssl);
                else
                    WriteAll(fd, std::string("\x17\x03\x03\x00\x05XXXXX", 10));
            }
            // Set outside the branch above, so the client is released even if the handshake failed
            // on this side.
            written.set_value();
            // Keeps the socket open until the client leaves, so the end the client sees is the one
            // chosen above and not the closing of the socket.
            ReadToEnd(fd);
            SSL_free(ssl);
        });
        TcpClient client("127.0.0.1", fake.Port());
        client.Connect();
        client.StartTls(Config(), "xmpp.test");
        client.Write("go");
        written.get_future().wait();
        char buffer[4096];
        // The buffer is far larger than the twelve bytes expected, so its size cannot be what ends
        // the read.
        const std::size_t n = client.Read(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), "<a/><b/><c/>");
        if (!ending.error) {
            EXPECT_EQ(client.Read(buffer, sizeof buffer), 0u);
        } else {
            try {
                client.Read(buffer, sizeof buffer);
                ADD_FAILURE() << "no failure after the records";
            } catch (const ENetError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(ending.error, 0), 0u) << e.what();
            }
        }
        // Ends the server's ReadToEnd, so that its script can finish before the next round.
        client.Disconnect();
    }
}

// The system's authorities: found in the folder of hashed names when the
// chain needs them, or in a file named by SSL_CERT_FILE; none there, none trusted.
TEST_F(TlsFixture, SystemStoreFindsAuthoritiesInTheHashedFolderOrANamedFile)
{
    const TestCert server = MakeCert({.cn = "xmpp.test", .dnsNames = {"xmpp.test"}}, &ca_);
    const std::filesystem::path hashed = dir_.Path() / "hashed";
    const std::filesystem::path empty = dir_.Path() / "empty";
    std::filesystem::create_directories(hashed);
    std::filesystem::create_directories(empty);
    char name[32];
    // OpenSSL looks in such a folder for a file named after the hash of the subject, eight hex
    // digits, with a number that starts at 0 to tell equal hashes apart. Under another name the
    // authority would not be found.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca_.cert.get()));
    WritePem(hashed / name, ca_);

    // Remembers a variable of the environment and puts it back when the test ends, by whatever
    // way. The value is copied because the pointer from getenv may not survive a later setenv; a
    // variable that was not set is removed again.
    struct Env {
        const char* name;
        std::optional<std::string> old;
        explicit Env(const char* n) : name(n)
        {
            if (const char* v = std::getenv(n))
                old = v;
        }
        ~Env() { old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name); }
    } dirEnv("SSL_CERT_DIR"), fileEnv("SSL_CERT_FILE");
    struct Case {
        const char* name;
        std::filesystem::path dir;
        std::filesystem::path file; // empty: none named
        bool trusted;
    };
    // The cases without a hashed folder name an empty one, since leaving the variable unset would
    // bring in the system's own folder.
    const Case cases[] = {
        {"the hashed folder", hashed, {}, true},
        {"a named file", empty, caFile_, true},
        {"neither", empty, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("SSL_CERT_DIR", c.dir.c_str(), 1);
        // Unset rather than set to an empty string, and done in each round, as the file of the
        // round before would otherwise still be named.
        if (c.file.empty())
            ::unsetenv("SSL_CERT_FILE");
        else
            ::setenv("SSL_CERT_FILE", c.file.c_str(), 1);
        FakeServer fake(TlsServer(server));
        TcpClient client("127.0.0.1", fake.Port());
        client.Connect();
        // Starts from the defaults and not from Config(), which would name the CA file and make
        // each case trusted.
        TlsConfig config;
        config.useSystemStore = true;
        TlsIOHandler& tls = client.StartTls(config, "xmpp.test");
        const TlsVerdict v = tls.VerifyPeer("xmpp.test");
        // Compares two truth values, so a case fails both when trust is missing and when it is
        // given wrongly.
        EXPECT_EQ(v.result == SVE_NONE, c.trusted) << v.text;
        if (!c.trusted) {
            EXPECT_EQ(v.result, SVE_UNTRUSTED);
        }
        // The exchange must work in the untrusted case as well, as the verdict does not close the
        // connection.
        client.Write("<presence/>");
        EXPECT_EQ(ReadN(client, 11), "<presence/>");
    }
}
