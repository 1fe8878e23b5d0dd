// The message notices and new-message sounds the pool asks for. The notice
// window and the sounds are not part of the program yet: until they are,
// these write what they were asked to the log. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <cstdint>

namespace vx::host {

// Queues a notice of `kind` for the message, shown `lifeTime` ms.
void ShowMessagePopup(std::int32_t kind, IVxXMPPMessage* message, std::int32_t lifeTime);

class TVxVoice {
public:
    // Plays the sound of a kind (1 chat, 2 group chat, 3 headline, 4 normal)
    // when it is switched on and its file exists.
    static void Play(std::int32_t kind);
};

} // namespace vx::host
