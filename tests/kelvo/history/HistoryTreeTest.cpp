// The history window's tree over a real store, with the roster and the room
// bookmarks of a double, on Qt's offscreen platform.
#include "kelvo/GuiTestApp.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/history/FakeMessage.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/historybrowser/HistoryTree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>

using namespace vx;
using namespace vx::history;
using namespace vxtest;

namespace {

// The session's side: roster items with their groups, room bookmarks.
struct FakeSession {
    std::map<WideString, host::TVxGroupList> Roster;
    std::map<WideString, WideString> Names; // roster names of the Roster's items
    std::vector<std::pair<WideString, WideString>> Bookmarks; // JID, name
    bool SingleLevel = true;

    TVxHistoryTreeHost Host()
    {
        TVxHistoryTreeHost host;
        host.RosterGroups = [this](const WideString& jid) -> std::optional<host::TVxGroupList> {
            const auto it = Roster.find(jid);
            return it == Roster.end() ? std::nullopt : std::optional(it->second);
        };
        host.BookmarkedRoom = [this](const WideString& jid) -> std::optional<WideString> {
            for (const auto& [room, name] : Bookmarks)
                if (WideSameText(room, jid))
                    return name;
            return std::nullopt;
        };
        host.RoomName = [this](const WideString& jid) -> std::optional<WideString> {
            for (const auto& [room, name] : Bookmarks)
                if (room == jid)
                    return name;
            return std::nullopt;
        };
        host.RosterName = [this](const WideString& jid) -> std::optional<WideString> {
            if (!Roster.count(jid))
                return std::nullopt;
            return Names.count(jid) ? Names.at(jid) : WideString();
        };
        host.ShowJID = [](const WideString& jid) { return jid; };
        host.ImageIndex = [](const WideString&) { return -1; };
        host.SingleLevel = [this] { return SingleLevel; };
        return host;
    }
};

class HistoryTree : public testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        center_ = OpenCenter(login_, (dir_.Path() / "MessageLog").string());
    }
    // Logs for these peers, in this order.
    void Logs(std::initializer_list<const char16_t*> jids)
    {
        for (const char16_t* jid : jids)
            ASSERT_TRUE(LogOf(*center_, jid));
    }
    std::unique_ptr<TVxHistoryTree> Tree()
    {
        auto tree = std::make_unique<TVxHistoryTree>(nullptr, session_.Host());
        tree->SetStore(center_.Get());
        tree->Refresh();
        return tree;
    }
    // The tree as text in tree order, two spaces a level; "+" marks an expanded group.
    static std::string Dump(TVxHistoryTree& tree, const QModelIndex& parent = {}, int depth = 0)
    {
        std::string text;
        for (int row = 0; row < tree.model()->rowCount(parent); ++row) {
            const QModelIndex node = tree.model()->index(row, 0, parent);
            const TVxHistoryNodeData* data = tree.DataOf(node);
            text += std::string(static_cast<std::size_t>(depth) * 2, ' ');
            if (data->Kind == TVxHistoryNodeData::Group && tree.isExpanded(node))
                text += "+";
            text += (data->Kind == TVxHistoryNodeData::Room ? "#" : "") + WideToUtf8(tree.NodeText(node)) + "\n";
            text += Dump(tree, node, depth + 1);
        }
        return text;
    }

    TempDir dir_;
    FakeLogin login_;
    FakeSession session_;
    ComPtr<TVxDataBaseMessageLogCenter> center_;
};

TEST_F(HistoryTree, PlacesEveryKindOfPeer)
{
    session_.Roster = {{u"ann@kelvo.test", {u"Colleagues", u"Friends"}},
                       {u"bob@kelvo.test", {u"Colleagues"}},
                       {u"cid@kelvo.test", {u"Colleagues"}},
                       {u"dan@kelvo.test", {u""}},
                       {u"echo.kelvo.test", {u"Services"}}};
    session_.Bookmarks = {{u"Lobby@conference.kelvo.test", u"The lobby"}};
    Logs({u"ann@kelvo.test", u"stranger@elsewhere.test", u"bob@kelvo.test/pc", u"lobby@conference.kelvo.test",
          u"cid@kelvo.test", u"dan@kelvo.test", u"echo.kelvo.test", u"weather.elsewhere.test"});
    const auto tree = Tree();
    // Two groups, a bookmarked room found in another letter case (its text
    // the bookmark's name only by the exact JID), a stranger under Other, a
    // service under System whether or not the roster has it; every group but
    // Friend counts its children.
    EXPECT_EQ(Dump(*tree), "+Friend\n"
                           "  +General[1]\n"
                           "    dan@kelvo.test\n"
                           "  +Colleagues[3]\n"
                           "    ann@kelvo.test\n"
                           "    bob@kelvo.test\n"
                           "    cid@kelvo.test\n"
                           "  +Friends[1]\n"
                           "    ann@kelvo.test\n"
                           "  +Services[0]\n"
                           "+Conference[1]\n"
                           "  #lobby@conference.kelvo.test\n"
                           "+System[2]\n"
                           "  echo.kelvo.test\n"
                           "  weather.elsewhere.test\n"
                           "+Other[1]\n"
                           "  stranger@elsewhere.test\n");

    // A peer added twice stays one node a group.
    tree->AddJID(u"Bob@kelvo.test");
    EXPECT_EQ(tree->model()->rowCount(tree->model()->index(1, 0, tree->TopGroupIndex(TVxHistoryTree::tgFriend))), 3);
}

// A person shows as the roster names it, as the rest of the program does;
// without a name, as its address.
TEST_F(HistoryTree, APersonShowsTheRosterName)
{
    const WideString longName(2000, u'n');
    session_.Roster = {{u"carol@kelvo.test", {u""}}, {u"dan@kelvo.test", {u""}}, {u"eve@kelvo.test", {u""}}};
    session_.Names = {{u"carol@kelvo.test", u"Carol <b>"}, {u"eve@kelvo.test", longName}};
    Logs({u"carol@kelvo.test", u"dan@kelvo.test", u"eve@kelvo.test", u"stranger@elsewhere.test"});
    const auto tree = Tree();
    EXPECT_EQ(Dump(*tree), "+Friend\n"
                           "  +General[3]\n"
                           "    Carol <b>\n"
                           "    dan@kelvo.test\n"
                           "    " + WideToUtf8(OutsideHeading(longName)) + "\n"
                           "+Conference[0]\n"
                           "+System[0]\n"
                           "+Other[1]\n"
                           "  stranger@elsewhere.test\n");
}

// The store's change rebuilds a live tree; a tree retired with its window
// (the logout closes the store just before) ignores it.
TEST_F(HistoryTree, ARetiredTreeIgnoresTheStoresChanges)
{
    std::int32_t change = 0;
    ASSERT_EQ(host::RegisterEvent(u"/event/main/messagelog/change", &change), S_OK);
    Logs({u"ann@kelvo.test"});
    auto live = Tree();
    auto retired = Tree();
    TVxHistoryTree& parked = *retired;
    host::Retire(retired);
    Logs({u"bob@kelvo.test"});
    host::FireSyncNoResultEvent(change, Variant(), Variant());
    EXPECT_NE(Dump(*live).find("bob@kelvo.test"), std::string::npos);
    EXPECT_EQ(Dump(parked).find("bob@kelvo.test"), std::string::npos);
    EXPECT_TRUE(host::FlushRetired());
    (void)host::RemoveEvent(change);
}

TEST_F(HistoryTree, AGroupShowsOnlyItsOwnArrow)
{
    session_.Roster = {{u"ann@kelvo.test", {u"Colleagues"}}};
    Logs({u"ann@kelvo.test"});
    const auto tree = Tree();
    tree->resize(240, 200);
    tree->show();
    const QModelIndex group = tree->model()->index(0, 0, tree->TopGroupIndex(TVxHistoryTree::tgFriend));
    ASSERT_TRUE(tree->model()->hasChildren(group));
    // The indentation left of a nested group stays bare: the style's branch
    // arrow would stand beside the group's own open-group picture.
    const QRect item = tree->visualRect(group);
    ASSERT_GT(item.left(), 0);
    const QImage branches = tree->viewport()->grab(QRect(0, item.top(), item.left(), item.height())).toImage();
    const QRgb background = branches.pixel(0, 0);
    int marked = 0;
    for (int y = 0; y < branches.height(); ++y)
        for (int x = 0; x < branches.width(); ++x)
            marked += branches.pixel(x, y) != background;
    EXPECT_EQ(marked, 0);
}

TEST_F(HistoryTree, OrdersGroupsByRankInAStableSort)
{
    session_.Roster = {{u"a@x.test", {u"block"}},  {u"b@x.test", {u"zeta"}},  {u"c@x.test", {u"Alpha"}},
                       {u"d@x.test", {u"normal"}}, {u"e@x.test", {u""}},      {u"f@x.test", {u"ALPHA"}},
                       {u"g@x.test", {u"beta"}}};
    Logs({u"a@x.test", u"b@x.test", u"c@x.test", u"d@x.test", u"e@x.test", u"f@x.test", u"g@x.test"});
    const auto groups = [](TVxHistoryTree& tree) {
        std::string names;
        const QModelIndex friends = tree.TopGroupIndex(TVxHistoryTree::tgFriend);
        for (int row = 0; row < tree.model()->rowCount(friends); ++row)
            names += WideToUtf8(tree.DataOf(tree.model()->index(row, 0, friends))->GroupName) + ",";
        return names;
    };
    auto tree = Tree();
    // "Alpha" and "ALPHA" are equal without case: they keep their order.
    EXPECT_EQ(groups(*tree), "normal,,Alpha,ALPHA,beta,zeta,block,");
    tree->SetSortDirection(Qt::DescendingOrder);
    tree->Refresh();
    EXPECT_EQ(groups(*tree), "block,zeta,beta,Alpha,ALPHA,,normal,");
}

TEST_F(HistoryTree, WithoutSessionOrSettingsTakesTheDefaultLayout)
{
    // The tree on the session's own host, with neither a session nor the
    // program's settings open: no roster to place a peer by, the setting's
    // single-level default.
    ASSERT_EQ(host::GlobalConfigData(), nullptr);
    Logs({u"ann@kelvo.test", u"echo.kelvo.test"});
    TVxHistoryTree tree;
    tree.SetStore(center_.Get());
    tree.Refresh();
    EXPECT_EQ(Dump(tree), "+Friend\n"
                          "+Conference[0]\n"
                          "+System[1]\n"
                          "  echo.kelvo.test\n"
                          "+Other[1]\n"
                          "  ann@kelvo.test\n");
}

TEST_F(HistoryTree, SplitsGroupPathsInTheMultiLevelLayout)
{
    session_.SingleLevel = false;
    session_.Roster = {{u"ann@x.test", {u"a\\b"}}, {u"bob@x.test", {u"a\\\\b"}}, {u"cid@x.test", {u"A"}},
                       {u"dan@x.test", {u"a\\b\\"}}};
    Logs({u"ann@x.test", u"bob@x.test", u"cid@x.test", u"dan@x.test"});
    const auto tree = Tree();
    // "a\b" is a, b; "a\\b" is a, "\b"; "A" is the group a found without
    // case; a trailing backslash adds no level. Only a deepest level made
    // by a placement is expanded, and no group counts its children.
    EXPECT_EQ(Dump(*tree), "+Friend\n"
                           "  a\n"
                           "    +b\n"
                           "      ann@x.test\n"
                           "      dan@x.test\n"
                           "    +\\b\n"
                           "      bob@x.test\n"
                           "    cid@x.test\n"
                           "+Conference\n"
                           "+System\n"
                           "+Other\n");
}

TEST_F(HistoryTree, SelectsPeersAndToldOfTheSelection)
{
    session_.Roster = {{u"ann@kelvo.test", {u"One", u"Two"}}};
    Logs({u"ann@kelvo.test", u"zoe@elsewhere.test"});
    const auto tree = Tree();
    std::vector<std::string> told;
    tree->OnSelectionChange = [&](const TVxHistoryNodeData* node) {
        told.push_back(node ? WideToUtf8(node->JID) : "none");
    };
    // The first node in tree order, the resource ignored.
    tree->SelectContact(u"ann@kelvo.test/laptop");
    const TVxHistoryNodeData* selected = tree->GetSelectedData();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->Kind, TVxHistoryNodeData::Person);
    EXPECT_EQ(tree->GetSelectedNode().parent(), tree->model()->index(0, 0, tree->TopGroupIndex(TVxHistoryTree::tgFriend)));
    tree->SelectContact(u"zoe@elsewhere.test");
    EXPECT_EQ(tree->GetSelectedData()->JID, u"zoe@elsewhere.test");
    // No node: the selection stays.
    tree->SelectContact(u"nobody@kelvo.test");
    EXPECT_EQ(tree->GetSelectedData()->JID, u"zoe@elsewhere.test");
    EXPECT_EQ(told.back(), "zoe@elsewhere.test");

    // A rebuild (a new peer's log) keeps the selected peer and tells nobody.
    const std::size_t before = told.size();
    Logs({u"new@elsewhere.test"});
    tree->Refresh();
    EXPECT_EQ(tree->GetSelectedData()->JID, u"zoe@elsewhere.test");
    EXPECT_EQ(told.size(), before);
    EXPECT_EQ(tree->model()->rowCount(tree->TopGroupIndex(TVxHistoryTree::tgOther)), 2);

    // Groups are selectable too.
    tree->selectionModel()->clearSelection();
    tree->SelectNode(tree->TopGroupIndex(TVxHistoryTree::tgOther));
    EXPECT_EQ(tree->GetSelectedData()->Kind, TVxHistoryNodeData::Group);
}

TEST_F(HistoryTree, WithoutAStoreShowsTheTopGroups)
{
    TVxHistoryTree tree(nullptr, session_.Host());
    tree.Refresh();
    EXPECT_EQ(Dump(tree), "+Friend\n+Conference[0]\n+System[0]\n+Other[0]\n");
    EXPECT_EQ(tree.GetSelectedData(), nullptr);
}

} // namespace
