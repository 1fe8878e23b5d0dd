// Main thread only. The kept password is wiped from memory when replaced.
#include "kelvo/core/XMPPSession.h"

#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "VxInterface/Events/VxService.h"

#include <algorithm>

namespace vx::host {

namespace {

// Gives the program one place to reach the XMPP session, ask about the user's own account and
// other addresses, and act on the user's behalf. Most queries fetch the session anew through
// GetXMPPSession, and many answer empty or false when there is none, while unexpected failures
// raise through OleCheck. The login name, password and two callbacks are kept here as plain
// globals without a lock. Sending by hand and joining rooms run inside a THandScope, which
// brackets the call with Enter and Leave on a shared entry object.
WideString gLoginName;
WideString gLoginPassword;
TPasswordChangedHandler gPasswordChanged;
TJoinWhileHiddenQuestion gJoinWhileHidden;

void Wipe(WideString& text)
{
    // The characters are overwritten before the length is dropped, because clear on its own need
    // not touch them.
    std::fill(text.begin(), text.end(), u'\0');
    text.clear();
}

} // namespace

// Null when there is no default XMPP service, so callers test the result. The error info of the
// failed call is taken and dropped here, so that it does not linger for a later failure.
ComPtr<IVxXMPPSession> GetXMPPSession()
{
    ComPtr<IVxService> service;
    if (Failed(ServiceManagerObject()->Get_DefaultService(SERVICE_PROTOCOL_XMPP.Type,
                                                         service.ReleaseAndGetAddressOf())) ||
        !service) {
        (void)GetErrorInfo();
        return nullptr;
    }
    return service.As<IVxXMPPSession>();
}

bool IsXMPPConnected(IVxXMPPSession* session)
{
    // The state starts as disconnected, so a null session or a failed query counts as not
    // connected.
    TVxXMPPSessionState state = XMPPssDisconnect;
    return session && Succeeded(session->Get_SessionState(&state)) && state == XMPPssConnected;
}

ComPtr<IVxXMPPPresence> GetOwnPresence(IVxXMPPSession* session)
{
    if (!IsXMPPConnected(session))
        return nullptr;
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> presence;
    if (user)
        OleCheck(user->Get_Presence(presence.ReleaseAndGetAddressOf()));
    return presence;
}

// Offline is also the answer without a connection or a presence. Only together with
// IsXMPPConnected does it mean that the user is hidden, which is why UserHidden and MayJoinRoom
// test both.
TVxXMPPPresenceShow GetOwnShow(IVxXMPPSession* session)
{
    TVxXMPPPresenceShow show = XMPPswOffline;
    if (const ComPtr<IVxXMPPPresence> presence = GetOwnPresence(session))
        OleCheck(presence->Get_Show(&show));
    return show;
}

namespace {

ComPtr<IVxXMPPRosterItem> OwnItem()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRosterItem> user;
    // No own account while logged out.
    if (session && Failed(session->Get_User(user.ReleaseAndGetAddressOf()))) {
        (void)GetErrorInfo();
        return nullptr;
    }
    return user;
}

} // namespace

WideString GetOwnJID()
{
    WideString jid;
    if (const ComPtr<IVxXMPPRosterItem> user = OwnItem())
        OleCheck(user->Get_JID(&jid));
    return jid;
}

// Empty without an own account. With no default resource the result still ends in "/", as in
// "user@host/".
WideString GetOwnFullJID()
{
    const ComPtr<IVxXMPPRosterItem> user = OwnItem();
    if (!user)
        return {};
    WideString jid;
    OleCheck(user->Get_JID(&jid));
    ComPtr<IVxWideStringList> resources;
    OleCheck(user->Get_ResourceList(resources.ReleaseAndGetAddressOf()));
    WideString resource;
    if (resources)
        OleCheck(resources->Get_Default(&resource));
    return jid + u"/" + resource;
}

bool IsOwnFullJID(const WideString& jid)
{
    return SameJID(jid, GetOwnFullJID(), true);
}

// Looks in three places in turn: the own account, the roster, then the vCard or the plain display
// form. A failed roster lookup is no error here; it only leads on to the next place.
WideString GetJIDName(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (session) {
        WideString name;
        const WideString own = GetOwnJID();
        // While logged out the own JID is empty and must not be compared. When it is not empty,
        // OwnItem has just delivered an item, so the next line uses it without a test.
        if (!own.empty() && SameJID(jid, own, false)) {
            OleCheck(OwnItem()->Get_Name(&name));
            return name;
        }
        ComPtr<IVxXMPPRoster> roster;
        ComPtr<IVxXMPPRosterItem> item;
        if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster && Succeeded(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf())) && item) {
            OleCheck(item->Get_Name(&name));
            return name;
        }
        (void)GetErrorInfo();
    }
    return GetVCardShowJID(jid);
}

WideString GetVCardShowJID(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (IsXMPPConnected(session.Get())) {
        ComPtr<IVxXMPPVCard> card;
        // The card is queried by the bare JID, so every resource of a contact leads to the same
        // query.
        OleCheck(session->QueryVCard(JIDWithoutRes(jid), card.ReleaseAndGetAddressOf()));
        WideString shown;
        if (card)
            OleCheck(card->Get_ShowJID(&shown));
        return DisplayJID(shown);
    }
    return DisplayJID(jid);
}

void FetchVCard(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!session)
        return;
    ComPtr<IVxXMPPVCard> card;
    OleCheck(session->QueryVCard(JIDWithoutRes(jid), card.ReleaseAndGetAddressOf()));
    if (card)
        OleCheck(card->Fetch());
}

// Searches depth first and stops at the first hit. The index starts at -1, so a service without a
// feature list counts as not having the feature, and its sub-services are still searched when
// recursive is set.
bool ServiceHasFeature(IVxXMPPService* service, const WideString& feature, bool recursive)
{
    if (!service)
        return false;
    ComPtr<IVxWideStringList> features;
    OleCheck(service->Get_Features(features.ReleaseAndGetAddressOf()));
    std::int32_t index = -1;
    if (features)
        OleCheck(features->IndexOf(feature, &index));
    if (index >= 0)
        return true;
    if (!recursive)
        return false;
    ComPtr<IVxXMPPServiceSet> subServices;
    OleCheck(service->Get_SubServices(subServices.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (subServices)
        OleCheck(subServices->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPService> sub;
        OleCheck(subServices->Get_Items(i, sub.ReleaseAndGetAddressOf()));
        if (ServiceHasFeature(sub.Get(), feature, true))
            return true;
    }
    return false;
}

bool JIDHasFeature(const WideString& jid, const WideString& feature)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!session)
        return false;
    ComPtr<IVxXMPPService> service;
    OleCheck(session->QueryServices(jid, WideString(), service.ReleaseAndGetAddressOf()));
    if (!service)
        return false;
    // The discovery request comes before the search, because ServiceHasFeature only reads the
    // lists the service object holds.
    OleCheck(service->DiscoInfo(VARIANT_TRUE));
    return ServiceHasFeature(service.Get(), feature, true);
}

const WideString& LoginName() { return gLoginName; }
const WideString& LoginPassword() { return gLoginPassword; }

void SetLogin(const WideString& name, const WideString& password)
{
    gLoginName = name;
    SetLoginPassword(password);
}

// The old text is wiped before the assignment, which may otherwise free or reuse its buffer. Do
// not pass the reference LoginPassword returns: it would be emptied before it is copied.
void SetLoginPassword(const WideString& password)
{
    Wipe(gLoginPassword);
    gLoginPassword = password;
}

void SetPasswordChangedHandler(TPasswordChangedHandler handler) { gPasswordChanged = std::move(handler); }

void LoginPasswordChanged(const WideString& password)
{
    SetLoginPassword(password);
    // The new password is stored first, so the handler already sees it through LoginPassword. A
    // local copy is called, so the handler may install another one while it runs.
    if (const TPasswordChangedHandler handler = gPasswordChanged)
        handler(password);
}

void ClearLogin()
{
    gLoginName.clear();
    Wipe(gLoginPassword);
}

// Answers true only when the setting is on, the session is connected and the address is found
// neither in the roster nor among the bookmarks. In every earlier doubtful case the answer is
// false, so nothing is hidden by mistake of a missing store or connection.
bool IsHiddenStranger(const WideString& jid)
{
    TVxConfigData* config = GlobalConfigData();
    if (!config || !config->UserStore() || !config->Get(config->UserStore(), Con_User_HideStrangeMsg))
        return false;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return false;
    const WideString bare = JIDWithoutRes(jid);
    // An address without "@" is a server or a service, not a person, and does not count as a
    // stranger.
    if (bare.find(u'@') == WideString::npos)
        return false;
    ComPtr<IVxXMPPRoster> roster;
    ComPtr<IVxXMPPRosterItem> item;
    if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
        Succeeded(roster->Get_Items(Variant(bare), item.ReleaseAndGetAddressOf())) && item)
        return false;
    // A bookmarked conference room is not in the roster, so the bookmarks are asked as well.
    ComPtr<IVxXMPPBookmarkList> bookmarks;
    ComPtr<IVxXMPPBKConference> bookmark;
    if (Succeeded(session->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf())) && bookmarks &&
        Succeeded(bookmarks->Get_Items(Variant(bare), bookmark.ReleaseAndGetAddressOf())) && bookmark)
        return false;
    return true;
}

bool UserHidden()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    return IsXMPPConnected(session.Get()) && GetOwnShow(session.Get()) == XMPPswOffline;
}

namespace {

ComPtr<IVxXMPPHandEntry>& HandEntry()
{
    static ComPtr<IVxXMPPHandEntry> entry;
    return entry;
}

} // namespace

void SetHandEntry(ComPtr<IVxXMPPHandEntry> entry) { HandEntry() = std::move(entry); }

// The scope keeps its own reference, so Leave reaches the object that was entered even if
// SetHandEntry replaces it meanwhile. When Enter fails the reference is dropped, so no Leave
// follows without its Enter.
THandScope::THandScope() : FEntry(HandEntry())
{
    if (FEntry && Failed(FEntry->Enter()))
        FEntry = nullptr;
}

THandScope::~THandScope()
{
    if (FEntry)
        (void)FEntry->Leave(); // a library gone meanwhile has nothing to leave
}

namespace {

// The session being placed by the user's act now (its identity), or none.
IUnknown* gPlacing = nullptr;

// Under COM's identity rule, one object answers the same IUnknown pointer through all its
// interfaces. The temporary reference is released on return, so the result serves for comparison
// only and must not be called through.
IUnknown* Identity(IUnknown* object)
{
    // The identity an object answers for IUnknown, whichever of its interfaces is at hand.
    return object ? ComPtr<IUnknown>(object).As<IUnknown>().Get() : nullptr;
}

} // namespace

// Scopes may nest: each remembers the session marked before it and puts it back at its end, so
// they must end in reverse order.
TPlacedByUser::TPlacedByUser(IUnknown* session) : FOuter(std::exchange(gPlacing, Identity(session))) {}

TPlacedByUser::~TPlacedByUser() { gPlacing = FOuter; }

bool PlacedByUser(IUnknown* session)
{
    const IUnknown* identity = Identity(session);
    // A null session matches nothing, even while no session is being placed and gPlacing is null
    // too.
    return identity && identity == gPlacing;
}

HRESULT SendByHand(IVxXMPPSession* session, const WideString& xml)
{
    if (!session)
        return kNotConnected;
    // The scope lasts until Send has returned, since its destructor runs after the return value is
    // made.
    const THandScope hand;
    return session->Send(xml);
}

void SetJoinWhileHiddenQuestion(TJoinWhileHiddenQuestion ask) { gJoinWhileHidden = std::move(ask); }

// Without a connection the answer is true and no question is asked, which leaves it to the join
// itself to fail.
bool MayJoinRoom()
{
    // Hidden: signed in with the presence that shows the user offline.
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()) || GetOwnShow(session.Get()) != XMPPswOffline)
        return true;
    // A copy is called, because the handler may be replaced while its question is open.
    const TJoinWhileHiddenQuestion ask = gJoinWhileHidden;
    const bool yes = ask ? ask() : AskYesNo(AppName, kJoinWhileHiddenText, 2);
    // The question runs a loop of its own: the connection may have gone meanwhile.
    return yes && IsXMPPConnected(GetXMPPSession().Get());
}

// Raises for a null room or a failed join; false means that MayJoinRoom said no. The question
// comes before the scope opens, so no message loop of a dialog runs between Enter and Leave.
bool JoinRoom(IVxXMPPConferenceRoom* room)
{
    if (!room)
        RaiseHResult(E_POINTER);
    if (!MayJoinRoom())
        return false;
    const THandScope hand;
    OleCheck(room->Join());
    return true;
}

} // namespace vx::host
