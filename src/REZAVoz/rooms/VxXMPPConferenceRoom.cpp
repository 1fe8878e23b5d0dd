// The room: joining, leaving, the room's presence and subject, and the
// moderation and owner requests.
#include "REZAVoz/rooms/VxXMPPConferenceRoom.h"

#include "REZAVoz/discovery/VxXMPPTransaction.h"
#include "REZAVoz/oxel/session/CapPresence.h"
#include "REZAVoz/oxel/session/EnumerationTexts.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/rooms/VxXMPPConference.h"
#include "REZAVoz/rooms/VxXMPPRoomRoster.h"
#include "REZAVoz/rooms/VxXMPPRoomTransaction.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "REZAVoz/rooms/RoomsTypes.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace vx {

namespace {

// Runs one chat room over the session's stream. Join and Leave only send presences; the answers
// come back through session callbacks to CallBackPres, which settles the state, keeps the
// occupants in FRoster up to date and tells the host by asynchronous events. FUser is the own
// occupant and enters the roster once the join completes. FRoomState guards the moderation
// requests, which wait for their answer while the message loop runs, so other stanzas can be
// handled in the middle and objects in use must be held. SetJID has to come first, as the address
// selects the stanzas.
constexpr const char16_t* kMucNS = u"http://jabber.org/protocol/muc";
constexpr const char16_t* kMucOwnerNS = u"http://jabber.org/protocol/muc#owner";
constexpr int kRoomInfoSeconds = 15;

TVxXMPPSessionState SessionState()
{
    const ComPtr<IVxXMPPSession> session = XMPPService().As<IVxXMPPSession>();
    TVxXMPPSessionState state = XMPPssDisconnect;
    if (!session || Failed(session->Get_SessionState(&state)))
        return XMPPssDisconnect;
    return state;
}

bool CoreActive() { return MainSession && MainSession->GetActive(); }

// The departure record of the leave and delete events: a read-only list of
// the code (decimal) and, for a kick or ban, the actor and the reason.
Variant DepartureVariant(const std::vector<WideString>& values)
{
    ComPtr<TVxWideStringList> list = MakeCom<TVxWideStringList>();
    for (const WideString& v : values)
        list->AddString(v);
    list->SetReadOnly(true);
    return Variant(static_cast<IDispatch*>(list.As<IVxWideStringList>().Get()));
}

// The code of an "error" child, E_FAIL with a code that is no number or for
// an answer of type "error" without the child; S_OK for any other answer.
HRESULT ErrorResult(const TXMLTag* answer)
{
    const TXMLTag* error = answer ? answer->GetFirstTag(u"error") : nullptr;
    if (!error)
        return answer && WideSameText(answer->AttributeView(u"type"), u"error") ? E_FAIL : S_OK;
    const std::int32_t code = StanzaErrorCode(*error);
    return code < 0 ? E_FAIL : OxelErrorCodeToHResult(code);
}

// The temporary nickname of an address: its name part and its server part together.
WideString JIDTempRes(const WideString& jid) { return JIDName(jid) + JIDServer(jid); }

// Every room object alive, for IsJoinedRoom.
std::vector<TVxXMPPConferenceRoom*>& LiveRooms()
{
    // Plain pointers: a room enters itself as the last step of its constructor and leaves in its
    // destructor, so a constructor that throws leaves no dead entry.
    static std::vector<TVxXMPPConferenceRoom*> rooms;
    return rooms;
}

} // namespace

bool IsJoinedRoom(WideStringView bareJID)
{
    // Connecting and disconnecting rooms count too; only a disconnected one is passed over. An
    // address with a resource does not match: room@server can be found, room@server/ann cannot.
    // The check for an empty room address covers the time between constructor and SetJID.
    const auto& rooms = LiveRooms();
    return std::any_of(rooms.begin(), rooms.end(), [&](const TVxXMPPConferenceRoom* room) {
        return room->State() != XMPPrsDisconnected && !room->JID().empty() && bareJID.find(u'/') == WideStringView::npos &&
               FromRoom(bareJID, room->JID());
    });
}

TVxXMPPConferenceRoom::TVxXMPPConferenceRoom(TVxXMPPConference* conference) : FXMPPConference(conference)
{
    // The roster is made first because the own item is built on it. FUser is not in the roster
    // yet; CallBackPres adds it when the join completes.
    FRoster = MakeCom<TVxXMPPRoomRoster>(this);
    FUser = MakeCom<TVxXMPPSelfRoomRosterItem>(FRoster.Get());
    const std::pair<const char16_t*, std::int32_t*> events[] = {
        {EVENT_XMPP_CONFERENCE_JOIN, &FEHJoin},
        {EVENT_XMPP_CONFERENCE_LEAVE, &FEHLeave},
        {EVENT_XMPP_CONFERENCE_ITEM_ADD, &FEHRosterItemAdd},
        {EVENT_XMPP_CONFERENCE_ITEM_DELETE, &FEHRosterItemDelete},
        {EVENT_XMPP_CONFERENCE_ITEM_CHANGE, &FEHRosterItemChange},
        {EVENT_XMPP_CONFERENCE_ROOM_CHANGE, &FEHRoomChange},
    };
    try {
        for (const auto& [path, handle] : events)
            OleCheck(RegisterEvent(path, handle));
    } catch (...) {
        // A constructor that throws gets no destructor call, so what has been registered so far is
        // undone here. If the third registration fails, the first two are removed and the handles
        // still at 0 are skipped.
        for (const auto& [path, handle] : events)
            if (*handle != 0)
                RemoveEvent(*handle);
        FRoster->Detach();
        throw;
    }
    if (FXMPPConference)
        FXMPPConference->AddRoom(this);
    LiveRooms().push_back(this);
}

TVxXMPPConferenceRoom::~TVxXMPPConferenceRoom()
{
    // Listeners go first, as their callbacks hold a bare pointer to this object. Leave comes next,
    // while the address, the own item and the event handles still exist.
    RemoveListeners();
    if (FRoomState == XMPPrsConnected)
        Leave(WideString());
    FRoomTransaction = nullptr;
    FRegisterRoom = nullptr;
    // Others may still hold the roster, for instance from Get_Roster, so it is cut loose from the
    // room before the room goes.
    FRoster->Detach();
    for (std::int32_t handle :
         {FEHJoin, FEHLeave, FEHRosterItemAdd, FEHRosterItemDelete, FEHRosterItemChange, FEHRoomChange})
        if (handle != 0)
            RemoveEvent(handle);
    if (FXMPPConference)
        FXMPPConference->RemoveRoom(this);
    std::erase(LiveRooms(), this);
}

void TVxXMPPConferenceRoom::SetJID(const WideString& jid)
{
    // The first address stays for good: a later call is ignored, so the listeners are not
    // registered twice and the helper objects made with FJID keep fitting the room.
    if (!FJID.empty())
        return;
    FJID = jid;
    RegisterListeners();
}

// Every presence and group-chat message of the session passes here; only
// those whose bare sender is exactly this room count.
void TVxXMPPConferenceRoom::RegisterListeners()
{
    if (!MainSession)
        return;
    // The callbacks capture this without a reference, so the room must unregister them before it
    // dies. Filtering by sender here means that CallBackPres and CallBackMsg can take for granted
    // that the stanza belongs to this room.
    FEHPresCallback = MainSession->RegisterCallback(
        "/packet/presence", {[this](const std::string&, TXMLTag* tag) {
                                 if (tag && FromRoom(tag->AttributeView(u"from"), FJID))
                                     CallBackPres(*tag);
                             },
                             "TVxXMPPConferenceRoom", "CallBackPres"});
    FEHMsgCallBack = MainSession->RegisterCallback(
        "/packet/message", {[this](const std::string&, TXMLTag* tag) {
                                if (tag && FromRoom(tag->AttributeView(u"from"), FJID))
                                    CallBackMsg(*tag);
                            },
                            "TVxXMPPConferenceRoom", "CallBackMsg"});
    FEHDisconnected = MainSession->RegisterCallback(
        "/session/disconnected",
        {[this](const std::string&, TXMLTag*) { ConnectionLost(); }, "TVxXMPPConferenceRoom", "ConnectionLost"});
}

void TVxXMPPConferenceRoom::RemoveListeners()
{
    if (!MainSession)
        return;
    for (int* id : {&FEHPresCallback, &FEHMsgCallBack, &FEHDisconnected})
        if (*id != 0)
            MainSession->UnRegisterCallback(std::exchange(*id, 0));
}

void TVxXMPPConferenceRoom::CheckConnected() const
{
    // Connecting and disconnecting fail as well as disconnected. The check raises, so it belongs
    // inside a SafeCall body, as its callers have it.
    if (FRoomState != XMPPrsConnected)
        RaiseHResult(XMPP_E_NOT_CONNECTED);
}

TVxXMPPRoomTransaction& TVxXMPPConferenceRoom::RoomTransaction()
{
    // Made at first need with the address of that moment, so the first use must come after SetJID.
    // ResetRoom leaves it in place; the room lets go of it in the destructor.
    if (!FRoomTransaction)
        FRoomTransaction = MakeCom<TVxXMPPRoomTransaction>(FJID);
    return *FRoomTransaction;
}

TVxXMPPRegisterRoom& TVxXMPPConferenceRoom::RegisterRoomObj()
{
    if (!FRegisterRoom)
        FRegisterRoom = MakeCom<TVxXMPPRegisterRoom>(FJID);
    return *FRegisterRoom;
}

bool TVxXMPPConferenceRoom::IsMembersOnly() { return RoomTransaction().MembersOnly(); }

// --- joining and leaving -------------------------------------------------------------------------

HRESULT TVxXMPPConferenceRoom::Join()
{
    return SafeCall([&] {
        if (!MainSession)
            throw Exception("Invalid stream");
        auto tag = std::make_unique<TXMLTag>(u"presence");
        tag->setAttribute(u"to", FJID + u"/" + FNickName);
        TXMLTag* x = tag->AddTagNS(u"x", kMucNS);
        if (!FPassword.empty())
            x->AddBasicTag(u"password", FPassword);
        // With Optional 0 there is no history element and the service decides what to send. Bit 1
        // with MaxChars 0 does send the limit 0, so asking for no history differs from asking
        // nothing.
        if (FHistory.Optional != 0) {
            TXMLTag* history = x->AddTag(u"history");
            if (FHistory.Optional & 1)
                history->setAttribute(u"maxchars", Utf8ToWide(std::to_string(FHistory.MaxChars)));
            if (FHistory.Optional & 2)
                history->setAttribute(u"maxstanzas", Utf8ToWide(std::to_string(FHistory.MaxStanzas)));
            if (FHistory.Optional & 4)
                history->setAttribute(u"seconds", Utf8ToWide(std::to_string(FHistory.Seconds)));
            if (FHistory.Optional & 8)
                history->setAttribute(u"since", Utf8ToWide(DateTimeToUTC(FHistory.Since)));
        }
        // Hidden: the user agreed to be seen in this room (the host's entry
        // marks the join as the user's), so the list that hides us lets
        // presence through to it alone before the join goes. Any other join
        // (a plugin's) is judged by the session's gate as the program's own.
        if (PresenceHiddenFrom(FJID) && MainSession->ByHandNow()) {
            if (const auto& show = SessionParts().ShowWhileHidden)
                show(FJID, true);
            else
                MainSession->addAvailJid(FJID);
            // That waited for the server: the connection may have gone meanwhile.
            if (!MainSession || !MainSession->GetActive())
                throw Exception("Invalid stream");
        }
        MainSession->SendTag(std::move(tag));
        // The own item takes the requested nickname so that IsOwnPresence can recognise the answer
        // by name when status 110 is missing. All of this follows the send: if something above
        // throws, the earlier nickname and state stand.
        FUser->SetNickName(FNickName);
        FNickChanging = false;
        FRoomState = XMPPrsConnecting;
    });
}

HRESULT TVxXMPPConferenceRoom::Leave(const WideString& valMessage)
{
    return SafeCall([&] {
        // Without an active session there is nobody to tell and the call succeeds; ConnectionLost
        // is what resets the room in that case.
        if (!CoreActive())
            return;
        CheckConnected();
        auto p = std::make_unique<TCapPresence>(MainSession->Prefs(), MainSession->GetExtStr());
        // The farewell goes to the nickname in force, taken from the own item, because the service
        // may have given another one than FNickName.
        p->setToJid(TJabberID(FUser->OccupantJID()));
        p->PresType = u"unavailable";
        p->Status = valMessage;
        p->UpdateTag();
        MainSession->SendTag(std::move(p));
        // Not left yet: the roster stays until the service sends back our unavailable presence,
        // and CallBackPres then resets the room and fires the leave event.
        FRoomState = XMPPrsDisConnecting;
        ShownNoLonger();
    });
}

void TVxXMPPConferenceRoom::ShownNoLonger()
{
    // A room joined while hidden gets our presence no more once left.
    if (const auto& show = SessionParts().ShowWhileHidden; show && MainSession)
        show(FJID, false);
}

void TVxXMPPConferenceRoom::ResetRoom()
{
    // Nickname, password and history stay, so Join can be called again. The own item is replaced,
    // not reused: a reference that the host took from Get_User earlier still points to the old
    // one. No event is fired here; that is left to the callers.
    FRoster->Clear();
    FUser = MakeCom<TVxXMPPSelfRoomRosterItem>(FRoster.Get());
    FSubject.clear();
    FNickChanging = false;
    FRoomState = XMPPrsDisconnected;
}

void TVxXMPPConferenceRoom::OthersLeave()
{
    ComPtr<TVxXMPPConferenceRoom> self(this); // a hook may let the room go
    // The nicknames are copied out first because CallBackPres deletes roster items, which would
    // upset a loop over the items themselves. The own item is left out, as its departure would
    // reset the room.
    std::vector<WideString> nicks;
    for (const ComPtr<TVxXMPPCustomRoomRosterItem>& item : FRoster->Items())
        if (item.Get() != FUser.Get())
            nicks.push_back(item->NickName());
    for (const WideString& nick : nicks) {
        // A made-up presence, such as one from room@server/ann, takes the same path as a real
        // departure. It carries no item, so even in a members-only room the occupant is deleted,
        // and the event gets code 0.
        TXMLTag presence(u"presence");
        presence.setAttribute(u"from", FJID + u"/" + nick);
        presence.setAttribute(u"type", u"unavailable");
        CallBackPres(presence);
    }
}

void TVxXMPPConferenceRoom::ConnectionLost()
{
    if (FRoomState == XMPPrsDisconnected)
        return;
    ComPtr<TVxXMPPConferenceRoom> self(this);
    // No presence will arrive to confirm a departure, so the room is reset directly. The host gets
    // one leave event with code 0 and no event for each occupant.
    ResetRoom();
    FireAsyncNoResultEvent(FEHLeave, Variant(FJID), DepartureVariant({u"0"}));
}

// --- the room's presence -------------------------------------------------------------------------

std::vector<WideString> TVxXMPPConferenceRoom::DepartureArray(const TRoomPresenceInfo& info) const
{
    // The first entry is the code: 307 for a kick and 301 for a ban, each followed by actor and
    // reason, otherwise a lone 0. Kick is tested first, so a presence with both codes reads as a
    // kick. CallBackPres itself adds the form for a destroyed room, 1 and the reason.
    if (info.HasStatus(u"307"))
        return {u"307", info.actor, info.reason};
    if (info.HasStatus(u"301"))
        return {u"301", info.actor, info.reason};
    return {u"0"};
}

// Works in three stages: an error ends a join or a nickname change, an unavailable presence
// removes someone or ends our stay, and an available one completes the join or updates an
// occupant. The first two return before the third is reached.
void TVxXMPPConferenceRoom::CallBackPres(const TXMLTag& tag)
{
    ComPtr<TVxXMPPConferenceRoom> self(this); // a hook may let the room go
    const TRoomPresenceInfo info = ReadRoomPresence(tag);

    if (info.kind == TRoomPresenceKind::Error) {
        const HRESULT code =
            info.hasError ? OxelErrorCodeToHResult(VxTryStrToInt(info.errorCode, 0)) : E_FAIL;
        // A refused nickname change keeps the room and the old nickname.
        if (FRoomState == XMPPrsConnected && FNickChanging) {
            FNickChanging = false;
            FUser->SetNickName(FOldNick);
            FireAsyncNoResultEvent(FEHJoin, Variant(FJID), Variant(static_cast<std::int32_t>(code)));
            return;
        }
        // Code 407 starts the registration instead of a join event. Either way the attempt is
        // over: the room is reset and has to be joined anew.
        if (info.errorCode == u"407")
            OleCheck(RegisterRoomObj().RegisterRoom());
        else
            FireAsyncNoResultEvent(FEHJoin, Variant(FJID), Variant(static_cast<std::int32_t>(code)));
        ResetRoom();
        ShownNoLonger();
        return;
    }

    const bool self110 = info.HasStatus(u"110");
    if (info.kind == TRoomPresenceKind::Unavailable) {
        if (info.HasStatus(u"303")) {
            // A nickname change: the old name goes, the new one arrives next.
            if (self110) {
                // For our own change the item stays in the roster, since it is the same FUser
                // object; only the pending mark goes. For anyone else the old item is deleted
                // below, and the new name later comes in as a new occupant.
                FNickChanging = false;
                return;
            }
            if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByNick(info.nick))
                FRoster->DeleteItem(item);
            FireAsyncNoResultEvent(FEHRosterItemDelete, Variant(info.from), DepartureVariant({u"0"}));
            return;
        }
        if (IsOwnPresence(info)) {
            const std::vector<WideString> values =
                info.destroyed ? std::vector<WideString>{u"1", info.destroyReason} : DepartureArray(info);
            ResetRoom();
            ShownNoLonger();
            FireAsyncNoResultEvent(FEHLeave, Variant(FJID), DepartureVariant(values));
            return;
        }
        if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByNick(info.nick)) {
            // In a members-only room a member who goes offline is still on the list, so an
            // occupant whose presence shows the real address stays as an offline entry with the
            // affiliation given there. Elsewhere, or without the address, the entry is deleted.
            // The delete event goes out in both cases.
            if (IsMembersOnly() && info.hasItem && !info.itemJID.empty()) {
                item->PresenceObj().SetPresence(XMPPswOffline, WideString(), 0);
                const WideString& a = info.itemAffiliation;
                for (int i = XMPPraNone; i <= XMPPraOwner; ++i)
                    if (a == C_ROOM_AFFILIATION_ARRAY[i])
                        item->SetAffiliation(static_cast<TVxXMPPRoomAffiliations>(i));
            } else {
                FRoster->DeleteItem(item);
            }
        }
        FireAsyncNoResultEvent(FEHRosterItemDelete, Variant(info.from), DepartureVariant(DepartureArray(info)));
        return;
    }

    // Available. Nothing is expected of a room that was never joined or was left.
    if (FRoomState == XMPPrsDisconnected)
        return;
    // An occupant is updated in place; only another person under the
    // nickname (another real address) replaces it.
    if (TVxXMPPCustomRoomRosterItem* existing = FRoster->FindByNick(info.nick);
        existing && existing != FUser.Get() && !info.itemJID.empty() && !existing->RealJID().empty() &&
        !SameJID(existing->RealJID(), info.itemJID, true))
        FRoster->DeleteItem(existing);
    // The join completes on our own presence only.
    if (FRoomState != XMPPrsConnected && IsOwnPresence(info)) {
        // Status 201 marks a room that this join has just created and that waits for its
        // configuration. Its transaction is marked as changed, and the join event carries
        // XMPP_S_ROOM_CREATED where a plain join carries 0.
        if (info.HasStatus(u"201")) {
            RoomTransaction().SetChanged(true);
            FireAsyncNoResultEvent(FEHJoin, Variant(FJID), Variant(static_cast<std::int32_t>(XMPP_S_ROOM_CREATED)));
        } else {
            FireAsyncNoResultEvent(FEHJoin, Variant(FJID), Variant(std::int32_t{0}));
        }
        FRoomState = XMPPrsConnected;
        // The service may have given another nickname than the one asked for.
        FUser->SetNickName(info.nick);
        // An entry of the same nickname can already exist, since presences are taken in while the
        // room is still connecting. It goes first so that FUser is the one item under that name.
        FRoster->DeleteItem(info.nick);
        FRoster->AddItem(FUser.Get(), true);
        if (SessionState() == XMPPssDisconnect)
            return;
        // Each list is asked for by itself and answered later in CallBackAffiliationList. They
        // bring in people who are not in the room now, such as offline members and outcasts.
        AsyncQueryItemsByAffi(XMPPraMember);
        AsyncQueryItemsByAffi(XMPPraAdmin);
        AsyncQueryItemsByAffi(XMPPraOwner);
        AsyncQueryItemsByAffi(XMPPraOutcast);
        DiscoveryInfo();
    }
    // Our own presence gets here as well after completing the join, which is how FUser receives
    // its role and affiliation; the rights checks depend on them.
    OccupantUpdate(info);
}

bool TVxXMPPConferenceRoom::IsOwnPresence(const TRoomPresenceInfo& info) const
{
    // Either sign is enough. The test for an empty nickname keeps a presence without one from
    // matching an own item that has no nickname yet.
    return info.HasStatus(u"110") || (!info.nick.empty() && info.nick == FUser->NickName());
}

void TVxXMPPConferenceRoom::OccupantUpdate(const TRoomPresenceInfo& info)
{
    bool made = false;
    TVxXMPPCustomRoomRosterItem* item = GetRostItem(info.itemJID, info.nick, &made);
    if (!item)
        return;
    // GetRostItem returns a bare pointer that the roster keeps alive; this reference keeps the
    // item valid if it leaves the roster below.
    ComPtr<TVxXMPPCustomRoomRosterItem> keep(item);
    // The item may have been found under a temporary nickname from an affiliation list. An entry
    // for ann@server is kept as annserver until this presence gives it the real name, for example
    // ann.
    item->SetNickName(info.nick);
    item->PresenceObj().SetPresence(info.show, info.status, info.priority);
    if (info.hasItem) {
        item->SetRole(static_cast<TVxXMPPRoomRole>(RoleStrToRoleType(info.itemRole)));
        item->SetAffiliation(static_cast<TVxXMPPRoomAffiliations>(AffiStrToAffiType(info.itemAffiliation)));
        // An empty address means that the presence does not show it, not that it changed, so one
        // learned earlier is kept.
        if (!info.itemJID.empty())
            item->SetRealJID(info.itemJID);
    }
    // One event per presence: a new occupant is added whole, a known one changed.
    if (item->Role() != XMPPrrNone) {
        if (made)
            FireAsyncNoResultEvent(FEHRosterItemAdd, Variant(info.from), Variant());
        else
            FireAsyncNoResultEvent(FEHRosterItemChange, Variant(item->OccupantJID()), Variant());
    } else {
        // Role none means the person is not in the room. The own item stays in the roster even
        // then, as FUser must remain usable until ResetRoom replaces it.
        FireAsyncNoResultEvent(FEHRosterItemDelete, Variant(item->OccupantJID()), Variant());
        if (item != FUser.Get())
            FRoster->DeleteItem(item);
    }
}

TVxXMPPCustomRoomRosterItem* TVxXMPPConferenceRoom::GetRostItem(const WideString& jid, const WideString& nick,
                                                                bool* made)
{
    *made = false;
    if (!FRoster)
        return nullptr;
    // Looks by nickname, then by the temporary nickname, then by address, and makes an item only
    // when all that fails. The middle step joins a live presence with the entry an affiliation
    // list made earlier; without it the person could appear twice. With neither nickname nor
    // address the result is null.
    WideString name = nick;
    if (!name.empty()) {
        if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByNick(name))
            return item;
        if (!jid.empty()) {
            if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByNick(JIDTempRes(jid)))
                return item;
            if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByJID(jid, true))
                return item;
        }
    } else if (!jid.empty()) {
        name = JIDTempRes(jid);
        if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByNick(name))
            return item;
        if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByJID(jid, false))
            return item;
    } else {
        return nullptr;
    }
    ComPtr<TVxXMPPCustomRoomRosterItem> item = MakeCom<TVxXMPPCustomRoomRosterItem>(FRoster.Get(), jid, name);
    FRoster->AddItem(item.Get());
    *made = true;
    return item.Get();
}

// --- the room's messages and information ---------------------------------------------------------

// A group-chat message with a subject and no body changes the subject; the
// messages themselves go to the chat object.
void TVxXMPPConferenceRoom::CallBackMsg(const TXMLTag& tag)
{
    if (tag.AttributeView(u"type") != u"groupchat")
        return;
    const TXMLTag* subject = tag.GetFirstTag(u"subject");
    // A message with both subject and body is an ordinary message and leaves FSubject alone. An
    // empty subject element does count, and clears the subject.
    if (!subject || !tag.GetBasicText(u"body").empty())
        return;
    FSubject = subject->Data();
    FireAsyncNoResultEvent(FEHRoomChange, Variant(FJID), Variant());
}

void TVxXMPPConferenceRoom::DiscoveryInfo()
{
    TVxXMPPIQ iq;
    iq.SetToJID(FJID);
    iq.SetIQType(XMPPiqGet);
    iq.SetTimeOut(kRoomInfoSeconds);
    iq.SetXMLNS(u"http://jabber.org/protocol/disco#info");
    ComPtr<TVxXMPPConferenceRoom> self(this);
    iq.SendAsync([self](const std::string& event, TXMLTag* tag) { self->CallbackDiscoInfo(event, tag); });
}

void TVxXMPPConferenceRoom::CallbackDiscoInfo(const std::string& event, TXMLTag* tag)
{
    if (event != "xml" || !tag || WideSameText(tag->AttributeView(u"type"), u"error"))
        return;
    const TXMLTag* query = tag->GetFirstTag(u"query");
    const TXMLTag* x = query ? query->GetFirstTag(u"x") : nullptr;
    if (!x)
        return;
    for (TXMLTag* field : x->QueryTags(u"field")) {
        if (field->AttributeView(u"var") != u"muc#roominfo_subject")
            continue;
        FSubject = field->GetBasicText(u"value");
        FireAsyncNoResultEvent(FEHRoomChange, Variant(FJID), Variant());
        return;
    }
}

// --- affiliation lists ---------------------------------------------------------------------------

void TVxXMPPConferenceRoom::AsyncQueryItemsByAffi(TVxXMPPRoomAffiliations affiliation)
{
    TVxXMPPIQ iq;
    iq.SetToJID(FJID);
    iq.SetIQType(XMPPiqGet);
    iq.SetXMLNS(kMucAdminNS);
    iq.QueryTag().AddTag(u"item")->setAttribute(u"affiliation", C_ROOM_AFFILIATION_ARRAY[affiliation]);
    ComPtr<TVxXMPPConferenceRoom> self(this);
    iq.SendAsync([self](const std::string& event, TXMLTag* tag) { self->CallBackAffiliationList(event, tag); });
}

void TVxXMPPConferenceRoom::CallBackAffiliationList(const std::string& event, TXMLTag* tag)
{
    // The state test matters because the answers come later: a list that arrives after leaving
    // would fill the roster that ResetRoom has emptied.
    if (event != "xml" || !tag || WideSameText(tag->AttributeView(u"type"), u"error") || FRoomState != XMPPrsConnected)
        return;
    const TXMLTag* query = tag->GetFirstTag(u"query");
    if (!query)
        return;
    // The host hears of each occupant the list made or changed, as of a
    // presence: its place among the occupants may be another now.
    std::vector<std::pair<bool, WideString>> told;
    for (TXMLTag* entry : query->QueryTags(u"item")) {
        bool made = false;
        TVxXMPPCustomRoomRosterItem* item = GetRostItem(entry->GetAttribute(u"jid"), entry->GetAttribute(u"nick"), &made);
        if (!item)
            continue;
        // Taken before and after the entry is applied, so a known occupant whose affiliation, role
        // and presence come out the same causes no event.
        const auto state = [item] {
            return std::tuple(item->Affiliation(), item->Role(), item->PresenceObj().Show());
        };
        const auto before = state();
        if (const WideString a = entry->GetAttribute(u"affiliation"); !a.empty())
            item->SetAffiliation(static_cast<TVxXMPPRoomAffiliations>(AffiStrToAffiType(a)));
        if (const WideString r = entry->GetAttribute(u"role"); !r.empty())
            item->SetRole(static_cast<TVxXMPPRoomRole>(RoleStrToRoleType(r)));
        // A person known only from the list is not in the room as far as we know, so a new item
        // starts as offline. An outcast is set offline whether new or not.
        if (made || item->Affiliation() == XMPPraOutcast)
            item->PresenceObj().SetShow(XMPPswOffline);
        if (made || state() != before)
            told.emplace_back(made, item->OccupantJID());
    }
    for (const auto& [made, occupant] : told)
        FireAsyncNoResultEvent(made ? FEHRosterItemAdd : FEHRosterItemChange, Variant(occupant), Variant());
}

// --- members -------------------------------------------------------------------------------------

HRESULT TVxXMPPConferenceRoom::Command(const WideString&, const WideString&, const WideString&) { return E_NOTIMPL; }
HRESULT TVxXMPPConferenceRoom::RequestVoice() { return E_NOTIMPL; }
HRESULT TVxXMPPConferenceRoom::Register(IVxXMPPTransaction** result)
{
    if (result)
        *result = nullptr;
    return E_NOTIMPL;
}

HRESULT TVxXMPPConferenceRoom::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = FJID; });
}
HRESULT TVxXMPPConferenceRoom::Get_NickName(WideString* result)
{
    return SafeCall([&] { *result = FNickName; });
}
HRESULT TVxXMPPConferenceRoom::Set_NickName(const WideString& value)
{
    return SafeCall([&] { FNickName = value; });
}
HRESULT TVxXMPPConferenceRoom::Get_Password(WideString* result)
{
    return SafeCall([&] { *result = FPassword; });
}
HRESULT TVxXMPPConferenceRoom::Set_Password(const WideString& value)
{
    return SafeCall([&] { FPassword = value; });
}
HRESULT TVxXMPPConferenceRoom::Get_History(TVxXMPPRoomHistoryOption* result)
{
    return SafeCall([&] { *result = FHistory; });
}
HRESULT TVxXMPPConferenceRoom::Set_History(const TVxXMPPRoomHistoryOption& value)
{
    return SafeCall([&] { FHistory = value; });
}
HRESULT TVxXMPPConferenceRoom::Get_Roster(IVxXMPPRoomRoster** result)
{
    return SafeCall([&] { *result = FRoster.As<IVxXMPPRoomRoster>().Detach(); });
}
HRESULT TVxXMPPConferenceRoom::Get_Subject(WideString* result)
{
    return SafeCall([&] { *result = FSubject; });
}
HRESULT TVxXMPPConferenceRoom::Get_Option(IVxXMPPTransaction** result)
{
    return SafeCall([&] {
        *result = nullptr;
        ComPtr<TVxXMPPTransaction> transaction = MakeCom<TVxXMPPTransaction>();
        transaction->JID = FJID;
        transaction->NameSpace = kMucOwnerNS;
        transaction->StartRequest(u"get", nullptr);
        *result = transaction.As<IVxXMPPTransaction>().Detach();
    });
}
HRESULT TVxXMPPConferenceRoom::Get_Chat(IVxXMPPChat** result)
{
    return SafeCall([&] {
        *result = nullptr;
        const ComPtr<IVxXMPPSession> session = XMPPService().As<IVxXMPPSession>();
        if (!session)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        OleCheck(session->Get_Chat(result));
    });
}
HRESULT TVxXMPPConferenceRoom::Get_RoomType(TVxConferenceRoomType*) { return E_NOTIMPL; }
HRESULT TVxXMPPConferenceRoom::Get_User(IVxXMPPRoomRosterItem** result)
{
    return SafeCall([&] { *result = FUser.As<IVxXMPPRoomRosterItem>().Detach(); });
}
HRESULT TVxXMPPConferenceRoom::Get_RoomState(TVxXMPPRoomState* result)
{
    return SafeCall([&] { *result = FRoomState; });
}
HRESULT TVxXMPPConferenceRoom::Get_Option2(IVxXMPPRoomTransaction** result)
{
    return SafeCall([&] {
        *result = ComPtr<TVxXMPPRoomTransaction>(&RoomTransaction()).As<IVxXMPPRoomTransaction>().Detach();
    });
}
HRESULT TVxXMPPConferenceRoom::Set_Option2(IVxXMPPRoomTransaction*) { return S_OK; }
HRESULT TVxXMPPConferenceRoom::Get_RegisterRoom(IVxXMPPRegisterRoom** result)
{
    return SafeCall([&] {
        *result = ComPtr<TVxXMPPRegisterRoom>(&RegisterRoomObj()).As<IVxXMPPRegisterRoom>().Detach();
    });
}
HRESULT TVxXMPPConferenceRoom::Set_RegisterRoom(IVxXMPPRegisterRoom*) { return S_OK; }

// --- moderation and administration ---------------------------------------------------------------

void TVxXMPPConferenceRoom::SendAdmin(const WideString& ns, TXMLTag item)
{
    // Common path of the moderation and owner requests that put one child in the query. It raises
    // when the service refuses, so whatever a caller does after it, such as the local updates in
    // Kick, is skipped on a refusal.
    TVxXMPPIQ iq;
    iq.SetToJID(FJID);
    iq.SetIQType(XMPPiqSet);
    iq.SetXMLNS(ns);
    iq.QueryTag().AddTag(std::make_unique<TXMLTag>(item));
    ComPtr<TVxXMPPConferenceRoom> self(this); // the wait pumps the loop
    const HRESULT hr = ErrorResult(iq.SendSync());
    if (Failed(hr))
        RaiseHResult(hr);
}

HRESULT TVxXMPPConferenceRoom::Kick(const WideString& valRoomNick, const WideString& varComment)
{
    return SafeCall([&] {
        CheckConnected();
        if (FUser->Role() < XMPPrrModerator)
            RaiseHResult(XMPP_E_ROOM_RIGHTS);
        // Held by reference because SendAdmin lets other stanzas be handled while it waits, and
        // the presence of the kicked occupant can delete the item from the roster in that time. An
        // unknown nickname ends the call without a request and without an error.
        ComPtr<TVxXMPPCustomRoomRosterItem> occupant(FRoster->FindByNick(valRoomNick));
        if (!occupant)
            return;
        TXMLTag item(u"item");
        item.setAttribute(u"nick", occupant->NickName());
        item.setAttribute(u"role", u"none");
        item.AddBasicTag(u"reason", varComment);
        SendAdmin(kMucAdminNS, std::move(item));
        // Only the item's look changes here; its removal and the event to the host come with the
        // unavailable presence from the room.
        occupant->PresenceObj().SetShow(XMPPswOffline);
        occupant->SetRole(XMPPrrNone);
    });
}

// Affiliations go by the occupant's real (bare) address; by nickname where
// the room hides it from us.
void TVxXMPPConferenceRoom::SetAffiliationOf(const WideString& nick, TVxXMPPRoomAffiliations affiliation,
                                             const WideString& comment)
{
    CheckConnected();
    if (FUser->Affiliation() < XMPPraAdmin)
        RaiseHResult(XMPP_E_ROOM_RIGHTS);
    // The person must be in the roster, present or not. UnBan can find someone who has left
    // because the outcast list queried at the join puts such people in as offline items, under a
    // nickname like annserver if the list names none.
    ComPtr<TVxXMPPCustomRoomRosterItem> occupant(FRoster->FindByNick(nick));
    if (!occupant)
        return;
    TXMLTag item(u"item");
    if (!occupant->RealJID().empty())
        item.setAttribute(u"jid", JIDWithoutRes(occupant->RealJID()));
    else
        item.setAttribute(u"nick", nick);
    item.setAttribute(u"affiliation", C_ROOM_AFFILIATION_ARRAY[affiliation]);
    item.AddBasicTag(u"reason", comment);
    SendAdmin(kMucAdminNS, std::move(item));
    occupant->SetAffiliation(affiliation);
}

HRESULT TVxXMPPConferenceRoom::Ban(const WideString& valRoomNick, const WideString& varComment)
{
    return SafeCall([&] { SetAffiliationOf(valRoomNick, XMPPraOutcast, varComment); });
}

HRESULT TVxXMPPConferenceRoom::UnBan(const WideString& valRoomNick, const WideString& varComment)
{
    // Back to member: in a members-only room "none" would still keep the user out.
    return SafeCall([&] { SetAffiliationOf(valRoomNick, XMPPraMember, varComment); });
}

HRESULT TVxXMPPConferenceRoom::DropRoom(const WideString& varComment)
{
    return SafeCall([&] {
        CheckConnected();
        if (FUser->Affiliation() < XMPPraOwner)
            RaiseHResult(XMPP_E_ROOM_RIGHTS);
        TXMLTag destroy(u"destroy");
        destroy.AddBasicTag(u"reason", varComment);
        // Nothing is reset here. The room's presence for us, marked as destroyed, does that in
        // CallBackPres and gives the leave event code 1.
        SendAdmin(kMucOwnerNS, std::move(destroy));
    });
}

HRESULT TVxXMPPConferenceRoom::Set_Subject(const WideString& value)
{
    return SafeCall([&] {
        if (value == FSubject)
            return;
        FSubject = value;
        if (SessionState() != XMPPssConnected || !CoreActive())
            return;
        // Through the chat object's send path, as every room message: its
        // hooks (the history among them) see it too.
        ComPtr<IVxXMPPChat> chat;
        OleCheck(Get_Chat(chat.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPMessage> msg;
        OleCheck(chat->NewMessage(msg.ReleaseAndGetAddressOf()));
        OleCheck(msg->Set_FromJID(MainSession->GetFullJid()));
        OleCheck(msg->Set_ToJID(FJID));
        OleCheck(msg->Set_Subject(value));
        // The empty body is what makes this a change of subject. CallBackMsg applies the same rule
        // to what the room sends back, and that is where the change event is fired.
        OleCheck(msg->Set_Body(WideString()));
        OleCheck(msg->Set_MessageType(XMPPmtGroupChat));
        OleCheck(chat->SendStructMsg(msg.Get()));
    });
}

HRESULT TVxXMPPConferenceRoom::Invite(const WideString& valJID, const WideString& varComment)
{
    return SafeCall([&] {
        if (!MainSession)
            throw Exception("Invalid stream");
        if (valJID.empty())
            RaiseHResult(E_INVALIDARG);
        auto tag = std::make_unique<TXMLTag>(u"message");
        // The invitation is sent to the room, which passes it on to valJID. No answer is awaited
        // and the room state is not tested, so success says only that the message was sent.
        tag->setAttribute(u"to", FJID);
        TXMLTag* invite = tag->AddTagNS(u"x", kMucUserNS)->AddTag(u"invite");
        invite->setAttribute(u"to", valJID);
        invite->AddBasicTag(u"reason", varComment);
        MainSession->SendTag(std::move(tag));
    });
}

// Hides the room from the service's room list.
HRESULT TVxXMPPConferenceRoom::Set_RoomType(TVxConferenceRoomType value)
{
    return SafeCall([&] {
        // Only the value 1 is accepted. The rest of the form is fixed, and no own rights are
        // tested: the service judges them, and its refusal is raised by SendAdmin.
        if (value != XMPPcrtHidden)
            RaiseHResult(E_NOTIMPL);
        TXMLTag x(u"x");
        x.setAttribute(u"xmlns", u"jabber:x:data");
        x.setAttribute(u"type", u"submit");
        TXMLTag* formType = x.AddTag(u"field");
        formType->setAttribute(u"var", u"FORM_TYPE");
        formType->AddBasicTag(u"value", u"http://jabber.org/protocol/muc#roomconfig");
        TXMLTag* field = x.AddTag(u"field");
        field->setAttribute(u"var", u"muc#roomconfig_publicroom");
        field->AddBasicTag(u"value", u"0");
        SendAdmin(kMucOwnerNS, std::move(x));
    });
}

// The real addresses of one role or affiliation list; a refused query is an
// empty list, so a caller that asks before it invites still invites.
ComPtr<TVxWideStringList> TVxXMPPConferenceRoom::QueryItems(const char16_t* attribute, const char16_t* value)
{
    ComPtr<TVxWideStringList> list = MakeCom<TVxWideStringList>();
    CheckConnected();
    TVxXMPPIQ iq;
    iq.SetToJID(FJID);
    iq.SetIQType(XMPPiqGet);
    iq.SetXMLNS(kMucAdminNS);
    iq.QueryTag().AddTag(u"item")->setAttribute(attribute, value);
    ComPtr<TVxXMPPConferenceRoom> self(this);
    const TXMLTag* answer = iq.SendSync();
    if (answer->Name() != u"iq" || WideSameText(answer->AttributeView(u"type"), u"error"))
        return list;
    for (TXMLTag* item : answer->QueryXPTags(u"/iq/query/item"))
        list->AddString(item->GetAttribute(u"jid"));
    return list;
}

HRESULT TVxXMPPConferenceRoom::QueryItemsByRole(TVxXMPPRoomRole valRole, IVxWideStringList** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (valRole < XMPPrrNone || valRole > XMPPrrModerator)
            RaiseHResult(E_INVALIDARG);
        *result = QueryItems(u"role", C_ROOM_ROLE_ARRAY[valRole]).As<IVxWideStringList>().Detach();
    });
}

HRESULT TVxXMPPConferenceRoom::QueryItemsByAffi(TVxXMPPRoomAffiliations valAffiliation, IVxWideStringList** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (valAffiliation < XMPPraNone || valAffiliation > XMPPraOwner)
            RaiseHResult(E_INVALIDARG);
        *result =
            QueryItems(u"affiliation", C_ROOM_AFFILIATION_ARRAY[valAffiliation]).As<IVxWideStringList>().Detach();
    });
}

// Roles go by nickname: an entry is a nickname, an occupant's address in the
// room, or an occupant's real address.
HRESULT TVxXMPPConferenceRoom::UpdateItemsWithRole(TVxXMPPRoomRole valRole, IVxWideStringList* valRoleItems)
{
    return SafeCall([&] {
        if (valRole < XMPPrrNone || valRole > XMPPrrModerator)
            RaiseHResult(E_INVALIDARG);
        if (!valRoleItems)
            RaiseHResult(E_POINTER);
        CheckConnected();
        TVxXMPPIQ iq;
        iq.SetToJID(FJID);
        iq.SetIQType(XMPPiqSet);
        iq.SetXMLNS(kMucAdminNS);
        std::int32_t n = 0;
        OleCheck(valRoleItems->Get_Count(&n));
        for (std::int32_t i = 0; i < n; ++i) {
            WideString entry;
            OleCheck(valRoleItems->Get_Strings(i, &entry));
            // Nickname comes first, so an entry that is both a nickname and an address counts as
            // the nickname. Then room@server/ann gives ann, then a real address gives the nickname
            // of its occupant. What none of these recognises is sent as it stands.
            WideString nick = entry;
            if (FRoster->FindByNick(entry)) {
                nick = FRoster->FindByNick(entry)->NickName();
            } else if (FromRoom(entry, FJID) && HasResource(entry)) {
                nick = JIDResource(entry);
            } else if (TVxXMPPCustomRoomRosterItem* item = FRoster->FindByJID(entry, HasResource(entry))) {
                nick = item->NickName();
            }
            TXMLTag* item = iq.QueryTag().AddTag(u"item");
            item->setAttribute(u"nick", nick);
            item->setAttribute(u"role", C_ROOM_ROLE_ARRAY[valRole]);
        }
        ComPtr<TVxXMPPConferenceRoom> self(this);
        const HRESULT hr = ErrorResult(iq.SendSync());
        if (Failed(hr))
            RaiseHResult(hr);
    });
}

HRESULT TVxXMPPConferenceRoom::UpdateItemsWithAffi(TVxXMPPRoomAffiliations valAffiliation,
                                                   IVxWideStringList* valRoleItems)
{
    return SafeCall([&] {
        if (valAffiliation < XMPPraNone || valAffiliation > XMPPraOwner)
            RaiseHResult(E_INVALIDARG);
        if (!valRoleItems)
            RaiseHResult(E_POINTER);
        CheckConnected();
        TVxXMPPIQ iq;
        iq.SetToJID(FJID);
        iq.SetIQType(XMPPiqSet);
        iq.SetXMLNS(kMucAdminNS);
        std::vector<WideString> addresses;
        std::int32_t n = 0;
        OleCheck(valRoleItems->Get_Count(&n));
        for (std::int32_t i = 0; i < n; ++i) {
            WideString entry;
            OleCheck(valRoleItems->Get_Strings(i, &entry));
            // A bare server name is no person, so it is skipped; if nothing is left, the call
            // succeeds without a request.
            if (JIDName(entry).empty())
                continue;
            addresses.push_back(JIDWithoutRes(entry));
            TXMLTag* item = iq.QueryTag().AddTag(u"item");
            item->setAttribute(u"jid", addresses.back());
            item->setAttribute(u"affiliation", C_ROOM_AFFILIATION_ARRAY[valAffiliation]);
        }
        if (addresses.empty())
            return;
        ComPtr<TVxXMPPConferenceRoom> self(this);
        const HRESULT hr = ErrorResult(iq.SendSync());
        if (Failed(hr))
            RaiseHResult(hr);
        const bool membersOnly = IsMembersOnly();
        for (const WideString& address : addresses) {
            bool made = false;
            // Finds the person by address or makes an entry, so someone given member affiliation
            // while absent shows up at once, as offline. No event is fired for it here.
            TVxXMPPCustomRoomRosterItem* item = GetRostItem(address, WideString(), &made);
            if (!item)
                continue;
            if (made)
                item->PresenceObj().SetShow(XMPPswOffline);
            // Without affiliation a person has no place in a members-only room, so the item goes.
            // The own item is spared, since FUser has to stay in place. In other rooms the item
            // stays with affiliation none.
            if (membersOnly && valAffiliation == XMPPraNone && item != FUser.Get())
                FRoster->DeleteItem(item);
            else
                item->SetAffiliation(valAffiliation);
        }
    });
}

} // namespace vx
