// The program's one chat-window router. Main thread only.
#include "kelvo/messages/MsgConcentrator.h"

#include <utility>

namespace vx::host {

namespace {

// Held without a reference of its own, so it must be set back to null before the router goes.
IVxMsgConcentrator* gMsgConcentrator = nullptr;

} // namespace

IVxMsgConcentrator* MsgConcentrator() { return gMsgConcentrator; }
void SetMsgConcentrator(IVxMsgConcentrator* router) { gMsgConcentrator = router; }

namespace {

WideString& WantedPerson()
{
    static WideString person;
    return person;
}

} // namespace

// The exchange swaps the new person in and keeps the old one, so nested objects unwind in reverse
// order: B inside A ends and A counts again.
TWantedOccupantPerson::TWantedOccupantPerson(WideString person)
    : FPrevious(std::exchange(WantedPerson(), std::move(person)))
{
}

TWantedOccupantPerson::~TWantedOccupantPerson() { WantedPerson() = std::move(FPrevious); }

const WideString& TWantedOccupantPerson::Now() { return WantedPerson(); }

} // namespace vx::host
