// The recent-contacts tree. Main thread only.
#include "kelvo/recent/RecentTree.h"

#include "Components/VxComponent/VxOutsideText.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/recent/LastContracts.h"
#include "kelvo/skin/ModSkin.h"

#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QPixmap>

#include <algorithm>
#include <utility>

namespace vx::host {

namespace {

// Shows the recent contacts as rows of a flat Qt model behind a proxy. Events of the list,
// presence, roster and message pool arrive in OnEvent, which adds, removes or refreshes rows;
// texts and pictures are fetched through the host's functions when a view asks the model for them.
// A removal of the first row that is about to be undone is held back in FFirstComesBack, so code
// that goes on to use row numbers must call SettleFirst before it reads them.
QString Q(const WideString& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// Looks the contact up by the bare address. Null covers no connection, no roster and a failed
// lookup alike, so callers treat them all as a stranger.
ComPtr<IVxXMPPRosterItem> RosterItem(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return nullptr;
    ComPtr<IVxXMPPRoster> roster;
    ComPtr<IVxXMPPRosterItem> item;
    if (Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster ||
        Failed(roster->Get_Items(Variant(JIDWithoutRes(jid)), item.ReleaseAndGetAddressOf())))
        return nullptr;
    return item;
}

} // namespace

// Each function fetches the session, pool, skin or router anew when called. The tree outlives a
// login, so a pointer kept here could belong to an earlier one.
TVxRecentTreeHost ProgramRecentTreeHost()
{
    TVxRecentTreeHost host;
    host.Connected = [] { return IsXMPPConnected(GetXMPPSession().Get()); };
    host.Contact = [](const WideString& jid) -> std::optional<TVxRecentContact> {
        const ComPtr<IVxXMPPRosterItem> item = RosterItem(jid);
        if (!item)
            return std::nullopt;
        TVxRecentContact contact;
        OleCheck(item->Get_Name(&contact.Name));
        OleCheck(item->Get_FullJID(&contact.FullJID));
        ComPtr<IVxXMPPPresence> presence;
        // Stays offline when the item has no presence to ask.
        TVxXMPPPresenceShow show = XMPPswOffline;
        if (Succeeded(item->Get_Presence(presence.ReleaseAndGetAddressOf())) && presence)
            OleCheck(presence->Get_Show(&show));
        contact.Offline = show == XMPPswOffline;
        return contact;
    };
    host.CardShowJID = [](const WideString& bare) {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        WideString shown;
        ComPtr<IVxXMPPVCard> card;
        // Failure at any step leaves the text empty, and the caller goes on to its next source for
        // a name.
        if (IsXMPPConnected(session.Get()) && Succeeded(session->QueryVCard(bare, card.ReleaseAndGetAddressOf())) &&
            card)
            OleCheck(card->Get_ShowJID(&shown));
        return shown;
    };
    host.PooledChats = [](const WideString& jid, const WideString& person) {
        TVxMessagePool* pool = MessagePool();
        if (!pool)
            return 0;
        // A room's occupant is asked for by the whole address, as the bare one would stand for the
        // entire room; other contacts are asked for by the bare one.
        const ComPtr<TVxInterfaceList> waiting =
            pool->GetMessagesFrom(RecentKeptWhole(jid) ? jid : JIDWithoutRes(jid), XMPPmtChat);
        if (person.empty())
            return static_cast<int>(waiting->Count());
        int count = 0;
        // Two people may have used one nickname. With two messages waiting under room@x/Ann, one
        // of a@x and one of b@x, the row of a@x counts 1.
        for (std::int32_t i = 0; i < waiting->Count(); ++i)
            if (const auto message = waiting->Items(i).As<IVxXMPPMessage>();
                message && SameJID(RecentPersonOf(message.Get()), person, false))
                ++count;
        return count;
    };
    host.Picture = [](const WideString& jid) {
        TmodSkin* skin = modSkin();
        if (!skin)
            return QIcon();
        const int index = skin->RosterImages().GetImageIndex(jid);
        const QImage image = index < 0 ? QImage() : skin->imlRoster.Get(index);
        return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
    };
    host.OpenChat = [](const WideString& jid) {
        if (IVxMsgConcentrator* router = MsgConcentrator())
            OleCheck(router->OpenChat(jid));
    };
    return host;
}

// The nodes: one entry each (a JID, and the person of a room's occupant),
// texts and pictures asked of the tree when shown.
class TVxLastContactsTree::TModel : public QAbstractListModel {
public:
    struct TRow {
        WideString JID;
        WideString Person;
    };

    explicit TModel(TVxLastContactsTree* tree) : QAbstractListModel(tree), tree_(tree) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: only the invisible root has children, so a valid parent must answer 0.
        return parent.isValid() ? 0 : static_cast<int>(Rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const TRow& node = Rows[static_cast<size_t>(index.row())];
        // Names and nicknames are chosen by other people, so the text goes through OutsideText
        // before it is shown.
        if (role == Qt::DisplayRole)
            return OutsideText(tree_->TextOf(node.JID, node.Person), kOutsideHeadingLimit);
        if (role == Qt::DecorationRole) {
            const QIcon icon = tree_->PictureOf(node.JID);
            // An empty QVariant tells the view that there is no decoration, where a null icon
            // would still be a value.
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        return {};
    }
    void Insert(int row, TRow node)
    {
        // The begin and end calls must enclose the change, so that the proxy and the view can
        // adjust their indexes and the selection.
        beginInsertRows({}, row, row);
        Rows.insert(Rows.begin() + row, std::move(node));
        endInsertRows();
    }
    void Remove(int row)
    {
        beginRemoveRows({}, row, row);
        Rows.erase(Rows.begin() + row);
        endRemoveRows();
    }
    void Reset()
    {
        beginResetModel();
        Rows.clear();
        endResetModel();
    }
    // No roles are named, which tells views that all of them may have changed, text and picture
    // alike.
    void Changed(int row) { emit dataChanged(index(row), index(row)); }

    // The tree also writes to a row in place; it must then call Changed, or the view keeps the old
    // text.
    std::vector<TRow> Rows;

private:
    TVxLastContactsTree* tree_;
};

TVxLastContactsTree::TVxLastContactsTree(QWidget* owner, TVxRecentTreeHost host)
    : TVxEventVirtualTree(owner), FHost(std::move(host)), FModel(new TModel(this))
{
    setObjectName(QStringLiteral("LastContactsTree"));
    // The view works on a proxy over this model, so rows have to be mapped whenever they pass
    // between the two.
    SetTreeModel(FModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize({20, 20});
    // The handles are kept because OnEvent tells the events apart by them alone.
    FPresenceHook = HookEvent(EVENT_XMPP_PRESENCE_CHANGE);
    FRosterHook = HookEvent(EVENT_XMPP_ROSTER_ITEMCHANGE);
    FNewHook = HookEvent(kLastContractsNewEvent);
    FRemoveHook = HookEvent(kLastContractsRemoveEvent);
    // The unread counts follow the pool.
    FPoolHook = HookEvent(kMessagePoolChangeEvent);
}

TVxLastContactsTree::~TVxLastContactsTree() = default;

void TVxLastContactsTree::ReloadRecent()
{
    Clear();
    // Entries are appended, so the nodes take the list's order. Without a login there is no list
    // and the tree stays empty.
    if (TVxLastContracts* list = RecentContacts())
        for (std::size_t i = 0; i < list->Entries().size(); ++i)
            AddContactNode(list->Entries()[i], list->Persons()[i], false);
}

void TVxLastContactsTree::Clear()
{
    // The row a pending removal was meant for goes with the reset below.
    FFirstComesBack = false;
    FModel->Reset();
}

bool TVxLastContactsTree::ComesBackFirst(const WideString& jid, const WideString& person) const
{
    const TVxLastContracts* list = RecentContacts();
    // Events are asynchronous: when a removal is handled, the list may already hold the entry at
    // its front again. That tells a contact who wrote again from one who was really removed.
    if (!list || list->Entries().empty() ||
        !SameRecentEntry(list->Entries().front(), list->Persons().front(), jid, person))
        return false;
    // One node of the contact (a list read from a file may name it twice):
    // the entry that went is the one that came back first.
    return std::count_if(FModel->Rows.begin(), FModel->Rows.end(), [&](const TModel::TRow& node) {
               return SameRecentEntry(node.JID, node.Person, jid, person);
           }) == 1;
}

void TVxLastContactsTree::SettleFirst() const
{
    // The flag is cleared before the row goes, so a call back into the tree during the removal
    // finds nothing pending and cannot remove a second row. The method is const, and the flag
    // mutable, because the read methods need it too.
    if (std::exchange(FFirstComesBack, false) && FModel->rowCount() > 0)
        FModel->Remove(0);
}

void TVxLastContactsTree::AddContactNode(const WideString& jid, const WideString& person, bool atTop)
{
    // Second half of a move to the top. With rows ann, bob and a new message from ann, the remove
    // event only set the flag; here row 0 takes the new text. No row is removed or inserted, so
    // the selection stays.
    if (FFirstComesBack && atTop && jid.find(u'@') != WideString::npos && FModel->rowCount() > 0 &&
        SameRecentEntry(FModel->Rows.front().JID, FModel->Rows.front().Person, jid, person)) {
        FFirstComesBack = false;
        FModel->Rows.front() = {jid, person};
        RefreshRow(0);
        return;
    }
    // Any other entry ends the wait. This comes before the row is worked out, as it may take away
    // row 0.
    SettleFirst();
    // An address without @ gets no node, though a pending removal has been carried out by now.
    if (jid.find(u'@') == WideString::npos)
        return;
    const int row = atTop ? 0 : FModel->rowCount();
    FModel->Insert(row, {jid, person});
    // Needs the row in the model already, since hiding works on its index in the view.
    RefreshRow(row);
}

void TVxLastContactsTree::RemoveContactNode(const WideString& jid, const WideString& person)
{
    // Two removals can follow each other; the first must be finished before the second looks for
    // its row.
    SettleFirst();
    const int row = FindNode(jid, person);
    // Only row 0 can wait, as SettleFirst removes just that one. When bob in row 1 writes again,
    // his node is removed here and the new event inserts another at the top.
    if (row == 0 && ComesBackFirst(jid, person))
        FFirstComesBack = true;
    else if (row >= 0)
        FModel->Remove(row);
}

void TVxLastContactsTree::RefreshRecentNode(const WideString& jid)
{
    SettleFirst();
    for (int row = 0; row < FModel->rowCount(); ++row)
        if (SameRecentJID(FModel->Rows[static_cast<size_t>(row)].JID, jid))
            RefreshRow(row);
}

// Gives a row of the model, not of the view. An empty person matches any, so the first node of the
// address is found.
int TVxLastContactsTree::FindNode(const WideString& jid, const WideString& person) const
{
    const auto& rows = FModel->Rows;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const TModel::TRow& node) {
        return SameRecentEntry(node.JID, node.Person, jid, person);
    });
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

void TVxLastContactsTree::RefreshRow(int row)
{
    const WideString jid = FModel->Rows[static_cast<size_t>(row)].JID;
    // With offline contacts shown, every row is visible whatever the lookup says. Otherwise a row
    // needs a roster contact known to be online; strangers and failed lookups are hidden.
    bool visible = FShowOffline;
    try {
        if (FHost.Contact) {
            const std::optional<TVxRecentContact> contact = FHost.Contact(jid);
            visible = visible || (contact && !contact->Offline);
        }
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "recent contact not looked up: %s", e.what());
    }
    // The view hides by its own row numbers, which are the proxy's and need not equal the model's.
    const QModelIndex node = static_cast<QAbstractProxyModel*>(model())->mapFromSource(FModel->index(row));
    setRowHidden(node.row(), {}, !visible);
    // Visibility alone does not make the view read the text and picture again.
    FModel->Changed(row);
}

QString TVxLastContactsTree::TextOf(const WideString& jid, const WideString& person) const
{
    // This runs while the view paints, and Qt does not support exceptions passing through its
    // event handling, so a failure ends in the plain address.
    try {
        QString text;
        // The occupant room@x/Ann with the person ann@y reads "Ann (ann@y)", and just "Ann" when
        // nobody is known. An address without a resource has no nickname and takes the other
        // branch.
        if ((!person.empty() || RecentKeptWhole(jid)) && !JIDResource(jid).empty()) {
            // A room's occupant by the nickname, and the real address where
            // the room showed it: the room's name is every occupant's.
            text = Q(JIDResource(jid));
            if (!person.empty())
                text += QStringLiteral(" (%1)").arg(Q(person));
        } else {
            WideString name;
            // The card is asked only for strangers. A roster contact with an empty name goes
            // straight to the name made from its address.
            if (const auto contact = FHost.Contact ? FHost.Contact(jid) : std::nullopt)
                name = contact->Name;
            else if (FHost.CardShowJID)
                name = FHost.CardShowJID(JIDWithoutRes(jid));
            if (name.empty())
                name = JIDName(jid);
            text = Q(DisplayJID(name));
        }
        // Three waiting messages turn "Ann" into "(3)Ann"; none adds nothing. The number is put in
        // by text replacement, so a translation without %d does no harm.
        if (const int count = FHost.PooledChats ? FHost.PooledChats(jid, person) : 0; count != 0)
            text.prepend(Q(TranslateText(u"(%d)")).replace(QStringLiteral("%d"), QString::number(count)));
        return text;
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "recent contact text: %s", e.what());
        return Q(jid);
    }
}

QIcon TVxLastContactsTree::PictureOf(const WideString& jid) const
{
    // Asked for during painting as well; a picture that fails is simply left out.
    try {
        return FHost.Picture ? FHost.Picture(jid) : QIcon();
    } catch (const std::exception&) {
        return {};
    }
}

int TVxLastContactsTree::SelectedRow() const
{
    // Comes before the selection is read, because removing row 0 can change which node is
    // selected.
    SettleFirst();
    const QModelIndex node = GetSelectedNode();
    if (!node.isValid())
        return -1;
    // The selection is an index of the proxy; callers use the result as an index into Rows.
    return static_cast<QAbstractProxyModel*>(model())->mapToSource(node).row();
}

WideString TVxLastContactsTree::GetSelectedRecentJID() const
{
    const int row = SelectedRow();
    return row < 0 ? WideString() : FModel->Rows[static_cast<size_t>(row)].JID;
}

WideString TVxLastContactsTree::GetSelectedRecentPerson() const
{
    const int row = SelectedRow();
    return row < 0 ? WideString() : FModel->Rows[static_cast<size_t>(row)].Person;
}

void TVxLastContactsTree::ChatWithSelectedRecent()
{
    const WideString jid = GetSelectedRecentJID();
    if (jid.empty() || !FHost.OpenChat)
        return;
    const auto contact = FHost.Contact ? FHost.Contact(jid) : std::nullopt;
    // A room occupant's row opens its person's window, whoever holds the
    // nickname now.
    const TWantedOccupantPerson wanted(GetSelectedRecentPerson());
    // A roster contact is opened by its full address, anyone else by the address of the node. The
    // object above lives until the method returns, so it is there throughout this call.
    FHost.OpenChat(contact ? contact->FullJID : jid);
}

void TVxLastContactsTree::DoVTDbClickEvent(const QModelIndex&) { ChatWithSelectedRecent(); }

void TVxLastContactsTree::SetShowOffline(bool value)
{
    if (value == FShowOffline)
        return;
    FShowOffline = value;
    // Done before the loop, so that a node due to go is not looked up and shown once more.
    SettleFirst();
    for (int row = 0; row < FModel->rowCount(); ++row)
        RefreshRow(row);
}

std::vector<WideString> TVxLastContactsTree::NodeJIDs() const
{
    SettleFirst();
    std::vector<WideString> jids;
    for (const TModel::TRow& node : FModel->Rows)
        jids.push_back(node.JID);
    return jids;
}

bool TVxLastContactsTree::IsNodeVisible(const WideString& jid) const
{
    SettleFirst();
    const int row = FindNode(jid);
    if (row < 0)
        return false;
    // Hiding is a state of the view, not of the model, so the row is mapped to the proxy before it
    // is asked.
    const QModelIndex node = static_cast<QAbstractProxyModel*>(model())->mapFromSource(FModel->index(row));
    return !isRowHidden(node.row(), {});
}

QString TVxLastContactsTree::NodeText(const WideString& jid, const WideString& person) const
{
    SettleFirst();
    const int row = FindNode(jid, person);
    // Asked of the model directly, so a hidden node gives its text too, just as it would be shown;
    // an unknown one gives an empty string.
    return row < 0 ? QString() : FModel->data(FModel->index(row), Qt::DisplayRole).toString();
}

bool TVxLastContactsTree::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // Handled before the checks below, since it needs neither a connection nor an address. If it
    // falls between the two events of a move to the top, the held node goes now and the new event
    // inserts a fresh one.
    if (HookHandle == FPoolHook) {
        SettleFirst();
        // An empty model has no last row to name. Otherwise all rows are announced, as the event's
        // parameters are not looked at.
        if (FModel->rowCount() > 0)
            emit FModel->dataChanged(FModel->index(0), FModel->index(FModel->rowCount() - 1));
        return false;
    }
    // Without a connection the events of the list, presence and roster are dropped, as are those
    // that carry no address.
    if (!FHost.Connected || !FHost.Connected() || wParam.IsEmpty() || wParam.IsNull())
        return false;
    const WideString jid = wParam.ToString();
    if (jid.empty())
        return false;
    // A missing person becomes empty, which the comparisons take as unknown and so as matching
    // anybody.
    const WideString person = lParam.IsEmpty() || lParam.IsNull() ? WideString() : lParam.ToString();
    if (HookHandle == FNewHook)
        AddContactNode(jid, person, true);
    else if (HookHandle == FRemoveHook)
        RemoveContactNode(jid, person);
    else if (HookHandle == FPresenceHook || HookHandle == FRosterHook)
        RefreshRecentNode(jid);
    return false;
}

} // namespace vx::host
