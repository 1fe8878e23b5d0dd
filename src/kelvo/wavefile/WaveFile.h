// The program's own reader of WAV sound files (RIFF, integer PCM or 32-bit
// float, as the notification sounds come): every chunk size and every field
// of the format is checked before a sample is taken. No Qt; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::host {

enum class TWaveSampleKind : std::uint8_t {
    Integer, // unsigned for 8 bits, signed little-endian for 16, 24 and 32
    Float,   // 32-bit IEEE little-endian
};

struct TWaveFormat {
    TWaveSampleKind Kind = TWaveSampleKind::Integer;
    std::uint16_t Channels = 0;
    std::uint32_t SampleRate = 0;
    std::uint16_t BitsPerSample = 0;

    // Bytes of one frame (a sample of every channel).
    std::uint32_t BlockAlign() const { return std::uint32_t{Channels} * (BitsPerSample / 8u); }
    bool operator==(const TWaveFormat&) const = default;
};

struct TWaveSound {
    TWaveFormat Format;
    // The frames as the file holds them, whole frames only.
    std::vector<std::uint8_t> Samples;

    std::size_t FrameCount() const { return Format.BlockAlign() ? Samples.size() / Format.BlockAlign() : 0; }
    // Playing time in milliseconds, rounded up.
    std::int64_t DurationMs() const;
};

// Files above this size are not sounds the program plays.
inline constexpr std::size_t kMaxWaveFileSize = 16u * 1024u * 1024u;

// The sound of a WAV file's bytes; none (and the reason in `error`) for
// anything but one "fmt " chunk of a supported format followed by one
// non-empty "data" chunk of whole frames, every chunk inside the RIFF form
// and the form inside the bytes. Chunks of other kinds are skipped.
std::optional<TWaveSound> ParseWave(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
// The same for a file (UTF-8 path); a missing, unreadable or larger than
// kMaxWaveFileSize file gives none.
std::optional<TWaveSound> ReadWaveFile(const std::string& path, std::string* error = nullptr);
// The bytes of a canonical WAV file ("RIFF", "fmt " of 16 bytes or 18 for
// float, "data"); the samples must be whole frames of the format.
std::vector<std::uint8_t> MakeWave(const TWaveFormat& format, std::span<const std::uint8_t> samples);

} // namespace vx::host
