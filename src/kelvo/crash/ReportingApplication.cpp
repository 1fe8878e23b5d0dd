// Main thread only.
#include "kelvo/crash/ReportingApplication.h"

#include "kelvo/base/Retirement.h"
#include "platform/loop/UnhandledException.h"

namespace vx::host {

namespace {
TVxApplication::AfterNotifyHook gAfterNotify = nullptr;
}

void TVxApplication::SetAfterNotify(AfterNotifyHook hook) { gAfterNotify = hook; }

bool TVxApplication::notify(QObject* receiver, QEvent* event)
{
    const TDeliveryScope delivering;
    // A retired window closed again asks to be deleted; the park frees it.
    if (event->type() == QEvent::DeferredDelete && IsParked(receiver))
        return true;
    try {
        const bool result = QApplication::notify(receiver, event);
        if (gAfterNotify)
            gAfterNotify(receiver, event);
        return result;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace vx::host
