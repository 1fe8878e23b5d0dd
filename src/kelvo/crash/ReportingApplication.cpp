// Delivers every thread's events; the nesting count and the retirement park are
// the main thread's alone.
#include "kelvo/crash/ReportingApplication.h"

#include "kelvo/base/Retirement.h"
#include "platform/loop/UnhandledException.h"

#include <QThread>

#include <memory>
#include <optional>

namespace vx::host {

namespace {
TVxApplication::AfterNotifyHook gAfterNotify = nullptr;
}

void TVxApplication::SetAfterNotify(AfterNotifyHook hook) { gAfterNotify = hook; }

bool TVxApplication::notify(QObject* receiver, QEvent* event)
{
    // Only the main thread's deliveries count: a worker thread's event (the
    // network's, a decoder's) is not a loop nested under the main thread's.
    const bool mainThread = QThread::currentThread() == thread();
    std::optional<TDeliveryScope> delivering;
    if (mainThread)
        delivering.emplace();
    if (event->type() == QEvent::DeferredDelete && mainThread && receiver->thread() == thread()) {
        // A retired window closed again asks to be deleted; the park frees it.
        if (IsParked(receiver))
            return true;
        // A delete asked for inside a nested loop (a window the user or a
        // disconnect closed while a box was open) would run in that loop,
        // under code still waiting for the loop to return: the object is
        // retired instead and freed at the outermost loop.
        if (InNestedLoop()) {
            Retire(std::unique_ptr<QObject>(receiver));
            return true;
        }
    }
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
