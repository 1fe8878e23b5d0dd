// Main thread only.
#include "kelvo/faces/SmileyLookup.h"

namespace vx::host {

namespace {
// Keeps the program's one smiley lookup in a function-local static that the setter replaces and
// FindSmileyFile calls; while it is empty, the answer is an empty path.
TVxSmileyFileLookup& SmileyLookupSlot()
{
    static TVxSmileyFileLookup lookup;
    return lookup;
}
} // namespace

void SetSmileyFileLookup(TVxSmileyFileLookup lookup) { SmileyLookupSlot() = std::move(lookup); }
const TVxSmileyFileLookup& SmileyFileLookup() { return SmileyLookupSlot(); }

std::string FindSmileyFile(const WideString& name)
{
    return SmileyFileLookup() ? SmileyFileLookup()(name) : std::string();
}

} // namespace vx::host
