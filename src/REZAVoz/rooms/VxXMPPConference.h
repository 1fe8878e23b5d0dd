// TVxXMPPConference: the group-chat face of a discovered service entity that
// offers multi-user chat. It makes the room objects (one per room name), keeps
// the list of them and asks the service for a unique room name. Main thread only.
#pragma once

#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/rooms/RoomsTypes.h"

#include <memory>
#include <vector>

namespace vx {

class TXMLTag;
class TVxXMPPConferenceRoom;

class TVxXMPPConference : public VxImplements<TVxXMPPBaseService, IVxXMPPConference> {
public:
    using VxImplements::VxImplements;
    ~TVxXMPPConference() override;

    HRESULT CreateRoom(const WideString& valRoomName, IVxXMPPConferenceRoom** result) override;
    HRESULT QueryTempRoomName(WideString* result) override;

    void AddRoom(TVxXMPPConferenceRoom* room);
    void RemoveRoom(TVxXMPPConferenceRoom* room);
    // The room of that prepared address, held, or none. A room whose last
    // reference has gone (its destructor leaving the room) is none.
    ComPtr<TVxXMPPConferenceRoom> SearchRoom(WideStringView roomJID) const;
    const std::vector<TVxXMPPConferenceRoom*>& Rooms() const noexcept { return FList; }

private:
    std::vector<TVxXMPPConferenceRoom*> FList; // not counted: each room takes itself out; taken with LiveRef
};

// An IQ "set" with a fresh id to the address, holding a "query" of muc#admin.
std::unique_ptr<TXMLTag> CreateRoolTag(const WideString& jid);

// Makes the service entities offer IVxXMPPConference. Main thread, at load.
void InstallConferenceFeature();

} // namespace vx
