// Files sent through a loopback portal over http and https: what is posted in
// which order, what each answer leads to, a stalled portal while the loop
// goes on, and an upload ended midway.
#include "kelvo/portal/LoopbackHttpServer.h"
#include "kelvo/portal/PortalTestSupport.h"

#include "kelvo/GuiTestApp.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/portal/PortalUpload.h"
#include "kelvo/portal/WebSignOn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <fstream>

namespace {

using namespace vx;
using namespace vx::host;
using vxtest::HttpAnswer;
using vxtest::LoopbackHttpServer;
using vxtest::RunUntil;

const WideString kStarted = u"正在后台传送文件，文件传送完成将消息通知您，请忽关闭此聊天窗口........";
const WideString kDone = u"文件已传送完成，已通知对方接收文件!";

// Collects what an upload reports through its three events. The upload is a local of a test and
// the lists are members, so the lists outlive it and the captured this stays valid, even while the
// upload is being destroyed.
class PortalUploadTest : public ::testing::Test {
protected:
    // The password holds a space, & and =, which have a meaning in form encoding; the login post
    // must decode back to exactly this text.
    void SetUp() override { SetLogin(u"alice", u"pa ss&=word"); }
    void TearDown() override { ClearLogin(); }

    std::unique_ptr<TVxPortalUpload> MakeUpload()
    {
        TVxPortalUpload::TEvents events;
        events.Notice = [this](const WideString& text) { notices.push_back(text); };
        events.Warning = [this](const WideString& text) { warnings.push_back(text); };
        events.Uploaded = [this](const std::string& url, const std::string& name) { uploads.push_back({url, name}); };
        return std::make_unique<TVxPortalUpload>(std::move(events));
    }
    // Writes a complete sign-on section and appends the lines in more. The default gives
    // ActionField an empty name, which still makes the login post carry a field: an empty name
    // with the value im.
    void Configure(const LoopbackHttpServer& server, const std::string& more = "ActionField=\n")
    {
        vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + server.Url("/login") + "\nUserField=user\nPasswordField=pass\n" +
                               more);
    }
    std::string File(const std::string& name, const std::string& content)
    {
        const std::string path = (dir.Path() / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed on and the upload opens the file.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static HttpAnswer Login(const LoopbackHttpServer& server)
    {
        // A sign-on answer that leads on to the upload: it names this server's /up as the place to
        // post and carries the address that is later reported as the link. The fourth member,
        // false here, makes the server stall when true; the last is the cookie to set.
        return {200,
                QByteArray::fromStdString(R"({"success":"success","uploadurl":")" + server.Url("/up") +
                                          R"(","downloadurl":"https://dl.example/get?id=7&name=r"})"),
                "application/json", false, "SID=abc; Path=/"};
    }
    // Waits until the upload is through, one way or another.
    bool Finished(TVxPortalUpload& upload) { return RunUntil([&] { return !upload.Busy(); }); }

    QApplication& app = vxtest::GuiApp();
    vxtest::TempDir dir;
    std::vector<WideString> notices, warnings;
    std::vector<std::pair<std::string, std::string>> uploads;
};

TEST_F(PortalUploadTest, SignsOnPostsTheFileStreamedAndReportsTheLink)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        notices.clear();
        uploads.clear();
        LoopbackHttpServer server(tls);
        Configure(server, tls ? "ActionField=\n" : "ActionField=\nAllowPlainHttp=1\n");
        server.Answer("/login", Login(server));
        server.Answer("/up", {200, R"({"success":"success","filename":"<b>report.txt"})"});
        const std::string content(300000, 'r');
        auto upload = MakeUpload();
        upload->Add(File("report.txt", content));
        ASSERT_TRUE(Finished(*upload));
        EXPECT_TRUE(warnings.empty()) << WideToUtf8(warnings.empty() ? WideString() : warnings[0]);
        EXPECT_EQ(notices, (std::vector<WideString>{kStarted, kDone}));
        ASSERT_EQ(uploads.size(), 1u);
        // The link comes from downloadurl in the login answer, the name below from filename in the
        // upload answer and not from the local path. Its markup is passed on as it came.
        EXPECT_EQ(uploads[0].first, "https://dl.example/get?id=7&name=r");
        EXPECT_EQ(uploads[0].second, "<b>report.txt");

        ASSERT_EQ(server.Requests().size(), 2u);
        const vxtest::HttpRequest& login = server.Requests()[0];
        // The action field's line stands even with an empty name.
        EXPECT_EQ(login.Fields(),
                  (std::vector<std::pair<QString, QString>>{{"user", "alice"}, {"pass", "pa ss&=word"}, {"", "im"}}));
        const vxtest::HttpRequest& post = server.Requests()[1];
        EXPECT_EQ(post.path, "/up");
        for (const vxtest::HttpRequest* r : {&login, &post}) {
            EXPECT_EQ(r->Header("Referer").toStdString(), server.Url("/login"));
            EXPECT_EQ(std::count(r->headerNames.begin(), r->headerNames.end(), QByteArray("Wbpogv")), 1);
        }
        EXPECT_EQ(post.Header("Cookie"), "SID=abc"); // the sign-on carries over
        EXPECT_TRUE(post.Header("Content-Type").startsWith("multipart/form-data; boundary="));
        EXPECT_TRUE(post.body.contains(
            "Content-Disposition: form-data; name=\"imfile\"; filename=\"report.txt\"\r\n"))
            << post.body.left(300).toStdString();
        EXPECT_TRUE(post.body.contains("Content-Type: application/x-msdownload\r\n"));
        // Looks for the blank line after the part's headers, all 300000 bytes and the closing line
        // break in one piece, so a lost, doubled or recoded block in the stream fails.
        EXPECT_TRUE(post.body.contains(QByteArray::fromStdString("\r\n\r\n" + content + "\r\n")));
    }
}

TEST_F(PortalUploadTest, EachAnswerEndsAsTheUserIsTold)
{
    // This server only lends its address. The table below is built before the portals of the
    // single rows exist, so its answers name this server's /up, and the loop swaps in the real
    // one.
    LoopbackHttpServer server(true);
    const QByteArray loginOk = Login(server).body;
    // requests tells how far the upload came: 1 means it ended with the login answer, 2 that the
    // file was posted as well. A row without warnings expects the failure line in the chat alone,
    // with no reason after it.
    const struct {
        const char* what;
        HttpAnswer login, up;
        std::vector<WideString> warnings;
        std::size_t requests;
    } cases[] = {
        {"login refused", {200, R"({"success":"fail","msg":"<b>wrong</b> password"})"}, {}, {u"<b>wrong</b> password"}, 1},
        {"login answer unknown", {200, R"({"success":"maybe"})"}, {}, {u"发生未知错误"}, 1},
        {"login answer no JSON", {200, "<html>oops</html>", "text/html"}, {}, {u"发生未知错误"}, 1},
        {"login without upload address", {200, R"({"success":"success"})"}, {}, {}, 1},
        {"upload refused", {200, loginOk}, {200, R"({"success":"fail","msg":"too big"})"}, {u"too big"}, 2},
        {"upload answer unknown", {200, loginOk}, {200, R"({"ok":1})"}, {u"文件传送过程中发生未知错误"}, 2},
        {"download address no web address",
         {200, QByteArray::fromStdString(R"({"success":"success","uploadurl":")" + server.Url("/up") +
                                         R"x(","downloadurl":"javascript:alert(1)"})x")},
         {200, R"({"success":"success","filename":"a.txt"})"},
         {u"文件传送过程中发生未知错误"},
         2},
        {"server error", {500, "{}"}, {}, {u"the server answered with status 500 (Failed)"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        notices.clear();
        uploads.clear();
        LoopbackHttpServer portal(true);
        Configure(portal);
        HttpAnswer login = c.login;
        // Without this swap the file would go to the outer server. A body that holds no such
        // address, as in the refused login, passes through unchanged.
        login.body.replace(QByteArray::fromStdString(server.Url("/up")), QByteArray::fromStdString(portal.Url("/up")));
        portal.Answer("/login", login);
        portal.Answer("/up", c.up);
        auto upload = MakeUpload();
        upload->Add(File("a.txt", "a"));
        ASSERT_TRUE(Finished(*upload));
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_TRUE(uploads.empty());
        // The conversation said the file was on its way; its last line says it did not go, and why.
        const WideString failed = c.warnings.empty() ? WideString(u"The file a.txt was not sent.")
                                                     : u"The file a.txt was not sent: " + c.warnings[0];
        EXPECT_EQ(notices, (std::vector<WideString>{kStarted, failed}));
        EXPECT_EQ(portal.Requests().size(), c.requests);
    }
}

TEST_F(PortalUploadTest, NothingLeavesWithoutAUsableConfiguration)
{
    LoopbackHttpServer plain(false);
    // The first row lacks the section, the second UserField, the third just the permission for
    // plain http. An empty warning means that the expected text is worked out in the loop.
    const struct {
        std::string ini;
        WideString warning;
    } cases[] = {
        {"[Other]\nLoginUrl=x\n", u"请正确配置config.ini文件"},
        {"[OAInfo]\nLoginUrl=" + plain.Url("/login") + "\nPasswordField=p\n", u"请正确配置config.ini文件"},
        {"[OAInfo]\nLoginUrl=" + plain.Url("/login") + "\nUserField=u\nPasswordField=p\n", WideString()},
    };
    for (const auto& c : cases) {
        warnings.clear();
        vxtest::WriteConfigIni(c.ini);
        // The configuration has to be written before this line, as ReadOAInfo reads it back to get
        // the program's own words for the plain-http refusal.
        const WideString expected = c.warning.empty() ? OAInfoProblem(ReadOAInfo()).toStdU16String() : c.warning;
        auto upload = MakeUpload();
        upload->Add(File("a.txt", "a"));
        ASSERT_TRUE(Finished(*upload));
        EXPECT_EQ(warnings, std::vector<WideString>{expected}) << c.ini;
        EXPECT_TRUE(notices.empty());
    }
    // The plain-http refusal names the way to allow it.
    ASSERT_EQ(warnings.size(), 1u);
    // The list is cleared at the start of a pass, so what is left here belongs to the last row;
    // the plain-http row has to stay last for this check.
    EXPECT_NE(warnings[0].find(u"AllowPlainHttp"), WideString::npos);
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(PortalUploadTest, FilesGoOneAfterTheOtherAndAStalledPortalEndsWhileTheLoopGoesOn)
{
    LoopbackHttpServer server(true);
    Configure(server);
    server.Answer("/login", Login(server));
    server.Answer("/up", {200, R"({"success":"success","filename":"f"})"});
    auto upload = MakeUpload();
    for (const char* name : {"1.txt", "2.txt", "3.txt"})
        upload->Add(File(name, name));
    ASSERT_TRUE(Finished(*upload));
    ASSERT_EQ(server.Requests().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Even requests are sign-ons and odd ones uploads, so a file is through before the next
        // one signs on. For i = 3, 3 / 2 + 1 gives 2, and the body must hold 2.txt.
        EXPECT_EQ(server.Requests()[i].path, i % 2 == 0 ? "/login" : "/up") << i;
        if (i % 2 == 1) {
            EXPECT_TRUE(server.Requests()[i].body.contains(QByteArray::number(int(i / 2) + 1) + ".txt")) << i;
        }
    }
    EXPECT_EQ(uploads.size(), 3u);

    // The portal takes the file and never answers: the request ends with its reason.
    server.Answer("/up", {200, {}, "application/json", true});
    // Set after the first three files, so they ran under the default limit. The 400 appears in the
    // warning as 1 seconds: the text must not round it down to 0.
    upload->SetStallLimit(400);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    upload->Add(File("4.txt", "4"));
    ASSERT_TRUE(Finished(*upload));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(WideToUtf8(warnings[0]).find("nothing moved for 1 seconds"), std::string::npos) << WideToUtf8(warnings[0]);
    EXPECT_GE(ticks, 2); // a loop blocked by the upload would tick once at most
    EXPECT_EQ(uploads.size(), 3u);
}

TEST_F(PortalUploadTest, AnUploadEndedMidwayReportsAndSendsNothing)
{
    LoopbackHttpServer server(true);
    Configure(server);
    server.Answer("/login", Login(server));
    server.Answer("/up", {200, {}, "application/json", true});
    auto upload = MakeUpload();
    upload->Add(File("a.txt", std::string(100000, 'a')));
    upload->Add(File("b.txt", "b"));
    // Waits until the portal holds the request for a.txt unanswered. b.txt is still queued then,
    // so the reset below meets both a running and a waiting file.
    ASSERT_TRUE(RunUntil([&] { return server.Stalled() == 1; }));
    upload.reset();
    // The condition is never true, so this just runs the event loop until the limit of 300 is
    // over, and its result does not matter. A late callback or a sign-on for b.txt would show up
    // in this span.
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(notices, std::vector<WideString>{kStarted});
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(server.Requests().size(), 2u);
}

} // namespace
