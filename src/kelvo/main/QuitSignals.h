// SIGTERM, SIGINT and SIGHUP as a request to quit on the main thread. The
// signal handler only writes the signal's number to a pipe; a socket notifier
// on the main loop reads it there and calls the program's handler, so the
// program ends through its own exit (settings saved, the single-instance
// socket removed) instead of dying where the signal found it.
#pragma once

#include "platform/sys/FileDescriptor.h"

#include <array>
#include <csignal>
#include <functional>
#include <iterator>
#include <memory>

class QSocketNotifier;

namespace vx::host {

class TQuitSignals {
public:
    // The signals caught (those not ignored when the program started).
    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

    // Main thread, with the Qt application made; one at a time. `onSignal`
    // runs on the main thread, through its loop, once for each signal caught.
    // Raises vx::Exception when the pipe cannot be made.
    explicit TQuitSignals(std::function<void(int signal)> onSignal);
    // The signals get back the handlers they had.
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

private:
    static std::array<int, 2> MakePipe();
    TQuitSignals(std::function<void(int)> onSignal, std::array<int, 2> pipe);
    void Drain();

    FileDescriptor read_;
    FileDescriptor write_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> onSignal_;
    struct sigaction previous_[std::size(Signals)] = {};
};

} // namespace vx::host
