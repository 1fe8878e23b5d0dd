// The roster tree's node store in both layouts over roster items without a
// server: the shape after a rebuild and after the roster's pushes, the group
// edits it sends, visibility and counters.
#include "RosterFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace vx;
using namespace vx::host;
using namespace vx::host::test;

namespace {

struct Roster {
    explicit Roster(bool multi)
    {
        if (multi)
            store = std::make_unique<TVxMultilevelRosterStore>(std::make_unique<TContext>());
        else
            store = std::make_unique<TVxSinglelevelRosterStore>(std::make_unique<TContext>());
    }
    TItem& Add(const char16_t* name, const TVxGroupList& groups, const TVxGroupList& resources = {u"pc"})
    {
        const WideString jid = WideString(name) + u"@kelvo.test";
        items.push_back(MakeCom<TItem>(jid, name, groups));
        items.back()->SetOnline(resources);
        return *items.back();
    }
    TItem& Self(const TVxGroupList& resources = {kOwnResource})
    {
        items.push_back(MakeCom<TItem>(kOwnJID, u"me", TVxGroupList{}));
        items.back()->SetOnline(resources);
        return *items.back();
    }
    void Rebuild()
    {
        std::vector<ComPtr<IVxXMPPRosterItem>> all(items.begin(), items.end());
        store->Rebuild(all);
    }
    // The server's roster push after the item changed.
    void Push(TItem& item) { store->UpdateRosterItem(&item); }
    // The contact's node in the group; a node that is not there fails the
    // test (the exception ends the case) rather than crash the program.
    TVxRosterNode& Node(const char16_t* name, const WideString& group)
    {
        TVxRosterNode* node = store->FindItemNode(WideString(name) + u"@kelvo.test", group, false);
        if (!node)
            throw std::runtime_error("no node of " + WideToUtf8(name) + " in the group \"" + WideToUtf8(group) + "\"");
        return *node;
    }
    std::string Tree() { return Dump(store->Root()); }

    std::unique_ptr<TVxRosterStore> store;
    std::vector<ComPtr<TItem>> items;
};

} // namespace

TEST(RosterStoreTest, EdgeCasesOfTheTree)
{
    const struct {
        const char* name;
        std::function<void(Roster&)> build; // before the rebuild
        std::function<void(Roster&)> act;   // after it
        const char* tree;
    } cases[] = {
        {"A and normal: shown twice, groups in their order",
         [](Roster& r) { r.Add(u"amy", {u"A", u"normal"}); },
         {},
         "[normal]\n  amy\n[]\n[A]\n  amy\n[block]\n"},
        {"A and block: only in block",
         [](Roster& r) { r.Add(u"bob", {u"A", u"block"}); },
         {},
         "[]\n[block]\n  bob\n"},
        {"two resources give two resource nodes, one gives none",
         [](Roster& r) {
             r.Add(u"two", {u"A"}, {u"home", u"work"});
             r.Add(u"one", {u"A"}, {u"home"});
         },
         {},
         "[]\n[A]\n  one\n  two\n    /home\n    /work\n[block]\n"},
        {"removed from A beside normal: General and normal",
         [](Roster& r) { r.Add(u"amy", {u"A", u"normal"}); },
         [](Roster& r) {
             r.store->RemoveFromGroup(r.Node(u"amy", u"A"), u"A");
             r.Push(*r.items[0]);
         },
         "[normal]\n  amy\n[]\n  amy\n[block]\n"},
        {"HideSelfNode hides General holding only the own node",
         [](Roster& r) {
             r.Self();
             r.Add(u"amy", {u"A"});
         },
         [](Roster& r) { r.store->SetHideSelfNode(true); },
         "~[]\n  ~me\n[A]\n  amy\n[block]\n"},
        {"HideSelfNode leaves General with other contacts",
         [](Roster& r) {
             r.Self();
             r.Add(u"amy", {});
         },
         [](Roster& r) { r.store->SetHideSelfNode(true); },
         "[]\n  ~me\n  amy\n[block]\n"},
        {"the own node with two resources stays; ours is the default",
         [](Roster& r) { r.Self({kOwnResource, u"phone"}); },
         [](Roster& r) { r.store->SetHideSelfNode(true); },
         "[]\n  me\n    /kelvo\n    /phone\n[block]\n"},
        {"a deleted contact takes its emptied groups but block",
         [](Roster& r) {
             r.Add(u"amy", {u"A", u"B", u"block"});
             r.Add(u"bob", {u"B"});
             r.Add(u"cy", {u"C"});
         },
         [](Roster& r) {
             r.store->RemoveRosterItem(r.items[0].Get());
             r.store->RemoveRosterItem(r.items[2].Get());
         },
         "[]\n[B]\n  bob\n[block]\n"},
        {"the last contact of General takes General",
         [](Roster& r) { r.Add(u"amy", {}); },
         [](Roster& r) { r.store->RemoveRosterItem(r.items[0].Get()); },
         "[block]\n"},
        {"moved from A to B: under B only",
         [](Roster& r) { r.Add(u"amy", {u"A"}); },
         [](Roster& r) {
             r.store->MoveNodeTo(r.Node(u"amy", u"A"), r.store->GetGroupNode(u"B"));
             EXPECT_EQ(r.items[0]->Groups(), TVxGroupList{u"B"});
             r.Push(*r.items[0]);
         },
         "[]\n[B]\n  amy\n[block]\n"},
        {"blocked and unblocked",
         [](Roster& r) { r.Add(u"amy", {u"A"}); },
         [](Roster& r) {
             r.store->ChangeItemGroup(r.Node(u"amy", u"A"), u"A", kBlockGroupName);
             r.Push(*r.items[0]);
             EXPECT_EQ(r.items[0]->Groups(), (TVxGroupList{u"A", u"block"}));
             r.store->RemoveFromGroup(r.Node(u"amy", kBlockGroupName), kBlockGroupName);
             r.Push(*r.items[0]);
         },
         "[]\n[A]\n  amy\n[block]\n"},
        {"offline contacts last, hidden without ShowOffline",
         [](Roster& r) {
             r.Add(u"zed", {u"A"});
             r.Add(u"amy", {u"A"}, {});
             r.Add(u"bob", {u"A"});
         },
         [](Roster& r) {
             r.store->ShowOffline = false;
             r.store->RefreshVisibility();
         },
         "[]\n[A]\n  bob\n  zed\n  ~amy\n[block]\n"},
        {"a presence change re-sorts",
         [](Roster& r) {
             r.Add(u"amy", {u"A"});
             r.Add(u"bob", {u"A"});
         },
         [](Roster& r) {
             r.items[0]->SetOnline({});
             r.Push(*r.items[0]);
         },
         "[]\n[A]\n  bob\n  amy\n[block]\n"},
        {"a group in another letter case is the same group",
         [](Roster& r) {
             r.Add(u"amy", {u"Sales"});
             r.Add(u"bob", {u"sales"});
         },
         [](Roster& r) { r.Push(*r.items[1]); },
         "[]\n[Sales]\n  amy\n  bob\n[block]\n"},
        {"a push naming the server in other letters moves the same contact, resources and all",
         [](Roster& r) { r.Add(u"amy", {u"A"}, {u"home", u"work"}); },
         [](Roster& r) {
             r.items.push_back(MakeCom<TItem>(u"amy@KELVO.Test/home", u"amy", TVxGroupList{u"B"}));
             r.items.back()->SetOnline({u"home", u"work"});
             r.Push(*r.items.back());
         },
         "[]\n[B]\n  amy\n    /home\n    /work\n[block]\n"},
        {"a name in other letters is another contact",
         [](Roster& r) { r.Add(u"amy", {u"A"}); },
         [](Roster& r) {
             r.items.push_back(MakeCom<TItem>(u"Amy@kelvo.test", u"Amy", TVxGroupList{u"B"}));
             r.Push(*r.items.back());
         },
         "[]\n[A]\n  amy\n[B]\n  Amy\n[block]\n"},
        {"a removal naming the server in other letters takes every node of the contact",
         [](Roster& r) {
             r.Add(u"amy", {u"A", u"normal"}, {u"home", u"work"});
             r.Add(u"bob", {u"A"});
         },
         [](Roster& r) {
             const auto other = MakeCom<TItem>(u"amy@Kelvo.TEST", u"amy", TVxGroupList{});
             r.store->RemoveRosterItem(other.Get());
             EXPECT_EQ(r.store->FindContactNode(u"amy@kelvo.test", false), nullptr);
             EXPECT_EQ(r.store->FindContactNode(u"bob@KELVO.test/pc", false), &r.Node(u"bob", u"A"));
         },
         "[]\n[A]\n  bob\n[block]\n"},
        {"HideNormalGroup holds at rebuild",
         [](Roster& r) {
             r.store->SetHideNormalGroup(true);
             r.Add(u"amy", {u"normal"});
         },
         {},
         "~[normal]\n  amy\n[]\n[block]\n"},
    };
    for (const auto& c : cases) {
        Roster r(false);
        c.build(r);
        r.Rebuild();
        if (c.act)
            c.act(r);
        EXPECT_EQ(r.Tree(), c.tree) << c.name;
    }
}

TEST(RosterStoreTest, GroupCounterAndMembers)
{
    Roster r(false);
    r.Self({kOwnResource, u"phone"});
    r.Add(u"amy", {u"A"});
    r.Add(u"bob", {u"A"}, {});
    r.Add(u"cy", {u"A"}, {u"home", u"work"});
    r.Rebuild();
    int total = 0, online = 0;
    r.store->CountGroupMembers(*r.store->FindGroupNode(u"A"), total, online);
    EXPECT_EQ(online, 3);
    EXPECT_EQ(total, 4); // amy, bob, and cy's two resources
    EXPECT_EQ(r.store->GetGroupMembers(*r.store->FindGroupNode(u"A")),
              u"amy@kelvo.test/pc;cy@kelvo.test/home;cy@kelvo.test/work;bob@kelvo.test;");
    // The own account without this client's resource.
    EXPECT_EQ(r.store->GetGroupMembers(*r.store->GetGeneralGroupNode()), u"me@kelvo.test/phone;");

    Roster two(false);
    two.Add(u"amy", {u"A"});
    two.Add(u"bob", {u"A"}, {});
    two.Rebuild();
    total = online = 0;
    two.store->CountGroupMembers(*two.store->FindGroupNode(u"A"), total, online);
    EXPECT_EQ(std::make_pair(online, total), std::make_pair(1, 2));
}

TEST(RosterStoreTest, FilterKeepsHidingUntilCleared)
{
    Roster r(false);
    r.Add(u"amy", {u"A"});
    r.Add(u"bob", {u"A"});
    r.Rebuild();
    const auto textOf = [](TVxRosterNode& node) { return ItemName(node.Data.Item.Get()); };
    r.store->ApplyFilter(u"AM", textOf);
    EXPECT_EQ(r.Tree(), "[]\n[A]\n  amy\n  ~bob\n[block]\n");
    r.Push(*r.items[1]); // a presence change does not show a filtered contact
    EXPECT_EQ(r.Tree(), "[]\n[A]\n  amy\n  ~bob\n[block]\n");
    r.store->ApplyFilter(u"", textOf);
    EXPECT_EQ(r.Tree(), "[]\n[A]\n  amy\n  bob\n[block]\n");
}

TEST(RosterStoreTest, SingleLevelGroups)
{
    Roster r(false);
    TItem& both = r.Add(u"amy", {u"A", u"B"});
    TItem& alone = r.Add(u"bob", {u"A"});
    r.Rebuild();
    // New groups take the smallest free number; an empty one is deleted at once.
    TVxRosterNode* first = r.store->AddNewGroup(u"New Group(%d)", nullptr);
    r.store->AddNewGroup(u"New Group(%d)", nullptr);
    TVxRosterNode* third = r.store->AddNewGroup(u"New Group(%d)", nullptr);
    EXPECT_EQ(third->Data.GroupName, u"New Group(3)");
    r.store->DeleteGroup(*r.store->FindGroupNode(u"New Group(2)"));
    EXPECT_EQ(r.store->AddNewGroup(u"New Group(%d)", nullptr)->Data.GroupName, u"New Group(2)");
    ASSERT_EQ(r.store->FindGroupNode(u"new group(1)"), first);
    r.store->RenameGroup(*first, u"Friends");
    EXPECT_EQ(first->Data.GroupName, u"Friends");
    // Found by its new name only, in any letter case.
    EXPECT_EQ(r.store->FindGroupNode(u"FRIENDS"), first);
    EXPECT_EQ(r.store->FindGroupNode(u"New Group(1)"), nullptr);
    r.store->RenameGroup(*first, u"a"); // taken (in any letter case)
    EXPECT_EQ(first->Data.GroupName, u"Friends");

    // Deleting A: a contact in A and B stays in B, one in A alone goes to General.
    r.store->DeleteGroup(*r.store->FindGroupNode(u"A"));
    EXPECT_EQ(both.Groups(), TVxGroupList{u"B"});
    EXPECT_EQ(alone.Groups(), TVxGroupList{u""});
    alone.SetGroups({});
    r.Push(both);
    r.Push(alone);
    EXPECT_EQ(r.Tree(), "[]\n  bob\n[B]\n  amy\n[Friends]\n[New Group(2)]\n[New Group(3)]\n[block]\n");
    EXPECT_EQ(r.store->GetGroupNames(),
              (TVxGroupList{u"", u"B", u"Friends", u"New Group(2)", u"New Group(3)", u"block"}));

    // Renaming B moves its contacts' entries along.
    r.store->RenameGroup(*r.store->FindGroupNode(u"B"), u"C");
    EXPECT_EQ(both.Groups(), TVxGroupList{u"C"});
    r.Push(both);
    EXPECT_EQ(r.Tree(), "[]\n  bob\n[C]\n  amy\n[Friends]\n[New Group(2)]\n[New Group(3)]\n[block]\n");
}

TEST(RosterStoreTest, MultiLevelGroups)
{
    Roster r(true);
    TItem& north = r.Add(u"nora", {u"Sales\\North"});
    TItem& south = r.Add(u"sam", {u"Sales\\South"});
    TItem& sales = r.Add(u"sal", {u"Sales"});
    r.Add(u"gen", {u"\\Support"});
    r.Rebuild();
    EXPECT_EQ(r.Tree(), "[]\n  [Support]\n    gen\n[Sales]\n  sal\n  [North]\n    nora\n  [South]\n    sam\n[block]\n");
    EXPECT_EQ(r.store->GetGroupNames(), (TVxGroupList{u"", u"\\Support", u"Sales\\North", u"Sales\\South", u"block"}));
    EXPECT_EQ(r.store->GetGroupPath(&r.Node(u"nora", u"Sales\\North")), u"Sales\\North");
    EXPECT_EQ(r.store->GetGroupMembers(*r.store->FindGroupNode(u"Sales")),
              u"sal@kelvo.test/pc;nora@kelvo.test/pc;sam@kelvo.test/pc;");

    // North renamed West: its contacts' entries change; the nodes follow the push.
    r.store->RenameGroup(*r.store->FindGroupNode(u"Sales\\North"), u"West");
    EXPECT_EQ(north.Groups(), TVxGroupList{u"Sales\\West"});
    EXPECT_EQ(r.store->FindGroupNode(u"Sales\\North"), nullptr);
    r.Push(north);
    EXPECT_TRUE(r.store->FindItemNode(u"nora@kelvo.test", u"sales\\west", false));

    // Sales deleted: its own contacts to General, South's to a South inside General.
    r.store->DeleteGroup(*r.store->FindGroupNode(u"Sales"));
    EXPECT_EQ(sales.Groups(), TVxGroupList{u""});
    EXPECT_EQ(south.Groups(), TVxGroupList{u"\\South"});
    EXPECT_EQ(north.Groups(), TVxGroupList{u"\\West"});
    for (TItem* item : {&sales, &south, &north}) {
        if (item == &sales)
            item->SetGroups({});
        r.Push(*item);
    }
    EXPECT_EQ(r.Tree(), "[]\n  sal\n  [South]\n    sam\n  [Support]\n    gen\n  [West]\n    nora\n[block]\n");

    // A new group under the selected contact's group, renamed while empty.
    TVxRosterNode* added = r.store->AddNewGroup(u"New Group(%d)", &r.Node(u"sam", u"\\South"));
    EXPECT_EQ(r.store->GetGroupPath(added), u"\\South\\New Group(1)");
    ASSERT_EQ(r.store->FindGroupNode(u"\\South\\New Group(1)"), added);
    r.store->RenameGroup(*added, u"East");
    EXPECT_EQ(r.store->GetGroupPath(added), u"\\South\\East");
    EXPECT_EQ(r.store->FindGroupNode(u"\\south\\EAST"), added);
    EXPECT_EQ(r.store->FindGroupNode(u"\\South\\New Group(1)"), nullptr);
    r.store->DeleteGroup(*added);
    EXPECT_EQ(r.store->FindGroupNode(u"\\South\\East"), nullptr);
    // A group dropped into itself changes nothing.
    r.store->MoveNodeTo(*r.store->FindGroupNode(u"\\South"), &r.Node(u"sam", u"\\South"));
    EXPECT_EQ(south.Groups(), TVxGroupList{u"\\South"});
    // A group or a contact moved to where it already is changes nothing, its rows included.
    const std::string before = r.Tree();
    r.store->MoveNodeTo(*r.store->FindGroupNode(u"\\South"), r.store->GetGeneralGroupNode());
    r.store->MoveNodeTo(r.Node(u"sam", u"\\South"), r.store->FindGroupNode(u"\\South"));
    EXPECT_EQ(r.Tree(), before);
    EXPECT_EQ(south.Groups(), TVxGroupList{u"\\South"});
    // One whose server spells the group otherwise keeps that spelling.
    TItem& sid = r.Add(u"sid", {u"\\south"});
    r.Push(sid);
    ASSERT_EQ(r.Node(u"sid", u"\\south").Parent(), r.store->FindGroupNode(u"\\South"));
    r.store->MoveNodeTo(r.Node(u"sid", u"\\south"), r.store->FindGroupNode(u"\\South"));
    EXPECT_EQ(sid.Groups(), TVxGroupList{u"\\south"});
}

// A group's contents moved to the group itself, however the path is spelled,
// keep every contact's row and entry: the move would delete each row and
// wait for a push that never comes, since the server's groups do not change.
TEST(RosterStoreTest, ContentsMovedToTheirOwnGroupKeepEveryRow)
{
    Roster r(true);
    TItem& nora = r.Add(u"nora", {u"Sales\\North"});
    TItem& sal = r.Add(u"sal", {u"Sales"});
    r.Rebuild();
    auto& store = static_cast<TVxMultilevelRosterStore&>(*r.store);
    const std::string before = r.Tree();
    for (const char16_t* path : {u"Sales", u"sales", u"SALES"}) {
        SCOPED_TRACE(WideToUtf8(path));
        store.MoveGroupContents(*r.store->FindGroupNode(u"Sales"), path);
        EXPECT_EQ(r.Tree(), before);
        EXPECT_EQ(sal.Groups(), TVxGroupList{u"Sales"});
        EXPECT_EQ(nora.Groups(), TVxGroupList{u"Sales\\North"});
    }
}

// A group another client named "Block" or "NORMAL" is a group of its own:
// only the exact names are the fixed groups, in both layouts.
TEST(RosterStoreTest, FixedGroupsGoByTheirExactNames)
{
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-level" : "single-level");
        Roster r(multi);
        r.Add(u"amy", {u"Block"});
        r.Add(u"bob", {u"NORMAL"});
        r.Add(u"cat", {u"block"});
        r.Add(u"dan", {u"friends"});
        r.Rebuild();
        struct Case {
            const char16_t* Contact;
            const char16_t* Group;
        };
        for (const Case& c : {Case{u"amy", u"Block"}, Case{u"bob", u"NORMAL"}, Case{u"cat", u"block"}}) {
            SCOPED_TRACE(WideToUtf8(c.Contact));
            const TVxRosterNode* group = r.store->GetTopGroupNode(&r.Node(c.Contact, c.Group));
            ASSERT_TRUE(group);
            EXPECT_EQ(group->Data.GroupName, c.Group);
        }
        EXPECT_NE(r.store->FindGroupNode(u"Block"), r.store->FindGroupNode(u"block"));
        EXPECT_EQ(r.store->FindGroupNode(u"normal"), nullptr);
        // Other groups still match in any letter case.
        EXPECT_EQ(r.store->FindGroupNode(u"Friends"), r.store->FindGroupNode(u"friends"));
    }
}

// A picker of groups hides the contacts, and a roster push or a presence
// change does not bring one back.
TEST(RosterStoreTest, HiddenContactsStayHiddenThroughPushes)
{
    Roster r(false);
    TItem& amy = r.Add(u"amy", {u"A"});
    r.Add(u"bob", {u"A"});
    r.Rebuild();
    r.store->ShowContacts(false);
    EXPECT_FALSE(r.Node(u"amy", u"A").Visible());
    amy.SetOnline({u"pc", u"phone"}, XMPPswAway);
    r.Push(amy);
    EXPECT_FALSE(r.Node(u"amy", u"A").Visible());
    amy.SetGroups({u"A", u"B"});
    r.Push(amy);
    EXPECT_FALSE(r.Node(u"amy", u"A").Visible());
    EXPECT_FALSE(r.Node(u"amy", u"B").Visible());
    EXPECT_FALSE(r.Node(u"bob", u"A").Visible());
}

// The own account is kept between asks: it must follow a new login, and a
// content made before any account was known must not keep "nobody".
TEST(RosterStoreTest, TheOwnAccountFollowsEachLogin)
{
    struct TSwitchingContext : TVxRosterContext {
        explicit TSwitchingContext(WideString& own) : Own(own) {}
        bool Connected() override { return true; }
        WideString OwnJID() override { return Own; }
        WideString OwnResource() override { return kOwnResource; }
        WideString& Own;
    };
    WideString own;
    TVxSinglelevelRosterStore store(std::make_unique<TSwitchingContext>(own));
    const ComPtr<TItem> amy = MakeCom<TItem>(u"amy@kelvo.test", u"amy", TVxGroupList{});
    const ComPtr<TItem> bob = MakeCom<TItem>(u"bob@kelvo.test", u"bob", TVxGroupList{});
    const std::vector<ComPtr<IVxXMPPRosterItem>> items{amy, bob};
    const auto self = [&](const char16_t* jid) { return store.IsSelf(*store.FindContactNode(jid, false)); };

    store.Rebuild(items);
    EXPECT_FALSE(self(u"amy@kelvo.test"));
    own = u"amy@Kelvo.Test"; // the account becomes known without a new content
    EXPECT_TRUE(self(u"amy@kelvo.test"));
    EXPECT_FALSE(self(u"bob@kelvo.test"));

    // Logged out, then in as bob: by a rebuild, and by a clear and the roster's pushes.
    own = u"bob@kelvo.test";
    store.Rebuild(items);
    EXPECT_FALSE(self(u"amy@kelvo.test"));
    EXPECT_TRUE(self(u"bob@kelvo.test"));
    own = u"amy@kelvo.test";
    store.Clear();
    store.AddRosterItem(amy.Get());
    store.AddRosterItem(bob.Get());
    EXPECT_TRUE(self(u"amy@kelvo.test"));
    EXPECT_FALSE(self(u"bob@kelvo.test"));
}

// A rebuild fills the tree unseen and puts each parent in order once at the
// end; the tree must be the one the roster's items added one by one give:
// equal names in the order they came, groups told apart without regard to
// case (fixed ones exactly), a contact listed twice, nested groups, the own
// account, offline contacts and resources.
TEST(RosterStoreTest, ARebuildGivesTheTreeTheItemsAddedOneByOneGive)
{
    const auto label = [](const TVxRosterNode& node) {
        switch (node.Data.Kind) {
        case rnkGroup: return "[" + WideToUtf8(node.Data.GroupName) + "]";
        case rnkContact: return WideToUtf8(ItemJID(node.Data.Item.Get())) + " " + WideToUtf8(ItemName(node.Data.Item.Get()));
        case rnkResource: return "/" + WideToUtf8(node.Data.Resource);
        }
        return std::string();
    };
    const std::function<std::string(const TVxRosterNode&, int)> walk = [&](const TVxRosterNode& node, int depth) {
        std::string text;
        for (const auto& child : node.Children())
            text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (child->Visible() ? "" : "~") +
                    label(*child) + "\n" + walk(*child, depth + 1);
        return text;
    };
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "several levels" : "one level");
        Roster r(multi);
        r.Add(u"zed", {u"Team"});
        r.Add(u"amy", {u"team", u"Dept\\Team"}, {u"home", u"work"});
        r.Add(u"same", {u"Team"});
        r.Add(u"Same", {u"TEAM"}, {});
        r.Add(u"same2", {u"Team"}).SetOnline({u"pc"});
        r.Self({kOwnResource, u"phone"});
        r.Add(u"off", {}, {});
        r.Add(u"blocked", {u"Team", u"block"});
        r.Add(u"norm", {u"normal", u"Dept"});
        r.Add(u"dept", {u"dept\\team", u"Dept\\Sub\\Deep"});
        r.Add(u"quiet", {u"Team"}, {});
        // Equal names: the sort keys tie, so only the order they came in decides.
        r.items.push_back(MakeCom<TItem>(u"twin1@kelvo.test", u"Twin", TVxGroupList{u"Team"}));
        r.items.push_back(MakeCom<TItem>(u"twin2@kelvo.test", u"Twin", TVxGroupList{u"Team"}));
        r.items.back()->SetOnline({u"pc"});
        r.items[2]->SetOnline({u"pc"});
        // Listed twice, the second time with another name: placed again.
        r.items.push_back(MakeCom<TItem>(u"zed@kelvo.test", u"Twin", TVxGroupList{u"Team"}));
        r.items.back()->SetOnline({u"pc"});
        r.items.push_back(MakeCom<TItem>(u"twin3@kelvo.test", u"Twin", TVxGroupList{u"Team"}));
        r.items.back()->SetOnline({u"pc"});

        r.Rebuild();
        const std::string rebuilt = walk(r.store->Root(), 0);
        r.store->Rebuild({});
        for (const ComPtr<TItem>& item : r.items)
            r.store->AddRosterItem(item.Get());
        EXPECT_EQ(rebuilt, walk(r.store->Root(), 0));
        EXPECT_NE(rebuilt.find("[Team]"), std::string::npos) << rebuilt;
    }
}
