// TVxXMPPChat: the chat object of a login. It sends messages and chat-state
// notices and turns every incoming message stanza into host events
// ("/event/xmpp/message/..." and "/event/xmpp/conference/message").
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <string>

namespace vx {

class TXMLTag;

// The serialised element is longer than 7086 UTF-16 units.
inline constexpr HRESULT XMPP_E_MESSAGE_TOO_LONG = MakeHResult(0x80049F62);
inline constexpr std::size_t kMaxMessageXML = 7086;

class TVxXMPPChat : public VxImplements<TVxDispatchObject, IVxXMPPChat> {
public:
    // Listens for messages on the core session, then registers its five events.
    TVxXMPPChat();
    ~TVxXMPPChat() override;

    HRESULT SendMsg(const WideString& valToJID, const WideString& valSubject, const WideString& valMsg,
                    TVxXMPPMessageType valMsgType) override;
    HRESULT SendStructMsg(IVxXMPPMessage* pValMsg) override;
    HRESULT NewMessage(IVxXMPPMessage** ppValMsg) override;
    HRESULT SendChatNotify(const WideString& valToJID, TVxXMPPChatStateNotify valChatStateNotify) override;

private:
    void CallbackSendMsg(TXMLTag* tag);

    std::int32_t FEHMsgCallback = -1;
    std::int32_t FEHBeforSend = 0;
    std::int32_t FEHAfterSend = 0;
    std::int32_t FEHRecevie = 0;
    std::int32_t FEHStateNotify = 0;
    std::int32_t FEHGroupChatRecevie = 0;
    TVxModuleObject FModuleObject;
};

} // namespace vx
