// Stand-in for the message notices: log lines only. Main thread only.
#include "kelvo/messages/Notices.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"

#include <string>

namespace vx::host {

// The sender only: a message's text stays out of the log.
void ShowMessagePopup(std::int32_t kind, IVxXMPPMessage* message, std::int32_t lifeTime)
{
    WideString from;
    if (message)
        (void)message->Get_FromJID(&from);
    DebugMsg("ShowMessagePopup: kind " + std::to_string(kind) + " from " + WideToUtf8(from) + " for " +
             std::to_string(lifeTime) + " ms");
}

} // namespace vx::host
