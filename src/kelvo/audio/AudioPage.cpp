/*
 * Replaces the audio entry in the set of page frame factories with one that builds a panel, gives
 * it the session and then loads the peer's picture.
 */
#include "kelvo/audio/AudioPage.h"

#include "kelvo/audio/AudioFrame.h"
#include "kelvo/chat/ChatTabSheets.h"

namespace vx::audio {

void InstallAudioPage()
{
    host::TVxSessionPageFrames frames = host::SessionPageFrames();
    frames.Audio = [](QWidget* page, IVxJingleAudioSession* session) -> QWidget* {
        auto* panel = new host::TfrmAudio(page);
        panel->SetSession(session);
        panel->ShowPeerPicture();
        return panel;
    };
    host::SetSessionPageFrames(std::move(frames));
}

} // namespace vx::audio
