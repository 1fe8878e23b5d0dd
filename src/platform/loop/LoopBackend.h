// The seam between the message loop and whatever drives the main thread: the
// standalone backend here, or the program's Qt event loop. A backend wakes its
// clients on the main thread; clients tell it when their next timer is due.
#pragma once

#include <chrono>
#include <optional>

namespace vx {

// What a backend drives: one per module's loop.
class LoopClient {
public:
    // Main thread: delivers the queued messages and the timers that are due.
    virtual void DispatchPending() = 0;
    // Time until the client's next timer is due; none without timers.
    virtual std::optional<std::chrono::milliseconds> TimeToNextTimer() const = 0;

protected:
    ~LoopClient() = default;
};

class LoopBackend {
public:
    virtual ~LoopBackend() = default;

    // Main thread: a loop joins or leaves the backend.
    virtual void Attach(LoopClient& client) = 0;
    virtual void Detach(LoopClient& client) = 0;
    // Any thread: the clients have work (a message, a changed timer); the
    // main thread must call their DispatchPending soon and then ask again for
    // TimeToNextTimer. Must not block or call into the clients.
    virtual void Wake() = 0;
    // Main thread: waits at most `maxWait` for a wake-up or a due timer, then
    // lets every client dispatch. A wait of 0 only dispatches.
    virtual void ProcessPending(std::chrono::milliseconds maxWait) = 0;
    // Main thread: processes until Quit.
    virtual void Run() = 0;
    // Any thread: ends Run; a Quit before Run ends the next Run at once.
    virtual void Quit() = 0;
};

} // namespace vx
