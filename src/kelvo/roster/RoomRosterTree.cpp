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
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <exception>

namespace vx::host {

namespace {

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

// The occupants in the order they were added; the sorting layer orders them.
class TVxRoomRosterTree::TModel : public QAbstractListModel {
public:
    TModel(TVxRoomRosterTree& tree) : QAbstractListModel(&tree), FTree(tree) {}

    std::vector<ComPtr<IVxXMPPRoomRosterItem>> Occupants;

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(Occupants.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        IVxXMPPRoomRosterItem* occupant = Occupants[static_cast<std::size_t>(index.row())].Get();
        switch (role) {
        case Qt::DisplayRole:
            return Q(FTree.ShownText(occupant));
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

    void Append(IVxXMPPRoomRosterItem* occupant)
    {
        const int row = rowCount({});
        beginInsertRows({}, row, row);
        FTree.FLookAlikes.reset();
        Occupants.emplace_back(occupant);
        endInsertRows();
    }

    void Remove(int row)
    {
        beginRemoveRows({}, row, row);
        FTree.FLookAlikes.reset();
        Occupants.erase(Occupants.begin() + row);
        endRemoveRows();
    }

    void RemoveAll()
    {
        beginResetModel();
        FTree.FLookAlikes.reset();
        Occupants.clear();
        endResetModel();
    }

private:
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
            const QImage overlay = skin->imlRoster.Get(OverlayIndex(ShowOf(occupant)));
            if (!overlay.isNull()) {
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

TVxRoomRosterTree::TVxRoomRosterTree(QWidget* owner)
    : TVxEventVirtualTree(owner, TVxTreeForm::DoubleClick), FModel(new TModel(*this))
{
    setObjectName(QStringLiteral("RoomRosterTree"));
    SetTreeModel(FModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The badge sits in the space before each node's picture.
    setRootIsDecorated(true);
    setIndentation(20);
    if (TmodSkin* skin = modSkin())
        setIconSize(QSize(skin->imlRoster.Width(), skin->imlRoster.Height()));
    else
        setIconSize(QSize(20, 20));
    FVCardFetchHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
}

TVxRoomRosterTree::~TVxRoomRosterTree()
{
    if (FVCardFetchHook != 0)
        UnHookEvent(std::exchange(FVCardFetchHook, 0));
    SetTreeModel(nullptr);
}

int TVxRoomRosterTree::NodeCount() const { return FModel->rowCount({}); }

IVxXMPPRoomRosterItem* TVxRoomRosterTree::OccupantOf(const QModelIndex& node) const
{
    if (!node.isValid() || node.model() != model())
        return nullptr;
    const int row = static_cast<const QAbstractProxyModel*>(model())->mapToSource(node).row();
    return row >= 0 && row < NodeCount() ? FModel->Occupants[static_cast<std::size_t>(row)].Get() : nullptr;
}

QModelIndex TVxRoomRosterTree::AddOccupant(IVxXMPPRoomRosterItem* occupant)
{
    FModel->Append(occupant);
    const QModelIndex source = FModel->index(NodeCount() - 1);
    Resort();
    return static_cast<QAbstractProxyModel*>(model())->mapFromSource(source);
}

void TVxRoomRosterTree::RemoveOccupant(IVxXMPPRoomRosterItem* occupant)
{
    const auto& occupants = FModel->Occupants;
    const auto it = std::find_if(occupants.begin(), occupants.end(),
                                 [&](const ComPtr<IVxXMPPRoomRosterItem>& o) { return o.Get() == occupant; });
    if (it != occupants.end())
        FModel->Remove(static_cast<int>(it - occupants.begin()));
}

void TVxRoomRosterTree::Clear() { FModel->RemoveAll(); }

IVxXMPPRoomRosterItem* TVxRoomRosterTree::GetSelectedOccupant() const { return OccupantOf(GetSelectedNode()); }

QModelIndex TVxRoomRosterTree::FindOccupantNode(const WideString& jid) const
{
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

void TVxRoomRosterTree::Resort()
{
    FLookAlikes.reset();
    SetSortDirection(Qt::AscendingOrder);
}

TVxSortKey TVxRoomRosterTree::SortKey(IVxXMPPRoomRosterItem* occupant)
{
    if (!occupant)
        return {};
    const TVxXMPPRoomAffiliations affiliation = AffiliationOf(occupant);
    const TVxOccupantClass cls = affiliation >= XMPPraAdmin    ? TVxOccupantClass::AdminOrOwner
                                 : affiliation == XMPPraOutcast ? TVxOccupantClass::Outcast
                                 : affiliation == XMPPraMember  ? TVxOccupantClass::Member
                                                                : TVxOccupantClass::None;
    return OccupantSortKey(cls, ShowOf(occupant) != XMPPswOffline, NickOf(occupant));
}

int TVxRoomRosterTree::DoCompare(const QModelIndex& node1, const QModelIndex& node2, int) const
{
    const auto keyOf = [this](const QModelIndex& node) {
        try {
            return SortKey(FModel->Occupants[static_cast<std::size_t>(node.row())].Get());
        } catch (const std::exception&) {
            return TVxSortKey{};
        }
    };
    return CompareSortKeys(keyOf(node1), keyOf(node2));
}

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

const std::unordered_map<IVxXMPPRoomRosterItem*, TVxRoomRosterTree::TLookAlike>&
TVxRoomRosterTree::LookAlikes() const
{
    if (FLookAlikes)
        return *FLookAlikes;
    std::unordered_map<WideString, std::vector<IVxXMPPRoomRosterItem*>> groups;
    for (const ComPtr<IVxXMPPRoomRosterItem>& occupant : FModel->Occupants) {
        try {
            if (occupant)
                groups[NickLookKey(NickOf(occupant.Get()))].push_back(occupant.Get());
        } catch (const std::exception&) {
        }
    }
    auto& lookAlikes = FLookAlikes.emplace();
    for (const auto& [key, members] : groups) {
        if (members.size() < 2)
            continue;
        for (std::size_t i = 0; i < members.size(); ++i)
            lookAlikes[members[i]] = {static_cast<int>(i) + 1, static_cast<int>(members.size())};
    }
    return lookAlikes;
}

WideString TVxRoomRosterTree::ShownText(IVxXMPPRoomRosterItem* occupant) const
{
    WideString shown = VisibleNick(NodeText(occupant));
    if (!occupant)
        return shown;
    try {
        if (OwnNick) {
            const WideString own = OwnNick();
            if (!own.empty() && NickOf(occupant) == own)
                return shown + u" " + TranslateText(u"(me)");
        }
        const auto& lookAlikes = LookAlikes();
        const auto it = lookAlikes.find(occupant);
        if (it == lookAlikes.end())
            return shown;
        const WideString jid = JIDOf(occupant);
        return shown + (jid.empty() ? u" #" + IntText(it->second.Number) : u" (" + JIDWithoutRes(jid) + u")");
    } catch (const std::exception&) {
        return shown;
    }
}

int TVxRoomRosterTree::NodeImageIndex(IVxXMPPRoomRosterItem* occupant) const
{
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
        const int top = picture.top() + (picture.height() - iconSize().height()) / 2;
        painter->drawImage(QRect(rect.right() + 1 - 20, top, 20, 20), badge);
    } catch (const std::exception&) {
    }
}

bool TVxRoomRosterTree::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // A fetched card may change an offline occupant's text and an avatar.
    if (HookHandle == FVCardFetchHook && !lParam.IsEmpty() && lParam.ToInt32() == 0 && !wParam.IsEmpty() &&
        FindOccupantNode(wParam.ToString()).isValid())
        viewport()->update();
    return false;
}

} // namespace vx::host
