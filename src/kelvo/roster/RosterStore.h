// The roster tree's nodes without a view: groups holding contacts holding
// resources, kept in their sort order with a visibility flag per node, and
// the rules that keep them in step with the roster items. The two group
// layouts (one level, or backslash paths in several levels) are the two
// subclasses. A listener (the tree's model) hears every change. Main thread only.
// Defined by concern: the nodes in RosterStore.cpp, the groups' counters in
// RosterCounters.cpp, the two layouts' group operations in RosterGroupLayouts.cpp.
#pragma once

#include "kelvo/base/CountedList.h"
#include "kelvo/roster/RosterRules.h"
#include "REZAVoz/VxREZAVozrary.h"
#include "platform/loop/Storm.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vx::host {

enum TVxRosterNodeKind : std::uint8_t { rnkGroup = 0, rnkContact = 1, rnkResource = 2 };

// The record of a node: the group's name (one path segment in the multi-level
// layout; empty for General), a resource node's resource, and for contacts and
// resources the contact's roster item.
class TVxRosterNode;

// A node's children, each weighing one while visible: a node's place among
// its siblings, and among the visible ones, is found without walking them.
struct TVxRosterNodeTraits {
    static TVxCountedSlot& Slot(TVxRosterNode& node);
    static int Weight(const TVxRosterNode& node);
};
using TVxRosterNodeList = TVxCountedList<TVxRosterNode, TVxRosterNodeTraits>;

struct TVxRosterNodeData {
    TVxRosterNodeKind Kind = rnkGroup;
    WideString GroupName;
    WideString Resource;
    ComPtr<IVxXMPPRosterItem> Item;
};

class TVxRosterNode {
public:
    TVxRosterNodeData Data;
    // The check box's state while the tree shows boxes: 0 unchecked, 1 mixed, 2 checked.
    std::uint8_t CheckState = 0;
    // A group or contact the user closed in the tree: it stays closed.
    bool Folded = false;
    // The tree's model: the node's place among the visible children, as
    // last counted (it holds only while the model keeps that count), and the
    // node's own visible children as the model last told the view of them
    // (kept while ModelRowsAge is the model's age; the model's to keep).
    int ModelRow = -1;
    std::uint64_t ModelRowsAge = 0;
    std::vector<TVxRosterNode*> ModelRows;

    TVxRosterNode* Parent() const noexcept { return FParent; }
    const TVxRosterNodeList& Children() const noexcept { return FChildren; }
    int ChildCount() const noexcept { return static_cast<int>(FChildren.size()); }
    TVxRosterNode* Child(int row) const { return FChildren[static_cast<std::size_t>(row)].get(); }
    int Row() const;
    // The visible siblings before the node (shown or not itself).
    int VisibleRow() const { return FParent && FSlot.Block ? FParent->FChildren.WeightBefore(*this) : 0; }
    bool Visible() const noexcept { return FVisible; }
    bool IsGroup() const noexcept { return FParent && Data.Kind == rnkGroup; }
    bool IsContact() const noexcept { return Data.Kind == rnkContact; }
    bool IsResource() const noexcept { return Data.Kind == rnkResource; }
    // The contact's JID without resource (contact and resource nodes), kept
    // when the node is made: finding a contact's nodes asks the library nothing.
    const WideString& BareJID() const noexcept { return FBareJID; }

private:
    friend class TVxRosterStore;
    friend struct TVxRosterNodeTraits;
    WideString FBareJID;
    // The JID as JIDs are compared (the store's JIDKey), kept with it.
    WideString FJIDKey;
    TVxRosterNode* FParent = nullptr;
    TVxRosterNodeList FChildren;
    TVxCountedSlot FSlot; // among the parent's children
    bool FVisible = true;
    // A group's counter, kept as the nodes below it change: a contact counts
    // its resources (or itself) and, while shown, its online resources; a
    // group holds the sums over every contact below it. A contact keeps what
    // it adds, and its online resources as the item gave them when the
    // store last heard of it.
    bool FCountsTold = false; // a group among the store's changed counters
    int FTotal = 0;
    int FOnline = 0;
    int FResourcesOnline = 0;
    TVxSortKey FKey; // its place among its siblings, as last sorted
};

inline TVxCountedSlot& TVxRosterNodeTraits::Slot(TVxRosterNode& node) { return node.FSlot; }
inline int TVxRosterNodeTraits::Weight(const TVxRosterNode& node) { return node.FVisible ? 1 : 0; }

// What the store tells its view. Rows are those before the change for the
// Begin calls; a move names the row the node ends at. An insert names the
// node that comes (not yet among the parent's children).
class TVxRosterStoreListener {
public:
    virtual ~TVxRosterStoreListener() = default;
    virtual void BeginInsert(TVxRosterNode& parent, int row, const TVxRosterNode& node) = 0;
    virtual void EndInsert() = 0;
    virtual void BeginRemove(TVxRosterNode& parent, int row) = 0;
    virtual void EndRemove() = 0;
    virtual void BeginMove(TVxRosterNode& from, int fromRow, TVxRosterNode& to, int toRow) = 0;
    virtual void EndMove() = 0;
    virtual void BeginReset() = 0;
    virtual void EndReset() = 0;
    virtual void NodeChanged(TVxRosterNode& node) = 0;
    virtual void VisibilityChanged(TVxRosterNode& node) = 0;
    // Around a pass that changes the visibility of many nodes and nothing
    // else: the changes between them may be told at the end, together.
    virtual void BeginVisibilityBatch() {}
    virtual void EndVisibilityBatch() {}
    // A group's counter changed, the first since TakeChangedCounters: the
    // listener takes them once the change is done (not from inside this call).
    virtual void CountersChanged() {}
};

// What the store needs of the session.
class TVxRosterContext {
public:
    virtual ~TVxRosterContext() = default;
    virtual bool Connected() = 0;
    // The own bare JID, and this client's resource.
    virtual WideString OwnJID() = 0;
    virtual WideString OwnResource() = 0;
    // Tells the contact we are gone, as a block starts: the block list keeps
    // everything after it from the contact, but the contact would go on
    // seeing the last presence it had.
    virtual void WithdrawPresence(const WideString& jid) { (void)jid; }
    // Tells the contact our presence again, as a block ends.
    virtual void RestorePresence(const WideString& jid) { (void)jid; }
};

// The context over the program's "/service/protocol/xmpp" session.
std::unique_ptr<TVxRosterContext> SessionRosterContext();

// Reading a roster item; each raises on a failed call.
WideString ItemJID(IVxXMPPRosterItem* item);
WideString ItemName(IVxXMPPRosterItem* item);
TVxGroupList ItemGroups(IVxXMPPRosterItem* item);
TVxGroupList ItemResources(IVxXMPPRosterItem* item);
WideString ItemDefaultResource(IVxXMPPRosterItem* item);
// The show of the contact's presence, or of one resource's.
TVxXMPPPresenceShow ItemShow(IVxXMPPRosterItem* item, WideStringView resource = {});

class TVxRosterStore {
public:
    explicit TVxRosterStore(std::unique_ptr<TVxRosterContext> context);
    virtual ~TVxRosterStore();
    TVxRosterStore(const TVxRosterStore&) = delete;
    TVxRosterStore& operator=(const TVxRosterStore&) = delete;

    void SetListener(TVxRosterStoreListener* listener) { FListener = listener; }
    TVxRosterContext& Context() { return *FContext; }
    // The invisible root above the top-level groups.
    TVxRosterNode& Root() { return FRoot; }
    // Every node in tree order.
    std::vector<TVxRosterNode*> AllNodes() const;

    bool ShowOffline = true;
    bool ShowResources = true;
    bool ShowSelf = true;
    bool HideContacts = false; // set by ShowContacts(false)
    bool HideSelfNode = false;
    bool HideBlockGroup = false;
    bool HideNormalGroup = false;

    // Content.
    // Counts the removals of nodes (one by one, or all at once): code that
    // held nodes across a nested loop sees whether any may have gone.
    std::uint64_t Removals() const noexcept { return FRemovals; }
    void Clear();
    // Clears, and while connected makes the block and General groups and
    // adds every item.
    void Rebuild(const std::vector<ComPtr<IVxXMPPRosterItem>>& items);
    void AddRosterItem(IVxXMPPRosterItem* item);
    TVxRosterNode* AddItemNode(IVxXMPPRosterItem* item, const WideString& group);
    void PlaceItemNode(TVxRosterNode& node, IVxXMPPRosterItem* item);
    void RefreshResourceNodes(TVxRosterNode& node);
    // Brings the item's nodes in line with its groups and presence.
    void UpdateRosterItem(IVxXMPPRosterItem* item);
    void RemoveRosterItem(IVxXMPPRosterItem* item);
    // Deletes the node, and each group above that it leaves empty ("block" stays).
    void DeleteContactNode(TVxRosterNode& node);
    void DropStaleItemNodes(IVxXMPPRosterItem* item);

    // Edits of a contact's groups, which the library sends to the server;
    // the nodes follow the server's roster push. Nothing on group nodes.
    void ChangeItemGroup(TVxRosterNode& node, WideStringView oldGroup, WideStringView newGroup);
    void RemoveFromGroup(TVxRosterNode& node, WideStringView group);

    // Visibility.
    void RefreshVisibility();
    // Hides each contact whose text (by `textOf`) lacks the text, without
    // regard to case; an empty text shows what the options allow.
    void ApplyFilter(WideStringView text, const std::function<WideString(TVxRosterNode&)>& textOf);
    // False when no node is the own account's.
    bool SetHideSelfNode(bool value);
    void SetHideBlockGroup(bool value);
    void SetHideNormalGroup(bool value);
    // False hides every contact, and keeps hiding the contacts that the
    // roster's pushes place again (a picker of groups only).
    void ShowContacts(bool value);

    // Queries.
    WideString GetNodeJID(const TVxRosterNode& node) const;
    bool IsSelf(IVxXMPPRosterItem* item);
    // The node (a contact or resource) is the own account's: by the JIDs in
    // their compared form, parsed once.
    bool IsSelf(const TVxRosterNode& node) const;
    TVxRosterNode* GetTopGroupNode(TVxRosterNode* node) const;
    TVxRosterNode* GetGeneralGroupNode();
    TVxRosterNode* GetBlockGroupNode() { return FindGroupNode(kBlockGroupName); }
    TVxRosterNode* GetNormalGroupNode() { return FindGroupNode(kNormalGroupName); }
    TVxRosterNode* FindContactNode(WideStringView jid, bool withResource) const;
    // Adds the group's counter, "[online/total]", from the sums the store
    // keeps: a paint asks no roster item.
    void CountGroupMembers(const TVxRosterNode& node, int& total, int& online);
    // The same counted afresh, each contact's item asked (what the kept sums
    // must equal).
    void WalkGroupMembers(const TVxRosterNode& node, int& total, int& online);
    // The groups whose counters changed since the last call, those still
    // there, each once: the rows to draw again. The own account's nodes are
    // placed first if it became known since.
    std::vector<TVxRosterNode*> TakeChangedCounters();

    // The group operations of the layouts.
    virtual TVxRosterNode* GetGroupNode(const WideString& path) = 0;
    virtual WideString GetGroupPath(const TVxRosterNode* node) const = 0;
    virtual TVxRosterNode* FindGroupNode(WideStringView path) const = 0;
    virtual TVxRosterNode* FindItemNode(WideStringView jid, WideStringView group, bool withResource) const = 0;
    virtual void MoveNodeTo(TVxRosterNode& node, TVxRosterNode* target) = 0;
    virtual void RenameGroup(TVxRosterNode& node, const WideString& name) = 0;
    virtual void DeleteGroup(TVxRosterNode& node) = 0;
    // The group's recipients as "JID;" items.
    virtual WideString GetGroupMembers(const TVxRosterNode& node) = 0;
    // A new empty group named by the format ("%d": the smallest free number),
    // in the multi-level layout under the group at or above `selected`.
    virtual TVxRosterNode* AddNewGroup(WideStringView format, TVxRosterNode* selected) = 0;
    virtual TVxGroupList GetGroupNames() const = 0;

protected:
    // A new group node under the parent, in its sorted place, shown unless a
    // hidden fixed group.
    TVxRosterNode& InsertGroup(TVxRosterNode& parent, const WideString& name);
    // The parent's child group of that name (as group names are compared).
    TVxRosterNode* ChildGroup(const TVxRosterNode& parent, WideStringView name) const;
    // After a group was renamed: ChildGroup finds groups by their names anew.
    void GroupRenamed() { FGroupIndex.clear(); }
    // Moves the node to its sorted place among its siblings.
    void Resort(TVxRosterNode& node);
    // Moves the node under another parent, at its sorted place.
    void Reparent(TVxRosterNode& node, TVxRosterNode& parent);
    void DeleteNode(TVxRosterNode& node);
    void SetVisible(TVxRosterNode& node, bool visible);
    void Changed(TVxRosterNode& node);
    // Recipients of the node's contact children.
    WideString ContactMembers(const TVxRosterNode& node);
    // Two group names naming the same group (without regard to case).
    virtual bool SameGroup(WideStringView a, WideStringView b) const;
    // The contact nodes whose JID without resource is the JID's, in tree order.
    std::vector<TVxRosterNode*> ContactNodes(WideStringView jid) const;
    // The first such node among the group's children.
    TVxRosterNode* ContactNodeIn(WideStringView jid, const TVxRosterNode* group) const;

private:
    TVxSortKey NodeKey(const TVxRosterNode& node) const;
    // The row a node with the key takes among the parent's children: after each that does not sort after it.
    int SortedRow(const TVxRosterNode& parent, const TVxSortKey& key) const;
    TVxRosterNode& Insert(TVxRosterNode& parent, std::unique_ptr<TVxRosterNode> node);
    // The contact's share of its groups' counters from what it keeps, the
    // difference added to each group above it.
    void Recount(TVxRosterNode& contact);
    // Counts which of the item's resources are online, then recounts.
    void ReadPresence(TVxRosterNode& contact, const TVxGroupList& resources);
    // Adds to the node's counter and to each above it.
    void AddCounts(TVxRosterNode* node, int total, int online);
    // A node came among its parent's children: its counts go to the groups above.
    void Placed(TVxRosterNode& node);
    // Once the own account is known, its nodes count as its own; the listener
    // is asked to come back (TakeChangedCounters) for the rest.
    void RecountSelf();
    // Then, outside any paint, its nodes are shown or hidden as the own
    // account's ("show myself", "hide self node") and sorted in its place.
    void PlaceSelf();
    // The content went: no counter is left.
    void ForgetCounters();
    bool ContactVisible(TVxRosterNode& node);
    bool ResourceVisible(TVxRosterNode& node);
    void RefreshGeneralVisibility();
    void EditGroups(TVxRosterNode& node, const TVxGroupEdit& edit);
    // Tells the listener of a pass over many nodes' visibility, until it goes.
    class TVisibilityBatch;
    void IndexContact(TVxRosterNode& node);
    // Forgets every contact node of the subtree.
    void UnindexSubtree(TVxRosterNode& node);

    std::unique_ptr<TVxRosterContext> FContext;
    TVxRosterNode FRoot;
    WideString FFilter; // upper case
    std::function<WideString(TVxRosterNode&)> FTextOf;
    TVxRosterStoreListener* FListener = nullptr;
    // The contact nodes by their JID as JIDs are compared (the name as it is,
    // the server without regard to case): a contact's nodes are found without
    // walking the tree, so filling a large roster stays linear.
    std::unordered_map<WideString, std::vector<TVxRosterNode*>> FContacts;
    // The own JID's compared form, kept from the first ask after the content
    // was cleared or rebuilt that found an account.
    mutable WideString FOwnKey;
    mutable bool FOwnKnown = false;
    // Set when the own account became known: its nodes are to be recounted.
    mutable bool FSelfUncounted = false;
    // The same, for their visibility and place.
    bool FSelfUnplaced = false;
    std::vector<TVxRosterNode*> FChangedCounters;
    const WideString& OwnKey() const;
    std::uint64_t FRemovals = 0;
    // Contacts taken out of the block group whose new groups the server has
    // yet to confirm: they hear our presence once it has.
    std::unordered_set<WideString> FUnblocking;
    // While a rebuild fills the tree unseen: nodes are appended and each
    // parent sorted once at the end (as inserting each in its sorted place
    // would have ordered them), and groups are found by their compared name.
    struct TBulk;
    std::unique_ptr<TBulk> FBulk;
    // Each parent's child groups by their compared names, made at the first
    // look-up under that parent and dropped whenever a group comes, goes,
    // moves or is renamed: a presence finds its contact's group without
    // comparing its name with every group's.
    mutable std::unordered_map<const TVxRosterNode*, std::unordered_map<WideString, TVxRosterNode*>> FGroupIndex;
    [[gnu::noinline]] TVxRosterNode& Append(TVxRosterNode& parent, std::unique_ptr<TVxRosterNode> node);
    [[gnu::noinline]] void PlaceLast(TVxRosterNode& node);
    void EndBulk() noexcept;
    // A test build's storm empties the list.
    storm::THook FStormHook{storm::Step::WipeRoster, [this] { Clear(); }};
};

// Every group name is one group at the top level.
class TVxSinglelevelRosterStore final : public TVxRosterStore {
public:
    using TVxRosterStore::TVxRosterStore;
    TVxRosterNode* GetGroupNode(const WideString& path) override;
    WideString GetGroupPath(const TVxRosterNode* node) const override;
    TVxRosterNode* FindGroupNode(WideStringView path) const override;
    TVxRosterNode* FindItemNode(WideStringView jid, WideStringView group, bool withResource) const override;
    void MoveNodeTo(TVxRosterNode& node, TVxRosterNode* target) override;
    void RenameGroup(TVxRosterNode& node, const WideString& name) override;
    void DeleteGroup(TVxRosterNode& node) override;
    WideString GetGroupMembers(const TVxRosterNode& node) override;
    TVxRosterNode* AddNewGroup(WideStringView format, TVxRosterNode* selected) override;
    TVxGroupList GetGroupNames() const override;
};

// Group names are backslash paths of nested groups.
class TVxMultilevelRosterStore final : public TVxRosterStore {
public:
    using TVxRosterStore::TVxRosterStore;
    TVxRosterNode* GetGroupNode(const WideString& path) override;
    WideString GetGroupPath(const TVxRosterNode* node) const override;
    TVxRosterNode* FindGroupNode(WideStringView path) const override;
    TVxRosterNode* FindItemNode(WideStringView jid, WideStringView group, bool withResource) const override;
    void MoveNodeTo(TVxRosterNode& node, TVxRosterNode* target) override;
    void RenameGroup(TVxRosterNode& node, const WideString& name) override;
    void DeleteGroup(TVxRosterNode& node) override;
    WideString GetGroupMembers(const TVxRosterNode& node) override;
    TVxRosterNode* AddNewGroup(WideStringView format, TVxRosterNode* selected) override;
    TVxGroupList GetGroupNames() const override;

    // Moves every contact below the group to the path (sub-groups to the
    // path and their names); the server's roster push shows them there.
    void MoveGroupContents(TVxRosterNode& group, const WideString& path);

protected:
    bool SameGroup(WideStringView a, WideStringView b) const override;
};

} // namespace vx::host
