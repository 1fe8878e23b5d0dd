// The storm's registry of hooks; one per process. Main thread only.
#include "platform/loop/Storm.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vx::storm {

namespace {

struct Entry {
    const THook* owner;
    std::uint64_t serial;
    Step step;
    std::function<void()> act;
    std::function<bool()> settled;
};

bool gArmed = false;
PumpHook gPumpHook = nullptr;
std::uint64_t gSerial = 0;

std::vector<Entry>& Entries()
{
    static std::vector<Entry>& entries = *new std::vector<Entry>;
    return entries;
}

} // namespace

bool Armed() noexcept { return gArmed; }
void Arm() noexcept { gArmed = true; }

void SetPumpHook(PumpHook hook) noexcept { gPumpHook = hook; }
PumpHook CurrentPumpHook() noexcept { return gPumpHook; }

THook::THook(Step step, std::function<void()> act, std::function<bool()> settled)
{
    if (!gArmed || !act)
        return;
    Entries().push_back({this, ++gSerial, step, std::move(act), std::move(settled)});
    registered_ = true;
}

THook::~THook()
{
    if (registered_)
        std::erase_if(Entries(), [this](const Entry& e) { return e.owner == this; });
}

int Run(Step step)
{
    // An act may free other hooks' objects or make new ones: each is looked
    // up again by its serial before it runs, and the new ones wait for the next storm.
    std::vector<std::uint64_t> serials;
    for (const Entry& e : Entries())
        if (e.step == step)
            serials.push_back(e.serial);
    int ran = 0;
    for (const std::uint64_t serial : serials) {
        auto& entries = Entries();
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [serial](const Entry& e) { return e.serial == serial; });
        if (it == entries.end())
            continue;
        const std::function<void()> act = it->act;
        act();
        ++ran;
    }
    return ran;
}

bool Settled(Step step)
{
    for (const Entry& e : Entries())
        if (e.step == step && e.settled && !e.settled())
            return false;
    return true;
}

} // namespace vx::storm
