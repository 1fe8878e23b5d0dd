// The history window's tree. Main thread only.
#include "kelvo/historybrowser/HistoryTree.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/language/Language.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/skin/ModSkin.h"

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QPixmap>

#include <algorithm>

namespace vx::history {

using host::TVxGroupList;
using host::TVxRosterImages;

namespace {

// The position of each name is its index in FTop: Refresh fills FTop[i] from entry i, and the rest
// of the code reads FTop by tgFriend, tgConference, tgSystem and tgOther. Reordering the names
// alone would put peers under the wrong heading. The texts are keys for TranslateText, not what
// the user sees.
const char16_t* const kTopGroupNames[] = {u"Friend", u"Conference", u"System", u"Other"};

// The login's roster item of that address; none while logged out or unknown.
ComPtr<IVxXMPPRosterItem> SessionRosterItem(const WideString& jid)
{
    // No session, no roster and a failed call all end in the same null, so the callers below need
    // only one test for "not in the roster".
    const ComPtr<IVxXMPPSession> session = host::GetXMPPSession();
    ComPtr<IVxXMPPRoster> roster;
    if (!session || Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster)
        return nullptr;
    ComPtr<IVxXMPPRosterItem> item;
    // Asking for an address the roster lacks is an ordinary case while the tree is built, so a
    // failure here becomes null instead of being raised.
    if (Failed(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf())) || !item) {
        (void)GetErrorInfo();
        return nullptr;
    }
    return item;
}

} // namespace

// None of the callbacks captures anything: each looks up the session, bookmarks, skin or settings
// when it is called. The host can therefore be made before a login and kept after it, and then
// answers "unknown" or a default.
TVxHistoryTreeHost SessionHistoryTreeHost()
{
    TVxHistoryTreeHost host;
    // Nothing means the address is not in the roster, and AddJID goes on to try the bookmarks. A
    // list means it is there, even when it belongs to no group.
    host.RosterGroups = [](const WideString& jid) -> std::optional<TVxGroupList> {
        const ComPtr<IVxXMPPRosterItem> item = SessionRosterItem(jid);
        if (!item)
            return std::nullopt;
        ComPtr<IVxWideStringList> list;
        OleCheck(item->Get_SubGroup(list.ReleaseAndGetAddressOf()));
        TVxGroupList groups;
        std::int32_t count = 0;
        if (list)
            OleCheck(list->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            WideString name;
            OleCheck(list->Get_Strings(i, &name));
            groups.push_back(std::move(name));
        }
        // AddJID makes one node per name, so an empty list would leave a roster peer out of the
        // tree. The single empty name gives it a group, which TextOf shows as "General".
        if (groups.empty())
            groups.emplace_back();
        return groups;
    };
    // Compares the address with each bookmark by index, ignoring case. AddJID uses only whether
    // there is an answer; the name comes along with it.
    host.BookmarkedRoom = [](const WideString& jid) -> std::optional<WideString> {
        const ComPtr<IVxXMPPBookmarkList> list = host::SessionBookmarks();
        std::int32_t count = 0;
        if (!list || Failed(list->Get_Count(&count)))
            return std::nullopt;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxXMPPBKConference> bookmark;
            WideString roomJID, name;
            // A bookmark that cannot be read is passed over and the search goes on; only a failure
            // to read the matching one's name is raised.
            if (Succeeded(list->Get_Items(Variant(i), bookmark.ReleaseAndGetAddressOf())) && bookmark &&
                Succeeded(bookmark->Get_JID(&roomJID)) && WideSameText(roomJID, jid)) {
                OleCheck(bookmark->Get_Name(&name));
                return name;
            }
        }
        return std::nullopt;
    };
    // Unlike BookmarkedRoom this asks the list by address and raises nothing: every failure gives
    // no name, and TextOf then shows the JID.
    host.RoomName = [](const WideString& jid) -> std::optional<WideString> {
        const ComPtr<IVxXMPPBookmarkList> list = host::SessionBookmarks();
        ComPtr<IVxXMPPBKConference> bookmark;
        WideString name;
        if (!list || Failed(list->Get_Items(Variant(jid), bookmark.ReleaseAndGetAddressOf())) || !bookmark ||
            Failed(bookmark->Get_Name(&name))) {
            (void)GetErrorInfo();
            return std::nullopt;
        }
        return name;
    };
    host.RosterName = [](const WideString& jid) -> std::optional<WideString> {
        const ComPtr<IVxXMPPRosterItem> item = SessionRosterItem(jid);
        if (!item)
            return std::nullopt;
        WideString name;
        OleCheck(item->Get_Name(&name));
        return name;
    };
    host.ShowJID = [](const WideString& jid) { return host::GetVCardShowJID(jid); };
    // -1 stands for no picture; PictureOf treats any negative index that way.
    host.ImageIndex = [](const WideString& jid) {
        host::TmodSkin* skin = host::modSkin();
        return skin ? skin->RosterImages().GetImageIndex(jid) : -1;
    };
    host.SingleLevel = [] {
        // A tree made without the program's settings takes the setting's default.
        host::TVxConfigData* config = host::GlobalConfigData();
        return config ? config->Get(config->GetSystemConfig().Get(), host::Con_Sys_SingleLevelTree)
                      : host::Con_Sys_SingleLevelTree.Default;
    };
    return host;
}

// --- nodes and their model --------------------------------------------------

struct TVxHistoryTree::TNode {
    TVxHistoryNodeData Data;
    // Null only in the root, which is never shown and has no index of its own.
    TNode* Parent = nullptr;
    // The parent owns its children. Each node is allocated by itself, so its address survives
    // growth of this vector and the moves in SortFriendGroups; FTop, FGroups, FPlaced and the
    // model's indexes all rely on that.
    std::vector<std::unique_ptr<TNode>> Children;

    // Searched for on each call instead of stored, so it stays right after the groups are sorted.
    // The root gives 0; a node its parent does not hold gives -1.
    int Row() const
    {
        if (!Parent)
            return 0;
        const auto& siblings = Parent->Children;
        for (std::size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i].get() == this)
                return static_cast<int>(i);
        return -1;
    }
};

// Presents the TNode tree to Qt in one column. Each index carries its node's pointer, so an index
// made before a rebuild must not be used after it: the rebuild frees the nodes.
class TVxHistoryTree::TModel : public QAbstractItemModel {
public:
    explicit TModel(TVxHistoryTree& tree) : QAbstractItemModel(&tree), FTree(tree) {}

    // Only for this model's own indexes; one from the view belongs to the proxy and must go
    // through mapToSource first, as in DataOf. An invalid index gives null.
    static TNode* NodeOf(const QModelIndex& index) { return static_cast<TNode*>(index.internalPointer()); }
    TNode& ParentOf(const QModelIndex& parent) const { return parent.isValid() ? *NodeOf(parent) : *FTree.FRoot; }

    // The root maps to the invalid index, which is how Qt names the parent of top-level rows;
    // ParentOf is the way back.
    QModelIndex IndexOf(const TNode* node) const
    {
        if (!node || node == FTree.FRoot.get())
            return {};
        return createIndex(node->Row(), 0, const_cast<TNode*>(node));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        const TNode& owner = ParentOf(parent);
        if (column != 0 || row < 0 || row >= static_cast<int>(owner.Children.size()))
            return {};
        return createIndex(row, 0, owner.Children[static_cast<std::size_t>(row)].get());
    }

    QModelIndex parent(const QModelIndex& child) const override
    {
        const TNode* node = child.isValid() ? NodeOf(child) : nullptr;
        return node ? IndexOf(node->Parent) : QModelIndex();
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // By Qt's convention only column 0 has children.
        return parent.column() > 0 ? 0 : static_cast<int>(ParentOf(parent).Children.size());
    }

    int columnCount(const QModelIndex&) const override { return 1; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const TNode* node = index.isValid() ? NodeOf(index) : nullptr;
        if (!node)
            return {};
        // Painting asks the session; a failure there shows the bare JID.
        try {
            switch (role) {
            case Qt::DisplayRole:
                return OutsideText(FTree.TextOf(*node), kOutsideHeadingLimit);
            case Qt::DecorationRole:
                // Whether a group is open is known to the view, not to the model, so the picture
                // needs the view's index of the node.
                return FTree.PictureOf(*node, FTree.ViewIndexOf(node));
            default:
                return {};
            }
        } catch (const std::exception&) {
            return role == Qt::DisplayRole ? QVariant(OutsideText(node->Data.JID, kOutsideHeadingLimit)) : QVariant();
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // Must be called before the child is added, with the row it will get, and be followed by
    // EndInsert. Not for use within a reset.
    void BeginInsert(TNode& parent, int row) { beginInsertRows(IndexOf(&parent), row, row); }
    void EndInsert() { endInsertRows(); }

private:
    TVxHistoryTree& FTree;
};

// --- the tree ---------------------------------------------------------------

TVxHistoryTree::TVxHistoryTree(QWidget* owner, TVxHistoryTreeHost host)
    : TVxEventVirtualTree(owner), FHost(std::move(host)), FRoot(std::make_unique<TNode>()), FModel(new TModel(*this))
{
    setRootIsDecorated(false);
    setItemsExpandable(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // DoVTClickEvent opens and closes groups on a click; expansion on double click as well would
    // work against it.
    setExpandsOnDoubleClick(false);
    SetTreeModel(FModel);
    if (host::TmodSkin* skin = host::modSkin())
        setIconSize(QSize(skin->imlRoster.Width(), skin->imlRoster.Height()));
    // Setting a model gives the view a new selection model, so this connection has to come after
    // SetTreeModel.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionChanged(); });
    FChangeHook = HookEvent(u"/event/main/messagelog/change");
}

TVxHistoryTree::~TVxHistoryTree()
{
    if (FChangeHook)
        UnHookEvent(FChangeHook);
}

bool TVxHistoryTree::OnEvent(std::int32_t HookHandle, const Variant&, const Variant&, Variant*)
{
    // A retired window (the login ended) hears no more changes: the store it
    // was given may be closed by now.
    if (HookHandle == FChangeHook && FChangeHook && !host::IsRetired(this))
        Refresh();
    return false;
}

// Rebuilds everything from the store: the four top groups, then a place for every log, then the
// sort, all within one model reset. Expanding and selecting follow the reset, since they need
// valid view indexes.
void TVxHistoryTree::Refresh()
{
    // The selected peer stays selected through the rebuild.
    const TVxHistoryNodeData* selected = GetSelectedData();
    // A copy, because the selected data lies inside a node that is freed below. A selected group
    // is not restored.
    const std::optional<TVxHistoryNodeData> keep =
        selected && selected->Kind != TVxHistoryNodeData::Group ? std::optional(*selected) : std::nullopt;

    // While this is set AddNode announces no rows, as the reset covers them, and SelectionChanged
    // stays silent. The guard holds to the end of the function, so selecting the kept peer again
    // does not make the window load it anew; it also clears the flag when something throws.
    FRebuilding = true;
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FRebuilding};
    // Read once per rebuild, so that one tree never mixes both layouts; a changed setting shows
    // after the next Refresh.
    FSingleLevel = FHost.SingleLevel ? FHost.SingleLevel() : true;
    std::vector<TNode*> toExpand;
    FModel->BeginReset();
    // This frees every node. FPlaced and FGroups hold pointers to them and must be emptied along
    // with it.
    FRoot->Children.clear();
    FPlaced.clear();
    FGroups.clear();
    FExpand = &toExpand;
    try {
        for (int i = 0; i < 4; ++i)
            FTop[i] = &PlaceGroup(nullptr, host::TranslateText(kTopGroupNames[i]));
        if (FStore) {
            const std::int32_t count = FStore->GetLogCount();
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IVxMessageLog> log;
                OleCheck(FStore->GetLog(i, log.ReleaseAndGetAddressOf()));
                AddLog(log.Get());
            }
        }
        SortFriendGroups();
    } catch (...) {
        // FExpand points to a local of this function, and every BeginReset needs its EndReset, so
        // both are settled before the exception goes on.
        FExpand = nullptr;
        FModel->EndReset();
        throw;
    }
    FExpand = nullptr;
    FModel->EndReset();
    for (TNode* node : toExpand)
        expand(ViewIndexOf(node));
    if (keep)
        SelectContact(keep->JID);
}

void TVxHistoryTree::AddLog(IVxMessageLog* log)
{
    WideString jid;
    OleCheck(log->JID(&jid));
    AddJID(jid);
}

// Places a peer by the first rule that fits: its roster groups, then Conference for a bookmarked
// room, then Other. A roster peer in two groups gets two nodes, and a room that is also in the
// roster is listed as a person.
void TVxHistoryTree::AddJID(const WideString& jid)
{
    // The first call on a tree not yet built builds it. If that already places this peer, FPlaced
    // keeps the code below from adding it twice.
    if (!FTop[tgFriend])
        Refresh();
    const WideString bare = JIDWithoutRes(jid);
    std::optional<TVxGroupList> groups = FHost.RosterGroups ? FHost.RosterGroups(bare) : std::nullopt;
    if (!groups) {
        if (FHost.BookmarkedRoom && FHost.BookmarkedRoom(bare)) {
            if (FPlaced.emplace(FTop[tgConference], WideLowerCase(bare)).second)
                AddNode(*FTop[tgConference], {TVxHistoryNodeData::Room, {}, bare});
            return;
        }
        // The translated name is the one the loop compares with, so this leads to the top group
        // Other; a roster group of the same name ends there too.
        groups = TVxGroupList{host::TranslateText(u"Other")};
    }
    const WideString other = host::TranslateText(u"Other");
    const bool service = bare.find(u'@') == WideString::npos;
    for (const WideString& name : *groups) {
        TNode& parent = name == other ? *FTop[tgOther] : PlaceGroup(FTop[tgFriend], name);
        // An address without "@" is a service's: listed under System, once.
        TNode& target = service ? *FTop[tgSystem] : parent;
        // FPlaced holds pairs of parent and lower-case address. A service in three roster groups
        // thus has System as its target three times but gets one node.
        if (FPlaced.emplace(&target, WideLowerCase(bare)).second)
            AddNode(target, {TVxHistoryNodeData::Person, {}, bare});
    }
}

// Appends the node as the parent's last child: with 3 children there, the new row is 3. Outside a
// rebuild the view is told before and after the change, as Qt requires. A group added that way
// stays last until the next Refresh sorts.
TVxHistoryTree::TNode& TVxHistoryTree::AddNode(TNode& parent, TVxHistoryNodeData data)
{
    auto node = std::make_unique<TNode>();
    node->Data = std::move(data);
    node->Parent = &parent;
    TNode& added = *node;
    const int row = static_cast<int>(parent.Children.size());
    if (!FRebuilding)
        FModel->BeginInsert(parent, row);
    parent.Children.push_back(std::move(node));
    if (!FRebuilding)
        FModel->EndInsert();
    if (added.Data.Kind == TVxHistoryNodeData::Group)
        FGroups.push_back(&added);
    return added;
}

TVxHistoryTree::TNode& TVxHistoryTree::PlaceGroup(TNode* parent, const WideString& name)
{
    return FSingleLevel ? PlaceSingleLevel(parent, name) : PlaceMultiLevel(parent, name);
}

// Looks through all groups of the tree by exact name, top groups included, wherever they hang;
// `parent` matters only when a new group has to be made.
TVxHistoryTree::TNode& TVxHistoryTree::PlaceSingleLevel(TNode* parent, const WideString& name)
{
    for (TNode* group : FGroups)
        if (group->Data.GroupName == name)
            return *group;
    TNode& group = AddNode(parent ? *parent : *FRoot, {TVxHistoryNodeData::Group, name, {}});
    Expand(group);
    return group;
}

// Walks down the path one segment at a time, ignoring case, and adds what is lacking. For segments
// A, B, C with only A present, B and C are made and C is returned.
TVxHistoryTree::TNode& TVxHistoryTree::PlaceMultiLevel(TNode* parent, const WideString& name)
{
    TNode* level = parent ? parent : FRoot.get();
    bool added = false;
    for (const WideString& segment : host::SplitGroupPath(name)) {
        TNode* found = nullptr;
        for (const auto& child : level->Children)
            if (child->Data.Kind == TVxHistoryNodeData::Group && WideSameText(child->Data.GroupName, segment)) {
                found = child.get();
                break;
            }
        // After the loop this tells whether the last segment is new; once one segment had to be
        // made, all below it are new as well. Only that last level is expanded.
        added = !found;
        level = found ? found : &AddNode(*level, {TVxHistoryNodeData::Group, segment, {}});
    }
    if (added)
        Expand(*level);
    return *level;
}

// During a rebuild the view has no valid index for the group yet, so it is noted and Refresh
// expands it after the reset.
void TVxHistoryTree::Expand(TNode& group)
{
    if (FExpand)
        FExpand->push_back(&group);
    else
        expand(ViewIndexOf(&group));
}

// Sorts only the direct children of Friend; groups deeper down keep the order they were added in.
// Refresh calls it within the reset, so the view needs no word of the moves.
void TVxHistoryTree::SortFriendGroups()
{
    // Only the groups move, by their rank keys in a stable sort; anything
    // else keeps its place among them.
    auto& children = FTop[tgFriend]->Children;
    std::vector<std::size_t> places;
    std::vector<std::unique_ptr<TNode>> groups;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i]->Data.Kind == TVxHistoryNodeData::Group) {
            // The slot is empty from here until the last loop fills it again. With a peer in row 0
            // and groups in rows 1 and 2, `places` is 1, 2 and the peer stays in row 0.
            places.push_back(i);
            groups.push_back(std::move(children[i]));
        }
    std::vector<std::pair<host::TVxSortKey, std::unique_ptr<TNode>>> keyed;
    keyed.reserve(groups.size());
    // std::move is only a cast here: the pointer is taken when the pair is built, after the key
    // has been computed from the group.
    for (auto& group : groups)
        keyed.emplace_back(host::GroupSortKey(group->Data.GroupName), std::move(group));
    const bool descending = SortDirection() == Qt::DescendingOrder;
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
        const int order = host::CompareSortKeys(a.first, b.first);
        // Swapping the comparison, rather than reversing the result, keeps groups of equal rank in
        // their old order in both directions.
        return descending ? order > 0 : order < 0;
    });
    for (std::size_t i = 0; i < places.size(); ++i)
        children[places[i]] = std::move(keyed[i].second);
}

int TVxHistoryTree::DoCompare(const QModelIndex&, const QModelIndex&, int) const
{
    // The nodes keep the order the tree gave them in either direction: the
    // rebuild sorts the Friend group's children itself.
    return 0;
}

void TVxHistoryTree::DoVTClickEvent(const QModelIndex& node)
{
    if (node.isValid() && model()->hasChildren(node))
        setExpanded(node, !isExpanded(node));
}

WideString TVxHistoryTree::TextOf(const TNode& node) const
{
    switch (node.Data.Kind) {
    case TVxHistoryNodeData::Group: {
        const WideString& name = node.Data.GroupName;
        // GroupName keeps the raw name, which matching and sorting use; only the shown text is
        // translated.
        WideString text = name.empty()                    ? host::TranslateText(u"General")
                          : name == host::kBlockGroupName  ? host::TranslateText(u"block")
                          : name == host::kNormalGroupName ? host::TranslateText(u"normal")
                                                           : name;
        // In the single-level layout a group named Work with 3 direct children reads "Work[3]";
        // with nested groups it stays "Work".
        if (FSingleLevel && &node != FTop[tgFriend])
            text.append(u"[").append(host::IntText(static_cast<int>(node.Children.size()))).append(u"]");
        return text;
    }
    case TVxHistoryNodeData::Person: {
        // A peer without a roster name, or with an empty one, falls through to its shown address.
        if (FHost.RosterName)
            if (const std::optional<WideString> name = FHost.RosterName(node.Data.JID); name && !name->empty())
                return OutsideHeading(*name);
        return FHost.ShowJID ? FHost.ShowJID(node.Data.JID) : node.Data.JID;
    }
    case TVxHistoryNodeData::Room: {
        const std::optional<WideString> name = FHost.RoomName ? FHost.RoomName(node.Data.JID) : std::nullopt;
        return name ? *name : node.Data.JID;
    }
    }
    return {};
}

void TVxHistoryTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // Rows with children get no branch drawing; the open or closed group picture shows their state
    // instead.
    if (!model()->hasChildren(index))
        TVxEventVirtualTree::drawBranches(painter, rect, index);
}

QVariant TVxHistoryTree::PictureOf(const TNode& node, const QModelIndex& viewIndex) const
{
    host::TmodSkin* skin = host::modSkin();
    if (!skin || !isVisible())
        return {};
    int index = -1;
    switch (node.Data.Kind) {
    case TVxHistoryNodeData::Group:
        index = isExpanded(viewIndex) ? TVxRosterImages::ImgGroupOpen : TVxRosterImages::ImgGroupClosed;
        break;
    case TVxHistoryNodeData::Person:
        index = FHost.ImageIndex ? FHost.ImageIndex(node.Data.JID) : -1;
        break;
    case TVxHistoryNodeData::Room:
        index = TVxRosterImages::ImgRoom;
        break;
    }
    const QImage image = index < 0 ? QImage() : skin->imlRoster.Get(index);
    return image.isNull() ? QVariant() : QVariant(QPixmap::fromImage(image));
}

QModelIndex TVxHistoryTree::ViewIndexOf(const TNode* node) const
{
    // The cast is unchecked: it relies on SetTreeModel putting a proxy between FModel and the
    // view.
    return static_cast<const QAbstractProxyModel*>(model())->mapFromSource(FModel->IndexOf(node));
}

// The result points into the node and is good only until the next Refresh; copy what must last
// longer.
const TVxHistoryNodeData* TVxHistoryTree::DataOf(const QModelIndex& viewIndex) const
{
    if (!viewIndex.isValid())
        return nullptr;
    const QModelIndex source = static_cast<const QAbstractProxyModel*>(model())->mapToSource(viewIndex);
    const TNode* node = TModel::NodeOf(source);
    return node ? &node->Data : nullptr;
}

const TVxHistoryNodeData* TVxHistoryTree::GetSelectedData() const { return DataOf(GetSelectedNode()); }

QModelIndex TVxHistoryTree::TopGroupIndex(TTopGroup group) const { return ViewIndexOf(FTop[group]); }

WideString TVxHistoryTree::NodeText(const QModelIndex& viewIndex) const
{
    return Utf8ToWide(viewIndex.data(Qt::DisplayRole).toString().toStdString());
}

// Selects the first match, so a peer listed in several groups is selected in the topmost one. When
// none matches it returns false and leaves the selection alone.
bool TVxHistoryTree::SelectContact(const WideString& jid)
{
    // Tree order: depth first, children in their rows.
    const std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
        for (int row = 0; row < model()->rowCount(parent); ++row) {
            const QModelIndex node = model()->index(row, 0, parent);
            const TVxHistoryNodeData* data = DataOf(node);
            // Any spelling of the address finds its log's node.
            if (data && data->Kind != TVxHistoryNodeData::Group && LogJIDOf(data->JID) == LogJIDOf(jid))
                return node;
            if (const QModelIndex below = find(node); below.isValid())
                return below;
        }
        return {};
    };
    const QModelIndex node = find(QModelIndex());
    if (!node.isValid())
        return false;
    // A selection model reports only changes. Clearing first makes choosing the peer already
    // selected count as one, so OnSelectionChange runs for it too.
    selectionModel()->clearSelection();
    SelectNode(node);
    return true;
}

void TVxHistoryTree::SelectionChanged()
{
    if (FRebuilding || !OnSelectionChange)
        return;
    // Null is passed when nothing is selected; for a group the data comes with Kind Group, which
    // the receiver has to tell from a peer.
    OnSelectionChange(GetSelectedData());
}

} // namespace vx::history
