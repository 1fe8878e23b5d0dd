// The chat-window router: where a conversation is shown and how its window is
// found again. Everything that opens or finds a conversation goes through the
// one router the main window makes (MsgConcentrator). Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <cstdint>

class QWidget;

namespace vx {

// Plain interface (no dispatch part); members in slot order.
struct IVxMsgConcentrator : IUnknown {
    static constexpr GUID iid = "{51271D6B-EDDD-4862-A128-D0B696797C1A}"_guid;
    virtual HRESULT OpenChat(const WideString& JID) = 0;
    virtual HRESULT OpenChatWithText(const WideString& JID, const WideString& Text) = 0;
    virtual HRESULT OpenTempRoom(const WideString& ServiceJID, const WideString& NickName,
                                 IVxWideStringList* JIDs) = 0;
    virtual HRESULT OpenRoomAndInvite(IVxXMPPBKConference* Bookmark, IVxWideStringList* JIDs) = 0;
    // Answers the room frame's control; none when no window came up.
    virtual HRESULT OpenRoom(IVxXMPPConferenceRoom* Room, QWidget** result) = 0;
    virtual HRESULT ShowFileOffer(IVxXMPPFileTransferRecv* Offer) = 0;
    virtual HRESULT SendFileTo(const WideString& JID) = 0;
    virtual HRESULT ShowJingleSession(const WideString& JID, IUnknown* Session) = 0;
    // Each window may refuse; GetCount tells what stayed.
    virtual HRESULT CloseAll() = 0;
    virtual HRESULT GetCount(std::int32_t* result) = 0;
    virtual HRESULT HasWindow(const WideString& JID, WordBool* result) = 0;
    virtual HRESULT DeliverMessage(const WideString& JID, IVxXMPPMessage* Message) = 0;
};

} // namespace vx

namespace vx::host {

// The program's one router; none until the main window sets it, cleared when
// the main window goes.
IVxMsgConcentrator* MsgConcentrator();
void SetMsgConcentrator(IVxMsgConcentrator* router);

// While one lives: the occupant's window found or opened is the one with
// this person (a real address), whoever holds the nickname now. A notice or
// a list row of an occupant who left opens the window of the one who wrote.
class TWantedOccupantPerson {
public:
    explicit TWantedOccupantPerson(WideString person);
    ~TWantedOccupantPerson();
    TWantedOccupantPerson(const TWantedOccupantPerson&) = delete;
    TWantedOccupantPerson& operator=(const TWantedOccupantPerson&) = delete;
    // The person asked for now; empty: whoever holds the nickname.
    static const WideString& Now();

private:
    WideString FPrevious;
};

} // namespace vx::host
