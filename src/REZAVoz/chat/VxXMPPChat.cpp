/*
 * Carries messages between the host and the core session. Outgoing messages end in SendStructMsg,
 * which checks the message, builds its element, lets the before-send hooks veto it, then sends and
 * announces it; chat-state notices go to the core session without hooks. Incoming stanzas reach
 * CallbackSendMsg, which wraps them in message objects and picks the events by type and content.
 * The constructor takes the callback and event handles both directions depend on, and the
 * destructor gives them back.
 */
#include "REZAVoz/chat/VxXMPPChat.h"

#include "REZAVoz/chat/VxXMPPMessage.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxXMPPEvent.h"

namespace vx {

namespace {

// The session object's state, through the service the host found it as.
bool SessionConnected()
{
    // Both views must agree: the service's session object says connected and the core session is
    // active. A missing object or a failed query counts as not connected.
    const ComPtr<IVxXMPPSession> session = XMPPService().As<IVxXMPPSession>();
    TVxXMPPSessionState state = XMPPssDisconnect;
    return session && Succeeded(session->Get_SessionState(&state)) && state == XMPPssConnected &&
           MainSession && MainSession->GetActive();
}

bool HasContent(const TJabberMessage& m, const WideString& html)
{
    return !m.Subject().empty() || !m.Body().empty() || !html.empty();
}

} // namespace

TVxXMPPChat::TVxXMPPChat()
{
    if (!MainSession)
        throw Exception("The XMPP core session does not exist");
    FEHMsgCallback = MainSession->RegisterCallback(
        "/packet/message", {[this](const std::string&, TXMLTag* tag) { CallbackSendMsg(tag); }, "TVxXMPPChat",
                            "CallbackSendMsg"});
    const std::pair<const char16_t*, std::int32_t*> events[] = {
        {EVENT_XMPP_MESSAGE_BEFORESEND, &FEHBeforSend},
        {EVENT_XMPP_MESSAGE_AFTERSEND, &FEHAfterSend},
        {EVENT_XMPP_MESSAGE_RECEIVE, &FEHRecevie},
        {EVENT_XMPP_MESSAGE_STATE_NOTIFY, &FEHStateNotify},
        {EVENT_XMPP_CONFERENCE_MESSAGE, &FEHGroupChatRecevie},
    };
    // The destructor does not run for an object whose constructor throws, so whatever was
    // registered so far is undone here; a handle still 0 was not taken.
    try {
        for (const auto& [path, handle] : events)
            OleCheck(RegisterEvent(path, handle));
    } catch (...) {
        for (const auto& [path, handle] : events)
            if (*handle != 0)
                RemoveEvent(*handle);
        MainSession->UnRegisterCallback(FEHMsgCallback);
        throw;
    }
}

TVxXMPPChat::~TVxXMPPChat()
{
    for (std::int32_t handle : {FEHBeforSend, FEHAfterSend, FEHRecevie, FEHStateNotify, FEHGroupChatRecevie})
        if (handle != 0)
            RemoveEvent(handle);
    // The core session may already be gone when the chat object is destroyed.
    if (MainSession)
        MainSession->UnRegisterCallback(FEHMsgCallback);
}

// Goes through SendStructMsg, so the length limit, the hooks and the connection checks hold here
// too. A message without recipient or content returns success and is not sent.
HRESULT TVxXMPPChat::SendMsg(const WideString& valToJID, const WideString& valSubject, const WideString& valMsg,
                             TVxXMPPMessageType valMsgType)
{
    return SafeCall([&] {
        ComPtr<TVxXMPPMessage> msg = MakeCom<TVxXMPPMessage>();
        OleCheck(msg->Set_FromJID(MainSession ? MainSession->GetFullJid() : WideString()));
        OleCheck(msg->Set_ToJID(valToJID));
        OleCheck(msg->Set_Subject(valSubject));
        OleCheck(msg->Set_Body(valMsg));
        OleCheck(msg->Set_MessageType(valMsgType));
        OleCheck(SendStructMsg(msg.Get()));
    });
}

HRESULT TVxXMPPChat::SendStructMsg(IVxXMPPMessage* pValMsg)
{
    return SafeCall([&] {
        if (!pValMsg)
            RaiseHResult(E_POINTER);
        TVxXMPPMessage* msg = InterfaceToObject<TVxXMPPMessage>(pValMsg);
        if (!msg)
            RaiseHResult(E_UNEXPECTED); // a message of another implementation
        const TJabberMessage& m = msg->JabberMessage();
        if (m.ToJID().empty() || !HasContent(m, msg->HtmlBody()))
            return;
        // Not connected: refused before any hook (the history) sees the message.
        if (!SessionConnected())
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        std::unique_ptr<TXMLTag> tag = msg->GetMessageTag();
        // The limit counts the whole element, markup included: 7086 units pass, 7087 are refused.
        if (tag->XML().size() > kMaxMessageXML)
            RaiseHResult(XMPP_E_MESSAGE_TOO_LONG);
        // The element is built: a hook may veto the send but not change it.
        Variant result(std::int32_t{0});
        {
            // The user's message is the user's; what the hooks do is theirs.
            const TJabberSession::THandSetAside hooks(MainSession);
            FireSyncEvent(FEHBeforSend, Variant(static_cast<IDispatch*>(pValMsg)), Variant(), &result);
        }
        // A veto is no error: the caller gets success, but nothing is sent and no after-send event
        // fires.
        if (result.ToInt32() == -1)
            return;
        // The hooks were given the message object itself and may have emptied it, and the
        // connection may have dropped while they ran, so both checks are repeated. Their other
        // edits do not reach the element built above.
        if (m.ToJID().empty() || !HasContent(m, msg->HtmlBody()))
            return;
        if (!SessionConnected())
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        // Whether it is the user's own is the host's to say (its entry marks
        // what the user sends from its windows): a plugin's message is not.
        MainSession->SendTag(std::move(tag));
        FireAsyncNoResultEvent(FEHAfterSend, Variant(static_cast<IDispatch*>(pValMsg)), Variant());
    });
}

HRESULT TVxXMPPChat::NewMessage(IVxXMPPMessage** ppValMsg)
{
    return SafeCall([&] { *ppValMsg = MakeCom<TVxXMPPMessage>().As<IVxXMPPMessage>().Detach(); });
}

HRESULT TVxXMPPChat::SendChatNotify(const WideString& valToJID, TVxXMPPChatStateNotify valChatStateNotify)
{
    return SafeCall([&] {
        // The value indexes the name table below, so it must be in range first.
        if (valChatStateNotify < XMPPcsnActive || valChatStateNotify > XMPPcsnGone)
            RaiseHResult(E_INVALIDARG);
        if (valToJID.empty())
            return;
        if (!MainSession)
            throw Exception("Invalid stream");
        auto tag = std::make_unique<TXMLTag>(u"message");
        tag->setAttribute(u"to", valToJID);
        tag->setAttribute(u"type", u"chat");
        TXMLTag* x = tag->AddTagNS(u"x", u"jabber:x:event");
        x->AddTag(C_MESSAGE_NOTIFY_ARRAY[valChatStateNotify]);
        x->AddTag(u"id");
        MainSession->SendTag(std::move(tag));
    });
}

void TVxXMPPChat::CallbackSendMsg(TXMLTag* tag)
{
    if (!tag)
        return;
    ComPtr<TVxXMPPMessage> msg = MakeCom<TVxXMPPMessage>();
    msg->SetJabberMessage(*tag);
    TVxXMPPMessageType type = XMPPmtNormal;
    OleCheck(msg->Get_MessageType(&type));
    const WideString from = msg->JabberMessage().FromJID();
    if (const TXMLTag* x = tag->GetFirstTag(u"x")) {
        if (type == XMPPmtError)
            return;
        if (x->AttributeView(u"xmlns") == u"jabber:x:event") {
            // The first name found wins, and its index is the state reported to the host.
            for (std::int32_t i = 0; i < 5; ++i)
                if (x->TagExists(C_MESSAGE_NOTIFY_ARRAY[i])) {
                    FireAsyncNoResultEvent(FEHStateNotify, Variant(from), Variant(i));
                    break;
                }
        }
    }
    // A bare chat-state notice ends here, as it has nothing to show as a message.
    if (!HasContent(msg->JabberMessage(), msg->HtmlBody()))
        return;
    const Variant message(msg.As<IDispatch>());
    // Room messages have their own event and leave before the paused notice below.
    if (type == XMPPmtGroupChat) {
        FireAsyncNoResultEvent(FEHGroupChatRecevie, message, Variant());
        return;
    }
    FireAsyncNoResultEvent(FEHRecevie, message, Variant());
    // A chat message that has arrived means its sender is no longer typing. One with the state
    // name at index 0 and the body "hi" fires state 0, then the receive event, then paused.
    if (type == XMPPmtChat)
        FireAsyncNoResultEvent(FEHStateNotify, Variant(from), Variant(std::int8_t{XMPPcsnPaused}));
}

} // namespace vx
