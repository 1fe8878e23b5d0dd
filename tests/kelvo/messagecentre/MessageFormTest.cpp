// The single-message window with the real chat view under Xvfb: composing,
// reading each kind of message, the steps the view's ready event repeats,
// and a send through a recording chat object.
#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messagecentre/MessageForm.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vx;
using namespace vx::host;
using vxtest::Eval;
using vxtest::FakeMessage;
using vxtest::WaitFor;

// Runs the single-message window against a chat object that keeps what is sent instead of sending
// it. The fixture lays out a theme folder for the chat view and makes the chat; each window
// reaches that chat through its session callbacks, so a reply ends up in Sent, where the test
// reads it. The view loads its page asynchronously, so tests wait for it before they query the
// page, or act early on purpose to check what the ready event does. One test uses the shared
// window of ShowMessageWindow, the others own theirs.
class RecordingChat : public VxImplements<TVxDispatchObject, IVxXMPPChat> {
public:
    std::vector<ComPtr<FakeMessage>> Sent;
    HRESULT SendMsg(const WideString&, const WideString&, const WideString&, TVxXMPPMessageType) override
    {
        // A reply sent by this route would not be recorded, and the send test would find Sent
        // empty.
        return E_NOTIMPL;
    }
    HRESULT SendStructMsg(IVxXMPPMessage* m) override
    {
        // The cast is unchecked: the message must be a FakeMessage, as those made by NewMessage
        // are.
        Sent.emplace_back(static_cast<FakeMessage*>(m));
        return S_OK;
    }
    // Detach gives up the local reference without releasing it, so the object outlives this call
    // and the caller owns the reference.
    HRESULT NewMessage(IVxXMPPMessage** r) override
    {
        *r = static_cast<IVxXMPPMessage*>(MakeCom<FakeMessage>().Detach());
        return S_OK;
    }
    HRESULT SendChatNotify(const WideString&, TVxXMPPChatStateNotify) override { return S_OK; }
};

class MessageFormTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        // The base comes first because the paths below are built on its programFolder.
        HostFixture::SetUp();
        fs::create_directories(programFolder / "Themes");
        vx::AddChatViewRoot(QString::fromStdString((programFolder / "Themes").string())); // as the program does at start
        // The recursive copy creates the Default folder but not its parents, so Themes must exist
        // by now.
        fs::copy(fs::path(KELVO_SHIPPED_THEMES) / "Default", programFolder / "Themes" / "Default",
                 fs::copy_options::recursive);
        ChatThemePage = Utf8ToWide((programFolder / "Themes" / "Default" / "index.html").string());
        AppName = u"Kelvo";
        chat = MakeCom<RecordingChat>();
    }
    void TearDown() override
    {
        // Frees the shared window even when a failed assertion ended a test early, and before the
        // base fixture is torn down. The composing test has already freed it, so a second call
        // must do no harm.
        FreeMessageWindow();
        ChatThemePage.clear();
        HostFixture::TearDown();
    }
    std::unique_ptr<TfrmMessage> Window()
    {
        // The first callback captures the fixture, so a window must not outlive it; as locals of
        // the test body, the windows are gone before TearDown. This one is separate from the
        // window MessageWindow returns.
        auto window = std::make_unique<TfrmMessage>(
            nullptr, TVxComposerSession{[this] { return ComPtr<IVxXMPPChat>(chat); }, [] { return WideString(u"me@kelvo.test/Kelvo"); }});
        window->show();
        return window;
    }
    static ComPtr<FakeMessage> Letter(TVxXMPPMessageType type, const WideString& subject, const WideString& body)
    {
        return vxtest::Message(u"ann@kelvo.test/home", u"me@kelvo.test", body, type, 46000.5, subject);
    }
    static QString Subject(TfrmMessage& w) { return w.frmSend->edtSubject->text(); }
    ComPtr<RecordingChat> chat;
};

TEST_F(MessageFormTest, ComposingShowsOnlyTheComposerWithTheRecipients)
{
    // The recipients arrive as one list parted by semicolons; the second has a resource, which
    // must survive.
    ShowMessageWindow(u"ann@kelvo.test;bob@kelvo.test/work;carol@kelvo.test");
    TfrmMessage* w = MessageWindow();
    ASSERT_TRUE(w && w->isVisible());
    EXPECT_EQ(w->Layout(), 0);
    EXPECT_FALSE(w->pnlMessage->isVisible());
    EXPECT_TRUE(w->grbSend->isVisible());
    EXPECT_EQ(w->windowTitle(), "normal message");
    EXPECT_EQ(w->frmSend->MessageType, XMPPmtNormal);
    EXPECT_FALSE(w->frmSend->ChatStates);
    EXPECT_TRUE(w->frmSend->SubjectVisible());
    const WideString all = w->frmSend->GetRecipients(true);
    // Each JID is searched with its closing semicolon, so a cut-off resource would be noticed,
    // while the order of the three is left open.
    for (const char16_t* jid : {u"ann@kelvo.test;", u"bob@kelvo.test/work;", u"carol@kelvo.test;"})
        EXPECT_NE(all.find(jid), WideString::npos);
    EXPECT_TRUE(w->minimumSize() == QSize(450, 300));
    FreeMessageWindow();
    // From here w dangles; only the accessor may be asked.
    EXPECT_EQ(MessageWindow(), nullptr);
}

TEST_F(MessageFormTest, EachKindOfMessageIsReadAndOnlyNormalOnesAnswered)
{
    auto w = Window();
    // With the page loaded first, each SetMessage below acts on a ready view; the loading period
    // has a test of its own.
    ASSERT_TRUE(WaitFor([&] { return w->memRecive->IsLoaded(); }));
    struct Case {
        TVxXMPPMessageType type;
        const char* caption;
        std::uint8_t layout;
    };
    // Layout 1 shows the message alone, layout 2 adds the composer beneath it. The normal message
    // comes last, so the loop passes from reading to answering in the same window.
    for (const Case c : {Case{XMPPmtHeadLine, "headline message", 1}, Case{XMPPmtChat, "chat message", 1},
                         Case{XMPPmtError, "error message", 1}, Case{XMPPmtGroupChat, "groupchat message", 1},
                         Case{XMPPmtNormal, "normal message", 2}}) {
        SCOPED_TRACE(c.caption);
        auto m = Letter(c.type, u"Meeting", u"at ten");
        w->SetMessage(m.Get());
        EXPECT_EQ(w->windowTitle(), c.caption);
        EXPECT_EQ(w->Layout(), c.layout);
        EXPECT_TRUE(w->pnlMessage->isVisible());
        EXPECT_EQ(w->grbSend->isVisible(), c.layout == 2);
        // Not in the roster (no session here): the full JID.
        EXPECT_EQ(w->lblStatus->Caption(), "ann@kelvo.test/home");
        // Subject and recipient are filled for every kind, even where layout 1 keeps the composer
        // hidden.
        EXPECT_EQ(Subject(*w), "Re: Meeting");
        EXPECT_EQ(w->frmSend->GetRecipients(false), u"ann@kelvo.test/home");
    }
    // Each message clears the view: the last one alone shows.
    EXPECT_EQ(Eval(*w->memRecive, QStringLiteral("document.querySelectorAll('.msg').length")).toInt(), 1);

    // An empty subject still gets the prefix, with its trailing space.
    auto empty = Letter(XMPPmtNormal, u"", u"no subject");
    w->SetMessage(empty.Get());
    EXPECT_EQ(Subject(*w), "Re: ");
    // Closing empties the subject; the window and its message stay.
    w->close();
    EXPECT_EQ(Subject(*w), "");
    EXPECT_EQ(w->Message(), empty.Get());
}

// Whatever the user does while the page loads, the first time or again
// after a theme switch, the window shows the message chosen last, once, and
// answers whom the user chose last: the ready page neither mixes two
// messages nor takes back a recipient, a subject or a layout the user set.
TEST_F(MessageFormTest, WhileThePageLoadsTheLastChoiceHolds)
{
    // Declared before the windows, so the folder with the copied page is removed only after they
    // are gone.
    QTemporaryDir dir;
    // The same page under a second path, which gives the view something to load anew in the reload
    // round.
    const WideString again = vxtest::PageCopy(dir, QString::fromStdU16String(ChatThemePage)).toStdU16String();
    auto ann = Letter(XMPPmtNormal, u"Meeting", u"ann's text");
    auto bob = vxtest::Message(u"bob@kelvo.test/work", u"me@kelvo.test", u"bob's text", XMPPmtNormal, 46000.6, u"Lunch");
    struct Case {
        const char* name;
        std::function<void(TfrmMessage&)> whileLoading;
        const char* shown; // the one text the view shows, or none
        WideString recipients;
        QString subject;
        std::uint8_t layout;
    };
    // Each case starts with ann's message and then overrides part of it, so a ready event that
    // simply repeated the first choice would fail every one. Carol's case expects no message, an
    // empty subject and layout 0.
    const Case cases[] = {
        {"two messages chosen", [&](TfrmMessage& w) { w.SetMessage(ann.Get()); w.SetMessage(bob.Get()); },
         "bob's text", u"bob@kelvo.test/work", QStringLiteral("Re: Lunch"), 2},
        {"a message, then writing to carol",
         [&](TfrmMessage& w) {
             w.SetMessage(ann.Get());
             w.ComposeTo(u"carol@kelvo.test");
         },
         nullptr, u"carol@kelvo.test", QStringLiteral(""), 0},
        {"a message, then its reply changed",
         [&](TfrmMessage& w) {
             w.SetMessage(ann.Get());
             w.frmSend->edtSubject->setText("changed");
             w.frmSend->SetRecipients(u"other@kelvo.test");
         },
         "ann's text", u"other@kelvo.test", QStringLiteral("changed"), 2},
    };
    // Three cases in two rounds make six runs, each with a new window so that nothing carries
    // over.
    for (const bool reload : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reload ? ", page loaded again" : ", first load"));
            auto w = Window();
            if (reload) {
                ASSERT_TRUE(WaitFor([&] { return w->memRecive->IsLoaded(); }));
                // Gives the view an older message to lose: if it came back after the reload, the
                // count of .msg elements below would be one too high.
                w->SetMessage(Letter(XMPPmtNormal, u"Before", u"shown before").Get());
                w->memRecive->SetDefaultPage(again);
            }
            // Guards the premise: were the page already loaded, the case would pass without
            // testing the loading period.
            ASSERT_FALSE(w->memRecive->IsLoaded());
            c.whileLoading(*w);
            ASSERT_TRUE(WaitFor([&] { return w->memRecive->IsLoaded(); }));
            const QString text = Eval(*w->memRecive, QStringLiteral("document.body.innerText")).toString();
            EXPECT_EQ(Eval(*w->memRecive, QStringLiteral("document.querySelectorAll('.msg').length")).toInt(),
                      c.shown ? 1 : 0);
            if (c.shown) {
                // Exactly one occurrence, since a text shown twice would mean that the ready event
                // repeated a message already shown.
                EXPECT_EQ(text.count(QLatin1String(c.shown)), 1) << text.toStdString();
            }
            EXPECT_EQ(w->frmSend->GetRecipients(false), c.recipients);
            EXPECT_EQ(Subject(*w), c.subject);
            EXPECT_EQ(w->Layout(), c.layout);
        }
    // Pictures are saved only when the variable names a folder; an ordinary run skips this block.
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS")) {
        auto w = Window();
        w->SetMessage(ann.Get());
        ASSERT_TRUE(WaitFor([&] { return w->memRecive->IsLoaded(); }));
        w->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/message-window.png"));
    }
}

TEST_F(MessageFormTest, ASentReplyEndsWithTheBoxAndTheWindowClosing)
{
    auto w = Window();
    auto m = Letter(XMPPmtNormal, u"Meeting", u"at ten?");
    w->SetMessage(m.Get());
    // The editor has a readiness of its own, apart from the message view, and the text can be
    // inserted only after it.
    ASSERT_TRUE(WaitFor([&] { return w->frmSend->IsEditorReady(); }));
    // The window's own box, answered as the user would.
    std::optional<QString> box;
    // Must be set up before Send, or the box could wait for an answer nobody gives. The handler
    // writes to box by reference and accepts, so the window can go on.
    vxtest::WhenBoxShows([&](QMessageBox* shown) {
        EXPECT_EQ(shown->windowTitle(), "Kelvo");
        box = shown->text();
        shown->accept();
    });
    w->frmSend->InsertText(u"yes, at ten");
    w->frmSend->Send();
    ASSERT_TRUE(WaitFor([&] { return box.has_value(); }));
    EXPECT_EQ(*box, "Message completed");
    EXPECT_FALSE(w->isVisible());
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(chat->Sent.size(), 1u);
    const FakeMessage& sent = *chat->Sent[0];
    EXPECT_EQ(sent.To, u"ann@kelvo.test/home");
    EXPECT_EQ(sent.Type, XMPPmtNormal);
    EXPECT_EQ(sent.Subject, u"Re: Meeting");
    // Searched rather than compared, which leaves room for whatever the editor puts around the
    // text.
    EXPECT_NE(sent.Body.find(u"yes, at ten"), WideString::npos);
}

} // namespace

// A sender controls the subject and the address the window names: each
// shows one line of it, a heading, turned around by no control; the reply's
// subject, which the user sends, holds the subject's letters, no marks.
TEST_F(MessageFormTest, OutsideTextShowsAsAHeadingTurnedByNothing)
{
    auto w = Window();
    ASSERT_TRUE(WaitFor([&] { return w->memRecive->IsLoaded(); }));
    // Starts with the right-to-left override U+202E and goes on with 1,048,576 letters, so both
    // the control and the length are tried at once.
    const WideString huge = u"\u202Egpj.exe " + WideString(1 << 20, u'x');
    struct Case {
        const char* name;
        WideString from, subject;
        QString status, reply;
    };
    // The address shows a control by its code, as [U+202E], and keeps the no-break space; the
    // reply drops controls without a trace, so the isolated subject comes out as its bare letters
    // and "plan".
    const Case cases[] = {
        {"a megabyte of subject", u"ann@kelvo.test/home", huge, QStringLiteral("ann@kelvo.test/home"),
         QStringLiteral("Re: gpj.exe xxx")},
        {"a look-alike sender", u"ann@kelvo.test/\u00A0\u202Ehome", u"hi",
         QStringLiteral("ann@kelvo.test/\u00A0[U+202E]home"), QStringLiteral("Re: hi")},
        {"an isolated subject", u"ann@kelvo.test/home", u"\u2067\u05E9\u05DC\u05D5\u05DD\u2069 plan\u202A",
         QStringLiteral("ann@kelvo.test/home"), QStringLiteral("Re: \u05E9\u05DC\u05D5\u05DD plan")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = vxtest::Message(c.from, u"me@kelvo.test", u"body", XMPPmtNormal, 46000.5, c.subject);
        // One window serves all the cases, so each message must replace the caption and subject of
        // the one before.
        w->SetMessage(m.Get());
        for (const QString& shown : {w->lblStatus->Caption(), Subject(*w)}) {
            // The allowance above the heading limit covers what is added to the text, such as the
            // four characters of "Re: ".
            EXPECT_LE(shown.size(), kOutsideHeadingLimit + 6);
            EXPECT_FALSE(shown.contains(QChar(0x202E)));
        }
        EXPECT_EQ(w->lblStatus->Caption(), c.status);
        // Only the beginning is compared, as the huge subject is cut somewhere further on.
        EXPECT_TRUE(Subject(*w).startsWith(c.reply)) << Subject(*w).left(40).toStdString();
        // The visible code is fit for a caption but not for a subject that goes out with the
        // reply.
        EXPECT_FALSE(Subject(*w).contains(QLatin1String("[U+"))) << Subject(*w).left(40).toStdString();
    }
}
