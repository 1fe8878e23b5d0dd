// The conference service object: rooms by name, unique room names, and the
// administration request the rooms build on.
#include "REZAVoz/rooms/VxXMPPConference.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/rooms/RoomPresence.h"
#include "REZAVoz/rooms/VxXMPPConferenceRoom.h"
#include "REZAVoz/session/VxXMPPIQ.h"

#include <algorithm>

namespace vx {

// Hands out one room object per address and keeps a plain list of them for lookup. CreateRoom
// turns a name into an address, looks for a live room of that address and makes one only if there
// is none; the room enters itself through AddRoom and takes itself out through RemoveRoom. The
// list owns nothing, so a pointer from it must go through LiveRef before use.
TVxXMPPConference::~TVxXMPPConference() = default;

HRESULT TVxXMPPConference::CreateRoom(const WideString& valRoomName, IVxXMPPConferenceRoom** result)
{
    return SafeCall([&] {
        *result = nullptr;
        // A name that is no address part is refused before anything is made.
        const std::optional<WideString> jid = MakeRoomJID(valRoomName, Service().JID());
        if (!jid)
            RaiseHResult(E_INVALIDARG);
        if (const ComPtr<TVxXMPPConferenceRoom> room = SearchRoom(*jid)) {
            *result = room.As<IVxXMPPConferenceRoom>().Detach();
            return;
        }
        // The constructor already puts the room in FList, still without an address; SetJID then
        // gives it one and starts its listeners.
        ComPtr<TVxXMPPConferenceRoom> room = MakeCom<TVxXMPPConferenceRoom>(this);
        room->SetJID(*jid);
        *result = room.As<IVxXMPPConferenceRoom>().Detach();
    });
}

HRESULT TVxXMPPConference::QueryTempRoomName(WideString* result)
{
    return SafeCall([&] {
        TVxXMPPIQ iq;
        iq.SetToJID(Service().JID());
        iq.SetIQType(XMPPiqGet);
        iq.SetQueryTag(std::make_unique<TXMLTag>(u"unique"));
        iq.SetXMLNS(u"http://jabber.org/protocol/muc#unique");
        const TXMLTag* answer = iq.SendSync();
        WideString name;
        // No answer, an error or an answer without the element all give an empty name with a
        // successful result, so the caller tests the text.
        if (answer && !WideSameText(answer->AttributeView(u"type"), u"error"))
            if (const TXMLTag* unique = answer->GetFirstTag(u"unique"))
                name = unique->Data();
        *result = name;
    });
}

void TVxXMPPConference::AddRoom(TVxXMPPConferenceRoom* room) { FList.push_back(room); }

void TVxXMPPConference::RemoveRoom(TVxXMPPConferenceRoom* room)
{
    FList.erase(std::remove(FList.begin(), FList.end(), room), FList.end());
}

ComPtr<TVxXMPPConferenceRoom> TVxXMPPConference::SearchRoom(WideStringView roomJID) const
{
    // A room in its destructor is still listed until it removes itself; LiveRef yields nothing for
    // it, and the search goes on.
    for (TVxXMPPConferenceRoom* room : FList)
        if (room->JID() == roomJID)
            if (ComPtr<TVxXMPPConferenceRoom> held = LiveRef(room))
                return held;
    return nullptr;
}

std::unique_ptr<TXMLTag> CreateRoolTag(const WideString& jid)
{
    auto iq = std::make_unique<TXMLTag>(u"iq");
    iq->setAttribute(u"type", u"set");
    // Without a session the request still gets built, with an empty id.
    iq->setAttribute(u"id", MainSession ? MainSession->generateID() : WideString());
    iq->setAttribute(u"to", jid);
    iq->AddTagNS(u"query", u"http://jabber.org/protocol/muc#admin");
    return iq;
}

void InstallConferenceFeature()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    AddServiceFeature({IVxXMPPConference::iid, {u"http://jabber.org/protocol/muc"}, [](TVxXMPPService& s) {
                           return ComPtr<TVxXMPPBaseService>(MakeCom<TVxXMPPConference>(s));
                       }});
}

} // namespace vx
