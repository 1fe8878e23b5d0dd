// Any thread.
#include "kelvo/wavefile/WaveFile.h"

#include <array>
#include <cstring>
#include <fstream>

namespace vx::host {

namespace {

// Turns the bytes of a WAV file into a format and its raw frames, and writes such bytes back.
// ReadWaveFile loads a file within the size limit and hands it to ParseWave, which walks the
// chunks of the RIFF form, has ParseFormat check the format chunk and copies out the data chunk
// that follows it. A refusal goes through Fail, so the caller gets no sound and one reason.
// MakeWave goes the other way: it works out the chunk sizes first and fills a TWriter buffer of
// exactly that size.
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The GUID of an extensible format's sub-format after its first two bytes
// (which hold the plain format code).
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// These bounds also keep ParseFormat's byte rate product small: 192000 Hz * 8 channels * 4 bytes
// is 6144000, well within 32 bits.
constexpr std::uint16_t kMaxChannels = 8;
constexpr std::uint32_t kMinSampleRate = 1000;
constexpr std::uint32_t kMaxSampleRate = 192000;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
bool Id(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Writes little-endian fields into a buffer of known size.
class TWriter {
public:
    // The writes below do not check bounds, so the size must cover all that is put in. Bytes not
    // written stay zero.
    explicit TWriter(std::size_t size) : FBytes(size, 0) {}
    void U16(std::uint32_t v)
    {
        FBytes[FAt++] = static_cast<std::uint8_t>(v);
        FBytes[FAt++] = static_cast<std::uint8_t>(v >> 8);
    }
    void U32(std::uint32_t v)
    {
        // Low half first: 0x00010002 is stored as 02 00 01 00.
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Id(const char* id)
    {
        for (int i = 0; i < 4; ++i)
            FBytes[FAt++] = static_cast<std::uint8_t>(id[i]);
    }
    void Bytes(std::span<const std::uint8_t> bytes)
    {
        // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
        if (!bytes.empty())
            std::memcpy(FBytes.data() + FAt, bytes.data(), bytes.size());
        FAt += bytes.size();
    }
    std::vector<std::uint8_t> Take() { return std::move(FBytes); }

private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FAt = 0;
};

std::optional<TWaveSound> Fail(std::string* error, const char* why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

// The format of a "fmt " chunk's body, or the reason it is none we play.
std::optional<TWaveFormat> ParseFormat(const std::uint8_t* p, std::uint32_t size, const char** why)
{
    // The fixed fields below take up exactly these 16 bytes, so none may be read before this test.
    if (size < 16) {
        *why = "format chunk shorter than 16 bytes";
        return std::nullopt;
    }
    std::uint16_t tag = U16(p);
    TWaveFormat format;
    format.Channels = U16(p + 2);
    format.SampleRate = U32(p + 4);
    const std::uint32_t byteRate = U32(p + 8);
    const std::uint16_t blockAlign = U16(p + 12);
    format.BitsPerSample = U16(p + 14);
    // The 40 bytes are 16 of basic fields, 2 of cbSize and 22 of extension. cbSize must cover
    // those 22 and still end inside the chunk.
    if (tag == kFormatExtensible) {
        // cbSize (22), valid bits, channel mask, sub-format GUID.
        if (size < 40 || U16(p + 16) < 22 || 18u + U16(p + 16) > size) {
            *why = "extensible format chunk too short";
            return std::nullopt;
        }
        // Fewer valid bits, such as 20 in a 24-bit sample, are accepted, but the result keeps only
        // the 24.
        if (U16(p + 18) > format.BitsPerSample) {
            *why = "more valid bits than bits per sample";
            return std::nullopt;
        }
        if (std::memcmp(p + 26, kSubFormatTail.data(), kSubFormatTail.size()) != 0) {
            *why = "unknown sub-format";
            return std::nullopt;
        }
        // From here on the plain code stands in for the extensible one, so both kinds of chunk
        // pass the same checks.
        tag = U16(p + 24);
    } else if (size > 16 && (size < 18 || 18u + U16(p + 16) > size)) {
        // A longer chunk carries cbSize and that many bytes more.
        *why = "format extension larger than its chunk";
        return std::nullopt;
    }
    if (tag == kFormatPcm) {
        format.Kind = TWaveSampleKind::Integer;
        if (format.BitsPerSample != 8 && format.BitsPerSample != 16 && format.BitsPerSample != 24 &&
            format.BitsPerSample != 32) {
            *why = "unsupported bits per sample";
            return std::nullopt;
        }
    } else if (tag == kFormatFloat) {
        format.Kind = TWaveSampleKind::Float;
        if (format.BitsPerSample != 32) {
            *why = "unsupported float sample size";
            return std::nullopt;
        }
    } else {
        *why = "not a PCM or float format";
        return std::nullopt;
    }
    // Zero channels would make BlockAlign zero, and ParseWave divides by it.
    if (format.Channels == 0 || format.Channels > kMaxChannels) {
        *why = "unsupported channel count";
        return std::nullopt;
    }
    if (format.SampleRate < kMinSampleRate || format.SampleRate > kMaxSampleRate) {
        *why = "unsupported sample rate";
        return std::nullopt;
    }
    // Both fields follow from the others: 16-bit stereo at 44100 Hz needs a block align of 4 and a
    // byte rate of 176400.
    if (blockAlign != format.BlockAlign() || byteRate != format.SampleRate * format.BlockAlign()) {
        *why = "block align or byte rate does not match the format";
        return std::nullopt;
    }
    return format;
}

} // namespace

std::int64_t TWaveSound::DurationMs() const
{
    if (Format.SampleRate == 0)
        return 0;
    const auto frames = static_cast<std::int64_t>(FrameCount());
    // Adding the rate less one rounds up: one frame at 44100 Hz gives 45099 / 44100 = 1 ms, not 0.
    return (frames * 1000 + Format.SampleRate - 1) / Format.SampleRate;
}

std::optional<TWaveSound> ParseWave(std::span<const std::uint8_t> bytes, std::string* error)
{
    if (bytes.size() < 12 || !Id(bytes.data(), "RIFF"))
        return Fail(error, "not a RIFF file");
    if (!Id(bytes.data() + 8, "WAVE"))
        return Fail(error, "not a WAVE form");
    const std::uint32_t formSize = U32(bytes.data() + 4);
    // The form size counts from byte 8 and includes the 4 bytes of "WAVE". The subtraction cannot
    // wrap, as at least 12 bytes are there; adding 8 to the form size could.
    if (formSize < 4 || formSize > bytes.size() - 8)
        return Fail(error, "RIFF size larger than the file");
    // The chunks lie between the form type and the form's end; bytes after
    // the form are not ours to read.
    const std::uint8_t* at = bytes.data() + 12;
    const std::uint8_t* const end = bytes.data() + 8 + formSize;
    std::optional<TWaveFormat> format;
    while (at < end) {
        if (end - at < 8)
            return Fail(error, "chunk header cut off");
        const std::uint32_t size = U32(at + 4);
        const std::uint8_t* const body = at + 8;
        // Compared with the bytes left, so no pointer past the buffer is formed from an unchecked
        // size.
        if (size > static_cast<std::size_t>(end - body))
            return Fail(error, "chunk larger than the RIFF form");
        if (Id(at, "fmt ")) {
            // Reached only for chunks before the data, since the data chunk ends the walk.
            if (format)
                return Fail(error, "second format chunk");
            const char* why = nullptr;
            format = ParseFormat(body, size, &why);
            if (!format)
                return Fail(error, why);
        } else if (Id(at, "data")) {
            if (!format)
                return Fail(error, "data before the format chunk");
            if (size == 0)
                return Fail(error, "no samples");
            // The divisor is not zero: ParseFormat let through only formats with channels and
            // whole bytes per sample.
            if (size % format->BlockAlign() != 0)
                return Fail(error, "data is not whole frames");
            TWaveSound sound;
            sound.Format = *format;
            sound.Samples.assign(body, body + size);
            return sound;
        }
        // Chunks are padded to an even size; a pad byte missing at the very
        // end of the form is forgiven.
        const std::size_t step = std::size_t{size} + (size & 1u);
        // A chunk of 5 bytes steps 6; with only 5 left, the walk stops at the end and not one byte
        // past it.
        at = step >= static_cast<std::size_t>(end - body) ? end : body + step;
    }
    return Fail(error, format ? "no data chunk" : "no format chunk");
}

std::optional<TWaveSound> ReadWaveFile(const std::string& path, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Fail(error, "cannot open the file");
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0)
        return Fail(error, "cannot read the file");
    // Tested before the buffer is allocated, so a huge file costs no memory.
    if (static_cast<std::uint64_t>(size) > kMaxWaveFileSize)
        return Fail(error, "file too large for a sound");
    file.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A file that became shorter since it was measured fails here. An empty one passes and is
    // refused by ParseWave.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        return Fail(error, "cannot read the file");
    return ParseWave(bytes, error);
}

std::vector<std::uint8_t> MakeWave(const TWaveFormat& format, std::span<const std::uint8_t> samples)
{
    const bool isFloat = format.Kind == TWaveSampleKind::Float;
    const std::uint32_t fmtSize = isFloat ? 18 : 16;
    const auto dataSize = static_cast<std::uint32_t>(samples.size());
    // The pad byte counts in the form size but not in the data size: 3 bytes of PCM give 4 + 8 +
    // 16 + 8 + 3 + 1 = 40, a file of 48 bytes.
    const std::uint32_t formSize = 4 + 8 + fmtSize + 8 + dataSize + (dataSize & 1u);
    TWriter out(8 + std::size_t{formSize});
    out.Id("RIFF");
    out.U32(formSize);
    out.Id("WAVE");
    out.Id("fmt ");
    out.U32(fmtSize);
    out.U16(isFloat ? kFormatFloat : kFormatPcm);
    out.U16(format.Channels);
    out.U32(format.SampleRate);
    out.U32(format.SampleRate * format.BlockAlign());
    out.U16(format.BlockAlign());
    out.U16(format.BitsPerSample);
    // A cbSize of zero, the 2 bytes that make the float chunk 18 long.
    if (isFloat)
        out.U16(0);
    out.Id("data");
    out.U32(dataSize);
    out.Bytes(samples);
    // The pad byte of an odd chunk is already zero.
    return out.Take();
}

} // namespace vx::host
