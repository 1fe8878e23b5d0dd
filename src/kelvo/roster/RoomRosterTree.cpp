// The room occupant tree. Main thread only.
#include "kelvo/roster/RoomRosterTree.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"

#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <exception>

namespace vx::host {

namespace {

// An occupant without a presence object counts as offline. Like the three getters below, this goes
// through OleCheck on failure, so callers that must not fail, such as KeyOf, NodeText and Picture,
// catch std::exception.
TVxXMPPPresenceShow ShowOf(IVxXMPPRoomRosterItem* occupant)
{
    ComPtr<IVxXMPPPresence> presence;
    OleCheck(occupant->Get_Presence(presence.ReleaseAndGetAddressOf()));
    TVxXMPPPresenceShow show = XMPPswOffline;
    if (presence)
        OleCheck(presence->Get_Show(&show));
    return show;
}

TVxXMPPRoomAffiliations AffiliationOf(IVxXMPPRoomRosterItem* occupant)
{
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    OleCheck(occupant->Get_Affiliation(&affiliation));
    return affiliation;
}

WideString JIDOf(IVxXMPPRoomRosterItem* occupant)
{
    WideString jid;
    OleCheck(occupant->Get_JID(&jid));
    return jid;
}

WideString NickOf(IVxXMPPRoomRosterItem* occupant)
{
    WideString nick;
    OleCheck(occupant->Get_NickName(&nick));
    return nick;
}

} // namespace

// The occupants in the tree's order, each with its sort key as last taken
// and its number in the order of arrival (which orders equal keys, as a
// stable sort of the occupants in that order would): an occupant is inserted
// at its place and moved to its new place when it changes, one row at a
// time, so neither a join nor a change sorts the list.
class TVxRoomRosterTree::TModel : public QAbstractListModel {
public:
    // The tree is the model's QObject parent and so frees it; FTree therefore needs no ownership
    // of its own.
    TModel(TVxRoomRosterTree& tree) : QAbstractListModel(&tree), FTree(tree) {}

    struct TPlace {
        TVxSortKey Key;
        std::uint64_t Arrival = 0;
    };
    struct TRow {
        ComPtr<IVxXMPPRoomRosterItem> Occupant;
        TPlace Place;
    };
    // Kept sorted by Before at all times outside a change, since RowFor searches it by halves. The
    // rows hold the references to the occupants; Places is keyed by bare pointers, so an entry
    // there must go when its row goes.
    std::vector<TRow> Rows;
    // The place each occupant was put at.
    std::unordered_map<IVxXMPPRoomRosterItem*, TPlace> Places;

    // Arrival numbers are unique, so two different rows are never equal and a stored place leads
    // to exactly one row. With equal keys, arrival 3 stands before arrival 5.
    static bool Before(const TPlace& a, const TPlace& b)
    {
        const int c = CompareSortKeys(a.Key, b.Key);
        return c < 0 || (c == 0 && a.Arrival < b.Arrival);
    }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(Rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        IVxXMPPRoomRosterItem* occupant = Rows[static_cast<std::size_t>(index.row())].Occupant.Get();
        switch (role) {
        case Qt::DisplayRole:
            return OutsideText(FTree.ShownText(occupant), kOutsideHeadingLimit);
        case Qt::ToolTipRole:
            try {
                return occupant ? OutsideToolTip(NickOf(occupant)) : QVariant();
            } catch (const std::exception&) {
                return {};
            }
        case Qt::DecorationRole:
            return Picture(occupant);
        default:
            return {};
        }
    }

    static TVxSortKey KeyOf(IVxXMPPRoomRosterItem* occupant)
    {
        // An occupant whose properties cannot be read gets an empty key instead of an exception,
        // so it still has a place and a sort or insertion is not broken off halfway.
        try {
            return SortKey(occupant);
        } catch (const std::exception&) {
            return TVxSortKey{};
        }
    }

    // The row before which a place goes.
    int RowFor(const TPlace& place) const
    {
        // The first row that is not before the place: the row itself when the place is already in
        // the list, otherwise the row to insert at, which is Rows.size() when it goes last.
        const auto it = std::lower_bound(Rows.begin(), Rows.end(), place,
                                         [](const TRow& row, const TPlace& p) { return Before(row.Place, p); });
        return static_cast<int>(it - Rows.begin());
    }

    // The occupant's row; -1 for none.
    int RowOf(IVxXMPPRoomRosterItem* occupant) const
    {
        // The search uses the key stored when the occupant was placed, not its current one: the
        // occupant may have changed since, and the rows are still ordered by the old keys. If the
        // row found holds another occupant, the scan below looks through the whole list.
        const auto held = Places.find(occupant);
        if (held == Places.end())
            return -1;
        const int row = RowFor(held->second);
        if (row < rowCount({}) && Rows[static_cast<std::size_t>(row)].Occupant.Get() == occupant)
            return row;
        for (std::size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].Occupant.Get() == occupant)
                return static_cast<int>(i);
        return -1;
    }

    void Insert(IVxXMPPRoomRosterItem* occupant)
    {
        // The place is copied into Places before it is moved into the row, so both hold the same
        // key and arrival. LookAlikeJoined comes after endInsertRows because it may announce
        // changed rows, which must already be valid in the model.
        TPlace place{KeyOf(occupant), ++FArrivals};
        const int row = RowFor(place);
        beginInsertRows({}, row, row);
        Places[occupant] = place;
        Rows.insert(Rows.begin() + row, TRow{ComPtr<IVxXMPPRoomRosterItem>(occupant), std::move(place)});
        endInsertRows();
        FTree.LookAlikeJoined(occupant);
    }

    // The occupant's row to its place under its key as it is now.
    void Update(int row)
    {
        TRow& held = Rows[static_cast<std::size_t>(row)];
        IVxXMPPRoomRosterItem* occupant = held.Occupant.Get();
        // The key is taken anew but the arrival number stays, so an occupant that changes and
        // changes back returns to its old position among equals.
        TPlace place{KeyOf(occupant), held.Place.Arrival};
        Places[occupant] = place;
        // Its row among the others, as if it were not there.
        const int found = RowFor(place);
        // The row itself still stands in the list under its old place, so a position found behind
        // it counts one too many. From row 1 with found 4 the target is 3; found 1 and found 2
        // both give target 1, which means no move.
        const int target = found > row ? found - 1 : found;
        if (target == row) {
            held.Place = std::move(place);
        } else {
            // The row it goes before, counted before the move.
            beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
            // The reference held must not be used once the erase below has shifted the rows, so
            // the occupant is moved out first. In the example of row 1 and target 3, beginMoveRows
            // was told 4, because Qt counts the destination with the moving row still in place,
            // while the insert after the erase uses 3.
            TRow moving{std::move(held.Occupant), std::move(place)};
            Rows.erase(Rows.begin() + row);
            Rows.insert(Rows.begin() + target, std::move(moving));
            endMoveRows();
            row = target;
        }
        // The look-alike groups are brought up to date before dataChanged, so the view reads the
        // text with its new suffix.
        FTree.LookAlikeRenamed(occupant);
        const QModelIndex at = index(row);
        emit dataChanged(at, at);
    }

    void Remove(int row)
    {
        beginRemoveRows({}, row, row);
        // Keeps the occupant alive to the end of the method: its pointer is still needed as the
        // key for Places and for the look-alike maps, and the row may have held the last
        // reference.
        const ComPtr<IVxXMPPRoomRosterItem> gone = std::move(Rows[static_cast<std::size_t>(row)].Occupant);
        Rows.erase(Rows.begin() + row);
        Places.erase(gone.Get());
        endRemoveRows();
        FTree.LookAlikeLeft(gone.Get());
    }

    // Every occupant anew, in the order given as their arrival, in one reset.
    void Reset(const std::vector<IVxXMPPRoomRosterItem*>& occupants)
    {
        beginResetModel();
        // This releases the old rows' references before the new ones are taken, so the caller must
        // hold its own reference to an occupant that it passes again.
        Rows.clear();
        Places.clear();
        Rows.reserve(occupants.size());
        for (IVxXMPPRoomRosterItem* occupant : occupants) {
            // Null entries are skipped, and a repeated occupant keeps its first arrival; a second
            // row for it would share one entry in Places.
            if (!occupant || Places.contains(occupant))
                continue;
            TPlace place{KeyOf(occupant), ++FArrivals};
            Places[occupant] = place;
            Rows.push_back(TRow{ComPtr<IVxXMPPRoomRosterItem>(occupant), std::move(place)});
        }
        std::stable_sort(Rows.begin(), Rows.end(), [](const TRow& a, const TRow& b) { return Before(a.Place, b.Place); });
        // Done inside the reset, after the rows are filled, because the views read the texts again
        // at endResetModel and the suffixes depend on the groups.
        FTree.LookAlikesAnew();
        endResetModel();
    }

    // Every row in order again under the keys as they are now.
    void Resort()
    {
        // The new order is built aside. Rows must stay in the old order until the persistent
        // indexes, such as those of the selection, have been translated through it.
        std::vector<TRow> rows;
        rows.reserve(Rows.size());
        for (const TRow& row : Rows)
            rows.push_back(TRow{row.Occupant, TPlace{KeyOf(row.Occupant.Get()), row.Place.Arrival}});
        std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return Before(a.Place, b.Place); });
        emit layoutAboutToBeChanged();
        const QModelIndexList before = persistentIndexList();
        std::unordered_map<IVxXMPPRoomRosterItem*, int> placed;
        for (std::size_t row = 0; row < rows.size(); ++row)
            placed[rows[row].Occupant.Get()] = static_cast<int>(row);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before) {
            // Rows is still the old order here and placed holds the new one. An index on row 0
            // whose occupant now sorts to row 2 becomes index 2, so the selection stays with the
            // occupant and not with the row number.
            const auto it = placed.find(Rows[static_cast<std::size_t>(old.row())].Occupant.Get());
            after.push_back(it == placed.end() ? QModelIndex() : index(it->second));
        }
        Rows = std::move(rows);
        // Places must take the new keys together with Rows, or RowOf would search the new order
        // with old keys.
        for (const TRow& row : Rows)
            Places[row.Occupant.Get()] = row.Place;
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }

private:
    // Raised before use, so the first occupant gets 1. Clear and Reset do not set it back, which
    // keeps numbers unique for the model's life.
    std::uint64_t FArrivals = 0;
    // The picture with the presence overlay on it.
    QVariant Picture(IVxXMPPRoomRosterItem* occupant) const
    {
        TmodSkin* skin = modSkin();
        if (!skin || !occupant)
            return {};
        try {
            QImage image = skin->imlRoster.Get(FTree.NodeImageIndex(occupant));
            if (image.isNull())
                return {};
            // OverlayIndex gives -1 for a presence without an overlay; a null overlay leaves the
            // picture as it is.
            const QImage overlay = skin->imlRoster.Get(OverlayIndex(ShowOf(occupant)));
            if (!overlay.isNull()) {
                // QPainter cannot draw on an image with an indexed format, so the picture is
                // converted before the overlay goes on it.
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                QPainter painter(&image);
                painter.drawImage(0, 0, overlay);
            }
            return QPixmap::fromImage(image);
        } catch (const std::exception&) {
            return {};
        }
    }

    TVxRoomRosterTree& FTree;
};

// Sets up the view over TModel, which alone decides the order of the rows. Changes come in through
// AddOccupant, UpdateOccupant, RemoveOccupant and SetOccupants; the model places the row and then
// calls back the LookAlike methods, which keep the groups of similar nicks that ShownText reads
// for its suffixes. The view sits on a proxy model, so its indexes go through OccupantOf and
// NodeOf, while plain row numbers are the model's own.
TVxRoomRosterTree::TVxRoomRosterTree(QWidget* owner)
    : TVxEventVirtualTree(owner, TVxTreeForm::DoubleClick), FModel(new TModel(*this))
{
    setObjectName(QStringLiteral("RoomRosterTree"));
    SetTreeModel(FModel);
    // The model keeps its own order: the view shows it as it is.
    ShowModelOrder();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The badge sits in the space before each node's picture.
    setRootIsDecorated(true);
    // The same 20 pixels that drawBranches fills with the badge; the two must change together.
    setIndentation(20);
    if (TmodSkin* skin = modSkin())
        setIconSize(QSize(skin->imlRoster.Width(), skin->imlRoster.Height()));
    else
        setIconSize(QSize(20, 20));
    FVCardFetchHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FDrawHold.setSingleShot(true);
    // The hold lasts less than one frame, and Qt's default coarse timer may be off by some
    // percent.
    FDrawHold.setTimerType(Qt::PreciseTimer);
    connect(&FDrawHold, &QTimer::timeout, this, [this] { viewport()->setUpdatesEnabled(true); });
}

TVxRoomRosterTree::~TVxRoomRosterTree()
{
    if (FVCardFetchHook != 0)
        UnHookEvent(std::exchange(FVCardFetchHook, 0));
    // The model is a child of the tree and is deleted by Qt's base class destructor, after members
    // such as FLookGroups are gone. Taking it off the view first keeps the view from asking it for
    // texts in between.
    SetTreeModel(nullptr);
}

int TVxRoomRosterTree::NodeCount() const { return FModel->rowCount({}); }

bool TVxRoomRosterTree::DrawHeld() const { return FDrawHold.isActive(); }

void TVxRoomRosterTree::HoldDraw()
{
    // Nothing is held when a hold already runs, nothing was painted yet or the tree is not
    // visible. A hold that already runs is not prolonged, so a steady stream of joins cannot keep
    // the view from drawing.
    if (FDrawHold.isActive() || !FLastDraw || !isVisible())
        return;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(TreeClock().Now() - *FLastDraw);
    // A negative time means the clock went back, and then the view is not held. Otherwise the
    // timer gets the rest of the frame: were kFrame 16 ms and the last paint 5 ms ago, it would
    // run 11 ms.
    if (since >= kFrame || since.count() < 0)
        return;
    // Enabled again at the frame's end, which draws the whole view once.
    viewport()->setUpdatesEnabled(false);
    FDrawHold.start(kFrame - since);
}

bool TVxRoomRosterTree::viewportEvent(QEvent* event)
{
    // Noted before the base class paints, so a frame is measured from the start of one paint, not
    // from its end.
    if (event->type() == QEvent::Paint)
        FLastDraw = TreeClock().Now();
    return TVxEventVirtualTree::viewportEvent(event);
}

IVxXMPPRoomRosterItem* TVxRoomRosterTree::OccupantOf(const QModelIndex& node) const
{
    // An index of another model, FModel's own included, gives null, since mapToSource takes the
    // proxy's indexes. The pointer returned is borrowed from the row and is valid while the
    // occupant stays in the tree.
    if (!node.isValid() || node.model() != model())
        return nullptr;
    const int row = static_cast<const QAbstractProxyModel*>(model())->mapToSource(node).row();
    return row >= 0 && row < NodeCount() ? FModel->Rows[static_cast<std::size_t>(row)].Occupant.Get() : nullptr;
}

QModelIndex TVxRoomRosterTree::NodeOf(int row) const
{
    if (row < 0)
        return {};
    return static_cast<QAbstractProxyModel*>(model())->mapFromSource(FModel->index(row));
}

QModelIndex TVxRoomRosterTree::AddOccupant(IVxXMPPRoomRosterItem* occupant)
{
    if (!occupant)
        return {};
    // An occupant that is already there is updated, so adding twice gives one row. The drawing is
    // held for a real insertion alone, before the model announces the row, so that a burst of
    // joins is drawn together.
    if (HasOccupant(occupant)) {
        UpdateOccupant(occupant);
    } else {
        HoldDraw();
        FModel->Insert(occupant);
    }
    return NodeOf(FModel->RowOf(occupant));
}

bool TVxRoomRosterTree::UpdateOccupant(IVxXMPPRoomRosterItem* occupant)
{
    // Null is not found either, because neither AddOccupant nor Reset lets a null occupant into
    // Places.
    const int row = FModel->RowOf(occupant);
    if (row < 0)
        return false;
    FModel->Update(row);
    return true;
}

bool TVxRoomRosterTree::HasOccupant(IVxXMPPRoomRosterItem* occupant) const
{
    return occupant && FModel->Places.contains(occupant);
}

void TVxRoomRosterTree::SetOccupants(const std::vector<IVxXMPPRoomRosterItem*>& occupants)
{
    FModel->Reset(occupants);
}

// The occupants come in the order of their group, which is the order ShownText numbers them by.
// The list is a copy, but its pointers are borrowed: they do not keep an occupant alive after it
// leaves the tree.
std::vector<IVxXMPPRoomRosterItem*> TVxRoomRosterTree::OccupantsLike(const WideString& nick) const
{
    const auto group = FLookGroups.find(NickLookKey(nick));
    return group == FLookGroups.end() ? std::vector<IVxXMPPRoomRosterItem*>{} : group->second;
}

void TVxRoomRosterTree::RemoveOccupant(IVxXMPPRoomRosterItem* occupant)
{
    const int row = FModel->RowOf(occupant);
    if (row >= 0)
        FModel->Remove(row);
}

void TVxRoomRosterTree::Clear() { FModel->Reset({}); }

IVxXMPPRoomRosterItem* TVxRoomRosterTree::GetSelectedOccupant() const { return OccupantOf(GetSelectedNode()); }

QModelIndex TVxRoomRosterTree::FindOccupantNode(const WideString& jid) const
{
    // Walks the nodes one after another in the view's order and returns the first match. An
    // occupant whose JID cannot be read is passed over and the search goes on.
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex node = model()->index(row, 0);
        try {
            if (IVxXMPPRoomRosterItem* occupant = OccupantOf(node); occupant && SameJID(JIDOf(occupant), jid, false))
                return node;
        } catch (const std::exception&) {
        }
    }
    return {};
}

void TVxRoomRosterTree::Resort() { SetSortDirection(Qt::AscendingOrder); }

// The direction is ignored, as the model has a single order; a call takes the keys anew and sorts
// by them.
void TVxRoomRosterTree::DoSortDirection(Qt::SortOrder) { FModel->Resort(); }

TVxSortKey TVxRoomRosterTree::SortKey(IVxXMPPRoomRosterItem* occupant)
{
    if (!occupant)
        return {};
    // Raises when a property cannot be read; KeyOf and DoCompare turn that into an empty key. The
    // comparison with XMPPraAdmin relies on the order of the enumeration, where owner must not be
    // below admin.
    const TVxXMPPRoomAffiliations affiliation = AffiliationOf(occupant);
    const TVxOccupantClass cls = affiliation >= XMPPraAdmin    ? TVxOccupantClass::AdminOrOwner
                                 : affiliation == XMPPraOutcast ? TVxOccupantClass::Outcast
                                 : affiliation == XMPPraMember  ? TVxOccupantClass::Member
                                                                : TVxOccupantClass::None;
    return OccupantSortKey(cls, ShowOf(occupant) != XMPPswOffline, NickOf(occupant));
}

// Takes both keys as they are now, not those stored in Places, and leaves out the arrival number,
// so two occupants with equal keys compare as 0.
int TVxRoomRosterTree::DoCompare(const QModelIndex& node1, const QModelIndex& node2, int) const
{
    const auto keyOf = [this](const QModelIndex& node) {
        IVxXMPPRoomRosterItem* occupant = OccupantOf(node);
        try {
            return occupant ? SortKey(occupant) : TVxSortKey{};
        } catch (const std::exception&) {
            return TVxSortKey{};
        }
    };
    return CompareSortKeys(keyOf(node1), keyOf(node2));
}

// An offline occupant with a known JID is shown by what GetVCardShowJID gives for it; one without
// a JID, or one that is present, by its nick. This is the bare text, to which ShownText adds its
// suffix.
WideString TVxRoomRosterTree::NodeText(IVxXMPPRoomRosterItem* occupant) const
{
    if (!occupant)
        return TranslateText(u"Error Node");
    try {
        const WideString jid = JIDOf(occupant);
        if (!jid.empty() && ShowOf(occupant) == XMPPswOffline)
            return GetVCardShowJID(jid);
        return NickOf(occupant);
    } catch (const std::exception&) {
        return {};
    }
}

WideString TVxRoomRosterTree::LookKeyOf(IVxXMPPRoomRosterItem* occupant)
{
    try {
        return NickLookKey(NickOf(occupant));
    } catch (const std::exception&) {
        return {};
    }
}

void TVxRoomRosterTree::ShowGroupAgain(const WideString& key)
{
    const auto group = FLookGroups.find(key);
    if (group == FLookGroups.end())
        return;
    // A suffix depends on the other members: when a second similar nick joins, the first gains a
    // suffix, and when it leaves again, the first loses it. So the whole group is announced, not
    // just the occupant that changed.
    for (IVxXMPPRoomRosterItem* member : group->second) {
        const int row = FModel->RowOf(member);
        if (row >= 0)
            emit FModel->dataChanged(FModel->index(row), FModel->index(row));
    }
}

void TVxRoomRosterTree::LookAlikeJoined(IVxXMPPRoomRosterItem* occupant)
{
    const WideString key = LookKeyOf(occupant);
    // The key is stored because the nick may change later, and LookAlikeLeft must then still find
    // the group the occupant was put in.
    FLookKeys[occupant] = key;
    auto& members = FLookGroups[key];
    members.push_back(occupant);
    if (members.size() > 1)
        ShowGroupAgain(key);
}

void TVxRoomRosterTree::LookAlikeLeft(IVxXMPPRoomRosterItem* occupant)
{
    const auto held = FLookKeys.find(occupant);
    if (held == FLookKeys.end())
        return;
    // A copy, since erasing the entry destroys the string that is still needed to find the group.
    const WideString key = held->second;
    FLookKeys.erase(held);
    const auto group = FLookGroups.find(key);
    if (group == FLookGroups.end())
        return;
    // The members behind the one that left move up: of three numbered members, #2 becomes #1 and
    // #3 becomes #2. An emptied group is removed, so the map does not grow with nicks that are
    // gone.
    std::erase(group->second, occupant);
    if (group->second.empty())
        FLookGroups.erase(group);
    else
        ShowGroupAgain(key);
}

void TVxRoomRosterTree::LookAlikeRenamed(IVxXMPPRoomRosterItem* occupant)
{
    // Update also runs for changes that leave the nick alone, such as a new presence; the occupant
    // then keeps its number in the group and the others are not drawn again. With a new key it
    // goes to the end of its new group.
    const auto held = FLookKeys.find(occupant);
    if (held != FLookKeys.end() && held->second == LookKeyOf(occupant))
        return;
    LookAlikeLeft(occupant);
    LookAlikeJoined(occupant);
}

void TVxRoomRosterTree::LookAlikesAnew()
{
    FLookGroups.clear();
    FLookKeys.clear();
    std::vector<const TModel::TRow*> arrived;
    arrived.reserve(FModel->Rows.size());
    for (const TModel::TRow& row : FModel->Rows)
        arrived.push_back(&row);
    // Rows are in sort order, but the position in a group is the number shown, so the groups are
    // filled by arrival. The pointers lead into Rows, which must not change until the loop below
    // ends. No row is announced, as the caller is inside a model reset.
    std::sort(arrived.begin(), arrived.end(),
              [](const TModel::TRow* a, const TModel::TRow* b) { return a->Place.Arrival < b->Place.Arrival; });
    for (const TModel::TRow* row : arrived) {
        const WideString key = LookKeyOf(row->Occupant.Get());
        FLookKeys[row->Occupant.Get()] = key;
        FLookGroups[key].push_back(row->Occupant.Get());
    }
}

WideString TVxRoomRosterTree::ShownText(IVxXMPPRoomRosterItem* occupant) const
{
    WideString shown = VisibleNick(NodeText(occupant));
    if (!occupant)
        return shown;
    try {
        // Tested before the groups, so the own occupant gets "(me)" and no number. It still counts
        // in its group: if it came first, a similar nick that joins later shows "#2".
        if (OwnNick) {
            const WideString own = OwnNick();
            if (!own.empty() && NickOf(occupant) == own)
                return shown + u" " + TranslateText(u"(me)");
        }
        const auto held = FLookKeys.find(occupant);
        if (held == FLookKeys.end())
            return shown;
        const auto group = FLookGroups.find(held->second);
        if (group == FLookGroups.end() || group->second.size() < 2)
            return shown;
        const auto place = std::find(group->second.begin(), group->second.end(), occupant);
        const WideString jid = JIDOf(occupant);
        // A known JID tells look-alikes apart better than a number, so the number is for occupants
        // without one. The second member of a group is at offset 1 and shows "#2".
        return shown + (jid.empty() ? u" #" + IntText(static_cast<int>(place - group->second.begin()) + 1)
                                    : u" (" + JIDWithoutRes(jid) + u")");
    } catch (const std::exception&) {
        return shown;
    }
}

int TVxRoomRosterTree::NodeImageIndex(IVxXMPPRoomRosterItem* occupant) const
{
    // Checked first, so an offline occupant shows the offline picture even when an avatar exists
    // for its JID. Without a JID, a skin or an avatar the result stays -1 and turns into the
    // general online picture.
    if (ShowOf(occupant) == XMPPswOffline)
        return TVxRosterImages::ImgOffline;
    const WideString jid = JIDOf(occupant);
    TmodSkin* skin = modSkin();
    const int avatar = !jid.empty() && skin ? skin->RosterImages().GetImageIndex(jid) : -1;
    return avatar >= 0 ? avatar : TVxRosterImages::ImgOnline;
}

int TVxRoomRosterTree::OverlayIndex(TVxXMPPPresenceShow show)
{
    switch (show) {
    case XMPPswAway: return TVxRosterImages::ImgAwayOverlay;
    case XMPPswChat: return TVxRosterImages::ImgChatOverlay;
    case XMPPswDnd: return TVxRosterImages::ImgDndOverlay;
    case XMPPswXa: return TVxRosterImages::ImgXaOverlay;
    default: return -1;
    }
}

// A plain member, or an occupant without an affiliation, gets -1 and so no badge.
int TVxRoomRosterTree::BadgeIndex(TVxXMPPRoomAffiliations affiliation)
{
    switch (affiliation) {
    case XMPPraAdmin: return TVxRosterImages::ImgPersonBlue;
    case XMPPraOwner: return TVxRosterImages::ImgPersonYellow;
    case XMPPraOutcast: return TVxRosterImages::ImgPersonGray;
    default: return -1;
    }
}

void TVxRoomRosterTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    TVxEventVirtualTree::drawBranches(painter, rect, index);
    TmodSkin* skin = modSkin();
    IVxXMPPRoomRosterItem* occupant = OccupantOf(index);
    if (!skin || !occupant)
        return;
    try {
        const QImage badge = skin->imlRoster.Get(BadgeIndex(AffiliationOf(occupant)));
        if (badge.isNull())
            return;
        // Right edge at the picture's left, top at the picture's top.
        const QRect picture = visualRect(index);
        // Centres a picture of the icon's height in the row: a row at 10 with height 24 and icon
        // height 20 gives top 12.
        const int top = picture.top() + (picture.height() - iconSize().height()) / 2;
        // QRect::right() is one less than the edge, hence the + 1: a branch area from 0 with width
        // 20 has right() 19, and the badge starts at 0.
        painter->drawImage(QRect(rect.right() + 1 - 20, top, 20, 20), badge);
    } catch (const std::exception&) {
    }
}

// A full repaint is enough, because text and picture are asked for again at each paint and are not
// stored in the rows. The order cannot change here, since the sort key is built from affiliation,
// presence and nick and not from the card. A card for a JID that is not in the tree causes no
// repaint.
bool TVxRoomRosterTree::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // A fetched card may change an offline occupant's text and an avatar.
    if (HookHandle == FVCardFetchHook && !lParam.IsEmpty() && lParam.ToInt32() == 0 && !wParam.IsEmpty() &&
        FindOccupantNode(wParam.ToString()).isValid())
        viewport()->update();
    return false;
}

} // namespace vx::host
