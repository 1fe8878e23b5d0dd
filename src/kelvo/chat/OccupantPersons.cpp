// Who a room occupant is, from the room's list. Main thread only.
#include "kelvo/chat/OccupantPersons.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <tuple>

namespace vx::host {

// Asks the connected session how an occupant stands in a room, and keeps a bounded in-memory table
// from private messages to the real addresses found that way. NoteOccupantPerson takes the address
// from OccupantNow at the moment it is called, so it has to run while the occupant is still
// present. OccupantPersonOf never asks the room; it looks the table up by the message's contents,
// so another object with the same contents finds the same entry.
TOccupantNow OccupantNow(const WideString& occupant)
{
    TOccupantNow now;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPService> service;
    ComPtr<IVxXMPPConferenceRoom> room;
    ComPtr<IVxXMPPRoomRoster> roster;
    ComPtr<IVxXMPPRoomRosterItem> item;
    TVxXMPPRoomState state = XMPPrsDisconnected;
    if (!IsXMPPConnected(session.Get()) ||
        Failed(session->QueryServices(JIDServer(occupant), WideString(), service.ReleaseAndGetAddressOf())) ||
        !service)
        return now;
    const ComPtr<IVxXMPPConference> conference = service.As<IVxXMPPConference>();
    if (!conference || Failed(conference->CreateRoom(JIDName(occupant), room.ReleaseAndGetAddressOf())) || !room ||
        Failed(room->Get_RoomState(&state))) {
        (void)GetErrorInfo();
        return now;
    }
    // Set before the roster lookup, so a nickname missing from the list returns RoomEntered true
    // with Present false, distinct from a room not entered.
    now.RoomEntered = state == XMPPrsConnected;
    if (!now.RoomEntered || Failed(room->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster ||
        Failed(roster->Get_Items(Variant(JIDResource(occupant)), item.ReleaseAndGetAddressOf())) || !item) {
        (void)GetErrorInfo();
        return now;
    }
    // A members-only room keeps a member who left, offline, and lists
    // members who never came: neither is in the room.
    ComPtr<IVxXMPPPresence> presence;
    TVxXMPPPresenceShow show = XMPPswOffline;
    TVxXMPPRoomRole role = XMPPrrNone;
    WideString jid;
    if (Failed(item->Get_Presence(presence.ReleaseAndGetAddressOf())) || !presence ||
        Failed(presence->Get_Show(&show)) || Failed(item->Get_Role(&role)) || Failed(item->Get_JID(&jid))) {
        (void)GetErrorInfo();
        return now;
    }
    now.Present = show != XMPPswOffline && role != XMPPrrNone;
    now.RealJID = now.Present ? JIDWithoutRes(jid) : WideString();
    return now;
}

namespace {

// A message as the store gives it back: its addresses, time and text.
using TMessageKey = std::tuple<WideString, WideString, std::uint64_t, WideString>;

WideString Field(IVxXMPPMessage* message, HRESULT (IVxXMPPMessage::*get)(WideString*))
{
    WideString value;
    if (Failed((message->*get)(&value)))
        (void)GetErrorInfo();
    return value;
}

TMessageKey KeyOf(IVxXMPPMessage* message)
{
    double stamp = 0;
    if (Failed(message->Get_Stamp(&stamp)))
        (void)GetErrorInfo();
    // The time enters the key as its raw bits, so only an identical double matches and the map's
    // ordering holds even for NaN. Addresses are lowercased, while the body must match in case.
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof stamp);
    std::memcpy(&bits, &stamp, sizeof bits);
    return {WideLowerCase(Field(message, &IVxXMPPMessage::Get_FromJID)),
            WideLowerCase(Field(message, &IVxXMPPMessage::Get_ToJID)), bits, Field(message, &IVxXMPPMessage::Get_Body)};
}

struct TPersons {
    std::map<TMessageKey, WideString> ByMessage;
    // Holds each key of ByMessage once, in order of first insertion, so the front is the next to
    // drop.
    std::deque<TMessageKey> Order;
};

TPersons& Persons()
{
    static TPersons persons;
    return persons;
}

constexpr std::size_t kKept = 4096;

} // namespace

void NoteOccupantPerson(IVxXMPPMessage* message)
{
    TVxXMPPMessageType type = XMPPmtNormal;
    if (!message || Failed(message->Get_MessageType(&type)) || type != XMPPmtChat)
        return;
    const WideString from = Field(message, &IVxXMPPMessage::Get_FromJID);
    const WideString to = Field(message, &IVxXMPPMessage::Get_ToJID);
    // The sender is tested first: a received message has the occupant there, a sent one in the
    // recipient.
    const WideString occupant = IsOccupantAddress(from) ? from : (IsOccupantAddress(to) ? to : WideString());
    if (occupant.empty())
        return;
    const WideString person = OccupantNow(occupant).RealJID;
    if (person.empty())
        return;
    TPersons& persons = Persons();
    // Noting the same key again replaces the person but keeps its place in Order. A second push
    // would let the older duplicate erase an entry still queued.
    const auto [at, added] = persons.ByMessage.insert_or_assign(KeyOf(message), person);
    if (added)
        persons.Order.push_back(at->first);
    // With 4096 keys held, a new one makes 4097 and drops the first noted from both containers.
    while (persons.Order.size() > kKept) {
        persons.ByMessage.erase(persons.Order.front());
        persons.Order.pop_front();
    }
}

WideString OccupantPersonOf(IVxXMPPMessage* message)
{
    if (!message)
        return {};
    const TPersons& persons = Persons();
    const auto at = persons.ByMessage.find(KeyOf(message));
    return at == persons.ByMessage.end() ? WideString() : at->second;
}

} // namespace vx::host
