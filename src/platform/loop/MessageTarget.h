// A hidden-window stand-in: a handle that messages and timers are addressed
// to, and the procedure that receives them on the main thread. Destroying the
// target kills its timers; messages still queued for it are dropped. A target
// whose messages stand for something it holds (a queued record) names a drop
// procedure too: it hears of each message the loop's end drops, so it can
// let go of what the message stood for.
#pragma once

#include "platform/loop/Message.h"

namespace vx {

class MessageTarget {
public:
    explicit MessageTarget(WindowProc proc = {}, DropProc dropped = {});
    ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    HWND Handle() const noexcept { return handle_; }
    // Replaces the window procedure; an empty one answers 0 to everything.
    void SetProcedure(WindowProc proc);

private:
    HWND handle_;
};

} // namespace vx
