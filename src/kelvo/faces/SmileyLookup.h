// How the chat views' picture loader finds a smiley's file by its name: the
// program sets the lookup once its smiley picker exists. Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <functional>
#include <string>

namespace vx::host {

// Smiley pictures by file name (none set: no smileys).
using TVxSmileyFileLookup = std::function<std::string(const WideString& name)>;
void SetSmileyFileLookup(TVxSmileyFileLookup lookup);
const TVxSmileyFileLookup& SmileyFileLookup();
// The smiley's full path; empty when there is none of that name.
std::string FindSmileyFile(const WideString& name);

} // namespace vx::host
