/*
 * Puts a factory for the audio page's frame in place, one that also ties the panel's play music
 * switch to the program's capture inputs. The factory set is read, changed in one entry and
 * written back, so whatever else it holds is kept.
 */
#include "kelvo/audiopage/AudioPage.h"

#include "kelvo/audio/AudioFrame.h"
#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/media/SetPlayMusic.h"

namespace vx::audio {

void InstallAudioPage()
{
    host::TVxSessionPageFrames frames = host::SessionPageFrames();
    frames.Audio = [](QWidget* page, IVxJingleAudioSession* session) -> QWidget* {
        auto* panel = new host::TfrmAudio(page);
        // "play music": the program's capture to what the computer plays, and back.
        panel->PlayMusic = [](bool mix) {
            if (mix)
                host::SetPlayMusic().SwitchToStereoMix();
            else
                host::SetPlayMusic().RestoreInputs();
        };
        panel->SetSession(session);
        panel->ShowPeerPicture();
        return panel;
    };
    host::SetSessionPageFrames(std::move(frames));
}

} // namespace vx::audio
