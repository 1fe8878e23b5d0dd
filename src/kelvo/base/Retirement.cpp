// Retirement of windows and per-login objects, freed at the outermost loop.
// Main thread only.
#include "kelvo/base/Retirement.h"

#include "platform/loop/MessageLoop.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace vx::host {

namespace {

// A parked object and a guard that sees Qt free it: a parked window that is
// closed again (a deferred delete of its own) must not be freed twice.
struct TParkedObject {
    std::unique_ptr<QObject> object;
    QPointer<QObject> alive;
};

struct TParked {
    std::vector<TParkedObject> objects;
    std::vector<std::shared_ptr<void>> others;
    bool flushPosted = false;
};

// Never destroyed: what is still parked when the program ends goes with the
// process, not after the application object is gone.
TParked& Parked()
{
    static TParked& parked = *new TParked;
    return parked;
}

// While a nested loop runs the flush looks again now and then: the loop may
// last as long as the user keeps a dialog open.
constexpr int kRetryMs = 20;

void PostFlush(int delayMs)
{
    TParked& parked = Parked();
    if (parked.flushPosted || !QCoreApplication::instance())
        return;
    parked.flushPosted = true;
    QTimer::singleShot(delayMs, QCoreApplication::instance(), [] {
        Parked().flushPosted = false;
        if (!FlushRetired())
            PostFlush(kRetryMs);
    });
}

// The dialogs and menus over the widget answer "rejected" now: code waiting
// in their exec resumes as soon as this delivery returns.
void RejectOpenOver(QWidget& widget)
{
    for (QDialog* dialog : widget.findChildren<QDialog*>())
        if (dialog->isVisible())
            dialog->reject();
    for (QMenu* menu : widget.findChildren<QMenu*>())
        if (menu->isVisible())
            menu->close();
}

} // namespace


bool InNestedLoop() noexcept
{
    // The outermost loop is the program's event loop, or whatever a test
    // runs from its own body (a pump, a dialog, processing events). Below the
    // caller's own delivery, a second delivery (a handler that runs a loop),
    // a second pump or event loop, or a pump and an event loop together mean
    // code is waiting for a nested loop to return.
    const QThread* thread = QThread::currentThread();
    const int loops = thread ? thread->loopLevel() : 0;
    const int pumps = MessageLoop::PumpDepth();
    return MessageLoop::DeliveryDepth() > 1 || pumps > 1 || loops > 1 || (pumps > 0 && loops > 0);
}

void Retire(std::unique_ptr<QObject>&& object)
{
    if (!object)
        return;
    if (auto* widget = qobject_cast<QWidget*>(object.get())) {
        RejectOpenOver(*widget);
        // The park owns it now: closing it again frees nothing.
        widget->setAttribute(Qt::WA_DeleteOnClose, false);
        widget->hide();
    }
    // A delete asked for before (the window was closing) is the park's now.
    QCoreApplication::removePostedEvents(object.get(), QEvent::DeferredDelete);
    QPointer<QObject> alive(object.get());
    Parked().objects.push_back({std::move(object), std::move(alive)});
    PostFlush(0);
}

bool IsParked(const QObject* object) noexcept
{
    for (const TParkedObject& parked : Parked().objects)
        if (parked.object.get() == object)
            return true;
    return false;
}

bool IsRetired(const QObject* object) noexcept
{
    for (; object; object = object->parent())
        if (IsParked(object))
            return true;
    return false;
}

void Park(std::shared_ptr<void> object)
{
    if (!object)
        return;
    Parked().others.push_back(std::move(object));
    PostFlush(0);
}

bool FlushRetired()
{
    TParked& parked = Parked();
    if (InNestedLoop())
        return parked.objects.empty() && parked.others.empty();
    // Freeing one may retire others (a window's children, their stores):
    // they are taken in the next round.
    while (!parked.objects.empty() || !parked.others.empty()) {
        std::vector<TParkedObject> objects = std::move(parked.objects);
        std::vector<std::shared_ptr<void>> others = std::move(parked.others);
        parked.objects.clear();
        parked.others.clear();
        // Newest first, as the owners would have freed them.
        while (!objects.empty()) {
            // Freed by Qt meanwhile (outside the program's application): not again.
            if (!objects.back().alive)
                (void)objects.back().object.release();
            objects.pop_back();
        }
        while (!others.empty())
            others.pop_back();
    }
    return true;
}

std::size_t RetiredCount() noexcept { return Parked().objects.size() + Parked().others.size(); }

} // namespace vx::host
