// The XMPP session the program works with, and the login it was started
// with. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <functional>

namespace vx::host {

// The library's error for a request made without a connection.
inline constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x80049E3Eu);

// The default "/service/protocol/xmpp" service of the program's registry as a
// session; none while no plugin has registered one.
ComPtr<IVxXMPPSession> GetXMPPSession();
// The session exists and is logged in.
bool IsXMPPConnected(IVxXMPPSession* session);
// The own account's presence while the session is logged in, else none.
ComPtr<IVxXMPPPresence> GetOwnPresence(IVxXMPPSession* session);
// Its show; XMPPswOffline while logged out.
TVxXMPPPresenceShow GetOwnShow(IVxXMPPSession* session);

// The own bare JID and the own full JID ("<bare>/<default resource>"); empty
// without a session.
WideString GetOwnJID();
WideString GetOwnFullJID();
bool IsOwnFullJID(const WideString& jid);
// How a JID is shown: the roster's name of the own account or of a contact,
// else what the peer's card shows.
WideString GetJIDName(const WideString& jid);
// While connected the shown JID of the peer's card, else the JID itself, as shown.
WideString GetVCardShowJID(const WideString& jid);
// Asks the server for the peer's card (the answer comes as an event).
void FetchVCard(const WideString& jid);
// Whether the service, or with `recursive` one of its sub-services (depth
// first), offers the feature.
bool ServiceHasFeature(IVxXMPPService* service, const WideString& feature, bool recursive);
// Asks the JID's service what it offers and waits for the answer (the window
// keeps repainting meanwhile).
bool JIDHasFeature(const WideString& jid, const WideString& feature);

// The name and password of the current login, kept by the login cycle so
// that the password can be checked and changed; empty while nobody logged in.
const WideString& LoginName();
const WideString& LoginPassword();
void SetLogin(const WideString& name, const WideString& password);
void SetLoginPassword(const WideString& password);
// After the server accepted a new password for the account: the current
// password becomes it and the handler (the main window: the relogin profile,
// the remembered password) hears of it.
using TPasswordChangedHandler = std::function<void(const WideString& password)>;
void SetPasswordChangedHandler(TPasswordChangedHandler handler);
void LoginPasswordChanged(const WideString& password);
// Forgets both (logout).
void ClearLogin();

// The user's "hide strange message" holds for the address while logged in:
// it is neither a contact of the roster nor a bookmarked room, and no server
// or service (an address without "@"). Its offers and invitations are
// dropped as its messages are, with nothing sent back.
bool IsHiddenStranger(const WideString& jid);
// The user is hidden (logged in with the presence that shows offline).
bool UserHidden();

// What the user does by hand passes while the user is hidden (what the
// program sends of itself, and whatever a plugin sends, is held back then).
// The mark goes through the library's hand entry, which the plugin manager
// takes when it loads the library and keeps here: the host's alone, never
// handed to a plugin. Set to none when the library goes.
void SetHandEntry(ComPtr<IVxXMPPHandEntry> entry);
// While one lives, what the session sends, and the exchanges it starts or
// accepts (a file, a call, an assistance), are the user's own doing. Opened
// only where the user acts: a window's button, a menu, a dialog's answer.
class THandScope {
public:
    THandScope();
    ~THandScope();
    THandScope(const THandScope&) = delete;
    THandScope& operator=(const THandScope&) = delete;

private:
    ComPtr<IVxXMPPHandEntry> FEntry;
};
// While one lives, the session it names is being placed by the user's own
// act (a chat window's call, file or assistance button): the frame that
// shows it starts it as the user's. Any other session, whatever its
// initiator says (a plugin makes its own with the own address), starts as
// the program's.
class TPlacedByUser {
public:
    explicit TPlacedByUser(IUnknown* session);
    ~TPlacedByUser();
    TPlacedByUser(const TPlacedByUser&) = delete;
    TPlacedByUser& operator=(const TPlacedByUser&) = delete;

private:
    IUnknown* FOuter;
};
bool PlacedByUser(IUnknown* session);
// The XML sent as the session's Send sends it (its result), by hand.
HRESULT SendByHand(IVxXMPPSession* session, const WideString& xml);

// The room join, which every path that enters a room passes (bookmarks,
// invitations, new rooms, the guide, tabs, workgroups, plugins). Joining
// shows the user to the room's occupants: while the user is hidden it asks
// first. False when the user said No; nothing is sent then.
bool MayJoinRoom();
// MayJoinRoom, then the join itself; false when nothing was sent.
bool JoinRoom(IVxXMPPConferenceRoom* room);
// The question asked while hidden; true for Yes. The default is a Yes/No box
// over the active window; the main window puts its translated one here.
using TJoinWhileHiddenQuestion = std::function<bool()>;
void SetJoinWhileHiddenQuestion(TJoinWhileHiddenQuestion ask);
// The English text of that question.
inline constexpr const char16_t* kJoinWhileHiddenText =
    u"You are hidden. Joining this room shows you to its occupants. Join anyway?";

} // namespace vx::host
