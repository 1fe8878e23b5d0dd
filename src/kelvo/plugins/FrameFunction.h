// The host functions plugins reach through IVxFrameFunction: open a chat,
// show a message box, show a notice. One instance serves every plugin.
// Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"

#include <functional>

namespace vx::host {

class TVxFrameFunction : public VxImplements<TVxDispatchObject, IVxFrameFunction> {
public:
    // VxctShowChatBox with a text in wParam opens that JID's chat with lParam's
    // text in its composer; other commands and parameters do nothing. Fails
    // while there is no chat router.
    HRESULT Execute(TVxCommandType command, const Variant& wParam, const Variant& lParam, Variant* result) override;
    // Caption, message and type (0, 1, 2 plain boxes; 4, 5, 6 OK/Cancel
    // questions answering VxmrYes or VxmrNo; any other type shows nothing and
    // leaves the answer as it was).
    HRESULT ShowMessageBox(const WideString& caption, const WideString& text, TVxVxMessageBoxType kind,
                           TVxMessageBoxResult* result) override;
    // Does nothing.
    HRESULT ShowNotifyMessage(const WideString& caption, const WideString& text, std::int32_t value) override;
};

// The shared instance, made on first use and kept until the program ends.
IVxFrameFunction* GetFrameFunction();

// The chat-window router's "open the chat of a JID with a text in its
// composer"; none until the router exists.
using TVxOpenChatWithText = std::function<void(const WideString& jid, const WideString& text)>;
void SetOpenChatWithText(TVxOpenChatWithText open);

} // namespace vx::host
