// The connection test against the harness's ejabberd: directly, through
// loopback SOCKS 4, 4a and 5 proxies (with and without a user) that relay to
// the server, to a closed port, and closed while its proxy keeps it waiting;
// and from the settings frame's "Test" with the values on screen.
#include "../login/LoginFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/core/Folders.h"
#include "kelvo/network/NetConfig.h"
#include "kelvo/network/NetTest.h"
#include "platform/net/NetTestSupport.h"
#include "support/XmppServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;

namespace {

// Runs the connection test window against a live XMPP server, directly and through a small SOCKS
// proxy written here. Run shows the window, pumps events until it reports Finished and returns its
// log, which is compared line by line with Success. The proxy script uses blocking reads for one
// connection, so it cannot share the thread that pumps the window's events; it hands what it was
// asked to the test through a promise. After answering, it relays bytes to the server until one
// side closes.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (const int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

// Returns a connected descriptor that the caller must close, or -1 when nothing accepts on the
// port; in that case its own socket is already closed.
int ConnectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b)
{
    // Slot 0 is a and slot 1 is b, so p[1 - i] is the opposite end for whatever arrived on p[i].
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[4096];
    // Ten seconds without traffic end the relay too. Both descriptors stay open for the caller.
    while (::poll(p, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error also lead to recv, which then returns 0 or less and ends the
            // relay; skipping them would make poll report the same state again and again.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            vxtest::WriteAll(p[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
        }
    }
}

// What a proxy was asked, and whether it reached the server.
struct Asked {
    // The first byte the client sends. SOCKS 4a uses 4 as well and is told apart by a non-empty
    // name.
    int version = 0;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string name; // the target name of 4a and 5
    bool reached = false;
};

// A SOCKS 4/4a or 5 proxy for one connection that only ever opens loopback
// connections, to the port it is asked for.
vxtest::FakeServer::Script SocksProxy(std::promise<Asked>& seen)
{
    // The promise is held by reference and takes one value, so it must outlive the server, and
    // each connection needs a promise of its own.
    return [&seen](int fd) {
        Asked a;
        const std::string head = vxtest::ReadExact(fd, 1);
        a.version = head[0];
        if (a.version == 4) {
            // After the version byte come the command, two port bytes and four address bytes, so
            // the port is at 1 and 2 and the address at 3 to 6.
            const std::string request = vxtest::ReadExact(fd, 7);
            // High byte first: 0x14 and 0x66 give 20 * 256 + 102 = 5222. Without the casts a byte
            // of 0x80 or more could be sign-extended and spoil the upper bits.
            a.port = static_cast<std::uint16_t>((static_cast<unsigned char>(request[1]) << 8) | static_cast<unsigned char>(request[2]));
            a.user = vxtest::ReadUntil(fd, std::string(1, '\0'));
            // The user ends with a zero byte that ReadUntil returns along with it.
            a.user.pop_back();
            // An address that starts with three zero bytes is the 4a sign that a host name follows
            // the user. Plain 4 sends a resolved address, and name stays empty.
            if (request.substr(3, 3) == std::string(3, '\0')) {
                a.name = vxtest::ReadUntil(fd, std::string(1, '\0'));
                a.name.pop_back();
            }
        } else {
            // The inner read takes the count byte and the outer one that many method codes.
            const std::string methods = vxtest::ReadExact(fd, static_cast<unsigned char>(vxtest::ReadExact(fd, 1)[0]));
            // Method 2 is user and password; it is chosen whenever the client offers it, and
            // otherwise 0, no authentication, is answered.
            const bool auth = methods.find('\x02') != std::string::npos;
            vxtest::WriteAll(fd, Bytes({5, auth ? 2 : 0}));
            if (auth) {
                // Skips the version byte of the login exchange. User and password follow, each
                // behind a length byte, and whatever they are, status 0 accepts them.
                vxtest::ReadExact(fd, 1);
                a.user = vxtest::ReadExact(fd, static_cast<unsigned char>(vxtest::ReadExact(fd, 1)[0]));
                a.password = vxtest::ReadExact(fd, static_cast<unsigned char>(vxtest::ReadExact(fd, 1)[0]));
                vxtest::WriteAll(fd, Bytes({1, 0}));
            }
            // Version, command, a reserved byte and the address type: 3 is a name behind a length
            // byte, 1 is four bytes of IPv4, and the rest is read as sixteen bytes of IPv6.
            const std::string request = vxtest::ReadExact(fd, 4);
            if (request[3] == 3)
                a.name = vxtest::ReadExact(fd, static_cast<unsigned char>(vxtest::ReadExact(fd, 1)[0]));
            else
                vxtest::ReadExact(fd, request[3] == 1 ? 4 : 16);
            const std::string port = vxtest::ReadExact(fd, 2);
            a.port = static_cast<std::uint16_t>((static_cast<unsigned char>(port[0]) << 8) | static_cast<unsigned char>(port[1]));
        }
        const int upstream = ConnectLoopback(a.port);
        a.reached = upstream >= 0;
        if (a.version == 4)
            vxtest::WriteAll(fd, Bytes({0, a.reached ? 90 : 91, 0, 0, 0, 0, 0, 0}));
        else
            vxtest::WriteAll(fd, Bytes({5, a.reached ? 0 : 5, 0, 1, 127, 0, 0, 1, 0, 0}));
        // Set before the relay starts, so the test can read it even while bytes are still being
        // passed on.
        seen.set_value(a);
        if (upstream >= 0) {
            Relay(fd, upstream);
            ::close(upstream);
        }
    };
}

class NetTestServerTest : public vxtest::LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        StartSkin();
    }
    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }

    // Runs events in slices of at most 20 ms until done holds, and gives up with false after 30
    // seconds. The window's work needs the event loop, so a test must not simply block.
    bool Pump(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // Shows the window, waits for its last line; its lines.
    QStringList Run(TfrmNetTest& test)
    {
        test.show();
        EXPECT_TRUE(Pump([&] { return test.Finished(); })) << test.mmNet->toPlainText().toStdString();
        return test.mmNet->toPlainText().split('\n');
    }
    // The complete log of a good run, in order. The texts are matched exactly, so a change of
    // wording in the window has to be made here too.
    static QStringList Success(const QString& host, std::uint16_t port, const char* proxy)
    {
        return {"Server name: " + host, "Server port: " + QString::number(port), proxy, "Connecting...", "Connected",
                "test success", "Disconnected"};
    }
};

TEST_F(NetTestServerTest, DirectToTheServer)
{
    TfrmNetTest test;
    test.SetHost(Server().Host());
    test.SetPort(Server().StartTlsPort());
    EXPECT_EQ(Run(test), Success(QString::fromStdString(Server().Host()), Server().StartTlsPort(), "not use Proxy"));
    EXPECT_EQ(test.windowTitle(), "Net test");
}

TEST_F(NetTestServerTest, ThroughSocksProxies)
{
    // version is the value given to SetSocksVersion, wire the version byte the proxy should see:
    // setting 2 is Socks4A and still sends 4.
    struct Row {
        int version;
        bool auth;
        const char* host;
        const char* line;
        int wire;
        const char* user;
        const char* password;
        const char* name;
    };
    // Rows without authentication expect no user although "pat" is set below. SOCKS 4 and 4A have
    // no password field, so just Socks5 with a user delivers "s3cret". Plain Socks4 sends an
    // address even for "localhost", hence its empty name.
    for (const Row& r : {Row{1, false, "127.0.0.1", "use Proxy Socks4", 4, "", "", ""},
                         Row{1, true, "localhost", "use Proxy Socks4", 4, "pat", "", ""},
                         Row{2, false, "localhost", "use Proxy Socks4A", 4, "", "", "localhost"},
                         Row{2, true, "localhost", "use Proxy Socks4A", 4, "pat", "", "localhost"},
                         Row{3, false, "localhost", "use Proxy Socks5", 5, "", "", "localhost"},
                         Row{3, true, "localhost", "use Proxy Socks5", 5, "pat", "s3cret", "localhost"}}) {
        SCOPED_TRACE(std::string(r.line) + (r.auth ? " with a user" : ""));
        std::promise<Asked> seen;
        vxtest::FakeServer proxy(SocksProxy(seen));
        TfrmNetTest test;
        test.SetHost(r.host);
        test.SetPort(Server().StartTlsPort());
        test.SetSocksVersion(r.version);
        test.SetSocksHost("127.0.0.1");
        test.SetSocksPort(proxy.Port());
        test.SetSocksAuthentication(r.auth ? 1 : 0);
        test.SetSocksUserName("pat");
        test.SetSocksPassword("s3cret");
        EXPECT_EQ(Run(test), Success(r.host, Server().StartTlsPort(), r.line));
        // This may wait a moment, because the script answers the client before it sets the value.
        const Asked asked = seen.get_future().get();
        EXPECT_EQ(asked.version, r.wire);
        EXPECT_EQ(asked.port, Server().StartTlsPort());
        EXPECT_EQ(asked.user, r.user);
        EXPECT_EQ(asked.password, r.password);
        EXPECT_EQ(asked.name, r.name);
        EXPECT_TRUE(asked.reached);
    }
}

TEST_F(NetTestServerTest, ClosedPortFails)
{
    std::uint16_t closed = 0;
    {
        // The listener holds a port until the end of this block; afterwards nothing accepts there.
        const vxtest::LoopbackListener listener;
        closed = listener.Port();
    }
    TfrmNetTest test;
    test.SetHost("127.0.0.1");
    test.SetPort(closed);
    const QStringList lines = Run(test);
    // Five lines are compared from the front and one from the back; further lines between them are
    // not compared.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.mid(0, 5), QStringList({"Server name: 127.0.0.1", "Server port: " + QString::number(closed),
                                            "not use Proxy", "Connecting...", "test faild"}));
    EXPECT_EQ(lines.back(), "Disconnected");
    EXPECT_FALSE(lines.contains("Connected"));
}

TEST_F(NetTestServerTest, ClosingWhileTheProxyKeepsItWaitingEndsTheAttempt)
{
    std::promise<void> greeted;
    std::promise<bool> closedByClient;
    vxtest::FakeServer proxy([&](int fd) {
        // The greeting without authentication: version, a count of one and one method.
        vxtest::ReadExact(fd, 3);
        greeted.set_value();
        // No answer: the client waits until it gives up or goes.
        char byte = 0;
        // Blocks until the client goes. An orderly close returns 0, while a byte or an error makes
        // the test fail.
        closedByClient.set_value(::recv(fd, &byte, 1, 0) == 0);
    });
    auto test = std::make_unique<TfrmNetTest>();
    test->SetHost("localhost");
    test->SetPort(Server().StartTlsPort());
    test->SetSocksVersion(3);
    test->SetSocksHost("127.0.0.1");
    test->SetSocksPort(proxy.Port());
    test->show();
    auto greeting = greeted.get_future();
    // A wait of zero only asks whether the greeting has come, so events keep running meanwhile.
    ASSERT_TRUE(Pump([&] { return greeting.wait_for(0s) == std::future_status::ready; }));
    test->btnOK->click();
    EXPECT_FALSE(test->isVisible());
    test.reset();
    // Asked after the window is destroyed, so either the click or the destruction may be what
    // closes the connection.
    EXPECT_TRUE(closedByClient.get_future().get());
}

TEST_F(NetTestServerTest, TestButtonUsesTheValuesOnScreenAndTheDefaultDomain)
{
    TfrmNetConfig frame;
    frame.edtServer->setText("");
    // With the server field empty, this name is expected in the log in its place.
    DefaultDomain = Utf8ToWide(Server().Host());
    frame.edtPort->setText(QString::number(Server().StartTlsPort()));
    frame.cmbProxyType->setCurrentIndex(0);
    // The modal window: looked at once its test is over, then closed.
    QStringList lines;
    // The click on btnTest blocks while the modal window is up, so a timer started beforehand has
    // to look at it and close it.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* shown = dynamic_cast<TfrmNetTest*>(QApplication::activeModalWidget());
        // Not up yet or not finished: the next tick, 10 ms later, looks again.
        if (!shown || !shown->Finished())
            return;
        lines = shown->mmNet->toPlainText().split('\n');
        if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
            shown->grab().save(QString::fromUtf8(shots) + "/network-test.png");
        shown->btnOK->click();
    });
    watch.start();
    frame.btnTest->click();
    watch.stop();
    EXPECT_EQ(lines, Success(QString::fromStdString(Server().Host()), Server().StartTlsPort(), "not use Proxy"));
}

} // namespace
