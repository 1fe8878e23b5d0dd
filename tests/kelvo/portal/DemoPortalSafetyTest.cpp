// The demo's stand-in portal (kelvo-demo portal) as a local user or a web page
// would meet it: it answers only the sign-on of the demo's accounts, only
// requests addressed to itself, only its own upload tokens, tickets once and
// for a while, a file to its link alone; it judges a request by its head
// before it reads a body, bounds the connections a user holds and closes
// silent ones, and forgets what an aborted request sent. Main thread only;
// the portal runs as a child process.
#include "kelvo/demoportal/DemoPortal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    void SetUp() override { Start({}); }
    // The portal started anew, with the environment's lines added.
    void Start(const std::vector<std::string>& env)
    {
        TearDown();
        port_ = 0;
        std::filesystem::remove(dir_.Path() / "url");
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
        std::vector<std::string> envLines = env;
        for (char** e = environ; *e; ++e)
            envLines.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envLines)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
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
        pid_ = -1;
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
    Answer SignOn(const std::string& action, const std::string& password = kPassword,
                  const std::string& user = "demo") const
    {
        return Request("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                       "user=" + user + "&password=" + password + "&action=" + action);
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
    // An account the demo made besides the one the portal was started for.
    ASSERT_TRUE(vx::demo::RecordPortalAccount((dir_.Path() / "portal-accounts").string(), "rita", "rita's pw"));
    struct stat st {};
    ASSERT_EQ(stat((dir_.Path() / "portal-accounts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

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
    const std::string cookieName = "kelvo_portal_" + std::to_string(port_);
    const std::vector<Case> cases{
        {"the disk's page needs a sign-on", "GET", "/netdisk", "", Host(), 403},
        {"the portal's page needs a sign-on", "GET", "/oa", "", Host(), 403},
        {"a file's link is its own: whoever got it fetches it", "GET", download, "", Host(), 200},
        {"a made-up file token gets nothing", "GET", "/files/0123456789abcdef0123456789abcdef", "", Host(), 404},
        {"the upload's token is no link to the file", "GET", "/files/" + upload.substr(8), session, Host(), 404},
        {"the SMS gateway needs a sign-on", "POST", "/sms/dept", "", Host(), 403},
        {"a session from elsewhere is no session", "GET", "/netdisk",
         "Cookie: " + cookieName + "=0123456789abcdef0123456789abcdef\r\n", Host(), 403},
        {"the cookie of another port is no session", "GET", "/netdisk",
         "Cookie: kelvo_portal_1=" + session.substr(session.find('=') + 1), Host(), 403},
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

    // The session cookie is named after the portal's port.
    EXPECT_EQ(im.Header("Set-Cookie").rfind(cookieName + "=", 0), 0u) << im.Header("Set-Cookie");

    // Every account the demo made signs on, with or without the domain; a wrong password does not.
    for (const char* user : {"rita", "rita%40kelvo.test"})
        EXPECT_NE(SignOn("im", "rita%27s+pw", user).Body.find("\"success\""), std::string::npos) << user;
    for (const auto& [user, password] : {std::pair{"demo", "wrong"}, std::pair{"rita", "rita"},
                                         std::pair{"rita", kPassword}, std::pair{"nobody", "rita%27s+pw"},
                                         std::pair{"rita", ""}}) {
        const Answer refused = SignOn("edisk", password, user);
        EXPECT_NE(refused.Body.find("\"fail\""), std::string::npos) << user << " " << password;
        EXPECT_TRUE(refused.Header("Set-Cookie").empty());
    }
}

TEST_F(DemoPortal, ABrowserSignsOnThroughTheTicketOnceAndWithinItsLife)
{
    Start({"KELVO_DEMO_PORTAL_TICKET_MS=400"});
    ASSERT_NE(port_, 0);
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

    // A ticket not used within its life serves nobody, then or later.
    const auto issued = std::chrono::steady_clock::now();
    const std::string late = PathOf(Field(SignOn("oa").Body, "url"));
    ASSERT_NE(late.find("/oa?ticket="), std::string::npos);
    std::this_thread::sleep_until(issued + std::chrono::milliseconds(600));
    EXPECT_EQ(Request("GET", late).Status, 403);
    EXPECT_EQ(Request("GET", late).Status, 403);
}

// A browser sends a host's cookies to every port of it, so a page of
// another account's server on this machine can take the session's cookie:
// a session holds only for the local account that signed on, and its cookie
// or a ticket brought by a program of another account is refused.
TEST_F(DemoPortal, ASessionHoldsOnlyForTheLocalAccountThatSignedOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play another account";
    const std::string session = Cookie(SignOn("im"));
    const std::string ticket = PathOf(Field(SignOn("edisk").Body, "url"));
    ASSERT_NE(ticket.find("/netdisk?ticket="), std::string::npos);
    ASSERT_EQ(Request("GET", "/netdisk", session).Status, 200);
    // Another account (nobody) replays both; the statuses come back as the exit code.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        try {
            const int replayed = Request("GET", "/netdisk", session).Status;
            const int posted = Request("POST", "/sms/money", session).Status;
            const int redeemed = Request("GET", ticket).Status;
            _exit((replayed == 403 ? 0 : 1) | (posted == 403 ? 0 : 2) | (redeemed == 403 ? 0 : 4));
        } catch (...) {
            _exit(101);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the page was shown, 2: the form was taken, 4: the ticket signed on";
    // The account that signed on keeps its session.
    EXPECT_EQ(Request("GET", "/netdisk", session).Status, 200);
}

TEST_F(DemoPortal, AStrangersRequestIsRefusedOnItsHeadBeforeItsBodyIsRead)
{
    const Answer im = SignOn("im");
    const std::string upload = PathOf(Field(im.Body, "uploadurl"));
    struct Case {
        const char* rule;
        std::string method, path, extra;
        int status;
    };
    const std::vector<Case> cases{
        {"the gateway without a session", "POST", "/sms/send", "", 403},
        {"an upload without the session of its sign-on", "POST", upload, "", 403},
        {"the disk's page without a session", "POST", "/netdisk", "", 403},
        {"another host", "POST", "/login", "", 403},
        {"a sign-on larger than any form", "POST", "/login", "", 413},
        {"a signed-on form larger than any form", "POST", "/sms/send", Cookie(im), 413},
        {"an upload past the largest file", "POST", upload, Cookie(im), 413},
    };
    for (const Case& c : cases) {
        // The head alone, announcing 60 MB (1 GB for the last): the answer comes without a byte of the body.
        Socket socket(port_);
        const std::string host = std::string(c.rule) == "another host" ? "rebound.example:1" : Host();
        socket.Send(c.method + " " + c.path + " HTTP/1.1\r\nHost: " + host + "\r\n" + c.extra + "Content-Length: " +
                    (c.status == 413 && c.path == upload ? "1000000000" : "60000000") + "\r\n\r\n");
        EXPECT_EQ(socket.Receive().Status, c.status) << c.rule;
    }
    // The upload address is still there for its own sender.
    EXPECT_EQ(Upload(upload, Cookie(im), "kept.txt", "kept").Status, 200);
}

TEST_F(DemoPortal, ConnectionsAreBoundedPerUserAndSilentOnesClosed)
{
    Start({"KELVO_DEMO_PORTAL_IDLE_MS=500"});
    ASSERT_NE(port_, 0);
    {
        // A user holding as many silent connections as allowed: the next is refused at once.
        std::vector<std::unique_ptr<Socket>> held;
        for (int i = 0; i < 16; ++i)
            held.push_back(std::make_unique<Socket>(port_));
        Socket more(port_);
        EXPECT_EQ(more.Receive().Status, 503);
        // Those held are closed as silent, and a request is answered again.
        for (const auto& socket : held)
            EXPECT_EQ(socket->Receive().Status, 408);
    }
    // Once the portal has let them go (it learns of the closes as its loop turns).
    Answer again;
    for (int i = 0; i < 500 && (again = SignOn("im")).Status == 503; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(again.Status, 200);
    {
        // A head that never ends is no head either.
        Socket slow(port_);
        slow.Send("GET /netdisk HTTP/1.1\r\nHost: " + Host() + "\r\n");
        EXPECT_EQ(slow.Receive().Status, 408);
    }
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
