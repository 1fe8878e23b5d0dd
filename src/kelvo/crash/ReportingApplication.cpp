// Main thread only.
#include "kelvo/crash/ReportingApplication.h"

#include "platform/loop/UnhandledException.h"

namespace vx::host {

bool TVxApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace vx::host
