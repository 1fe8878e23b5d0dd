// The composer's Sentence menu and hot keys over the login's list, on Qt's
// offscreen platform with a recording chat object: sentences in scope by
// recipient, "none sentence", inserting and sending, and adding from the menu.
#include "../skin/SkinFixture.h"

#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/sentencescomposer/ComposerSentences.h"
#include "kelvo/sentences/ModifySentence.h"
#include "kelvo/sentences/HotKeyEdit.h"
#include "kelvo/sentences/ShortSentence.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vx;
using namespace vx::host;
using vxtest::FakeMessage;

namespace {

// The low byte is the key's letter code, 0x41 for A and 0x42 for B. The menu test pins the rest
// down: a sentence stored with 0x6041 must show the shortcut Ctrl+Shift+A.
constexpr std::int32_t kCtrlShiftA = 0x6041;
constexpr std::int32_t kCtrlShiftB = 0x6042;

// Takes the place of the chat connection so that a send ends in a vector the tests can compare.
// The composer gets a blank message from NewMessage, fills it and hands it back through
// SendStructMsg.
class RecordingChat : public VxImplements<TVxDispatchObject, IVxXMPPChat> {
public:
    std::vector<WideString> Sent; // bodies
    HRESULT SendMsg(const WideString&, const WideString&, const WideString&, TVxXMPPMessageType) override
    {
        // A send by this route records nothing, so a test that expects a body in Sent would fail.
        return E_NOTIMPL;
    }
    HRESULT SendStructMsg(IVxXMPPMessage* m) override
    {
        // The cast holds only for messages made by NewMessage below. The body is copied because
        // the message need not outlive the call.
        Sent.push_back(static_cast<FakeMessage*>(m)->Body);
        return S_OK;
    }
    // Detach gives the new object's reference to the caller, who has to release it.
    HRESULT NewMessage(IVxXMPPMessage** r) override
    {
        *r = static_cast<IVxXMPPMessage*>(MakeCom<FakeMessage>().Detach());
        return S_OK;
    }
    HRESULT SendChatNotify(const WideString&, TVxXMPPChatStateNotify) override { return S_OK; }
};

// The menu as text: "group>caption" per sentence, "-" and the other items.
std::vector<QString> Describe(const QMenu& menu)
{
    std::vector<QString> items;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            items.push_back("-");
        else if (QMenu* group = action->menu())
            for (QAction* item : group->actions())
                items.push_back(action->text() + ">" + item->text());
        else
            items.push_back(action->text());
    }
    return items;
}

// Looks one level deep and returns null if nothing matches; a group's own caption is not a match.
// The menu is filled on aboutToShow, so emit that first, and look items up again after each
// refill.
QAction* FindItem(const QMenu& menu, const QString& path)
{
    for (QAction* action : menu.actions())
        if (QMenu* group = action->menu()) {
            for (QAction* item : group->actions())
                if (action->text() + ">" + item->text() == path)
                    return item;
        } else if (action->text() == path) {
            return action;
        }
    return nullptr;
}

void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers)
{
    // sendEvent delivers synchronously and takes no ownership, so the event can live on the stack
    // and the key's handler has run when this returns.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(w, &press);
}

// Gives each test its own user folder, sentence list and recording chat. The composer is not made
// in SetUp, because its recipients decide which sentences are in scope; tests call Make for that.
class ComposerSentencesTest : public vxtest::SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        CreateGlobalConfigData();
        GlobalConfigData()->OpenUserConfig(u"tester");
        // The slash at the end matters: the file name is appended to this path directly.
        userPath = (dir.Path() / "user").string() + "/";
        CreateShortSentenceList(userPath);
        list = ShortSentenceList();
        // A fatal failure here makes gtest skip the test body, so tests can use the list without
        // checking it.
        ASSERT_NE(list, nullptr);
        InstallComposerSentences([this] { ++optionsShown; });
        chat = MakeCom<RecordingChat>();
    }
    void TearDown() override
    {
        // The composer goes first, while the list and services behind its menu and hot keys still
        // exist.
        composer.reset();
        SetComposerServices({});
        // One test has already freed the list itself, so this call must also work when there is
        // none.
        FreeShortSentenceList();
        FreeGlobalConfigData();
        SkinFixture::TearDown();
    }

    // Replaces the composer of an earlier call, so references, menus and actions taken from that
    // one are no longer valid.
    TfrmSend& Make(const WideString& recipients)
    {
        TVxComposerSession session;
        session.Chat = [this]() -> ComPtr<IVxXMPPChat> { return chat; };
        session.OwnFullJID = [] { return WideString(u"me@kelvo.local/Kelvo"); };
        composer = std::make_unique<TfrmSend>(nullptr, session);
        composer->FromJID = u"me@kelvo.local/Kelvo";
        composer->SetRecipients(recipients);
        QApplication::processEvents(); // the editor becomes ready
        return *composer;
    }
    void SendAll()
    {
        // Sending finishes through the event loop, so it has to be pumped here. With no send under
        // way this returns at once, which lets rows that expect no message call it too.
        while (composer->Sending())
            QApplication::processEvents();
    }
    // The usual list: one for everyone, one for Amy, one for Bob, one of a group.
    void FillList()
    {
        // The arguments start with text, recipient, group and hot key. An empty recipient means
        // everyone, and an empty group is listed under "Default Group".
        list->Add(u"See you tomorrow", u"", u"", kCtrlShiftA, 0, -1);
        list->Add(u"Hi Amy", u"amy@kelvo.local", u"Friends", kCtrlShiftB, 0, -1);
        // Shares its hot key with Amy's sentence, so only the recipient can tell them apart. The
        // -1 after the key makes it go out at once, where 0 only inserts the text.
        list->Add(u"Hi Bob", u"bob@kelvo.local", u"Friends", kCtrlShiftB, -1, -1);
        list->Add(u"ok", u"", u"Work", 0, 0, -1);
    }

    std::string userPath;
    // Borrowed from the global list; not valid after FreeShortSentenceList.
    TVxShortSentenceList* list = nullptr;
    ComPtr<RecordingChat> chat;
    std::unique_ptr<TfrmSend> composer;
    int optionsShown = 0;
};

TEST_F(ComposerSentencesTest, TheMenuListsTheSentencesInScope)
{
    const std::vector<QString> tail = {"-", "Add ShortSentence", "Set ShortSentence"};
    auto with = [&](std::vector<QString> items) {
        items.insert(items.end(), tail.begin(), tail.end());
        return items;
    };
    struct Row {
        const char* name;
        bool filled;
        const char16_t* recipients;
        std::vector<QString> menu;
    } rows[] = {
        {"Amy's chat: hers and everyone's", true, u"amy@kelvo.local",
         with({"Default Group>See you to...", "Friends>Hi Amy", "Work>ok"})},
        {"a resource and another case", true, u"Amy@Kelvo.Local/Home",
         with({"Default Group>See you to...", "Friends>Hi Amy", "Work>ok"})},
        {"Bob's chat: not Amy's", true, u"bob@kelvo.local", with({"Default Group>See you to...", "Friends>Hi Bob", "Work>ok"})},
        {"another peer: none of theirs", true, u"cid@kelvo.local", with({"Default Group>See you to...", "Work>ok"})},
        {"two recipients: no scoped sentence", true, u"amy@kelvo.local;bob@kelvo.local",
         with({"Default Group>See you to...", "Work>ok"})},
        {"no recipient", true, u"", with({"Default Group>See you to...", "Work>ok"})},
        {"no sentences", false, u"amy@kelvo.local", with({"none sentence"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // FillList appends, so without this each row would see the sentences of the rows before
        // it.
        list->Clear();
        if (row.filled)
            FillList();
        TfrmSend& send = Make(row.recipients);
        // Emitting the signal by hand fills the menu without opening a popup.
        emit send.PopSentence->aboutToShow();
        EXPECT_EQ(Describe(*send.PopSentence), row.menu);
    }
    // Hint, hot key and the sentence's index ride on the item.
    FillList();
    TfrmSend& send = Make(u"amy@kelvo.local");
    emit send.PopSentence->aboutToShow();
    const QAction* item = FindItem(*send.PopSentence, "Default Group>See you to...");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->toolTip(), "See you tomorrow");
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    EXPECT_EQ(item->data().toInt(), 0);
    item = FindItem(*send.PopSentence, "Work>ok");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->shortcut().isEmpty());
    // The index counts the whole list, not the menu: "ok" is the third sentence shown to Amy, but
    // Bob's hidden one at 2 puts it at 3.
    EXPECT_EQ(item->data().toInt(), 3);
    // Opening the menu again leaves no group menus of the last time behind.
    emit send.PopSentence->aboutToShow();
    // Objects given to deleteLater stay children until this event is delivered, so the count below
    // would otherwise include them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // One each for Default Group, Friends and Work.
    EXPECT_EQ(send.PopSentence->findChildren<QMenu*>().size(), 3);
}

TEST_F(ComposerSentencesTest, WithoutALoginTheMenuOffersNothingToAdd)
{
    // Only the list goes; the services from SetUp stay installed, so the menu still fills and the
    // options callback still works.
    FreeShortSentenceList();
    TfrmSend& send = Make(u"amy@kelvo.local");
    emit send.PopSentence->aboutToShow();
    EXPECT_EQ(Describe(*send.PopSentence),
              (std::vector<QString>{"none sentence", "-", "Add ShortSentence", "Set ShortSentence"}));
    EXPECT_FALSE(FindItem(*send.PopSentence, "none sentence")->isEnabled());
    EXPECT_FALSE(FindItem(*send.PopSentence, "Add ShortSentence")->isEnabled());
    FindItem(*send.PopSentence, "Set ShortSentence")->trigger();
    EXPECT_EQ(optionsShown, 1);
}

TEST_F(ComposerSentencesTest, ChoosingASentenceInsertsItAndSendsWithCtrl)
{
    FillList();
    TfrmSend& send = Make(u"amy@kelvo.local");
    // Text already in the editor shows that a sentence is added to it and does not replace it.
    send.InsertText(u"> ");
    emit send.PopSentence->aboutToShow();
    FindItem(*send.PopSentence, "Friends>Hi Amy")->trigger();
    EXPECT_EQ(send.Editor().GetPlainText(), u"> Hi Amy");
    EXPECT_TRUE(chat->Sent.empty());

    // With Ctrl held the sentence leaves at once.
    send.show();
    // Sent through the window, the key updates the application-wide modifier state, which an event
    // from the Key helper would not. The window handle exists only once the composer is shown.
    QTest::keyPress(send.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    ASSERT_TRUE(QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    FindItem(*send.PopSentence, "Work>ok")->trigger();
    // The modifier state is global and would carry over into later tests.
    QTest::keyRelease(send.windowHandle(), Qt::Key_Control, Qt::NoModifier);
    SendAll();
    // The body is the whole editor text, "> Hi Amy" followed by "ok" with no separator, not just
    // the chosen sentence.
    EXPECT_EQ(chat->Sent, std::vector<WideString>{u"> Hi Amyok"});
    EXPECT_TRUE(send.Editor().GetPlainText().empty());
}

TEST_F(ComposerSentencesTest, HotKeysFindTheirSentenceInScope)
{
    FillList();
    list->Add(u"unused", u"", u"", 0x6043, 0, -1);
    // Text and sent are checked together: an inserted sentence stays in the editor, one sent at
    // once leaves it empty, and a key with no match in scope changes neither.
    struct Row {
        const char* name;
        const char16_t* recipients;
        Qt::Key key;
        WideString text;               // what the editor holds afterwards
        std::vector<WideString> sent;  // what was sent
    } rows[] = {
        {"everyone's key", u"amy@kelvo.local", Qt::Key_A, u"See you tomorrow", {}},
        {"Amy's key in Amy's chat", u"amy@kelvo.local", Qt::Key_B, u"Hi Amy", {}},
        {"the same key in Bob's chat sends Bob's at once", u"bob@kelvo.local", Qt::Key_B, u"", {u"Hi Bob"}},
        {"the key of others' sentences elsewhere", u"cid@kelvo.local", Qt::Key_B, u"", {}},
        {"no sentence with the key", u"amy@kelvo.local", Qt::Key_D, u"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        chat->Sent.clear();
        TfrmSend& send = Make(row.recipients);
        Key(send.memSend, row.key, Qt::ControlModifier | Qt::ShiftModifier);
        SendAll();
        EXPECT_EQ(send.Editor().GetPlainText(), row.text);
        EXPECT_EQ(chat->Sent, row.sent);
    }
    // The first one in list order wins.
    list->Add(u"second", u"", u"", kCtrlShiftA, 0, -1);
    TfrmSend& send = Make(u"amy@kelvo.local");
    // Two sentences for everyone now share this key, at indexes 0 and 5; the one at 0 is taken.
    EXPECT_TRUE(InsertSentenceOfHotKey(send, kCtrlShiftA));
    EXPECT_EQ(send.Editor().GetPlainText(), u"See you tomorrow");
}

TEST_F(ComposerSentencesTest, CaptionsAreShortenedAfterTenCharacters)
{
    EXPECT_EQ(ShortenCaption(u"0123456789"), u"0123456789");
    EXPECT_EQ(ShortenCaption(u"0123456789A"), u"0123456789...");
    EXPECT_EQ(ShortenCaption(u""), u"");
    // The emoji fills the tenth and eleventh UTF-16 units. A cut after ten would split the pair,
    // so the caption keeps nine.
    EXPECT_EQ(ShortenCaption(u"012345678\U0001F600x"), u"012345678..."); // no half character
}

TEST_F(ComposerSentencesTest, AddShortSentenceAddsAndSavesAtOnce)
{
    TfrmSend& send = Make(u"amy@kelvo.local");
    emit send.PopSentence->aboutToShow();
    // Triggering the item blocks in the modal dialog, so the steps that fill it in must be queued
    // beforehand; they run in the dialog's own event loop.
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<TfrmModifySentence*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "add shortsentence");
        dialog->SetSentence(u"Call me");
        dialog->hkShortCut->SetHotKey(kCtrlShiftA);
        // Closes the dialog, which lets the trigger call below return.
        dialog->btnOK->click();
    });
    FindItem(*send.PopSentence, "Add ShortSentence")->trigger();
    ASSERT_EQ(list->Sentences().size(), 1u);
    EXPECT_EQ(ReadShortSentence(list->Sentences()[0].Get()),
              (TShortSentenceRecord{u"Call me", u"", u"", kCtrlShiftA, 0, -1}));
    // Read while the list is still alive, so the file must have been written by the add itself and
    // not on shutdown.
    std::ifstream file(userPath + kShortSentenceFileName);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("<sentence>Call me</sentence>"), std::string::npos);
    // The new sentence is in the menu and on its key at once.
    emit send.PopSentence->aboutToShow();
    EXPECT_NE(FindItem(*send.PopSentence, "Default Group>Call me"), nullptr);
    Key(send.memSend, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(send.Editor().GetPlainText(), u"Call me");
}

} // namespace
