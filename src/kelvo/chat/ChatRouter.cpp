// Main thread only.
#include "kelvo/chat/ChatRouter.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/com/EventController.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace vx::host {

namespace {

// A roster item of the session whose presence is not offline.
bool IsOnlineContact(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!session)
        return false;
    ComPtr<IVxXMPPRoster> roster;
    ComPtr<IVxXMPPRosterItem> item;
    ComPtr<IVxXMPPPresence> presence;
    TVxXMPPPresenceShow show = XMPPswOffline;
    if (Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster ||
        Failed(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf())) || !item ||
        Failed(item->Get_Presence(presence.ReleaseAndGetAddressOf())) || !presence ||
        Failed(presence->Get_Show(&show)))
        return false;
    return show != XMPPswOffline;
}

bool IsOwnFullJID(const WideString& jid, bool withResource)
{
    const WideString own = GetOwnFullJID();
    return !own.empty() && SameJID(jid, own, withResource);
}

WideString RoomJID(IVxXMPPConferenceRoom* room)
{
    WideString jid;
    OleCheck(room->Get_JID(&jid));
    return jid;
}

TVxXMPPRoomState RoomStateOf(IVxXMPPConferenceRoom* room)
{
    TVxXMPPRoomState state = XMPPrsDisconnected;
    OleCheck(room->Get_RoomState(&state));
    return state;
}

// Invites them into the room we are in; an admin or owner makes them members too.
void InviteInto(IVxXMPPConferenceRoom* room, const std::vector<WideString>& invitees)
{
    if (RoomStateOf(room) != XMPPrsConnected)
        return;
    ComPtr<IVxXMPPRoomRosterItem> user;
    OleCheck(room->Get_User(user.ReleaseAndGetAddressOf()));
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    if (user)
        OleCheck(user->Get_Affiliation(&affiliation));
    ComPtr<IVxWideStringList> members;
    if (affiliation >= XMPPraAdmin && !invitees.empty())
        OleCheck(room->QueryItemsByAffi(XMPPraMember, members.ReleaseAndGetAddressOf()));
    bool changed = false;
    const THandScope hand; // the invitees the user chose
    for (const WideString& invitee : invitees) {
        OleCheck(room->Invite(invitee, WideString()));
        const WideString bare = JIDWithoutRes(invitee);
        std::int32_t index = -1;
        if (members && Succeeded(members->IndexOf(bare, &index)) && index < 0) {
            OleCheck(members->Add(bare));
            changed = true;
        }
    }
    if (changed)
        OleCheck(room->UpdateItemsWithAffi(XMPPraMember, members.Get()));
}

std::vector<WideString> Strings(IVxWideStringList* list)
{
    std::vector<WideString> strings;
    std::int32_t count = 0;
    if (list)
        OleCheck(list->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        WideString s;
        OleCheck(list->Get_Strings(i, &s));
        strings.push_back(std::move(s));
    }
    return strings;
}

void LogRequest(const char* member, const WideString& what)
{
    DebugMsg(std::string("MsgConcentrator: ") + member + " " + WideToUtf8(what));
}

// A room the user has bookmarked.
bool IsBookmarkedRoom(const WideString& bare)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPBookmarkList> list;
    ComPtr<IVxXMPPBKConference> bookmark;
    return session && Succeeded(session->Get_Bookmarks(list.ReleaseAndGetAddressOf())) && list &&
           Succeeded(list->Get_Items(Variant(bare), bookmark.ReleaseAndGetAddressOf())) && bookmark;
}

ComPtr<IVxXMPPBKConference> Bookmark(const WideString& bare)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPBookmarkList> list;
    ComPtr<IVxXMPPBKConference> bookmark;
    if (session && Succeeded(session->Get_Bookmarks(list.ReleaseAndGetAddressOf())) && list)
        (void)list->Get_Items(Variant(bare), bookmark.ReleaseAndGetAddressOf());
    return bookmark;
}

} // namespace

// The rooms this session entered, whoever entered them (a window, a
// workgroup, a plugin): told by the library's join and leave events.
class TVxJoinedRooms : public TVxEventListen {
public:
    TVxJoinedRooms()
    {
        FJoinHook = HookEvent(EVENT_XMPP_CONFERENCE_JOIN);
        FLeaveHook = HookEvent(EVENT_XMPP_CONFERENCE_LEAVE);
        FDisconnectHook = HookEvent(EVENT_XMPP_CORE_DISCONNECT);
    }
    bool Has(const WideString& bare) const { return FRooms.count(WideLowerCase(JIDWithoutRes(bare))) > 0; }

    // Runs `act` once we are in the room: now when we are, else posted after
    // the join's event; never when the join fails, the room is left first or
    // the connection ends.
    void WhenEntered(IVxXMPPConferenceRoom* room, std::function<void()> act)
    {
        if (RoomStateOf(room) == XMPPrsConnected) {
            act();
            return;
        }
        FWaiting.emplace(WideLowerCase(JIDWithoutRes(RoomJID(room))), std::move(act));
    }

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override
    {
        TVxEventListen::OnEvent(HookHandle, wParam, lParam, pValResult);
        if (HookHandle == 0)
            return false;
        if (HookHandle == FDisconnectHook) {
            FRooms.clear();
            FWaiting.clear();
            return false;
        }
        if (HookHandle != FJoinHook && HookHandle != FLeaveHook)
            return false;
        const WideString room = wParam.IsEmpty() || wParam.IsNull() ? WideString() : wParam.ToString();
        if (room.empty())
            return false;
        const WideString key = WideLowerCase(JIDWithoutRes(room));
        // A leave carries the departure's list of values, not a code.
        if (HookHandle == FLeaveHook) {
            FRooms.erase(key);
            FWaiting.erase(key);
            return false;
        }
        // A join's code is 0 when the room was entered, or that of a room
        // made by the join (entered, its settings awaited).
        const std::int32_t code = lParam.IsNumeric() ? lParam.ToInt32() : -1;
        const bool entered = code == 0 || code == static_cast<std::int32_t>(XMPP_S_ROOM_CREATED);
        if (entered)
            FRooms.insert(key);
        const auto [first, last] = FWaiting.equal_range(key);
        std::vector<std::function<void()>> acts;
        for (auto it = first; it != last; ++it)
            acts.push_back(std::move(it->second));
        FWaiting.erase(first, last);
        // After this event's delivery: what they send may wait in a loop of
        // its own.
        if (entered)
            for (std::function<void()>& act : acts)
                (void)PostCall([act = std::move(act)] { Guarded(act); });
        return false;
    }

private:
    std::int32_t FJoinHook = 0;
    std::int32_t FLeaveHook = 0;
    std::int32_t FDisconnectHook = 0;
    std::set<WideString> FRooms;
    std::multimap<WideString, std::function<void()>> FWaiting;
};

TVxChatRouter::TVxChatRouter() : FJoinedRooms(std::make_unique<TVxJoinedRooms>()) {}

TVxChatRouter::~TVxChatRouter() = default;

bool TVxChatRouter::IsRoomAddress(const WideString& bare) const
{
    for (TVxChatFrame* frame : Frames())
        if (frame->IsRoomFrame() && SameJID(frame->JID(), bare, false))
            return true;
    return (FJoinedRooms && FJoinedRooms->Has(bare)) || IsBookmarkedRoom(bare);
}

TVxChatRouter* ProgramChatRouter() { return dynamic_cast<TVxChatRouter*>(MsgConcentrator()); }

bool IsOccupantAddress(const WideString& jid)
{
    if (!HasResource(jid))
        return false;
    if (const TVxChatRouter* router = ProgramChatRouter())
        return router->IsRoomAddress(JIDWithoutRes(jid));
    return IsBookmarkedRoom(JIDWithoutRes(jid));
}

bool TVxChatRouter::OpenRoomOfAddress(const WideString& bare)
{
    if (HasResource(bare) || !IsRoomAddress(bare))
        return false;
    for (TVxChatFrame* frame : Frames())
        if (TVxRoomChatFrame* room = AsRoomFrame(frame); room && room->Room() && SameJID(frame->JID(), bare, false)) {
            QWidget* opened = nullptr;
            OleCheck(OpenRoom(room->Room(), &opened));
            return true;
        }
    if (const ComPtr<IVxXMPPBKConference> bookmark = Bookmark(bare)) {
        auto none = MakeCom<TVxWideStringList>();
        OleCheck(OpenRoomAndInvite(bookmark.Get(), none.Get()));
        return true;
    }
    // Entered without a window and without a bookmark (a workgroup's room):
    // its own view shows it; no conversation with the room's address.
    DebugMsg("MsgConcentrator: " + WideToUtf8(bare) + " is a room entered elsewhere; no conversation opened");
    return true;
}

TVxChatFrame* TVxChatRouter::FindFrame(const WideString& jid) const
{
    // Asked once: whether this JID's resource counts. The occupants of a
    // room share its bare address: each one's private conversation is a
    // window of its own, found by the full address.
    int resourceCounts = -1;
    TVxChatFrame* answering = nullptr;
    for (TVxChatFrame* frame : Frames()) {
        bool withResource = true;
        if (!frame->IsRoomFrame()) {
            if (resourceCounts < 0)
                resourceCounts =
                    IsRoomAddress(JIDWithoutRes(jid)) || (HasResource(jid) && IsOnlineContact(jid)) ? 1 : 0;
            withResource = resourceCounts == 1;
        }
        // An occupant's window whose nickname another person took is not the
        // newcomer's: what they write, and what the user answers them, goes
        // to a window of its own. Where a person is asked for, only their
        // window is theirs.
        if (const TVxPeerChatFrame* peer = AsPeerFrame(frame)) {
            const WideString& wanted = TWantedOccupantPerson::Now();
            const WideString person = wanted.empty() ? WideString() : peer->OccupantPerson();
            if (!person.empty() ? !SameJID(person, wanted, false) : peer->AddressTakenByAnother())
                continue;
        }
        if (SameJID(frame->JID(), jid, withResource))
            return frame;
        // A window that answers this resource (it wrote there last) is its
        // window, unless a window is opened on the resource itself.
        if (const TVxPeerChatFrame* peer = AsPeerFrame(frame);
            !answering && peer && withResource && HasResource(jid) && SameJID(peer->Addressee(), jid, true))
            answering = frame;
    }
    return answering;
}

TVxPeerChatFrame* TVxChatRouter::OpenPeer(const WideString& jid)
{
    if (IsOwnFullJID(jid, HasResource(jid)))
        return nullptr;
    if (OpenRoomOfAddress(jid))
        return nullptr;
    TVxPeerChatFrame* frame = OpenChatFrame(jid);
    if (!frame)
        LogRequest("OpenChat", jid);
    return frame;
}

HRESULT TVxChatRouter::OpenChat(const WideString& JID)
{
    return SafeCall([&] { (void)OpenPeer(JID); });
}

HRESULT TVxChatRouter::OpenChatWithText(const WideString& JID, const WideString& Text)
{
    return SafeCall([&] {
        // The way every other path opens a conversation: the user's own
        // address opens none, a room's bare address opens its room (never a
        // conversation with the room that would take every occupant's private
        // messages), an occupant's address that occupant's own window.
        TVxChatFrame* frame = OpenPeer(JID);
        if (!frame && !HasResource(JID) && IsRoomAddress(JID))
            frame = AsRoomFrame(FindFrame(JID));
        if (frame)
            frame->AppendComposerHtml(Text);
        else
            LogRequest("OpenChatWithText", JID + u" (" + Utf8ToWide(std::to_string(Text.size())) + u" characters)");
    });
}

HRESULT TVxChatRouter::OpenTempRoom(const WideString& ServiceJID, const WideString& NickName, IVxWideStringList* JIDs)
{
    return SafeCall([&] {
        const WideString name = u"tmp_" + WideLowerCase(CreateSimpleGUID());
        const ComPtr<IVxXMPPConferenceRoom> room = vx::host::OpenRoom(GetXMPPSession().Get(), name, ServiceJID,
                                                                      NickName, WideString());
        if (!room)
            return;
        QWidget* frame = nullptr;
        OleCheck(OpenRoom(room.Get(), &frame));
        // Not entered (the hidden user said No): nobody is invited.
        if (!frame)
            return;
        // The room is made by our entering it: an invitation sent before the
        // service has made it finds no room (the invitee gets nothing).
        const std::vector<WideString> invitees = Strings(JIDs);
        if (invitees.empty())
            return;
        FJoinedRooms->WhenEntered(room.Get(), [room, invitees] {
            if (RoomStateOf(room.Get()) != XMPPrsConnected)
                return;
            // The user chose them with the room: their invitations are the
            // user's own, sent once the room exists.
            const THandScope hand;
            for (const WideString& jid : invitees)
                OleCheck(room->Invite(jid, WideString()));
        });
    });
}

HRESULT TVxChatRouter::OpenRoomAndInvite(IVxXMPPBKConference* Bookmark, IVxWideStringList* JIDs)
{
    return SafeCall([&] {
        if (!Bookmark)
            RaiseHResult(E_POINTER);
        WideString nick, password, jid;
        OleCheck(Bookmark->Get_NickName(&nick));
        OleCheck(Bookmark->Get_Password(&password));
        OleCheck(Bookmark->Get_JID(&jid));
        const ComPtr<IVxXMPPConferenceRoom> room =
            vx::host::OpenRoom(GetXMPPSession().Get(), JIDName(jid), JIDServer(jid), nick, password);
        if (!room)
            return;
        QWidget* frame = nullptr;
        OleCheck(OpenRoom(room.Get(), &frame));
        if (!frame)
            return;
        const std::vector<WideString> invitees = Strings(JIDs);
        if (invitees.empty())
            return;
        // Once we are in the room: it may be made by our entering, and our
        // standing in it is known only then.
        FJoinedRooms->WhenEntered(room.Get(), [room, invitees] { InviteInto(room.Get(), invitees); });
    });
}

HRESULT TVxChatRouter::OpenRoom(IVxXMPPConferenceRoom* Room, QWidget** result)
{
    *result = nullptr;
    return SafeCall([&] {
        if (!Room)
            RaiseHResult(E_POINTER);
        // Every window that enters a room opens here: a room not entered yet
        // is joined only when the user may be seen there (the join's gate);
        // on No no window opens and nothing is sent.
        TVxXMPPRoomState state = XMPPrsDisconnected;
        OleCheck(Room->Get_RoomState(&state));
        if (state != XMPPrsConnected && state != XMPPrsConnecting && !MayJoinRoom())
            return;
        TVxRoomChatFrame* frame = OpenRoomFrame(Room);
        if (!frame)
            LogRequest("OpenRoom", RoomJID(Room));
        *result = frame;
    });
}

HRESULT TVxChatRouter::ShowFileOffer(IVxXMPPFileTransferRecv* Offer)
{
    return SafeCall([&] {
        if (!Offer)
            RaiseHResult(E_POINTER);
        WideString from;
        OleCheck(Offer->Get_FromJID(&from));
        if (TVxPeerChatFrame* frame = OpenPeer(from))
            frame->ShowFileOffer(Offer);
    });
}

HRESULT TVxChatRouter::SendFileTo(const WideString& JID)
{
    return SafeCall([&] {
        if (TVxPeerChatFrame* frame = OpenPeer(JID))
            frame->SendFile();
    });
}

HRESULT TVxChatRouter::ShowJingleSession(const WideString& JID, IUnknown* Session)
{
    return SafeCall([&] {
        if (TVxPeerChatFrame* frame = OpenPeer(JID))
            frame->AddSessionTab(Session);
    });
}

HRESULT TVxChatRouter::HasWindow(const WideString& JID, WordBool* result)
{
    *result = VARIANT_FALSE;
    return SafeCall([&] { *result = FindFrame(JID) ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TVxChatRouter::DeliverMessage(const WideString& JID, IVxXMPPMessage* Message)
{
    return SafeCall([&] {
        if (IsOwnFullJID(JID, HasResource(JID)))
            return;
        if (TVxPeerChatFrame* frame = AsPeerFrame(FindFrame(JID)))
            frame->AppendMessage(Message);
    });
}

} // namespace vx::host
