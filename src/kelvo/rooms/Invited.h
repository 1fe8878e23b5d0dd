// "Invited to join a room": shows a room invitation from another user; Accept
// joins the room (and bookmarks it where the room allows), Decline tells the
// inviter. The window opens as a notice does, without the keyboard, and
// frees itself when closed; one shows at a time, one per room, and all close
// with the login they came to. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <cstddef>
#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vx {
class TVxClickLabel;
} // namespace vx

namespace vx::host {

// A room invitation as the program keeps it: what came with it from outside
// cut as every outside text is (the reason to a box, the rest to a heading),
// and the invitation itself, to decline through.
struct TRoomInvitation {
    ComPtr<IVxXMPPConferenceInvite> Invite;
    WideString Room; // bare JID, as it came: the address to join
    WideString Inviter;
    WideString Reason;
    WideString Password;
    bool NotBookmarked = false;
};

class TfrmInited : public TVxEventForm {
public:
    explicit TfrmInited(QWidget* owner = nullptr);
    ~TfrmInited() override;

    // Shows the invitation; its NotBookmarked offers the bookmark.
    void ShowInvite(const TRoomInvitation& invitation);
    // The room invited to (bare JID).
    const WideString& RoomJID() const { return FRoom; }
    // Closed (its deletion may still be pending).
    bool Closed() const { return FClosed; }

    void btnAcceptClick();
    void btnDeclineClick();

    // Adds the room's bookmark (name, JID, password, nick) with automatic join and saves the list.
    std::function<void(const WideString& name, const WideString& jid, const WideString& password,
                       const WideString& nickName)>
        AddBookmark;

    vx::TVxClickLabel* lblJID;
    QLabel* lblRoom;
    QPlainTextEdit* memMessage;
    QCheckBox* chkBookmarkList;
    QPushButton* btnAccept;
    QPushButton* btnDecline;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowInviter();

    ComPtr<IVxXMPPConferenceInvite> FInvite;
    WideString FInviter;
    WideString FRoom;
    WideString FPassword;
    WideString FAddressee; // the own bare JID the invitation came to
    bool FMayBookmark = false;
    bool FCardAsked = false;
    bool FClosed = false;
    std::int32_t FVCardHook = 0;
};

// The open invitation window of the room, or none.
TfrmInited* FindInvitationWindow(const WideString& roomJID);
// Closes every invitation window, and drops those waiting: what came to one
// login is not another's.
void CloseInvitationWindows();

// Rooms whose invitations may wait behind the one shown; one more is dropped
// (and logged, once until the queue empties). A stranger can send thousands.
inline constexpr std::size_t kWaitingInvitationRooms = 32;

// What became of an invitation.
enum class TInvitationFate {
    Shown,    // its window opened (or `show` was run and opened none)
    Waiting,  // it waits for the window before it
    Repeated, // the room's invitation is shown or waits already: that window was marked
    RoomOpen, // the room's own window is open: it was marked
    TooMany,  // past the waiting rooms: dropped
};
// Opens an invitation's window (when its turn comes); it may open none.
using TShowInvitation = std::function<void(const TRoomInvitation& invitation)>;

// Every room invitation the user is to see passes here, whatever brought it.
// One per room: while the room's invitation is shown or waits, or the room's
// own window is open, a further one marks the room's window where one is
// shown and does nothing more (it opens nothing and is never answered). Otherwise its window opens now
// while no invitation window is open, else once the open one has gone: one
// at a time, in the order they came, as subscription requests are; at most
// kWaitingInvitationRooms wait. Its turn come, it is dropped if the room got
// a window of its own meanwhile.
TInvitationFate OfferRoomInvitation(IVxXMPPConferenceInvite* invite, bool notBookmarked, TShowInvitation show);
// The invitations waiting for the window shown.
std::size_t WaitingInvitations();

// Whether the room calls itself persistent (a service-discovery request that
// waits in the nested pump); false on any failure.
bool RoomIsPersistent(const WideString& roomJID);

} // namespace vx::host
