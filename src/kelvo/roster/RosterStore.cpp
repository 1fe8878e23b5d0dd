// The store's nodes: groups holding contacts holding resources, kept in their
// sorted places and indexed by JID, added, updated and removed as the roster
// items change, and shown or hidden by the options and the filter; the
// readers of a roster item and the session's context. The groups' counters
// change only through RosterCounters.cpp (a node that comes, goes or is shown
// hands its counts there), but a group that goes is struck from the changed
// ones here. Group paths and the moves between groups are the layouts'
// (RosterGroupLayouts.cpp): the store reaches them only through the virtual
// group operations. Main thread only.
#include "kelvo/roster/RosterStore.h"

#include "kelvo/core/XMPPSession.h"
#include "platform/com/Errors.h"
#include "VxCommon/VxUtils.h"

#include <algorithm>
#include <unordered_set>

namespace vx::host {

namespace {

TVxGroupList ListOf(IVxWideStringList* list)
{
    TVxGroupList result;
    if (!list)
        return result;
    std::int32_t count = 0;
    OleCheck(list->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        WideString text;
        OleCheck(list->Get_Strings(i, &text));
        result.push_back(std::move(text));
    }
    return result;
}

// The key of a JID in the store's index of contacts: two JIDs have the same
// key exactly when SameJID finds them the same without resource (names
// exactly, servers without regard to case). Empty for an empty JID, which
// is the same as none.
WideString JIDKey(WideStringView jid)
{
    if (jid.empty())
        return {};
    const TVxXMPPJID parsed = StrToJID(jid);
    // The name holds no "@", so the first one ends it.
    return parsed.UserName + u"@" + WideLowerCase(parsed.Host);
}

// The rows from the root down to the node.
std::vector<int> TreePath(const TVxRosterNode* node)
{
    std::vector<int> path;
    for (; node && node->Parent(); node = node->Parent())
        path.push_back(node->Row());
    std::reverse(path.begin(), path.end());
    return path;
}

void Walk(const TVxRosterNode& node, std::vector<TVxRosterNode*>& nodes)
{
    for (const auto& child : node.Children()) {
        nodes.push_back(child.get());
        Walk(*child, nodes);
    }
}

WideString XmlEscaped(WideStringView text)
{
    WideString out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

class TSessionRosterContext : public TVxRosterContext {
public:
    bool Connected() override { return IsXMPPConnected(GetXMPPSession().Get()); }
    WideString OwnJID() override { return GetOwnJID(); }
    WideString OwnResource() override { return JIDResource(GetOwnFullJID()); }
    void WithdrawPresence(const WideString& jid) override
    {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        if (!IsXMPPConnected(session.Get()))
            return;
        OleCheck(session->Send(u"<presence to=\"" + XmlEscaped(jid) + u"\" type=\"unavailable\"/>"));
    }
    void RestorePresence(const WideString& jid) override
    {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        const ComPtr<IVxXMPPPresence> own = GetOwnPresence(session.Get());
        if (!own)
            return;
        TVxXMPPPresenceShow show = XMPPswOffline;
        OleCheck(own->Get_Show(&show));
        // Invisible: the contact goes on seeing us gone, as everyone does.
        if (show == XMPPswOffline)
            return;
        WideString status;
        OleCheck(own->Get_Status(&status));
        std::int32_t priority = 0;
        OleCheck(own->Get_Priority(&priority));
        WideString xml = u"<presence to=\"" + XmlEscaped(jid) + u"\">";
        switch (show) {
        case XMPPswAway: xml += u"<show>away</show>"; break;
        case XMPPswChat: xml += u"<show>chat</show>"; break;
        case XMPPswDnd: xml += u"<show>dnd</show>"; break;
        case XMPPswXa: xml += u"<show>xa</show>"; break;
        default: break;
        }
        if (!status.empty())
            xml += u"<status>" + XmlEscaped(status) + u"</status>";
        xml += u"<priority>" + Utf8ToWide(std::to_string(priority)) + u"</priority></presence>";
        OleCheck(session->Send(xml));
    }
};

} // namespace

std::unique_ptr<TVxRosterContext> SessionRosterContext() { return std::make_unique<TSessionRosterContext>(); }

WideString ItemJID(IVxXMPPRosterItem* item)
{
    WideString jid;
    OleCheck(item->Get_JID(&jid));
    return jid;
}

WideString ItemName(IVxXMPPRosterItem* item)
{
    WideString name;
    OleCheck(item->Get_Name(&name));
    return name;
}

TVxGroupList ItemGroups(IVxXMPPRosterItem* item)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(item->Get_SubGroup(list.ReleaseAndGetAddressOf()));
    return ListOf(list.Get());
}

TVxGroupList ItemResources(IVxXMPPRosterItem* item)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(item->Get_ResourceList(list.ReleaseAndGetAddressOf()));
    return ListOf(list.Get());
}

WideString ItemDefaultResource(IVxXMPPRosterItem* item)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(item->Get_ResourceList(list.ReleaseAndGetAddressOf()));
    WideString resource;
    if (list)
        OleCheck(list->Get_Default(&resource));
    return resource;
}

TVxXMPPPresenceShow ItemShow(IVxXMPPRosterItem* item, WideStringView resource)
{
    ComPtr<IVxXMPPPresence> presence;
    OleCheck(resource.empty() ? item->Get_Presence(presence.ReleaseAndGetAddressOf())
                              : item->ResPresence(WideString(resource), presence.ReleaseAndGetAddressOf()));
    TVxXMPPPresenceShow show = XMPPswOffline;
    if (presence)
        OleCheck(presence->Get_Show(&show));
    return show;
}

int TVxRosterNode::Row() const
{
    if (!FParent)
        return 0;
    // A node that names its parent but is not (or not yet) among its children has no row.
    return FSlot.Block ? FParent->FChildren.IndexOf(*this) : -1;
}

// --- the store --------------------------------------------------------------

namespace {

// A group name in the form two names naming the same group share.
WideString GroupKey(WideStringView name)
{
    // The fixed groups are compared exactly, every other name without regard to case.
    if (name == kBlockGroupName || name == kNormalGroupName)
        return u'\x01' + WideString(name);
    return u'\x02' + WideLowerCase(name);
}

} // namespace

struct TVxRosterStore::TBulk {
    std::unordered_map<const TVxRosterNode*, std::unordered_map<WideString, TVxRosterNode*>> Groups;
    std::vector<TVxRosterNode*> Unsorted;
    std::unordered_set<const TVxRosterNode*> UnsortedSet;
    void Appended(TVxRosterNode& parent)
    {
        if (UnsortedSet.insert(&parent).second)
            Unsorted.push_back(&parent);
    }
};

TVxRosterStore::TVxRosterStore(std::unique_ptr<TVxRosterContext> context) : FContext(std::move(context)) {}

TVxRosterStore::~TVxRosterStore() = default;

std::vector<TVxRosterNode*> TVxRosterStore::AllNodes() const
{
    std::vector<TVxRosterNode*> nodes;
    Walk(FRoot, nodes);
    return nodes;
}

TVxSortKey TVxRosterStore::NodeKey(const TVxRosterNode& node) const
{
    switch (node.Data.Kind) {
    case rnkGroup: {
        // Sub-groups follow a group's contacts.
        TVxSortKey key = GroupSortKey(node.Data.GroupName);
        key.Rank += 3;
        return key;
    }
    case rnkContact: {
        IVxXMPPRosterItem* item = node.Data.Item.Get();
        const bool self = IsSelf(node);
        return ContactSortKey(ItemName(item), self, !self && ItemShow(item) == XMPPswOffline);
    }
    case rnkResource:
        break;
    }
    return {}; // resources keep the order of the resource list
}

int TVxRosterStore::SortedRow(const TVxRosterNode& parent, const TVxSortKey& key) const
{
    // After every sibling that does not sort after the node, so that equal
    // keys keep their order. The siblings are in the order of their kept
    // keys: the place is found by halving.
    return parent.FChildren.PartitionPoint(
        [&key](const TVxRosterNode& sibling) { return CompareSortKeys(key, sibling.FKey) >= 0; });
}

TVxRosterNode& TVxRosterStore::Insert(TVxRosterNode& parent, std::unique_ptr<TVxRosterNode> node)
{
    if (FBulk)
        return Append(parent, std::move(node));
    node->FKey = NodeKey(*node);
    const int row = SortedRow(parent, node->FKey);
    node->FParent = &parent;
    if (node->IsGroup())
        FGroupIndex.clear();
    if (node->IsContact())
        Recount(*node);
    if (FListener)
        FListener->BeginInsert(parent, row, *node);
    TVxRosterNode& inserted = parent.FChildren.Insert(row, std::move(node));
    Placed(inserted);
    if (FListener)
        FListener->EndInsert();
    return inserted;
}

TVxRosterNode& TVxRosterStore::InsertGroup(TVxRosterNode& parent, const WideString& name)
{
    auto node = std::make_unique<TVxRosterNode>();
    node->Data.Kind = rnkGroup;
    node->Data.GroupName = name;
    if (&parent == &FRoot)
        node->FVisible = !(name == kBlockGroupName && HideBlockGroup) && !(name == kNormalGroupName && HideNormalGroup);
    return Insert(parent, std::move(node));
}

void TVxRosterStore::Resort(TVxRosterNode& node)
{
    if (FBulk) {
        PlaceLast(node);
        return;
    }
    TVxRosterNode& parent = *node.FParent;
    const int from = node.Row();
    // The halving meets the node with the key it was sorted by, so the
    // children are in order; the place it finds counts the node when the
    // node does not sort after its new key.
    TVxSortKey key = NodeKey(node);
    int to = SortedRow(parent, key);
    if (to > from)
        --to;
    node.FKey = std::move(key);
    if (from == to)
        return;
    if (FListener)
        FListener->BeginMove(parent, from, parent, to);
    parent.FChildren.Move(from, to);
    if (FListener)
        FListener->EndMove();
}

void TVxRosterStore::Reparent(TVxRosterNode& node, TVxRosterNode& parent)
{
    TVxRosterNode& from = *node.FParent;
    if (&from == &parent)
        return;
    const int fromRow = node.Row();
    node.FKey = NodeKey(node);
    const int toRow = SortedRow(parent, node.FKey);
    if (node.IsGroup())
        FGroupIndex.clear();
    if (FListener)
        FListener->BeginMove(from, fromRow, parent, toRow);
    std::unique_ptr<TVxRosterNode> moved = from.FChildren.Take(fromRow);
    AddCounts(&from, -moved->FTotal, -moved->FOnline);
    moved->FParent = &parent;
    Placed(parent.FChildren.Insert(toRow, std::move(moved)));
    if (FListener)
        FListener->EndMove();
}

void TVxRosterStore::IndexContact(TVxRosterNode& node)
{
    if (!node.FJIDKey.empty())
        FContacts[node.FJIDKey].push_back(&node);
}

void TVxRosterStore::UnindexSubtree(TVxRosterNode& node)
{
    if (node.IsContact()) {
        const auto found = FContacts.find(node.FJIDKey);
        if (found != FContacts.end()) {
            std::erase(found->second, &node);
            if (found->second.empty())
                FContacts.erase(found);
        }
        return; // below a contact only resources
    }
    for (const auto& child : node.FChildren)
        UnindexSubtree(*child);
}

std::vector<TVxRosterNode*> TVxRosterStore::ContactNodes(WideStringView jid) const
{
    const auto found = FContacts.find(JIDKey(jid));
    if (found == FContacts.end())
        return {};
    std::vector<TVxRosterNode*> nodes = found->second;
    if (nodes.size() > 1) {
        std::vector<std::pair<std::vector<int>, TVxRosterNode*>> placed;
        placed.reserve(nodes.size());
        for (TVxRosterNode* node : nodes)
            placed.emplace_back(TreePath(node), node);
        std::sort(placed.begin(), placed.end());
        for (std::size_t i = 0; i < placed.size(); ++i)
            nodes[i] = placed[i].second;
    }
    return nodes;
}

TVxRosterNode* TVxRosterStore::ContactNodeIn(WideStringView jid, const TVxRosterNode* group) const
{
    if (!group)
        return nullptr;
    TVxRosterNode* first = nullptr;
    int firstRow = 0;
    const auto found = FContacts.find(JIDKey(jid));
    if (found == FContacts.end())
        return nullptr;
    for (TVxRosterNode* node : found->second) {
        if (node->FParent != group)
            continue;
        const int row = node->Row();
        if (!first || row < firstRow) {
            first = node;
            firstRow = row;
        }
    }
    return first;
}

void TVxRosterStore::DeleteNode(TVxRosterNode& node)
{
    TVxRosterNode& parent = *node.FParent;
    const int row = node.Row();
    UnindexSubtree(node);
    if (node.IsGroup()) {
        FGroupIndex.clear();
        std::erase_if(FChangedCounters, [&node](const TVxRosterNode* group) {
            for (; group; group = group->FParent)
                if (group == &node)
                    return true;
            return false;
        });
    }
    ++FRemovals;
    if (FListener)
        FListener->BeginRemove(parent, row);
    const bool resource = node.IsResource();
    const int total = node.FTotal;
    const int online = node.FOnline;
    parent.FChildren.Take(row);
    // A contact's resources are its count.
    if (resource)
        Recount(parent);
    else
        AddCounts(&parent, -total, -online);
    if (FListener)
        FListener->EndRemove();
}

void TVxRosterStore::SetVisible(TVxRosterNode& node, bool visible)
{
    if (node.FVisible == visible)
        return;
    node.FVisible = visible;
    if (node.FSlot.Block)
        node.FParent->FChildren.AddWeight(node, visible ? 1 : -1);
    if (node.IsContact())
        Recount(node);
    if (FListener)
        FListener->VisibilityChanged(node);
}

void TVxRosterStore::Changed(TVxRosterNode& node)
{
    if (FListener)
        FListener->NodeChanged(node);
}

void TVxRosterStore::Clear()
{
    ++FRemovals;
    FOwnKnown = false;
    if (FListener)
        FListener->BeginReset();
    FRoot.FChildren.Clear();
    ForgetCounters();
    FContacts.clear();
    FGroupIndex.clear();
    FUnblocking.clear();
    if (FListener)
        FListener->EndReset();
}

void TVxRosterStore::Rebuild(const std::vector<ComPtr<IVxXMPPRosterItem>>& items)
{
    // One reset for the whole content: the view hears nothing in between.
    TVxRosterStoreListener* listener = std::exchange(FListener, nullptr);
    if (listener)
        listener->BeginReset();
    ++FRemovals;
    FOwnKnown = false;
    FRoot.FChildren.Clear();
    ForgetCounters();
    FContacts.clear();
    FGroupIndex.clear();
    struct Restore {
        TVxRosterStore* store;
        TVxRosterStoreListener* listener;
        ~Restore()
        {
            store->FListener = listener;
            if (listener)
                listener->EndReset();
        }
    } restore{this, listener};
    if (!FContext->Connected())
        return;
    // Nobody sees the content until the reset ends: no node needs its
    // sorted place before the end.
    FBulk = std::make_unique<TBulk>();
    struct EndBulk {
        TVxRosterStore* store;
        ~EndBulk() { store->EndBulk(); }
    } endBulk{this};
    GetGroupNode(kBlockGroupName);
    GetGeneralGroupNode();
    for (const ComPtr<IVxXMPPRosterItem>& item : items)
        AddRosterItem(item.Get());
    RefreshGeneralVisibility();
}

// Kept apart from the sorted insert and move, so that their code stays as
// tight as it is without a rebuild.
TVxRosterNode& TVxRosterStore::Append(TVxRosterNode& parent, std::unique_ptr<TVxRosterNode> node)
{
    node->FKey = NodeKey(*node);
    node->FParent = &parent;
    if (node->IsContact())
        Recount(*node);
    FBulk->Appended(parent);
    TVxRosterNode& appended = parent.FChildren.PushBack(std::move(node));
    Placed(appended);
    if (appended.IsGroup())
        FBulk->Groups[&parent].emplace(GroupKey(appended.Data.GroupName), &appended);
    return appended;
}

void TVxRosterStore::PlaceLast(TVxRosterNode& node)
{
    // Placed again: last among its equals, as a move would place it. The
    // node just appended is there already.
    node.FKey = NodeKey(node);
    auto& children = node.FParent->FChildren;
    if (children.back().get() != &node)
        children.Move(node.Row(), static_cast<int>(children.size()) - 1);
    FBulk->Appended(*node.FParent);
}

void TVxRosterStore::EndBulk() noexcept
{
    if (!FBulk)
        return;
    // A stable sort by the kept keys: equal keys stay in the order they were
    // placed in, as each placed after its equals would be.
    FGroupIndex.clear();
    for (TVxRosterNode* parent : FBulk->Unsorted)
        parent->FChildren.StableSort([](const std::unique_ptr<TVxRosterNode>& a, const std::unique_ptr<TVxRosterNode>& b) {
            return CompareSortKeys(a->FKey, b->FKey) < 0;
        });
    FBulk.reset();
}

TVxRosterNode* TVxRosterStore::ChildGroup(const TVxRosterNode& parent, WideStringView name) const
{
    if (FBulk) {
        const auto groups = FBulk->Groups.find(&parent);
        if (groups == FBulk->Groups.end())
            return nullptr;
        const auto found = groups->second.find(GroupKey(name));
        return found == groups->second.end() ? nullptr : found->second;
    }
    auto groups = FGroupIndex.find(&parent);
    if (groups == FGroupIndex.end()) {
        std::unordered_map<WideString, TVxRosterNode*> names;
        for (const auto& child : parent.Children())
            if (child->Data.Kind == rnkGroup)
                names.emplace(GroupKey(child->Data.GroupName), child.get()); // the first of equal names
        groups = FGroupIndex.emplace(&parent, std::move(names)).first;
    }
    const auto found = groups->second.find(GroupKey(name));
    return found == groups->second.end() ? nullptr : found->second;
}

void TVxRosterStore::AddRosterItem(IVxXMPPRosterItem* item)
{
    for (const WideString& group : ShownGroups(ItemGroups(item)))
        PlaceItemNode(*AddItemNode(item, group), item);
}

TVxRosterNode* TVxRosterStore::AddItemNode(IVxXMPPRosterItem* item, const WideString& group)
{
    if (TVxRosterNode* found = FindItemNode(ItemJID(item), group, false))
        return found;
    TVxRosterNode* groupNode = GetGroupNode(group);
    auto node = std::make_unique<TVxRosterNode>();
    node->Data.Kind = rnkContact;
    node->Data.Item = item;
    node->FBareJID = JIDWithoutRes(ItemJID(item));
    node->FJIDKey = JIDKey(node->FBareJID);
    node->FVisible = ContactVisible(*node);
    IndexContact(*node);
    TVxRosterNode& inserted = Insert(*groupNode, std::move(node));
    RefreshResourceNodes(inserted);
    return &inserted;
}

bool TVxRosterStore::IsSelf(IVxXMPPRosterItem* item)
{
    const WideString& own = OwnKey();
    return !own.empty() && JIDKey(ItemJID(item)) == own;
}

bool TVxRosterStore::IsSelf(const TVxRosterNode& node) const
{
    const WideString& own = OwnKey();
    return !own.empty() && node.FJIDKey == own;
}

const WideString& TVxRosterStore::OwnKey() const
{
    // Asked for every row the view lays out (a node's flags) and every node a
    // pass looks at: the session is asked once per content, not per row. The
    // own account changes only with a new login, which clears or rebuilds
    // the content; while no account is known it is asked again.
    if (!FOwnKnown) {
        const WideString own = FContext->OwnJID();
        FOwnKey = own.empty() ? WideString() : JIDKey(own);
        FOwnKnown = !own.empty();
        // Nodes counted before may be the account's own.
        FSelfUncounted = FOwnKnown;
    }
    return FOwnKey;
}

bool TVxRosterStore::ContactVisible(TVxRosterNode& node)
{
    IVxXMPPRosterItem* item = node.Data.Item.Get();
    if (HideContacts)
        return false;
    if (!FFilter.empty() && FTextOf && WideUpperCase(FTextOf(node)).find(FFilter) == WideString::npos)
        return false;
    if (IsSelf(node))
        return ShowSelf && (!HideSelfNode || ItemResources(item).size() > 1);
    return ShowOffline || ItemShow(item) != XMPPswOffline;
}

bool TVxRosterStore::ResourceVisible(TVxRosterNode& node)
{
    if (IsSelf(node) && node.Data.Resource == FContext->OwnResource())
        return ShowSelf;
    return ShowResources;
}

void TVxRosterStore::RefreshGeneralVisibility()
{
    TVxRosterNode* general = FindGroupNode(WideString());
    if (!general)
        return;
    // Hidden while the own account's hidden node is all it holds.
    bool onlySelf = HideSelfNode && general->ChildCount() > 0;
    for (const auto& child : general->FChildren) {
        if (!onlySelf)
            break;
        onlySelf = child->IsContact() && !child->FVisible && IsSelf(*child);
    }
    SetVisible(*general, !onlySelf);
}

void TVxRosterStore::PlaceItemNode(TVxRosterNode& node, IVxXMPPRosterItem* item)
{
    node.Data.Item = item;
    SetVisible(node, ContactVisible(node));
    Resort(node);
    RefreshResourceNodes(node);
    RefreshGeneralVisibility();
    Changed(node);
}

void TVxRosterStore::RefreshResourceNodes(TVxRosterNode& node)
{
    if (!node.IsContact())
        return;
    const TVxGroupList all = ItemResources(node.Data.Item.Get());
    // One resource is shown on the contact's own row.
    const TVxGroupList none;
    const TVxGroupList& resources = all.size() < 2 ? none : all;
    bool same = resources.size() == node.FChildren.size();
    for (std::size_t i = 0; same && i < resources.size(); ++i)
        same = node.FChildren[i]->Data.Resource == resources[i];
    if (!same) {
        while (!node.FChildren.empty())
            DeleteNode(*node.FChildren.back());
        for (const WideString& resource : resources) {
            auto child = std::make_unique<TVxRosterNode>();
            child->Data.Kind = rnkResource;
            child->Data.Resource = resource;
            child->FBareJID = node.FBareJID;
            child->FJIDKey = node.FJIDKey;
            child->Data.Item = node.Data.Item;
            child->FParent = &node;
            child->FVisible = ResourceVisible(*child);
            Insert(node, std::move(child));
        }
    }
    for (const auto& child : node.FChildren) {
        child->Data.Item = node.Data.Item;
        SetVisible(*child, ResourceVisible(*child));
        Changed(*child);
    }
    ReadPresence(node, all);
}

void TVxRosterStore::UpdateRosterItem(IVxXMPPRosterItem* item)
{
    const WideString jid = ItemJID(item);
    if (const auto unblocking = FUnblocking.find(jid); unblocking != FUnblocking.end()) {
        const TVxGroupList groups = ItemGroups(item);
        if (std::find(groups.begin(), groups.end(), kBlockGroupName) == groups.end()) {
            FUnblocking.erase(unblocking);
            FContext->RestorePresence(jid);
        }
    }
    for (const WideString& group : ShownGroups(ItemGroups(item))) {
        TVxRosterNode* node = FindItemNode(jid, group, false);
        if (!node)
            node = AddItemNode(item, group);
        PlaceItemNode(*node, item);
    }
    DropStaleItemNodes(item);
}

void TVxRosterStore::RemoveRosterItem(IVxXMPPRosterItem* item)
{
    for (TVxRosterNode* node : ContactNodes(ItemJID(item)))
        DeleteContactNode(*node);
}

void TVxRosterStore::DeleteContactNode(TVxRosterNode& node)
{
    TVxRosterNode* parent = node.FParent;
    DeleteNode(node);
    while (parent && parent->IsGroup() && parent->Data.GroupName != kBlockGroupName && parent->FChildren.empty()) {
        TVxRosterNode* above = parent->FParent;
        DeleteNode(*parent);
        parent = above;
    }
    RefreshGeneralVisibility();
}

void TVxRosterStore::DropStaleItemNodes(IVxXMPPRosterItem* item)
{
    // Compared with the groups the contact is shown in, so that a contact
    // whose groups went (General) leaves them too.
    const TVxGroupList groups = ShownGroups(ItemGroups(item));
    const WideString jid = ItemJID(item);
    std::vector<TVxRosterNode*> stale;
    for (TVxRosterNode* node : ContactNodes(jid)) {
        const WideString path = GetGroupPath(node);
        if (std::none_of(groups.begin(), groups.end(), [&](const WideString& g) { return SameGroup(path, g); }))
            stale.push_back(node);
    }
    for (TVxRosterNode* node : stale)
        DeleteContactNode(*node);
}

bool TVxRosterStore::SameGroup(WideStringView a, WideStringView b) const { return SameGroupName(a, b); }

void TVxRosterStore::EditGroups(TVxRosterNode& node, const TVxGroupEdit& edit)
{
    if (edit.Kind == TVxGroupEdit::None)
        return;
    ComPtr<IVxWideStringList> list;
    OleCheck(node.Data.Item->Get_SubGroup(list.ReleaseAndGetAddressOf()));
    if (!list)
        return;
    // A contact going into the block group hears that we are gone first: once
    // the server has its new group, the block list keeps any presence from it.
    const TVxGroupList before = ListOf(list.Get());
    const TVxGroupList after = ApplyGroupEdit(before, edit);
    const auto blocked = [](const TVxGroupList& groups) {
        return std::find(groups.begin(), groups.end(), kBlockGroupName) != groups.end();
    };
    if (!blocked(before) && blocked(after))
        FContext->WithdrawPresence(ItemJID(node.Data.Item.Get()));
    switch (edit.Kind) {
    case TVxGroupEdit::Add:
        OleCheck(list->Add(edit.Text));
        break;
    case TVxGroupEdit::Delete:
        OleCheck(list->Delete(Variant(static_cast<std::int32_t>(edit.Index))));
        break;
    case TVxGroupEdit::Replace:
        OleCheck(list->Set_Strings(edit.Index, edit.Text));
        break;
    case TVxGroupEdit::None:
        break;
    }
    // Out of the block group, the contact sees our presence again (the
    // server let none through while it was blocked), once the server has its
    // new group and lets it through.
    if (blocked(before) && !blocked(after))
        FUnblocking.insert(ItemJID(node.Data.Item.Get()));
}

void TVxRosterStore::ChangeItemGroup(TVxRosterNode& node, WideStringView oldGroup, WideStringView newGroup)
{
    if (node.IsGroup() || !node.Data.Item)
        return;
    EditGroups(node, ChangeItemGroupEdit(ItemGroups(node.Data.Item.Get()), oldGroup, newGroup));
}

void TVxRosterStore::RemoveFromGroup(TVxRosterNode& node, WideStringView group)
{
    if (node.IsGroup() || !node.Data.Item)
        return;
    EditGroups(node, RemoveFromGroupEdit(ItemGroups(node.Data.Item.Get()), group));
}

class TVxRosterStore::TVisibilityBatch {
public:
    explicit TVisibilityBatch(TVxRosterStoreListener* listener) : FListener(listener)
    {
        if (FListener)
            FListener->BeginVisibilityBatch();
    }
    ~TVisibilityBatch()
    {
        if (FListener)
            FListener->EndVisibilityBatch();
    }
    TVisibilityBatch(const TVisibilityBatch&) = delete;
    TVisibilityBatch& operator=(const TVisibilityBatch&) = delete;

private:
    TVxRosterStoreListener* FListener;
};

void TVxRosterStore::RefreshVisibility()
{
    const TVisibilityBatch batch(FListener);
    for (TVxRosterNode* node : AllNodes()) {
        if (node->IsContact())
            SetVisible(*node, ContactVisible(*node));
        else if (node->IsResource())
            SetVisible(*node, ResourceVisible(*node));
    }
    RefreshGeneralVisibility();
}

void TVxRosterStore::ApplyFilter(WideStringView text, const std::function<WideString(TVxRosterNode&)>& textOf)
{
    FFilter = WideUpperCase(text);
    FTextOf = textOf;
    const TVisibilityBatch batch(FListener);
    for (TVxRosterNode* node : AllNodes())
        if (node->IsContact())
            SetVisible(*node, ContactVisible(*node));
}

bool TVxRosterStore::SetHideSelfNode(bool value)
{
    // Kept even before the own node exists: the window sets it before login.
    HideSelfNode = value;
    bool found = false;
    for (TVxRosterNode* node : AllNodes())
        if (node->IsContact() && IsSelf(*node)) {
            found = true;
            SetVisible(*node, ContactVisible(*node));
        }
    RefreshGeneralVisibility();
    return found;
}

void TVxRosterStore::SetHideBlockGroup(bool value)
{
    HideBlockGroup = value;
    if (TVxRosterNode* block = GetBlockGroupNode())
        SetVisible(*block, !value);
}

void TVxRosterStore::SetHideNormalGroup(bool value)
{
    HideNormalGroup = value;
    if (TVxRosterNode* normal = GetNormalGroupNode())
        SetVisible(*normal, !value);
}

void TVxRosterStore::ShowContacts(bool value)
{
    HideContacts = !value;
    if (value)
        return;
    const TVisibilityBatch batch(FListener);
    for (TVxRosterNode* node : AllNodes())
        if (!node->IsGroup())
            SetVisible(*node, false);
}

WideString TVxRosterStore::GetNodeJID(const TVxRosterNode& node) const
{
    if (node.IsGroup() || !node.Data.Item)
        return {};
    const WideString jid = ItemJID(node.Data.Item.Get());
    const WideString resource = node.IsResource() ? node.Data.Resource : ItemDefaultResource(node.Data.Item.Get());
    return resource.empty() ? jid : jid + u"/" + resource;
}

TVxRosterNode* TVxRosterStore::GetTopGroupNode(TVxRosterNode* node) const
{
    while (node && !node->IsGroup())
        node = node->FParent;
    return node;
}

TVxRosterNode* TVxRosterStore::GetGeneralGroupNode()
{
    return FContext->Connected() ? GetGroupNode(WideString()) : nullptr;
}

TVxRosterNode* TVxRosterStore::FindContactNode(WideStringView jid, bool withResource) const
{
    // A contact comes before its resources in tree order.
    if (!withResource) {
        const std::vector<TVxRosterNode*> nodes = ContactNodes(jid);
        return nodes.empty() ? nullptr : nodes.front();
    }
    for (TVxRosterNode* node : AllNodes())
        if (!node->IsGroup() && SameJID(withResource ? GetNodeJID(*node) : node->BareJID(), jid, withResource))
            return node;
    return nullptr;
}

void TVxRosterStore::PlaceSelf()
{
    if (!std::exchange(FSelfUnplaced, false))
        return;
    const auto found = FContacts.find(FOwnKey);
    if (found == FContacts.end())
        return;
    const std::vector<TVxRosterNode*> nodes = found->second;
    {
        const TVisibilityBatch batch(FListener);
        for (TVxRosterNode* node : nodes) {
            SetVisible(*node, ContactVisible(*node));
            for (const auto& child : node->FChildren)
                if (child->IsResource())
                    SetVisible(*child, ResourceVisible(*child));
        }
        RefreshGeneralVisibility();
    }
    for (TVxRosterNode* node : nodes)
        Resort(*node);
}

WideString TVxRosterStore::ContactMembers(const TVxRosterNode& node)
{
    const WideString own = FContext->OwnJID();
    const WideString ownResource = FContext->OwnResource();
    WideString members;
    for (const auto& child : node.FChildren) {
        if (!child->IsContact())
            continue;
        IVxXMPPRosterItem* item = child->Data.Item.Get();
        const WideString jid = ItemJID(item);
        const bool self = jid == own;
        const TVxGroupList resources = ItemResources(item);
        for (const WideString& resource : resources)
            if (!(self && resource == ownResource))
                members += jid + u"/" + resource + u";";
        if (resources.empty() && !self)
            members += jid + u";";
    }
    return members;
}

} // namespace vx::host
