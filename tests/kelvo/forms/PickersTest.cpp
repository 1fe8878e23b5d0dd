// The contact pickers and the input box on Qt's offscreen platform, over
// roster items without a server: the fixed contact of the invitation picker,
// the filter, the group and user modes, and the input box's modes and keys.
#include "../GuiTestApp.h"
#include "../roster/RosterFixture.h"

#include "kelvo/forms/InputBox.h"
#include "kelvo/pickers/InviteMuti.h"
#include "kelvo/pickers/SelectUsers.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace vx;
using namespace vx::host;
using namespace vx::host::test;

namespace {

class PickersTest : public ::testing::Test {
protected:
    void SetUp() override { vxtest::GuiApp(); }
    std::unique_ptr<TVxBaseRosterTree> Tree()
    {
        return std::make_unique<TVxSinglelevelRosterTree>(nullptr, std::make_unique<TContext>());
    }
    void Fill(TfrmUserList& list)
    {
        list.RefreshContacts(nullptr);
        auto add = [&](const char16_t* name, const TVxGroupList& groups, const TVxGroupList& resources) {
            items.push_back(MakeCom<TItem>(WideString(name) + u"@kelvo.test", name, groups));
            items.back()->SetOnline(resources);
        };
        add(u"amy", {u"A"}, {u"pc"});
        add(u"bob", {u"A"}, {u"home", u"work"});
        add(u"cy", {u"B"}, {u"pc"});
        add(u"dan", {u"B"}, {});
        add(u"eve", {u"block"}, {u"pc"});
        std::vector<ComPtr<IVxXMPPRosterItem>> all(items.begin(), items.end());
        list.Tree->Store().Rebuild(all);
    }
    static TVxRosterNode& Node(TfrmUserList& list, const char16_t* name, const WideString& group)
    {
        TVxRosterNode* node = list.Tree->Store().FindItemNode(WideString(name) + u"@kelvo.test", group, false);
        EXPECT_TRUE(node);
        return *node;
    }
    // As a click on the node's box does it.
    static void Click(TfrmUserList& list, TVxRosterNode& node, Qt::CheckState state)
    {
        list.Tree->model()->setData(list.Tree->ViewIndex(&node), state, Qt::CheckStateRole);
    }
    // Not in the tree's view, or a hidden row of it.
    static bool Hidden(TfrmUserList& list, const TVxRosterNode& node)
    {
        const QModelIndex index = list.Tree->ViewIndex(&node);
        return !index.isValid() || list.Tree->isRowHidden(index.row(), index.parent());
    }

    std::vector<ComPtr<TItem>> items;
};

} // namespace

TEST_F(PickersTest, FixedContactStaysCheckedAndOkWaitsForAnother)
{
    TfrmInviteMuti picker(nullptr, Tree());
    TfrmUserList& list = *picker.frmUserList;
    Fill(list);
    picker.FixedJID = u"amy@kelvo.test";
    picker.SetCheckedJIDs({u"amy@kelvo.test/pc"});
    picker.show();
    TVxRosterNode& amy = Node(list, u"amy", u"A");
    TVxRosterNode& a = *list.Tree->Store().FindGroupNode(u"A");
    EXPECT_EQ(amy.CheckState, Qt::Checked);
    EXPECT_FALSE(picker.btnOk->isEnabled());
    // Neither the contact itself nor its group can uncheck it.
    Click(list, amy, Qt::Unchecked);
    EXPECT_EQ(amy.CheckState, Qt::Checked);
    Click(list, a, Qt::Checked);
    EXPECT_TRUE(picker.btnOk->isEnabled()); // bob's resources
    Click(list, a, Qt::Unchecked);
    EXPECT_EQ(amy.CheckState, Qt::Checked);
    EXPECT_FALSE(picker.btnOk->isEnabled());
    Click(list, Node(list, u"cy", u"B"), Qt::Checked);
    EXPECT_TRUE(picker.btnOk->isEnabled());
    EXPECT_EQ(picker.GetCheckedJIDs(), (std::vector<WideString>{u"amy@kelvo.test/pc", u"cy@kelvo.test/pc"}));
    Click(list, Node(list, u"cy", u"B"), Qt::Unchecked);
    EXPECT_FALSE(picker.btnOk->isEnabled());
    // The block group is hidden in the picker; "Only online" hides dan.
    EXPECT_TRUE(Hidden(list, *list.Tree->Store().GetBlockGroupNode()));
    EXPECT_FALSE(Hidden(list, Node(list, u"dan", u"B")));
    picker.SetShowOffline(false);
    EXPECT_TRUE(list.menOnlyOnline->isChecked());
    EXPECT_TRUE(Hidden(list, Node(list, u"dan", u"B")));
    // The message: hidden on request, at most 100 characters.
    picker.SetMessageVisible(false);
    EXPECT_FALSE(picker.grbMessage->isVisible());
    picker.memReason->setPlainText(QString(120, QLatin1Char('x')));
    EXPECT_EQ(picker.Reason().size(), 100u);
}

TEST_F(PickersTest, FilterPlaceholderNeverFilters)
{
    TfrmUserList list(nullptr, Tree());
    Fill(list);
    list.show();
    EXPECT_EQ(list.edtFilter->placeholderText(), QStringLiteral("please input the nick name or JID"));
    list.btnFilter->click(); // down with only the placeholder showing
    ASSERT_TRUE(list.btnFilter->isChecked());
    for (const char16_t* name : {u"amy", u"bob", u"cy"})
        EXPECT_FALSE(Hidden(list, Node(list, name, name == std::u16string_view(u"cy") ? u"B" : u"A")));
    // While down, typing filters at once; up, everything shows again.
    QTest::keyClicks(list.edtFilter, "bo");
    EXPECT_TRUE(Hidden(list, Node(list, u"amy", u"A")));
    EXPECT_FALSE(Hidden(list, Node(list, u"bob", u"A")));
    list.btnFilter->click();
    EXPECT_FALSE(Hidden(list, Node(list, u"amy", u"A")));
    // The view menu: the own contact, resources, sort order.
    list.menResource->trigger(); // unmarks: resources hidden
    EXPECT_TRUE(Hidden(list, *Node(list, u"bob", u"A").Child(0)));
    list.menDescending->trigger();
    EXPECT_EQ(list.Tree->SortDirection(), Qt::DescendingOrder);
    EXPECT_FALSE(list.menAscending->isChecked());
    // A new refresh empties the filter and shows resources again in the menu.
    list.RefreshContacts(nullptr);
    EXPECT_TRUE(list.edtFilter->text().isEmpty());
    EXPECT_TRUE(list.menResource->isChecked());
}

TEST_F(PickersTest, GroupModeIsNarrowWithoutToolBarAndUserModeChecks)
{
    TfrmSelectUsers groups(nullptr, Tree());
    Fill(*groups.frmUserList);
    groups.SetMode(TfrmSelectUsers::smGroup);
    groups.show();
    TfrmUserList& list = *groups.frmUserList;
    EXPECT_EQ(groups.width(), 300);
    EXPECT_EQ(groups.minimumWidth(), 300);
    EXPECT_EQ(groups.windowTitle(), QStringLiteral("Select Group"));
    EXPECT_FALSE(list.ToolBar1->isVisible());
    EXPECT_TRUE(Hidden(list, Node(list, u"amy", u"A")));
    TVxRosterNode& b = *list.Tree->Store().FindGroupNode(u"B");
    EXPECT_TRUE(list.Tree->ViewIndex(&b).data(Qt::CheckStateRole).isNull());
    list.Tree->SelectNode(list.Tree->ViewIndex(&b));
    EXPECT_EQ(groups.GetSelectedGroup(), u"B");

    TfrmSelectUsers users(nullptr, Tree());
    Fill(*users.frmUserList);
    users.SetMode(TfrmSelectUsers::smUsers);
    users.show();
    TfrmUserList& all = *users.frmUserList;
    EXPECT_EQ(users.minimumWidth(), 380);
    EXPECT_EQ(users.windowTitle(), QStringLiteral("Select users"));
    EXPECT_TRUE(all.ToolBar1->isVisible());
    EXPECT_FALSE(Hidden(all, Node(all, u"amy", u"A")));
    Click(all, Node(all, u"cy", u"B"), Qt::Checked);
    EXPECT_EQ(users.GetCheckedJIDs(), std::vector<WideString>{u"cy@kelvo.test/pc"});
}

namespace {

// Runs ShowInputBox; `act` plays the user once the box is up.
struct TInputRun {
    int result = -1;
    bool checked = true;
    WideString text = u"unchanged";
};

TInputRun RunInputBox(int mode, const WideString& checkCaption, const std::function<void(TfrmInputBox&)>& act)
{
    TInputRun run;
    std::function<void()> wait;
    wait = [&] {
        if (auto* box = dynamic_cast<TfrmInputBox*>(QApplication::activeModalWidget()))
            act(*box);
        else
            QTimer::singleShot(0, wait);
    };
    QTimer::singleShot(0, wait);
    run.result = ShowInputBox(u"room change password", u"please, input the password", u"old", 100, mode,
                              checkCaption, run.checked, run.text);
    return run;
}

} // namespace

TEST(InputBoxTest, ModesKeysAndCheckBox)
{
    vxtest::GuiApp();
    // Password mode: asterisks, the text selected whole, Enter confirms, the box's state comes back.
    TInputRun run = RunInputBox(ibmPassword, u"save password", [](TfrmInputBox& box) {
        EXPECT_EQ(box.edpassword->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(box.memBody->isHidden());
        EXPECT_TRUE(box.tlbhint->isHidden());
        EXPECT_EQ(box.edpassword->maxLength(), 100);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("room change password"));
        EXPECT_EQ(box.lblTitle->text(), QStringLiteral("please, input the password"));
        EXPECT_EQ(box.height(), 120);
        EXPECT_TRUE(box.chkCheck->isChecked());
        EXPECT_EQ(box.chkCheck->text(), QStringLiteral("save password"));
        box.chkCheck->setChecked(false);
        QTest::keyClicks(box.edpassword, "secret"); // replaces the selected "old"
        QTest::keyClick(box.edpassword, Qt::Key_Return);
    });
    EXPECT_EQ(run.result, QDialog::Accepted);
    EXPECT_EQ(run.text, u"secret");
    EXPECT_FALSE(run.checked);

    // Cancel (Escape) returns nothing.
    run = RunInputBox(ibmSingleLine, {}, [](TfrmInputBox& box) {
        EXPECT_EQ(box.edpassword->echoMode(), QLineEdit::Normal);
        EXPECT_TRUE(box.chkCheck->isHidden());
        QTest::keyClicks(box.edpassword, "new nick");
        QTest::keyClick(box.edpassword, Qt::Key_Escape);
    });
    EXPECT_EQ(run.result, QDialog::Rejected);
    EXPECT_EQ(run.text, u"unchanged");
    EXPECT_TRUE(run.checked);

    // Several lines: Ctrl+Enter breaks the line, Enter confirms.
    run = RunInputBox(ibmMultiLine, {}, [](TfrmInputBox& box) {
        EXPECT_TRUE(box.edpassword->isHidden());
        EXPECT_FALSE(box.tlbhint->isHidden());
        QTest::keyClicks(box.memBody, "one");
        QTest::keyClick(box.memBody, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(box.memBody, "two");
        QTest::keyClick(box.memBody, Qt::Key_Return);
    });
    EXPECT_EQ(run.result, QDialog::Accepted);
    EXPECT_EQ(run.text, u"one\ntwo");
}

// The window the box stands over freed while the box is open (a lost
// connection closes the room windows): "rejected", nothing written, nothing
// freed twice.
TEST(InputBoxTest, AWindowFreedWhileTheBoxIsOpenCancelsIt)
{
    vxtest::GuiApp();
    QPointer<QWidget> window = new QWidget;
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const TInputRun run = RunInputBox(ibmPassword, u"save password", [&](TfrmInputBox& box) {
        EXPECT_EQ(box.parentWidget(), window.data());
        QTest::keyClicks(box.edpassword, "typed");
        delete window.data();
    });
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(run.result, QDialog::Rejected);
    EXPECT_EQ(run.text, u"unchanged");
    EXPECT_TRUE(run.checked);
}

TEST(PickGroupTest, NothingComesBackWithoutAChosenGroup)
{
    vxtest::GuiApp();
    const auto run = [](const std::function<void(TfrmSelectUsers&)>& act, WideString& group) {
        std::function<void()> wait;
        wait = [&] {
            if (auto* picker = dynamic_cast<TfrmSelectUsers*>(QApplication::activeModalWidget()))
                act(*picker);
            else
                QTimer::singleShot(0, wait);
        };
        QTimer::singleShot(0, wait);
        return PickGroup(nullptr, group);
    };
    WideString group = u"unchanged";
    EXPECT_FALSE(run([](TfrmSelectUsers& picker) { picker.btnCancel->click(); }, group));
    EXPECT_FALSE(run([](TfrmSelectUsers& picker) { picker.btnOK->click(); }, group)); // nothing selected
    EXPECT_EQ(group, u"unchanged");
}

// The composer's "...": the checked contacts come back each followed by ";",
// nothing on Cancel, and nothing (no crash) when the owner goes meanwhile.
TEST_F(PickersTest, RecipientPickerAnswersTheCheckedContacts)
{
    const auto run = [this](QWidget* owner, const std::function<void(TfrmInviteMuti&)>& act) {
        // The watch ends with the picker's call: one that never saw the
        // picker (closed first, in the storm mode) must not outlive it.
        const auto waiting = std::make_shared<bool>(true);
        std::function<void()> wait;
        wait = [&, waiting] {
            if (!*waiting)
                return;
            if (auto* picker = dynamic_cast<TfrmInviteMuti*>(QApplication::activeModalWidget())) {
                EXPECT_EQ(picker->windowTitle(), "Please select users");
                EXPECT_FALSE(picker->grbMessage->isVisible());
                Fill(*picker->frmUserList);
                act(*picker);
            } else {
                QTimer::singleShot(0, wait);
            }
        };
        QTimer::singleShot(0, wait);
        auto chosen = PickRecipients(owner, nullptr, u"amy@kelvo.test;", Tree());
        *waiting = false;
        return chosen;
    };
    const auto chosen = run(nullptr, [](TfrmInviteMuti& picker) {
        Click(*picker.frmUserList, Node(*picker.frmUserList, u"amy", u"A"), Qt::Checked);
        Click(*picker.frmUserList, Node(*picker.frmUserList, u"cy", u"B"), Qt::Checked);
        picker.btnOk->click();
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, u"amy@kelvo.test/pc;cy@kelvo.test/pc;");
    EXPECT_FALSE(run(nullptr, [](TfrmInviteMuti& picker) { picker.btnCancel->click(); }));
    auto* owner = new QWidget;
    EXPECT_FALSE(run(owner, [owner](TfrmInviteMuti&) { owner->deleteLater(); }));
}
