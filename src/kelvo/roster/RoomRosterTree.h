// The occupants of a group-chat room in the room's window: admins and owners
// first, then the others, then outcasts, online before offline within each,
// then by nickname; with avatars, presence overlays and affiliation badges.
// The room window fills it once on joining, then adds, updates and removes
// one occupant per event of the room, each at its sorted place; it re-sorts
// after changes of role or affiliation, and assigns the node double-click
// event and the context menu. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/VirtualTree.h"
#include "kelvo/roster/RosterRules.h"

#include <QTimer>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vx::host {

class TVxRoomRosterTree : public TVxEventVirtualTree {
public:
    explicit TVxRoomRosterTree(QWidget* owner = nullptr);
    ~TVxRoomRosterTree() override;

    // A node for the occupant at its sorted place (its node updated when it
    // has one already).
    QModelIndex AddOccupant(IVxXMPPRoomRosterItem* occupant);
    // The occupant's node shown again and moved to its sorted place; false
    // when it has none.
    bool UpdateOccupant(IVxXMPPRoomRosterItem* occupant);
    bool HasOccupant(IVxXMPPRoomRosterItem* occupant) const;
    // Every node anew for the occupants (in the order they came), sorted once.
    void SetOccupants(const std::vector<IVxXMPPRoomRosterItem*>& occupants);
    // The occupants whose nicknames, as last shown, look like the nickname
    // (NickLookKey): those an event about that nickname may concern.
    std::vector<IVxXMPPRoomRosterItem*> OccupantsLike(const WideString& nick) const;
    // The occupant's node goes (nothing when it has none); every node goes.
    void RemoveOccupant(IVxXMPPRoomRosterItem* occupant);
    void Clear();
    IVxXMPPRoomRosterItem* GetSelectedOccupant() const;
    // The first node whose occupant's JID is the JID, resources aside.
    QModelIndex FindOccupantNode(const WideString& jid) const;
    void Resort();

    int NodeCount() const;
    // Occupants that come in a run (a large room's join, read by read) are
    // drawn at most once a frame: after a draw, rows that come within the
    // frame (by the tree's clock) wait for its end. True while they wait.
    static constexpr std::chrono::milliseconds kFrame{16};
    bool DrawHeld() const;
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
    void DoSortDirection(Qt::SortOrder direction) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    bool viewportEvent(QEvent* event) override;

private:
    class TModel;

    QModelIndex NodeOf(int row) const;
    // A row came: within a frame of the last draw, the view waits for the frame's end.
    void HoldDraw();
    // The occupants by the look of their nicknames (NickLookKey), each group
    // in the order they came: an occupant in a group of several is told apart
    // by its number there. Kept as occupants come, change and go.
    static WideString LookKeyOf(IVxXMPPRoomRosterItem* occupant);
    void LookAlikeJoined(IVxXMPPRoomRosterItem* occupant);
    void LookAlikeLeft(IVxXMPPRoomRosterItem* occupant);
    void LookAlikeRenamed(IVxXMPPRoomRosterItem* occupant);
    void LookAlikesAnew();
    // The group's nodes show their texts again.
    void ShowGroupAgain(const WideString& key);

    TModel* FModel;
    std::optional<Clock::TimePoint> FLastDraw;
    QTimer FDrawHold;
    std::unordered_map<WideString, std::vector<IVxXMPPRoomRosterItem*>> FLookGroups;
    std::unordered_map<IVxXMPPRoomRosterItem*, WideString> FLookKeys;
    std::int32_t FVCardFetchHook = 0;
};

} // namespace vx::host
