// Build tool: writes the program's own notification sounds (short tones made
// here, no recordings) into the folder given on the command line:
// chat.wav, groupchat.wav, headline.wav, global.wav and TestSnd.wav.
#include "kelvo/wavefile/WaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Samples per second. Render counts samples with it and Write puts it into the format, so pitch
// and length hold only while both use the same value.
constexpr std::uint32_t kRate = 22050;

struct Note {
    double Hz;      // 0: silence
    double Seconds;
    double Level;   // 0..1
};

// Each note a sine with its first harmonic, a 5 ms rise and an exponential fall.
std::vector<std::uint8_t> Render(const std::vector<Note>& notes)
{
    std::vector<std::uint8_t> out;
    for (const Note& note : notes) {
        // The fraction is cut off: 0.09 s gives 1984 samples, not 1984.5.
        const auto count = static_cast<int>(note.Seconds * kRate);
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double value = 0;
            // A silent note skips the sine but still adds its zero samples, which keeps the pause
            // in time.
            if (note.Hz > 0) {
                const double rise = std::min(1.0, t / 0.005);
                // The exponential reaches e^-4, about 0.018, at the end of a note of any length.
                // The second factor takes that remainder to zero over the last 10 ms, so the note
                // does not end in a click.
                const double fall = std::exp(-4.0 * t / note.Seconds) * std::min(1.0, (note.Seconds - t) / 0.01);
                // The weights 0.8 and 0.2 add up to 1, so a Level of at most 1 keeps the value
                // within -1..1 and the scaled sample within 16 bits.
                value = note.Level * rise * fall *
                        (0.8 * std::sin(2 * std::numbers::pi * note.Hz * t) +
                         0.2 * std::sin(4 * std::numbers::pi * note.Hz * t));
            }
            const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
            // Low byte first, as WAV data wants it: 1000 is 0x03E8 and goes out as E8 03.
            out.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            out.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
    }
    return out;
}

bool Write(const std::string& path, const std::vector<Note>& notes)
{
    const vx::host::TWaveFormat format{vx::host::TWaveSampleKind::Integer, 1, kRate, 16};
    const std::vector<std::uint8_t> bytes = vx::host::MakeWave(format, Render(notes));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers the opening too: a file that did not open leaves the stream failed, and the
    // write then does nothing.
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    // The chain stops at the first file that fails; those written before it stay. chat.wav gets
    // 1984 + 661 + 3528 = 6173 samples, about 0.28 s.
    const bool ok = Write(folder + "chat.wav", {{880, 0.09, 0.5}, {0, 0.03, 0}, {1320, 0.16, 0.5}}) &&
                    Write(folder + "groupchat.wav",
                          {{660, 0.07, 0.45}, {0, 0.02, 0}, {880, 0.07, 0.45}, {0, 0.02, 0}, {660, 0.14, 0.45}}) &&
                    Write(folder + "headline.wav", {{1046.5, 0.45, 0.5}}) &&
                    Write(folder + "global.wav", {{784, 0.12, 0.5}, {0, 0.03, 0}, {523.25, 0.22, 0.5}}) &&
                    Write(folder + "TestSnd.wav", {{440, 0.6, 0.5}});
    if (!ok) {
        std::fprintf(stderr, "cannot write the sounds into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
