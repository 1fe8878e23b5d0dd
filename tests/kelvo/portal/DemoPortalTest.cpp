// The demo's stand-in of the organisation's portal (kelvo-demo portal), a real
// process on 127.0.0.1, driven by the program's own portal code as the demo
// runs it: a file sent through it by one of the demo's accounts reaches the
// other by the link it gets, a failed send says so, the web sign-on and
// network-disk pages open (and without a browser the window says so), the
// SMS gateway fills its form, and a wrong password is refused.
#include "kelvo/portal/PortalTestSupport.h"

#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/demoportal/DemoPortal.h"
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

namespace {

using namespace vx;
using namespace vx::host;
using vxtest::RunUntil;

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
    std::pair<int, QByteArray> Fetch(const QUrl& url, QByteArray* disposition = nullptr,
                                     QNetworkAccessManager* browser = nullptr)
    {
        std::unique_ptr<QNetworkReply> reply((browser ? browser : &network)->get(QNetworkRequest(url)));
        EXPECT_TRUE(RunUntil([&] { return reply->isFinished(); }));
        if (disposition)
            *disposition = reply->rawHeader("Content-Disposition");
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    QApplication& app = vxtest::GuiApp();
    vxtest::TempDir dir;
    vxtest::DemoPortalProcess portal{dir.Path()};
    QNetworkAccessManager network;
};

TEST_F(DemoPortalTest, AFileSentThroughItReachesTheOtherAccountByItsLink)
{
    // A second account the demo made ("kelvo-demo account" records it for the portal).
    ASSERT_TRUE(vx::demo::RecordPortalAccount((dir.Path() / "portal-accounts").string(), "rita", "rita-pw"));
    struct Send {
        const char16_t* login;
        const char16_t* password;
        std::string file;
    };
    for (const Send& send : {Send{u"demo@kelvo.test", u"demo-pw", "Report ä.txt"}, Send{u"rita", u"rita-pw", "back.txt"}}) {
        SCOPED_TRACE(send.file);
        SetLogin(send.login, send.password);
        const std::string content = "quarterly figures\n" + std::string(100000, 'x') + send.file;
        const std::string path = (dir.Path() / send.file).string();
        std::ofstream(path, std::ios::binary) << content;
        std::vector<std::pair<std::string, std::string>> uploads;
        std::vector<WideString> warnings;
        TVxPortalUpload upload({[](const WideString&) {}, [&](const WideString& text) { warnings.push_back(text); },
                                [&](const std::string& url, const std::string& name) { uploads.push_back({url, name}); }});
        upload.Add(path);
        ASSERT_TRUE(RunUntil([&] { return !upload.Busy(); }));
        ASSERT_TRUE(warnings.empty()) << WideToUtf8(warnings[0]);
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].second, send.file);

        // The other side opens the link it received: its browser was never signed on here.
        QNetworkAccessManager receiver;
        QByteArray disposition;
        const auto [status, body] = Fetch(QUrl(QString::fromStdString(uploads[0].first)), &disposition, &receiver);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body.toStdString(), content);
        EXPECT_EQ(disposition, "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(QString::fromStdString(send.file)));
    }
    // The network disk's page, signed on through the program, lists what that account sent.
    EXPECT_EQ(Fetch(QUrl(QString::fromStdString(portal.Url() + "/netdisk"))).first, 403);
    vxtest::UrlCatcher browser;
    TVxWebSignOn signOn;
    signOn.Ac_NetDiskExecute();
    ASSERT_TRUE(RunUntil([&] { return browser.opened.size() == 1; }));
    const auto [status, page] = Fetch(browser.Targets()[0]);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(page.contains("back.txt")) << page.toStdString();
    EXPECT_FALSE(page.contains("Report")) << page.toStdString();
}

TEST_F(DemoPortalTest, AFailedSendSaysSoAmongTheLines)
{
    SetLogin(u"demo@kelvo.test", u"not-the-password");
    const std::string path = (dir.Path() / "sendme.txt").string();
    std::ofstream(path) << "x";
    std::vector<WideString> lines, warnings;
    int links = 0;
    TVxPortalUpload upload({[&](const WideString& text) { lines.push_back(text); },
                            [&](const WideString& text) { warnings.push_back(text); },
                            [&](const std::string&, const std::string&) { ++links; }});
    upload.Add(path);
    ASSERT_TRUE(RunUntil([&] { return !upload.Busy(); }));
    EXPECT_EQ(warnings, std::vector<WideString>{u"Wrong user name or password for the demo's portal."});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], u"The file sendme.txt was not sent: Wrong user name or password for the demo's portal.");
    EXPECT_EQ(links, 0);
}

// A file the portal refuses as too large, under a name with the characters
// of markup: the user is told the portal's own reason, with the name as it is.
TEST_F(DemoPortalTest, AFileTooLargeForThePortalIsRefusedWithItsReason)
{
    const std::string path = (dir.Path() / "R&D <draft>.doc").string();
    {
        std::ofstream file(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, 70 * 1024 * 1024);
    std::vector<WideString> lines, warnings;
    int links = 0;
    TVxPortalUpload upload({[&](const WideString& text) { lines.push_back(text); },
                            [&](const WideString& text) { warnings.push_back(text); },
                            [&](const std::string&, const std::string&) { ++links; }});
    upload.Add(path);
    ASSERT_TRUE(RunUntil([&] { return !upload.Busy(); }));
    EXPECT_EQ(warnings, std::vector<WideString>{u"the server answered with status 413 (Content Too Large): too large"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], u"The file R&D <draft>.doc was not sent: the server answered with status 413 (Content Too Large): too large");
    EXPECT_EQ(links, 0);
}

TEST_F(DemoPortalTest, TheSignOnPagesOpenAndAWrongPasswordIsRefused)
{
    vxtest::UrlCatcher browser;
    vxtest::BoxCatcher boxes;
    TVxWebSignOn signOn;
    signOn.Ac_OAExecute();
    signOn.Ac_NetDiskExecute();
    ASSERT_TRUE(RunUntil([&] { return browser.opened.size() == 2; })) << boxes.texts.join('|').toStdString();
    for (const QUrl& page : browser.Targets()) {
        SCOPED_TRACE(page.toString().toStdString());
        EXPECT_EQ(Fetch(page).first, 200);
        // Its ticket served once.
        QNetworkAccessManager other;
        EXPECT_EQ(Fetch(page, nullptr, &other).first, 403);
    }
    EXPECT_TRUE(boxes.texts.isEmpty());

    SetLogin(u"demo@kelvo.test", u"not-the-password");
    signOn.Ac_OAExecute();
    ASSERT_TRUE(RunUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Wrong user name or password for the demo's portal."));
    EXPECT_EQ(browser.opened.size(), 2);
}

TEST_F(DemoPortalTest, WithoutABrowserTheWindowSaysSoAndNoTicketIsPrinted)
{
    // No browser the desktop could name, nor a program to open a page with.
    vxtest::TempDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", empty.Path().string().c_str());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    static QStringList printed;
    printed.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { printed.push_back(text); });
    vxtest::BoxCatcher boxes;
    TVxWebSignOn signOn;
    signOn.Ac_NetDiskExecute();
    const bool told = RunUntil([&] { return !boxes.texts.isEmpty(); });

    // The receiver's side: a file link clicked in the conversation.
    TellOfMissingBrowser();
    const QString link = QString::fromStdString(portal.Url()) + QStringLiteral("/files/0123456789abcdef0123456789abcdef");
    OpenExternalUrl(link);
    const bool linkTold = RunUntil([&] { return boxes.texts.size() == 2; });
    SetBrowserMissingNotice({});
    qInstallMessageHandler(previous);
    qputenv("PATH", path);

    ASSERT_TRUE(told);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("No web browser could be started."))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("file://"))) << boxes.texts[0].toStdString();
    for (const QString& text : printed + boxes.texts)
        EXPECT_FALSE(text.contains(QStringLiteral("ticket"))) << text.toStdString();
    ASSERT_TRUE(linkTold);
    EXPECT_EQ(boxes.texts[1], QStringLiteral("No web browser could be started. Open this address in one: ") + link);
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
