// The WAV reader on arbitrary bytes: never reads outside them, and a sound it
// accepts is whole frames of a format it plays, which writes and reads back
// unchanged.
#include "kelvo/wavefile/WaveFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vx::host;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const auto sound = ParseWave({data, size}, &error);
    if (!sound) {
        Check(!error.empty());
        return 0;
    }
    const TWaveFormat& format = sound->Format;
    Check(format.Channels >= 1 && format.Channels <= 8);
    Check(format.BlockAlign() > 0);
    Check(!sound->Samples.empty() && sound->Samples.size() % format.BlockAlign() == 0);
    Check(sound->Samples.size() <= size);
    Check(sound->DurationMs() > 0);
    const auto again = ParseWave(MakeWave(format, sound->Samples));
    Check(again && again->Format == format && again->Samples == sound->Samples);
    return 0;
}
