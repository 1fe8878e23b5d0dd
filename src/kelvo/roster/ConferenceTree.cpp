// The room bookmark tree. Main thread only.
#include "kelvo/roster/ConferenceTree.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/roster/NodeDelegate.h"
#include "kelvo/roster/RosterRules.h"
#include "kelvo/skin/ModSkin.h"

#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QScopeGuard>

#include <exception>

namespace vx::host {

namespace {

// Shows the bookmarked rooms of the session as a flat list, or a single link row for creating a
// room when there are no bookmarks. Events drive it: a fetched bookmark list rebuilds the rows, a
// disconnect clears them, joins, leaves and new messages repaint them, and the own presence
// releases automatic joins that were held back. The model owns the nodes, and destroying a node
// leaves its connected room. Opening a room can wait in a nested loop in which the tree may be
// cleared, so FGeneration, raised by each Clear, tells the waiting code that its rows are gone.
TVxXMPPRoomState StateOf(IVxXMPPConferenceRoom* room)
{
    TVxXMPPRoomState state = XMPPrsDisconnected;
    OleCheck(room->Get_RoomState(&state));
    return state;
}

WideString BookmarkJID(IVxXMPPBKConference* bookmark)
{
    WideString jid;
    OleCheck(bookmark->Get_JID(&jid));
    return jid;
}

std::int32_t BookmarkCount(IVxXMPPBookmarkList* list)
{
    std::int32_t count = 0;
    if (list)
        OleCheck(list->Get_Count(&count));
    return count;
}

// The bookmark's position in the list, or -1.
std::int32_t IndexOfBookmark(IVxXMPPBookmarkList* list, IVxXMPPBKConference* bookmark)
{
    const std::int32_t count = BookmarkCount(list);
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPBKConference> item;
        // Entries are matched by interface pointer, not by JID, so this finds only the very object
        // the list hands out. An entry that cannot be read is passed over.
        if (Succeeded(list->Get_Items(Variant(i), item.ReleaseAndGetAddressOf())) && item.Get() == bookmark)
            return i;
    }
    return -1;
}

// Saves the list on the server; a failure is logged and shown.
void SaveBookmarks(IVxXMPPBookmarkList* list, QWidget* parent)
{
    if (!list)
        return;
    // The result is tested rather than thrown: callers save last, and the rows they have already
    // changed stay as they are when saving fails.
    const HRESULT result = list->Save();
    if (Succeeded(result))
        return;
    const WideString text = TranslateText(u"The room list could not be saved on the server.");
    DebugMsg(kDebugError, "room bookmarks not saved: 0x%08X", static_cast<unsigned>(result));
    QMessageBox::warning(parent, parent ? parent->window()->windowTitle() : QString(), Q(text));
}

} // namespace

TVxRoomNodeData::~TVxRoomNodeData()
{
    Bookmark = nullptr;
    // A destructor must not let an exception out, since that would end the program, so a failed
    // Leave is only logged.
    try {
        if (Room && StateOf(Room.Get()) == XMPPrsConnected)
            OleCheck(Room->Leave(WideString()));
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "leaving a room failed: %s", e.what());
    }
    Room = nullptr;
    Caption.clear();
}

// Returns null while there is no session or its bookmarks cannot be read. BookmarkCount takes null
// as an empty list, so callers that only loop need no test of their own.
ComPtr<IVxXMPPBookmarkList> SessionBookmarks()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPBookmarkList> list;
    if (!session || Failed(session->Get_Bookmarks(list.ReleaseAndGetAddressOf())))
        return nullptr;
    return list;
}

bool IsWorkgroupInviter(const WideString& fromJID, const WideString& defaultDomain)
{
    // With the default domain "example" only the server "workgroup.example" matches. An empty
    // domain is ruled out first, as it would leave the bare prefix to compare with.
    return !defaultDomain.empty() && WideSameText(JIDServer(fromJID), u"workgroup." + defaultDomain);
}

// --- the model --------------------------------------------------------------

class TVxConferenceTree::TModel : public QAbstractListModel {
public:
    TModel(TVxConferenceTree& tree) : QAbstractListModel(&tree), FTree(tree) {}

    // Each node is a separate heap object, so a plain pointer to one survives the vector growing
    // or shifting. It dies when its own row is taken out, or with Clear.
    std::vector<std::unique_ptr<TVxRoomNodeData>> Nodes;

    int rowCount(const QModelIndex& parent) const override
    {
        // A valid parent is a row, and rows have no children; this is what keeps the list flat.
        return parent.isValid() ? 0 : static_cast<int>(Nodes.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const TVxRoomNodeData& node = *Nodes[static_cast<std::size_t>(index.row())];
        const bool link = node.Kind == TVxRoomNodeData::TKind::Link;
        switch (role) {
        case Qt::DisplayRole:
            return OutsideText(FTree.NodeText(node), kOutsideHeadingLimit);
        case Qt::ToolTipRole:
            return OutsideToolTip(FTree.NodeText(node));
        case Qt::DecorationRole: {
            TmodSkin* skin = modSkin();
            if (link || !skin)
                return {};
            const QImage image = skin->imlRoster.Get(TVxRosterImages::ImgRoom);
            return image.isNull() ? QVariant() : QVariant(QPixmap::fromImage(image));
        }
        case Qt::FontRole: {
            if (!link)
                return {};
            QFont font = FTree.font();
            font.setUnderline(true);
            font.setPointSize(12);
            return font;
        }
        case Qt::ForegroundRole:
            // The link is blue only while AskNewRoom is set, matching flags(), which disables it
            // otherwise.
            return link && FTree.AskNewRoom ? QVariant(QColor(Qt::blue)) : QVariant();
        case TVxNodeDelegate::GhostedRole:
            return FTree.IsGhosted(node);
        case TVxNodeDelegate::FramedRole:
            return !link;
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return Qt::NoItemFlags;
        // The link works once the room creation dialog exists.
        if (Nodes[static_cast<std::size_t>(index.row())]->Kind == TVxRoomNodeData::TKind::Link)
            return FTree.AskNewRoom ? Qt::ItemIsEnabled : Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    void Append(std::unique_ptr<TVxRoomNodeData> node)
    {
        // The views must be told the row number before the vector changes, so it is worked out
        // first.
        const int row = rowCount({});
        beginInsertRows({}, row, row);
        Nodes.push_back(std::move(node));
        endInsertRows();
    }

    // Hands the node to the caller instead of destroying it here. Its destructor may leave a room,
    // and that should not happen between beginRemoveRows and endRemoveRows.
    std::unique_ptr<TVxRoomNodeData> Take(int row)
    {
        beginRemoveRows({}, row, row);
        std::unique_ptr<TVxRoomNodeData> node = std::move(Nodes[static_cast<std::size_t>(row)]);
        Nodes.erase(Nodes.begin() + row);
        endRemoveRows();
        return node;
    }

    std::vector<std::unique_ptr<TVxRoomNodeData>> TakeAll()
    {
        beginResetModel();
        std::vector<std::unique_ptr<TVxRoomNodeData>> nodes = std::move(Nodes);
        Nodes.clear();
        endResetModel();
        return nodes;
    }

    void Refresh()
    {
        // An empty model has no first or last row to name in the signal.
        if (!Nodes.empty())
            emit dataChanged(index(0), index(rowCount({}) - 1));
    }

private:
    TVxConferenceTree& FTree;
};

// --- construction -----------------------------------------------------------

TVxConferenceTree::TVxConferenceTree(QWidget* owner)
    : TVxEventVirtualTree(owner, TVxTreeForm::DoubleClick), FModel(new TModel(*this))
{
    setObjectName(QStringLiteral("ConferenceTree"));
    SetTreeModel(FModel);
    setItemDelegate(new TVxNodeDelegate(NodeHeight, this));
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (TmodSkin* skin = modSkin())
        setIconSize(QSize(skin->imlRoster.Width(), skin->imlRoster.Height()));
    else
        setIconSize(QSize(20, 20));
    // OnEvent tells the events apart by comparing these handles, so each hook needs a field of its
    // own.
    FFetchHook = HookEvent(EVENT_XMPP_BOOKMARK_FETCH);
    FDisconnectHook = HookEvent(EVENT_XMPP_CORE_DISCONNECT);
    FInviteHook = HookEvent(EVENT_XMPP_CONFERENCE_INVITE);
    // A room's state and its unread count show as they change.
    FJoinHook = HookEvent(EVENT_XMPP_CONFERENCE_JOIN);
    FLeaveHook = HookEvent(EVENT_XMPP_CONFERENCE_LEAVE);
    FPoolHook = HookEvent(kMessagePoolChangeEvent);
    FPresenceHook = HookEvent(EVENT_XMPP_PRESENCE_CHANGE);
}

TVxConferenceTree::~TVxConferenceTree()
{
    // The hooks go first: Clear below leaves rooms, and the resulting events must not reach a tree
    // that is being destroyed. Setting each handle to 0 keeps it from being released twice.
    for (std::int32_t* hook : {&FFetchHook, &FDisconnectHook, &FInviteHook, &FJoinHook, &FLeaveHook, &FPoolHook,
                                &FPresenceHook})
        if (*hook != 0)
            UnHookEvent(std::exchange(*hook, 0));
    Clear();
    SetTreeModel(nullptr);
}

// --- nodes ------------------------------------------------------------------

int TVxConferenceTree::NodeCount() const { return FModel->rowCount({}); }

TVxRoomNodeData* TVxConferenceTree::NodeAt(int row) const
{
    return row >= 0 && row < NodeCount() ? FModel->Nodes[static_cast<std::size_t>(row)].get() : nullptr;
}

int TVxConferenceTree::RowOf(const TVxRoomNodeData* node) const
{
    for (int row = 0; row < NodeCount(); ++row)
        if (NodeAt(row) == node)
            return row;
    return -1;
}

QModelIndex TVxConferenceTree::ViewIndex(const TVxRoomNodeData* node) const
{
    const int row = RowOf(node);
    // The view shows a proxy over FModel, so its indexes are not the model's and must be mapped;
    // NodeOf does the reverse.
    return row < 0 ? QModelIndex() : static_cast<QAbstractProxyModel*>(model())->mapFromSource(FModel->index(row));
}

TVxRoomNodeData* TVxConferenceTree::NodeOf(const QModelIndex& viewIndex) const
{
    if (!viewIndex.isValid())
        return nullptr;
    return NodeAt(static_cast<QAbstractProxyModel*>(model())->mapToSource(viewIndex).row());
}

bool TVxConferenceTree::ShowsLink() const
{
    return NodeCount() == 1 && NodeAt(0)->Kind == TVxRoomNodeData::TKind::Link;
}

void TVxConferenceTree::AddNode(std::unique_ptr<TVxRoomNodeData> node) { FModel->Append(std::move(node)); }

void TVxConferenceTree::RemoveNode(int row)
{
    // The node leaves its room once the model no longer shows it.
    std::unique_ptr<TVxRoomNodeData> node = FModel->Take(row);
}

void TVxConferenceTree::Clear()
{
    // Raised before anything else, so that code waiting in OpenRoom further up the call stack
    // finds its generation outdated when it resumes.
    ++FGeneration;
    std::vector<std::unique_ptr<TVxRoomNodeData>> nodes = FModel->TakeAll();
    // The nodes die only after the model was reset, so whatever leaving the rooms sets off already
    // sees an empty tree.
    nodes.clear();
}

void TVxConferenceTree::SetLinkLook(bool link)
{
    // The link: no focus or selection shown, the hand over it; the list: rows to select.
    setSelectionMode(link ? QAbstractItemView::NoSelection : QAbstractItemView::SingleSelection);
    setMouseTracking(link);
    if (link)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

// Opens the bookmark's room and adds its row; null means that no row was added. Because of the
// wait inside, callers should not rely on node pointers they obtained before this call.
TVxRoomNodeData* TVxConferenceTree::AddBookmarkNode(std::int32_t index, IVxXMPPBKConference* bookmark)
{
    if (!bookmark)
        return nullptr;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    const WideString jid = BookmarkJID(bookmark);
    WideString password, nickName;
    OleCheck(bookmark->Get_Password(&password));
    OleCheck(bookmark->Get_NickName(&nickName));
    const std::uint64_t generation = FGeneration;
    // May wait for the service's answer: the tree may be cleared meanwhile.
    const ComPtr<IVxXMPPConferenceRoom> room =
        OpenRoom(session.Get(), JIDName(jid), JIDServer(jid), nickName, password);
    // Three ways to give up: the room was not opened, the tree was cleared during the wait, or the
    // connection was lost meanwhile. Adding the row anyway would put a stale room into a newer
    // list.
    if (!room || generation != FGeneration || !IsXMPPConnected(session.Get()))
        return nullptr;
    auto node = std::make_unique<TVxRoomNodeData>();
    node->Kind = TVxRoomNodeData::TKind::Room;
    node->Bookmark = bookmark;
    node->BookmarkIndex = index;
    node->Room = room;
    // Taken before the move, after which the unique_ptr here is null. The object itself does not
    // move, so the pointer stays good.
    TVxRoomNodeData* added = node.get();
    // The row is added before any join, so the join's events find it and repaint it with the
    // current state.
    AddNode(std::move(node));
    WordBool autoJoin = VARIANT_FALSE;
    OleCheck(bookmark->Get_AutoJoin(&autoJoin));
    // An automatic join waits while the user is hidden or has chosen no
    // presence yet, whether the bookmark came with the list or later.
    if (autoJoin != VARIANT_FALSE) {
        if (JoinsWait())
            FJoinsWaiting = true;
        else
            (void)JoinRoom(room.Get());
    }
    return added;
}

bool TVxConferenceTree::JoinsWait() const
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return true;
    // LoginHidden counts only until the first own presence arrives; from then on the own show
    // below decides.
    if (!FPresenceChosen && LoginHidden && LoginHidden())
        return true;
    return GetOwnShow(session.Get()) == XMPPswOffline;
}

void TVxConferenceTree::JoinWaitingRooms()
{
    if (JoinsWait())
        return;
    FJoinsWaiting = false;
    // The rooms are collected first, because joining can raise events that change Nodes during a
    // loop over it. The references also keep a room alive if its row disappears meanwhile.
    std::vector<ComPtr<IVxXMPPConferenceRoom>> rooms;
    for (const std::unique_ptr<TVxRoomNodeData>& node : FModel->Nodes) {
        WordBool autoJoin = VARIANT_FALSE;
        if (node->Kind == TVxRoomNodeData::TKind::Room && node->Bookmark && node->Room &&
            Succeeded(node->Bookmark->Get_AutoJoin(&autoJoin)) && autoJoin != VARIANT_FALSE &&
            StateOf(node->Room.Get()) == XMPPrsDisconnected)
            rooms.push_back(node->Room);
    }
    for (const ComPtr<IVxXMPPConferenceRoom>& room : rooms) {
        // Caught for each room, so that one refused join does not hold up the rest.
        try {
            OleCheck(room->Join());
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "joining a room failed: %s", e.what());
        }
    }
    RefreshRooms();
}

void TVxConferenceTree::RebuildRooms()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return;
    Clear();
    // Must be read after Clear, which raises it. If Clear makes it 5, the loop below runs while it
    // is 5; a nested Clear makes it 6 and the loop stops. Read earlier, it would differ at once
    // and no room would be added.
    const std::uint64_t generation = FGeneration;
    const ComPtr<IVxXMPPBookmarkList> list = SessionBookmarks();
    const std::int32_t count = BookmarkCount(list.Get());
    // A missing list also counts as 0, so the link appears then too.
    if (count == 0) {
        auto link = std::make_unique<TVxRoomNodeData>();
        link->Kind = TVxRoomNodeData::TKind::Link;
        link->Caption = TranslateText(u"create a new room");
        AddNode(std::move(link));
        SetLinkLook(true);
        return;
    }
    SetLinkLook(false);
    FLoading = true;
    const auto loaded = qScopeGuard([this] { FLoading = false; });
    // The generation and the connection are tested again for each bookmark, because
    // AddBookmarkNode can wait and either may change meanwhile.
    for (std::int32_t i = 0; i < count && generation == FGeneration && IsXMPPConnected(session.Get()); ++i) {
        ComPtr<IVxXMPPBKConference> bookmark;
        if (Failed(list->Get_Items(Variant(i), bookmark.ReleaseAndGetAddressOf())) || !bookmark)
            continue;
        // One room the service refuses does not hide the others.
        try {
            // The index is the position in the bookmark list, not the row. If the second of three
            // bookmarks fails, rows 0 and 1 carry the indexes 0 and 2.
            AddBookmarkNode(i, bookmark.Get());
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "room bookmark %d not shown: %s", i, e.what());
        }
    }
}

// Needed after a removal, since later bookmarks move up: when 1 of 0, 1, 2 is removed, the old 2
// becomes 1. A bookmark no longer in the list gets -1.
void TVxConferenceTree::RenumberBookmarks()
{
    const ComPtr<IVxXMPPBookmarkList> list = SessionBookmarks();
    for (int row = 0; row < NodeCount(); ++row)
        if (TVxRoomNodeData* node = NodeAt(row); node->Kind == TVxRoomNodeData::TKind::Room)
            node->BookmarkIndex = IndexOfBookmark(list.Get(), node->Bookmark.Get());
}

// Searches the session's list rather than the rows, so it also finds a bookmark whose room could
// not be opened and which therefore has no row.
ComPtr<IVxXMPPBKConference> TVxConferenceTree::FindBookmark(const WideString& jid) const
{
    const ComPtr<IVxXMPPBookmarkList> list = SessionBookmarks();
    const std::int32_t count = BookmarkCount(list.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPBKConference> bookmark;
        if (Succeeded(list->Get_Items(Variant(i), bookmark.ReleaseAndGetAddressOf())) && bookmark &&
            BookmarkJID(bookmark.Get()) == jid)
            return bookmark;
    }
    return nullptr;
}

TVxRoomNodeData* TVxConferenceTree::FindRoomNode(const WideString& jid) const
{
    for (int row = 0; row < NodeCount(); ++row) {
        TVxRoomNodeData* node = NodeAt(row);
        if (node->Kind == TVxRoomNodeData::TKind::Room && node->Bookmark &&
            WideSameText(BookmarkJID(node->Bookmark.Get()), jid))
            return node;
    }
    return nullptr;
}

TVxRoomNodeData* TVxConferenceTree::GetSelectedRoomData() const
{
    return NodeOf(GetSelectedNode());
}

// --- texts ------------------------------------------------------------------

WideString TVxConferenceTree::NodeText(const TVxRoomNodeData& node) const
{
    if (node.Kind == TVxRoomNodeData::TKind::Link)
        return node.Caption;
    // The model asks for this text while the view paints, so a failing call becomes a text instead
    // of an exception.
    try {
        if (!node.Bookmark)
            return TranslateText(u"Error Node");
        WideString name;
        OleCheck(node.Bookmark->Get_Name(&name));
        const auto withState = [&](const char16_t* state) {
            return name + u"(" + TranslateText(state) + u")";
        };
        if (!node.Room)
            return withState(u"room Disconnected");
        switch (StateOf(node.Room.Get())) {
        case XMPPrsConnecting:
            return withState(u"room Connecting...");
        case XMPPrsConnected: {
            TVxMessagePool* pool = MessagePool();
            // Counts the group-chat messages the pool holds for this room. With 3 messages a room
            // named Tea shows as "(3)Tea"; with none, or without a pool, as plain "Tea".
            const std::int32_t count =
                pool ? pool->GetMessagesFrom(BookmarkJID(node.Bookmark.Get()), XMPPmtGroupChat)->Count() : 0;
            return count > 0 ? FormatText(TranslateText(u"(%d)%s"), {IntText(count), name}) : name;
        }
        case XMPPrsDisConnecting:
            return withState(u"room DisConnecting");
        default:
            return withState(u"room Disconnected");
        }
    } catch (const std::exception&) {
        return TranslateText(u"Error Node");
    }
}

bool TVxConferenceTree::IsGhosted(const TVxRoomNodeData& node) const
{
    if (node.Kind != TVxRoomNodeData::TKind::Room)
        return false;
    try {
        return !node.Room || StateOf(node.Room.Get()) != XMPPrsConnected;
    } catch (const std::exception&) {
        // A room whose state cannot be read is drawn like one that is not joined.
        return true;
    }
}

void TVxConferenceTree::RefreshRooms()
{
    FModel->Refresh();
    viewport()->update();
}

// --- commands ---------------------------------------------------------------

QWidget* TVxConferenceTree::OpenRoomWindow(IVxXMPPConferenceRoom* room)
{
    IVxMsgConcentrator* router = MsgConcentrator();
    QWidget* frame = nullptr;
    // Without a router or a room the result is null, so callers must test the window before using
    // it.
    if (router && room)
        OleCheck(router->OpenRoom(room, &frame));
    return frame;
}

void TVxConferenceTree::OpenRoomOfNode(TVxRoomNodeData* node)
{
    if (!node)
        node = GetSelectedRoomData();
    // The link row has neither bookmark nor room, so it drops out here without a test of its kind.
    if (node && node->Bookmark && node->Room)
        OpenRoomWindow(node->Room.Get());
}

// Adds the bookmark to the session's list only; the row and the saving on the server are left to
// the caller. Raises an error when there is no list.
ComPtr<IVxXMPPBKConference> TVxConferenceTree::AddNewBookmark(const WideString& name, const WideString& jid,
                                                              bool autoJoin, const WideString& nickName,
                                                              const WideString& password)
{
    const ComPtr<IVxXMPPBookmarkList> list = SessionBookmarks();
    if (!list)
        RaiseHResult(E_POINTER);
    ComPtr<IVxXMPPBKConference> bookmark;
    OleCheck(list->AddConference(name, jid, autoJoin ? VARIANT_TRUE : VARIANT_FALSE, nickName, password,
                                 bookmark.ReleaseAndGetAddressOf()));
    // The first room takes the link's place.
    if (ShowsLink() || BookmarkCount(list.Get()) == 1) {
        // Clear destroys every node, so callers must look up node pointers after this method, not
        // before it.
        Clear();
        SetLinkLook(false);
    }
    return bookmark;
}

// Can be repeated for the same room: an existing bookmark is used as it stands, its name, nick and
// password unchanged, and a row is added only if it is missing. Saving is left to the caller.
ComPtr<IVxXMPPBKConference> TVxConferenceTree::AddRoomBookmark(const WideString& name, const WideString& jid,
                                                               const WideString& password,
                                                               const WideString& nickName, bool autoJoin)
{
    ComPtr<IVxXMPPBKConference> bookmark = FindBookmark(jid);
    if (!bookmark)
        bookmark = AddNewBookmark(name, jid, autoJoin, nickName, password);
    // Looked up after AddNewBookmark, which may have cleared the tree.
    TVxRoomNodeData* node = FindRoomNode(jid);
    if (!node)
        node = AddBookmarkNode(IndexOfBookmark(SessionBookmarks().Get(), bookmark.Get()), bookmark.Get());
    // The node is null when the room could not be opened; the bookmark is still returned.
    if (node && autoJoin)
        OpenRoomWindow(node->Room.Get());
    return bookmark;
}

void TVxConferenceTree::CreateRoom()
{
    if (!AskNewRoom)
        return;
    const std::optional<TVxNewRoom> answer = AskNewRoom();
    if (!answer)
        return;
    const WideString jid = answer->RoomName + u"@" + answer->Server;
    // Opens the node's window and hands it the chosen settings. Without a node or a window there
    // is nothing to attach them to, and they are dropped.
    const auto openWithSettings = [&](TVxRoomNodeData* node) {
        QWidget* frame = node ? OpenRoomWindow(node->Room.Get()) : nullptr;
        if (frame && SetPendingRoomConfig)
            SetPendingRoomConfig(frame, *answer);
    };
    // An already bookmarked room gets no second bookmark and nothing is saved, but its window
    // opens and is given the settings.
    if (FindBookmark(jid)) {
        openWithSettings(FindRoomNode(jid));
        return;
    }
    const WideString nickName = DisplayJID(GetVCardShowJID(GetOwnJID()));
    // Automatic joining is on, so AddBookmarkNode below joins the room itself, or holds the join
    // back while JoinsWait says so.
    const ComPtr<IVxXMPPBKConference> bookmark = AddNewBookmark(answer->RoomName, jid, true, nickName, answer->Password);
    const ComPtr<IVxXMPPBookmarkList> list = SessionBookmarks();
    openWithSettings(AddBookmarkNode(IndexOfBookmark(list.Get(), bookmark.Get()), bookmark.Get()));
    SaveBookmarks(list.Get(), this);
}

void TVxConferenceTree::AddRoomFromGuide()
{
    if (!AskGuideRoom)
        return;
    const std::optional<TVxGuideRoom> answer = AskGuideRoom();
    if (!answer)
        return;
    AddRoomBookmark(answer->RoomName, answer->RoomName + u"@" + answer->Server, answer->Password, answer->NickName,
                    true);
    SaveBookmarks(SessionBookmarks().Get(), this);
}

void TVxConferenceTree::DeleteSelectedBookmark()
{
    TVxRoomNodeData* node = GetSelectedRoomData();
    // The link row stands for no bookmark and cannot be deleted.
    if (!node || node->Kind != TVxRoomNodeData::TKind::Room)
        return;
    const ComPtr<IVxXMPPBookmarkList> list = SessionBookmarks();
    if (!list)
        return;
    // The list goes first: if it refuses, OleCheck throws and the row stays, so both still agree.
    if (node->Bookmark)
        OleCheck(list->Remove(node->Bookmark.Get()));
    // Destroys the node, which also leaves its room if connected; the pointer must not be used
    // after this.
    RemoveNode(RowOf(node));
    // With the last bookmark gone the rebuild brings back the link row; otherwise the remaining
    // rows only need their new positions.
    if (BookmarkCount(list.Get()) == 0)
        RebuildRooms();
    else
        RenumberBookmarks();
    SaveBookmarks(list.Get(), this);
}

// --- invitations and events -------------------------------------------------

void TVxConferenceTree::ReceiveInvitation(IVxXMPPConferenceInvite* invite)
{
    WideString roomJID, from;
    OleCheck(invite->Get_RoomJID(&roomJID));
    OleCheck(invite->Get_FromID(&from));
    // An invitation by a stranger, while the user hides strangers' messages,
    // is dropped as the stranger's messages are.
    if (IsHiddenStranger(from))
        return;
    const bool bookmarked = FindBookmark(roomJID) != nullptr;
    // Already in the room: nothing to do.
    if (TVxRoomNodeData* node = FindRoomNode(roomJID);
        node && node->Room && StateOf(node->Room.Get()) == XMPPrsConnected)
        return;
    // An invitation from the workgroup service is accepted without asking: the room opens at once
    // and no bookmark is made for it.
    if (IsWorkgroupInviter(from, DefaultDomain)) {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        if (!IsXMPPConnected(session.Get()))
            return;
        WideString password, nickName;
        OleCheck(invite->Get_Password(&password));
        ComPtr<IVxXMPPRosterItem> user;
        // The own display name serves as the nick; if the own entry cannot be read, the nick stays
        // empty.
        if (Succeeded(session->Get_User(user.ReleaseAndGetAddressOf())) && user)
            OleCheck(user->Get_Name(&nickName));
        const TVxXMPPJID room = StrToJID(roomJID);
        if (const ComPtr<IVxXMPPConferenceRoom> opened =
                OpenRoom(session.Get(), room.UserName, room.Host, nickName, password))
            OpenRoomWindow(opened.Get());
        return;
    }
    // The second argument is true for a room that has no bookmark yet.
    if (ShowInvitation)
        ShowInvitation(invite, !bookmarked);
    else
        DebugMsg("room invitation not shown: no invitation dialog");
}

bool TVxConferenceTree::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant&, Variant*)
{
    if (HookHandle == FFetchHook) {
        // The list arrived (a failed fetch leaves the tree as it is).
        if (!wParam.IsEmpty() && !wParam.IsNull() && wParam.ToInt32() == 0)
            RebuildRooms();
    } else if (HookHandle == FDisconnectHook) {
        // The next login starts afresh: until a presence is chosen again, LoginHidden has its say
        // once more.
        FPresenceChosen = false;
        FJoinsWaiting = false;
        Clear();
    } else if (HookHandle == FPresenceHook) {
        // The own presence (contacts' changes come this way too): going
        // visible joins the automatic rooms that waited, or that hiding
        // took the user out of. A room left by hand while visible stays left.
        if (wParam.IsEmpty() || wParam.IsNull() || !SameJID(wParam.ToString(), GetOwnJID(), false))
            return false;
        // Set before JoinsWait is asked, because that function stops consulting LoginHidden once
        // it is true.
        FPresenceChosen = true;
        // Hiding sets the flag even if no join was held back. On becoming visible the automatic
        // rooms that are disconnected are joined and the flag is cleared, so a later change
        // between visible states joins nothing.
        if (JoinsWait())
            FJoinsWaiting = true;
        else if (FJoinsWaiting)
            JoinWaitingRooms();
    } else if (HookHandle == FInviteHook) {
        if (wParam.IsEmpty() || wParam.IsNull())
            return false;
        // The local reference keeps the invitation alive while it is handled, which may include
        // opening a room.
        if (const ComPtr<IVxXMPPConferenceInvite> invite = wParam.ToInterface<IVxXMPPConferenceInvite>())
            ReceiveInvitation(invite.Get());
    } else if (HookHandle == FJoinHook || HookHandle == FLeaveHook || HookHandle == FPoolHook) {
        RefreshRooms();
    }
    return false;
}

// --- mouse ------------------------------------------------------------------

void TVxConferenceTree::DoVTDbClickEvent(const QModelIndex& node)
{
    TVxEventVirtualTree::DoVTDbClickEvent(node);
    OpenRoomOfNode(NodeOf(node));
}

void TVxConferenceTree::mouseReleaseEvent(QMouseEvent* e)
{
    TVxEventVirtualTree::mouseReleaseEvent(e);
    // The row under the pointer at release decides, not the one that was pressed. CreateRoom may
    // destroy this node, so it is not touched after that call.
    const TVxRoomNodeData* node = NodeOf(indexAt(e->position().toPoint()));
    if (node && node->Kind == TVxRoomNodeData::TKind::Link)
        CreateRoom();
}

} // namespace vx::host
