// The XML console and the about box with the real Plugins/VxREZAVoz.so
// against the harness's ejabberd: a login's traffic shows without the
// password, typed XML goes out with Ctrl+Enter and the server's answer comes
// back, also while the user is hidden; the about box names the program.
#include "../skin/SessionFixture.h"
#include "REZAVoz/session/CorePeer.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/debug/AboutForm.h"
#include "kelvo/debug/DebugForm.h"
#include "kelvo/plugins/PluginManager.h"
#include "support/XmppServer.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vx;
using namespace vx::host;

namespace {

class DebugServerTest : public vxtest::SessionFixture {
protected:
    void TearDown() override
    {
        FreeXMLConsole();
        SessionFixture::TearDown();
    }

    static QString Log(TfrmDebug* console) { return console->memRecive->toPlainText(); }

    // The colour of the log's first line holding `text`; none when no line does.
    static QColor ColourOf(TfrmDebug* console, const QString& text)
    {
        for (QTextBlock block = console->memRecive->document()->begin(); block.isValid(); block = block.next())
            if (block.text().contains(text) && !block.begin().atEnd())
                return block.begin().fragment().charFormat().foreground().color();
        return {};
    }

    static void Screenshot(QWidget* window, const char* name)
    {
        if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
            window->grab().save(QString::fromUtf8(dir) + "/" + name);
    }
};

TEST_F(DebugServerTest, LoginShowsWithoutPasswordAndTypedXmlIsAnswered)
{
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TfrmDebug* console = ShowXMLConsole();
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->isVisible());
    EXPECT_EQ(console->windowTitle(), "Debug");

    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    const auto& account = server.User("tools1");
    TVxXMPPProfile profile = NewAccount(u"tools1", Utf8ToWide(account.password));
    ASSERT_TRUE(Login(session.Get(), profile));
    ASSERT_TRUE(loop.PumpUntil([&] { return Log(console).contains("urn:ietf:params:xml:ns:xmpp-bind"); },
                               std::chrono::seconds(20)));
    const QString log = Log(console);
    EXPECT_FALSE(log.contains(QString::fromStdString(account.password))) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromStdString(Base64Encode(std::string("\0tools1\0", 8) + account.password,
                                                                  kBase64StandardTable))));
    EXPECT_TRUE(log.contains("[redacted]")) << log.toStdString();
    EXPECT_EQ(ColourOf(console, "[redacted]"), QColor(Qt::red));
    EXPECT_EQ(ColourOf(console, "<stream:features"), QColor(Qt::blue));

    // Ctrl+Enter sends the text as it stands; ejabberd answers the version query.
    const QString query = QStringLiteral("<iq type='get' id='console-v1' to='%1'><query xmlns='jabber:iq:version'/></iq>")
                              .arg(QString::fromStdString(server.Domain()));
    console->memSend->setPlainText(query);
    QTest::keyClick(console->memSend, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(console->memSend->toPlainText().isEmpty());
    ASSERT_TRUE(loop.PumpUntil([&] { return Log(console).contains("<name>ejabberd</name>"); },
                               std::chrono::seconds(20)))
        << Log(console).toStdString();
    EXPECT_EQ(ColourOf(console, "<name>ejabberd</name>"), QColor(Qt::blue));
    EXPECT_EQ(ColourOf(console, query), QColor(Qt::red));
    Screenshot(console, "xml-console.png");

    // An empty memo sends an empty text: nothing complains and the memo stays empty.
    QTest::keyClick(console->memSend, Qt::Key_Enter, Qt::ControlModifier);
    EXPECT_TRUE(console->memSend->toPlainText().isEmpty());
    EXPECT_TRUE(boxes.empty());

    // Closing hides it; opening again shows the same window with its log.
    console->close();
    EXPECT_FALSE(console->isVisible());
    EXPECT_EQ(ShowXMLConsole(), console);
    EXPECT_TRUE(Log(console).contains("<name>ejabberd</name>"));
    console->btnClear->click();
    EXPECT_TRUE(Log(console).isEmpty());

    // Typed text while logged out is refused with the library's error.
    Logout(session.Get());
    console->memSend->setPlainText("<presence/>");
    QTest::keyClick(console->memSend, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].endsWith("(80049E3E)")) << boxes[0].toStdString();
}

// Hidden, what the user types in the console is the user's own doing and
// reaches the other side; what the program sends of itself as raw XML meanwhile
// does not.
TEST_F(DebugServerTest, TypedXmlLeavesWhileHiddenAndRawXmlOfTheProgramDoesNot)
{
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TfrmDebug* console = ShowXMLConsole();
    vxtest::CorePeer spy("tools3", "spy");
    const auto& account = vxtest::XmppServer::Get().User("tools1");
    ASSERT_TRUE(Login(session.Get(), NewAccount(u"tools1", Utf8ToWide(account.password))));
    const ComPtr<IVxXMPPPresence> own = GetOwnPresence(session.Get());
    ASSERT_TRUE(own);
    ASSERT_EQ(own->ChangePresence(u"", 5, XMPPswOffline), S_OK);

    const WideString to = spy.FullJid();
    const auto message = [&](const char16_t* body) {
        return u"<message to='" + to + u"' type='chat'><body>" + WideString(body) + u"</body></message>";
    };
    ASSERT_EQ(session->Send(message(u"sent-by-the-program")), S_OK);
    console->memSend->setPlainText(QString::fromStdU16String(message(u"typed-in-the-console")));
    QTest::keyClick(console->memSend, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_NE(spy.WaitForMessage(u"typed-in-the-console"), nullptr);
    // One stream: what was sent before the typed message would be there already.
    for (const auto& m : spy.messages)
        EXPECT_EQ(m->XML().find(u"sent-by-the-program"), WideString::npos) << WideToUtf8(m->XML());
    EXPECT_TRUE(boxes.empty());
}

// A text that is not well-formed XML, online and hidden: refused before it
// leaves (the server would end the stream), kept in the box, and the box
// says why; the session goes on and answers the next text.
TEST_F(DebugServerTest, AMalformedTextIsRefusedKeptAndExplained)
{
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TfrmDebug* console = ShowXMLConsole();
    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    const auto& account = server.User("tools1");
    int asked = 0;
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "online");
        ASSERT_TRUE(Login(session.Get(), NewAccount(u"tools1", Utf8ToWide(account.password))));
        if (hidden) {
            const ComPtr<IVxXMPPPresence> own = GetOwnPresence(session.Get());
            ASSERT_TRUE(own);
            ASSERT_EQ(own->ChangePresence(u"", 5, XMPPswOffline), S_OK);
        }
        boxes.clear();
        const QString malformed = QStringLiteral("<message to='%1'><body>not closed</message>")
                                      .arg(QString::fromStdString(server.Domain()));
        console->memSend->setPlainText(malformed);
        QTest::keyClick(console->memSend, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("not well-formed XML"))) << boxes[0].toStdString();
        EXPECT_EQ(console->memSend->toPlainText(), malformed);
        EXPECT_FALSE(Log(console).contains(QStringLiteral("not closed")));

        const QString id = QStringLiteral("console-after-%1").arg(++asked);
        console->memSend->setPlainText(QStringLiteral("<iq type='get' id='%1' to='%2'><ping xmlns='urn:xmpp:ping'/></iq>")
                                           .arg(id, QString::fromStdString(server.Domain())));
        QTest::keyClick(console->memSend, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(console->memSend->toPlainText().isEmpty());
        // The text as sent, then the server's answer.
        const auto answered = [&] { return Log(console).count(id) >= 2 && Log(console).contains(QStringLiteral("result")); };
        EXPECT_TRUE(loop.PumpUntil(answered, std::chrono::seconds(20))) << Log(console).toStdString();
        EXPECT_TRUE(IsXMPPConnected(session.Get()));
        Logout(session.Get());
        console->btnClear->click();
    }
}

TEST_F(DebugServerTest, TextOutsideAsciiIsShownAsItCame)
{
    TfrmDebug* console = ShowXMLConsole();
    console->AddText(u"<body>你好 — ünïcode</body>", Qt::blue);
    EXPECT_TRUE(Log(console).contains(QString::fromUtf8("<body>你好 — ünïcode</body>")));
}

TEST_F(DebugServerTest, AboutBoxNamesTheProgramAndClosesWithEscape)
{
    AppName = u"Kelvo";
    WebSiteURL = u"https://kelvo.example/";
    SupportURL = u"https://kelvo.example/support";
    QPixmap icon(32, 32);
    icon.fill(Qt::darkCyan);
    QApplication::setWindowIcon(QIcon(icon));
    TfrmAbout about;
    about.show();
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.lblName->text(), "Kelvo");
    EXPECT_TRUE(about.lblVersion->text().contains(QRegularExpression("\\d+\\.\\d+")));
    EXPECT_EQ(about.lblWebsite->URL(), "https://kelvo.example/");
    EXPECT_EQ(about.lblSupport->URL(), "https://kelvo.example/support");
    EXPECT_FALSE(about.imgApp->pixmap().isNull());
    EXPECT_TRUE(about.memOther->isReadOnly());
    Screenshot(&about, "about.png");
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Rejected);
    QApplication::setWindowIcon(QIcon());
}

} // namespace
