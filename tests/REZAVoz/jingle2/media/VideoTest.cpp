// MPEG-4 coder round trips, orientation, size limits, refused input, the
// paint targets, and the camera list with no devices.
#include "REZAVoz/jingle2/media/VxDxVideo.h"
#include "REZAVoz/jingle2/media/XVidCoder.h"
#include "platform/sys/PaintTarget.h"
#include "platform/com/Errors.h"
#include "support/TempDir.h"

#include <xvid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

using namespace vx;

namespace {

// A moving gradient with a red band over the top eighth of the picture.
std::vector<std::uint8_t> Frame(int w, int h, int t)
{
    // Rows are packed from the top down with three bytes per pixel and no padding. Widening to
    // size_t first keeps the product out of int arithmetic.
    std::vector<std::uint8_t> f(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &f[(std::size_t(y) * w + x) * 3];
            // Byte 2 is red, so pixels are in BGR order. At height 240 the band covers rows 0 to
            // 29, and a flipped picture would show it at the bottom.
            if (y < h / 8) {
                p[0] = 0, p[1] = 0, p[2] = 255;
            } else {
                // The blue ramp moves by four levels per frame, so successive frames differ and a
                // predicted frame has something to code.
                p[0] = std::uint8_t((x + t * 4) & 0xFF);
                p[1] = std::uint8_t(y & 0xFF);
                p[2] = 64;
            }
        }
    return f;
}

// Peak signal-to-noise ratio in decibels over a.size() bytes; b must hold at least that many. The
// floor of 1e-9 avoids a division by zero for identical pictures and caps the result near 138 dB.
double Psnr(const std::vector<std::uint8_t>& a, const std::uint8_t* b)
{
    double err = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        err += (double(a[i]) - b[i]) * (a[i] - b[i]);
    return 10 * std::log10(255.0 * 255.0 / std::max(err / a.size(), 1e-9));
}

} // namespace

TEST(XVidCoder, RoundTripIThenPKeepsSizeQualityAndOrientation)
{
    TXVidEnCoder enc(320, etAdvance, 240);
    TXVidDeCoder dec;
    EXPECT_EQ(dec.ImageWidth(), 0);
    // The decoder learns the picture size from the stream, so its output gets room for the largest
    // allowed picture.
    std::vector<std::uint8_t> coded(320 * 240 * 3), out(XVidMaxWidth * XVidMaxHeight * 3);
    for (int t = 0; t < 3; ++t) {
        const auto frame = Frame(320, 240, t);
        const TXVIDFrame f = enc.Encode(frame.data(), coded.data(), coded.size());
        ASSERT_GT(f.OutSize, 0u);
        // Only the first frame stands alone. Later ones build on the state in both coders, so
        // frames must be decoded in the order they were encoded.
        EXPECT_EQ(f.FrameType, t == 0 ? ftIntra : ftPredicted) << t;
        EXPECT_EQ(dec.Decode(coded.data(), f.OutSize, out.data(), out.size()), t == 0 ? ftIntra : ftPredicted) << t;
        EXPECT_EQ(dec.ImageWidth(), 320);
        EXPECT_EQ(dec.ImageHeight(), 240);
        // 30 dB corresponds to a mean squared error of about 65 per byte.
        EXPECT_GT(Psnr(frame, out.data()), 30.0) << t;
        // The band marked at the top arrives at the top.
        const std::uint8_t* top = &out[(5 * 320 + 100) * 3];
        // Row 230 has red 64 and row 5 has red 255, so the limits of 120 and 200 tell them apart
        // despite coding loss. The index also relies on decoded rows being packed at 320 pixels.
        const std::uint8_t* bottom = &out[(230 * 320 + 100) * 3];
        EXPECT_GT(top[2], 200);
        EXPECT_LT(top[0], 60);
        EXPECT_LT(bottom[2], 120);
    }
}

TEST(XVidCoder, NewSizeAfterANewEncoder)
{
    TXVidDeCoder dec;
    std::vector<std::uint8_t> coded(320 * 240 * 3), out(XVidMaxWidth * XVidMaxHeight * 3);
    // The decoder lives across all rounds while the encoder is new in each, so the size must
    // follow the stream. Neither 120 nor 90 is a multiple of the 16-pixel macroblock, which covers
    // partly filled blocks at the edges.
    for (auto [w, h] : {std::pair{320, 240}, {160, 120}, {120, 90}}) {
        TXVidEnCoder enc(w, etAdvance, h);
        const auto frame = Frame(w, h, 0);
        const TXVIDFrame f = enc.Encode(frame.data(), coded.data(), coded.size());
        EXPECT_EQ(dec.Decode(coded.data(), f.OutSize, out.data(), out.size()), ftIntra);
        EXPECT_EQ(dec.ImageWidth(), w);
        EXPECT_EQ(dec.ImageHeight(), h);
    }
}

TEST(XVidCoder, EncoderSizeLimitsAndShortOutput)
{
    // 642 and 482 are even and just above the limits of 640 and 480, while 321 is within range but
    // odd. The other pairs have a zero side or are too small.
    for (auto [w, h] : {std::pair{0, 240}, {320, 0}, {642, 480}, {640, 482}, {321, 240}, {8, 8}})
        EXPECT_THROW(TXVidEnCoder(w, etSample, h), EXVidError) << w << "x" << h;
    EXPECT_NO_THROW(TXVidEnCoder(640, etRealtime, 480));
    TXVidEnCoder enc(320, etAdvance, 240);
    const auto frame = Frame(320, 240, 0);
    // 64 bytes cannot hold this intra picture. The encoder has to report no output instead of
    // writing past the room it was given.
    std::vector<std::uint8_t> tiny(64, 0xEE);
    const TXVIDFrame f = enc.Encode(frame.data(), tiny.data(), tiny.size());
    EXPECT_EQ(f.OutSize, 0u) << "the encoder is told the real room";
    EXPECT_EQ(f.FrameType, ftNone);
}

TEST(XVidCoder, TheNextDecodeRoundNeverStartsPastTheInput)
{
    struct Case {
        std::size_t pos;
        int used;
        std::size_t size;
        std::size_t next;
    };
    // The next position is pos + used, held at size; a count of zero or less leaves it where it
    // was. So 90 + 30 gives 100 and not 120, and 40 with -1 stays at 40.
    for (const Case c : {Case{0, 10, 100, 10}, Case{90, 10, 100, 100},
                         Case{90, 30, 100, 100},       // bytes read from the padding behind
                         Case{0, 1 << 30, 100, 100},   // a count far past the end
                         Case{40, 0, 100, 40}, Case{40, -1, 100, 40}, Case{100, 5, 100, 100}}) {
        SCOPED_TRACE(testing::Message() << c.pos << "+" << c.used << " of " << c.size);
        EXPECT_EQ(NextDecodePosition(c.pos, c.used, c.size), c.next);
    }
}

TEST(XVidCoder, TruncatedFramesDecodeToNothingOrAPictureButNeverPastTheirEnd)
{
    std::vector<std::uint8_t> coded(640 * 480 * 3), out(XVidMaxWidth * XVidMaxHeight * 3, 0);
    TXVidEnCoder enc(320, etAdvance, 240);
    const auto f0 = Frame(320, 240, 0);
    const TXVIDFrame first = enc.Encode(f0.data(), coded.data(), coded.size());
    ASSERT_GT(first.OutSize, 20u);
    TXVidDeCoder dec;
    // The cuts run from one missing byte down to a single remaining byte. All go to the same
    // decoder, so state left by one damaged frame is present for the next.
    for (const std::size_t cut : {std::size_t(first.OutSize) - 1, std::size_t(first.OutSize) / 2, std::size_t(40),
                                  std::size_t(11), std::size_t(1)}) {
        SCOPED_TRACE(cut);
        // Exactly the cut bytes, so a read past them is seen by the sanitizers.
        const std::vector<std::uint8_t> part(coded.begin(), coded.begin() + std::ptrdiff_t(cut));
        // The result is left unchecked because a cut frame may or may not yield a picture; what
        // matters is where the decoder reads.
        dec.Decode(part.data(), part.size(), out.data(), out.size());
        EXPECT_LE(dec.ImageWidth(), XVidMaxWidth);
    }
    // The decoder still takes a whole frame afterwards.
    EXPECT_NE(dec.Decode(coded.data(), first.OutSize, out.data(), out.size()), ftNone);
}

TEST(XVidCoder, DecoderDropsWhatItCannotShow)
{
    std::vector<std::uint8_t> coded(640 * 480 * 3), out(XVidMaxWidth * XVidMaxHeight * 3, 0xEE);
    TXVidEnCoder enc(320, etAdvance, 240);
    const auto f0 = Frame(320, 240, 0);
    const TXVIDFrame first = enc.Encode(f0.data(), coded.data(), coded.size());
    // Copied out because the next Encode call reuses the same buffer.
    std::vector<std::uint8_t> intra(coded.begin(), coded.begin() + first.OutSize);
    const auto f1 = Frame(320, 240, 1);
    const TXVIDFrame second = enc.Encode(f1.data(), coded.data(), coded.size());
    std::vector<std::uint8_t> predicted(coded.begin(), coded.begin() + second.OutSize);

    {
        TXVidDeCoder dec;
        // The predicted frame carries no VOL header, so a fresh decoder knows no picture size. The
        // 0xEE fill shows whether the output was touched.
        EXPECT_EQ(dec.Decode(predicted.data(), predicted.size(), out.data(), out.size()), ftNone)
            << "a picture before any VOL";
        EXPECT_EQ(out[0], 0xEE);
        std::vector<std::uint8_t> noise(3000);
        // A fixed formula instead of random numbers, so each run feeds the decoder the same bytes.
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = std::uint8_t(i * 7919 >> 3);
        EXPECT_EQ(dec.Decode(noise.data(), noise.size(), out.data(), out.size()), ftNone);
        EXPECT_EQ(out[0], 0xEE);
    }
    {
        // The headers alone, up to the first picture's start code: the size, no picture.
        std::size_t vop = 0;
        // Searches for 00 00 01 B6, the MPEG-4 start code of a picture (VOP). The bound keeps the
        // four-byte look-ahead inside the data.
        for (std::size_t i = 0; i + 4 <= intra.size(); ++i)
            if (intra[i] == 0 && intra[i + 1] == 0 && intra[i + 2] == 1 && intra[i + 3] == 0xB6) {
                vop = i;
                break;
            }
        // Zero means that the code was not found or that no headers come before it; either would
        // make the next step pointless.
        ASSERT_GT(vop, 0u);
        TXVidDeCoder dec;
        EXPECT_EQ(dec.Decode(intra.data(), vop + 4, out.data(), out.size()), ftNone);
        EXPECT_EQ(dec.ImageWidth(), 320);
        EXPECT_EQ(out[0], 0xEE);
        EXPECT_EQ(dec.Decode(intra.data(), intra.size(), out.data(), out.size()), ftIntra);
    }
    {
        TXVidDeCoder dec;
        // One byte less than the 230400 needed. The picture must be refused whole, yet the width
        // is still reported because the stream itself is valid.
        std::vector<std::uint8_t> small(320 * 240 * 3 - 1, 0xEE);
        EXPECT_EQ(dec.Decode(intra.data(), intra.size(), small.data(), small.size()), ftNone)
            << "a picture larger than the output";
        EXPECT_EQ(small[0], 0xEE);
        EXPECT_EQ(dec.ImageWidth(), 320);
    }
    {
        // A VOL above the largest call size, made by the library itself.
        std::fill(out.begin(), out.end(), 0xEE);
        // TXVidEnCoder refuses 800 x 600, so the library is called directly. It checks the version
        // field of its structures, which must be set before each call that takes one.
        xvid_enc_create_t create{};
        create.version = XVID_VERSION;
        create.width = 800;
        create.height = 600;
        create.profile = XVID_PROFILE_AS_L0;
        create.max_key_interval = 300;
        ASSERT_GE(xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr), 0);
        const auto big = Frame(800, 600, 0);
        xvid_enc_frame_t frame{};
        frame.version = XVID_VERSION;
        frame.bitstream = coded.data();
        frame.length = int(coded.size());
        frame.input.csp = XVID_CSP_BGR;
        frame.input.plane[0] = const_cast<std::uint8_t*>(big.data());
        frame.input.stride[0] = 800 * 3;
        frame.quant = 3;
        const int n = xvid_encore(create.handle, XVID_ENC_ENCODE, &frame, nullptr);
        // Destroyed before the check on n, because a failing ASSERT leaves the test at once and
        // would leak the encoder.
        xvid_encore(create.handle, XVID_ENC_DESTROY, nullptr, nullptr);
        ASSERT_GT(n, 0);
        TXVidDeCoder dec;
        EXPECT_EQ(dec.Decode(coded.data(), std::size_t(n), out.data(), out.size()), ftNone);
        // Unlike the case with too little room, a size above the limit is not taken over at all,
        // so the width stays 0.
        EXPECT_EQ(dec.ImageWidth(), 0);
        EXPECT_EQ(out[0], 0xEE);
        // A usable stream afterwards still decodes.
        EXPECT_EQ(dec.Decode(intra.data(), intra.size(), out.data(), out.size()), ftIntra);
    }
}

TEST(PaintTarget, StretchesNearestPixelAndIgnoresUnknownHandles)
{
    std::vector<std::uint8_t> pixels(8 * 4 * 4, 0);
    std::mutex lock;
    // The target refers to the pixels and the mutex by pointer, so both must live until the handle
    // is unregistered.
    const std::int64_t hdc = RegisterPaintTarget({pixels.data(), 8, 4, 8 * 4, TVxPixelFormat::Bgrx32, &lock});
    // 2 × 1 picture: blue then red, stretched over a 4 × 2 rectangle at (1, 1), clipped at the right.
    const std::uint8_t picture[] = {255, 0, 0, 0, 0, 255};
    // Each source pixel covers two columns: (x - 1) * 2 / 4 gives source 0 for x = 1 and 2, and
    // source 1 for x = 3 and 4.
    EXPECT_TRUE(TVxJingleVideoCap::ShowFrame(hdc, 1, 1, 4, 2, picture, 2, 1));
    auto px = [&](int x, int y) { return &pixels[std::size_t(y * 8 + x) * 4]; };
    EXPECT_EQ(px(1, 1)[0], 255);
    EXPECT_EQ(px(2, 2)[0], 255);
    EXPECT_EQ(px(3, 1)[2], 255);
    EXPECT_EQ(px(4, 2)[2], 255);
    // These three pixels lie just outside the rectangle, to the left, to the right and below, and
    // must keep their zeros.
    EXPECT_EQ(px(0, 1)[0], 0);
    EXPECT_EQ(px(5, 1)[2], 0);
    EXPECT_EQ(px(1, 3)[0], 0);
    // The rectangle spans columns 6 to 15 and rows 0 to 9, of which only columns 6 and 7 and rows
    // 0 to 3 exist.
    EXPECT_TRUE(StretchToPaintTarget(hdc, 6, 0, 10, 10, picture, 2, 1)) << "clipped, not refused";
    UnregisterPaintTarget(hdc);
    EXPECT_FALSE(TVxJingleVideoCap::ShowFrame(hdc, 0, 0, 4, 2, picture, 2, 1));
    EXPECT_FALSE(StretchToPaintTarget(12345, 0, 0, 4, 2, picture, 2, 1));
}

TEST(VxJingleVideoCap, NoCaptureDeviceRaisesAtOnce)
{
    vxtest::TempDir dir;
    // This has the name of a camera node but is a regular file, so the name alone must not get it
    // listed.
    std::ofstream(dir.Path() / "video0") << "not a device";
    std::ofstream(dir.Path() / "videoX") << "";
    EXPECT_TRUE(TVxJingleVideoCap::CaptureDevices(dir.Path().string()).empty());
    EXPECT_TRUE(TVxJingleVideoCap::CaptureDevices((dir.Path() / "missing").string()).empty());
    TVxJingleVideoCap cap(dir.Path().string());
    // Caught by hand because both the message and the error code are checked. FAIL reports the
    // case where Start returns normally.
    try {
        cap.Start();
        FAIL() << "no device";
    } catch (const EOleException& e) {
        EXPECT_STREQ(e.what(), "can not init video driver!");
        EXPECT_EQ(e.ErrorCode(), VideoCapError);
    }
    EXPECT_FALSE(cap.ReadCurrentBuffer());
}
