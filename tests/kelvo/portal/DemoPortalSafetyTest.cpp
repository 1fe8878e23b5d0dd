// The demo's stand-in portal (kelvo-demo portal) as a local user or a web page
// would meet it: it answers only the demo account's sign-on, only requests
// addressed to itself, only its own upload tokens, and forgets what an
// aborted request sent. Main thread only; the portal runs as a child process.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kPassword[] = "portal-test-secret";

struct Answer {
    int Status = 0;
    std::string Head;
    std::string Body;
    std::string Header(const std::string& name) const
    {
        const std::string key = "\r\n" + name + ": ";
        const size_t at = Head.find(key);
        return at == std::string::npos ? std::string()
                                       : Head.substr(at + key.size(), Head.find("\r\n", at + key.size()) - at - key.size());
    }
};

class Socket {
public:
    explicit Socket(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the portal");
    }
    ~Socket() { close(fd_); }
    void Send(const std::string& data) const
    {
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return; // the portal may close early on a refused request
            sent += static_cast<size_t>(n);
        }
    }
    // Everything until the portal closes, within 10 s.
    Answer Receive() const
    {
        std::string all;
        char chunk[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            all.append(chunk, static_cast<size_t>(n));
        }
        Answer answer;
        const size_t end = all.find("\r\n\r\n");
        if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
            return answer;
        answer.Status = std::stoi(all.substr(9, 3));
        answer.Head = all.substr(0, end + 2);
        answer.Body = all.substr(end + 4);
        return answer;
    }

private:
    int fd_;
};

class DemoPortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The portal reads only the domain; the other lines are there because every ports.env has them.
        std::ofstream(dir_.Path() / "ports.env")
            << "XMPP_DOMAIN=kelvo.test\nXMPP_HOST=127.0.0.1\nXMPP_PORT_STARTTLS=1\nXMPP_CA_FILE=/dev/null\n";
        const std::string program = (vxtest::BinDir() / "kelvo-demo").string();
        std::vector<std::string> args{program, "portal", (dir_.Path() / "ports.env").string(), "demo", "-",
                                      (dir_.Path() / "files").string(), (dir_.Path() / "url").string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        const std::string line = std::string(kPassword) + "\n";
        ASSERT_EQ(write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(input[1]);
        for (int i = 0; i < 300 && port_ == 0 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
            std::ifstream url(dir_.Path() / "url");
            std::string text;
            if (std::getline(url, text) && text.rfind("http://127.0.0.1:", 0) == 0)
                port_ = std::stoi(text.substr(17));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(port_, 0) << "the portal did not start";
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    Answer Request(const std::string& method, const std::string& path, const std::string& extra = {},
                   const std::string& body = {}, std::optional<std::string> host = std::nullopt) const
    {
        Socket socket(port_);
        socket.Send(method + " " + path + " HTTP/1.1\r\nHost: " + host.value_or(Host()) + "\r\n" + extra +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return socket.Receive();
    }
    Answer SignOn(const std::string& action, const std::string& password = kPassword) const
    {
        return Request("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                       "user=demo&password=" + password + "&action=" + action);
    }
    // The value of a JSON string field of a flat answer.
    static std::string Field(const std::string& json, const std::string& name)
    {
        const std::string key = "\"" + name + "\":\"";
        const size_t at = json.find(key);
        return at == std::string::npos ? std::string()
                                       : json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
    }
    static std::string PathOf(const std::string& url) { return url.substr(url.find('/', 7)); }
    static std::string Cookie(const Answer& answer)
    {
        const std::string set = answer.Header("Set-Cookie");
        return "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
    }
    Answer Upload(const std::string& path, const std::string& cookie, const std::string& name,
                  const std::string& content) const
    {
        const std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"imfile\"; filename=\"" + name +
                                 "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
                                 "\r\n--b0undary--\r\n";
        return Request("POST", path, cookie + "Content-Type: multipart/form-data; boundary=b0undary\r\n", body);
    }

    vxtest::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST_F(DemoPortal, AnswersOnlyTheDemoAccountsSignOnAddressedToItself)
{
    // The password came on standard input: no local user reads it in the process list.
    std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args.find(kPassword), std::string::npos);

    const Answer im = SignOn("im");
    ASSERT_EQ(im.Status, 200) << im.Body;
    const std::string session = Cookie(im);
    const std::string upload = PathOf(Field(im.Body, "uploadurl"));
    const std::string download = PathOf(Field(im.Body, "downloadurl"));
    ASSERT_EQ(Upload(upload, session, "report.txt", "the file's bytes").Status, 200);

    struct Case {
        const char* rule;
        std::string method, path, extra, host;
        int status;
    };
    const std::string other = "rebound.example:" + std::to_string(port_);
    const std::vector<Case> cases{
        {"the disk's page needs a sign-on", "GET", "/netdisk", "", Host(), 403},
        {"the portal's page needs a sign-on", "GET", "/oa", "", Host(), 403},
        {"a file needs a sign-on", "GET", download, "", Host(), 403},
        {"the SMS gateway needs a sign-on", "POST", "/sms/dept", "", Host(), 403},
        {"a session from elsewhere is no session", "GET", "/netdisk", "Cookie: SID=0123456789abcdef0123456789abcdef\r\n",
         Host(), 403},
        {"a signed-on file", "GET", download, session, Host(), 200},
        {"a signed-on page", "GET", "/netdisk", session, Host(), 200},
        {"localhost is this portal too", "GET", "/netdisk", session, "localhost:" + std::to_string(port_), 200},
        {"a name that only resolves here is refused, signed on or not", "GET", "/netdisk", session, other, 403},
        {"so is a file through it", "GET", download, session, other, 403},
        {"so is a sign-on through it", "GET", "/oa", "", other, 403},
        {"the right host at another port is another host", "GET", "/netdisk", session, "127.0.0.1:1", 403},
    };
    for (const Case& c : cases) {
        const Answer answer = Request(c.method, c.path, c.extra, {}, c.host);
        EXPECT_EQ(answer.Status, c.status) << c.rule;
        if (c.status == 403) {
            EXPECT_EQ(answer.Body.find("the file's bytes"), std::string::npos) << c.rule;
        }
    }
    EXPECT_EQ(Request("GET", download, session).Body, "the file's bytes");

    const Answer refused = SignOn("edisk", "wrong");
    EXPECT_NE(refused.Body.find("\"fail\""), std::string::npos);
    EXPECT_TRUE(refused.Header("Set-Cookie").empty());
}

TEST_F(DemoPortal, ABrowserSignsOnThroughTheTicketOnce)
{
    const Answer signOn = SignOn("edisk");
    const std::string url = Field(signOn.Body, "url");
    ASSERT_NE(url.find("/netdisk?ticket="), std::string::npos) << signOn.Body;
    const Answer first = Request("GET", PathOf(url));
    ASSERT_EQ(first.Status, 303);
    EXPECT_EQ(first.Header("Location"), "/netdisk");
    EXPECT_NE(first.Header("Set-Cookie").find("HttpOnly"), std::string::npos);
    EXPECT_EQ(Request("GET", "/netdisk", Cookie(first)).Status, 200);
    // The ticket was used: another browser with the same address gets nothing.
    EXPECT_EQ(Request("GET", PathOf(url)).Status, 403);
}

TEST_F(DemoPortal, UploadsGoOnlyToItsOwnTokensAndPagesEscapeWhatTheyShow)
{
    const Answer im = SignOn("im");
    const std::string session = Cookie(im);
    const std::string upload = PathOf(Field(im.Body, "uploadurl"));
    for (const std::string& token :
         {std::string("\"><svg onload=alert(1)>"), std::string("0123456789abcdef0123456789abcdef"), std::string("..")})
        EXPECT_EQ(Upload("/upload/" + token, session, "x.txt", "x").Status, 400) << token;
    ASSERT_EQ(Upload(upload, session, "<img src=x onerror=alert(1)>.txt", "x").Status, 200);
    EXPECT_EQ(Upload(upload, session, "again.txt", "y").Status, 400) << "a token is used once";

    const Answer page = Request("GET", "/netdisk", session);
    ASSERT_EQ(page.Status, 200);
    EXPECT_EQ(page.Body.find("<img"), std::string::npos);
    EXPECT_NE(page.Body.find("&lt;img src=x onerror=alert(1)&gt;.txt"), std::string::npos);
}

TEST_F(DemoPortal, AnAbortedLargePostLeavesNothingForTheNextClient)
{
    const Answer im = SignOn("im");
    const std::string session = Cookie(im);
    {
        // Past the portal's bound: refused at once, before the body.
        Socket socket(port_);
        socket.Send("POST " + PathOf(Field(im.Body, "uploadurl")) + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + session +
                    "Content-Length: 1000000000\r\n\r\n");
        EXPECT_EQ(socket.Receive().Status, 413);
    }
    for (int i = 0; i < 3; ++i) {
        // Within it, but the client goes away half-way.
        Socket socket(port_);
        socket.Send("POST /sms/send HTTP/1.1\r\nHost: " + Host() + "\r\n" + session +
                    "Content-Length: 40000000\r\n\r\nmobiles=1&msg=" + std::string(1 << 20, 'a'));
    }
    // Each later request gets its own answer, not a stale one's.
    for (int i = 0; i < 5; ++i) {
        const Answer money = Request("POST", "/sms/money", session);
        EXPECT_EQ(money.Status, 200);
        EXPECT_NE(money.Body.find("\"usable\""), std::string::npos) << money.Body.substr(0, 200);
    }
    const Answer history = Request("POST", "/sms/history", session);
    EXPECT_EQ(history.Status, 200);
    EXPECT_EQ(history.Body.find("aaaa"), std::string::npos);
}

} // namespace
