// The chat window service of one one-to-one conversation: plugins run the
// window's commands, paste into its view, insert pictures into its composer
// and read the peer's JID, the session and the event bus. The frame binds it
// while it lives; unbound, every member does nothing. Main thread only.
#pragma once

#include "VxCommon/VxInterfaceBaseService.h"
#include "kelvo/com/VxChatWindowLibrary.h"

namespace vx::host {

class TfrmChat;

class TVxChatWindowService : public VxImplements<TVxInterfaceBaseService, IVxChatWindowService> {
public:
    TVxChatWindowService() = default;

    // The frame whose service this is; none unbinds it.
    void Bind(TfrmChat* frame) { FFrame = frame; }
    TfrmChat* Frame() const { return FFrame; }

    // Tool-bar buttons run even while disabled or hidden, menu items only
    // while enabled; other values do nothing.
    HRESULT Execute(TVxChatWindowCommand valCommand) override;
    HRESULT AppendMessageLog(const WideString& valMessage, WordBool valIsHtml) override;
    // Stores the file as a custom face and inserts its picture into the
    // composer; a missing file inserts nothing.
    HRESULT InsertImage(const WideString& valImage) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_XMPPSession(IDispatch** result) override;
    HRESULT Get_EventDispatch(IVxEventDispatch** result) override;

private:
    TfrmChat* FFrame = nullptr;
};

} // namespace vx::host
