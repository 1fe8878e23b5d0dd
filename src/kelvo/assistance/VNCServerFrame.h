// The desktop frame on a chat window's desktop page, on both sides of a
// Jingle desktop session. The side that started the session shares its
// screen: once the session is established its button grants or withdraws
// control, and a control request of the peer is put to the user, naming the
// peer's full address, with Cancel as the default answer. Control granted
// before the peer asked is an offer until it does: the peer's request then
// takes it without a question. The other side's button reads "&Accept" and
// opens the viewer. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Frame.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;

namespace vx::host {

class TfrmAssistance;

class TfrmVNCServer : public TVxEventFrame {
public:
    // Hooks control change, control request, session state and the hot key.
    explicit TfrmVNCServer(QWidget* owner = nullptr);
    // Ends the session if it still runs.
    ~TfrmVNCServer() override;

    // The sharing side (the session's initiator is the own full JID) gives the
    // session the screen's size and starts it; where it cannot share, the
    // status shows why. The viewing side offers "&Accept".
    void SetSession(IVxJingleVNCSession* session);
    IVxJingleVNCSession* Session() const { return FSession.Get(); }
    // A control request is being put to the user.
    bool Asking() const { return FAsking; }
    // The user gave control before the peer asked for it, and the peer has
    // not taken it yet.
    bool Offered() const { return FOffered; }
    // The viewer opened by "&Accept"; none before or after it.
    TfrmAssistance* Viewer() const;

    void btnConnectClick();
    void btnDisconnectClick();

    // Whether a full JID is the user's own (the logged-in session's by default).
    std::function<bool(const WideString& jid)> IsOwnJID;
    // The size of the screen that is shared (the primary screen's, in device
    // pixels, by default).
    std::function<QSize()> ScreenSize;
    // Puts the control question to the user: true only for OK. By default a
    // warning box of OK and Cancel, Cancel the default button.
    std::function<bool(const WideString& question)> AskControl;
    // Takes back the open control question (as Cancel): the session ended
    // while it was up. By default closes the default box.
    std::function<void()> WithdrawQuestion;
    // Whether the assistance hot key is registered and enabled (the main
    // window's answer; true without one).
    std::function<bool()> HotKeyArmed;
    // Frees the page that holds the frame (by default the frame's owner,
    // later); the tab closes.
    std::function<void()> CloseTab;

    QLabel* imgFriend;
    QPushButton* btnConnect;
    QPushButton* btnDisconnect;
    // Who shows the screen to whom and who has control; the peer named by its full address.
    QLabel* lblRoles;
    QLabel* lblStatus;

    // The text of lblRoles for the side (sharing or viewing) and control,
    // and on the sharing side an offer of control not taken yet.
    static WideString RolesText(bool sharing, bool controlled, const WideString& peer, bool offered = false);
    // The sharing side's text until the viewer has accepted.
    static WideString WaitingText(const WideString& peer);

    // The question of a control request by that JID.
    static WideString ControlQuestion(const WideString& jid);
    // The default question box.
    // `shown`, when given, points at the box while it is open.
    static bool AskControlBox(const WideString& question, QPointer<QDialog>* shown = nullptr);

protected:
    bool OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result) override;

private:
    bool IsThisSession(const Variant& session) const;
    bool Established() const;
    bool Controlled() const;
    bool Sharing() const { return FSharing; }
    void ControlRequested();
    void ShowRoles(bool controlled);
    // The button and lblRoles for control as it stands; control taken ends an offer.
    void ShowControl(bool controlled);

    ComPtr<IVxJingleVNCSession> FSession;
    ComPtr<IVxJingleSession> FJingle;
    QPointer<QWidget> FOwner;
    QPointer<TfrmAssistance> FViewer;
    QPointer<QDialog> FQuestion;
    std::int32_t FControlChangeHook = 0;
    std::int32_t FControlRequestHook = 0;
    std::int32_t FStateHook = 0;
    std::int32_t FHotKeyHook = 0;
    bool FAsking = false;
    bool FSharing = false;
    bool FOffered = false;
};

} // namespace vx::host
