// Main thread only.
#include "kelvo/rooms/Invited.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/vcard/VCardView.h"
#include "platform/loop/UnhandledException.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace vx::host {

namespace {

// The invitation windows alive, oldest first.
std::vector<TfrmInited*>& Windows()
{
    static std::vector<TfrmInited*> windows;
    return windows;
}

struct TWaitingInvitation {
    TRoomInvitation Invitation;
    TShowInvitation Show;
};

// Invitations waiting for the open window to go, oldest first; one per room.
std::deque<TWaitingInvitation>& Waiting()
{
    static std::deque<TWaitingInvitation> waiting;
    return waiting;
}

// Set once an invitation past the waiting rooms was dropped, until the queue empties.
bool& DropLogged()
{
    static bool logged = false;
    return logged;
}

bool IsWaiting(const WideString& roomJID)
{
    return std::any_of(Waiting().begin(), Waiting().end(), [&](const TWaitingInvitation& waiting) {
        return SameJID(waiting.Invitation.Room, roomJID, false);
    });
}

// The room's own window (its conversation), or none.
QWidget* RoomWindow(const WideString& roomJID)
{
    const TVxChatRouter* router = ProgramChatRouter();
    TVxRoomChatFrame* frame = router ? AsRoomFrame(router->FindFrame(roomJID)) : nullptr;
    if (!frame || IsRetired(frame))
        return nullptr;
    return frame->window();
}

// The texts that came with it, cut as every outside text is; only the
// invitation itself is kept of what came.
TRoomInvitation Kept(IVxXMPPConferenceInvite* invite, bool notBookmarked)
{
    TRoomInvitation kept;
    kept.Invite = invite;
    kept.NotBookmarked = notBookmarked;
    WideString text;
    OleCheck(invite->Get_RoomJID(&text));
    kept.Room = JIDWithoutRes(text);
    OleCheck(invite->Get_FromID(&text));
    kept.Inviter = OutsideHeading(text);
    OleCheck(invite->Get_Body(&text));
    kept.Reason = OutsideHeading(text, kOutsideBoxLimit);
    OleCheck(invite->Get_Password(&text));
    kept.Password = OutsideHeading(text);
    std::fill(text.begin(), text.end(), u'\0');
    return kept;
}

bool AnyWindowOpen()
{
    return std::any_of(Windows().begin(), Windows().end(),
                       [](TfrmInited* window) { return !window->Closed() && !IsRetired(window); });
}

// Set while a waiting invitation's window opens as the one before it goes.
bool& OpeningInTurn()
{
    static bool opening = false;
    return opening;
}

// The next waiting invitation, once the loop turns (a window is going).
void ShowNextLater()
{
    QTimer::singleShot(0, qApp, [] {
        while (!Waiting().empty() && !AnyWindowOpen()) {
            const TWaitingInvitation next = std::move(Waiting().front());
            Waiting().pop_front();
            if (Waiting().empty())
                DropLogged() = false;
            // The user went into the room meanwhile: its window is there.
            if (QWidget* room = RoomWindow(next.Invitation.Room)) {
                FlashFormWindow(room);
                continue;
            }
            OpeningInTurn() = true;
            const auto done = qScopeGuard([] { OpeningInTurn() = false; });
            next.Show(next.Invitation);
        }
    });
}

// The program's window the user is in, or none: an invitation window (the
// one that is going) or a window no longer shown does not count.
QWidget* WindowTypedIn(const QWidget* opening)
{
    QWidget* active = QApplication::activeWindow();
    if (!active || active == opening || !active->isVisible() || IsRetired(active) ||
        dynamic_cast<TfrmInited*>(active))
        return nullptr;
    return active;
}

} // namespace

TInvitationFate OfferRoomInvitation(IVxXMPPConferenceInvite* invite, bool notBookmarked, TShowInvitation show)
{
    if (!invite || !show)
        return TInvitationFate::TooMany;
    WideString roomJID;
    OleCheck(invite->Get_RoomJID(&roomJID));
    roomJID = JIDWithoutRes(roomJID);
    // A further invitation to a room: its window is marked again, leaving
    // the keyboard where the user types; nothing else (a second window
    // would be answered a second time).
    if (TfrmInited* shown = FindInvitationWindow(roomJID)) {
        FlashFormWindow(shown);
        return TInvitationFate::Repeated;
    }
    if (IsWaiting(roomJID))
        return TInvitationFate::Repeated;
    if (QWidget* room = RoomWindow(roomJID)) {
        FlashFormWindow(room);
        return TInvitationFate::RoomOpen;
    }
    if (AnyWindowOpen() || !Waiting().empty()) {
        if (Waiting().size() >= kWaitingInvitationRooms) {
            if (!std::exchange(DropLogged(), true))
                DebugMsg(kDebugNormal, "room invitations dropped: %zu rooms' invitations wait already",
                         Waiting().size());
            return TInvitationFate::TooMany;
        }
        Waiting().push_back({Kept(invite, notBookmarked), std::move(show)});
        return TInvitationFate::Waiting;
    }
    show(Kept(invite, notBookmarked));
    return TInvitationFate::Shown;
}

std::size_t WaitingInvitations() { return Waiting().size(); }

TfrmInited* FindInvitationWindow(const WideString& roomJID)
{
    for (TfrmInited* window : Windows())
        if (!window->Closed() && !IsRetired(window) && SameJID(window->RoomJID(), roomJID, false))
            return window;
    return nullptr;
}

void CloseInvitationWindows()
{
    Waiting().clear();
    DropLogged() = false;
    const std::vector<TfrmInited*> open = Windows();
    for (TfrmInited* window : open)
        if (std::find(Windows().begin(), Windows().end(), window) != Windows().end())
            window->close();
}

bool RoomIsPersistent(const WideString& roomJID)
{
    // Hidden, nothing asks the room (in a forged invitation, its sender):
    // the question would tell it we are here. The box stays to be ticked.
    if (UserHidden())
        return false;
    try {
        return JIDHasFeature(roomJID, u"muc_persistent");
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "room information of %s not read: %s", WideToUtf8(roomJID).c_str(), e.what());
        return false;
    }
}

TfrmInited::TfrmInited(QWidget* owner) : TVxEventForm(owner)
{
    setObjectName(QStringLiteral("frmInited"));
    setWindowTitle(QStringLiteral("Invited to join a room"));
    // It comes from outside, unasked: as a notice, it neither takes the
    // keyboard from the window the user types in nor stays over it; the
    // desktop marks it, and the user brings it up. A window of its own, not
    // a dialog: window managers keep a dialog over every window of the
    // program it belongs to.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(320, 220);
    auto* from = new QLabel(QStringLiteral("From:"), this);
    lblJID = new TVxClickLabel(this);
    lblJID->setObjectName(QStringLiteral("lblJID"));
    lblJID->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline"));
    lblJID->setCursor(Qt::PointingHandCursor);
    lblJID->OnClick = [this](TVxClickLabel*) { Guarded([&] { ShowVCardWindow(FInviter); }); };
    // The room the invitation is for.
    auto* roomCaption = new QLabel(QStringLiteral("Room:"), this);
    lblRoom = new QLabel(this);
    lblRoom->setObjectName(QStringLiteral("lblRoom"));
    lblRoom->setTextFormat(Qt::PlainText);
    memMessage = new QPlainTextEdit(this);
    memMessage->setObjectName(QStringLiteral("memMessage"));
    memMessage->setReadOnly(true);
    chkBookmarkList = new QCheckBox(QStringLiteral("Add bookmark list"), this);
    chkBookmarkList->setObjectName(QStringLiteral("chkBookmarkList"));
    chkBookmarkList->setChecked(true);
    btnAccept = new QPushButton(QStringLiteral("&Accept"), this);
    btnAccept->setObjectName(QStringLiteral("btnAccept"));
    btnDecline = new QPushButton(QStringLiteral("&Decline"), this);
    btnDecline->setObjectName(QStringLiteral("btnDecline"));
    btnDecline->setAutoDefault(false);
    connect(btnAccept, &QPushButton::clicked, this, [this] { btnAcceptClick(); });
    connect(btnDecline, &QPushButton::clicked, this, [this] { btnDeclineClick(); });

    auto* fromRow = new QHBoxLayout;
    fromRow->addWidget(from);
    fromRow->addWidget(lblJID, 1);
    auto* roomRow = new QHBoxLayout;
    roomRow->addWidget(roomCaption);
    roomRow->addWidget(lblRoom, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkBookmarkList, 1);
    buttons->addWidget(btnAccept);
    buttons->addWidget(btnDecline);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fromRow);
    layout->addLayout(roomRow);
    layout->addWidget(memMessage, 1);
    layout->addLayout(buttons);

    FVCardHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    Windows().push_back(this);
}

TfrmInited::~TfrmInited()
{
    std::fill(FPassword.begin(), FPassword.end(), u'\0');
    std::erase(Windows(), this);
    if (FVCardHook != 0)
        UnHookEvent(FVCardHook);
}

void TfrmInited::ShowInvite(const TRoomInvitation& invitation)
{
    // Read before the room is asked about itself, which pumps the loop.
    const bool inTurn = OpeningInTurn();
    FInvite = invitation.Invite;
    FMayBookmark = invitation.NotBookmarked;
    FAddressee = JIDWithoutRes(GetOwnJID());
    FInviter = invitation.Inviter;
    FRoom = invitation.Room;
    FPassword = invitation.Password;
    ShowOutsideText(*lblRoom, DisplayJID(FRoom), kOutsideHeadingLimit);
    lblRoom->setToolTip(OutsideToolTip(FRoom));
    ShowInviter();
    const WideString room = FRoom;
    // The inviter's words, as a box of text turned around by no control.
    memMessage->setPlainText(OutsideText(invitation.Reason));
    if (room.find(u"tmp_") != WideString::npos) {
        // A temporary room of a conversation: never bookmarked.
        chkBookmarkList->setChecked(false);
        chkBookmarkList->hide();
    } else {
        // A persistent room is always bookmarked (the box stays checked, unseen).
        const QPointer<TfrmInited> alive(this);
        const bool persistent = RoomIsPersistent(room);
        if (!alive)
            return;
        chkBookmarkList->setVisible(!persistent);
    }
    // A window manager puts a new window on top, focused or not: the
    // program's window the user is in goes back over it. One that opens as
    // the one before it goes (the user declined or accepted that one) finds
    // no window of the program active: the desktop gives the keyboard back
    // to a window of its choice a moment later, so this one goes under every
    // window instead, whichever the user returns to.
    const QPointer<QWidget> typing = WindowTypedIn(this);
    show();
    if (typing && !IsRetired(typing))
        typing->raise();
    else if (inTurn)
        lower();
    FlashFormWindow(this);
}

void TfrmInited::closeEvent(QCloseEvent* event)
{
    TVxEventForm::closeEvent(event);
    FClosed = event->isAccepted();
    if (FClosed && !Waiting().empty())
        ShowNextLater();
}

void TfrmInited::btnAcceptClick()
{
    // Joining waits for the room's answer and lets events through. Meanwhile
    // the answer buttons are off (a Decline then would both decline and join),
    // and the window may still be closed or retired: what the join needs of it
    // is taken first.
    const QPointer<TfrmInited> alive(this);
    // The invitation came to one login: another account (or none) never
    // joins through it.
    if (FAddressee.empty() || !SameJID(JIDWithoutRes(GetOwnJID()), FAddressee, false) ||
        !IsXMPPConnected(GetXMPPSession().Get())) {
        DebugMsg(kDebugNormal, "room invitation to %s not accepted: the login it came to has ended",
                 WideToUtf8(FRoom).c_str());
        close();
        return;
    }
    btnAccept->setEnabled(false);
    btnDecline->setEnabled(false);
    const bool bookmark = chkBookmarkList->isChecked() && FMayBookmark;
    const auto addBookmark = AddBookmark;
    const WideString roomJID = FRoom, password = FPassword;
    Guarded([&] {
        const TVxXMPPJID room = StrToJID(roomJID);
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        WideString nick;
        ComPtr<IVxXMPPRosterItem> user;
        if (session && Succeeded(session->Get_User(user.ReleaseAndGetAddressOf())) && user)
            OleCheck(user->Get_Name(&nick));
        if (nick.empty())
            nick = JIDName(GetOwnJID());
        const ComPtr<IVxXMPPConferenceRoom> opened = OpenRoom(session.Get(), room.UserName, room.Host, nick, password);
        if (!opened)
            return;
        if (IVxMsgConcentrator* router = MsgConcentrator()) {
            QWidget* frame = nullptr;
            OleCheck(router->OpenRoom(opened.Get(), &frame));
        }
        // A bookmark only for a room actually joined ("No" to joining while
        // hidden joins nothing, and a saved bookmark would join it next time).
        TVxXMPPRoomState state = XMPPrsDisconnected;
        if (bookmark && addBookmark && Succeeded(opened->Get_RoomState(&state)) &&
            (state == XMPPrsConnecting || state == XMPPrsConnected))
            addBookmark(room.UserName, roomJID, password, nick);
    });
    if (alive && !IsRetired(alive))
        alive->close();
}

void TfrmInited::btnDeclineClick()
{
    if (FAddressee.empty() || !SameJID(JIDWithoutRes(GetOwnJID()), FAddressee, false)) {
        close(); // another login's invitation: nothing is sent in its name
        return;
    }
    if (UserHidden()) {
        close(); // a decline would show the hidden user to the inviter
        return;
    }
    Guarded([&] { OleCheck(FInvite->Declines(WideString())); });
    close();
}

void TfrmInited::ShowInviter()
{
    WideString shown = GetVCardShowJID(FInviter);
    if (shown.empty()) {
        // No card yet: the address until the card arrives.
        shown = DisplayJID(JIDWithoutRes(FInviter));
        if (!FCardAsked && !UserHidden()) {
            FCardAsked = true;
            FetchVCard(FInviter);
        }
    }
    lblJID->SetCaption(OutsideText(shown, kOutsideHeadingLimit));
}

bool TfrmInited::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    if (HookHandle == FVCardHook && !wParam.IsEmpty() && lParam.ToInt32() == 0 &&
        SameJID(wParam.ToString(), FInviter, false))
        ShowInviter();
    return false;
}

} // namespace vx::host
