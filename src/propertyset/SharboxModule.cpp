/*
 * Two process-wide atomic counters, changed by object lifetimes and server locks, answer whether
 * the module may be unloaded.
 */
#include "propertyset/SharboxModule.h"

#include <atomic>

namespace sharbox {

namespace {
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};
} // namespace

void ModuleObjectCreated() { ++liveObjects; }
void ModuleObjectDestroyed() { --liveObjects; }

void ModuleLockServer(bool lock)
{
    if (lock)
        ++serverLocks;
    else
        --serverLocks;
}

bool ModuleCanUnload()
{
    // A lock count below zero also counts as unlocked.
    return liveObjects.load() == 0 && serverLocks.load() <= 0;
}

} // namespace sharbox
