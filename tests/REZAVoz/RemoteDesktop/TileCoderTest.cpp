// Tile coder: round trips, the coding choices per chunk, and broken input. Single thread.
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace rd;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Returns the bare tile stream, without the zlib layer that EncodeRectData's ZRLE form carries, so
// tests can compare single header, palette and run bytes.
Bytes Tiles(const Bytes& pixels, int w, int h)
{
    Bytes out;
    TZRLEEncoder().Encode(pixels, out, w, h);
    return out;
}

// Needs the same w and h that were given to Tiles, because the stream holds no dimensions. Bad
// input surfaces as ERDProtocolError.
Bytes Untiles(const Bytes& tiles, int w, int h)
{
    Bytes out;
    TZRLEDecoder().Decode(tiles, out, w, h);
    return out;
}

// The same seed gives the same picture on every run, so a failure can be repeated. A kind that
// matches no branch falls through to the four colours 0x00, 0x41, 0x82 and 0xC3.
Bytes Image(int w, int h, const std::string& kind, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes p(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto& v = p[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (kind == "noise")
                v = static_cast<std::uint8_t>(rng());
            else if (kind == "solid")
                v = 0x5A;
            else if (kind == "gradient")
                v = static_cast<std::uint8_t>((x / 3 + y / 5) & 0xFF);
            else if (kind == "windows") // flat areas with text-like specks of few colours
                v = (x % 97 < 80 && y % 61 < 50) ? ((rng() % 23 == 0) ? 0 : 0xFF) : 0x92;
            else // "few": random over four colours
                v = static_cast<std::uint8_t>((rng() % 4) * 0x41);
        }
    return p;
}

} // namespace

TEST(RDTileCoder, RoundTripsOfRandomAndStructuredImages)
{
    // Sizes sit around the 64-pixel tile side: 65 leaves a tile one pixel wide, 63 stays just
    // short of one, and 1280 x 1024 divides into whole tiles.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 64}, {65, 1}, {63, 65}, {100, 70}, {200, 130}, {1280, 1024}};
    unsigned seed = 1;
    for (const auto& [w, h] : sizes)
        for (const char* kind : {"noise", "solid", "gradient", "windows", "few"}) {
            const Bytes pixels = Image(w, h, kind, seed++);
            EXPECT_EQ(Untiles(Tiles(pixels, w, h), w, h), pixels) << w << "x" << h << " " << kind;
            Bytes data;
            const auto type = EncodeRectData(pixels, w, h, data);
            // The type depends on the pixel count alone: 1 x 64 stays raw even when solid, while
            // 63 x 65 is ZRLE even for noise.
            EXPECT_EQ(type, w * h > 255 ? ertZRLE : ertRaw);
            EXPECT_LE(data.size(), MaxRectDataSize(w, h));
            EXPECT_EQ(DecodeRectData(type, data, w, h), pixels) << w << "x" << h << " " << kind;
        }
    // A peer may also send plain zlib.
    const Bytes pixels = Image(300, 20, "noise", 99);
    EXPECT_EQ(DecodeRectData(ertZlib, ZlibCompress(pixels), 300, 20), pixels);
}

TEST(RDTileCoder, CodingChoicesPerChunk)
{
    // 100 x 70 cuts into 4,096, 2,304, 384 and 216 consecutive bytes; one colour each.
    {
        // Each chunk has its own colour, so a boundary wrong by one byte would put two colours in
        // a chunk and change its header.
        Bytes p;
        p.insert(p.end(), 4096, 1);
        p.insert(p.end(), 2304, 2);
        p.insert(p.end(), 384, 3);
        p.insert(p.end(), 216, 4);
        EXPECT_EQ(Tiles(p, 100, 70), (Bytes{1, 1, 1, 2, 1, 3, 1, 4})) << "chunks follow the tiling's sizes";
        EXPECT_EQ(Tiles(Bytes(7000, 9), 100, 70), (Bytes{1, 9, 1, 9, 1, 9, 1, 9})) << "one colour: 1 + colour";
    }
    {
        Bytes p(4096);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = i % 2 ? 0xB0 : 0x0A;
        const Bytes t = Tiles(p, 64, 64);
        ASSERT_EQ(t.size(), 1u + 2 + 512) << "two colours: packed, one bit a pixel";
        EXPECT_EQ(t[0], 2);
        EXPECT_EQ(t[1], 0x0A);
        EXPECT_EQ(t[2], 0xB0);
        // The first pixel takes the highest bit, and palette numbers follow first appearance: 0x0A
        // is 0 and 0xB0 is 1, so eight pixels give 01010101.
        EXPECT_EQ(t[3], 0x55);
    }
    {
        // A run of 256 in a chunk of 256 colours (no palette): pixel, 255, 0.
        Bytes p(256, 0);
        for (int i = 0; p.size() < 4096; ++i)
            p.insert(p.end(), 2, static_cast<std::uint8_t>(1 + i % 255));
        const Bytes t = Tiles(p, 64, 64);
        // A run's length is one plus its length bytes, and a byte below 255 ends it. So 256 is 1 +
        // 255 + 0, and the closing 0 is required. The following pair of colour 1 becomes 1, 1.
        EXPECT_EQ((Bytes{t.begin(), t.begin() + 6}), (Bytes{128, 0, 255, 0, 1, 1}));
    }
    {
        // 128 distinct colours never take a palette; 16 take a packed one of 4 bits.
        Bytes p(4096);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>((i / 4) % 128);
        // The mask drops the run-length bit, so both raw (0) and plain RLE (128) pass.
        EXPECT_EQ(Tiles(p, 64, 64)[0] & 127, 0);
        // 7 and 16 share no factor, so every 16 pixels visit all 16 colours and no neighbours are
        // equal. Runs gain nothing, and two pixels fit a byte.
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>((i * 7) % 16);
        const Bytes t = Tiles(p, 64, 64);
        EXPECT_EQ(t[0], 16);
        EXPECT_EQ(t.size(), 1u + 16 + 2048);
    }
    {
        // Palette RLE (20 colours, too many to pack): runs of 3 become number|128 and a
        // length byte, single pixels the number alone.
        Bytes p;
        while (p.size() < 256)
            for (std::uint8_t c : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100})
                p.insert(p.end(), {c, c, c, static_cast<std::uint8_t>(c + 1)});
        p.resize(256);
        const Bytes t = Tiles(p, 16, 16);
        EXPECT_EQ(t[0], 128 | 20);
        // The data starts at 21, after the header and 20 palette bytes. Colour 10 is number 0 with
        // run 1 + 2, then the single 11 is number 1.
        EXPECT_EQ((Bytes{t.begin() + 21, t.begin() + 24}), (Bytes{0 | 128, 2, 1}));
    }
    Bytes small;
    EXPECT_EQ(EncodeRectData(Bytes(100, 3), 10, 10, small), ertRaw);
    EXPECT_EQ(small.size(), 100u);
    EXPECT_EQ(EncodeRectData(Bytes(256, 3), 16, 16, small), ertZRLE);
}

TEST(RDTileCoder, BrokenInputEndsCleanly)
{
    const Bytes pixels = Image(100, 70, "windows", 7);
    const Bytes tiles = Tiles(pixels, 100, 70);
    // Every cut of a valid coding fails without reading past it.
    for (std::size_t cut = 0; cut < tiles.size(); cut += 7)
        EXPECT_THROW(Untiles(Bytes(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(cut)), 100, 70),
                     ERDProtocolError)
            << cut;

    struct Case {
        const char* rule;
        std::uint8_t type;
        Bytes data;
        // In the last case 0 x 9000 makes zero pixels and the data is empty, so comparing sizes
        // alone would accept it; the sides themselves must be checked.
        int w, h;
    };
    // Dropping the last 3 bytes damages only the closing checksum, so a decoder that stops once it
    // has 100 pixels would miss the cut.
    const Bytes zlib100 = ZlibCompress(Bytes(100));
    const Case cases[] = {
        {"packed index past the palette", ertZRLE, ZlibCompress(Bytes{3, 1, 2, 3, 0xFF}), 4, 1},
        {"palette RLE index past the palette", ertZRLE, ZlibCompress(Bytes{130, 1, 2, 5}), 1, 1},
        {"run past its chunk", ertZRLE, ZlibCompress(Bytes{128, 7, 4}), 4, 1},
        {"run of 255 bytes past its chunk", ertZRLE, ZlibCompress(Bytes{128, 7, 255, 255, 255}), 4, 1},
        {"raw of the wrong size", ertRaw, Bytes(99), 10, 10},
        {"zlib with more pixels than the rectangle", ertZlib, ZlibCompress(Bytes(101)), 10, 10},
        {"zlib with fewer pixels", ertZlib, ZlibCompress(Bytes(99)), 10, 10},
        {"zlib cut short", ertZlib, Bytes(zlib100.begin(), zlib100.end() - 3), 10, 10},
        {"not zlib", ertZRLE, Bytes{1, 2, 3, 4, 5}, 16, 16},
        {"copy-rectangle is not decoded", ertCopyRect, Bytes{}, 1, 1},
        {"unknown type", 9, Bytes{}, 1, 1},
        {"side past the bound", ertRaw, Bytes{}, 0, 9000},
    };
    for (const auto& c : cases)
        EXPECT_THROW(DecodeRectData(c.type, c.data, c.w, c.h), ERDProtocolError) << c.rule;

    // Random damage to a coding either decodes to exactly the pixel count or throws.
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        Bytes bad = tiles;
        for (int k = 0; k < 3; ++k)
            bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
        try {
            // A changed colour byte still decodes, to different pixels, so only the size can be
            // compared. Any other exception type escapes the catch and fails the test.
            EXPECT_EQ(Untiles(bad, 100, 70).size(), pixels.size());
        } catch (const ERDProtocolError&) {
        }
    }
}
