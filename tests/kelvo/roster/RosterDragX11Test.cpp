// The roster tree's drag and drop by the mouse on a real X server (the xvfb
// fixture's): presses and moves through the viewport start the tree's own
// drag, whose loop carries the moves to the drop. Main thread only.
#include "../GuiTestApp.h"
#include "RosterFixture.h"

#include "kelvo/roster/RosterTree.h"

#include <QDrag>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using namespace vx::host::test;

namespace {

class RosterDragTest : public ::testing::Test {
protected:
    void SetUp() override { Make(false); }
    // The tree of one layout, shown.
    void Make(bool multilevel)
    {
        vxtest::GuiApp();
        tree.reset();
        if (multilevel)
            tree = std::make_unique<TVxMultilevelRosterTree>(nullptr, std::make_unique<TContext>());
        else
            tree = std::make_unique<TVxSinglelevelRosterTree>(nullptr, std::make_unique<TContext>());
        tree->SetAllowDragDrop(true);
        tree->Confirm = [](const WideString&) { return true; };
        tree->resize(300, 600);
        tree->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
    }
    TItem& Add(const char16_t* name, const TVxGroupList& groups, const TVxGroupList& resources = {u"pc"})
    {
        items.push_back(MakeCom<TItem>(WideString(name) + u"@kelvo.test", name, groups));
        items.back()->SetOnline(resources);
        return *items.back();
    }
    void Rebuild()
    {
        std::vector<ComPtr<IVxXMPPRosterItem>> all(items.begin(), items.end());
        tree->Store().Rebuild(all);
    }
    QModelIndex Contact(const char16_t* name, const WideString& group)
    {
        return tree->ViewIndex(tree->Store().FindItemNode(WideString(name) + u"@kelvo.test", group, false));
    }
    QModelIndex Group(const WideString& name) { return tree->ViewIndex(tree->Store().FindGroupNode(name)); }
    QPoint TextOf(const QModelIndex& index) { return tree->TextRect(index).center(); }
    // Where the row's expand button is.
    QPoint ButtonOf(const QModelIndex& index)
    {
        const QRect row = tree->visualRect(index);
        return {row.left() - tree->indentation() / 2, row.center().y()};
    }
    QWidget* Viewport() { return tree->viewport(); }

    // Presses at `from`, moves a little (`nudge`, enough to start a drag),
    // and whatever drag that starts is carried by the mouse to `to` and
    // dropped there from inside its own loop. True when a drag ran.
    bool PressAndDrag(QPoint from, QPoint nudge, QPoint to)
    {
        // Qt frees an ended drag later, when the loop turns: one still there
        // from the case before is no drag of this press.
        std::vector<QPointer<QDrag>> before;
        for (QDrag* drag : tree->findChildren<QDrag*>())
            before.emplace_back(drag);
        bool dragged = false;
        QTimer::singleShot(0, [&] {
            // Inside the drag's loop when the tree's drag is running.
            for (QDrag* drag : tree->findChildren<QDrag*>())
                dragged = dragged || std::find(before.begin(), before.end(), drag) == before.end();
            if (!dragged)
                return;
            QTest::mouseMove(Viewport(), to - QPoint(0, 3));
            QTest::mouseMove(Viewport(), to);
            QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, to);
        });
        QTest::mousePress(Viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(Viewport(), from + nudge);
        QTest::mouseMove(Viewport(), from + nudge + nudge);
        if (!dragged) {
            QTest::mouseMove(Viewport(), to);
            QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, to);
        }
        QCoreApplication::processEvents();
        return dragged;
    }

    std::unique_ptr<TVxBaseRosterTree> tree;
    std::vector<ComPtr<TItem>> items;
};

} // namespace

// Contacts dragged by the mouse go to the group they are dropped on: a
// closed group, an open one, the group of the contact whose row they are
// dropped on, two selected contacts at once, a contact pressed beside its
// name. A press on an expand button followed by a small move drags nothing
// (the rows selected before stay), nor does a press beside a group's name.
TEST_F(RosterDragTest, ContactsDraggedByTheMouseGoWhereTheyAreDropped)
{
    const QPoint drag(0, QApplication::startDragDistance() + 4);
    const struct Case {
        const char* name;
        bool closeTarget; // the group B is closed by a click on it first
        bool secondContact; // cy is Ctrl+clicked into the selection first
        bool fromButton; // the press is on bob's expand button, amy selected before
        bool besideName; // the press is on amy's row beside her name, cy selected before
        bool besideGroup; // the press is on group A's row beside its name
        bool ontoContact; // dropped on dan's row, not on the group's
        bool dragRuns;
        TVxGroupList amyAfter, cyAfter;
    } cases[] = {
        {"onto a closed group", true, false, false, false, false, false, true, {u"B"}, {u"A"}},
        {"onto an open group", false, false, false, false, false, false, true, {u"B"}, {u"A"}},
        {"onto another contact's row", false, false, false, false, false, true, true, {u"B"}, {u"A"}},
        {"two contacts together", true, true, false, false, false, false, true, {u"B"}, {u"B"}},
        {"from a press beside a contact's name", false, false, false, true, false, false, true, {u"B"}, {u"A"}},
        {"from a press on an expand button", false, false, true, false, false, false, false, {u"A"}, {u"A"}},
        {"from a press beside a group's name", false, false, false, false, true, false, false, {u"A"}, {u"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        TItem& amy = Add(u"amy", {u"A"});
        Add(u"bob", {u"A"}, {u"home", u"work"});
        TItem& cy = Add(u"cy", {u"A"});
        Add(u"dan", {u"B"});
        Rebuild();
        tree->clearSelection();
        ASSERT_TRUE(tree->isExpanded(Group(u"B")));
        if (c.closeTarget) {
            QTest::mouseClick(Viewport(), Qt::LeftButton, {}, TextOf(Group(u"B")));
            ASSERT_FALSE(tree->isExpanded(Group(u"B")));
        }
        const QModelIndex amyRow = Contact(u"amy", u"A");
        // Pressed beside her name, amy is dragged, not cy pressed before.
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, TextOf(c.besideName ? Contact(u"cy", u"A") : amyRow));
        if (c.secondContact)
            QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::ControlModifier, TextOf(Contact(u"cy", u"A")));
        const QPoint to = c.ontoContact ? TextOf(Contact(u"dan", u"B")) : TextOf(Group(u"B"));
        const QModelIndex bobRow = Contact(u"bob", u"A");
        const bool wasOpen = tree->isExpanded(bobRow);
        const QModelIndex aRow = Group(u"A");
        const QPoint from = c.fromButton    ? ButtonOf(bobRow)
                            : c.besideName  ? QPoint(tree->TextRect(amyRow).right() + 20, TextOf(amyRow).y())
                            : c.besideGroup ? QPoint(tree->TextRect(aRow).right() + 20, TextOf(aRow).y())
                                            : TextOf(amyRow);
        ASSERT_FALSE(c.besideName && tree->TextRect(amyRow).contains(from));
        // From the button the small move leaves it for bob's text.
        const QPoint nudge = c.fromButton ? QPoint(tree->indentation(), 0) : drag;
        EXPECT_EQ(PressAndDrag(from, nudge, to), c.dragRuns);
        EXPECT_EQ(amy.Groups(), c.amyAfter);
        EXPECT_EQ(cy.Groups(), c.cyAfter);
        if (c.fromButton) {
            EXPECT_NE(tree->isExpanded(bobRow), wasOpen);
        } else if (c.besideGroup) {
            EXPECT_TRUE(Group(u"A").isValid());
        } else if (!c.ontoContact) {
            // The drop closes the group it went to; the release that ended
            // the drag is no click that opens it again.
            EXPECT_FALSE(tree->isExpanded(Group(u"B")));
        }
    }
}

// The several-level layout: a selection dropped by the mouse moves each of
// its nodes that can go there, and leaves where it is a node already there
// (a sub-group dropped onto its own parent). Its contacts stay on the
// server's groups and in the view.
TEST_F(RosterDragTest, ASelectionDroppedOntoASubGroupsParentKeepsThatSubGroup)
{
    Make(true);
    const QPoint drag(0, QApplication::startDragDistance() + 4);
    const struct Case {
        const char* name;
        const char16_t* pressed;   // the contact the drag starts on (bob in B, or cy in A)
        bool withSubGroup;         // A\S Ctrl+clicked into the selection
        const char16_t* onto;      // the group dropped on
        TVxGroupList pressedAfter, amyAfter;
    } cases[] = {
        {"a contact and a sub-group onto the sub-group's parent", u"bob", true, u"A", {u"A"}, {u"A\\S"}},
        {"a contact of the parent and its sub-group onto the parent", u"cy", true, u"A", {u"A"}, {u"A\\S"}},
        {"a contact alone onto the sub-group's parent", u"bob", false, u"A", {u"A"}, {u"A\\S"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        TItem& amy = Add(u"amy", {u"A\\S"});
        TItem& bob = Add(u"bob", {u"B"});
        TItem& cy = Add(u"cy", {u"A"});
        Add(u"dan", {u"C"});
        Rebuild();
        tree->clearSelection();
        // Open, as a drop before closed the group it went to.
        for (const char16_t* group : {u"A", u"A\\S", u"B", u"C"})
            tree->expand(Group(group));
        TItem& pressed = std::u16string_view(c.pressed) == u"bob" ? bob : cy;
        const WideString pressedGroup = &pressed == &bob ? u"B" : u"A";
        ASSERT_FALSE(tree->visualRect(Contact(c.pressed, pressedGroup)).isEmpty());
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, TextOf(Contact(c.pressed, pressedGroup)));
        if (c.withSubGroup)
            QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::ControlModifier, TextOf(Group(u"A\\S")));
        EXPECT_TRUE(PressAndDrag(TextOf(Contact(c.pressed, pressedGroup)), drag, TextOf(Group(c.onto))));
        EXPECT_EQ(pressed.Groups(), c.pressedAfter);
        EXPECT_EQ(amy.Groups(), c.amyAfter);
        // amy's row and her sub-group's are still in the view, and A counts
        // her with cy (a moved contact shows in its new group once the
        // server's push comes, which this tree has none of).
        ASSERT_TRUE(Group(u"A\\S").isValid());
        tree->expand(Group(u"A"));
        tree->expand(Group(u"A\\S"));
        ASSERT_TRUE(Contact(u"amy", u"A\\S").isValid());
        EXPECT_FALSE(tree->visualRect(Contact(u"amy", u"A\\S")).isEmpty());
        // Counters are drawn within a tenth of a second.
        const auto shown = [&] { return Group(u"A").data().toString().toStdString(); };
        (void)QTest::qWaitFor([&] { return shown() == "A [2/2]"; }, 5000);
        EXPECT_EQ(shown(), "A [2/2]");
        EXPECT_EQ(Group(u"A\\S").data().toString().toStdString(), "S [1/1]");
    }
}
