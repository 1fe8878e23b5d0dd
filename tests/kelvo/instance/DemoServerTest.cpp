// The demo of scripts/run.sh on a throw-away server of its own, as the script
// starts one: kelvo-demo makes an account whose contacts are friends both
// ways (of an account made later too), keeps some of them online while it
// runs, and writes a profile that kelvo started without arguments logs in on
// automatically; a quit signal then logs kelvo out and ends it; a second
// start on the profile leaves the first one signed in; the server makes no
// account for a client and shares no secret with another start; run.sh's
// build shows its lines in a log as they come, with the jobs asked for. Main
// thread only.
#include "ProgramProcess.h"
#include "harness/RawConnection.h"
#include "harness/StreamOpening.h"
#include "harness/TlsClient.h"
#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/session/JabberRosterItem.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "platform/loop/MessageLoop.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The demo's server: started for this test program alone, since the demo
// logs in the harness's shared accounts (alice, bob, carol) as its contacts
// and befriends them.
class DemoServer {
public:
    DemoServer()
    {
        setenv("KELVO_XMPP_OWNER_PID", std::to_string(getpid()).c_str(), 1);
        // As scripts/run.sh starts it, from a shell that opened registration
        // for a test server started by hand (the demo's own stays shut).
        const std::string start = "KELVO_XMPP_REGISTRATION=1 bash '" KELVO_SCRIPTS_DIR "/demo-server.sh' start '" +
                                  dir_.Path().string() + "' >&2";
        if (std::system(start.c_str()) != 0)
            throw std::runtime_error("the demo's server did not start");
        server_ = std::make_unique<vxtest::XmppServer>(Ports());
    }
    ~DemoServer()
    {
        const std::string stop = "bash '" KELVO_SCRIPTS_DIR "/demo-server.sh' stop '" + dir_.Path().string() + "' >&2";
        [[maybe_unused]] const int ignored = std::system(stop.c_str());
    }
    std::string Ports() const { return (dir_.Path() / "ports.env").string(); }
    const vxtest::XmppServer& Server() const { return *server_; }

private:
    vxtest::TempDir dir_;
    std::unique_ptr<vxtest::XmppServer> server_;
};

class Demo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DemoServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static inline DemoServer* server = nullptr;
    // As scripts/run.sh names the account; one password for the whole program.
    const std::string user = "demo";
    const std::string password = "demo-pw-" + std::to_string(getpid());
};

// Runs kelvo-demo to its end, its standard error into `errors` when named; its exit code.
int RunDemoTool(std::vector<std::string> args, const std::filesystem::path& errors = {})
{
    args.insert(args.begin(), (vxtest::BinDir() / "kelvo-demo").string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo account logged in from the test, available, noting the last
// presence of each contact (its type and show, "unavailable" when gone).
struct DemoUser {
    DemoUser(const vxtest::XmppServer& s, const std::string& user, const std::string& password)
    {
        vx::TJabberProfile* p = js.Prefs().CreateProfile(u"test");
        p->setUsername(vx::Utf8ToWide(user));
        p->setServer(vx::Utf8ToWide(s.Domain()));
        p->setResource(u"test");
        p->setPassword(vx::Utf8ToWide(password));
        p->ResolvedIP = vx::Utf8ToWide(s.Host());
        p->ResolvedPort = s.StartTlsPort();
        js.ActivateProfile(0);
        js.Prefs().setString("ssl_ca_file", vx::Utf8ToWide(s.CaFile().string()));
        js.RegisterCallback("/session", {[this](const std::string& ev, vx::TXMLTag*) {
                                authenticated = authenticated || ev == "/session/authenticated";
                                refused = refused || ev == "/session/error/auth";
                            }});
        js.RegisterCallback("/packet/presence", {[this](const std::string&, vx::TXMLTag* tag) {
                                const vx::TXMLTag* show = tag->GetFirstTag(u"show");
                                const vx::WideString type = tag->GetAttribute(u"type");
                                presence[vx::WideToUtf8(vx::TJabberID(tag->GetAttribute(u"from")).jid())] =
                                    type.empty() ? "available " + (show ? vx::WideToUtf8(show->Data()) : "")
                                                 : vx::WideToUtf8(type);
                            }});
        js.Connect();
        // A refused login leaves the session waiting for another password.
        Pump([this] { return authenticated || refused || !js.GetActive(); });
        if (!authenticated)
            return;
        js.Roster().Fetch();
        js.setPresence(u"", u"", 0);
    }
    ~DemoUser()
    {
        if (js.GetActive()) {
            js.Disconnect();
            Pump([this] { return !js.GetActive(); });
        }
    }
    bool Pump(const std::function<bool()>& done)
    {
        return loop.PumpUntil(done, std::chrono::seconds(60));
    }
    std::string Presence(const std::string& jid) const
    {
        const auto it = presence.find(jid);
        return it == presence.end() ? "none" : it->second;
    }

    vx::MessageLoop loop;
    vx::TJabberSession js;
    bool authenticated = false;
    bool refused = false;
    std::map<std::string, std::string> presence;
};

// The demo's contacts are accounts of its server with passwords of the run's
// making, told only in ports.env (this user's alone): another account of
// the computer that knows the harness's own passwords cannot log in as
// Alice and write to the user as a contact.
TEST_F(Demo, TheContactsTakeOnlyThePasswordsOfTheRun)
{
    struct stat st {};
    ASSERT_EQ(stat(server->Ports().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& [contact, harness] : {std::pair<std::string, std::string>{"alice", "alice-pw-4711"},
                                           {"bob", "bob-pw-4712"}, {"carol", "carol-pw-4713"}}) {
        EXPECT_NE(server->Server().User(contact).password, harness) << contact;
        EXPECT_FALSE(DemoUser(server->Server(), contact, harness).authenticated) << contact;
    }
    EXPECT_TRUE(DemoUser(server->Server(), "alice", server->Server().User("alice").password).authenticated);
}

// A stream over TLS to the demo's server, driven by hand as another
// account's client would be (the server is on 127.0.0.1, which every account
// of the computer reaches): opened, its features kept.
struct HandStream {
    explicit HandStream(const vxtest::XmppServer& s)
        : connection(s.Host(), s.TlsPort()), tls(connection.Fd(), s.Domain(), s.CaFile())
    {
        if (!tls.Handshake())
            throw std::runtime_error("TLS handshake failed: " + tls.Error());
        tls.Send(vxtest::ClientStreamHeader(s.Domain()));
        features = vxtest::StreamOpening::Parse(tls.ReadUntil(vxtest::kFeaturesEnd)).features;
    }
    // An in-band registration before any login, sent whether the stream
    // offers it or not; the server's answer.
    std::string Register(const std::string& name, const std::string& password)
    {
        tls.Send("<iq type='set' id='reg'><query xmlns='jabber:iq:register'><username>" + name +
                 "</username><password>" + password + "</password></query></iq>");
        // An error answer closes with </iq>, a result may be one empty element.
        return tls.ReadUntil([](std::string_view got) {
            return got.find("</iq>") != got.npos || got.find("</stream:stream>") != got.npos ||
                   (got.find("type='result'") != got.npos && got.find("/>") != got.npos);
        });
    }
    // A PLAIN login; the server's answer.
    std::string Authenticate(const std::string& name, const std::string& password)
    {
        const std::string plain = std::string(1, '\0') + name + '\0' + password;
        std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
        encoded.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                              reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()))));
        tls.Send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" + encoded + "</auth>");
        return tls.ReadUntil([](std::string_view got) {
            return got.find("</failure>") != got.npos || got.find("<success") != got.npos;
        });
    }

    vxtest::RawConnection connection;
    vxtest::TlsClient tls;
    std::string features;
};

TEST_F(Demo, TheServerMakesNoAccountForAClient)
{
    const vxtest::XmppServer& s = server->Server();
    const std::string name = "stranger" + std::to_string(getpid());
    {
        HandStream stream(s);
        EXPECT_EQ(stream.features.find("http://jabber.org/features/iq-register"), std::string::npos)
            << stream.features;
        const std::string answer = stream.Register(name, "stranger-pw");
        EXPECT_NE(answer.find("type='error'"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("type='result'"), std::string::npos) << answer;
    }
    const std::string login = HandStream(s).Authenticate(name, "stranger-pw");
    EXPECT_NE(login.find("<not-authorized/>"), std::string::npos) << login;

    // The demo makes its accounts inside the server, asked for through a
    // folder that is this user's alone, in a run folder of this user alone.
    const std::filesystem::path requests = s.Value("XMPP_ACCOUNT_REQUESTS");
    for (const auto& folder : {requests, requests.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_uid, geteuid()) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

// The public key of the first certificate in a PEM file, DER-encoded.
std::string CertificateKey(const std::filesystem::path& pem)
{
    FILE* file = std::fopen(pem.c_str(), "r");
    if (!file)
        return "cannot read " + pem.string();
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!certificate)
        return "no certificate in " + pem.string();
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(certificate), &der);
    std::string key = length > 0 ? std::string(reinterpret_cast<const char*>(der), size_t(length)) : "";
    OPENSSL_free(der);
    X509_free(certificate);
    return key;
}

// Another start of the demo's server has nothing of this one's: its
// accounts' passwords, the secret of its service listeners and the keys of
// its certificate authority and of its own certificate are each start's own.
// Someone who learnt one demo's (or the harness's fixed ones) has nothing for
// the next.
TEST_F(Demo, EachStartHasSecretsOfItsOwn)
{
    DemoServer other;
    const vxtest::XmppServer& a = server->Server();
    const vxtest::XmppServer& b = other.Server();
    EXPECT_NE(a.Value("XMPP_COMPONENT_SECRET"), b.Value("XMPP_COMPONENT_SECRET"));
    EXPECT_GE(a.Value("XMPP_COMPONENT_SECRET").size(), 32u);
    ASSERT_EQ(a.Accounts().size(), b.Accounts().size());
    for (std::size_t i = 0; i < a.Accounts().size(); ++i) {
        EXPECT_NE(a.Accounts()[i].password, b.Accounts()[i].password) << a.Accounts()[i].name;
        EXPECT_GE(a.Accounts()[i].password.size(), 24u) << a.Accounts()[i].name;
    }
    for (const char* pem : {"ca.pem", "server.pem"}) {
        const std::string first = CertificateKey(a.CaFile().parent_path() / pem);
        const std::string second = CertificateKey(b.CaFile().parent_path() / pem);
        EXPECT_GT(first.size(), 64u) << pem << ": " << first;
        EXPECT_NE(first, second) << pem;
    }
}

TEST_F(Demo, ContactsAreFriendsBothWaysAndSomeStayOnlineWhileTheHelperRuns)
{
    ASSERT_EQ(RunDemoTool({"account", server->Ports(), user, password}), 0);
    // A second run on the same server (the script run again) keeps the account as it is.
    ASSERT_EQ(RunDemoTool({"account", server->Ports(), user, password}), 0);

    const std::string domain = server->Server().Domain();
    struct Case {
        std::string contact;
        std::string whileOnline; // the presence seen while the helper runs
    };
    const std::vector<Case> cases = {{"alice", "available "}, {"bob", "available away"}, {"carol", "none"},
                                     {"dave", "available dnd"}, {"erin", "none"}};
    DemoUser demo(server->Server(), user, password);
    ASSERT_TRUE(demo.authenticated);
    ASSERT_TRUE(demo.Pump([&] { return demo.js.Roster().Count() >= int(cases.size()); }));
    // The roster as the server keeps it (the library adds the own resources).
    std::string contacts;
    for (int i = 0; i < demo.js.Roster().Count(); ++i)
        if (vx::WideToUtf8(demo.js.Roster().Item(i)->jid().jid()) != user + "@" + domain)
            contacts += vx::WideToUtf8(demo.js.Roster().Item(i)->jid().full()) + " ";
    EXPECT_EQ(contacts, "alice@" + domain + " bob@" + domain + " carol@" + domain + " dave@" + domain + " erin@" +
                            domain + " ");
    for (const Case& c : cases) {
        const vx::TJabberRosterItem* item = demo.js.Roster().Find(vx::Utf8ToWide(c.contact + "@" + domain));
        ASSERT_NE(item, nullptr) << c.contact;
        EXPECT_EQ(vx::WideToUtf8(item->Subscription()), "both") << c.contact;
    }

    vxtest::TempDir logs;
    {
        vxtest::Program helper(logs.Path() / "contacts.log", {"contacts", server->Ports(), user, password}, {},
                               vxtest::BinDir() / "kelvo-demo");
        demo.Pump([&] {
            for (const Case& c : cases)
                if (demo.Presence(c.contact + "@" + domain) != c.whileOnline)
                    return false;
            return true;
        });
        for (const Case& c : cases)
            EXPECT_EQ(demo.Presence(c.contact + "@" + domain), c.whileOnline) << c.contact;

        // A quit signal ends the helper and takes its contacts offline.
        helper.End();
        EXPECT_TRUE(helper.EndedWell()) << helper.StatusText();
    }
    demo.Pump([&] {
        for (const Case& c : cases)
            if (c.whileOnline != "none" && demo.Presence(c.contact + "@" + domain) != "unavailable")
                return false;
        return true;
    });
    for (const Case& c : cases) {
        if (c.whileOnline != "none") {
            EXPECT_EQ(demo.Presence(c.contact + "@" + domain), "unavailable") << c.contact;
        }
    }
}

// "kelvo-demo account" for a second account, as a walker makes one to play a
// contact: every demo contact it can log in as becomes its friend, those the
// demo made in-band (with the demo run's password) too; one whose password is
// not known is named with the reason, and the account is made all the same.
TEST_F(Demo, AnAccountMadeLaterIsAFriendOfEveryContactItCanReach)
{
    ASSERT_EQ(RunDemoTool({"account", server->Ports(), user, password}), 0);
    const std::string domain = server->Server().Domain();
    const auto subscriptions = [&](const std::string& name, const std::string& pw) {
        DemoUser other(server->Server(), name, pw);
        EXPECT_TRUE(other.authenticated) << name;
        other.Pump([&] { return other.js.Roster().Count() >= 5; });
        std::string seen;
        for (const char* contact : {"alice", "bob", "carol", "dave", "erin"}) {
            const vx::TJabberRosterItem* item =
                other.js.Roster().Find(vx::Utf8ToWide(std::string(contact) + "@" + domain));
            seen += std::string(contact) + ":" + (item ? vx::WideToUtf8(item->Subscription()) : "-") + " ";
        }
        return seen;
    };
    vxtest::TempDir logs;
    const auto errors = logs.Path() / "errors.txt";

    EXPECT_EQ(RunDemoTool({"account", server->Ports(), "rita", "rita-pw"}, errors), 0) << vxtest::ReadFile(errors);
    EXPECT_EQ(subscriptions("rita", "rita-pw"), "alice:both bob:both carol:both dave:both erin:both ");
    EXPECT_EQ(vxtest::ReadFile(errors), "");

    // Contacts made by a setup that kept no password (an earlier one, or by hand).
    const auto kept = std::filesystem::path(server->Ports()).parent_path() / "contact-passwords";
    ASSERT_TRUE(std::filesystem::exists(kept));
    std::filesystem::rename(kept, logs.Path() / "kept");
    EXPECT_EQ(RunDemoTool({"account", server->Ports(), "sam", "sam-pw"}, errors), 0) << vxtest::ReadFile(errors);
    std::filesystem::rename(logs.Path() / "kept", kept);
    EXPECT_EQ(subscriptions("sam", "sam-pw"), "alice:both bob:both carol:both dave: erin: ");
    const std::string said = vxtest::ReadFile(errors);
    for (const char* contact : {"dave", "erin"})
        EXPECT_NE(said.find("kelvo-demo: " + std::string(contact) + "@" + domain + " is not a friend of sam@" + domain +
                            ": its account exists with a password not known here"),
                  std::string::npos)
            << said;
}

TEST_F(Demo, KelvoStartedOnItsProfileLogsInAutomatically)
{
    ASSERT_EQ(RunDemoTool({"account", server->Ports(), user, password}), 0);
    ASSERT_EQ(RunDemoTool({"profile", server->Ports(), user, password}), 0);

    vxtest::TempDir logs;
    vxtest::Program kelvo(logs.Path() / "kelvo.log", {}, {"SSL_CERT_FILE=" + server->Server().CaFile().string()});
    EXPECT_TRUE(vxtest::Eventually([&] {
        return kelvo.Log().find("登录初始化完毕") != std::string::npos || !kelvo.Running();
    }));
    EXPECT_NE(kelvo.Log().find("登录初始化完毕"), std::string::npos) << kelvo.Log();

    // A quit signal ends the logged-in program as its "Exit" does: it logs
    // out first, then ends with exit code 0.
    kill(kelvo.Pid(), SIGTERM);
    EXPECT_TRUE(vxtest::Eventually([&] { return !kelvo.Running(); })) << kelvo.Log();
    EXPECT_TRUE(kelvo.EndedWell()) << kelvo.StatusText() << "\n" << kelvo.Log();
    EXPECT_NE(kelvo.Log().find("注销操作完毕"), std::string::npos) << kelvo.Log();
}

// A second start without arguments on the same profile, as a user double-
// clicks the program again: the running instance keeps its session and comes
// to the front; the new one does not log the account in again (which would
// end the first one's session) and says on its login frame that the account
// is signed in already.
TEST_F(Demo, ASecondStartLeavesTheFirstSignedIn)
{
    ASSERT_EQ(RunDemoTool({"account", server->Ports(), user, password}), 0);
    ASSERT_EQ(RunDemoTool({"profile", server->Ports(), user, password}), 0);

    vxtest::TempDir logs;
    const std::vector<std::string> env = {"SSL_CERT_FILE=" + server->Server().CaFile().string()};
    vxtest::Program first(logs.Path() / "first.log", {}, env);
    ASSERT_TRUE(vxtest::Eventually([&] {
        return first.Log().find("登录初始化完毕") != std::string::npos || !first.Running();
    }));
    ASSERT_NE(first.Log().find("登录初始化完毕"), std::string::npos) << first.Log();

    vxtest::Program second(logs.Path() / "second.log", {}, env);
    EXPECT_TRUE(vxtest::Eventually([&] {
        return second.Log().find("is signed in already in another instance") != std::string::npos ||
               !second.Running();
    })) << second.Log();
    EXPECT_NE(second.Log().find("is signed in already in another instance"), std::string::npos) << second.Log();
    // The first instance writes its line before it answers; its log reaches
    // the file a little later.
    EXPECT_TRUE(vxtest::Eventually([&] { return first.Log().find("the window comes to the front") != std::string::npos; }))
        << first.Log();

    // The first instance's session goes on: asked to quit, it logs out from
    // a session of its own; the second never logged in.
    kill(second.Pid(), SIGTERM);
    EXPECT_TRUE(vxtest::Eventually([&] { return !second.Running(); })) << second.Log();
    EXPECT_EQ(second.Log().find("登录初始化完毕"), std::string::npos) << second.Log();
    EXPECT_EQ(first.Log().find("注销"), std::string::npos) << first.Log();
    kill(first.Pid(), SIGTERM);
    EXPECT_TRUE(vxtest::Eventually([&] { return !first.Running(); })) << first.Log();
    EXPECT_TRUE(first.EndedWell()) << first.StatusText();
    EXPECT_NE(first.Log().find("注销操作完毕"), std::string::npos) << first.Log();
}

// The build step of scripts/run.sh (and of scripts/build.sh), run from a copy
// of the scripts beside a cmake that prints one build line and then waits
// until the test has read it in the log: a newcomer's `run.sh > demo.log`
// sees each line as it happens, not in bursts once the build is over. The
// build takes CMAKE_BUILD_PARALLEL_LEVEL's jobs when it is set, one per core
// (nproc) otherwise. kelvo (--no-demo) is a stand-in that ends at once.
TEST(DemoScript, BuildLinesReachALogWhileTheBuildRunsWithTheJobsAsked)
{
    std::string cores;
    if (FILE* nproc = popen("nproc", "r")) {
        char line[32] = {};
        if (fgets(line, sizeof line, nproc))
            cores = std::string(line).substr(0, std::string(line).find('\n'));
        pclose(nproc);
    }
    ASSERT_FALSE(cores.empty());
    struct Case {
        std::string script;
        std::string level; // CMAKE_BUILD_PARALLEL_LEVEL; empty as if unset
        std::string jobs;
    };
    const std::vector<Case> cases = {{"run.sh", "", "-j" + cores},
                                     {"run.sh", "3", "-j3"},
                                     {"build.sh", "", "-j" + cores},
                                     {"build.sh", "2", "-j2"}};
    namespace fs = std::filesystem;
    const fs::path scripts = KELVO_SCRIPTS_DIR;
    const auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms::owner_all);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + " with CMAKE_BUILD_PARALLEL_LEVEL=" + c.level);
        vxtest::TempDir tree;
        fs::create_directories(tree.Path() / "scripts");
        for (const char* copied : {"run.sh", "build.sh", "build-jobs.sh"})
            fs::copy_file(scripts / copied, tree.Path() / "scripts" / copied);
        write(tree.Path() / "scripts" / "install-deps.sh", "#!/bin/sh\nexit 0\n");
        write(tree.Path() / "build" / "CMakeCache.txt", "");
        write(tree.Path() / "build" / "bin" / "kelvo", "#!/bin/sh\nexit 0\n");
        // Configuring (build.sh) does nothing; a build notes its arguments.
        write(tree.Path() / "fake" / "cmake", "#!/bin/sh\n"
                                              "here=$(dirname \"$0\")\n"
                                              "[ \"$1\" = --build ] || exit 0\n"
                                              "echo \"$*\" >\"$here/arguments\"\n"
                                              "echo '[1/2] Building CXX object kelvo.o'\n"
                                              "i=0\n"
                                              "while [ ! -e \"$here/seen\" ] && [ $i -lt 1800 ]; do\n"
                                              "  sleep 0.1; i=$((i + 1))\n"
                                              "done\n"
                                              "echo '[2/2] Linking CXX executable bin/kelvo'\n");
        const fs::path log = tree.Path() / "build.log";
        const std::string path = (tree.Path() / "fake").string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
        vxtest::Program build(log,
                              {"-c", "exec bash \"$1\" $2 >\"$0\" 2>&1", log.string(),
                               (tree.Path() / "scripts" / c.script).string(), c.script == "run.sh" ? "--no-demo" : ""},
                              {"PATH=" + path, "CMAKE_BUILD_PARALLEL_LEVEL=" + c.level}, "/bin/bash");
        EXPECT_TRUE(vxtest::Eventually(
            [&] { return build.Log().find("[1/2] Building CXX object kelvo.o\n") != std::string::npos; }))
            << build.Log();
        write(tree.Path() / "fake" / "seen", "");
        EXPECT_TRUE(vxtest::Eventually([&] { return !build.Running(); }));
        EXPECT_TRUE(build.EndedWell()) << build.StatusText() << "\n" << build.Log();
        EXPECT_EQ(build.Log(), "[1/2] Building CXX object kelvo.o\n[2/2] Linking CXX executable bin/kelvo\n");
        std::string arguments = vxtest::ReadFile(tree.Path() / "fake" / "arguments");
        arguments = " " + arguments.substr(0, arguments.find('\n')) + " ";
        EXPECT_NE(arguments.find(" " + c.jobs + " "), std::string::npos) << arguments;
    }
}

} // namespace
