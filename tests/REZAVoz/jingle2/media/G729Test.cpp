// G.729 frame loops: the size rules and the quality of a coded tone.
#include "REZAVoz/jingle2/media/G729Codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace vx;

// Runs the codec in both directions, where 160 bytes of PCM correspond to 10 bytes of frames. The
// first test checks the returned lengths, the refusal of partial blocks by exception and that
// nothing is written outside the output. The second codes and decodes a tone and measures how much
// of it remains.
TEST(G729Codec, SizeRules)
{
    struct Case {
        const char* rule;
        bool encode;
        std::size_t in;
        std::size_t out; // 0: refused
    };
    const Case cases[] = {
        {"480 bytes of PCM make 30", true, 480, 30},
        {"500 bytes of PCM are refused", true, 500, 0},
        {"nothing in, nothing out", true, 0, 0},
        {"20 bytes of frames make 320", false, 20, 320},
        {"15 bytes of frames are refused", false, 15, 0},
    };
    G729Codec codec;
    for (const auto& c : cases) {
        // The 0xEE fill shows up any byte the codec writes where it should not.
        std::vector<std::uint8_t> in(c.in, 0x11), out(4000, 0xEE);
        // An output of 0 means refused only for non-empty input; empty input is accepted and
        // returns 0.
        if (c.out == 0 && c.in != 0) {
            if (c.encode)
                EXPECT_THROW(codec.G729Encoder(in.data(), in.size(), out.data()), EG729Size) << c.rule;
            else
                EXPECT_THROW(codec.G729Decoder(in.data(), in.size(), out.data()), EG729Size) << c.rule;
            EXPECT_EQ(out[0], 0xEE) << c.rule << ": nothing written";
            continue;
        }
        const std::size_t n = c.encode ? codec.G729Encoder(in.data(), in.size(), out.data())
                                       : codec.G729Decoder(in.data(), in.size(), out.data());
        EXPECT_EQ(n, c.out) << c.rule;
        EXPECT_EQ(out[c.out], 0xEE) << c.rule << ": nothing past the output";
    }
    try {
        std::uint8_t b[500]{}, o[100];
        codec.G729Encoder(b, sizeof b, o);
    } catch (const EG729Size& e) {
        EXPECT_STREQ(e.what(), "the inbuffer size must be multiple of 160");
    }
}

TEST(G729Codec, ToneSurvivesCoding)
{
    // One second of a 440 Hz tone at a speech-like level.
    constexpr std::size_t samples = 8000;
    std::vector<std::int16_t> tone(samples);
    for (std::size_t i = 0; i < samples; ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    G729Codec codec;
    // 16000 bytes of PCM become 1000 bytes, which is 100 frames.
    std::vector<std::uint8_t> frames(samples * 2 / 16), pcm(samples * 2);
    ASSERT_EQ(codec.G729Encoder(reinterpret_cast<const std::uint8_t*>(tone.data()), samples * 2, frames.data()),
              frames.size());
    ASSERT_EQ(codec.G729Decoder(frames.data(), frames.size(), pcm.data()), pcm.size());
    std::vector<std::int16_t> back(samples);
    std::memcpy(back.data(), pcm.data(), pcm.size());

    // The codec delays the signal; compare at the best lag, skipping the start.
    double best = -1e9;
    // Tries delays of up to 159 samples, just under 20 ms.
    for (std::size_t lag = 0; lag < 160; ++lag) {
        double signal = 0, noise = 0;
        // Starts 100 ms in, and the bound on i + lag keeps the read inside back.
        for (std::size_t i = 800; i + lag < samples; ++i) {
            const double s = tone[i], d = back[i + lag] - s;
            signal += s * s;
            noise += d * d;
        }
        // The floor of 1.0 avoids dividing by zero on a perfect match.
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    // 10 dB means ten times more signal energy than error energy.
    EXPECT_GT(best, 10.0) << "SNR in dB";
}
