// Web single sign-on against a loopback portal over http and https: what is
// posted, what the answers lead to, and that a stalled portal freezes nothing.
#include "kelvo/portal/LoopbackHttpServer.h"
#include "kelvo/portal/PortalTestSupport.h"

#include "kelvo/GuiTestApp.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/portal/WebSignOn.h"
#include "kelvo/portalanswers/PortalAnswers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <filesystem>
#include <string>

#include <acl/libacl.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace vx::host;
using vxtest::HttpAnswer;
using vxtest::LoopbackHttpServer;
using vxtest::RunUntil;

// Holds one TVxWebSignOn per test. As a member it lasts over several clicks, and so does its
// connection with the portal's cookies. The two catchers stand in for the browser and the message
// boxes and record what would have been shown.
class WebSignOnTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogin(u"alice", u"pa ss&=word"); }
    void TearDown() override { ClearLogin(); }

    // config.ini naming the server's login page, with more lines after it.
    void Configure(const LoopbackHttpServer& server, const std::string& more = "ActionField=do\n")
    {
        vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + server.Url("/login") + "\nUserField=user\nPasswordField=pass\n" +
                               more);
    }
    // Runs the action and waits until it ended in a box or a browser.
    void Click(bool netDisk)
    {
        // Both records are emptied first, so after Click they hold the outcome of this click
        // alone. The ASSERT below leaves just this helper when the wait fails; the calling test
        // runs on and has to check the lists itself.
        boxes.texts.clear();
        browser.opened.clear();
        netDisk ? signOn.Ac_NetDiskExecute() : signOn.Ac_OAExecute();
        ASSERT_TRUE(RunUntil([&] { return !boxes.texts.isEmpty() || !browser.opened.isEmpty(); }));
    }

    QApplication& app = vxtest::GuiApp(); // before the catchers
    vxtest::UrlCatcher browser;
    vxtest::BoxCatcher boxes;
    TVxWebSignOn signOn;
};

TEST_F(WebSignOnTest, MissingConfigurationWarnsAndSendsNothing)
{
    LoopbackHttpServer server(true);
    for (const std::string& ini : {std::string("[Other]\nLoginUrl=x\n"),
                                   "[OAInfo]\nLoginUrl=" + server.Url("/login") + "\nUserField=u\n"}) {
        vxtest::WriteConfigIni(ini);
        boxes.texts.clear();
        signOn.Ac_OAExecute();
        ASSERT_TRUE(RunUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("请正确配置config.ini文件")});
        EXPECT_EQ(boxes.captions.back(), QStringLiteral("提示"));
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(WebSignOnTest, SuccessPostsTheLoginAndOpensTheSignedInPage)
{
    LoopbackHttpServer server(true);
    Configure(server);
    server.Answer("/login", {200, R"({"success":"success","url":"https://portal.example/home?t=1"})", "application/json",
                             false, "SID=abc; Path=/"});
    Click(false);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.Targets()[0], QUrl(QStringLiteral("https://portal.example/home?t=1")));
    // The signed-in address reaches the browser through a page only this
    // user reads, never on the browser's command line.
    const QUrl page = browser.opened[0];
    ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
    EXPECT_FALSE(page.toString().contains(QStringLiteral("t=1")));
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    EXPECT_TRUE(page.toLocalFile().startsWith(runtime + QStringLiteral("/kelvo/"))) << page.toString().toStdString();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(page.toLocalFile()).constData(), &st), 0);
    // st_mode also holds the file type, so the mask keeps the permission bits. 0600 lets the owner
    // alone read and write the page, and 0700 on its folder keeps others from listing it or
    // replacing the page.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(page.toLocalFile()).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(server.Requests().size(), 1u);
    const vxtest::HttpRequest& r = server.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    // Two fields, though the configuration names an ActionField: Ac_OAExecute posts no action,
    // while the net disk does.
    EXPECT_EQ(r.Fields(), (std::vector<std::pair<QString, QString>>{{"user", "alice"}, {"pass", "pa ss&=word"}}));
    EXPECT_EQ(r.Header("Referer").toStdString(), server.Url("/login"));
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Header("Wbpogv"), "Oicqgu=Catoe");
    EXPECT_EQ(std::count(r.headerNames.begin(), r.headerNames.end(), QByteArray("Wbpogv")), 1);

    // The portal's cookie goes back with the next click.
    Click(true);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].Header("Cookie"), "SID=abc");
}

// Without the session's runtime folder the page goes to the program's own
// (in the user's cache folder), never to Qt's fallback in the temporary
// folder, which another account can make first, open to all.
TEST_F(WebSignOnTest, WithoutARuntimeFolderThePageNeedsNoFolderAnotherAccountCouldMake)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play the account that made the folder first";
    vxtest::TempDir tmp;
    const passwd* me = getpwuid(geteuid());
    ASSERT_TRUE(me);
    // The name Qt falls back to when XDG_RUNTIME_DIR is not set: runtime- and the user's name, in
    // the temporary folder. The test makes it beforehand, owned by 65534 and open to all, as
    // another account could.
    const std::filesystem::path taken = tmp.Path() / (std::string("runtime-") + me->pw_name);
    std::filesystem::create_directories(taken);
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(QString::fromStdString(tmp.Path().string())));

    LoopbackHttpServer server(true);
    Configure(server);
    server.Answer("/login", {200, R"({"success":"success","url":"https://portal.example/disk"})"});
    Click(true);
    // The environment is put back before the checks, as a failed ASSERT leaves the test and the
    // changed variables would reach the tests after it.
    qputenv("XDG_RUNTIME_DIR", runtime);
    // qgetenv gives a null array for a variable that was not set and an empty one for an empty
    // value, so a TMPDIR that was unset is unset again and not left empty.
    tmpdir.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmpdir);

    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.Targets()[0], QUrl(QStringLiteral("https://portal.example/disk")));
    const QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    EXPECT_TRUE(browser.opened[0].toLocalFile().startsWith(cache + QStringLiteral("/kelvo/signon/")))
        << browser.opened[0].toString().toStdString();
    EXPECT_TRUE(std::filesystem::is_empty(taken));
}

TEST_F(WebSignOnTest, ExtraHeaderComesFromTheConfiguration)
{
    LoopbackHttpServer server(true);
    // Takes the place of the default ActionField line, so this configuration has none, and the
    // sign-on works without it. The header given here replaces Wbpogv and is not sent beside it.
    Configure(server, "ExtraHeader=X-Portal: kelvo\n");
    server.Answer("/login", {200, R"({"success":"success","url":"https://portal.example/"})"});
    Click(false);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("X-Portal"), "kelvo");
    EXPECT_TRUE(server.Requests()[0].Header("Wbpogv").isEmpty());
}

TEST_F(WebSignOnTest, NetDiskSendsTheActionFieldEvenWhenItsNameIsEmpty)
{
    LoopbackHttpServer server(true);
    Configure(server, "ActionField=\n");
    server.Answer("/login", {200, R"({"success":"success","url":"https://portal.example/disk"})"});
    Click(true);
    ASSERT_EQ(server.Requests().size(), 1u);
    // An empty name leaves nothing before the equals sign, but the pair is still joined on with
    // its &.
    EXPECT_TRUE(server.Requests()[0].body.endsWith("&=edisk")) << server.Requests()[0].body.toStdString();
    EXPECT_EQ(browser.Targets().value(0), QUrl(QStringLiteral("https://portal.example/disk")));
}

TEST_F(WebSignOnTest, AnswersThatOpenNothingShowWhy)
{
    struct Case {
        const char* rule;
        HttpAnswer answer;
        QString shown; // the box text contains it
    };
    // shown is a part of the box text, so the wording around it may change. In the row with true
    // the value is a JSON boolean and not the text success. In the row with status 500 the body
    // alone would be a success: the status counts first.
    const Case cases[] = {
        {"fail shows the portal's msg", {200, R"({"success":"fail","msg":"密码错误"})"}, "密码错误"},
        {"no success member", {200, R"({"url":"https://portal.example/"})"}, "发生未知错误"},
        {"another success value", {200, R"({"success":true})"}, "发生未知错误"},
        {"no JSON object", {200, "<html>login</html>", "text/html"}, "no JSON"},
        {"a JSON array", {200, "[1,2]"}, "no JSON"},
        {"error status", {500, R"({"success":"success","url":"https://x/"})"}, "500"},
        {"url no web address", {200, R"({"success":"success","url":"file:///etc/passwd"})"}, "file:///etc/passwd"},
        {"url missing", {200, R"({"success":"success"})"}, "no web address"},
    };
    for (const Case& c : cases) {
        // A new server per row has its own address and an empty request list, which is why the
        // configuration is written again in the loop.
        LoopbackHttpServer server(true);
        Configure(server);
        server.Answer("/login", c.answer);
        Click(false);
        ASSERT_EQ(boxes.texts.size(), 1) << c.rule;
        EXPECT_TRUE(boxes.texts[0].contains(c.shown)) << c.rule << ": " << boxes.texts[0].toStdString();
        EXPECT_EQ(server.Requests().size(), 1u) << c.rule;
    }
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(WebSignOnTest, StalledPortalTimesOutWhileTheWindowKeepsRunning)
{
    LoopbackHttpServer server(true);
    Configure(server);
    server.Answer("/login", {200, {}, {}, true});
    signOn.Http().SetTimeout(300);
    signOn.Ac_OAExecute(); // returns at once: nothing waits for the portal
    // One request is open although the call has returned; the same value after the timer shows
    // that the tick came while the request was still waiting.
    EXPECT_EQ(signOn.Http().Pending(), 1);
    // A zero timer set now fires before the request's time-out: the event
    // loop runs while the request waits. (Whether the request has reached the
    // portal by then depends on the machine's load, not on the program.)
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(RunUntil([&] { return ticked; }));
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(signOn.Http().Pending(), 1);

    ASSERT_TRUE(RunUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("no answer within"))) << boxes.texts[0].toStdString();
    EXPECT_EQ(signOn.Http().Pending(), 0);
    // 0 if the time-out came before the portal had read the request, 1 if the portal was holding
    // it.
    EXPECT_LE(server.Stalled(), 1);
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(WebSignOnTest, PlainHttpGetsThePasswordOnlyWhenTheDeploymentAllowsIt)
{
    LoopbackHttpServer server(false);
    server.Answer("/login", {200, R"({"success":"success","url":"http://portal.example/"})"});
    // The default lines lack AllowPlainHttp, so the password must not go out: the box names the
    // setting, and the server, though ready to answer, sees no request.
    Configure(server);
    Click(false);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("AllowPlainHttp"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(server.Requests().empty());

    Configure(server, "AllowPlainHttp=1\n");
    Click(false);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(browser.Targets().value(0), QUrl(QStringLiteral("http://portal.example/")));
}

// config.ini that another account may write through its access list (nobody's
// number here) is not read: each action says which file and why, and nothing
// reaches the server it names, though it allows plain http.
TEST_F(WebSignOnTest, AConfigurationOthersCanChangeIsRefusedAndNothingIsSent)
{
    LoopbackHttpServer server(false);
    server.Answer("/login", {200, R"({"success":"success","url":"http://portal.example/"})"});
    Configure(server, "AllowPlainHttp=1\n");
    // The entry u:65534 is what lets another account write. The mask m limits such named entries,
    // so it has to hold w as well, and an access list with a named user is not valid without a
    // mask.
    const acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
    ASSERT_TRUE(acl);
    const int set = acl_set_file(DeploymentFile.c_str(), ACL_TYPE_ACCESS, acl);
    // Kept at once, since acl_free may change errno before it is looked at.
    const int error = errno;
    acl_free(acl);
    if (set != 0 && error == ENOTSUP)
        GTEST_SKIP() << "no access lists on this file system";
    ASSERT_EQ(set, 0);
    for (const bool netDisk : {false, true}) {
        Click(netDisk);
        ASSERT_EQ(boxes.texts.size(), 1);
        // Start and end are compared and the user between them is left open, as the account behind
        // 65534 can have different names on different systems.
        EXPECT_TRUE(boxes.texts[0].startsWith(QString::fromStdString(
            DeploymentFile + " can be changed by other users of this computer (writable by the user ")))
            << boxes.texts[0].toStdString();
        EXPECT_TRUE(boxes.texts[0].endsWith(QStringLiteral("through its access list): the program takes servers, "
                                                           "addresses, secrets and code only from files that only "
                                                           "you and the system can change.")))
            << boxes.texts[0].toStdString();
    }
    // An access list belongs to the file, so removing the file takes the list away before another
    // test writes its configuration.
    std::filesystem::remove(DeploymentFile);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(WebSignOnTest, UnreachablePortalShowsTheReason)
{
    quint16 port = 0;
    {
        // The server is made to get a free port and is gone at the end of the block, so the
        // address below is one where nobody listens any more and connecting fails.
        LoopbackHttpServer gone(true);
        port = gone.serverPort();
    }
    vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=https://localhost:" + std::to_string(port) +
                           "/login\nUserField=u\nPasswordField=p\n");
    Click(false);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("The portal could not sign you on"))) << boxes.texts[0].toStdString();
}

TEST(SignOnAnswerTest, ReadsOnlyWhatThePortalPromised)
{
    using K = TVxSignOnAnswer::TKind;
    // No portal here, just the parser. An empty text and a bare JSON string count the same, as an
    // answer has to be a JSON object.
    EXPECT_EQ(ParseSignOnAnswer("").Kind, K::NotJson);
    EXPECT_EQ(ParseSignOnAnswer("\"success\"").Kind, K::NotJson);
    // An odd member does not spoil the whole answer: a missing msg reads as empty, the number 42
    // becomes the text 42, and a url that is an array reads as empty.
    EXPECT_EQ(ParseSignOnAnswer("{\"success\":\"fail\"}").Msg, "");
    EXPECT_EQ(ParseSignOnAnswer("{\"success\":\"fail\",\"msg\":42}").Msg, "42");
    EXPECT_EQ(ParseSignOnAnswer("{\"success\":\"success\",\"url\":[1]}").Url, "");
}

} // namespace
