// "play music" of a call: this program's sound capture switched to what the
// computer plays (the default output's monitor, the "Stereo Mix" of the
// desktop's sound server) and back. Nothing is touched before the first
// switch. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx {
class IVxMediaDevices;
}

namespace vx::host {

class TVxSetPlayMusic {
public:
    explicit TVxSetPlayMusic(std::shared_ptr<IVxMediaDevices> devices = {});
    // Restores the inputs.
    ~TVxSetPlayMusic();
    TVxSetPlayMusic(const TVxSetPlayMusic&) = delete;
    TVxSetPlayMusic& operator=(const TVxSetPlayMusic&) = delete;

    // Moves every capture stream of this program to the monitor, remembering
    // where each came from; no monitor, no change.
    void SwitchToStereoMix();
    // Moves the remembered streams back (those that still exist) and forgets them.
    void RestoreInputs();

    // The streams moved and their sources before the move.
    const std::vector<std::pair<std::uint32_t, std::string>>& Remembered() const { return FRemembered; }

private:
    std::shared_ptr<IVxMediaDevices> FDevices;
    std::vector<std::pair<std::uint32_t, std::string>> FRemembered;
};

// The program's one instance, made on first use; FreeSetPlayMusic at the end
// of the program restores the inputs.
TVxSetPlayMusic& SetPlayMusic();
void FreeSetPlayMusic();

} // namespace vx::host
