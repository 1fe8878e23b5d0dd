// The storm of a test build: inside each nested loop it meets, everything a
// login holds is ended at once (the connection, the roster, the rooms'
// occupants, the calls and transfers), as a disconnect may do at any moment,
// so that code resuming after the loop shows whether it survives. The pieces
// that hold such objects register how to end them; nothing is kept unless a
// test build armed the storm first. Main thread only.
#pragma once

#include <functional>

namespace vx::storm {

enum class Step {
    Disconnect,       // every connection goes through its own disconnect
    WipeRoster,       // the contact list empties
    RoomsUnavailable, // every occupant of every room leaves
    EndSessions,      // every call, file and desktop session ends
};

// Whether a test build armed the storm; until then hooks keep nothing.
bool Armed() noexcept;
void Arm() noexcept;

// Called when a pump of the message loop starts (a synchronous request
// waiting for its answer); the test build's storm sets it.
using PumpHook = void (*)();
void SetPumpHook(PumpHook hook) noexcept;
PumpHook CurrentPumpHook() noexcept;

// How one object ends its part, held as long as the object lives: `act`
// ends it, `settled` (optional) says whether what `act` started is over (a
// disconnect completes in events that follow).
class THook {
public:
    THook(Step step, std::function<void()> act, std::function<bool()> settled = {});
    ~THook();
    THook(const THook&) = delete;
    THook& operator=(const THook&) = delete;

private:
    bool registered_ = false;
};

// Runs the step of every hook registered now; a hook taken away meanwhile
// (its object freed by an earlier one) is skipped. How many ran.
int Run(Step step);
// Whether every hook of the step that can tell has settled.
bool Settled(Step step);

} // namespace vx::storm
