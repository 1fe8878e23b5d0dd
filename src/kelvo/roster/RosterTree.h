// The roster tree: the own account's contacts in their groups, with
// presence pictures, unread counts, status texts and group counters, kept in
// step with the XMPP library's roster and presence events; renaming, moving
// by drag and drop, blocking, and a chat by double click. The base holds
// what both layouts share; TVxSinglelevelRosterTree shows every group at the
// top level, TVxMultilevelRosterTree nests backslash paths. Main thread only.
#pragma once

#include "kelvo/base/VirtualTree.h"
#include "kelvo/roster/NodeDelegate.h"
#include "kelvo/roster/RosterModel.h"

#include <QPersistentModelIndex>

#include <functional>
#include <memory>
#include <optional>

namespace vx::host {

// The view lays out its rows itself (TVxRowTreeView): a presence change
// costs it the same at 50,000 contacts as at 50.
class TVxBaseRosterTree : public TVxTreeBase<TVxRowTreeView>, public TVxEventOwner {
public:
    // Extra roles of the model: the node is drawn ghosted; the picture frame is drawn.
    static constexpr int GhostedRole = TVxNodeDelegate::GhostedRole;
    static constexpr int FramedRole = TVxNodeDelegate::FramedRole;

    ~TVxBaseRosterTree() override;

    TVxRosterStore& Store() { return *FStore; }
    TVxRosterModel& Model() { return *FModel; }

    // Settings.
    bool ShowOffline() const { return FStore->ShowOffline; }
    void SetShowOffline(bool value);
    void SetShowResources(bool value);
    void SetShowSelf(bool value);
    bool HideSelfNode() const { return FStore->HideSelfNode; }
    // Stores the value in user\HideSelfNode too.
    void SetHideSelfNode(bool value);
    void SetHideBlockGroup(bool value) { FStore->SetHideBlockGroup(value); }
    void SetHideNormalGroup(bool value) { FStore->SetHideNormalGroup(value); }
    void SetAllowDragDrop(bool value);
    void ShowContacts(bool value) { FStore->ShowContacts(value); }
    bool DblClickOpensChat = true;
    bool GetSingleLevelOption() const { return FSingleLevelOption; }
    // Asks the user a yes/no question (a box by default; tests answer it).
    std::function<bool(const WideString& question)> Confirm;

    // Queries.
    TVxRosterNode* GetSelectedNodeData() const;
    WideString GetSelectedJID() const;
    WideString GetNodeJID(const TVxRosterNode* node) const { return node ? FStore->GetNodeJID(*node) : WideString(); }
    TVxRosterNode* GetCurrentGroupNode();
    TVxRosterNode* GetDropTargetGroup(TVxRosterNode* target);
    static bool IsNamedGroup(const TVxRosterNode* node);
    bool IsSelectedBlocked() const;
    bool IsSelectedInNormal() const;
    TVxRosterNode* FindContactNode(const WideString& jid, bool withResource) const
    {
        return FStore->FindContactNode(jid, withResource);
    }
    // The view's index of a node (the model's: the view shows it as it is).
    QModelIndex ViewIndex(const TVxRosterNode* node) const;
    TVxRosterNode* NodeAt(const QModelIndex& viewIndex) const;
    // The node's text as shown (without counters while it is being edited).
    WideString NodeText(TVxRosterNode& node, bool editing = false);
    WideString NodeHint(TVxRosterNode& node);
    int NodeImageIndex(TVxRosterNode& node);

    // Commands.
    void ChatWithSelected();
    void BlockSelected();
    void UnblockSelected();
    void MoveSelectedToNormal();
    void RemoveSelectedFromNormal();
    void RemoveSelectedFromGroup();
    void Rebuild();
    void ApplyFilter(const WideString& text);
    void CollapseGroups();
    // A new group whose name goes into editing.
    TVxRosterNode* AddNewGroup();
    void DeleteSelectedGroup();
    WideString GetGroupMembers(TVxRosterNode* node) { return node ? FStore->GetGroupMembers(*node) : WideString(); }
    TVxGroupList GetGroupNames() const { return FStore->GetGroupNames(); }
    WideString GetSelectedGroupPath() const;

    // Check boxes (the contact pickers): groups and contacts with resources
    // get a tri-state box, resource nodes and contacts without resources a
    // plain one. A tri-state box passes its state on to its children; a
    // parent shows whether all, some or none of its children are checked.
    bool CheckSupport() const { return FCheckSupport; }
    void SetCheckSupport(bool value);
    bool HasTriStateBox(const TVxRosterNode& node) const;
    void SetNodeChecked(TVxRosterNode& node, bool checked);
    // The JIDs of the visible checked nodes in tree order (a contact's
    // resources in its place while resources show), never the own full JID.
    std::vector<WideString> GetCheckedJIDs() const;
    // Checks each listed JID's visible node (resources compared).
    void CheckJIDs(const std::vector<WideString>& jids);
    // After a box changed by the user or by the calls above.
    std::function<void(TVxBaseRosterTree* Sender, TVxRosterNode* Node)> OnRosterTreeChecked;

    // Drag and drop without the mouse: whether the node may be dragged, and
    // dropped on the target (none: the General group); the drop itself
    // (asking first for the block group).
    bool CanDrag(const TVxRosterNode& node) const;
    bool CanDrop(const TVxRosterNode& dragged, TVxRosterNode* target);
    void DropNodes(const std::vector<TVxRosterNode*>& dragged, TVxRosterNode* target);

protected:
    TVxBaseRosterTree(std::unique_ptr<TVxRosterStore> store, QWidget* owner);

    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void DoSortDirection(Qt::SortOrder direction) override;
    void DoVTDbClickEvent(const QModelIndex& node) override;
    void DoVTClickEvent(const QModelIndex& node) override;
    // A group's picture is its open or closed sign; a contact's is its presence.
    bool HasSign(const QModelIndex& node) const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QVariant NodeData(TVxRosterNode& node, int role);
    Qt::ItemFlags NodeFlags(TVxRosterNode& node);
    bool SetNodeData(TVxRosterNode& node, const QVariant& value, int role);
    // Opens the node and the nodes below it that the user did not close.
    void Open(TVxRosterNode& node);
    void SetCheckState(TVxRosterNode& node, std::uint8_t state);
    bool AcceptsDrop(QDropEvent* event);
    TVxRosterNode* DropTarget(const QPoint& pos) const;
    ComPtr<IVxXMPPRosterItem> RosterItem(const Variant& jid);

    std::unique_ptr<TVxRosterStore> FStore;
    TVxRosterModel* FModel;
    // The status each contact or resource row shows, cut to a heading: a
    // status can be a megabyte, and fetching it copies it all. Kept until the
    // model changes (a presence changing changes its row).
    std::unordered_map<const TVxRosterNode*, WideString> FShownStatus;
    bool FSingleLevelOption = true;
    bool FCheckSupport = false;
    QPersistentModelIndex FDraggedNode;
    // What the view showed when a burst of changes detached the model: the
    // focused node, the selected ones and the one at the top, shown again
    // when the model comes back (those still there: the model's Held).
    struct TShownState {
        const TVxRosterNode* Current = nullptr;
        const TVxRosterNode* Top = nullptr;
        std::vector<const TVxRosterNode*> Selected;
    };
    std::optional<TShownState> FShownBeforeBurst;
    std::int32_t FDisconnectHook = 0, FItemAddHook = 0, FItemChangeHook = 0, FItemDeleteHook = 0,
                 FPresenceHook = 0, FVCardFetchHook = 0, FVCardUpdateHook = 0, FConnectResultHook = 0,
                 FMessageReceiveHook = 0, FPoolHook = 0;
};

class TVxSinglelevelRosterTree : public TVxBaseRosterTree {
public:
    explicit TVxSinglelevelRosterTree(QWidget* owner = nullptr,
                                      std::unique_ptr<TVxRosterContext> context = SessionRosterContext());
};

class TVxMultilevelRosterTree : public TVxBaseRosterTree {
public:
    explicit TVxMultilevelRosterTree(QWidget* owner = nullptr,
                                     std::unique_ptr<TVxRosterContext> context = SessionRosterContext());
};

// The System store's option\singleleveltree (true without a store).
bool SingleLevelTreeOption();
// The layout that option\singleleveltree chooses.
std::unique_ptr<TVxBaseRosterTree> CreateRosterTree(QWidget* owner);

} // namespace vx::host
