// The sentence dialog's hot-key and text checks, its length limits and group
// list, and the options page's tree: texts, add, modify (the JID kept),
// delete and save, offscreen and without a server.
#include "../GuiTestApp.h"
#include "../skin/SkinFixture.h"

#include "kelvo/sentences/HotKeyEdit.h"
#include "kelvo/sentences/ModifySentence.h"
#include "kelvo/sentences/ShortSentence.h"
#include "kelvo/sentences/ShortSentenceTree.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxLabeledControls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace vx;
using namespace vx::host;

namespace {

// The low byte is the key code and the high byte the modifiers: 0x2000 is Shift, 0x4000 is Ctrl
// and 0x8000 is Alt. So 0x6041 is 0x4000 + 0x2000 + 0x41, the code of 'A'.
constexpr std::int32_t kCtrlShiftA = 0x6041;
const QString kHint = "Please click 'Ctrl' and 'Shift' and enter a letter in 'A'..'Z'";
const QString kTaken = "Hotkey is already in use, Update failed";

// Acts on the sentence dialog once it is up modally, within the current test.
void WhenDialogShows(std::function<void(TfrmModifySentence*)> act)
{
    vxtest::WhenModalShows<TfrmModifySentence>(std::move(act));
}

class SentenceEditorsTest : public vxtest::SkinFixture {
protected:
    void SetUp() override
    {
        // The base comes up before the list and goes down after it, because the list's folder lies
        // under `dir`.
        SkinFixture::SetUp();
        // The folder is passed with its trailing slash, as the file name is appended to it.
        CreateShortSentenceList((dir.Path() / "user").string() + "/");
        list = ShortSentenceList();
        // A fatal failure in SetUp skips the test body, so the tests can use `list` without a null
        // check.
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        FreeShortSentenceList();
        SkinFixture::TearDown();
    }
    std::vector<TSentenceTarget> Targets() const
    {
        // The room has no name of its own, so its JID stands in both places. With "Default
        // sentence" in front, these two targets make the three entries of cmbJID.
        return {{u"Amy", u"amy@kelvo.local"}, {u"room@conference.kelvo.local", u"room@conference.kelvo.local"}};
    }

    // Borrowed from the global list, which owns the object. The pointer is dead once that list is
    // freed or replaced, so the tree test leaves it alone after it creates the "blocked" list.
    TVxShortSentenceList* list = nullptr;
};

// A lost connection frees the chat window the add dialog stands over while
// it is open: the dialog goes with it, once, and nothing is added.
TEST_F(SentenceEditorsTest, TheAddDialogFreedWithItsWindowAddsNothing)
{
    // On the heap, because the callback deletes it while the dialog is still running.
    auto* window = new QWidget;
    window->show();
    bool over = false;
    WhenDialogShows([&](TfrmModifySentence* d) {
        over = d->parentWidget() == window;
        d->SetSentence(u"lost");
        // Takes the dialog along as its child, so `d` must not be touched after this line.
        delete window;
    });
    // Returns after the modal dialog has ended. The callback has run by then and `window` dangles.
    EXPECT_FALSE(AddSentenceByDialog(u"amy@kelvo.local", window));
    EXPECT_TRUE(over);
}

TEST_F(SentenceEditorsTest, HotKeyChecksOfOK)
{
    struct Row {
        const char* name;
        std::int32_t preset;    // the dialog's accepted hot key (modify)
        const char16_t* scope;  // the JID the dialog is given (none: not set)
        std::int32_t typed;     // what the field holds at OK
        QString text;           // the sentence
        std::vector<QString> boxes;
        std::int32_t accepted;  // the accepted hot key afterwards; -1: the dialog stays open
    };
    // Sentences already there: Ctrl+Shift+A for everyone, Ctrl+Shift+B only
    // in the conversation with Amy.
    list->Add(u"for all", u"", u"", kCtrlShiftA, 0, -1);
    list->Add(u"for amy", u"amy@kelvo.local", u"", 0x6042, 0, -1);
    const Row rows[] = {
        {"taken Ctrl+Shift+A", 0, nullptr, kCtrlShiftA, "x", {kTaken}, -1},
        {"Ctrl+A without Shift", 0, nullptr, 0x4041, "x", {kHint}, -1},
        {"Shift+A without Ctrl", 0, nullptr, 0x2041, "x", {kHint}, -1},
        {"modifiers without a key", 0, nullptr, 0x6000, "x", {kHint}, -1},
        {"Ctrl+Shift+F5", 0, nullptr, 0x6074, "x", {}, 0x6074},
        {"Ctrl+Shift+Alt+1", 0, nullptr, 0xE031, "x", {}, 0xE031},
        {"unchanged key, taken elsewhere", kCtrlShiftA, nullptr, kCtrlShiftA, "x", {}, kCtrlShiftA},
        {"emptied field keeps the old key", kCtrlShiftA, nullptr, 0, "x", {}, kCtrlShiftA},
        {"Amy's key, no conversation chosen", 0, nullptr, 0x6042, "x", {kTaken}, -1},
        {"Amy's key, default sentence chosen", 0, u"", 0x6042, "x", {kTaken}, -1},
        {"Amy's key, in Amy's conversation", 0, u"AMY@kelvo.local", 0x6042, "x", {kTaken}, -1},
        {"Amy's key, in the room", 0, u"room@conference.kelvo.local", 0x6042, "x", {}, 0x6042},
        {"everyone's key, in the room", 0, u"room@conference.kelvo.local", kCtrlShiftA, "x", {kTaken}, -1},
        {"empty text", 0, nullptr, 0x6043, "", {"the shortsentence can not be empty."}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new dialog for each row, so that no preset, conversation or typed key carries over to
        // the next one.
        TfrmModifySentence dialog(nullptr, list, Targets());
        dialog.SetShortCut(row.preset);
        // Null and empty are different cases: null leaves the dialog without a SetJID call, while
        // u"" chooses the default sentence.
        if (row.scope)
            dialog.SetJID(row.scope);
        dialog.hkShortCut->SetHotKey(static_cast<std::uint16_t>(row.typed));
        dialog.SetSentence(row.text.toStdU16String());
        // Shown without exec(), so click() returns here and the test can tell a refused OK (still
        // visible) from an accepted one.
        dialog.show();
        // Leaves in `boxes` just what this row's OK brings up.
        boxes.clear();
        dialog.btnOK->click();
        EXPECT_EQ(BoxTexts(), row.boxes);
        if (row.accepted < 0) {
            EXPECT_TRUE(dialog.isVisible());
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.ShortCut(), row.accepted);
        }
        // Holds for the rows with a conversation too: the preset JID takes part in the hot-key
        // check but is not handed out as the sentence's JID.
        EXPECT_EQ(dialog.JID(), u"");
    }
    // `boxes` was cleared at the start of the last row, so this is the box about the empty text.
    EXPECT_EQ(boxes.at(0).caption, "Kelvo");
    EXPECT_EQ(boxes.at(0).icon, QMessageBox::Critical);
}

TEST_F(SentenceEditorsTest, TheHotKeyFieldTakesKeysAndRefusesOthersOnLeaving)
{
    TfrmModifySentence dialog(nullptr, list, {});
    dialog.show();
    // Keyboard focus is given within the active window, so the dialog is made active before
    // setFocus().
    QApplication::setActiveWindow(&dialog);
    dialog.hkShortCut->setFocus();
    QTest::keyClick(dialog.hkShortCut, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialog.hkShortCut->HotKey(), kCtrlShiftA);
    EXPECT_EQ(dialog.hkShortCut->text(), "Ctrl+Shift+A");
    // A new combination replaces the one in the field instead of adding to it.
    QTest::keyClick(dialog.hkShortCut, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialog.hkShortCut->HotKey(), 0x6074);
    QTest::keyClick(dialog.hkShortCut, Qt::Key_Backspace);
    EXPECT_EQ(dialog.hkShortCut->HotKey(), 0);
    EXPECT_EQ(dialog.hkShortCut->text(), "");

    // Ctrl+A: refused when the field is left, and emptied.
    QTest::keyClick(dialog.hkShortCut, Qt::Key_A, Qt::ControlModifier);
    // Typing accepts the incomplete combination: the field holds 0x4041 until the exit handler
    // checks it.
    EXPECT_EQ(dialog.hkShortCut->HotKey(), 0x4041);
    boxes.clear();
    // Called directly in place of moving the focus. It shows the hint and sets the field to 0,
    // whereas a refused OK leaves the dialog open.
    dialog.hkShortCutExit();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{kHint});
    EXPECT_EQ(dialog.hkShortCut->HotKey(), 0);
    EXPECT_EQ(dialog.hkShortCut->text(), "");
    // A good key passes the exit silently.
    dialog.hkShortCut->SetHotKey(kCtrlShiftA);
    boxes.clear();
    dialog.hkShortCutExit();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dialog.hkShortCut->HotKey(), kCtrlShiftA);
    EXPECT_EQ(SentenceShortCutText(0), u"");
    // Modifiers without a key keep the trailing plus sign, while 0 gives an empty text.
    EXPECT_EQ(SentenceShortCutText(0x6000), u"Ctrl+Shift+");
}

// A contact's name is the peer's text: listed marked and as a heading.
TEST_F(SentenceEditorsTest, ContactNamesAreListedMarked)
{
    TfrmModifySentence dialog(nullptr, list,
                              {{u"\u202Egpj.exe", u"amy@kelvo.local"}, {WideString(3000, u'n'), u"bob@kelvo.local"}});
    ASSERT_EQ(dialog.cmbJID->count(), 3);
    // Shown raw, the right-to-left override would make "gpj.exe" read as "exe.jpg".
    EXPECT_EQ(dialog.cmbJID->itemText(1), QStringLiteral("[U+202E]gpj.exe"));
    EXPECT_LE(dialog.cmbJID->itemText(2).size(), kOutsideHeadingLimit + 1);
}

TEST_F(SentenceEditorsTest, TypingStopsAtTheLimitsAndGroupsAreListedOnce)
{
    {
        // No sentences: no groups.
        TfrmModifySentence dialog(nullptr, list, Targets());
        EXPECT_EQ(dialog.cmbGroup->count(), 0);
        EXPECT_EQ(dialog.cmbJID->count(), 3);
        EXPECT_EQ(dialog.cmbJID->itemText(0), "Default sentence");
        // Asks whether the box would show if the dialog did, since the dialog itself has not been
        // shown yet.
        EXPECT_FALSE(dialog.cmbJID->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.size(), QSize(408, 338));
        dialog.show();
        // Sent as key presses, because the limit under test is the one on typing: 25 characters go
        // in and 20 stay.
        QTest::keyClicks(dialog.cmbGroup->lineEdit(), QString(25, 'g'));
        EXPECT_EQ(dialog.Group(), std::u16string(20, u'g'));
        dialog.memSentence->setFocus();
        QTest::keyClicks(dialog.memSentence, QString(120, 's'));
        EXPECT_EQ(dialog.Sentence(), std::u16string(100, u's'));
        // Pictures are saved on request, when the variable names an existing folder. No check
        // depends on them.
        if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
            dialog.grab().save(QString::fromUtf8(shots) + "/modifysentence.png");
    }
    list->Add(u"a", u"", u"Work", 0, 0, 0);
    list->Add(u"b", u"", u"", 0, 0, 0);
    list->Add(u"c", u"", u"Work", 0, 0, 0);
    list->Add(u"d", u"", u"work", 0, 0, 0);
    // The groups are gathered when the dialog is built, so it is created after the sentences were
    // added.
    TfrmModifySentence dialog(nullptr, list, {});
    QStringList groups;
    for (int i = 0; i < dialog.cmbGroup->count(); ++i)
        groups << dialog.cmbGroup->itemText(i);
    // Groups come in order of first use and are compared with case: the second "Work" is dropped,
    // the empty group and "work" stay.
    EXPECT_EQ(groups, (QStringList{"Work", "", "work"}));
    EXPECT_EQ(dialog.Group(), u"");
}

TEST_F(SentenceEditorsTest, TheTreeShowsAddsModifiesDeletesAndSaves)
{
    QWidget panel;
    panel.resize(400, 200);
    // Declared after its parent, so it is destroyed first and the panel does not try to delete an
    // object on the stack.
    TVxShortSentenceTree tree(&panel);
    tree.LoadSentences();
    EXPECT_EQ(tree.NodeCount(), 0);

    list->Add(u"hello", u"", u"", kCtrlShiftA, 0, -1);
    // A scope only a plugin can give.
    list->Add(u"for amy", u"amy@kelvo.local", u"Friends", 0, 0, -1);
    tree.LoadSentences();
    ASSERT_EQ(tree.NodeCount(), 2);
    // Looks the cell up anew on each call, so it also reads correctly after an edit or a deletion.
    const auto cell = [&](int row, int column) { return tree.model()->index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, 0), "hello");
    // The name is for display: the record keeps its empty group, as the modified sentence shows
    // further down.
    EXPECT_EQ(cell(0, 1), "Default Group");
    EXPECT_EQ(cell(0, 2), "Ctrl+Shift+A");
    EXPECT_EQ(cell(1, 1), "Friends");
    EXPECT_EQ(cell(1, 2), "");
    EXPECT_EQ(tree.model()->index(1, 0).data(Qt::ToolTipRole).toString(), "for amy");
    EXPECT_EQ(tree.model()->headerData(2, Qt::Horizontal).toString(), "SentenceShortCut");

    // Add: the JID preset does not reach the sentence, which is always HTML.
    WhenDialogShows([](TfrmModifySentence* d) {
        EXPECT_EQ(d->windowTitle(), "add shortsentence");
        d->SetGroup(u"New");
        d->SetSentence(u"added");
        d->hkShortCut->SetHotKey(0x6074);
        d->btnOK->click();
    });
    EXPECT_TRUE(tree.AddSentence(u"amy@kelvo.local"));
    ASSERT_EQ(list->Sentences().size(), 3u);
    EXPECT_EQ(ReadShortSentence(list->Sentences()[2].Get()),
              (TShortSentenceRecord{u"added", u"", u"New", 0x6074, 0, -1}));
    // The tree does not follow the list. The added sentence gets its node at the next
    // LoadSentences().
    EXPECT_EQ(tree.NodeCount(), 2);
    tree.LoadSentences();
    EXPECT_EQ(tree.NodeCount(), 3);

    // Modify: every field from the dialog but the JID, which stays.
    tree.SelectNode(tree.model()->index(1, 0));
    WhenDialogShows([](TfrmModifySentence* d) {
        EXPECT_EQ(d->windowTitle(), "modify shortsentence");
        EXPECT_EQ(d->Sentence(), u"for amy");
        EXPECT_EQ(d->Group(), u"Friends");
        EXPECT_EQ(d->cmbJID->currentIndex(), -1); // no conversations offered here
        d->SetSentence(u"changed");
        d->SetGroup(u"");
        d->hkShortCut->SetHotKey(0x6042);
        d->btnOK->click();
    });
    EXPECT_TRUE(tree.EditSelected());
    // The sentence is changed in its place in the list, without waiting for a reload or a save.
    EXPECT_EQ(ReadShortSentence(list->Sentences()[1].Get()),
              (TShortSentenceRecord{u"changed", u"amy@kelvo.local", u"", 0x6042, 0, -1}));
    EXPECT_EQ(cell(1, 0), "changed");
    EXPECT_EQ(cell(1, 1), "Default Group");
    EXPECT_TRUE(tree.Changed(tree.model()->index(1, 0)));
    // Cancel changes nothing.
    WhenDialogShows([](TfrmModifySentence* d) {
        d->SetSentence(u"not this");
        d->btnCancel->click();
    });
    EXPECT_FALSE(tree.EditSelected());
    EXPECT_EQ(cell(1, 0), "changed");
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR")) {
        panel.show();
        panel.grab().save(QString::fromUtf8(shots) + "/sentencetree.png");
    }

    // Delete the selected nodes' sentences, then the nodes.
    tree.selectionModel()->select(tree.model()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Row 1 is still selected from the edit and row 0 was added to the selection, hence two nodes.
    const QModelIndexList selected = tree.SelectedNodes();
    ASSERT_EQ(selected.size(), 2);
    // Sentences go first, while the nodes that lead to them still exist. Removing rows earlier
    // would leave the remaining indexes invalid.
    for (const QModelIndex& node : selected)
        tree.DeleteSentence(node);
    tree.DeleteNodes(selected);
    EXPECT_EQ(tree.NodeCount(), 1);
    EXPECT_EQ(cell(0, 0), "added");
    ASSERT_EQ(list->Sentences().size(), 1u);

    tree.SaveSentences();
    // A second list object on the same file reads what really reached the disk.
    EXPECT_EQ(MakeCom<TVxShortSentenceList>(list->FileName())->Sentences().size(), 1u);

    // A save that fails reaches the caller as an error.
    WriteFile(dir.Path() / "blocked", "a file where the user's folder should be");
    CreateShortSentenceList((dir.Path() / "blocked").string() + "/");
    // The tree saves the global list of the moment, not the one it was loaded from, so it meets
    // the blocked folder here.
    EXPECT_THROW(tree.SaveSentences(), EOleSysError);
    // TearDown frees once more, so a call without a list has to be allowed. Until then the tree
    // loads no nodes and its save does nothing.
    FreeShortSentenceList();
    tree.LoadSentences();
    EXPECT_EQ(tree.NodeCount(), 0);
    EXPECT_NO_THROW(tree.SaveSentences());
}

} // namespace
