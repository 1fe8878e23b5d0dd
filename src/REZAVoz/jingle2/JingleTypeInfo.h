// Automation descriptions of the Jingle interfaces, for the library's type
// library. Constant data.
#pragma once

#include "platform/disp/Dispatch.h"

namespace vx {

extern const TypeDesc kTypeIVxJingleManager;
extern const TypeDesc kTypeIVxJingleSession;
extern const TypeDesc kTypeIVxJingleAudioSession;
extern const TypeDesc kTypeIVxJingleVideoSession;
extern const TypeDesc kTypeIVxJingleFileSession;
extern const TypeDesc kTypeIVxJingleVNCSession;

} // namespace vx
