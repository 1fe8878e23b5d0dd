// A router that opens no window: it writes each request to the log and
// answers that no conversation is open. It stands in until the chat windows
// exist. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/messages/MsgConcentrator.h"

namespace vx::host {

class TVxLogConcentrator : public VxImplementsUnknown<TVxInterfacedObject, IVxMsgConcentrator> {
public:
    HRESULT OpenChat(const WideString& JID) override;
    HRESULT OpenChatWithText(const WideString& JID, const WideString& Text) override;
    HRESULT OpenTempRoom(const WideString& ServiceJID, const WideString& NickName, IVxWideStringList* JIDs) override;
    HRESULT OpenRoomAndInvite(IVxXMPPBKConference* Bookmark, IVxWideStringList* JIDs) override;
    HRESULT OpenRoom(IVxXMPPConferenceRoom* Room, QWidget** result) override;
    HRESULT ShowFileOffer(IVxXMPPFileTransferRecv* Offer) override;
    HRESULT SendFileTo(const WideString& JID) override;
    HRESULT ShowJingleSession(const WideString& JID, IUnknown* Session) override;
    HRESULT CloseAll() override;
    HRESULT GetCount(std::int32_t* result) override;
    HRESULT HasWindow(const WideString& JID, WordBool* result) override;
    HRESULT DeliverMessage(const WideString& JID, IVxXMPPMessage* Message) override;
};

} // namespace vx::host
