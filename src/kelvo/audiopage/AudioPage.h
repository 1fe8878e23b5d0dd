// Installs the voice call panel as the frame of the chat windows' audio page.
#pragma once

namespace vx::audio {

void InstallAudioPage();

} // namespace vx::audio
