// The message loop's backend over Qt's event loop, so that the program's
// windows and the library's messages and timers share one main thread. Wake
// and Quit come from any thread; everything else runs on the main thread.
#pragma once

#include "platform/loop/LoopBackend.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <vector>

class QEventLoop;

namespace vx::host {

class TQtLoopBackend final : public QObject, public LoopBackend {
public:
    // On the main thread, after the Qt application exists.
    TQtLoopBackend();
    ~TQtLoopBackend() override;
    TQtLoopBackend(const TQtLoopBackend&) = delete;
    TQtLoopBackend& operator=(const TQtLoopBackend&) = delete;

    void Attach(LoopClient& client) override;
    void Detach(LoopClient& client) override;
    void Wake() override;
    void ProcessPending(std::chrono::milliseconds maxWait) override;
    void Run() override;
    void Quit() override;

protected:
    void customEvent(QEvent* event) override;

private:
    void DispatchClients();
    // Arms the timer for the clients' next due timer.
    void ScheduleTimer();

    std::atomic<bool> wakePosted_{false};
    std::atomic<bool> quit_{false};
    std::vector<LoopClient*> clients_;
    std::uint64_t rounds_ = 0;
    QTimer timer_;
    std::vector<QEventLoop*> runLoops_;
};

} // namespace vx::host
