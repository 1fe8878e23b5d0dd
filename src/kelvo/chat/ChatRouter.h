// What both chat-window routers share: the matching rule that finds a
// conversation's frame, the guards against the user's own JID, and the
// members that only open a frame and hand it something. Each router says
// where its frames live. Main thread only.
#pragma once

#include "kelvo/chat/ChatFrame.h"
#include "kelvo/messages/MsgConcentrator.h"

#include <functional>
#include <memory>
#include <vector>

namespace vx::host {

class TVxJoinedRooms;

class TVxChatRouter : public TVxComponentInterface<IVxMsgConcentrator> {
public:
    TVxChatRouter();
    virtual ~TVxChatRouter();

    HRESULT OpenChat(const WideString& JID) override;
    HRESULT OpenChatWithText(const WideString& JID, const WideString& Text) override;
    HRESULT OpenTempRoom(const WideString& ServiceJID, const WideString& NickName, IVxWideStringList* JIDs) override;
    HRESULT OpenRoomAndInvite(IVxXMPPBKConference* Bookmark, IVxWideStringList* JIDs) override;
    HRESULT OpenRoom(IVxXMPPConferenceRoom* Room, QWidget** result) override;
    HRESULT ShowFileOffer(IVxXMPPFileTransferRecv* Offer) override;
    HRESULT SendFileTo(const WideString& JID) override;
    HRESULT ShowJingleSession(const WideString& JID, IUnknown* Session) override;
    HRESULT HasWindow(const WideString& JID, WordBool* result) override;
    HRESULT DeliverMessage(const WideString& JID, IVxXMPPMessage* Message) override;

    // The frame whose conversation the JID names: the first in creation
    // order. A room frame by its JID with resources compared; a one-to-one
    // frame with resources compared for an occupant of a room (open or
    // bookmarked) and for a full JID of a contact who is online, else by the
    // bare parts.
    TVxChatFrame* FindFrame(const WideString& jid) const;
    // Whether the bare JID is a room: open here, entered by this session (a
    // workgroup's room has no window) or bookmarked.
    bool IsRoomAddress(const WideString& bare) const;

    // After a CloseAll that left only conversations whose answer comes later
    // (their page is asked): `then` runs once the last of them has closed,
    // posted to the loop; never when one refuses or the next close starts.
    // False (and `then` dropped) when no answer is awaited.
    virtual bool AfterAnswers(std::function<void()> then)
    {
        (void)then;
        return false;
    }

protected:
    // The open frames in creation order.
    virtual std::vector<TVxChatFrame*> Frames() const = 0;
    // Finds or makes the conversation's frame and brings it to the front;
    // none without a frame factory.
    virtual TVxPeerChatFrame* OpenChatFrame(const WideString& jid) = 0;
    virtual TVxRoomChatFrame* OpenRoomFrame(IVxXMPPConferenceRoom* room) = 0;

    // OpenChat's work: none for the own full JID; a room's bare address
    // opens the room, not a conversation.
    TVxPeerChatFrame* OpenPeer(const WideString& jid);

private:
    // Whether the bare room address was opened as its room.
    bool OpenRoomOfAddress(const WideString& bare);

    std::unique_ptr<TVxJoinedRooms> FJoinedRooms;
};

// The program's router (MsgConcentrator) when it is one of these; else none.
TVxChatRouter* ProgramChatRouter();
// Whether the JID is an occupant of a room (a full address of a room the
// program's router knows): such a conversation is kept by the full address.
bool IsOccupantAddress(const WideString& jid);

// The router `main\chat\concentrator` asks for: the tabbed window when it is
// on, a window per conversation otherwise.
std::unique_ptr<TVxChatRouter> CreateChatRouter(bool tabbed);

} // namespace vx::host
