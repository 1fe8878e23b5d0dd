// Main thread only.
#include "kelvo/roster/RosterTree.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxHeapDialog.h"

#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/com/Errors.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>

namespace vx::host {

namespace {

WideString BareOf(const WideString& jid) { return jid.substr(0, jid.find(u'/')); }

WideString PresenceStatus(IVxXMPPRosterItem* item, const WideString& resource)
{
    ComPtr<IVxXMPPPresence> presence;
    OleCheck(resource.empty() ? item->Get_Presence(presence.ReleaseAndGetAddressOf())
                              : item->ResPresence(resource, presence.ReleaseAndGetAddressOf()));
    WideString status;
    if (presence)
        OleCheck(presence->Get_Status(&status));
    return status;
}

} // namespace

// --- construction -----------------------------------------------------------

TVxBaseRosterTree::TVxBaseRosterTree(std::unique_ptr<TVxRosterStore> store, QWidget* owner)
    : TVxTreeBase<TVxRowTreeView>(owner), FStore(std::move(store)), FModel(new TVxRosterModel(*FStore, this))
{
    FModel->OnData = [this](TVxRosterNode& node, int role) { return NodeData(node, role); };
    // Any change of the model may be a presence's, or frees nodes: the rows
    // fetch their status again.
    const auto forget = [this] { FShownStatus.clear(); };
    connect(FModel, &QAbstractItemModel::dataChanged, this, forget);
    connect(FModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
    connect(FModel, &QAbstractItemModel::rowsInserted, this, forget);
    connect(FModel, &QAbstractItemModel::rowsMoved, this, forget);
    connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, forget);
    connect(FModel, &QAbstractItemModel::layoutChanged, this, forget);
    FModel->OnFlags = [this](TVxRosterNode& node) { return NodeFlags(node); };
    FModel->OnSetData = [this](TVxRosterNode& node, const QVariant& value, int role) {
        return SetNodeData(node, value, role);
    };
    // Groups are open, and so is every contact, unless the user closed them.
    // The view forgets an open node that leaves the model, so a node hidden
    // and shown again is opened again unless the user had closed it; a
    // contact is opened once it has resources to show.
    FModel->OnInserted = [this](TVxRosterNode& node) {
        Open(node);
        if (node.IsResource() && !node.Parent()->Folded)
            expand(ViewIndex(node.Parent()));
    };
    FModel->OnReset = [this] {
        for (const auto& child : FStore->Root().Children())
            if (child->Visible())
                Open(*child);
        if (!FShownBeforeBurst)
            return;
        const TShownState shown = *std::exchange(FShownBeforeBurst, std::nullopt);
        const auto held = [this](const TVxRosterNode* node) { return node && FModel->Held.contains(node); };
        for (const TVxRosterNode* node : shown.Selected)
            if (held(node))
                selectionModel()->select(ViewIndex(node), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (held(shown.Current))
            selectionModel()->setCurrentIndex(ViewIndex(shown.Current), QItemSelectionModel::NoUpdate);
        if (held(shown.Top))
            scrollTo(ViewIndex(shown.Top), QAbstractItemView::PositionAtTop);
    };
    FModel->OnDetach = [this] {
        TShownState shown;
        shown.Current = NodeAt(currentIndex());
        shown.Top = NodeAt(indexAt(QPoint(0, 0)));
        for (const QModelIndex& index : selectionModel()->selectedRows())
            shown.Selected.push_back(NodeAt(index));
        FModel->Held.clear();
        FModel->Held.insert(shown.Selected.begin(), shown.Selected.end());
        FModel->Held.insert(shown.Current);
        FModel->Held.insert(shown.Top);
        FModel->Held.erase(nullptr);
        FShownBeforeBurst = std::move(shown);
    };
    // The node is folded as the view shows it: QTreeView's own expand and
    // collapse (through a QTreeView pointer) send these too, without a change
    // of the view's rows.
    const auto fold = [this](const QModelIndex& index) {
        if (TVxRosterNode* node = NodeAt(index))
            node->Folded = !isExpanded(index);
    };
    connect(this, &QTreeView::collapsed, this, fold);
    connect(this, &QTreeView::expanded, this, fold);
    // The store keeps its nodes in order and moves one node per change: the
    // view shows the model itself, no sorting layer between.
    setModel(FModel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAutoExpandDelay(1000);
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(new TVxNodeDelegate(DefaultNodeHeight, this));
    setRootIsDecorated(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setIndentation(14);
    if (TmodSkin* skin = modSkin())
        setIconSize(QSize(skin->imlRoster.Width(), skin->imlRoster.Height()));
    else
        setIconSize(QSize(20, 20));
    Confirm = [this](const WideString& question) {
        // The question names the contact or group: shown as text.
        THeapDialog<QMessageBox> box(QMessageBox::Question, windowTitle(), QString(),
                                     QMessageBox::Yes | QMessageBox::No, this);
        ShowOutsideText(*box.get(), Q(question));
        return box.Exec() == QMessageBox::Yes;
    };

    FDisconnectHook = HookEvent(EVENT_XMPP_CORE_DISCONNECT);
    FItemAddHook = HookEvent(EVENT_XMPP_ROSTER_ITEMADD);
    FItemChangeHook = HookEvent(EVENT_XMPP_ROSTER_ITEMCHANGE);
    FItemDeleteHook = HookEvent(EVENT_XMPP_ROSTER_ITEMDELETE);
    FPresenceHook = HookEvent(EVENT_XMPP_PRESENCE_CHANGE);
    FVCardFetchHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FVCardUpdateHook = HookEvent(EVENT_XMPP_VCARD_UPDATERESULT);
    FConnectResultHook = HookEvent(EVENT_XMPP_CORE_CONNECTRESULT);
    FMessageReceiveHook = HookEvent(EVENT_XMPP_MESSAGE_RECEIVE);
    // A window that takes pooled messages changes the unread counts.
    FPoolHook = HookEvent(kMessagePoolChangeEvent);

    FSingleLevelOption = SingleLevelTreeOption();
}

TVxBaseRosterTree::~TVxBaseRosterTree()
{
    for (std::int32_t* hook : {&FDisconnectHook, &FItemAddHook, &FItemChangeHook, &FItemDeleteHook, &FPresenceHook,
                               &FVCardFetchHook, &FVCardUpdateHook, &FConnectResultHook, &FMessageReceiveHook,
                               &FPoolHook})
        if (*hook != 0)
            UnHookEvent(std::exchange(*hook, 0));
    // The model goes before the store it listens to.
    setModel(nullptr);
    delete FModel;
}

TVxSinglelevelRosterTree::TVxSinglelevelRosterTree(QWidget* owner, std::unique_ptr<TVxRosterContext> context)
    : TVxBaseRosterTree(std::make_unique<TVxSinglelevelRosterStore>(std::move(context)), owner)
{
    setObjectName(QStringLiteral("SinglelevelRosterTree"));
}

TVxMultilevelRosterTree::TVxMultilevelRosterTree(QWidget* owner, std::unique_ptr<TVxRosterContext> context)
    : TVxBaseRosterTree(std::make_unique<TVxMultilevelRosterStore>(std::move(context)), owner)
{
    setObjectName(QStringLiteral("MultilevelRosterTree"));
}

bool SingleLevelTreeOption()
{
    TVxConfigData* config = GlobalConfigData();
    const ComPtr<IVxConfigData> system = config ? config->GetSystemConfig() : nullptr;
    return !system || config->Get(system.Get(), Con_Sys_SingleLevelTree);
}

std::unique_ptr<TVxBaseRosterTree> CreateRosterTree(QWidget* owner)
{
    if (SingleLevelTreeOption())
        return std::make_unique<TVxSinglelevelRosterTree>(owner);
    return std::make_unique<TVxMultilevelRosterTree>(owner);
}

// --- nodes in the view ------------------------------------------------------

QModelIndex TVxBaseRosterTree::ViewIndex(const TVxRosterNode* node) const { return FModel->IndexOf(node); }

TVxRosterNode* TVxBaseRosterTree::NodeAt(const QModelIndex& viewIndex) const
{
    return viewIndex.model() == FModel ? TVxRosterModel::NodeOf(viewIndex) : nullptr;
}

void TVxBaseRosterTree::Open(TVxRosterNode& node)
{
    if (node.IsResource())
        return;
    if (!node.Folded && (node.IsGroup() || node.ChildCount() > 0))
        expand(ViewIndex(&node));
    for (const auto& child : node.Children())
        if (child->Visible())
            Open(*child);
}

void TVxBaseRosterTree::DoSortDirection(Qt::SortOrder direction)
{
    FModel->SetDescending(direction == Qt::DescendingOrder);
}

// --- texts, hints and pictures ----------------------------------------------

WideString TVxBaseRosterTree::NodeText(TVxRosterNode& node, bool editing)
{
    if (node.IsGroup()) {
        const WideString& name = node.Data.GroupName;
        WideString text = name == kBlockGroupName    ? TranslateText(u"block")
                          : name.empty()              ? TranslateText(u"General")
                          : name == kNormalGroupName ? TranslateText(u"normal")
                                                      : name;
        if (!editing) {
            int total = 0, online = 0;
            FStore->CountGroupMembers(node, total, online);
            text += FormatText(TranslateText(u" [%d/%d]"), {IntText(online), IntText(total)});
        }
        return text;
    }
    try {
        IVxXMPPRosterItem* item = node.Data.Item.Get();
        WideString text = node.IsContact() ? DisplayJID(ItemName(item)) : node.Data.Resource;
        if (editing)
            return text;
        // A row is one line: a contact's status (up to a stanza's megabyte)
        // is fetched and cut once, not on every paint.
        text = OutsideHeading(text);
        auto shown = FShownStatus.find(&node);
        if (shown == FShownStatus.end()) {
            WideString status;
            if (!node.IsContact())
                status = PresenceStatus(item, node.Data.Resource);
            else if (!ItemResources(item).empty())
                status = PresenceStatus(item, {});
            shown = FShownStatus.emplace(&node, OutsideHeading(status)).first;
        }
        const WideString& status = shown->second;
        // Unread chat messages: a contact's from any of its resources.
        if (TVxMessagePool* pool = MessagePool()) {
            const WideString from = node.IsContact() ? ItemJID(item) : FStore->GetNodeJID(node);
            const std::int32_t count = pool->GetMessagesFrom(from, XMPPmtChat)->Count();
            if (count > 0)
                text = FormatText(TranslateText(u"(%d)"), {IntText(count)}) + text;
        }
        if (!status.empty())
            text += FormatText(TranslateText(u" - %s"), {status});
        return text;
    } catch (const std::exception&) {
        return TranslateText(u"error node");
    }
}

WideString TVxBaseRosterTree::NodeHint(TVxRosterNode& node)
{
    if (node.IsGroup())
        return node.Data.GroupName == kBlockGroupName ? TranslateText(u"block") : node.Data.GroupName;
    try {
        IVxXMPPRosterItem* item = node.Data.Item.Get();
        TVxXMPPSubscriptionState state = XMPPssNone;
        OleCheck(item->Get_SubscriptionState(&state));
        static constexpr const char16_t* kStates[] = {u"Non-friends", u"Waiting for friends to confirm",
                                                      u"Waiting for your confirmation", u"Friend"};
        const WideString subscription = TranslateText(kStates[std::clamp<int>(state, 0, 3)]);
        const int show = static_cast<int>(ItemShow(item, node.IsResource() ? node.Data.Resource : WideString()));
        const WideString presence = modSkin() ? modSkin()->PresenceName(show) : WideString();
        WideString hint = FormatText(TranslateText(u"%s\r\nSubscription: %s\r\nStatus: %s"),
                                     {DisplayJID(ItemName(item)), subscription, presence});
        // Qt breaks tool-tip lines at the line feed alone.
        for (std::size_t at; (at = hint.find(u"\r\n")) != WideString::npos;)
            hint.erase(at, 1);
        return hint;
    } catch (const std::exception&) {
        return {};
    }
}

int TVxBaseRosterTree::NodeImageIndex(TVxRosterNode& node)
{
    if (node.IsGroup())
        return isExpanded(ViewIndex(&node)) ? TVxRosterImages::ImgGroupOpen : TVxRosterImages::ImgGroupClosed;
    try {
        TmodSkin* skin = modSkin();
        if (!skin)
            return -1;
        // A resource row shows that resource's own show (one resource away
        // leaves the others as they are); the contact's row, with its photo,
        // stands for the contact as a whole.
        if (node.IsResource())
            return TVxRosterImages::ShowImage(static_cast<int>(ItemShow(node.Data.Item.Get(), node.Data.Resource)));
        return skin->RosterImages().GetImageIndex(FStore->GetNodeJID(node));
    } catch (const std::exception&) {
        return -1;
    }
}

QVariant TVxBaseRosterTree::NodeData(TVxRosterNode& node, int role)
{
    if (!isVisible() && (role == Qt::DisplayRole || role == Qt::DecorationRole))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return OutsideText(NodeText(node), kOutsideHeadingLimit);
    case Qt::EditRole:
        return Q(NodeText(node, true));
    case Qt::ToolTipRole:
        return OutsideToolTip(NodeHint(node));
    case Qt::DecorationRole: {
        TmodSkin* skin = modSkin();
        const int index = NodeImageIndex(node);
        if (!skin || index < 0)
            return {};
        const QImage image = skin->imlRoster.Get(index);
        return image.isNull() ? QVariant() : QVariant(QPixmap::fromImage(image));
    }
    case GhostedRole: {
        const TVxRosterNode* group = FStore->GetTopGroupNode(&node);
        return !node.IsGroup() && group && group->Data.GroupName == kBlockGroupName;
    }
    case FramedRole:
        return !node.IsGroup();
    case Qt::CheckStateRole:
        return FCheckSupport ? QVariant(static_cast<int>(node.CheckState)) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags TVxBaseRosterTree::NodeFlags(TVxRosterNode& node)
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    try {
        if ((node.IsGroup() && IsNamedGroup(&node)) || (node.IsContact() && !FStore->IsSelf(node)))
            flags |= Qt::ItemIsEditable;
    } catch (const std::exception&) {
    }
    if (CanDrag(node))
        flags |= Qt::ItemIsDragEnabled;
    if (FCheckSupport)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool TVxBaseRosterTree::SetNodeData(TVxRosterNode& node, const QVariant& value, int role)
{
    if (role == Qt::CheckStateRole && FCheckSupport) {
        SetNodeChecked(node, value.toInt() == Qt::Checked);
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    const WideString text = W(value.toString().trimmed());
    if (node.IsContact()) {
        if (FStore->IsSelf(node))
            return false;
        OleCheck(node.Data.Item->Set_Name(text));
        return true;
    }
    if (node.IsGroup() &&
        AcceptsGroupRename(node.Data.GroupName, text, TranslateText(u"block"), TranslateText(u"normal"))) {
        FStore->RenameGroup(node, text);
        return true;
    }
    return false;
}

// --- settings ---------------------------------------------------------------

void TVxBaseRosterTree::SetShowOffline(bool value)
{
    if (std::exchange(FStore->ShowOffline, value) != value)
        FStore->RefreshVisibility();
}

void TVxBaseRosterTree::SetShowResources(bool value)
{
    if (std::exchange(FStore->ShowResources, value) != value)
        FStore->RefreshVisibility();
}

void TVxBaseRosterTree::SetShowSelf(bool value)
{
    if (std::exchange(FStore->ShowSelf, value) != value)
        FStore->RefreshVisibility();
}

void TVxBaseRosterTree::SetHideSelfNode(bool value)
{
    const bool found = FStore->SetHideSelfNode(value);
    if (TVxConfigData* config = GlobalConfigData(); config && config->UserStore())
        config->SetUserConfigBool(Con_User_HideSelfNode, value);
    if (!found || value)
        return;
    TVxRosterNode* general = FStore->FindGroupNode(WideString());
    if (general && !isExpanded(ViewIndex(general))) {
        if (TVxRosterNode* current = GetCurrentGroupNode())
            collapse(ViewIndex(current));
        expand(ViewIndex(general));
    }
    if (TVxRosterNode* own = FStore->FindContactNode(FStore->Context().OwnJID(), false))
        setCurrentIndex(ViewIndex(own));
}

void TVxBaseRosterTree::SetAllowDragDrop(bool value)
{
    setDragDropMode(value ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
    setDragEnabled(value);
    setAcceptDrops(value);
    viewport()->setAcceptDrops(value);
}

// --- check boxes ------------------------------------------------------------

void TVxBaseRosterTree::SetCheckSupport(bool value)
{
    if (std::exchange(FCheckSupport, value) != value)
        FModel->Repaint();
}

bool TVxBaseRosterTree::HasTriStateBox(const TVxRosterNode& node) const
{
    return node.IsGroup() || (node.IsContact() && node.ChildCount() > 0);
}

void TVxBaseRosterTree::SetCheckState(TVxRosterNode& node, std::uint8_t state)
{
    if (std::exchange(node.CheckState, state) != state)
        FModel->NodeChanged(node);
}

void TVxBaseRosterTree::SetNodeChecked(TVxRosterNode& node, bool checked)
{
    const std::uint8_t state = checked ? Qt::Checked : Qt::Unchecked;
    SetCheckState(node, state);
    // Down: a tri-state box gives its state to everything below it.
    std::function<void(TVxRosterNode&)> down = [&](TVxRosterNode& parent) {
        for (const auto& child : parent.Children()) {
            SetCheckState(*child, state);
            down(*child);
        }
    };
    if (HasTriStateBox(node))
        down(node);
    // Up: each parent shows whether all, some or none of its children are checked.
    for (TVxRosterNode* parent = node.Parent(); parent && parent != &FStore->Root(); parent = parent->Parent()) {
        bool all = true, none = true;
        for (const auto& child : parent->Children()) {
            all = all && child->CheckState == Qt::Checked;
            none = none && child->CheckState == Qt::Unchecked;
        }
        SetCheckState(*parent, all ? Qt::Checked : none ? Qt::Unchecked : Qt::PartiallyChecked);
    }
    if (OnRosterTreeChecked)
        OnRosterTreeChecked(this, &node);
}

std::vector<WideString> TVxBaseRosterTree::GetCheckedJIDs() const
{
    std::vector<WideString> jids;
    const WideString own = GetOwnFullJID();
    for (const TVxRosterNode* node : FStore->AllNodes()) {
        if (!node->Visible() || node->CheckState != Qt::Checked)
            continue;
        if (HasTriStateBox(*node) && node->ChildCount() > 0 && FStore->ShowResources)
            continue;
        const WideString jid = FStore->GetNodeJID(*node);
        if (!jid.empty() && !SameJID(jid, own, true))
            jids.push_back(jid);
    }
    return jids;
}

void TVxBaseRosterTree::CheckJIDs(const std::vector<WideString>& jids)
{
    for (const WideString& jid : jids)
        if (TVxRosterNode* node = FStore->FindContactNode(jid, true); node && node->Visible())
            SetNodeChecked(*node, true);
}

// --- queries ----------------------------------------------------------------

TVxRosterNode* TVxBaseRosterTree::GetSelectedNodeData() const { return NodeAt(GetSelectedNode()); }

WideString TVxBaseRosterTree::GetSelectedJID() const { return GetNodeJID(GetSelectedNodeData()); }

TVxRosterNode* TVxBaseRosterTree::GetCurrentGroupNode()
{
    if (TVxRosterNode* focused = NodeAt(currentIndex()))
        return FStore->GetTopGroupNode(focused);
    return FStore->GetGeneralGroupNode();
}

TVxRosterNode* TVxBaseRosterTree::GetDropTargetGroup(TVxRosterNode* target)
{
    if (TVxRosterNode* group = FStore->GetTopGroupNode(target))
        return group;
    return FStore->GetGeneralGroupNode();
}

bool TVxBaseRosterTree::IsNamedGroup(const TVxRosterNode* node)
{
    return node && !node->Data.GroupName.empty() && node->Data.GroupName != kBlockGroupName;
}

bool TVxBaseRosterTree::IsSelectedBlocked() const
{
    const TVxRosterNode* node = GetSelectedNodeData();
    if (!node || node->IsGroup() || !node->Data.Item)
        return false;
    const TVxGroupList groups = ItemGroups(node->Data.Item.Get());
    return std::find(groups.begin(), groups.end(), kBlockGroupName) != groups.end();
}

bool TVxBaseRosterTree::IsSelectedInNormal() const
{
    const TVxRosterNode* group = FStore->GetTopGroupNode(GetSelectedNodeData());
    return group && group->Data.GroupName == kNormalGroupName;
}

WideString TVxBaseRosterTree::GetSelectedGroupPath() const
{
    const TVxRosterNode* node = GetSelectedNodeData();
    if (!node)
        return {};
    if (dynamic_cast<const TVxMultilevelRosterStore*>(FStore.get()))
        return FStore->GetGroupPath(node);
    return node->IsGroup() ? node->Data.GroupName : WideString();
}

// --- commands ---------------------------------------------------------------

void TVxBaseRosterTree::ChatWithSelected()
{
    const WideString jid = GetSelectedJID();
    if (!jid.empty())
        if (IVxMsgConcentrator* router = MsgConcentrator())
            OleCheck(router->OpenChat(jid));
}

void TVxBaseRosterTree::BlockSelected()
{
    if (TVxRosterNode* node = GetSelectedNodeData())
        FStore->ChangeItemGroup(*node, FStore->GetGroupPath(node), kBlockGroupName);
}

void TVxBaseRosterTree::UnblockSelected()
{
    if (TVxRosterNode* node = GetSelectedNodeData())
        FStore->RemoveFromGroup(*node, kBlockGroupName);
}

void TVxBaseRosterTree::MoveSelectedToNormal()
{
    if (TVxRosterNode* node = GetSelectedNodeData())
        FStore->ChangeItemGroup(*node, FStore->GetGroupPath(node), kNormalGroupName);
}

void TVxBaseRosterTree::RemoveSelectedFromNormal()
{
    if (TVxRosterNode* node = GetSelectedNodeData())
        FStore->RemoveFromGroup(*node, kNormalGroupName);
}

void TVxBaseRosterTree::RemoveSelectedFromGroup()
{
    if (TVxRosterNode* node = GetSelectedNodeData())
        FStore->RemoveFromGroup(*node, FStore->GetGroupPath(node));
}

ComPtr<IVxXMPPRosterItem> TVxBaseRosterTree::RosterItem(const Variant& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRoster> roster;
    ComPtr<IVxXMPPRosterItem> item;
    if (!session || Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster ||
        Failed(roster->Get_Items(jid, item.ReleaseAndGetAddressOf())))
        return nullptr;
    return item;
}

void TVxBaseRosterTree::Rebuild()
{
    DebugMsg("开始刷新树，清除所有树节点");
    std::vector<ComPtr<IVxXMPPRosterItem>> items;
    if (FStore->Context().Connected()) {
        DebugMsg("Session状态还是连接状态，开始添加节点");
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        ComPtr<IVxXMPPRoster> roster;
        OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
        std::int32_t count = 0;
        OleCheck(roster->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxXMPPRosterItem> item;
            OleCheck(roster->Get_Items(Variant(i), item.ReleaseAndGetAddressOf()));
            if (item)
                items.push_back(item);
        }
    }
    FStore->Rebuild(items);
}

void TVxBaseRosterTree::ApplyFilter(const WideString& text)
{
    FStore->ApplyFilter(text, [this](TVxRosterNode& node) { return NodeText(node); });
    if (text.empty())
        return;
    for (TVxRosterNode* node : FStore->AllNodes())
        if (node->IsContact() && node->Visible())
            for (TVxRosterNode* group = node->Parent(); group && group->Parent(); group = group->Parent())
                expand(ViewIndex(group));
}

void TVxBaseRosterTree::CollapseGroups()
{
    for (const auto& group : FStore->Root().Children())
        collapse(ViewIndex(group.get()));
    TVxRosterNode* focused = NodeAt(currentIndex());
    TVxRosterNode* from = focused ? focused->Parent() : FStore->FindGroupNode(WideString());
    if (!focused && from)
        expand(ViewIndex(from));
    for (; from && from->Parent(); from = from->Parent())
        expand(ViewIndex(from));
}

TVxRosterNode* TVxBaseRosterTree::AddNewGroup()
{
    TVxRosterNode* node = FStore->AddNewGroup(TranslateText(u"New Group(%d)"), GetSelectedNodeData());
    if (node) {
        const QModelIndex index = ViewIndex(node);
        setCurrentIndex(index);
        edit(index);
    }
    return node;
}

void TVxBaseRosterTree::DeleteSelectedGroup()
{
    // One level: the current group; several: the selected node when it is a group.
    TVxRosterNode* node = dynamic_cast<TVxMultilevelRosterStore*>(FStore.get()) ? GetSelectedNodeData()
                                                                                  : GetCurrentGroupNode();
    if (node)
        FStore->DeleteGroup(*node);
}

// --- events -----------------------------------------------------------------

bool TVxBaseRosterTree::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant&, Variant*)
{
    // A presence's new status comes with a repaint, not always with a change of the model.
    FShownStatus.clear();
    if (HookHandle == FConnectResultHook) {
        Rebuild();
    } else if (HookHandle == FDisconnectHook) {
        FStore->Clear();
    } else if (HookHandle == FItemAddHook || HookHandle == FItemChangeHook || HookHandle == FItemDeleteHook ||
               HookHandle == FPresenceHook) {
        if (!FStore->Context().Connected() || wParam.IsEmpty() || wParam.IsNull())
            return false;
        const WideString jid = wParam.ToString();
        if (jid.empty())
            return false;
        const ComPtr<IVxXMPPRosterItem> item = RosterItem(Variant(BareOf(jid)));
        if (!item)
            return false;
        if (HookHandle == FItemAddHook)
            FStore->AddRosterItem(item.Get());
        else if (HookHandle == FItemDeleteHook)
            FStore->RemoveRosterItem(item.Get());
        else
            FStore->UpdateRosterItem(item.Get());
        // The model tells the view of each row that changed, the group rows
        // whose counters changed among them: nothing else is drawn again.
    } else if (HookHandle == FMessageReceiveHook || HookHandle == FVCardFetchHook ||
               HookHandle == FVCardUpdateHook || HookHandle == FPoolHook) {
        viewport()->update();
    }
    return false;
}

// --- mouse, drag and drop ---------------------------------------------------

void TVxBaseRosterTree::DoVTDbClickEvent(const QModelIndex& node)
{
    SelectNode(node);
    if (DblClickOpensChat)
        ChatWithSelected();
}

bool TVxBaseRosterTree::HasSign(const QModelIndex& node) const
{
    const TVxRosterNode* shown = NodeAt(node);
    return shown && shown->IsGroup() && model()->hasChildren(node);
}

void TVxBaseRosterTree::DoVTClickEvent(const QModelIndex& node)
{
    // A click opens or closes the node (its expand button aside, which Qt handles).
    if (model()->rowCount(node) > 0)
        setExpanded(node, !isExpanded(node));
}

namespace {

// Contacts and named groups move; the General and block groups and resource
// nodes do not.
bool Movable(const TVxRosterNode& node)
{
    return node.IsContact() || (node.IsGroup() && TVxBaseRosterTree::IsNamedGroup(&node));
}

} // namespace

bool TVxBaseRosterTree::CanDrag(const TVxRosterNode& node) const { return dragEnabled() && Movable(node); }

bool TVxBaseRosterTree::CanDrop(const TVxRosterNode& dragged, TVxRosterNode* target)
{
    TVxRosterNode* group = GetDropTargetGroup(target);
    if (!group)
        return true;
    // Not where it already is, and a group not into itself or below itself.
    if (group == dragged.Parent())
        return false;
    for (const TVxRosterNode* above = group; above; above = above->Parent())
        if (above == &dragged)
            return false;
    return true;
}

void TVxBaseRosterTree::DropNodes(const std::vector<TVxRosterNode*>& dragged, TVxRosterNode* target)
{
    TVxRosterNode* group = GetDropTargetGroup(target);
    if (group && group->Parent() == &FStore->Root() && group->Data.GroupName == kBlockGroupName) {
        // The question runs a loop of its own, in which a roster push or a
        // disconnect may remove the nodes at hand: then nothing is moved, and
        // the user drags again in the tree as it is now.
        const std::uint64_t removals = FStore->Removals();
        if (!Confirm(TranslateText(u"Do you Move roster to blockgroup?")) || FStore->Removals() != removals)
            return;
    }
    // Every dragged node is checked, not only the one the drag started on: a
    // multi-selection may carry the block group (which would unblock all its
    // contacts) or the General group along.
    // A move may delete or remake other nodes (a group takes its contacts
    // along), so each node is known by its group path and JID and found again
    // before it moves; one that went with an earlier move is not moved again.
    struct TKey {
        bool group;
        WideString path, jid;
    };
    std::vector<TKey> keys;
    for (TVxRosterNode* node : dragged) {
        // Each node of the selection is judged as the one the drag started on.
        if (!node || !Movable(*node) || !CanDrop(*node, target))
            continue;
        const TVxRosterNode* top = FStore->GetTopGroupNode(node);
        if ((top && top->Data.GroupName == kNormalGroupName) ||
            (node->IsContact() && FStore->IsSelf(*node)))
            continue;
        if (node->IsGroup())
            keys.push_back({true, FStore->GetGroupPath(node), {}});
        else
            keys.push_back({false, FStore->GetGroupPath(node), ItemJID(node->Data.Item.Get())});
    }
    // Only the target's group counts: it is found again by its path as well.
    const WideString targetPath = group ? FStore->GetGroupPath(group) : WideString();
    for (const TKey& key : keys) {
        TVxRosterNode* node =
            key.group ? FStore->FindGroupNode(key.path) : FStore->FindItemNode(key.jid, key.path, false);
        if (!node)
            continue;
        TVxRosterNode* to = group ? FStore->FindGroupNode(targetPath) : nullptr;
        if (group && !to)
            return;
        FStore->MoveNodeTo(*node, to);
    }
}

TVxRosterNode* TVxBaseRosterTree::DropTarget(const QPoint& pos) const { return NodeAt(indexAt(pos)); }

void TVxBaseRosterTree::startDrag(Qt::DropActions supportedActions)
{
    TVxRosterNode* node = NodeAt(currentIndex());
    if (!node || !CanDrag(*node))
        return;
    FDraggedNode = FModel->IndexOf(node);
    // The drag runs a loop of its own, in which the tree may go.
    const QPointer<TVxBaseRosterTree> self(this);
    TVxTreeBase::startDrag(supportedActions);
    if (!self)
        return;
    // Still set: the drag ended without a drop.
    if (FDraggedNode.isValid()) {
        clearSelection();
        SelectNode(FDraggedNode);
        FDraggedNode = QPersistentModelIndex();
    }
}

bool TVxBaseRosterTree::AcceptsDrop(QDropEvent* event)
{
    auto* source = dynamic_cast<TVxBaseRosterTree*>(event->source());
    TVxRosterNode* dragged = TVxRosterModel::NodeOf(FDraggedNode);
    if (source != this || !dragged)
        return false;
    return CanDrop(*dragged, DropTarget(event->position().toPoint()));
}

void TVxBaseRosterTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() == this) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TVxBaseRosterTree::dragMoveEvent(QDragMoveEvent* event)
{
    TVxRowTreeView::dragMoveEvent(event);
    if (AcceptsDrop(event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TVxBaseRosterTree::dropEvent(QDropEvent* event)
{
    TVxRosterNode* target = DropTarget(event->position().toPoint());
    if (AcceptsDrop(event)) {
        std::vector<TVxRosterNode*> dragged;
        for (const QModelIndex& index : selectionModel()->selectedRows())
            if (TVxRosterNode* node = NodeAt(index))
                dragged.push_back(node);
        if (dragged.empty())
            dragged.push_back(TVxRosterModel::NodeOf(FDraggedNode));
        DropNodes(dragged, target);
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    FDraggedNode = QPersistentModelIndex();
    clearSelection();
    // The target may have gone with the moved nodes; look it up again.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        collapse(index);
        SelectNode(index);
    }
}

} // namespace vx::host
