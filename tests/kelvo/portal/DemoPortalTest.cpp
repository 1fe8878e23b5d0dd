// The demo's stand-in of the organisation's portal (kelvo-demo portal), a real
// process on 127.0.0.1, driven by the program's own portal code as the demo
// runs it: a file sent through it reaches the other side by the link it
// gets (once signed on), the web sign-on and network-disk pages open, the SMS
// gateway fills its form, and a wrong password is refused.
#include "kelvo/portal/PortalTestSupport.h"

#include "kelvo/GuiTestApp.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/portal/PortalUpload.h"
#include "kelvo/portal/SmsForm.h"
#include "kelvo/portal/WebSignOn.h"
#include "support/TempDir.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using namespace vx;
using namespace vx::host;
using vxtest::RunUntil;

// The stand-in, started as run.sh starts it, ended with the test.
class DemoPortalProcess {
public:
    explicit DemoPortalProcess(const std::filesystem::path& dir)
    {
        std::ofstream(dir / "ports.env") << "XMPP_DOMAIN=kelvo.test\nXMPP_HOST=127.0.0.1\nXMPP_PORT_STARTTLS=5222\n"
                                            "XMPP_CA_FILE=/nonexistent/ca.pem\n";
        const std::filesystem::path urlFile = dir / "portal.url";
        std::vector<std::string> args = {(vxtest::BinDir() / "kelvo-demo").string(), "portal",
                                         (dir / "ports.env").string(), "demo", "demo-pw",
                                         (dir / "portal").string(), urlFile.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        EXPECT_TRUE(RunUntil([&] {
            std::ifstream in(urlFile);
            return bool(std::getline(in, url_)) && !url_.empty();
        }));
    }
    ~DemoPortalProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

class DemoPortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogin(u"demo@kelvo.test", u"demo-pw");
        ASSERT_FALSE(portal.Url().empty());
        vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + portal.Url() +
                               "/login\nUserField=user\nPasswordField=password\nActionField=action\n"
                               "AllowPlainHttp=1\n");
    }
    void TearDown() override
    {
        FreeSmsForm();
        ClearLogin();
    }
    // The address fetched as a browser would: status and body.
    std::pair<int, QByteArray> Fetch(const QUrl& url, QByteArray* disposition = nullptr)
    {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        EXPECT_TRUE(RunUntil([&] { return reply->isFinished(); }));
        if (disposition)
            *disposition = reply->rawHeader("Content-Disposition");
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    QApplication& app = vxtest::GuiApp();
    vxtest::TempDir dir;
    DemoPortalProcess portal{dir.Path()};
    QNetworkAccessManager network;
};

TEST_F(DemoPortalTest, AFileSentThroughItReachesTheOtherSideByItsLink)
{
    const std::string content = "quarterly figures\n" + std::string(100000, 'x');
    const std::string path = (dir.Path() / "Report ä.txt").string();
    std::ofstream(path, std::ios::binary) << content;
    std::vector<std::pair<std::string, std::string>> uploads;
    std::vector<WideString> warnings;
    TVxPortalUpload upload({[](const WideString&) {}, [&](const WideString& text) { warnings.push_back(text); },
                            [&](const std::string& url, const std::string& name) { uploads.push_back({url, name}); }});
    upload.Add(path);
    ASSERT_TRUE(RunUntil([&] { return !upload.Busy(); }));
    ASSERT_TRUE(warnings.empty()) << WideToUtf8(warnings[0]);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].second, "Report ä.txt");

    // The link and the disk answer only a browser signed on as the demo
    // account (the portal serves it alone); the network disk's page signs it on.
    const QUrl link(QString::fromStdString(uploads[0].first));
    EXPECT_EQ(Fetch(link).first, 403);
    EXPECT_EQ(Fetch(QUrl(QString::fromStdString(portal.Url() + "/netdisk"))).first, 403);
    vxtest::UrlCatcher browser;
    TVxWebSignOn signOn;
    signOn.Ac_NetDiskExecute();
    ASSERT_TRUE(RunUntil([&] { return browser.opened.size() == 1; }));
    EXPECT_EQ(Fetch(browser.opened[0]).first, 200);

    // The other side opens the link it received.
    QByteArray disposition;
    const auto [status, body] = Fetch(link, &disposition);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body.toStdString(), content);
    EXPECT_EQ(disposition, "attachment; filename*=UTF-8''Report%20%C3%A4.txt");
    // The network disk lists it.
    EXPECT_TRUE(Fetch(QUrl(QString::fromStdString(portal.Url() + "/netdisk"))).second.contains("Report ä.txt"));
}

TEST_F(DemoPortalTest, TheSignOnPagesOpenAndAWrongPasswordIsRefused)
{
    vxtest::UrlCatcher browser;
    vxtest::BoxCatcher boxes;
    TVxWebSignOn signOn;
    signOn.Ac_OAExecute();
    signOn.Ac_NetDiskExecute();
    ASSERT_TRUE(RunUntil([&] { return browser.opened.size() == 2; })) << boxes.texts.join('|').toStdString();
    for (const QUrl& page : browser.opened) {
        SCOPED_TRACE(page.toString().toStdString());
        EXPECT_EQ(Fetch(page).first, 200);
    }
    EXPECT_TRUE(boxes.texts.isEmpty());

    SetLogin(u"demo@kelvo.test", u"not-the-password");
    signOn.Ac_OAExecute();
    ASSERT_TRUE(RunUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Wrong user name or password for the demo's portal."));
    EXPECT_EQ(browser.opened.size(), 2);
}

TEST_F(DemoPortalTest, TheSmsGatewayFillsItsForm)
{
    vxtest::BoxCatcher boxes;
    QPointer<TfrmSmsWaiting> waiting = new TfrmSmsWaiting;
    waiting->Timer1.setInterval(10);
    waiting->show();
    ASSERT_TRUE(RunUntil([&] { return waiting.isNull(); }));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    TfrmSms* form = SmsForm();
    ASSERT_TRUE(form && form->isVisible());
    ASSERT_EQ(form->depttxltree->topLevelItemCount(), 1);
    EXPECT_EQ(form->depttxltree->topLevelItem(0)->childCount(), 3);
}

} // namespace
