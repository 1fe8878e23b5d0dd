// The WAV reader: the formats it plays, every malformed layout it refuses,
// files on disk, and the program's own sounds made at build time.
#include "kelvo/wavefile/WaveFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace vx::host;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12. It overwrites in place without a
// bounds check, so b must already reach at + 2.
void Put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first: 22050 is 0x5622 and becomes 22 56 00 00.
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// The id must have at least four characters, since exactly four are copied; that is why "fmt "
// carries a trailing space.
void Append(Bytes& b, const char* id, const Bytes& body)
{
    b.insert(b.end(), id, id + 4);
    // The size leaves out the pad byte: a body of 5 bytes is stored with size 5 but takes 8 + 5 +
    // 1 = 14 bytes.
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
}
// A form from its chunks, the RIFF size set to fit.
Bytes Form(const std::vector<std::pair<const char*, Bytes>>& chunks)
{
    Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto& [id, body] : chunks)
        Append(b, id, body);
    // The RIFF size counts what follows its own field, hence the 8 less. It can only be set once
    // all chunks are in.
    Put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    return b;
}
// Fills the derived fields to agree with the others, so a test can break one at a time: 16-bit
// mono at 22050 gives a block of 2 bytes and 44100 bytes per second.
Bytes Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    Bytes f(16);
    Put16(f, 0, tag);
    Put16(f, 2, channels);
    Put32(f, 4, rate);
    // The division drops the remainder, so the 12-bit case counts one byte per sample.
    Put32(f, 8, rate * channels * (bits / 8u));
    Put16(f, 12, channels * (bits / 8u));
    Put16(f, 14, bits);
    return f;
}
Bytes Extensible(std::uint16_t subFormat, std::uint16_t bits, std::uint16_t validBits)
{
    Bytes f = Fmt(0xFFFE, 2, 48000, bits);
    // 16 basic bytes, 2 for the extension's size and 22 of extension make 40. The new bytes are
    // zero until filled below.
    f.resize(40);
    Put16(f, 16, 22);
    Put16(f, 18, validBits);
    Put32(f, 20, 3);
    // The sub-format and the 14 bytes after it form the 16-byte GUID; the reader must match all of
    // it, not just the first two bytes.
    Put16(f, 24, subFormat);
    const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    std::copy(std::begin(tail), std::end(tail), f.begin() + 26);
    return f;
}
const Bytes kFrames16(40, 0x11); // 20 mono frames

TEST(WaveFileTest, ReadsTheFormatsItPlays)
{
    struct Case {
        const char* name;
        Bytes file;
        TWaveFormat format;
        std::size_t frames;
    };
    // Frames are the data bytes divided by channels times bytes per sample: 9 bytes of 24-bit mono
    // are 3 frames, and 16 bytes of 32-bit stereo are 2.
    const Case cases[] = {
        {"pcm16 mono", Form({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", kFrames16}}),
         {TWaveSampleKind::Integer, 1, 22050, 16}, 20},
        {"pcm8 stereo", Form({{"fmt ", Fmt(1, 2, 8000, 8)}, {"data", Bytes(6, 0x80)}}),
         {TWaveSampleKind::Integer, 2, 8000, 8}, 3},
        {"pcm24", Form({{"fmt ", Fmt(1, 1, 44100, 24)}, {"data", Bytes(9, 1)}}),
         {TWaveSampleKind::Integer, 1, 44100, 24}, 3},
        {"float", Form({{"fmt ", Fmt(3, 1, 48000, 32)}, {"data", Bytes(8, 0)}}),
         {TWaveSampleKind::Float, 1, 48000, 32}, 2},
        {"extensible pcm", Form({{"fmt ", Extensible(1, 16, 16)}, {"data", Bytes(8, 0)}}),
         {TWaveSampleKind::Integer, 2, 48000, 16}, 2},
        {"extensible float", Form({{"fmt ", Extensible(3, 32, 32)}, {"data", Bytes(16, 0)}}),
         {TWaveSampleKind::Float, 2, 48000, 32}, 2},
        // Other chunks (odd ones padded) before and between are skipped.
        {"other chunks", Form({{"LIST", Bytes(5, 'x')}, {"fmt ", Fmt(1, 1, 22050, 16)}, {"fact", Bytes(4, 0)},
                               {"data", kFrames16}}),
         {TWaveSampleKind::Integer, 1, 22050, 16}, 20},
        // A format chunk of 18 bytes with an empty extension.
        {"fmt of 18", Form({{"fmt ", [] { Bytes f = Fmt(1, 1, 22050, 16); f.resize(18); return f; }()},
                            {"data", kFrames16}}),
         {TWaveSampleKind::Integer, 1, 22050, 16}, 20},
        // Bytes after the RIFF form are not read.
        {"trailing bytes", [] { Bytes b = Form({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", kFrames16}});
                                // Added after Form set the RIFF size, so these five bytes lie
                                // outside the form.
                                b.insert(b.end(), {'j', 'u', 'n', 'k', 0xFF}); return b; }(),
         {TWaveSampleKind::Integer, 1, 22050, 16}, 20},
        // The last chunk's pad byte missing: forgiven.
        {"missing last pad", [] { Bytes b = Form({{"fmt ", Fmt(1, 1, 8000, 8)}, {"data", Bytes(3, 0x80)}});
                                  // The RIFF size is set again after the pad byte goes; the old
                                  // one would point a byte past the end, which is refused. The
                                  // data chunk's own size stays 3.
                                  b.pop_back(); Put32(b, 4, static_cast<std::uint32_t>(b.size() - 8)); return b; }(),
         {TWaveSampleKind::Integer, 1, 8000, 8}, 3},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto sound = ParseWave(c.file, &error);
        ASSERT_TRUE(sound) << c.name << ": " << error;
        EXPECT_EQ(sound->Format, c.format) << c.name;
        EXPECT_EQ(sound->FrameCount(), c.frames) << c.name;
    }
}

TEST(WaveFileTest, RefusesEveryMalformedLayout)
{
    // The offsets patched below come from this layout of 84 bytes: RIFF size at 4, fmt size at 16,
    // data size at 40 and samples from 44.
    const Bytes good = Form({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", kFrames16}});
    // Works on a fresh copy each time, so one case's damage never reaches the next.
    const auto changed = [&](const std::function<void(Bytes&)>& change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    // Each size limit is tried just past its edge and far beyond. A RIFF size of 77 is one more
    // than fits. A data size of 0xFFFFFFF0 added to offset 44 in 32 bits would wrap round to 28
    // and seem to fit. Nine channels get 36 bytes, two whole frames, so only the channel count is
    // wrong.
    const Case cases[] = {
        {"empty", {}},
        {"short", Bytes(good.begin(), good.begin() + 11)},
        {"not riff", changed([](Bytes& b) { b[0] = 'X'; })},
        {"not wave", changed([](Bytes& b) { b[8] = 'A'; })},
        {"riff size past the end", changed([](Bytes& b) { Put32(b, 4, static_cast<std::uint32_t>(b.size() - 7)); })},
        {"riff size huge", changed([](Bytes& b) { Put32(b, 4, 0xFFFFFFFF); })},
        {"riff size below the form type", changed([](Bytes& b) { Put32(b, 4, 3); })},
        {"data past the form", changed([](Bytes& b) { Put32(b, 40, 42); })},
        {"data size huge", changed([](Bytes& b) { Put32(b, 40, 0xFFFFFFF0); })},
        {"fmt past the form", changed([](Bytes& b) { Put32(b, 16, 0xFFFFFFFF); })},
        {"header cut off", [] { Bytes b = Form({{"fmt ", Fmt(1, 1, 22050, 16)}});
                                // The new RIFF size takes the three stray bytes into the form,
                                // where they are too few for an 8-byte chunk header. Left outside,
                                // they would only be trailing bytes.
                                b.insert(b.end(), {'d', 'a', 't'}); Put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
                                return b; }()},
        {"adpcm", Form({{"fmt ", Fmt(2, 1, 22050, 16)}, {"data", kFrames16}})},
        {"12 bits", Form({{"fmt ", Fmt(1, 1, 22050, 12)}, {"data", kFrames16}})},
        {"float of 64 bits", Form({{"fmt ", Fmt(3, 1, 22050, 64)}, {"data", kFrames16}})},
        {"no channels", Form({{"fmt ", Fmt(1, 0, 22050, 16)}, {"data", kFrames16}})},
        {"nine channels", Form({{"fmt ", Fmt(1, 9, 22050, 16)}, {"data", Bytes(36, 0)}})},
        {"rate too low", Form({{"fmt ", Fmt(1, 1, 999, 16)}, {"data", kFrames16}})},
        {"rate too high", Form({{"fmt ", Fmt(1, 1, 192001, 16)}, {"data", kFrames16}})},
        {"block align", Form({{"fmt ", [] { Bytes f = Fmt(1, 1, 22050, 16); Put16(f, 12, 4); return f; }()},
                              {"data", kFrames16}})},
        {"byte rate", Form({{"fmt ", [] { Bytes f = Fmt(1, 1, 22050, 16); Put32(f, 8, 1); return f; }()},
                            {"data", kFrames16}})},
        {"fmt of 14", Form({{"fmt ", [] { Bytes f = Fmt(1, 1, 22050, 16); f.resize(14); return f; }()},
                            {"data", kFrames16}})},
        {"extension past fmt", Form({{"fmt ", [] { Bytes f = Fmt(1, 1, 22050, 16); f.resize(18); Put16(f, 16, 4); return f; }()},
                                     {"data", kFrames16}})},
        {"extensible too short", Form({{"fmt ", [] { Bytes f = Extensible(1, 16, 16); f.resize(30); return f; }()},
                                       {"data", Bytes(8, 0)}})},
        {"extensible unknown guid", Form({{"fmt ", [] { Bytes f = Extensible(1, 16, 16); f[39] = 0; return f; }()},
                                          {"data", Bytes(8, 0)}})},
        {"extensible valid bits", Form({{"fmt ", Extensible(1, 16, 17)}, {"data", Bytes(8, 0)}})},
        {"data before fmt", Form({{"data", kFrames16}, {"fmt ", Fmt(1, 1, 22050, 16)}})},
        {"two fmt", Form({{"fmt ", Fmt(1, 1, 22050, 16)}, {"fmt ", Fmt(1, 1, 22050, 16)}, {"data", kFrames16}})},
        {"no data", Form({{"fmt ", Fmt(1, 1, 22050, 16)}})},
        {"no fmt", Form({{"LIST", Bytes(4, 0)}})},
        {"empty data", Form({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", {}}})},
        {"partial frame", Form({{"fmt ", Fmt(1, 2, 22050, 16)}, {"data", Bytes(6, 0)}})},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a message from an earlier one cannot pass for this one's.
        std::string error;
        EXPECT_FALSE(ParseWave(c.file, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(WaveFileTest, WrittenFilesReadBackWithTheirLength)
{
    const TWaveFormat format{TWaveSampleKind::Integer, 2, 8000, 16};
    // 8000 frames a second at 4 bytes each, halved: 16000 bytes.
    const Bytes samples(8000 * 4 / 2, 7); // half a second
    const auto sound = ParseWave(MakeWave(format, samples));
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->Format, format);
    EXPECT_EQ(sound->Samples, samples);
    // 4000 frames at 8000 a second are exactly 500 ms; the nine frames below last 1.125 ms and
    // come out as 2.
    EXPECT_EQ(sound->DurationMs(), 500);
    // A part of a millisecond counts as a whole one.
    EXPECT_EQ(ParseWave(MakeWave({TWaveSampleKind::Integer, 1, 8000, 8}, Bytes(9, 0x80)))->DurationMs(), 2);
}

TEST(WaveFileTest, FilesOnDisk)
{
    vxtest::TempDir dir;
    const auto path = (dir.Path() / "a.wav").string();
    std::string error;
    EXPECT_FALSE(ReadWaveFile(path, &error)) << "missing";
    {
        const Bytes bytes = Form({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", kFrames16}});
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before it is read.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_TRUE(ReadWaveFile(path, &error)) << error;
    // Larger than any notification sound: refused before it is read.
    std::filesystem::resize_file(path, kMaxWaveFileSize + 1);
    // The file still begins with a valid form, and bytes after a form are ignored, so only the
    // size limit can refuse it.
    EXPECT_FALSE(ReadWaveFile(path, &error));
    EXPECT_EQ(error, "file too large for a sound");
    EXPECT_FALSE(ReadWaveFile(dir.Path().string(), &error)) << "a folder";
}

TEST(WaveFileTest, TheProgramsOwnSoundsAreShortPlayableTones)
{
    for (const char* name : {"chat.wav", "groupchat.wav", "headline.wav", "global.wav", "TestSnd.wav"}) {
        std::string error;
        const auto sound = ReadWaveFile((vxtest::BinDir() / "Sounds" / name).string(), &error);
        ASSERT_TRUE(sound) << name << ": " << error;
        EXPECT_GT(sound->DurationMs(), 100) << name;
        EXPECT_LT(sound->DurationMs(), 1000) << name;
        // Not silent, and never clipped.
        int peak = 0;
        // Joins two bytes into a sample, low byte first, and stops before a lone last byte. The
        // cast restores the sign: 00 80 becomes -32768, whose absolute value fits an int and would
        // fail the upper bound.
        for (std::size_t i = 0; i + 1 < sound->Samples.size(); i += 2)
            peak = std::max(peak, std::abs(static_cast<std::int16_t>(sound->Samples[i] | (sound->Samples[i + 1] << 8))));
        EXPECT_GT(peak, 8000) << name;
        EXPECT_LT(peak, 32000) << name;
    }
}

} // namespace
