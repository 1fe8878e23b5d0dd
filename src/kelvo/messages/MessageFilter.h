// The filters of the message pool: the controller through which a plain owner
// (a window, a list) takes part in the chain, and the pool's own filter,
// which queues a notice for messages no chat window shows. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/messages/VxMessageFilter.h"

#include <functional>

namespace vx::host {

// (message, handled): set handled to claim the message.
using TVxMessageFilterEvent = std::function<void(IVxXMPPMessage* message, bool& handled)>;

class TMessageFilterController : public VxImplements<TVxDispatchObject, IVxMessageFilter> {
public:
    TMessageFilterController() = default;
    explicit TMessageFilterController(TVxMessageFilterEvent onProcess) : OnProcess(std::move(onProcess)) {}

    // handled starts false; an exception of the handler becomes the failure
    // code and leaves handled false.
    HRESULT Process(IVxXMPPMessage* pValMsg, WordBool* handled) override;

    TVxMessageFilterEvent OnProcess;
};

// Never claims a message. For one that is neither chat nor group chat and
// does not come from the user's own full JID it asks `showPopup` for a notice.
class TVxMessageFilter : public VxImplements<TVxDispatchObject, IVxMessageFilter> {
public:
    TVxMessageFilter(std::function<WideString()> ownFullJID, std::function<void(IVxXMPPMessage*)> showPopup)
        : ownFullJID_(std::move(ownFullJID)), showPopup_(std::move(showPopup)) {}

    HRESULT Process(IVxXMPPMessage* pValMsg, WordBool* handled) override;

private:
    std::function<WideString()> ownFullJID_;
    std::function<void(IVxXMPPMessage*)> showPopup_;
};

} // namespace vx::host
