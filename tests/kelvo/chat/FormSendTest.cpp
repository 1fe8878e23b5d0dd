// The composer on Qt's offscreen platform with a recording chat object and a
// timer the tests fire: sends (recipients, duplicates, progress, pictures,
// the length limit), refusals and failures, cancel and close during a send,
// the send keys, chat states, IVxInput and the stored font and send mode.
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "VxCommon/VxInterfaceBaseService.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxService.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/history/FakeMessage.h"
#include "support/FileDialogAnswer.h"
#include "support/TempDir.h"
#include "support/WhenShown.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QMenu>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using namespace vx;
using namespace vx::host;
using vxtest::FakeMessage;

namespace {

// Drives a real TfrmSend through its public members, widgets and key events, then checks what
// reached a recording chat and what stayed in the editor. The fixture makes the chat and opens a
// user configuration; Make builds a composer over both, with a composing timer that runs out only
// when a test says so. A send lets its first recipient go at once and the others on later turns of
// the event loop, so tests turn the loop until Sending is false. Message boxes and dialogs block
// their caller, so whatever answers them must be set up before the action that opens them.
QString QText(const WideString& t) { return QString::fromStdU16String(t); }

// Keeps messages and chat states in the order they arrive; the tests compare whole lists, so an
// extra or misplaced entry fails too.
class RecordingChat : public VxImplements<TVxDispatchObject, IVxXMPPChat> {
public:
    std::vector<ComPtr<FakeMessage>> Sent;
    std::vector<std::pair<WideString, TVxXMPPChatStateNotify>> States;
    // Runs inside SendStructMsg before the message counts as sent; may throw.
    std::function<void(FakeMessage&)> OnSend;

    // Fails, so a composer that sent by this road instead of SendStructMsg would leave nothing in
    // Sent.
    HRESULT SendMsg(const WideString&, const WideString&, const WideString&, TVxXMPPMessageType) override
    {
        return E_NOTIMPL;
    }
    HRESULT SendStructMsg(IVxXMPPMessage* m) override
    {
        // A throw from OnSend must not cross the interface; it leaves as a failing result, and the
        // failing-send test expects its text in the composer's box.
        return SafeCall([&] {
            // Valid only because NewMessage below hands out FakeMessage objects; a message of
            // another class must not be passed in.
            auto* message = static_cast<FakeMessage*>(m);
            if (OnSend)
                OnSend(*message);
            Sent.emplace_back(message);
        });
    }
    // Detach gives the object's reference away with the pointer, so from here on the caller owns
    // it.
    HRESULT NewMessage(IVxXMPPMessage** r) override
    {
        *r = static_cast<IVxXMPPMessage*>(MakeCom<FakeMessage>().Detach());
        return S_OK;
    }
    HRESULT SendChatNotify(const WideString& to, TVxXMPPChatStateNotify state) override
    {
        States.emplace_back(to, state);
        return S_OK;
    }
};

// An input plugin: inserts through the composer while it runs, then answers HTML.
class TestInputService : public VxImplements<TVxInterfaceBaseService, IVxInputService> {
public:
    TestInputService() : VxImplements(u"test-input", u"Test input", u"") {}
    HRESULT Get_Title(WideString* r) override { return *r = u"Symbols", S_OK; }
    HRESULT Get_Tooltip(WideString* r) override { return *r = u"Insert a symbol", S_OK; }
    // Covers both ways a plugin can add text: it calls back into the composer while it runs, and
    // it leaves HTML for the composer to insert afterwards. A run that is to fail is still counted
    // but does neither, so any change in the editor would come from the composer.
    HRESULT Start(IVxInput* input, WideString* message) override
    {
        ++started;
        if (fails != S_OK)
            return fails;
        (void)input->InsertMessage(u"plain ", VARIANT_FALSE);
        *message = u"<b>bold</b>";
        return S_OK;
    }
    int started = 0;
    HRESULT fails = S_OK; // what Start answers instead of inserting
};

// The composer owns it and the fixture keeps a plain pointer, which is valid only as long as that
// composer lives.
class ManualTimer : public TVxComposingTimer {
public:
    // Counts restarts as well as first starts, which lets a test see that a further key prolonged
    // the wait.
    void Start() override { active = true, ++starts; }
    void Stop() override { active = false; }
    bool Active() const override { return active; }
    // Leaves active as it is: stopping the timer is the handler's task, and a test checks that it
    // does so. A stopped timer does not fire.
    void Fire()
    {
        if (active && OnTimer)
            OnTimer();
    }
    bool active = false;
    int starts = 0;
};

// Closes the next message box while it lives and keeps its text.
struct BoxWatch {
    BoxWatch()
    {
        // An interval of 0 fires on every turn of the event loop, also in the box's own nested
        // loop, which is what lets the box be closed while its caller is still blocked in it.
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                // One watch answers one box. A second box would stay open and block the test, so
                // each expected box needs a watch of its own.
                poll.stop();
                box->accept();
            }
        });
        poll.start();
    }
    QTimer poll;
    // Stays without a value when no box came, which differs from a box with an empty text.
    std::optional<QString> text;
};

// Sends only the press, straight to the widget, so neither focus nor a shown window is needed. The
// event is handled before the call returns, and the caller can check the outcome at once.
void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(w, &press);
}

// Works out the key code from the letter: 'c' is 2 past 'a' and gives Key_A + 2, Key_C. This holds
// for a to z in either case; what is no letter goes as Key_Space with its own text.
void Type(QWidget* w, const QString& text)
{
    for (const QChar c : text)
        Key(w, c.isLetter() ? Qt::Key_A + (c.toLower().unicode() - 'a') : Qt::Key_Space, Qt::NoModifier, QString(c));
}

class FormSendTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        // The application object has to exist before the first widget is made.
        vxtest::GuiApp();
        HostFixture::SetUp();
        CreateGlobalConfigData();
        GlobalConfigData()->OpenUserConfig(u"tester");
        chat = MakeCom<RecordingChat>();
    }
    // Undoes SetUp backwards. The composer goes first because its destructor may still send a chat
    // state. The services are cleared because their functions hold references to locals of the
    // finished test, which the next test must not call.
    void TearDown() override
    {
        composer.reset();
        SetComposerServices({});
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }

    // Replaces the composer of an earlier call, so a reference from before is dead once this
    // returns, as is the old timer pointer.
    TfrmSend& Make()
    {
        TVxComposerSession session;
        // Looks at connected on every call, so a test can log out after the composer was made.
        session.Chat = [this]() -> ComPtr<IVxXMPPChat> { return connected ? ComPtr<IVxXMPPChat>(chat) : nullptr; };
        session.OwnFullJID = [] { return WideString(u"me@kelvo.local/Kelvo"); };
        auto manual = std::make_unique<ManualTimer>();
        // Taken before the move, which leaves manual empty.
        timer = manual.get();
        composer = std::make_unique<TfrmSend>(nullptr, session, std::move(manual));
        composer->FromJID = u"me@kelvo.local/Kelvo";
        composer->OnBtnSendClick = [this] { ++done; };
        QApplication::processEvents(); // the editor becomes ready
        return *composer;
    }
    // Sends and lets the remaining recipients go, one per loop turn.
    void SendAll()
    {
        composer->Send();
        // The composer is tested first because it may be freed during a turn of the loop.
        while (composer && composer->Sending())
            QApplication::processEvents();
    }
    std::vector<WideString> Recipients() const
    {
        std::vector<WideString> to;
        for (const auto& m : chat->Sent)
            to.push_back(m->To);
        return to;
    }

    ComPtr<RecordingChat> chat;
    bool connected = true;
    ManualTimer* timer = nullptr;
    std::unique_ptr<TfrmSend> composer;
    // Counts the calls of OnBtnSendClick, which the tests expect once for a finished or cancelled
    // send and not at all for a failed one.
    int done = 0;
};

// The composer freed while its colour dialog is open (a lost connection
// closes the chat windows): the dialog goes with it, nothing is freed twice.
TEST_F(FormSendTest, AComposerFreedWhileTheColourDialogIsOpenTakesItAlong)
{
    TfrmSend& send = Make();
    send.show();
    // Must exist before the click, which does not return until the dialog is gone.
    vxtest::TWhenShown<QColorDialog> dialog([&] { composer.reset(); });
    send.btnColor->click();
    EXPECT_TRUE(dialog.Seen());
    // The reference send is dead by now; only the owning pointer may be looked at.
    EXPECT_FALSE(composer);
}

TEST_F(FormSendTest, SendsOneMessagePerDistinctRecipientWithProgress)
{
    struct Case {
        const char* rule;
        const char16_t* recipients;
        std::vector<WideString> to;
        // The label lags behind: the first message leaves with it empty, the second of three with
        // 0/3, the third with 1/3, and it ends at 2/3. The total counts the names given, before
        // duplicates are dropped, so the third case sends two messages and still counts to 3. Of
        // two spellings of one JID the later goes out, as sending starts from the end of the list.
        std::vector<QString> speedAtSend; // the speed label as each message leaves
        QString speedAfter;
        bool progressShown;
    } cases[] = {
        {"one recipient: no progress", u"amy@kelvo.local", {u"amy@kelvo.local"}, {""}, "0/1", false},
        {"three recipients, last added first, 0/3 .. 2/3",
         u"amy@kelvo.local;bob@kelvo.local;cid@kelvo.local",
         {u"cid@kelvo.local", u"bob@kelvo.local", u"amy@kelvo.local"},
         {"", "0/3", "1/3"},
         "2/3",
         true},
        {"a JID named twice (Unicode letters, other case) is sent once",
         u"\u00C4rger@kelvo.local;bob@kelvo.local;\u00E4RGER@kelvo.local",
         {u"\u00E4RGER@kelvo.local", u"bob@kelvo.local"},
         {"", "0/3"},
         "1/3",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        chat->Sent.clear();
        done = 0;
        TfrmSend& send = Make();
        send.MessageType = XMPPmtNormal;
        send.SetRecipients(c.recipients);
        send.InsertText(u"hello");
        std::vector<QString> speeds;
        bool shown = false;
        // Set anew for each case, since it refers to locals that end with the case.
        chat->OnSend = [&](FakeMessage&) {
            speeds.push_back(send.lblSpeed->text());
            // The composer itself is never shown here, so isVisible would be false either way;
            // isHidden tells whether the panel was hidden on its own. One sighting during any
            // message is enough.
            shown = shown || !send.pnlProgress->isHidden();
        };
        SendAll();
        EXPECT_EQ(Recipients(), c.to);
        EXPECT_EQ(speeds, c.speedAtSend);
        EXPECT_EQ(send.lblSpeed->text(), c.speedAfter);
        EXPECT_EQ(shown, c.progressShown);
        EXPECT_TRUE(send.pnlProgress->isHidden());
        EXPECT_TRUE(send.Editor().IsEmpty());
        EXPECT_EQ(done, 1);
        for (const auto& m : chat->Sent) {
            EXPECT_EQ(m->From, u"me@kelvo.local/Kelvo");
            EXPECT_EQ(m->Type, XMPPmtNormal);
            EXPECT_EQ(m->Body, u"hello");
            EXPECT_EQ(m->Subject, u"");
            EXPECT_NE(m->Stamp, 0);
            EXPECT_TRUE(QText(m->HtmlBody).startsWith("<body><div><font face="));
        }
    }
}

TEST_F(FormSendTest, APictureAloneSendsImageAndNamesTheOwnFullJID)
{
    TfrmSend& send = Make();
    send.FromJID = u"me@kelvo.local/Old";
    send.SetRecipients(u"amy@kelvo.local");
    send.InsertPicture(u"0123abcd.png", u"jingle");
    SendAll();
    ASSERT_EQ(chat->Sent.size(), 1u);
    EXPECT_EQ(chat->Sent[0]->Body, u"[image]");
    EXPECT_EQ(QText(chat->Sent[0]->HtmlBody),
              R"(<body><div><img class="vximg" src="xmpp:me@kelvo.local/Kelvo?recvfile;sid=0123abcd.png|protocol=jingle"></div></body>)");
}

TEST_F(FormSendTest, RecipientsShowMarkedAndAsAHeadingAndAreSentToAsTheyAre)
{
    TfrmSend& send = Make();
    // Begins with U+202E, which turns the direction of the text after it and could make the
    // address read as another. The field shows the character spelled out, while the recipients
    // keep it, because the address sent to must be the real one.
    const WideString turned = u"\u202Egpj.exe@kelvo.local";
    send.SetRecipients(turned);
    EXPECT_EQ(send.edtToJID->text(), QStringLiteral("[U+202E]gpj.exe;"));
    EXPECT_EQ(send.GetRecipients(false), turned);
    send.SetRecipients(turned + u";" + WideString(3000, u'a') + u"@kelvo.local");
    EXPECT_LE(send.edtToJID->text().size(), kOutsideHeadingLimit + 1);
}

// Both sends use one composer, so the second also shows that nothing of the first subject is left
// over. The hidden text is not sent, yet the send empties the field all the same.
TEST_F(FormSendTest, TheSubjectGoesOnlyWhileItsGroupShows)
{
    TfrmSend& send = Make();
    send.SetRecipients(u"amy@kelvo.local");
    send.SetSubjectVisible(true);
    send.edtSubject->setText(QStringLiteral("Plans"));
    send.InsertText(u"x");
    SendAll();
    send.SetSubjectVisible(false);
    send.edtSubject->setText(QStringLiteral("Hidden"));
    send.InsertText(u"y");
    SendAll();
    ASSERT_EQ(chat->Sent.size(), 2u);
    EXPECT_EQ(chat->Sent[0]->Subject, u"Plans");
    EXPECT_EQ(chat->Sent[1]->Subject, u"");
    EXPECT_TRUE(send.edtSubject->text().isEmpty());
}

TEST_F(FormSendTest, RefusalsKeepTheTextAndSayWhy)
{
    const QString limitText = QStringLiteral("Enter the length exceeds the allotted length");
    struct Case {
        const char* rule;
        const char16_t* recipients;
        // Lengths count UTF-16 units, and the character beyond the BMP takes two: 7084 + 2 = 7086
        // just passes, 7085 + 2 = 7087 is refused.
        QString text;
        // No value means that no box may come up at all.
        std::optional<QString> box;
        std::size_t sent;
    } cases[] = {
        {"an empty editor sends nothing, silently", u"amy@kelvo.local", QString(), std::nullopt, 0},
        {"no recipient", u"", QStringLiteral("hi"), QStringLiteral("JID can not is empty, please enter JID"), 0},
        {"exactly the limit passes", u"amy@kelvo.local", QString(7086, u'x'), std::nullopt, 1},
        {"one more is refused", u"amy@kelvo.local", QString(7087, u'x'), limitText, 0},
        {"a character beyond the BMP counts twice: limit passes",
         u"amy@kelvo.local", QString(7084, u'x') + QString::fromUtf8("\xF0\x9F\x98\x80"), std::nullopt, 1},
        {"a character beyond the BMP counts twice: one more is refused",
         u"amy@kelvo.local", QString(7085, u'x') + QString::fromUtf8("\xF0\x9F\x98\x80"), limitText, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        chat->Sent.clear();
        TfrmSend& send = Make();
        // Ties the numbers in the table to the composer's limit, so a changed limit fails here and
        // not in some puzzling row.
        ASSERT_EQ(send.InputLimit(), 7086);
        send.SetRecipients(c.recipients);
        send.InsertText(c.text.toStdU16String());
        BoxWatch box;
        SendAll();
        if (!c.box) { // let a wrongly shown box come up, so that it is seen
            QApplication::processEvents();
        }
        EXPECT_EQ(box.text, c.box);
        EXPECT_EQ(chat->Sent.size(), c.sent);
        if (c.sent == 0) {
            // A refusal must not cost the user what was typed.
            EXPECT_EQ(QText(send.Editor().GetPlainText()), c.text);
        }
    }
}

// Sending starts from the end of the list: cid gets the message, bob's is refused, and amy's is
// not tried.
TEST_F(FormSendTest, AFailingSendStopsThereKeepsTheTextAndShowsTheError)
{
    TfrmSend& send = Make();
    send.SetRecipients(u"amy@kelvo.local;bob@kelvo.local;cid@kelvo.local");
    send.InsertText(u"hello");
    chat->OnSend = [](FakeMessage& m) {
        if (m.To == u"bob@kelvo.local")
            throw Exception("the message was refused");
    };
    BoxWatch box;
    SendAll();
    EXPECT_EQ(Recipients(), std::vector<WideString>{u"cid@kelvo.local"});
    EXPECT_EQ(box.text, QStringLiteral("the message was refused"));
    EXPECT_TRUE(send.pnlProgress->isHidden());
    EXPECT_EQ(send.Editor().GetPlainText(), u"hello");
    EXPECT_EQ(done, 0);

    // Logged out: the same road.
    connected = false;
    // The first watch stopped after its one box, so the second error needs a new one. Only the
    // presence of a text is checked, not its wording.
    BoxWatch again;
    SendAll();
    EXPECT_TRUE(again.text.has_value());
    EXPECT_EQ(send.Editor().GetPlainText(), u"hello");
}

TEST_F(FormSendTest, CancelStopsAfterTheCurrentRecipientAndAClosedComposerStops)
{
    TfrmSend& send = Make();
    send.SetRecipients(u"amy@kelvo.local;bob@kelvo.local;cid@kelvo.local");
    send.InsertText(u"hello");
    // The click comes while cid's message is still on its way. That message counts, and the send
    // ends before bob's turn.
    chat->OnSend = [&](FakeMessage&) { send.btnCancel->click(); };
    SendAll();
    EXPECT_EQ(chat->Sent.size(), 1u);
    EXPECT_TRUE(send.Editor().IsEmpty()); // a cancelled send still clears
    EXPECT_EQ(done, 1);

    chat->Sent.clear();
    // The old hook would cancel this send too and hide what is tested here, that freeing the
    // composer ends it.
    chat->OnSend = {};
    send.InsertText(u"again");
    send.Send(); // the first recipient goes at once, the rest on later turns
    composer.reset();
    // Five turns are more than the two remaining recipients would need, so a send that went on
    // would show up in Sent.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(chat->Sent.size(), 1u);
}

TEST_F(FormSendTest, TheSendButtonKeepsClearOfTheEdges)
{
    TfrmSend& send = Make();
    send.resize(400, 200);
    send.show();
    // Showing and one turn of the loop let the layout place the button; before that its geometry
    // means nothing.
    QApplication::processEvents();
    const QRect button = send.btnSend->geometry();
    // QRect::bottom is the last row inside the button, hence the - 1: in a height of 200, a bottom
    // of 197 leaves rows 198 and 199 free, which is 2.
    EXPECT_GE(send.height() - 1 - button.bottom(), 2);
    EXPECT_GE(send.width() - 1 - button.right(), 2);
}

TEST_F(FormSendTest, SendKeysFollowTheSendMode)
{
    struct Case {
        const char* rule;
        bool sendByEnter;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::size_t sent;
        // An editor emptied by a send still has one block, so 1 is expected there too. A 2 means
        // the key made exactly one new line, not two.
        int paragraphs; // of the editor afterwards, when nothing was sent
    } cases[] = {
        {"Ctrl+Enter sends in Ctrl+Enter mode", false, Qt::Key_Return, Qt::ControlModifier, 1, 1},
        {"Enter is left to the editor in Ctrl+Enter mode", false, Qt::Key_Return, Qt::NoModifier, 0, 2},
        {"Enter sends in Enter mode", true, Qt::Key_Return, Qt::NoModifier, 1, 1},
        {"keypad Enter sends in Enter mode", true, Qt::Key_Enter, Qt::KeypadModifier, 1, 1},
        {"Ctrl+Enter makes one new line in Enter mode", true, Qt::Key_Return, Qt::ControlModifier, 0, 2},
        {"Alt+S sends in either mode", false, Qt::Key_S, Qt::AltModifier, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        chat->Sent.clear();
        TfrmSend& send = Make();
        send.SetSendByEnter(c.sendByEnter);
        send.SetRecipients(u"amy@kelvo.local");
        send.InsertText(u"hi");
        // Goes to the editor widget, where a user's keys arrive. Keypad Enter brings
        // KeypadModifier along, so a send key compared with no modifiers at all would miss it.
        Key(send.memSend, c.key, c.modifiers);
        while (send.Sending())
            QApplication::processEvents();
        EXPECT_EQ(chat->Sent.size(), c.sent);
        EXPECT_EQ(send.Editor().document()->blockCount(), c.paragraphs);
    }
}

// Blank lines after the text are not part of the message, in either mode;
// those between lines are.
TEST_F(FormSendTest, TrailingBlankLinesAreNotSent)
{
    struct Case {
        const char* rule;
        bool sendByEnter;
        QString typed; // '|' a key that makes a new line in the mode
        std::optional<QString> body; // none: nothing sent
    } cases[] = {
        {"a stray Enter before Ctrl+Enter", false, "hi|", "hi"},
        {"several blank lines and blanks before Ctrl+Enter", false, "hi|  ||", "hi"},
        {"Ctrl+Enter lines before Enter", true, "hi||", "hi"},
        {"a blank line between lines stays", false, "hi||yo|", "hi\n\nyo"},
        {"blank lines alone send nothing", false, "||", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        chat->Sent.clear();
        TfrmSend& send = Make();
        send.SetSendByEnter(c.sendByEnter);
        send.SetRecipients(u"amy@kelvo.local");
        const QStringList lines = c.typed.split(u'|');
        // A new line comes before each piece but the first: "hi||yo|" splits into "hi", "", "yo"
        // and "", which makes three new lines, two of them between the words.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                Key(send.memSend, Qt::Key_Return, c.sendByEnter ? Qt::ControlModifier : Qt::NoModifier);
            Type(send.memSend, lines[i]);
        }
        Key(send.memSend, Qt::Key_Return, c.sendByEnter ? Qt::NoModifier : Qt::ControlModifier);
        while (send.Sending())
            QApplication::processEvents();
        if (!c.body) {
            EXPECT_TRUE(chat->Sent.empty());
            continue;
        }
        ASSERT_EQ(chat->Sent.size(), 1u);
        EXPECT_EQ(QText(chat->Sent[0]->Body), *c.body);
        // The HTML form ends where the text does too.
        QTextDocument html;
        // Parsed back into plain text, so that blank lines hidden in markup would be noticed. Only
        // the last line is compared: for "hi\n\nyo" that is "yo".
        html.setHtml(QText(chat->Sent[0]->HtmlBody));
        EXPECT_TRUE(html.toPlainText().endsWith(c.body->section(u'\n', -1))) << html.toPlainText().toStdString();
        EXPECT_FALSE(html.toPlainText().back().isSpace());
    }
}

TEST_F(FormSendTest, CtrlShiftKeysAskForAShortSentenceAndGoOnAsKeys)
{
    std::vector<std::uint16_t> asked;
    TVxComposerServices services;
    // Answers true, that the shortcut was dealt with, and the key is still expected to take its
    // usual effect.
    services.SentenceHotKey = [&](TfrmSend& composer, std::uint16_t shortcut) {
        asked.push_back(shortcut);
        composer.InsertText(u"See you");
        return true;
    };
    SetComposerServices(services);
    TfrmSend& send = Make();
    send.SetRecipients(u"amy@kelvo.local");
    Key(send.memSend, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    Key(send.memSend, Qt::Key_B, Qt::ControlModifier); // not both: no sentence
    Key(send.memSend, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // The keys with B and C must not have asked: one lacks Shift, the other has Alt as well.
    EXPECT_EQ(asked, std::vector<std::uint16_t>{0x6041}); // 'A' + Ctrl + Shift
    EXPECT_EQ(send.Editor().GetPlainText(), u"See you");
    // Ctrl+Shift+Enter in Ctrl+Enter mode: the sentence, then the send.
    Key(send.memSend, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    // Qt's code for Return does not fit into 16 bits; the shortcut carries 0x0D in its place.
    EXPECT_EQ(asked.back(), 0x600D); // Return + Ctrl + Shift
    ASSERT_EQ(chat->Sent.size(), 1u);
    EXPECT_EQ(chat->Sent[0]->Body, u"See youSee you");
}

// Each read passes the opposite of the expected value as its default, so a setting that was never
// stored fails the test.
TEST_F(FormSendTest, TheSendModeIsStoredAndReadBack)
{
    TfrmSend& send = Make();
    EXPECT_FALSE(send.SendByEnter());
    send.mnuSendByEnter->trigger();
    EXPECT_TRUE(GlobalConfigData()->GetUserConfigBool(Con_User_SendByEnter.Key, false));
    composer.reset();
    EXPECT_TRUE(Make().SendByEnter());
    // Goes through composer because send refers to the one freed above.
    composer->mnuSendByCtrlEnter->trigger();
    EXPECT_FALSE(GlobalConfigData()->GetUserConfigBool(Con_User_SendByEnter.Key, true));
}

TEST_F(FormSendTest, ChatStatesComposingOnceThenPausedOnlyWhereEnabled)
{
    using States = std::vector<std::pair<WideString, TVxXMPPChatStateNotify>>;
    {
        TfrmSend& send = Make();
        send.ChatStates = true;
        send.SetRecipients(u"amy@kelvo.local");
        Type(send.memSend, QStringLiteral("abc")); // the first key meets an empty editor
        // One entry for three keys: Composing is not repeated while it holds.
        EXPECT_EQ(chat->States, (States{{u"amy@kelvo.local", XMPPcsnComposing}}));
        EXPECT_TRUE(timer->Active());
        EXPECT_EQ(timer->starts, 2); // restarted by the third key
        timer->Fire();
        EXPECT_FALSE(timer->Active());
        EXPECT_EQ(chat->States.back(), std::make_pair(WideString(u"amy@kelvo.local"), XMPPcsnPaused));
        // After Paused the next key must announce Composing again.
        Type(send.memSend, QStringLiteral("d"));
        EXPECT_EQ(chat->States.back(), std::make_pair(WideString(u"amy@kelvo.local"), XMPPcsnComposing));
        chat->States.clear();
        // Freed while Composing still stands, the composer has to take it back, or the peer would
        // go on seeing someone type.
        composer.reset();
        EXPECT_EQ(chat->States, (States{{u"amy@kelvo.local", XMPPcsnPaused}}));
    }
    chat->States.clear();
    {
        TfrmSend& room = Make(); // rooms and the message window send none
        room.SetRecipients(u"room@conference.kelvo.local");
        Type(room.memSend, QStringLiteral("abc"));
        EXPECT_FALSE(timer->Active());
        composer.reset();
        EXPECT_TRUE(chat->States.empty());
    }
}

TEST_F(FormSendTest, TypingPastTheLimitWarnsAndTheKeyStillGoesIn)
{
    TfrmSend& send = Make();
    send.SetRecipients(u"amy@kelvo.local");
    // InsertText is not expected to warn: a box here would block, as the watch is made only
    // afterwards. The key then brings the length from 7087 to 7088.
    send.InsertText(QString(7087, u'x').toStdU16String());
    BoxWatch box;
    Type(send.memSend, QStringLiteral("y"));
    EXPECT_EQ(box.text, QStringLiteral("Enter the length exceeds the allotted length"));
    EXPECT_EQ(send.Editor().GetPlainText().size(), 7088u);
}

// The flag of InsertMessage tells markup from text: with VARIANT_TRUE the tags make bold, with
// VARIANT_FALSE "<b>" goes in as it is written.
TEST_F(FormSendTest, InputPluginsInsertThroughIVxInputUntilTheComposerGoes)
{
    TfrmSend& send = Make();
    ComPtr<IVxInput> input(send.Input());
    EXPECT_EQ(input->InsertMessage(u"<b>bold</b>", VARIANT_TRUE), S_OK);
    EXPECT_EQ(input->InsertMessage(u" <b>", VARIANT_FALSE), S_OK);
    EXPECT_EQ(send.Editor().GetPlainText(), u"bold <b>");
    EXPECT_EQ(input->InsertImage(u"/no/such/file.png"), E_NOTIMPL); // no custom-face store yet

    TVxComposerServices services;
    // Answers the name the picture was stored under, or an empty string when nothing was stored.
    // In the second case InsertImage still succeeds, so the count of one img below is what proves
    // that nothing went in.
    services.InsertFaceFile = [](const WideString& path) {
        return path == u"/pics/cat.png" ? WideString(u"5d41402abc4b2a76b9719d911017c592.png") : WideString();
    };
    SetComposerServices(services);
    EXPECT_EQ(input->InsertImage(u"/pics/cat.png"), S_OK);
    EXPECT_EQ(input->InsertImage(u"/pics/missing.png"), S_OK); // stored nothing, inserts nothing
    EXPECT_NE(QText(send.Editor().GetBodyHtml())
                  .indexOf("xmpp:me@kelvo.local/Kelvo?recvfile;sid=5d41402abc4b2a76b9719d911017c592.png|protocol=jingle"),
              -1);
    EXPECT_EQ(QText(send.Editor().GetBodyHtml()).count("<img"), 1);

    // The plugin's reference outlives the composer. A late call must come back with an error and
    // not reach the freed editor.
    composer.reset();
    EXPECT_EQ(input->InsertMessage(u"late", VARIANT_FALSE), static_cast<HRESULT>(0x8004EB29));
}

TEST_F(FormSendTest, StoredFontLoadsAndASizeThatIsNoEntryBecomesThirteen)
{
    TVxFontData font;
    // The colour keeps red in its lowest byte, so 0x0000FF comes out as #ff0000 in the HTML below.
    font.Name = u"Arial", font.Size = 11, font.Color = 0x0000FF, font.Bold = true;
    GlobalConfigData()->SetUserConfigFont(Con_User_SendFont, font);
    TfrmSend& send = Make();
    EXPECT_EQ(send.cmbFontSize->currentText(), "13");
    EXPECT_EQ(send.Editor().EditorFont().Size, 13);
    EXPECT_TRUE(send.Editor().EditorFont().Bold);
    TVxFontData stored;
    GlobalConfigData()->GetUserConfigFont(Con_User_SendFont, stored);
    // The corrected size is written back to the store, not just used in this composer.
    EXPECT_EQ(stored.Size, 13);

    send.cmbFontSize->setCurrentIndex(send.cmbFontSize->findText("18"));
    // setCurrentIndex does not emit textActivated, which Qt keeps for a choice by the user, so the
    // test emits it itself.
    emit send.cmbFontSize->textActivated(QStringLiteral("18"));
    send.InsertText(u"x");
    EXPECT_EQ(send.Editor().GetFont().Size, 18);
    EXPECT_NE(QText(send.Editor().GetBodyHtml()).indexOf(R"(color="#ff0000" size="7"><b>x</b>)"), -1);
    TVxFontData after;
    GlobalConfigData()->GetUserConfigFont(Con_User_SendFont, after);
    EXPECT_EQ(after.Size, 18);
}

// Bold, italic and underline chosen in the font bar are there again when the
// chat is opened anew: for the first key typed, in the bar's buttons, in the store.
TEST_F(FormSendTest, StylesChosenInTheFontBarHoldInTheNextComposer)
{
    {
        TfrmSend& send = Make();
        send.btnFont->click();
        send.btnBold->click();
        send.btnItalic->click();
        EXPECT_TRUE(send.btnBold->isChecked());
        TVxFontData first;
        GlobalConfigData()->GetUserConfigFont(Con_User_SendFont, first);
        EXPECT_TRUE(first.Bold);
        EXPECT_TRUE(first.Italic);
    }
    composer.reset();
    TfrmSend& send = Make();
    send.btnFont->click();
    EXPECT_TRUE(send.btnBold->isChecked());
    EXPECT_TRUE(send.btnItalic->isChecked());
    // Underline was not chosen; without this check a bar that came up with every style on would
    // pass.
    EXPECT_FALSE(send.btnUnderline->isChecked());
    Type(send.memSend, QStringLiteral("hi"));
    EXPECT_EQ(send.Editor().GetPlainText(), u"hi");
    EXPECT_TRUE(send.Editor().GetFont().Bold);
    EXPECT_TRUE(send.Editor().GetFont().Italic);
    EXPECT_NE(QText(send.Editor().GetBodyHtml()).indexOf("<b><i>hi</i></b>"), -1) << QText(send.Editor().GetBodyHtml()).toStdString();
    // Showing the bar reads the caret's styles; it writes none back over the stored ones.
    TVxFontData stored;
    GlobalConfigData()->GetUserConfigFont(Con_User_SendFont, stored);
    EXPECT_TRUE(stored.Bold);
    EXPECT_TRUE(stored.Italic);
}

TEST_F(FormSendTest, InputServicesFillTheExternalMenuAndInsertWhatTheyAnswer)
{
    EXPECT_TRUE(Make().btnExternal->isHidden()); // no service: no menu
    composer.reset();

    auto service = MakeCom<TestInputService>();
    std::int32_t handle = 0;
    // Registered before the next composer is made, which is expected to have the entry when Make
    // returns.
    ASSERT_EQ(ServiceManagerObject()->RegisterService(SERVICE_UI_INPUTSERVICE.Type, service.Get(), &handle), S_OK);
    TfrmSend& send = Make();
    EXPECT_FALSE(send.btnExternal->isHidden());
    ASSERT_EQ(send.popExternal->actions().size(), 1);
    QAction* item = send.popExternal->actions().front();
    EXPECT_EQ(item->text(), "Symbols");
    EXPECT_EQ(item->toolTip(), "Insert a symbol");
    item->trigger();
    EXPECT_EQ(service->started, 1);
    // "plain " came from the plugin's own call, "bold" from the HTML it left behind, in that
    // order.
    EXPECT_EQ(send.Editor().GetPlainText(), u"plain bold");
    EXPECT_NE(QText(send.Editor().GetBodyHtml()).indexOf("<b>bold</b>"), -1);
    composer.reset();
    ASSERT_EQ(ServiceManagerObject()->RemoveService(handle), S_OK);
}

// A picture the store refuses and an input plugin that fails are reported in
// a box; the editor keeps what it had.
TEST_F(FormSendTest, APictureTheStoreRefusesAndAFailedInputPluginAreReported)
{
    vxtest::TempDir dir;
    const QString picture = QString::fromStdString((dir.Path() / "pic.png").string());
    QImage(4, 4, QImage::Format_RGB32).save(picture, "PNG");
    TVxComposerServices services;
    std::vector<WideString> offered;
    // Notes the path before it throws, so the test can tell that the store was asked and did not
    // merely go unused.
    services.InsertFaceFile = [&](const WideString& path) -> WideString {
        offered.push_back(path);
        throw std::runtime_error("the picture store is full");
    };
    SetComposerServices(services);
    auto service = MakeCom<TestInputService>();
    service->fails = E_ACCESSDENIED;
    std::int32_t handle = 0;
    ASSERT_EQ(ServiceManagerObject()->RegisterService(SERVICE_UI_INPUTSERVICE.Type, service.Get(), &handle), S_OK);
    TfrmSend& send = Make();
    send.InsertText(u"kept");

    vxtest::FileDialogAnswer answer(picture);
    QStringList boxes;
    QTimer poll;
    // One click opens a file dialog and then a box, both blocking, so one timer serves both: a
    // message box is noted and closed, anything else is left to the prepared answer. BoxWatch
    // would stop after the first box.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->accept();
        } else {
            answer.Poll();
        }
    });
    poll.start(20);
    send.btnImage->click();
    EXPECT_EQ(offered, std::vector<WideString>{picture.toStdU16String()});
    // Exactly one box so far, so the refusal was reported once and the plugin has not yet run.
    EXPECT_EQ(boxes, QStringList{QStringLiteral("the picture store is full")});
    ASSERT_EQ(send.popExternal->actions().size(), 1);
    send.popExternal->actions().front()->trigger();
    poll.stop();
    EXPECT_EQ(service->started, 1);
    ASSERT_EQ(boxes.size(), 2);
    // The wording for a failed result is left open; it only has to say something.
    EXPECT_FALSE(boxes[1].isEmpty());
    EXPECT_EQ(send.Editor().GetPlainText(), u"kept");
    EXPECT_EQ(QText(send.Editor().GetBodyHtml()).indexOf("<img"), -1);
    EXPECT_EQ(answer.Unexpected(), "");
    composer.reset();
    ASSERT_EQ(ServiceManagerObject()->RemoveService(handle), S_OK);
}

TEST_F(FormSendTest, BusEventsSwitchTheSmileyButtonAndTheScreenHotKeyCaptures)
{
    int captures = 0;
    TVxComposerServices services;
    // Does nothing: the test looks at whether the button is enabled, not at what it opens.
    services.ShowSmileys = [](TfrmSend&, QWidget*, bool) {};
    services.CaptureScreen = [&] { return ++captures, WideString(u"shot.png"); };
    SetComposerServices(services);
    TfrmSend& send = Make();
    EXPECT_TRUE(send.btnSmileyAdd->isEnabled());
    // The button has to follow at once, as the test does not turn the event loop in between.
    GlobalConfigData()->SetUserConfigBool(Con_User_ShowPicture.Key, false);
    EXPECT_FALSE(send.btnSmileyAdd->isEnabled());
    GlobalConfigData()->SetUserConfigBool(Con_User_ShowPicture.Key, true);
    EXPECT_TRUE(send.btnSmileyAdd->isEnabled());

    std::int32_t hotKey = 0;
    ASSERT_EQ(RegisterEvent(u"/event/main/hotkey", &hotKey), S_OK);
    // The event carries the code of the key pressed, and one that is not the screen key must not
    // capture.
    FireSyncNoResultEvent(hotKey, Variant(std::int32_t{0x2070}), Variant()); // another hot key
    EXPECT_EQ(captures, 0);
    FireSyncNoResultEvent(hotKey, Variant(std::int32_t{Con_User_HotKeyScreen.Default}), Variant());
    EXPECT_EQ(captures, 1);
    EXPECT_NE(QText(send.Editor().GetBodyHtml()).indexOf("sid=shot.png|protocol=jingle"), -1);

    // The composer stays the same, so the new key must count without making another one.
    GlobalConfigData()->SetUserConfigInt(Con_User_HotKeyScreen.Key, 0x6041); // Ctrl+Shift+A
    FireSyncNoResultEvent(hotKey, Variant(std::int32_t{0x6041}), Variant());
    EXPECT_EQ(captures, 2);
    EXPECT_TRUE(send.btnScreen->toolTip().startsWith("Screen:"));
    (void)RemoveEvent(hotKey);
}

} // namespace
