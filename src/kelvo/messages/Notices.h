// The message notices the pool asks for. The notice window is not part of
// the program yet: until it is, this writes what it was asked to the log.
// The new-message sounds are the sound table's (kelvo/sounds/Voice.h).
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <cstdint>

namespace vx::host {

// Queues a notice of `kind` for the message, shown `lifeTime` ms.
void ShowMessagePopup(std::int32_t kind, IVxXMPPMessage* message, std::int32_t lifeTime);

} // namespace vx::host
