// The history window's tree of every peer with a stored log: the top groups
// Friend (by roster groups), Conference, System and Other, each peer placed
// from the roster and the room bookmarks. Main thread only.
#pragma once

#include "kelvo/base/VirtualTree.h"
#include "kelvo/history/VxMessageLog.h"
#include "kelvo/roster/RosterRules.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vx::history {

class TVxMessageLogCenter;

// The record of a node.
struct TVxHistoryNodeData {
    enum TKind : std::uint8_t { Group = 0, Person = 1, Room = 2 };
    TKind Kind = Group;
    WideString GroupName; // groups only
    WideString JID;       // persons, addresses and rooms: the peer's bare JID
};

// What the tree asks of the session and the program; the default answers
// from the running session, tests give their own.
struct TVxHistoryTreeHost {
    // The groups of the roster's item for the bare JID (a contact without a
    // group has one empty name); nothing when the roster has no item.
    std::function<std::optional<host::TVxGroupList>(const WideString& jid)> RosterGroups;
    // The name of the first room bookmark whose JID is the JID in any letter
    // case; nothing when none is.
    std::function<std::optional<WideString>(const WideString& jid)> BookmarkedRoom;
    // The name the bookmark list finds by exactly that JID, for a room's text.
    std::function<std::optional<WideString>(const WideString& jid)> RoomName;
    // The name the roster gives the bare JID (empty: none); nothing when the
    // roster has no item. A person with a name is shown by it, as everywhere.
    std::function<std::optional<WideString>(const WideString& jid)> RosterName;
    // How a person or address is shown, and its picture (-1 none).
    std::function<WideString(const WideString& jid)> ShowJID;
    std::function<int(const WideString& jid)> ImageIndex;
    // The System setting `option\singleleveltree`.
    std::function<bool()> SingleLevel;
};

TVxHistoryTreeHost SessionHistoryTreeHost();

class TVxHistoryTree : public host::TVxEventVirtualTree {
public:
    // Hooks "/event/main/messagelog/change" for its lifetime.
    explicit TVxHistoryTree(QWidget* owner = nullptr, TVxHistoryTreeHost host = SessionHistoryTreeHost());
    ~TVxHistoryTree() override;

    // The store whose logs the tree lists (not owned; none while logged out).
    void SetStore(TVxMessageLogCenter* store) { FStore = store; }

    // Rebuilds: the four top groups, every log of the store in list order,
    // the Friend group's children in group order (in the tree's sort
    // direction as it is at the rebuild); the selected peer stays selected.
    void Refresh();
    // Places the log's peer.
    void AddLog(IVxMessageLog* log);
    void AddJID(const WideString& jid);
    // Selects the first person or room node of the JID (compared without
    // resource); false when the tree has none.
    bool SelectContact(const WideString& jid);
    // The selected node's record, or none.
    const TVxHistoryNodeData* GetSelectedData() const;
    const TVxHistoryNodeData* DataOf(const QModelIndex& viewIndex) const;

    // The four top groups, in their order.
    enum TTopGroup { tgFriend = 0, tgConference = 1, tgSystem = 2, tgOther = 3 };
    QModelIndex TopGroupIndex(TTopGroup group) const;
    // A node's text as the tree shows it.
    WideString NodeText(const QModelIndex& viewIndex) const;

    // Told when the selected node changed (not while rebuilding).
    std::function<void(const TVxHistoryNodeData* node)> OnSelectionChange;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    int DoCompare(const QModelIndex& node1, const QModelIndex& node2, int column) const override;
    void DoVTClickEvent(const QModelIndex& node) override;
    // A group shows its own open or closed picture: no second arrow beside it.
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    struct TNode;
    class TModel;

    TNode& AddNode(TNode& parent, TVxHistoryNodeData data);
    // The group of that name under the parent, made when missing.
    TNode& PlaceGroup(TNode* parent, const WideString& name);
    TNode& PlaceSingleLevel(TNode* parent, const WideString& name);
    TNode& PlaceMultiLevel(TNode* parent, const WideString& name);
    // Expands the group now, or once the rebuild is done.
    void Expand(TNode& group);
    void SortFriendGroups();
    WideString TextOf(const TNode& node) const;
    QVariant PictureOf(const TNode& node, const QModelIndex& viewIndex) const;
    QModelIndex ViewIndexOf(const TNode* node) const;
    void SelectionChanged();

    TVxHistoryTreeHost FHost;
    TVxMessageLogCenter* FStore = nullptr;
    std::unique_ptr<TNode> FRoot;
    TNode* FTop[4] = {};
    // The person nodes made, as (parent, JID in lower case): a peer is listed
    // once under each of its groups.
    std::set<std::pair<const TNode*, WideString>> FPlaced;
    std::vector<TNode*> FGroups; // every group node, in the order made
    // While rebuilding: the groups to expand once the view knows them.
    std::vector<TNode*>* FExpand = nullptr;
    TModel* FModel;
    std::int32_t FChangeHook = 0;
    bool FRebuilding = false;
    bool FSingleLevel = true;
};

} // namespace vx::history
