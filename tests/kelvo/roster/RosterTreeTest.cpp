// The roster tree on Qt's offscreen platform over roster items without a
// server: the model stays consistent through the store's changes, hidden
// nodes are not shown, texts and counters, editing, and the drop rules.
#include "../GuiTestApp.h"
#include "RosterFixture.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/base/RowTreeAccessible.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/skin/ModSkin.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QHoverEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using namespace vx::host::test;

namespace {

class RosterTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        tree = std::make_unique<TVxSinglelevelRosterTree>(nullptr, std::make_unique<TContext>());
        tester = std::make_unique<QAbstractItemModelTester>(&tree->Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        tree->resize(300, 600);
        tree->show();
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
    TVxRosterNode& Node(const char16_t* name, const WideString& group)
    {
        TVxRosterNode* node = tree->Store().FindItemNode(WideString(name) + u"@kelvo.test", group, false);
        EXPECT_TRUE(node);
        return *node;
    }
    QString Shown(const TVxRosterNode* node) { return tree->ViewIndex(node).data().toString(); }
    // Not in the view, or a hidden row of it.
    bool Hidden(const TVxRosterNode* node)
    {
        const QModelIndex index = tree->ViewIndex(node);
        return !index.isValid() || tree->isRowHidden(index.row(), index.parent());
    }

    std::unique_ptr<TVxSinglelevelRosterTree> tree;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<ComPtr<TItem>> items;
};

} // namespace

TEST_F(RosterTreeTest, ModelFollowsEveryChangeOfTheStore)
{
    Add(u"amy", {u"A", u"normal"});
    TItem& bob = Add(u"bob", {u"A"}, {u"home", u"work"});
    Rebuild();
    TItem& cy = Add(u"cy", {u"B"});
    tree->Store().AddRosterItem(&cy);
    bob.SetOnline({});
    tree->Store().UpdateRosterItem(&bob); // offline: resources go, the node moves last
    bob.SetGroups({u"B"});
    tree->Store().UpdateRosterItem(&bob); // from A to B
    tree->Store().MoveNodeTo(*tree->Store().FindGroupNode(u"B"), tree->Store().FindGroupNode(u"A"));
    tree->Store().RemoveRosterItem(items[0].Get());
    tree->Store().RenameGroup(*tree->Store().FindGroupNode(u"A"), u"C");
    tree->Store().Clear();
    Rebuild();
    // Every node of the store is a row of the view, in the store's order.
    for (TVxRosterNode* node : tree->Store().AllNodes()) {
        const QModelIndex index = tree->ViewIndex(node);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(tree->NodeAt(index), node);
        EXPECT_EQ(index.row(), node->Row());
    }
}

TEST_F(RosterTreeTest, HiddenNodesAreNotShown)
{
    Add(u"amy", {u"A"});
    TItem& bob = Add(u"bob", {u"A"}, {});
    Rebuild();
    EXPECT_FALSE(Hidden(&Node(u"bob", u"A")));
    tree->SetShowOffline(false);
    EXPECT_TRUE(Hidden(&Node(u"bob", u"A")));
    bob.SetOnline({u"pc"});
    tree->Store().UpdateRosterItem(&bob);
    EXPECT_FALSE(Hidden(&Node(u"bob", u"A")));
    // A contact added while hidden comes in hidden.
    TItem& cy = Add(u"cy", {u"A"}, {});
    tree->Store().AddRosterItem(&cy);
    EXPECT_TRUE(Hidden(&Node(u"cy", u"A")));
    tree->ApplyFilter(u"BO");
    EXPECT_TRUE(Hidden(&Node(u"amy", u"A")));
    EXPECT_FALSE(Hidden(&Node(u"bob", u"A")));
    tree->ApplyFilter(u"");
    EXPECT_FALSE(Hidden(&Node(u"amy", u"A")));
}

TEST_F(RosterTreeTest, TextsCountersAndPictures)
{
    TItem& amy = Add(u"amy", {u"A"});
    amy.SetOnline({u"pc"}, XMPPswDnd, u"in a meeting");
    Add(u"bob", {u"A"}, {});
    Add(u"cy", {u"A", u"block"});
    Rebuild();
    TVxRosterNode* group = tree->Store().FindGroupNode(u"A");
    EXPECT_EQ(Shown(group), QStringLiteral("A [1/2]"));
    EXPECT_EQ(tree->ViewIndex(group).data(Qt::EditRole).toString(), QStringLiteral("A"));
    EXPECT_EQ(Shown(tree->Store().GetGeneralGroupNode()), QStringLiteral("General [0/0]"));
    EXPECT_EQ(Shown(&Node(u"amy", u"A")), QStringLiteral("amy - in a meeting"));
    EXPECT_EQ(Shown(&Node(u"bob", u"A")), QStringLiteral("bob"));
    EXPECT_TRUE(tree->ViewIndex(&Node(u"cy", u"block")).data(TVxBaseRosterTree::GhostedRole).toBool());
    EXPECT_FALSE(tree->ViewIndex(&Node(u"amy", u"A")).data(TVxBaseRosterTree::GhostedRole).toBool());
    EXPECT_EQ(tree->ViewIndex(&Node(u"amy", u"A")).data(Qt::ToolTipRole).toString().section('\n', 1, 1),
              QStringLiteral("Subscription: Friend"));
}

TEST_F(RosterTreeTest, EditingRefusesReservedNamesAndTheGeneralGroup)
{
    TItem& amy = Add(u"amy", {u"A"});
    Rebuild();
    QAbstractItemModel* model = tree->model();
    const QModelIndex general = tree->ViewIndex(tree->Store().GetGeneralGroupNode());
    const QModelIndex block = tree->ViewIndex(tree->Store().GetBlockGroupNode());
    EXPECT_FALSE(model->flags(general) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(block) & Qt::ItemIsEditable);
    const QModelIndex a = tree->ViewIndex(tree->Store().FindGroupNode(u"A"));
    for (const char* refused : {"block", "NORMAL", "  ", "General"})
        model->setData(a, QString::fromLatin1(refused), Qt::EditRole);
    // "General" is no reserved name: only the group's shown texts are.
    EXPECT_EQ(amy.Groups(), TVxGroupList{u"General"});
    amy.SetGroups({u"A"});
    model->setData(tree->ViewIndex(&Node(u"amy", u"General")), QStringLiteral(" Amy B. "), Qt::EditRole);
    WideString name;
    amy.Get_Name(&name);
    EXPECT_EQ(name, u"Amy B.");
}

TEST_F(RosterTreeTest, DropRules)
{
    TItem& amy = Add(u"amy", {u"A"});
    Add(u"bob", {u"B"});
    Rebuild();
    TVxRosterStore& store = tree->Store();
    tree->SetAllowDragDrop(true);
    TVxRosterNode& node = Node(u"amy", u"A");
    EXPECT_TRUE(tree->CanDrag(node));
    EXPECT_FALSE(tree->CanDrag(*store.GetGeneralGroupNode()));
    EXPECT_FALSE(tree->CanDrag(*store.GetBlockGroupNode()));
    EXPECT_FALSE(tree->CanDrop(node, store.FindGroupNode(u"A")));   // its own group
    EXPECT_FALSE(tree->CanDrop(node, &node));                       // onto itself: its own group
    EXPECT_TRUE(tree->CanDrop(node, &Node(u"bob", u"B")));          // onto a contact of another group

    std::vector<WideString> asked;
    bool answer = false;
    tree->Confirm = [&](const WideString& question) {
        asked.push_back(question);
        return answer;
    };
    tree->DropNodes({&node}, store.GetBlockGroupNode());
    EXPECT_EQ(asked, std::vector<WideString>{u"Do you Move roster to blockgroup?"});
    EXPECT_EQ(amy.Groups(), TVxGroupList{u"A"});
    answer = true;
    tree->DropNodes({&node}, store.GetBlockGroupNode());
    EXPECT_EQ(amy.Groups(), (TVxGroupList{u"A", u"block"}));
    tree->DropNodes({&node}, &Node(u"bob", u"B"));
    EXPECT_EQ(amy.Groups(), (TVxGroupList{u"B", u"block"}));
    EXPECT_EQ(asked.size(), 2u);

    // A roster push removes one of the dragged contacts while the question is
    // open: the nodes at hand may be gone, so nothing is moved.
    TItem& cy = Add(u"cy", {u"C"});
    TItem& deeItem = Add(u"dee", {u"C"});
    Rebuild();
    TVxRosterNode& dee = Node(u"dee", u"C");
    TVxRosterNode& cyNode = Node(u"cy", u"C");
    tree->Confirm = [&](const WideString&) {
        store.RemoveRosterItem(&cy);
        return true;
    };
    tree->DropNodes({&dee, &cyNode}, store.GetBlockGroupNode());
    EXPECT_EQ(deeItem.Groups(), TVxGroupList{u"C"});
}

// A multi-selection dropped at once: every node is checked on its own (the
// block and General groups stay where they are), and a contact that went
// along with its dragged group is not moved again.
TEST_F(RosterTreeTest, ADropOfSeveralNodesMovesEachMovableNodeOnce)
{
    TItem& amy = Add(u"amy", {u"A"});
    TItem& bob = Add(u"bob", {u"B"});
    TItem& cy = Add(u"cy", {u"C", u"B"});
    TItem& dee = Add(u"dee", {u"block"});
    TItem& eve = Add(u"eve", {});
    Rebuild();
    TVxRosterStore& store = tree->Store();
    tree->SetAllowDragDrop(true);
    tree->Confirm = [](const WideString&) { return true; };

    // Group C with its own contact cy, whom the target already shows: moving
    // the group drops cy's node in C before the loop reaches it.
    tree->DropNodes({store.FindGroupNode(u"C"), &Node(u"cy", u"C")}, &Node(u"bob", u"B"));
    EXPECT_EQ(cy.Groups(), TVxGroupList{u"B"});
    EXPECT_EQ(store.FindGroupNode(u"C"), nullptr);

    // The block and General groups carried along by Ctrl+click stay.
    tree->DropNodes({&Node(u"amy", u"A"), store.GetBlockGroupNode(), store.GetGeneralGroupNode()},
                    store.FindGroupNode(u"B"));
    EXPECT_EQ(amy.Groups(), TVxGroupList{u"B"});
    EXPECT_EQ(dee.Groups(), TVxGroupList{u"block"});
    EXPECT_EQ(eve.Groups(), TVxGroupList{});
    EXPECT_EQ(bob.Groups(), TVxGroupList{u"B"});
}

// A drop where a node already is, or of a group into itself or below
// itself, is refused while it is dragged (the drag's rule), in both layouts;
// and a node of a selection dropped onto its own group keeps its groups as
// the server has them, even spelt otherwise than the group's node.
TEST_F(RosterTreeTest, ADropWhereANodeAlreadyIsIsRefused)
{
    Add(u"amy", {u"A"});
    Add(u"bob", {u"A\\S"});
    TItem& cy = Add(u"cy", {u"B"});
    for (const bool multilevel : {false, true}) {
        SCOPED_TRACE(multilevel ? "several levels" : "one level");
        std::unique_ptr<TVxBaseRosterTree> layout;
        if (multilevel)
            layout = std::make_unique<TVxMultilevelRosterTree>(nullptr, std::make_unique<TContext>());
        else
            layout = std::make_unique<TVxSinglelevelRosterTree>(nullptr, std::make_unique<TContext>());
        TVxRosterStore& store = layout->Store();
        store.Rebuild(std::vector<ComPtr<IVxXMPPRosterItem>>(items.begin(), items.end()));
        layout->SetAllowDragDrop(true);
        // At one level "A\S" is a group of its own beside A.
        const WideString sub = u"A\\S";
        const auto contact = [&](const char16_t* name, const WideString& group) {
            return store.FindItemNode(WideString(name) + u"@kelvo.test", group, false);
        };
        TVxRosterNode* a = store.FindGroupNode(u"A");
        TVxRosterNode* s = store.FindGroupNode(sub);
        ASSERT_TRUE(a && s && contact(u"amy", u"A") && contact(u"bob", sub));
        struct Case {
            const char* name;
            TVxRosterNode* dragged;
            TVxRosterNode* target;
            bool accepted;
        };
        const Case cases[] = {
            {"a group onto itself", a, a, false},
            {"a group onto its own contact", a, contact(u"amy", u"A"), false},
            {"a group onto its sub-group", a, s, !multilevel},
            {"a group onto a contact of its sub-group", a, contact(u"bob", sub), !multilevel},
            {"a sub-group onto its own parent", s, a, !multilevel},
            {"a group onto another", s, store.FindGroupNode(u"B"), true},
            {"a contact onto its own group", contact(u"amy", u"A"), a, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(layout->CanDrop(*c.dragged, c.target), c.accepted);
        }
    }

    // One level: the server has dee in "friends", shown in the group
    // "Friends". Dropped onto it along with cy, dee's groups stay as they are.
    TItem& eve = Add(u"eve", {u"Friends"});
    TItem& dee = Add(u"dee", {u"friends"});
    Rebuild();
    TVxRosterStore& store = tree->Store();
    tree->SetAllowDragDrop(true);
    TVxRosterNode* friends = store.FindGroupNode(u"Friends");
    ASSERT_EQ(Node(u"dee", u"friends").Parent(), friends);
    tree->DropNodes({&Node(u"cy", u"B"), &Node(u"dee", u"friends")}, friends);
    EXPECT_EQ(cy.Groups(), TVxGroupList{u"Friends"});
    EXPECT_EQ(dee.Groups(), TVxGroupList{u"friends"});
    EXPECT_EQ(eve.Groups(), TVxGroupList{u"Friends"});
}

TEST_F(RosterTreeTest, PickerCheckBoxesPassTheirStateDownAndShowItUp)
{
    Add(u"amy", {u"A"});
    Add(u"bob", {u"A"}, {u"home", u"work"});
    Add(u"cy", {u"B"});
    Add(u"dan", {u"B"}, {});
    Rebuild();
    TVxRosterNode& a = *tree->Store().FindGroupNode(u"A");
    TVxRosterNode& bob = Node(u"bob", u"A");
    EXPECT_TRUE(tree->ViewIndex(&a).data(Qt::CheckStateRole).isNull());
    tree->SetCheckSupport(true);
    EXPECT_TRUE(tree->HasTriStateBox(a));
    EXPECT_TRUE(tree->HasTriStateBox(bob));
    EXPECT_FALSE(tree->HasTriStateBox(*bob.Child(0)));
    EXPECT_FALSE(tree->HasTriStateBox(Node(u"amy", u"A")));
    std::vector<TVxRosterNode*> told;
    tree->OnRosterTreeChecked = [&](TVxBaseRosterTree* sender, TVxRosterNode* node) {
        EXPECT_EQ(sender, tree.get());
        told.push_back(node);
    };

    // A group checks everything below it; its contact with resources lists them instead of itself.
    tree->SetNodeChecked(a, true);
    EXPECT_EQ(tree->GetCheckedJIDs(),
              (std::vector<WideString>{u"amy@kelvo.test/pc", u"bob@kelvo.test/home", u"bob@kelvo.test/work"}));
    EXPECT_EQ(told, std::vector<TVxRosterNode*>{&a});
    // One resource unchecked: its contact and the group show "some".
    tree->SetNodeChecked(*bob.Child(1), false);
    EXPECT_EQ(bob.CheckState, Qt::PartiallyChecked);
    EXPECT_EQ(a.CheckState, Qt::PartiallyChecked);
    EXPECT_EQ(tree->ViewIndex(&a).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // Without resources shown, a checked contact lists itself (the JID of its node).
    tree->SetNodeChecked(bob, true);
    EXPECT_EQ(a.CheckState, Qt::Checked);
    tree->SetShowResources(false);
    EXPECT_EQ(tree->GetCheckedJIDs(), (std::vector<WideString>{u"amy@kelvo.test/pc", u"bob@kelvo.test/home"}));

    // Checking by JID (resources compared): only visible nodes.
    tree->SetShowOffline(false);
    tree->CheckJIDs({u"cy@kelvo.test/pc", u"dan@kelvo.test", u"cy@kelvo.test/other"});
    EXPECT_EQ(Node(u"dan", u"B").CheckState, Qt::Unchecked);
    EXPECT_EQ(tree->Store().FindGroupNode(u"B")->CheckState, Qt::PartiallyChecked);
    EXPECT_EQ(tree->GetCheckedJIDs(),
              (std::vector<WideString>{u"amy@kelvo.test/pc", u"bob@kelvo.test/home", u"cy@kelvo.test/pc"}));

    // A click on a box toggles it.
    TVxRosterNode& amy = Node(u"amy", u"A");
    const QRect row = tree->visualRect(tree->ViewIndex(&amy));
    const int box = tree->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, tree.get());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + box / 2 + 3, row.center().y()));
    EXPECT_EQ(amy.CheckState, Qt::Unchecked);
    EXPECT_EQ(a.CheckState, Qt::PartiallyChecked);
}

namespace {

// The view shows exactly the store's visible nodes below visible parents, in
// the store's order or its reverse.
void ExpectViewAsStore(TVxBaseRosterTree& tree, const TVxRosterNode& parent, const QModelIndex& viewParent,
                       bool descending, const std::string& step)
{
    std::vector<const TVxRosterNode*> visible;
    for (const auto& child : parent.Children())
        if (child->Visible())
            visible.push_back(child.get());
    if (descending)
        std::reverse(visible.begin(), visible.end());
    const QAbstractItemModel* model = tree.model();
    ASSERT_EQ(model->rowCount(viewParent), static_cast<int>(visible.size())) << step;
    for (std::size_t row = 0; row < visible.size(); ++row) {
        const QModelIndex index = model->index(static_cast<int>(row), 0, viewParent);
        ASSERT_EQ(tree.NodeAt(index), visible[row]) << step << " row " << row;
        EXPECT_EQ(tree.ViewIndex(visible[row]), index) << step;
        ExpectViewAsStore(tree, *visible[row], index, descending, step);
    }
}

// The rows below open nodes, in tree order: what the view shows.
std::vector<QModelIndex> RowsInTreeOrder(TVxBaseRosterTree& tree)
{
    const QAbstractItemModel* model = tree.model();
    std::vector<QModelIndex> shown;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            shown.push_back(index);
            if (tree.isExpanded(index))
                walk(index);
        }
    };
    walk({});
    return shown;
}

// The view lays out the rows below open nodes one under the other in tree
// order, each where a click finds it.
void ExpectLinesInTreeOrder(TVxBaseRosterTree& tree, const std::string& step)
{
    const std::vector<QModelIndex> shown = RowsInTreeOrder(tree);
    ASSERT_EQ(tree.ShownRows(), static_cast<int>(shown.size())) << step;
    for (std::size_t line = 0; line < shown.size(); ++line) {
        tree.scrollTo(shown[line]);
        const QRect first = tree.visualRect(shown.front());
        const QRect rect = tree.visualRect(shown[line]);
        ASSERT_EQ(rect.top() - first.top(), static_cast<int>(line) * first.height()) << step << " line " << line;
        EXPECT_EQ(tree.indexAt(QPoint(rect.left() + 1, rect.center().y())), shown[line]) << step << " line " << line;
    }
}

} // namespace

TEST_F(RosterTreeTest, ViewShowsTheVisibleNodesInOrderThroughEveryChange)
{
    TItem& amy = Add(u"amy", {u"A"});
    TItem& bob = Add(u"bob", {u"A"}, {});
    TItem& cy = Add(u"cy", {u"A"}, {u"home", u"work"});
    Add(u"dan", {u"A", u"block"}, {});
    TItem& eve = Add(u"eve", {u"B"});
    TItem& fay = Add(u"fay", {u"B"});
    Rebuild();
    TVxRosterStore& store = tree->Store();
    const struct {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"offline hidden", [&] { tree->SetShowOffline(false); }},
        {"online past hidden siblings", [&] {
             bob.SetOnline({u"pc"});
             store.UpdateRosterItem(&bob);
         }},
        {"offline while hidden ones follow", [&] {
             amy.SetOnline({});
             store.UpdateRosterItem(&amy);
         }},
        {"resources gone and back", [&] {
             cy.SetOnline({u"home"});
             store.UpdateRosterItem(&cy);
             cy.SetOnline({u"home", u"work", u"car"});
             store.UpdateRosterItem(&cy);
         }},
        {"block group hidden", [&] { tree->SetHideBlockGroup(true); }},
        {"moved into the hidden block group", [&] {
             fay.SetGroups({u"block"});
             store.UpdateRosterItem(&fay);
         }},
        {"block group shown", [&] { tree->SetHideBlockGroup(false); }},
        {"a group moved into another", [&] { store.MoveNodeTo(*store.FindGroupNode(u"B"), store.FindGroupNode(u"A")); }},
        {"filter", [&] { tree->ApplyFilter(u"Y"); }},
        {"filter cleared", [&] { tree->ApplyFilter(u""); }},
        {"offline shown", [&] { tree->SetShowOffline(true); }},
        {"a group closed", [&] { tree->collapse(tree->ViewIndex(store.FindGroupNode(u"A"))); }},
        {"a contact closed", [&] { tree->collapse(tree->ViewIndex(&Node(u"cy", u"A"))); }},
        {"resources while closed", [&] {
             cy.SetOnline({u"home"});
             store.UpdateRosterItem(&cy);
         }},
        {"the group opened", [&] { tree->expand(tree->ViewIndex(store.FindGroupNode(u"A"))); }},
        {"resources hidden", [&] { tree->SetShowResources(false); }},
        {"removed", [&] { store.RemoveRosterItem(&cy); }},
    };
    for (const bool descending : {false, true}) {
        tree->SetShowOffline(true);
        tree->SetShowResources(true);
        tree->SetHideBlockGroup(false);
        amy.SetOnline({u"pc"});
        bob.SetOnline({});
        cy.SetOnline({u"home", u"work"});
        eve.SetGroups({u"B"}); // the group's move changed it
        fay.SetGroups({u"B"});
        Rebuild();
        tree->SetSortDirection(descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        ExpectViewAsStore(*tree, store.Root(), {}, descending, "rebuilt");
        ExpectLinesInTreeOrder(*tree, "rebuilt");
        for (const auto& step : steps) {
            step.act();
            ExpectViewAsStore(*tree, store.Root(), {}, descending, step.name);
            ExpectLinesInTreeOrder(*tree, step.name);
        }
    }
    // The direction turns back with the view's open nodes kept.
    tree->collapse(tree->ViewIndex(store.FindGroupNode(u"A")));
    tree->SetSortDirection(Qt::AscendingOrder);
    ExpectViewAsStore(*tree, store.Root(), {}, false, "ascending again");
    EXPECT_FALSE(tree->isExpanded(tree->ViewIndex(store.FindGroupNode(u"A"))));
    EXPECT_TRUE(tree->isExpanded(tree->ViewIndex(store.GetGeneralGroupNode())));
}

// Keys and the mouse follow the rows as they are laid out: Down goes to the
// next line, Left closes an open node and then goes to its parent, Right
// opens a closed node and then enters it, and a click on a node's expand
// button opens or closes it and selects nothing. A row without children has
// no button: a press where one would be selects the row, as does a drag
// through there.
TEST_F(RosterTreeTest, KeysAndTheExpandButtonFollowTheRows)
{
    Add(u"amy", {u"A"});
    Add(u"bob", {u"A"}, {u"home", u"work"});
    Rebuild();
    const QModelIndex a = tree->ViewIndex(tree->Store().FindGroupNode(u"A"));
    const QModelIndex amy = tree->ViewIndex(&Node(u"amy", u"A"));
    const QModelIndex bob = tree->ViewIndex(&Node(u"bob", u"A"));
    ASSERT_TRUE(tree->isExpanded(bob));
    tree->setCurrentIndex(a);
    const struct {
        Qt::Key key;
        QModelIndex current;
        bool bobOpen;
    } keys[] = {
        {Qt::Key_Down, amy, true},  {Qt::Key_Down, bob, true},   {Qt::Key_Left, bob, false},
        {Qt::Key_Left, a, false},   {Qt::Key_Down, amy, false},  {Qt::Key_Down, bob, false},
        {Qt::Key_Right, bob, true}, {Qt::Key_Right, tree->ViewIndex(Node(u"bob", u"A").Child(0)), true},
    };
    for (const auto& k : keys) {
        QTest::keyClick(tree.get(), k.key);
        EXPECT_EQ(tree->currentIndex(), k.current) << k.key;
        EXPECT_EQ(tree->isExpanded(bob), k.bobOpen) << k.key;
    }
    tree->selectionModel()->clear();
    const QModelIndex home = tree->ViewIndex(Node(u"bob", u"A").Child(0));
    const QRect row = tree->visualRect(bob);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() - tree->indentation() / 2, row.center().y()));
    EXPECT_FALSE(tree->isExpanded(bob));
    EXPECT_TRUE(tree->selectionModel()->selectedRows().isEmpty());
    EXPECT_NE(tree->indexAt(QPoint(row.left() + 1, row.bottom() + 2)), home);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() - tree->indentation() / 2, row.center().y()));
    EXPECT_TRUE(tree->isExpanded(bob));
    EXPECT_EQ(tree->indexAt(QPoint(row.left() + 1, row.bottom() + 2)), home);

    const auto strip = [&](const QModelIndex& index) {
        const QRect rect = tree->visualRect(index);
        return QPoint(rect.left() - tree->indentation() / 2, rect.center().y());
    };
    // The selected rows' texts in order.
    const auto names = [](const std::vector<QModelIndex>& indexes) {
        std::vector<QModelIndex> rows = indexes;
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> texts;
        for (const QModelIndex& index : rows)
            texts.push_back(index.data().toString().toStdString());
        return texts;
    };
    const auto selected = [&] {
        const QModelIndexList rows = tree->selectionModel()->selectedRows();
        return names(std::vector<QModelIndex>(rows.begin(), rows.end()));
    };
    ASSERT_EQ(tree->model()->rowCount(amy), 0);
    ASSERT_EQ(tree->model()->rowCount(home), 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, strip(amy));
    EXPECT_EQ(tree->currentIndex(), amy);
    EXPECT_EQ(selected(), names({amy}));
    tree->selectionModel()->clear();
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(amy).center());
    QTest::mouseMove(tree->viewport(), strip(home));
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, strip(home));
    EXPECT_EQ(selected(), names({amy, bob, home}));
    EXPECT_TRUE(tree->isExpanded(bob));
}

// Shift extends the selection from its anchor though the anchor has scrolled
// above the viewport: a Shift+click selects every row from the anchor to the
// clicked one, and Shift+Down past the bottom keeps the rows that scroll off
// the top.
TEST_F(RosterTreeTest, ShiftSelectsFromAnAnchorScrolledAboveTheViewport)
{
    for (int i = 0; i < 80; ++i)
        Add(Utf8ToWide("c" + std::to_string(100 + i)).c_str(), {u"A"});
    Rebuild();
    const QModelIndex a = tree->ViewIndex(tree->Store().FindGroupNode(u"A"));
    ASSERT_EQ(tree->model()->rowCount(a), 80);
    const auto contact = [&](int row) { return tree->model()->index(row, 0, a); };
    const auto selected = [&] {
        std::vector<int> rows;
        for (const QModelIndex& index : tree->selectionModel()->selectedRows()) {
            EXPECT_EQ(index.parent(), a);
            rows.push_back(index.row());
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const auto range = [](int first, int last) {
        std::vector<int> rows;
        for (int row = first; row <= last; ++row)
            rows.push_back(row);
        return rows;
    };
    tree->setFocus();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(contact(2)).center());
    ASSERT_EQ(selected(), range(2, 2));
    const int visible = tree->viewport()->height() / tree->visualRect(contact(2)).height();
    ASSERT_LT(visible, 40);
    ASSERT_EQ(tree->model()->rowCount(contact(2)), 0); // one line a contact

    tree->verticalScrollBar()->setValue(20);
    ASSERT_LT(tree->visualRect(contact(2)).bottom(), 0);
    ASSERT_TRUE(tree->viewport()->rect().contains(tree->TextRect(contact(30)).center()));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier, tree->TextRect(contact(30)).center());
    EXPECT_EQ(tree->currentIndex(), contact(30));
    EXPECT_EQ(selected(), range(2, 30));

    // Down to a row below the viewport and on: the view scrolls with it.
    const int downs = visible + 5;
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(tree.get(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(tree->currentIndex(), contact(30 + downs));
    EXPECT_GT(tree->verticalScrollBar()->value(), 20);
    EXPECT_EQ(selected(), range(2, 30 + downs));
}

namespace {

// Paints as the tree's own delegate and notes the rows painted as under the mouse.
class THoverSpy : public QStyledItemDelegate {
public:
    explicit THoverSpy(QAbstractItemDelegate& inner) : FInner(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (option.state & QStyle::State_MouseOver)
            Hovered.push_back(index.data().toString().toStdString());
        FInner.paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return FInner.sizeHint(option, index);
    }

    mutable std::vector<std::string> Hovered;

private:
    QAbstractItemDelegate& FInner;
};

} // namespace

// The rows move under a mouse that stays (the wheel): the row under it now is
// the one highlighted, and the view tells it has entered it.
TEST_F(RosterTreeTest, TheRowUnderTheMouseIsHighlightedAfterAScroll)
{
    for (int i = 0; i < 80; ++i)
        Add(Utf8ToWide("c" + std::to_string(100 + i)).c_str(), {u"A"});
    Rebuild();
    const QModelIndex a = tree->ViewIndex(tree->Store().FindGroupNode(u"A"));
    const auto contact = [&](int row) { return tree->model()->index(row, 0, a); };
    const auto name = [&](int row) { return contact(row).data().toString().toStdString(); };
    QAbstractItemDelegate* own = tree->itemDelegate();
    THoverSpy spy(*own);
    tree->setItemDelegate(&spy);
    const QPoint at = tree->TextRect(contact(5)).center();
    QCursor::setPos(tree->viewport()->mapToGlobal(at));
    QHoverEvent move(QEvent::HoverMove, at, tree->viewport()->mapToGlobal(at), at);
    QCoreApplication::sendEvent(tree->viewport(), &move);
    tree->viewport()->grab();
    EXPECT_EQ(spy.Hovered, std::vector<std::string>{name(5)});

    QSignalSpy entered(tree.get(), &QAbstractItemView::entered);
    tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->value() + 10);
    ASSERT_EQ(tree->indexAt(at), contact(15));
    spy.Hovered.clear();
    tree->viewport()->grab();
    EXPECT_EQ(spy.Hovered, std::vector<std::string>{name(15)});
    ASSERT_EQ(entered.size(), 1);
    EXPECT_EQ(entered.front().front().value<QModelIndex>(), contact(15));
    tree->setItemDelegate(own);
}

// Clicks count on a node's text, and on a group's open or closed sign: a
// click there opens or closes the node, a double click selects a contact
// (and would open a chat with it); beside the text neither does anything.
TEST_F(RosterTreeTest, ClicksCountOnANodesTextOnly)
{
    TmodSkin skin; // the pictures, the groups' signs among them
    Add(u"amy", {u"A"});
    Add(u"bob", {u"A"}, {u"home", u"work"});
    Rebuild();
    const QModelIndex a = tree->ViewIndex(tree->Store().FindGroupNode(u"A"));
    const QModelIndex amy = tree->ViewIndex(&Node(u"amy", u"A"));
    ASSERT_TRUE(tree->isExpanded(a));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(a).center());
    EXPECT_FALSE(tree->isExpanded(a));
    EXPECT_FALSE(tree->visualRect(amy).isValid()); // below a closed group
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(a).center());
    EXPECT_TRUE(tree->isExpanded(a));
    // The group's open or closed sign, drawn before its name, toggles it too.
    const QRect sign = tree->SignRect(a);
    ASSERT_FALSE(sign.isEmpty());
    ASSERT_LT(sign.right(), tree->TextRect(a).left());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, sign.center());
    EXPECT_FALSE(tree->isExpanded(a));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, sign.center());
    EXPECT_TRUE(tree->isExpanded(a));
    // A contact's picture is no sign, though bob's resources are rows below him.
    EXPECT_TRUE(tree->SignRect(amy).isEmpty());
    const QModelIndex bob = tree->ViewIndex(&Node(u"bob", u"A"));
    ASSERT_TRUE(tree->model()->hasChildren(bob));
    EXPECT_TRUE(tree->SignRect(bob).isEmpty());
    const QRect beside = tree->TextRect(amy).translated(tree->TextRect(amy).width() + 20, 0);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, beside.center());
    EXPECT_TRUE(tree->GetSelectedJID().empty());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(amy).center());
    EXPECT_EQ(tree->GetSelectedJID(), u"amy@kelvo.test/pc");
}

TEST_F(RosterTreeTest, NodesTheUserClosedStayClosed)
{
    TItem& bob = Add(u"bob", {u"A"}, {u"home", u"work"});
    TItem& cy = Add(u"cy", {u"A"}, {u"home", u"work"});
    TItem& dan = Add(u"dan", {u"A"}, {});
    Add(u"eve", {u"block"});
    Rebuild();
    TVxRosterStore& store = tree->Store();
    const auto open = [&](const TVxRosterNode* node) { return tree->isExpanded(tree->ViewIndex(node)); };
    EXPECT_TRUE(open(&Node(u"bob", u"A")));
    tree->collapse(tree->ViewIndex(&Node(u"bob", u"A")));
    tree->collapse(tree->ViewIndex(store.GetBlockGroupNode()));
    // New resources: the closed contact stays closed, the others open.
    for (TItem* item : {&bob, &cy, &dan}) {
        item->SetOnline({u"home", u"work", u"car"});
        store.UpdateRosterItem(item);
    }
    EXPECT_FALSE(open(&Node(u"bob", u"A")));
    EXPECT_TRUE(open(&Node(u"cy", u"A")));
    EXPECT_TRUE(open(&Node(u"dan", u"A")));
    // Hidden and shown again.
    tree->SetShowOffline(false);
    for (TItem* item : {&bob, &cy}) {
        item->SetOnline({});
        store.UpdateRosterItem(item);
        EXPECT_TRUE(Hidden(&Node(item == &bob ? u"bob" : u"cy", u"A")));
        item->SetOnline({u"home", u"work"});
        store.UpdateRosterItem(item);
    }
    tree->SetHideBlockGroup(true);
    tree->SetHideBlockGroup(false);
    EXPECT_FALSE(open(&Node(u"bob", u"A")));
    EXPECT_TRUE(open(&Node(u"cy", u"A")));
    EXPECT_FALSE(open(store.GetBlockGroupNode()));
    EXPECT_TRUE(open(store.FindGroupNode(u"A")));
    // Opened again by the user, it stays open.
    tree->expand(tree->ViewIndex(&Node(u"bob", u"A")));
    bob.SetOnline({u"home"});
    store.UpdateRosterItem(&bob);
    bob.SetOnline({u"home", u"work"});
    store.UpdateRosterItem(&bob);
    EXPECT_TRUE(open(&Node(u"bob", u"A")));
}

// A burst of changes in one turn of the loop (a large roster's fill at login)
// is shown in one reset when the loop turns: every visible node in order,
// the nodes the user closed still closed, the focused and selected nodes
// kept, and a selected node removed meanwhile not brought back.
TEST_F(RosterTreeTest, ABurstOfChangesIsShownAtOnceKeepingWhatTheUserHad)
{
    Add(u"amy", {u"A"});
    Add(u"bob", {u"A"}, {u"home", u"work"});
    TItem& cy = Add(u"cy", {u"A"}, {u"home", u"work"});
    Rebuild();
    QCoreApplication::processEvents();
    TVxRosterStore& store = tree->Store();
    tree->collapse(tree->ViewIndex(&Node(u"cy", u"A")));
    const TVxRosterNode* bob = &Node(u"bob", u"A");
    tree->SelectNode(tree->ViewIndex(&Node(u"amy", u"A")));
    tree->SelectNode(tree->ViewIndex(bob));

    const ComPtr<TItem> amy = items[0];
    for (int i = 0; i < TVxRosterModel::kBurst + 50; ++i) {
        TItem& item = Add(Utf8ToWide("many" + std::to_string(i)).c_str(), {i % 2 ? u"A" : u"Big"},
                          i % 3 ? TVxGroupList{u"pc"} : TVxGroupList{});
        store.AddRosterItem(&item);
    }
    store.RemoveRosterItem(amy.Get()); // selected when the burst began
    cy.SetOnline({u"home", u"work", u"car"});
    store.UpdateRosterItem(&cy);
    EXPECT_TRUE(tree->Model().Detached());
    EXPECT_EQ(tree->model()->rowCount(), 0);

    QCoreApplication::processEvents();
    ASSERT_FALSE(tree->Model().Detached());
    ExpectViewAsStore(*tree, store.Root(), {}, false, "after the burst");
    EXPECT_TRUE(tree->isExpanded(tree->ViewIndex(store.FindGroupNode(u"Big"))));
    EXPECT_TRUE(tree->isExpanded(tree->ViewIndex(bob)));
    EXPECT_FALSE(tree->isExpanded(tree->ViewIndex(&Node(u"cy", u"A"))));
    EXPECT_EQ(tree->NodeAt(tree->currentIndex()), bob);
    std::vector<const TVxRosterNode*> selected;
    for (const QModelIndex& index : tree->selectionModel()->selectedRows())
        selected.push_back(tree->NodeAt(index));
    EXPECT_EQ(selected, std::vector<const TVxRosterNode*>{bob});

    // The next turn's changes are told row by row again.
    cy.SetOnline({});
    store.UpdateRosterItem(&cy);
    EXPECT_FALSE(tree->Model().Detached());
    ExpectViewAsStore(*tree, store.Root(), {}, false, "a change after the burst");
}

// A contact controls its status and (through its card) how it is named: a
// row shows one line of it, a heading, and no control turns it around.
TEST_F(RosterTreeTest, OutsideTextShowsAsAHeadingTurnedByNothing)
{
    const WideString huge = u"\u202Egpj.exe " + WideString(1 << 20, u'x');
    struct Case {
        const char* name;
        const char16_t* contact;
        WideString status;
        QString starts;
    };
    const Case cases[] = {
        {"a megabyte of status", u"amy", huge, QStringLiteral("amy - [U+202E]gpj.exe xxx")},
        {"a look-alike name", u"amy\u00A0\u202E", u"away", QStringLiteral("amy\u00A0[U+202E] - away")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        Add(c.contact, {u"A"}).SetOnline({u"pc"}, XMPPswAway, c.status);
        Rebuild();
        const QModelIndex row = tree->ViewIndex(&Node(c.contact, u"A"));
        const QString shown = row.data().toString();
        EXPECT_TRUE(shown.startsWith(c.starts)) << shown.left(80).toStdString();
        EXPECT_LE(shown.size(), kOutsideHeadingLimit + 1);
        EXPECT_FALSE(shown.contains(QChar(0x202E)));
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.status.size() > 1000);
    }
}

namespace {

int LineOf(TVxBaseRosterTree& tree, const QModelIndex& index)
{
    const std::vector<QModelIndex> shown = RowsInTreeOrder(tree);
    const auto found = std::find(shown.begin(), shown.end(), index);
    return found == shown.end() ? -1 : static_cast<int>(found - shown.begin());
}

// What an assistive tool heard of the view.
struct THeard {
    QAccessible::Event Type;
    int Child;
    QString Name;
};
std::vector<THeard> heard;
const QObject* heardFrom = nullptr;

void Hear(QAccessibleEvent* event)
{
    if (event->object() != heardFrom)
        return;
    QAccessibleInterface* about = event->accessibleInterface();
    heard.push_back({event->type(), event->child(), about ? about->text(QAccessible::Name) : QString()});
}

} // namespace

// A screen reader sees the tree as the view lays it out: its children are
// the rows shown, in order, each named by its text, where it is drawn, open
// or closed as the view shows it; opening and closing a group through its
// row's action opens and closes it in the view and in the store; a row below
// a closed group is no child; the row of a node that went is no longer
// valid, and QTreeView's own expand through a QTreeView pointer does not
// unfold a group the view keeps closed.
TEST_F(RosterTreeTest, AssistiveToolsSeeTheRowsTheViewShows)
{
    Add(u"amy", {u"A"});
    TItem& bob = Add(u"bob", {u"A"}, {u"home", u"work"});
    Add(u"cy", {u"B"});
    Rebuild();
    TVxRosterStore& store = tree->Store();
    TVxRosterNode& b = *store.FindGroupNode(u"B");
    const QModelIndex bIndex = tree->ViewIndex(&b);
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(tree.get());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->role(), QAccessible::Tree);
    const auto expectRowsAsShown = [&](const std::string& step) {
        const std::vector<QModelIndex> shown = RowsInTreeOrder(*tree);
        ASSERT_EQ(view->childCount(), static_cast<int>(shown.size())) << step;
        QAccessibleTableInterface* table = view->tableInterface();
        ASSERT_TRUE(table) << step;
        EXPECT_EQ(table->rowCount(), static_cast<int>(shown.size())) << step;
        EXPECT_EQ(table->columnCount(), 1) << step;
        for (int line = 0; line < static_cast<int>(shown.size()); ++line) {
            QAccessibleInterface* row = view->child(line);
            ASSERT_TRUE(row && row->isValid()) << step << " line " << line;
            EXPECT_EQ(row->role(), QAccessible::TreeItem);
            EXPECT_EQ(row->text(QAccessible::Name), shown[line].data().toString()) << step << " line " << line;
            EXPECT_EQ(row->parent(), view);
            EXPECT_EQ(view->indexOfChild(row), line) << step;
            EXPECT_EQ(table->cellAt(line, 0), row) << step;
            const QRect drawn = tree->visualRect(shown[line]);
            EXPECT_EQ(row->rect(), drawn.translated(tree->viewport()->mapToGlobal(QPoint(0, 0)))) << step;
            EXPECT_EQ(view->childAt(row->rect().center().x(), row->rect().center().y()), row) << step;
            const bool parent = tree->model()->hasChildren(shown[line]);
            EXPECT_EQ(row->state().expandable, parent) << step << " line " << line;
            EXPECT_EQ(row->state().expanded, parent && tree->isExpanded(shown[line])) << step << " line " << line;
            EXPECT_FALSE(row->state().invisible) << step << " line " << line;
        }
    };
    expectRowsAsShown("all open");

    QAccessibleInterface* bRow = view->child(LineOf(*tree, bIndex));
    QAccessibleInterface* cyRow = view->child(LineOf(*tree, tree->ViewIndex(&Node(u"cy", u"B"))));
    ASSERT_TRUE(bRow && bRow->actionInterface() && cyRow);
    const int allOpen = view->childCount();
    struct Step {
        const char* name;
        QString action;
        bool open;
    };
    const Step steps[] = {
        {"closed by its row", QStringLiteral("collapse"), false},
        {"opened by its row", QStringLiteral("expand"), true},
        {"closed again", QStringLiteral("collapse"), false},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(bRow->actionInterface()->actionNames().contains(step.action)) << step.name;
        bRow->actionInterface()->doAction(step.action);
        EXPECT_EQ(tree->isExpanded(bIndex), step.open) << step.name;
        EXPECT_EQ(b.Folded, !step.open) << step.name;
        EXPECT_EQ(view->childCount(), step.open ? allOpen : allOpen - 1) << step.name;
        EXPECT_EQ(view->indexOfChild(cyRow), step.open ? LineOf(*tree, bIndex) + 1 : -1) << step.name;
        EXPECT_EQ(cyRow->state().invisible, !step.open) << step.name;
        expectRowsAsShown(step.name);
    }
    // QTreeView's own expand opens QTreeView's rows, which the view does not
    // show: the group stays folded.
    static_cast<QTreeView&>(*tree).expand(bIndex);
    EXPECT_FALSE(tree->isExpanded(bIndex));
    EXPECT_TRUE(b.Folded);
    expectRowsAsShown("QTreeView's expand");

    const QAccessible::Id bobRow = QAccessible::uniqueId(view->child(LineOf(*tree, tree->ViewIndex(&Node(u"bob", u"A")))));
    store.RemoveRosterItem(&bob);
    QAccessibleInterface* gone = QAccessible::accessibleInterface(bobRow);
    EXPECT_TRUE(!gone || !gone->isValid());
    expectRowsAsShown("bob removed");
    Rebuild();
    expectRowsAsShown("rebuilt");
}

// Moving the current row with the keys tells a screen reader the row that
// has the focus now and that it is the one selected; closing it with a key,
// that its state changed.
TEST_F(RosterTreeTest, AssistiveToolsHearTheFocusMoveWithTheKeys)
{
    Add(u"amy", {u"A"});
    Add(u"bob", {u"A"}, {u"home", u"work"});
    Rebuild();
    tree->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tree.get()));
    tree->setFocus();
    ASSERT_TRUE(tree->hasFocus());
    tree->setCurrentIndex(tree->ViewIndex(tree->Store().FindGroupNode(u"A")));
    ASSERT_TRUE(QAccessible::queryAccessibleInterface(tree.get()));
    // Qt hands the announcements to assistive tools only where a platform
    // bridge is on, which the offscreen platform has not: a listener hears them.
    heard.clear();
    heardFrom = tree.get();
    const RowTreeAccessibility::TListener before = RowTreeAccessibility::SetListener(&Hear);
    const QModelIndex amy = tree->ViewIndex(&Node(u"amy", u"A"));
    const QModelIndex bob = tree->ViewIndex(&Node(u"bob", u"A"));
    const struct {
        Qt::Key key;
        QModelIndex current;
        std::vector<std::vector<QAccessible::Event>> told;
    } keys[] = {
        {Qt::Key_Down, amy, {{QAccessible::Focus}, {QAccessible::Selection, QAccessible::SelectionAdd}}},
        {Qt::Key_Down, bob, {{QAccessible::Focus}, {QAccessible::Selection, QAccessible::SelectionAdd}}},
        {Qt::Key_Left, bob, {{QAccessible::StateChanged}}},
    };
    for (const auto& k : keys) {
        heard.clear();
        QTest::keyClick(tree.get(), k.key);
        ASSERT_EQ(tree->currentIndex(), k.current);
        const int line = LineOf(*tree, k.current);
        const QString name = k.current.data().toString();
        for (const std::vector<QAccessible::Event>& types : k.told)
            EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [&](const THeard& h) {
                return std::find(types.begin(), types.end(), h.Type) != types.end() && h.Child == line &&
                       h.Name == name;
            })) << k.key << " " << name.toStdString() << " event " << types.front();
    }
    EXPECT_FALSE(tree->isExpanded(bob));
    RowTreeAccessibility::SetListener(before);
    heardFrom = nullptr;
}

// The view lays out its rows itself and leaves QTreeView's own row list
// empty: every inherited member a caller reaches answers from the view's
// rows (QTreeView's would answer nothing, or open rows the view never shows).
TEST_F(RosterTreeTest, InheritedMembersAnswerFromTheViewsRows)
{
    Add(u"amy", {u"A"});
    Add(u"bob", {u"A"}, {u"home", u"work"});
    Add(u"cy", {u"A"});
    Add(u"dan", {u"B"});
    Rebuild();
    const QModelIndex a = tree->ViewIndex(tree->Store().FindGroupNode(u"A"));
    const QModelIndex b = tree->ViewIndex(tree->Store().FindGroupNode(u"B"));
    const QModelIndex amy = tree->ViewIndex(&Node(u"amy", u"A"));
    const QModelIndex bob = tree->ViewIndex(&Node(u"bob", u"A"));
    const QModelIndex work = tree->ViewIndex(Node(u"bob", u"A").Child(1));
    const QModelIndex cy = tree->ViewIndex(&Node(u"cy", u"A"));
    const QModelIndex dan = tree->ViewIndex(&Node(u"dan", u"B"));
    tree->collapse(b);
    // QAbstractItemView's public members, as a caller holding one reaches them.
    QAbstractItemView& itemView = *tree;
    const auto shownAsWalked = [&] { return tree->ShownRows() == static_cast<int>(RowsInTreeOrder(*tree).size()); };
    const struct {
        const char* member;
        std::function<bool()> sane;
    } members[] = {
        {"indexAbove", [&] {
             return tree->indexAbove(cy) == work && tree->indexAbove(amy) == a &&
                    !tree->indexAbove(tree->ShownIndex(0)).isValid();
         }},
        {"indexBelow", [&] {
             return tree->indexBelow(a) == amy && tree->indexBelow(work) == cy &&
                    tree->indexBelow(b) == tree->ShownIndex(tree->ShownLine(b) + 1) &&
                    !tree->indexBelow(tree->ShownIndex(tree->ShownRows() - 1)).isValid();
         }},
        {"indexAt and visualRect", [&] { return tree->indexAt(tree->visualRect(cy).center()) == cy; }},
        {"scrollTo opens the parents", [&] { tree->scrollTo(dan); return tree->isExpanded(b) && tree->visualRect(dan).isValid(); }},
        {"expandToDepth", [&] {
             tree->expandToDepth(0);
             return tree->isExpanded(a) && tree->isExpanded(b) && !tree->isExpanded(bob) && shownAsWalked();
         }},
        {"expandRecursively", [&] { tree->expandRecursively(a); return tree->isExpanded(bob) && shownAsWalked(); }},
        {"sizeHintForColumn", [&] { return itemView.sizeHintForColumn(0) > tree->fontMetrics().horizontalAdvance(QStringLiteral("bob")); }},
        {"resizeColumnToContents", [&] {
             tree->resizeColumnToContents(0);
             return tree->columnWidth(0) >= itemView.sizeHintForColumn(0);
         }},
        {"selectAll and selectedIndexes", [&] {
             tree->selectAll();
             return tree->selectionModel()->selectedRows().size() == tree->ShownRows();
         }},
        {"moveCursor by the keys", [&] {
             tree->setCurrentIndex(work);
             QTest::keyClick(tree.get(), Qt::Key_Down);
             return tree->currentIndex() == cy;
         }},
        {"keyboardSearch", [&] {
             tree->keyboardSearch(QStringLiteral("d"));
             return tree->currentIndex() == dan;
         }},
        {"edit places the editor on the row", [&] {
             tree->edit(cy);
             const QWidget* editor = tree->indexWidget(cy);
             const bool placed = editor && editor->isVisible() && tree->visualRect(cy).intersects(editor->geometry());
             if (editor)
                 QTest::keyClick(const_cast<QWidget*>(editor), Qt::Key_Escape);
             return placed;
         }},
    };
    for (const auto& m : members)
        EXPECT_TRUE(m.sane()) << m.member;
}

// The focused contact removed: a screen reader hears the focus on the row
// that has it now, named and placed as the view shows it once the row is
// gone, whether the first, a middle or the last of its group went.
TEST_F(RosterTreeTest, AssistiveToolsHearTheFocusMovedByARemoval)
{
    tree->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tree.get()));
    const struct {
        const char* name;
        const char16_t* removed;
        const char16_t* focusedAfter;
    } cases[] = {
        {"first", u"amy", u"bob"},
        {"middle", u"bob", u"amy"},
        {"last", u"cy", u"bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        Add(u"amy", {u"A"});
        Add(u"bob", {u"A"});
        Add(u"cy", {u"A"});
        Add(u"dan", {u"B"});
        Rebuild();
        tree->setFocus();
        ASSERT_TRUE(tree->hasFocus());
        tree->setCurrentIndex(tree->ViewIndex(&Node(c.removed, u"A")));
        heard.clear();
        heardFrom = tree.get();
        const RowTreeAccessibility::TListener before = RowTreeAccessibility::SetListener(&Hear);
        TItem* gone = nullptr;
        for (const auto& item : items)
            if (ItemName(item.Get()) == c.removed)
                gone = item.Get();
        tree->Store().RemoveRosterItem(gone);
        RowTreeAccessibility::SetListener(before);
        heardFrom = nullptr;
        const QModelIndex now = tree->ViewIndex(&Node(c.focusedAfter, u"A"));
        ASSERT_EQ(tree->currentIndex(), now);
        const auto focus = std::find_if(heard.begin(), heard.end(),
                                        [](const THeard& h) { return h.Type == QAccessible::Focus; });
        ASSERT_NE(focus, heard.end());
        EXPECT_EQ(focus->Child, tree->ShownLine(now));
        EXPECT_EQ(focus->Name, now.data().toString());
    }
}

// A model destroyed before a view that shows it: the view shows nothing and
// paints, as QTreeView does.
TEST_F(RosterTreeTest, AViewOutlivingItsModelShowsNothing)
{
    Add(u"amy", {u"A"});
    Rebuild();
    TVxRowTreeView view;
    view.setModel(&tree->Model());
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_GT(view.ShownRows(), 0);
    tester.reset();
    tree.reset();
    view.repaint();
    EXPECT_EQ(view.ShownRows(), 0);
    EXPECT_FALSE(view.indexAt(QPoint(5, 5)).isValid());
    QCoreApplication::processEvents();
    view.repaint();
}

// One group of several hundred contacts (the store's and the view's rows
// kept in several blocks): contacts moved to the first and the last place,
// across hidden ones, removed, the only contact of a group removed, the
// filter and its end; the model and the lines follow in both directions.
TEST_F(RosterTreeTest, ALargeGroupFollowsMovesToItsEndsAndHiddenRows)
{
    constexpr int kContacts = 700;
    std::vector<TItem*> members;
    for (int i = 0; i < kContacts; ++i) {
        char16_t name[8] = u"m000";
        name[1] = static_cast<char16_t>(u'0' + i / 100);
        name[2] = static_cast<char16_t>(u'0' + i / 10 % 10);
        name[3] = static_cast<char16_t>(u'0' + i % 10);
        members.push_back(&Add(name, {u"All"}, i % 3 ? TVxGroupList{} : TVxGroupList{u"pc"}));
    }
    TItem& lone = Add(u"lone", {u"Lone"});
    TVxRosterStore& store = tree->Store();
    const auto presence = [&](TItem& item, const TVxGroupList& resources) {
        item.SetOnline(resources);
        store.UpdateRosterItem(&item);
    };
    const struct {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"the last offline online: first", [&] { presence(*members[kContacts - 1], {u"pc"}); }},
        {"the first online offline: last", [&] { presence(*members[0], {}); }},
        {"two resources in the middle", [&] { presence(*members[350], {u"pc", u"phone"}); }},
        {"offline hidden", [&] { tree->SetShowOffline(false); }},
        {"online past hidden rows", [&] { presence(*members[1], {u"pc"}); }},
        {"offline while hidden", [&] { presence(*members[3], {}); }},
        {"the first row removed", [&] { store.RemoveRosterItem(members[1]); }},
        {"the only contact of a group removed", [&] { store.RemoveRosterItem(&lone); }},
        {"offline shown", [&] { tree->SetShowOffline(true); }},
        {"filter", [&] { tree->ApplyFilter(u"m6"); }},
        {"filter cleared", [&] { tree->ApplyFilter(u""); }},
        {"the last row removed", [&] { store.RemoveRosterItem(members[kContacts - 2]); }},
    };
    for (const bool descending : {false, true}) {
        tree->SetShowOffline(true);
        for (int i = 0; i < kContacts; ++i)
            members[static_cast<std::size_t>(i)]->SetOnline(i % 3 ? TVxGroupList{} : TVxGroupList{u"pc"});
        Rebuild();
        tree->SetSortDirection(descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        ExpectViewAsStore(*tree, store.Root(), {}, descending, "rebuilt");
        for (const auto& step : steps) {
            step.act();
            ExpectViewAsStore(*tree, store.Root(), {}, descending, step.name);
            ExpectLinesInTreeOrder(*tree, step.name);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        EXPECT_EQ(store.FindGroupNode(u"Lone"), nullptr);
    }
}

// The group rows' counters are kept as their contacts change, in both
// layouts, the changes coming as the library brings them (presences and
// roster pushes on the bus, through the tree's own hooks) or from the user:
// after each step every group's counter equals one counted afresh from the
// roster items, each group row shows it, and each group row whose counter
// changed was drawn again.
TEST(RosterCountersTest, GroupCountersFollowEveryChangeOfTheirContacts)
{
    vxtest::GuiApp();
    const auto handle = [](const char16_t* path) {
        std::int32_t event = 0;
        OleCheck(RegisterEvent(path, &event));
        return event;
    };
    const std::int32_t presenceEvent = handle(EVENT_XMPP_PRESENCE_CHANGE);
    const std::int32_t addEvent = handle(EVENT_XMPP_ROSTER_ITEMADD);
    const std::int32_t changeEvent = handle(EVENT_XMPP_ROSTER_ITEMCHANGE);
    const std::int32_t deleteEvent = handle(EVENT_XMPP_ROSTER_ITEMDELETE);
    const std::int32_t disconnectEvent = handle(EVENT_XMPP_CORE_DISCONNECT);
    for (const bool multilevel : {false, true}) {
        SCOPED_TRACE(multilevel ? "several levels" : "one level");
        const ComPtr<TSession> session = MakeCom<TSession>();
        const TSessionRegistration registered(*session);
        auto made = std::make_unique<TContext>();
        TContext& context = *made;
        std::unique_ptr<TVxBaseRosterTree> tree;
        if (multilevel)
            tree = std::make_unique<TVxMultilevelRosterTree>(nullptr, std::move(made));
        else
            tree = std::make_unique<TVxSinglelevelRosterTree>(nullptr, std::move(made));
        const QAbstractItemModelTester tester(&tree->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Every step's counters drawn in its own turn (the interval has a test of its own).
        tree->Model().SetCounterInterval(0);
        tree->resize(300, 600);
        tree->show();
        TVxRosterStore& store = tree->Store();
        std::map<std::u16string, ComPtr<TItem>> items;
        const auto add = [&](const char16_t* name, const TVxGroupList& groups, const TVxGroupList& resources) {
            const WideString jid = name == std::u16string_view(u"me") ? WideString(kOwnJID)
                                                                      : WideString(name) + u"@kelvo.test";
            ComPtr<TItem> item = MakeCom<TItem>(jid, name, groups);
            item->SetOnline(resources);
            session->Roster->Put(item.Get());
            items[name] = item;
        };
        const auto fire = [](std::int32_t event, const WideString& jid) {
            Variant result;
            OleCheck(FireEvent(event, Variant(jid), Variant(), &result, true));
        };
        const auto presence = [&](const char16_t* name, const TVxGroupList& resources) {
            TItem& item = *items.at(name);
            item.SetOnline(resources);
            fire(presenceEvent, ItemJID(&item) + (resources.empty() ? WideString() : u"/" + resources.front()));
        };
        const auto push = [&](std::int32_t event, const char16_t* name) { fire(event, ItemJID(items.at(name).Get())); };
        const auto node = [&](const char16_t* name, const WideString& group) {
            return store.FindItemNode(ItemJID(items.at(name).Get()), group, false);
        };
        add(u"me", {}, {kOwnResource, u"phone"});
        add(u"amy", {u"A"}, {u"pc"});
        add(u"bob", {u"A"}, {});
        add(u"cy", {u"A"}, {u"home", u"work"});
        add(u"dee", {u"A\\Sub"}, {u"pc"});
        add(u"eve", {u"B", u"A"}, {u"pc"});
        add(u"fay", {u"block"}, {});

        // A step through the model's reset draws every row; a step of the
        // store's alone (the own account named late) draws none.
        enum TDrawn { Rows, Reset, Unseen };
        const struct {
            const char* name;
            TDrawn drawn;
            std::function<void()> act;
        } steps[] = {
            {"the roster fetched at login", Reset, [&] { tree->Rebuild(); }},
            {"a contact comes online", Rows, [&] { presence(u"bob", {u"pc"}); }},
            {"a contact goes offline", Rows, [&] { presence(u"amy", {}); }},
            {"a contact's resources fall to one", Rows, [&] { presence(u"cy", {u"home"}); }},
            {"a contact gains resources", Rows, [&] { presence(u"amy", {u"pc", u"phone", u"tab"}); }},
            {"a pushed contact comes", Rows,
             [&] {
                 add(u"gil", {u"B"}, {u"pc"});
                 push(addEvent, u"gil");
             }},
            {"a push moves a contact to another group", Rows,
             [&] {
                 items.at(u"bob")->SetGroups({u"B"});
                 push(changeEvent, u"bob");
             }},
            {"a contact in two groups goes offline", Rows, [&] { presence(u"eve", {}); }},
            {"offline contacts hidden", Rows, [&] { tree->SetShowOffline(false); }},
            {"a hidden contact comes online", Rows, [&] { presence(u"eve", {u"pc"}); }},
            {"a shown contact goes offline and hides", Rows, [&] { presence(u"gil", {}); }},
            {"resources hidden", Rows, [&] { tree->SetShowResources(false); }},
            {"the filter hides contacts", Rows, [&] { tree->ApplyFilter(u"y"); }},
            {"the filter cleared", Rows, [&] { tree->ApplyFilter(u""); }},
            {"the own account down to this client", Rows, [&] { presence(u"me", {kOwnResource}); }},
            {"the own node hidden", Rows, [&] { tree->SetHideSelfNode(true); }},
            {"the own node shown", Rows, [&] { tree->SetHideSelfNode(false); }},
            {"offline contacts shown", Rows, [&] { tree->SetShowOffline(true); }},
            {"a contact dragged to another group", Rows,
             [&] {
                 tree->DropNodes({node(u"amy", u"A")}, store.FindGroupNode(u"B"));
                 push(changeEvent, u"amy");
             }},
            {"a group dragged onto another", Rows,
             [&] {
                 tree->DropNodes({store.FindGroupNode(u"B")}, store.FindGroupNode(u"A"));
                 for (const char16_t* name : {u"amy", u"bob", u"eve", u"gil"})
                     push(changeEvent, name);
             }},
            {"a contact removed", Rows, [&] { push(deleteEvent, u"cy"); }},
            {"a group's last contact removed", Rows, [&] { push(deleteEvent, u"dee"); }},
            {"logged out", Reset, [&] { fire(disconnectEvent, {}); }},
            {"logged in with the own account not yet named", Reset,
             [&] {
                 context.Own.clear();
                 presence(u"me", {});
                 tree->SetShowOffline(false);
                 tree->Rebuild();
             }},
            {"the own account named", Unseen, [&] { context.Own = kOwnJID; }},
            {"logged in again", Reset, [&] { tree->Rebuild(); }},
        };

        // The counters as last seen, by the group's path.
        std::map<std::string, std::pair<int, int>> seen;
        std::set<const TVxRosterNode*> drawn;
        bool reset = false;
        QObject::connect(&tree->Model(), &QAbstractItemModel::dataChanged, tree.get(),
                         [&](const QModelIndex& first, const QModelIndex& last) {
                             for (QModelIndex at = first; at.isValid() && at.row() <= last.row();
                                  at = at.siblingAtRow(at.row() + 1))
                                 drawn.insert(TVxRosterModel::NodeOf(at));
                         });
        QObject::connect(&tree->Model(), &QAbstractItemModel::modelReset, tree.get(), [&] { reset = true; });
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            drawn.clear();
            reset = false;
            step.act();
            QApplication::processEvents();
            std::map<std::string, std::pair<int, int>> now;
            std::vector<TVxRosterNode*> groups = store.AllNodes();
            groups.push_back(&store.Root());
            for (TVxRosterNode* group : groups) {
                if (group->Data.Kind != rnkGroup)
                    continue;
                int total = 0, online = 0, walkedTotal = 0, walkedOnline = 0;
                store.CountGroupMembers(*group, total, online);
                store.WalkGroupMembers(*group, walkedTotal, walkedOnline);
                const std::string path = group == &store.Root() ? "(root)" : "[" + WideToUtf8(store.GetGroupPath(group)) + "]";
                EXPECT_EQ(std::make_pair(online, total), std::make_pair(walkedOnline, walkedTotal)) << path;
                now[path] = {walkedOnline, walkedTotal};
                const QModelIndex index = tree->ViewIndex(group);
                if (!index.isValid())
                    continue;
                EXPECT_TRUE(index.data().toString().endsWith(QStringLiteral(" [%1/%2]").arg(walkedOnline).arg(walkedTotal)))
                    << path << " shows " << index.data().toString().toStdString();
                const auto before = seen.find(path);
                if (step.drawn == Rows && before != seen.end() && before->second != now[path]) {
                    EXPECT_TRUE(drawn.contains(group)) << path << " changed unseen";
                }
            }
            EXPECT_EQ(reset, step.drawn == Reset);
            seen = std::move(now);
        }
        EXPECT_NE(seen.find("(root)"), seen.end());
    }
}

// The own account named by the session after the roster was filled: its
// node is shown, hidden and sorted as the own account's ("show myself",
// "hide self node") once the next paint asked for the counters, and the
// General group's counter is what the items themselves make it.
TEST(RosterCountersTest, TheOwnAccountNamedAfterTheRosterIsPlacedAsItsOwn)
{
    vxtest::GuiApp();
    const struct {
        const char* name;
        bool showSelf, hideSelfNode;
        TVxGroupList ownResources;
        bool ownShown;
        const char* general; // from the items: amy online, cat offline, and the own account when shown
    } cases[] = {
        {"hide self node, this client alone", true, true, {kOwnResource}, false, "General [1/2]"},
        {"show myself off", false, false, {kOwnResource, u"phone"}, false, "General [1/4]"},
        {"shown, two resources", true, true, {kOwnResource, u"phone"}, true, "General [3/4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = std::make_unique<TContext>();
        TContext& context = *made;
        context.Own.clear();
        TVxSinglelevelRosterTree tree(nullptr, std::move(made));
        tree.Model().SetCounterInterval(0);
        tree.SetShowSelf(c.showSelf);
        tree.SetHideSelfNode(c.hideSelfNode);
        tree.resize(300, 600);
        tree.show();
        std::vector<ComPtr<IVxXMPPRosterItem>> items;
        const auto add = [&](const WideString& jid, const char16_t* name, const TVxGroupList& resources) {
            ComPtr<TItem> item = MakeCom<TItem>(jid, name, TVxGroupList{});
            item->SetOnline(resources);
            items.push_back(item);
        };
        add(kOwnJID, u"zed", c.ownResources); // sorts last by name, first as the own account
        add(u"amy@kelvo.test", u"amy", {u"pc"});
        add(u"cat@kelvo.test", u"cat", {});
        tree.Store().Rebuild(items);
        TVxRosterStore& store = tree.Store();
        TVxRosterNode* general = store.GetGeneralGroupNode();
        TVxRosterNode* own = store.FindItemNode(kOwnJID, WideString(), false);
        ASSERT_TRUE(general && own);
        // The session names the account; the next paint asks for the counters.
        context.Own = kOwnJID;
        tree.viewport()->update();
        const auto shown = [&] { return tree.ViewIndex(general).data().toString().toStdString(); };
        const auto ownRow = [&] {
            const QModelIndex index = tree.ViewIndex(own);
            return index.isValid() && !tree.isRowHidden(index.row(), index.parent()) ? index.row() : -1;
        };
        (void)QTest::qWaitFor([&] { return shown() == c.general && (ownRow() == 0) == c.ownShown; }, 5000);
        EXPECT_EQ(shown(), c.general);
        EXPECT_EQ(ownRow(), c.ownShown ? 0 : -1);
    }
}

// A storm of presences redraws a group's counter at most once per interval:
// the first change after a quiet spell is drawn in its own turn, those close
// behind it together once the interval is over, with the last count.
TEST(RosterCountersTest, CountersFollowingCloselyAreDrawnTogetherAfterTheInterval)
{
    vxtest::GuiApp();
    TVxSinglelevelRosterTree tree(nullptr, std::make_unique<TContext>());
    tree.resize(300, 600);
    tree.show();
    std::vector<ComPtr<TItem>> items;
    for (const char16_t* name : {u"ann", u"ben", u"cid"}) {
        items.push_back(MakeCom<TItem>(WideString(name) + u"@kelvo.test", name, TVxGroupList{u"Team"}));
        items.back()->SetOnline({});
    }
    tree.Store().Rebuild(std::vector<ComPtr<IVxXMPPRosterItem>>(items.begin(), items.end()));
    TVxRosterNode* group = tree.Store().FindGroupNode(u"Team");
    ASSERT_NE(group, nullptr);
    int drawn = 0;
    QObject::connect(&tree.Model(), &QAbstractItemModel::dataChanged, &tree,
                     [&](const QModelIndex& first, const QModelIndex&) { drawn += TVxRosterModel::NodeOf(first) == group; });
    const auto label = [&] { return tree.ViewIndex(group).data().toString(); };
    QTest::qWait(TVxRosterModel::kCounterInterval + 20);
    const auto online = [&](std::size_t i) {
        items[i]->SetOnline({u"pc"});
        tree.Store().UpdateRosterItem(items[i].Get());
        QCoreApplication::processEvents();
    };
    online(0);
    EXPECT_EQ(drawn, 1);
    EXPECT_TRUE(label().endsWith(u" [1/3]")) << label().toStdString();
    online(1);
    online(2);
    EXPECT_EQ(drawn, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn == 2; }, 30000)) << drawn;
    EXPECT_TRUE(label().endsWith(u" [3/3]")) << label().toStdString();
}
