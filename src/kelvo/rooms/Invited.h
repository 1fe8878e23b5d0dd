// "Invited to join a room": shows a room invitation from another user; Accept
// joins the room (and bookmarks it where the room allows), Decline tells the
// inviter. The window opens as a notice does, without the keyboard, and
// frees itself when closed; one shows at a time, and all close with the login
// they came to. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vx {
class TVxClickLabel;
} // namespace vx

namespace vx::host {

class TfrmInited : public TVxEventForm {
public:
    explicit TfrmInited(QWidget* owner = nullptr);
    ~TfrmInited() override;

    // Shows the invitation; `mayBookmark`: the room is not bookmarked yet.
    void ShowInvite(IVxXMPPConferenceInvite* invite, bool mayBookmark);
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
// Runs `show` (which opens an invitation window) now while no invitation
// window is open, else once the open one has gone: one invitation at a time,
// in the order they came, as subscription requests are.
void ShowInvitationInTurn(std::function<void()> show);

// Whether the room calls itself persistent (a service-discovery request that
// waits in the nested pump); false on any failure.
bool RoomIsPersistent(const WideString& roomJID);

} // namespace vx::host
