// Main thread only.
#include "kelvo/chat/TabbedRouter.h"
#include "kelvo/chat/WindowRouter.h"

namespace vx::host {

// Creates the router for tabbed or separate mode; the caller owns the new object.
std::unique_ptr<TVxChatRouter> CreateChatRouter(bool tabbed)
{
    if (tabbed)
        return std::make_unique<TfrmMsgConcentrator>();
    return std::make_unique<TVxMsgConcentrator>();
}

} // namespace vx::host
