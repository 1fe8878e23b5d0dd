// The rooms tab of the main window: the group-chat rooms bookmarked on the
// server, one room object per bookmark, the automatic ones joined when the
// list arrives, each room's state and unread group messages, its window on a
// double click, and a link "create a new room" while the list is empty. It
// also takes invitations: one from the organisation's workgroup service joins
// at once, any other goes to the invitation dialog. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/VirtualTree.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vx::host {

// One node of the tree. Freeing it leaves its room when the room is connected.
struct TVxRoomNodeData {
    enum class TKind : std::uint8_t { Room = 0, Link = 1 };
    TKind Kind = TKind::Room;
    // The link's text; empty for rooms.
    WideString Caption;
    ComPtr<IVxXMPPBKConference> Bookmark;
    // The bookmark's position in the session's list (kept up to date when one goes).
    std::int32_t BookmarkIndex = -1;
    ComPtr<IVxXMPPConferenceRoom> Room;

    TVxRoomNodeData() = default;
    TVxRoomNodeData(const TVxRoomNodeData&) = delete;
    TVxRoomNodeData& operator=(const TVxRoomNodeData&) = delete;
    ~TVxRoomNodeData();
};

// What the room creation dialog answers on OK.
struct TVxNewRoom {
    WideString RoomName;
    WideString Server;
    WideString Description;
    WideString Password;
    std::int32_t MaxUsers = 0;
};

// What the room guide answers on OK.
struct TVxGuideRoom {
    WideString RoomName;
    WideString Server;
    WideString Password;
    WideString NickName;
};

class TVxConferenceTree : public TVxEventVirtualTree {
public:
    static constexpr int NodeHeight = 24;

    explicit TVxConferenceTree(QWidget* owner = nullptr);
    ~TVxConferenceTree() override;

    // The dialogs the tree runs. While one is unset its command does nothing
    // and the link is drawn disabled.
    // "Add Room": the new room, or nothing on cancel.
    std::function<std::optional<TVxNewRoom>()> AskNewRoom;
    // Hands the new room's settings to its room window, applied once joined.
    std::function<void(QWidget* roomFrame, const TVxNewRoom& room)> SetPendingRoomConfig;
    // "Room guide": the room to add, or nothing on cancel.
    std::function<std::optional<TVxGuideRoom>()> AskGuideRoom;
    // "Invited to join a room", told whether the room is not bookmarked yet.
    std::function<void(IVxXMPPConferenceInvite* invite, bool notBookmarked)> ShowInvitation;

    // Whether the login's chosen presence is "Hide" (unset: it is not). Until
    // the own presence first changes after a login, this decides whether the
    // automatic joins of the list wait.
    std::function<bool()> LoginHidden;

    // The nodes anew from the session's bookmarks (only while connected).
    // While the user is hidden, automatic joins wait for the user to become
    // visible: a join would show the user to the room's occupants.
    void RebuildRooms();
    // Whether automatic joins wait now: the own presence is hidden, or the
    // login's presence is yet to be set and will be hidden.
    bool JoinsWait() const;
    // Joins each room of an automatic bookmark that is not in its room (one
    // that waited, or one the server dropped while the user hid), unless
    // joins wait.
    void JoinWaitingRooms();
    // Removes every node, leaving the connected rooms.
    void Clear();
    TVxRoomNodeData* AddBookmarkNode(std::int32_t index, IVxXMPPBKConference* bookmark);
    // The room's bookmark, made when there is none; its node, made when
    // missing; the room's window with automatic join. The caller saves the list.
    ComPtr<IVxXMPPBKConference> AddRoomBookmark(const WideString& name, const WideString& jid,
                                                const WideString& password, const WideString& nickName,
                                                bool autoJoin);
    void CreateRoom();
    void AddRoomFromGuide();
    void DeleteSelectedBookmark();
    // The room's window through the router; the selected node without one.
    void OpenRoomOfNode(TVxRoomNodeData* node = nullptr);

    TVxRoomNodeData* GetSelectedRoomData() const;
    // The first bookmark whose JID is exactly the text.
    ComPtr<IVxXMPPBKConference> FindBookmark(const WideString& jid) const;
    // The first room node whose bookmark's JID is the text in any letter case.
    TVxRoomNodeData* FindRoomNode(const WideString& jid) const;

    int NodeCount() const;
    TVxRoomNodeData* NodeAt(int row) const;
    QModelIndex ViewIndex(const TVxRoomNodeData* node) const;
    // Whether the tree shows the link (the list is empty).
    bool ShowsLink() const;
    WideString NodeText(const TVxRoomNodeData& node) const;
    // A room whose room object is not connected is drawn ghosted.
    bool IsGhosted(const TVxRoomNodeData& node) const;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void DoVTDbClickEvent(const QModelIndex& node) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    class TModel;
    friend class TModel;

    // The node's row in the model (-1: not there); the node a view index shows.
    int RowOf(const TVxRoomNodeData* node) const;
    TVxRoomNodeData* NodeOf(const QModelIndex& viewIndex) const;
    void AddNode(std::unique_ptr<TVxRoomNodeData> node);
    void RemoveNode(int row);
    // The look of the single link, or of the list.
    void SetLinkLook(bool link);
    void RenumberBookmarks();
    void ReceiveInvitation(IVxXMPPConferenceInvite* invite);
    ComPtr<IVxXMPPBKConference> AddNewBookmark(const WideString& name, const WideString& jid, bool autoJoin,
                                               const WideString& nickName, const WideString& password);
    QWidget* OpenRoomWindow(IVxXMPPConferenceRoom* room);
    void RefreshRooms();

    TModel* FModel;
    // Counts the clearings: a rebuild that waited for a service stops when
    // the tree was cleared meanwhile.
    std::uint64_t FGeneration = 0;
    std::int32_t FFetchHook = 0;
    std::int32_t FDisconnectHook = 0;
    std::int32_t FInviteHook = 0;
    std::int32_t FJoinHook = 0;
    std::int32_t FLeaveHook = 0;
    std::int32_t FPoolHook = 0;
    std::int32_t FPresenceHook = 0;
    // The own presence changed since the login.
    bool FPresenceChosen = false;
    // RebuildRooms runs: its automatic joins are the ones that can wait.
    bool FLoading = false;
    // Automatic joins were held back, or the user hid since: the next
    // visible presence joins the rooms.
    bool FJoinsWaiting = false;
};

// The session's bookmark list; none while there is no session.
ComPtr<IVxXMPPBookmarkList> SessionBookmarks();
// Whether the inviter is the workgroup service of the default domain: its
// JID's server part is "workgroup." + the domain (any letter case).
bool IsWorkgroupInviter(const WideString& fromJID, const WideString& defaultDomain);

} // namespace vx::host
