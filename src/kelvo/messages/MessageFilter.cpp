// The pool's filters. Main thread only.
#include "kelvo/messages/MessageFilter.h"

#include "VxCommon/VxUtils.h"

namespace vx::host {

HRESULT TMessageFilterController::Process(IVxXMPPMessage* pValMsg, WordBool* handled)
{
    *handled = VARIANT_FALSE;
    return SafeCall([&] {
        bool claimed = false;
        if (OnProcess)
            OnProcess(pValMsg, claimed);
        *handled = claimed ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

HRESULT TVxMessageFilter::Process(IVxXMPPMessage* pValMsg, WordBool* handled)
{
    *handled = VARIANT_FALSE;
    return SafeCall([&] {
        TVxXMPPMessageType type = XMPPmtChat;
        OleCheck(pValMsg->Get_MessageType(&type));
        if (type == XMPPmtChat || type == XMPPmtGroupChat)
            return;
        WideString from;
        OleCheck(pValMsg->Get_FromJID(&from));
        const WideString own = ownFullJID_ ? ownFullJID_() : WideString();
        if (!own.empty() && SameJID(from, own, true))
            return;
        if (showPopup_)
            showPopup_(pValMsg);
    });
}

} // namespace vx::host
