// Occupants, the occupant list and the occupants' presence views.
#include "REZAVoz/rooms/VxXMPPRoomRoster.h"

#include "REZAVoz/oxel/session/CapPresence.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/rooms/RoomPresence.h"
#include "REZAVoz/rooms/VxXMPPConferenceRoom.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "REZAVoz/rooms/RoomsTypes.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxPicture.h"
#include "VxCommon/VxUtils.h"

#include <algorithm>

namespace vx {

namespace {

// Sends one muc#admin item to the room and waits; an error answer raises its code.
void SendAdminItem(const WideString& roomJID, const TXMLTag& item)
{
    // The stanza addresses the room itself, and the admin query carries a copy of the item, so the
    // caller's tag is left as it was.
    TVxXMPPIQ iq;
    iq.SetToJID(roomJID);
    iq.SetIQType(XMPPiqSet);
    iq.SetXMLNS(kMucAdminNS);
    iq.QueryTag().AddTag(std::make_unique<TXMLTag>(item));
    const TXMLTag* answer = iq.SendSync();
    // An error element decides first because it can carry a code. A negative code has no mapping
    // and becomes E_FAIL; any other goes through the conversion to an HRESULT.
    if (const TXMLTag* error = answer ? answer->GetFirstTag(u"error") : nullptr) {
        const std::int32_t code = StanzaErrorCode(*error);
        RaiseHResult(code < 0 ? E_FAIL : OxelErrorCodeToHResult(code));
    }
    // A refusal without its reason is a refusal all the same.
    if (answer && WideSameText(answer->AttributeView(u"type"), u"error"))
        RaiseHResult(E_FAIL);
}

} // namespace

// --- presence ------------------------------------------------------------------------------------

TVxXMPPRoomPresence::TVxXMPPRoomPresence(TVxXMPPCustomRoomRosterItem& item, bool isSelf)
    : FIsSelf(isSelf), FPicture(MakeCom<TVxPicture>()), FRosterItem(&item)
{
}

// Defined here, where VxPicture.h is included: the header only forward-declares TVxPicture, which
// the ComPtr member has to release.
TVxXMPPRoomPresence::~TVxXMPPRoomPresence() = default;

// Only records what came from the room. Sending a presence is the work of ChangePresence.
void TVxXMPPRoomPresence::SetPresence(TVxXMPPPresenceShow show, const WideString& status, std::int32_t priority)
{
    FShow = show;
    FStatus = status;
    FPriority = priority;
}

// Sends the own presence to the room and stores it afterwards. Whatever is thrown inside comes
// back as a failure code through SafeCall.
HRESULT TVxXMPPRoomPresence::ChangePresence(const WideString& valStatus, std::int32_t valPriority,
                                            TVxXMPPPresenceShow valShow)
{
    return SafeCall([&] {
        // FRosterItem is null once the occupant object is gone. The own occupant keeps this link
        // even after leaving the list, see the occupant's Detach.
        if (!FIsSelf || !FRosterItem)
            RaiseHResult(E_FAIL);
        // The range check has to come before valShow is used as an index into the show array.
        if (valShow < XMPPswNone || valShow > XMPPswOffline)
            RaiseHResult(E_INVALIDARG);
        if (!MainSession)
            throw Exception("Invalid stream");
        auto p = std::make_unique<TCapPresence>(MainSession->Prefs(), MainSession->GetExtStr());
        // The address is built at this moment, so a nickname set just before the call is already
        // part of it. The own occupant's Set_NickName depends on that.
        p->setToJid(TJabberID(FRosterItem->OccupantJID()));
        p->Status = valStatus;
        // "none" and "unavailable" are no show values on the wire.
        if (valShow >= XMPPswAway && valShow <= XMPPswXa)
            p->Show = C_PRESENCE_SHOW_ARRAY[valShow];
        p->setPri(valPriority);
        // Without an avatar hash neither avatar element is added; with one, both carry the same
        // hash.
        if (const TJabberProfile* profile = MainSession->Profile(); profile && !profile->AvatarHash.empty()) {
            p->AddTagNS(u"x", u"vcard-temp:x:update")->AddBasicTag(u"photo", profile->AvatarHash);
            p->AddTagNS(u"x", u"jabber:x:avatar")->AddBasicTag(u"hash", profile->AvatarHash);
        }
        // UpdateTag runs after the last property is set. The move then gives the stanza away, so p
        // must not be touched below.
        p->UpdateTag();
        MainSession->SendTag(std::move(p));
        // Stored only after SendTag returned: an exception before this point leaves the old show,
        // status and priority in place.
        FShow = valShow;
        FStatus = valStatus;
        FPriority = valPriority;
    });
}

HRESULT TVxXMPPRoomPresence::ChangeImage(const WideString&) { return E_FAIL; }

HRESULT TVxXMPPRoomPresence::Get_Status(WideString* result)
{
    return SafeCall([&] { *result = FStatus; });
}
HRESULT TVxXMPPRoomPresence::Get_Priority(std::int32_t* result)
{
    return SafeCall([&] { *result = FPriority; });
}
HRESULT TVxXMPPRoomPresence::Get_Show(TVxXMPPPresenceShow* result)
{
    return SafeCall([&] { *result = FShow; });
}
HRESULT TVxXMPPRoomPresence::Get_Stamp(double* result)
{
    return SafeCall([&] { *result = NowLocal(); });
}
// As takes a reference of its own and Detach passes it to the caller, who has to release it.
HRESULT TVxXMPPRoomPresence::Get_HeadImage(IVxPicture** result)
{
    return SafeCall([&] { *result = FPicture.As<IVxPicture>().Detach(); });
}

// --- occupants -----------------------------------------------------------------------------------

TVxXMPPCustomRoomRosterItem::TVxXMPPCustomRoomRosterItem(TVxXMPPRoomRoster* roster, const WideString& jid,
                                                         const WideString& nickName, bool isSelf)
    : FNickName(nickName), FJID(jid), FRoster(roster), FIsSelf(isSelf)
{
    // The occupant owns its presence, while the presence points back with a plain pointer, so the
    // two don't keep each other alive.
    FPresence = MakeCom<TVxXMPPRoomPresence>(*this, isSelf);
}

// A host may still hold the presence object, so its back pointer is cut before the occupant's
// memory goes.
TVxXMPPCustomRoomRosterItem::~TVxXMPPCustomRoomRosterItem() { FPresence->Detach(); }

TVxXMPPConferenceRoom* TVxXMPPCustomRoomRosterItem::Room() const noexcept
{
    return FRoster ? FRoster->Room() : nullptr;
}

// The list must hear of the change before FNickName is assigned, because NickChanging finds the
// old index entry by the current nickname. With FOrder at 0 the occupant isn't indexed and there
// is nothing to move.
void TVxXMPPCustomRoomRosterItem::SetNickName(const WideString& nick)
{
    if (FRoster && FOrder != 0)
        FRoster->NickChanging(this, nick);
    FNickName = nick;
}

// Same order as for the nickname: JIDChanging still needs the old address in FJID to remove its
// entries.
void TVxXMPPCustomRoomRosterItem::SetRealJID(const WideString& jid)
{
    if (FRoster && FOrder != 0)
        FRoster->JIDChanging(this, jid);
    FJID = jid;
}

// Called by the list when the occupant leaves it. The room address is copied first, since Room()
// goes through FRoster; a second call finds no room and keeps the copy.
void TVxXMPPCustomRoomRosterItem::Detach() noexcept
{
    if (TVxXMPPConferenceRoom* room = Room())
        FRoomJID = room->JID();
    FRoster = nullptr;
    // The own presence stays linked, so ChangePresence can still address the room through the kept
    // FRoomJID.
    if (!FIsSelf)
        FPresence->Detach();
}

WideString TVxXMPPCustomRoomRosterItem::OccupantJID() const
{
    const TVxXMPPConferenceRoom* room = Room();
    return (room ? room->JID() : FRoomJID) + u"/" + FNickName;
}

HRESULT TVxXMPPCustomRoomRosterItem::Get_NickName(WideString* result)
{
    return SafeCall([&] { *result = FNickName; });
}
HRESULT TVxXMPPCustomRoomRosterItem::Set_NickName(const WideString&) { return S_OK; }
// Despite its name this gives the full occupant address with the nickname, not the bare room
// address.
HRESULT TVxXMPPCustomRoomRosterItem::Get_RoomJID(WideString* result)
{
    return SafeCall([&] { *result = OccupantJID(); });
}
HRESULT TVxXMPPCustomRoomRosterItem::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = FJID; });
}
HRESULT TVxXMPPCustomRoomRosterItem::Get_Presence(IVxXMPPPresence** result)
{
    return SafeCall([&] { *result = FPresence.As<IVxXMPPPresence>().Detach(); });
}
HRESULT TVxXMPPCustomRoomRosterItem::Get_Role(TVxXMPPRoomRole* result)
{
    return SafeCall([&] { *result = FRole; });
}
HRESULT TVxXMPPCustomRoomRosterItem::Get_Affiliation(TVxXMPPRoomAffiliations* result)
{
    return SafeCall([&] { *result = FAffiliation; });
}

// Roles go by nickname.
HRESULT TVxXMPPCustomRoomRosterItem::Set_Role(TVxXMPPRoomRole value)
{
    // Checks the range before the role indexes the name array, and sends nothing when the role is
    // already the current one.
    return SafeCall([&] {
        if (value < XMPPrrNone || value > XMPPrrModerator)
            RaiseHResult(E_INVALIDARG);
        if (value == FRole)
            return;
        TXMLTag item(u"item");
        item.setAttribute(u"nick", FNickName);
        item.setAttribute(u"role", C_ROOM_ROLE_ARRAY[value]);
        const TVxXMPPRoomRole old = FRole;
        // The new role is in place while the request runs. An error other than a timeout or a
        // missing connection puts the old one back; after those two the new value stays. The
        // caller gets the failure either way.
        FRole = value;
        try {
            // Cutting the resource off the occupant address leaves the room address, which works
            // after the occupant left the list as well.
            SendAdminItem(JIDWithoutRes(OccupantJID()), item);
        } catch (const EOleSysError& e) {
            if (e.ErrorCode() != XMPP_E_TIMEOUT && e.ErrorCode() != XMPP_E_NOT_CONNECTED)
                FRole = old;
            throw;
        }
    });
}

// Affiliations go by real (bare) address; by nickname where the room hides it.
HRESULT TVxXMPPCustomRoomRosterItem::Set_Affiliation(TVxXMPPRoomAffiliations value)
{
    return SafeCall([&] {
        if (value < XMPPraNone || value > XMPPraOwner)
            RaiseHResult(E_INVALIDARG);
        if (value == FAffiliation)
            return;
        TXMLTag item(u"item");
        // The own occupant is created with an empty FJID, so its address is taken from the
        // session. JIDWithoutRes below reduces either source to the bare address.
        WideString jid = FJID;
        if (FIsSelf && MainSession)
            jid = MainSession->GetFullJid();
        if (!jid.empty())
            item.setAttribute(u"jid", JIDWithoutRes(jid));
        else
            item.setAttribute(u"nick", FNickName);
        item.setAttribute(u"affiliation", C_ROOM_AFFILIATION_ARRAY[value]);
        const TVxXMPPRoomAffiliations old = FAffiliation;
        // Set and restored by the same rule as the role in Set_Role.
        FAffiliation = value;
        try {
            SendAdminItem(JIDWithoutRes(OccupantJID()), item);
        } catch (const EOleSysError& e) {
            if (e.ErrorCode() != XMPP_E_TIMEOUT && e.ErrorCode() != XMPP_E_NOT_CONNECTED)
                FAffiliation = old;
            throw;
        }
    });
}

// Starts with neither nickname nor address. The nickname is set later through SetNickName, and
// Get_JID asks the session.
TVxXMPPSelfRoomRosterItem::TVxXMPPSelfRoomRosterItem(TVxXMPPRoomRoster* roster)
    : TVxXMPPCustomRoomRosterItem(roster, WideString(), WideString(), true)
{
}

HRESULT TVxXMPPSelfRoomRosterItem::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = MainSession ? MainSession->GetFullJid() : WideString(); });
}

HRESULT TVxXMPPSelfRoomRosterItem::Set_NickName(const WideString& value)
{
    return SafeCall([&] {
        TVxXMPPConferenceRoom* room = Room();
        if (!room || room->State() != XMPPrsConnected)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        // An empty or unchanged nickname counts as success and sends nothing.
        if (value.empty() || value == NickName())
            return;
        // The room has to be given the old nickname, so this comes before SetNickName overwrites
        // it.
        room->BeginNickChange(NickName());
        // The nickname changes before the presence goes out, because the new occupant address is
        // what asks the room for the change. Status, priority and show are sent again unchanged.
        SetNickName(value);
        TVxXMPPRoomPresence& p = PresenceObj();
        OleCheck(p.ChangePresence(p.Status(), p.Priority(), p.Show()));
    });
}

// --- the list ------------------------------------------------------------------------------------

TVxXMPPRoomRoster::TVxXMPPRoomRoster(TVxXMPPConferenceRoom* room) : FRoom(room) {}

// Occupants held by a host can outlive the list; Clear cuts their pointers back to it.
TVxXMPPRoomRoster::~TVxXMPPRoomRoster() { Clear(); }

// Clear must run while FRoom is still set, since each occupant copies the room address as it is
// detached.
void TVxXMPPRoomRoster::Detach() noexcept
{
    Clear();
    FRoom = nullptr;
}

HRESULT TVxXMPPRoomRoster::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

// A numeric argument is a position counted from 0, anything else a nickname. With 3 occupants,
// index 3 or -1 raises an error, while an unknown nickname succeeds with a null result.
HRESULT TVxXMPPRoomRoster::Get_Items(const Variant& IndexOrNickName, IVxXMPPRoomRosterItem** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (IndexOrNickName.IsNumeric()) {
            const std::int32_t index = IndexOrNickName.ToInt32();
            if (index < 0 || static_cast<std::size_t>(index) >= FList.size())
                RaiseHResult(MakeHResult(0x800427D9));
            *result = FList[static_cast<std::size_t>(index)].As<IVxXMPPRoomRosterItem>().Detach();
            return;
        }
        if (TVxXMPPCustomRoomRosterItem* item = FindByNick(IndexOrNickName.ToString()))
            *result = ComPtr<TVxXMPPCustomRoomRosterItem>(item).As<IVxXMPPRoomRosterItem>().Detach();
    });
}

namespace {

// Nicknames keep their letter case: "Alice" and "ALICE" are two occupants.
WideString NickKey(WideStringView nick) { return WideString(nick); }

// What SameJID compares: the user part as it is, the host in any case, the
// resource as it is; parts apart, so no address stands for another.
WideString JIDKey(WideStringView jid, bool withResource)
{
    // User "Bob", host "Example.ORG" and resource "PC" give "Bob", "example.org" and "PC" with a
    // null character between them. The separator keeps user "ab" with host "c" apart from user "a"
    // with host "bc".
    const TVxXMPPJID parts = StrToJID(jid);
    WideString key = parts.UserName;
    key += u'\0';
    key += WideLowerCase(parts.Host);
    if (withResource) {
        key += u'\0';
        key += parts.Resource;
    }
    return key;
}

} // namespace

void TVxXMPPRoomRoster::IndexAdd(TIndex& index, const WideString& key, TVxXMPPCustomRoomRosterItem* item)
{
    index[key].push_back(item);
}

void TVxXMPPRoomRoster::IndexRemove(TIndex& index, const WideString& key, TVxXMPPCustomRoomRosterItem* item)
{
    const auto it = index.find(key);
    if (it == index.end())
        return;
    // Other occupants may share the key, so only this one is taken out; the entry itself goes when
    // nobody is left under it.
    std::erase(it->second, item);
    if (it->second.empty())
        index.erase(it);
}

TVxXMPPCustomRoomRosterItem* TVxXMPPRoomRoster::IndexFirst(const TIndex& index, const WideString& key)
{
    const auto it = index.find(key);
    if (it == index.end())
        return nullptr;
    // The vector is in the order of indexing, not of the list: if occupant 1 takes the nickname of
    // occupant 2, it holds 2, 1. Comparing FOrder still returns occupant 1.
    TVxXMPPCustomRoomRosterItem* first = nullptr;
    for (TVxXMPPCustomRoomRosterItem* item : it->second)
        if (!first || item->FOrder < first->FOrder)
            first = item;
    return first;
}

void TVxXMPPRoomRoster::Index(TVxXMPPCustomRoomRosterItem* item)
{
    IndexAdd(FByNick, NickKey(item->NickName()), item);
    if (!item->RealJID().empty()) {
        IndexAdd(FByFullJID, JIDKey(item->RealJID(), true), item);
        IndexAdd(FByBareJID, JIDKey(item->RealJID(), false), item);
    }
}

// The keys are rebuilt from the current nickname and address, so these must be the same values the
// occupant was indexed under.
void TVxXMPPRoomRoster::Unindex(TVxXMPPCustomRoomRosterItem* item)
{
    IndexRemove(FByNick, NickKey(item->NickName()), item);
    if (!item->RealJID().empty()) {
        IndexRemove(FByFullJID, JIDKey(item->RealJID(), true), item);
        IndexRemove(FByBareJID, JIDKey(item->RealJID(), false), item);
    }
}

void TVxXMPPRoomRoster::NickChanging(TVxXMPPCustomRoomRosterItem* item, const WideString& nick)
{
    IndexRemove(FByNick, NickKey(item->NickName()), item);
    IndexAdd(FByNick, NickKey(nick), item);
}

void TVxXMPPRoomRoster::JIDChanging(TVxXMPPCustomRoomRosterItem* item, const WideString& jid)
{
    if (!item->RealJID().empty()) {
        IndexRemove(FByFullJID, JIDKey(item->RealJID(), true), item);
        IndexRemove(FByBareJID, JIDKey(item->RealJID(), false), item);
    }
    if (!jid.empty()) {
        IndexAdd(FByFullJID, JIDKey(jid, true), item);
        IndexAdd(FByBareJID, JIDKey(jid, false), item);
    }
}

void TVxXMPPRoomRoster::AddItem(TVxXMPPCustomRoomRosterItem* item, bool self)
{
    // An occupant is in the list once.
    if (item->FOrder != 0)
        DeleteItem(item);
    if (self)
        FList.insert(FList.begin(), ComPtr<TVxXMPPCustomRoomRosterItem>(item));
    else
        FList.emplace_back(item);
    // The own occupant counts down from 0 and the others count up: -1, then 1, 2, 3. So 0 is never
    // given out and can mean "not in the list".
    item->FOrder = self ? --FFirstOrder : ++FLastOrder;
    Index(item);
}

void TVxXMPPRoomRoster::Clear()
{
    // The list is swapped out and the indexes, which hold plain pointers, are emptied first. The
    // occupants are released only when the local vector goes, after each was detached.
    std::vector<ComPtr<TVxXMPPCustomRoomRosterItem>> list;
    list.swap(FList);
    FByNick.clear();
    FByFullJID.clear();
    FByBareJID.clear();
    for (const auto& item : list) {
        item->FOrder = 0;
        item->Detach();
    }
}

// If several occupants share the nickname, only the first in list order is removed.
void TVxXMPPRoomRoster::DeleteItem(WideStringView nickName)
{
    if (TVxXMPPCustomRoomRosterItem* item = FindByNick(nickName))
        DeleteItem(item);
}

void TVxXMPPRoomRoster::DeleteItem(TVxXMPPCustomRoomRosterItem* item)
{
    if (!item || item->FOrder == 0)
        return;
    const auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& p) { return p.Get() == item; });
    if (it == FList.end())
        return;
    // The list may hold the last reference. This one keeps the occupant alive past the erase, so
    // that Detach still has an object to work on.
    ComPtr<TVxXMPPCustomRoomRosterItem> keep = *it;
    Unindex(item);
    item->FOrder = 0;
    FList.erase(it);
    keep->Detach();
}

TVxXMPPCustomRoomRosterItem* TVxXMPPRoomRoster::FindByNick(WideStringView nickName) const
{
    return IndexFirst(FByNick, NickKey(nickName));
}

TVxXMPPCustomRoomRosterItem* TVxXMPPRoomRoster::FindByJID(WideStringView jid, bool withResource) const
{
    // An empty address is never indexed, so it matches nobody.
    if (jid.empty())
        return nullptr;
    // The flag picks both the index and the form of the key, and the two have to agree for a
    // match.
    return IndexFirst(withResource ? FByFullJID : FByBareJID, JIDKey(jid, withResource));
}

} // namespace vx
