#include "kelvo/core/QtLoopBackend.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vx::host {

namespace {

const QEvent::Type wakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

TQtLoopBackend::TQtLoopBackend()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { DispatchClients(); });
}

TQtLoopBackend::~TQtLoopBackend()
{
    // A wake-up still queued for this object goes with it.
    QCoreApplication::removePostedEvents(this, wakeEventType);
}

void TQtLoopBackend::Attach(LoopClient& client)
{
    clients_.push_back(&client);
    Wake();
}

void TQtLoopBackend::Detach(LoopClient& client)
{
    std::erase(clients_, &client);
    if (clients_.empty())
        timer_.stop();
}

void TQtLoopBackend::Wake()
{
    // One wake-up in Qt's queue at a time; it is taken off before the clients
    // dispatch, so work queued during the dispatch wakes again.
    if (!wakePosted_.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(wakeEventType));
}

void TQtLoopBackend::customEvent(QEvent* event)
{
    if (event->type() != wakeEventType)
        return;
    wakePosted_ = false;
    if (quit_.load() && !runLoops_.empty()) {
        quit_ = false;
        runLoops_.back()->quit();
    }
    DispatchClients();
}

void TQtLoopBackend::DispatchClients()
{
    ++rounds_;
    const std::vector<LoopClient*> clients = clients_;
    for (LoopClient* c : clients)
        if (std::find(clients_.begin(), clients_.end(), c) != clients_.end())
            c->DispatchPending();
    ScheduleTimer();
}

void TQtLoopBackend::ScheduleTimer()
{
    std::optional<std::chrono::milliseconds> next;
    for (const LoopClient* c : clients_)
        if (const auto t = c->TimeToNextTimer())
            next = next ? std::min(*next, *t) : *t;
    if (!next) {
        timer_.stop();
        return;
    }
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(next->count(), 0, std::numeric_limits<int>::max());
    timer_.start(static_cast<int>(ms));
}

void TQtLoopBackend::ProcessPending(std::chrono::milliseconds maxWait)
{
    std::chrono::milliseconds wait = maxWait;
    for (const LoopClient* c : clients_)
        if (const auto t = c->TimeToNextTimer())
            wait = std::min(wait, *t);
    const std::uint64_t before = rounds_;
    if (wait > std::chrono::milliseconds::zero() && !wakePosted_.load()) {
        // Waits in Qt, so windows repaint and Qt's own timers fire meanwhile;
        // any event, the wake-up included, ends the wait.
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        if (wait < std::chrono::milliseconds::max()) {
            const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, std::numeric_limits<int>::max());
            limit.start(static_cast<int>(ms));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // One round per call: when Qt delivered the wake-up or the timer, the
    // clients have had theirs.
    if (rounds_ == before)
        DispatchClients();
}

void TQtLoopBackend::Run()
{
    if (quit_.exchange(false))
        return;
    QEventLoop loop;
    runLoops_.push_back(&loop);
    loop.exec();
    runLoops_.pop_back();
}

void TQtLoopBackend::Quit()
{
    quit_ = true;
    // The wake-up may already be queued; the flag is seen when it arrives.
    wakePosted_ = false;
    Wake();
}

} // namespace vx::host
