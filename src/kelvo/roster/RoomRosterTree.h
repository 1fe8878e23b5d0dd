// The occupants of a group-chat room in the room's window: admins and owners
// first, then the others, then outcasts, online before offline within each,
// then by nickname; with avatars, presence overlays and affiliation badges.
// The room window adds the occupants as the room reports them, re-sorts
// after changes of role or affiliation, and assigns the node double-click
// event and the context menu. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/VirtualTree.h"
#include "kelvo/roster/RosterRules.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vx::host {

class TVxRoomRosterTree : public TVxEventVirtualTree {
public:
    explicit TVxRoomRosterTree(QWidget* owner = nullptr);
    ~TVxRoomRosterTree() override;

    // A node for the occupant, then the whole tree sorted again.
    QModelIndex AddOccupant(IVxXMPPRoomRosterItem* occupant);
    // The occupant's node goes (nothing when it has none); every node goes.
    void RemoveOccupant(IVxXMPPRoomRosterItem* occupant);
    void Clear();
    IVxXMPPRoomRosterItem* GetSelectedOccupant() const;
    // The first node whose occupant's JID is the JID, resources aside.
    QModelIndex FindOccupantNode(const WideString& jid) const;
    void Resort();

    int NodeCount() const;
    // The occupant of a node of the view; none for another index.
    IVxXMPPRoomRosterItem* OccupantOf(const QModelIndex& node) const;
    WideString NodeText(IVxXMPPRoomRosterItem* occupant) const;
    // What the occupant's node shows: its text with the characters that do not
    // print as marks (VisibleNick), the user's own occupant marked "(me)", and
    // occupants whose nicknames look alike (NickLookKey) told apart by their
    // real address where the room shows it, else by their number in the room.
    WideString ShownText(IVxXMPPRoomRosterItem* occupant) const;
    // The user's own nickname in the room (the room window answers it).
    std::function<WideString()> OwnNick;
    // The picture and the presence overlay (-1: none) of the roster picture list.
    int NodeImageIndex(IVxXMPPRoomRosterItem* occupant) const;
    static int OverlayIndex(TVxXMPPPresenceShow show);
    // The affiliation badge (-1: none).
    static int BadgeIndex(TVxXMPPRoomAffiliations affiliation);
    // The sort key of an occupant.
    static TVxSortKey SortKey(IVxXMPPRoomRosterItem* occupant);

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    int DoCompare(const QModelIndex& node1, const QModelIndex& node2, int column) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    class TModel;

    // For each occupant whose nickname looks like another's: its number in
    // that group (in the order they came) and the group's size. Made when
    // first asked, dropped whenever the occupants or their order change.
    struct TLookAlike {
        int Number = 0;
        int Of = 0;
    };
    const std::unordered_map<IVxXMPPRoomRosterItem*, TLookAlike>& LookAlikes() const;

    TModel* FModel;
    mutable std::optional<std::unordered_map<IVxXMPPRoomRosterItem*, TLookAlike>> FLookAlikes;
    std::int32_t FVCardFetchHook = 0;
};

} // namespace vx::host
