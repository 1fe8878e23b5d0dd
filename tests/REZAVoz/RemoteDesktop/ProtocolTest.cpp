// Wire records, colour conversion and the region of changed areas. Single thread.
#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/RemoteDesktop/RDPublic.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rd;
using Bytes = std::vector<std::uint8_t>;

// The buffer is exactly R::Size long, so a comparison checks the record's length as well as its
// bytes.
template <class R>
Bytes EncodeRecord(const R& r)
{
    Bytes b(R::Size);
    r.Encode(b.data());
    return b;
}

TEST(RDRecords, GoldenBytesAndBack)
{
    // Numbers go out low byte first: 1280 is 0x0500 and becomes 00 05.
    EXPECT_EQ(EncodeRecord(TRDServerInfo{0, 1280, 1024}), (Bytes{0x00, 0x00, 0x05, 0x00, 0x04}));
    EXPECT_EQ(EncodeRecord(TRDScreenUpdate{1}), (Bytes{0x01}));
    // The two bytes of each coordinate differ, so swapped bytes or swapped fields would show.
    EXPECT_EQ(EncodeRecord(TRDMouseInfo{MOUSE_LEFTMASK | MOUSE_WHEELBACKWARDMASK, 0x0102, 0x0304}),
              (Bytes{0x11, 0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(EncodeRecord(TRDKeyInfo{1, 0x41}), (Bytes{0x01, 0x41, 0x00, 0x00, 0x00}));
    EXPECT_EQ(EncodeRecord(TRDScreenRect{ertZRLE, 1, 2, 0x0103, 0x0204}),
              (Bytes{0x02, 0x01, 0x00, 0x02, 0x00, 0x03, 0x01, 0x04, 0x02}));

    // Read back low byte first: 0x0320 is 800 and 0x0258 is 600.
    const Bytes info{0x04, 0x20, 0x03, 0x58, 0x02};
    const auto si = TRDServerInfo::Decode(info.data());
    EXPECT_EQ(si.PixelBytes, 4);
    EXPECT_EQ(si.Width, 800);
    EXPECT_EQ(si.Height, 600);
    const Bytes rect{0x00, 0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00, 0x28, 0x00};
    const auto sr = TRDScreenRect::Decode(rect.data());
    EXPECT_EQ(sr.RectType, ertRaw);
    EXPECT_EQ(sr.Left, 10);
    EXPECT_EQ(sr.Top, 20);
    EXPECT_EQ(sr.Right, 30);
    EXPECT_EQ(sr.Bottom, 40);
    // The temporary lives to the end of the full expression, so the pointer into it stays valid
    // during Decode.
    EXPECT_EQ(TRDKeyInfo::Decode(Bytes{0x00, 0x10, 0x20, 0x00, 0x00}.data()).Key, 0x2010u);

    TRDCursorInfo cursor;
    cursor.X = 1;
    cursor.Y = 2;
    cursor.HasMask = true;
    cursor.Mask = {8, 2, 1, {0xAA, 0x55}};
    // After the position come the two flags, mask present and colour absent, then the mask. No
    // length is sent for the bits: 8 x 2 at one bit a pixel makes two bytes.
    EXPECT_EQ(cursor.Encode(), (Bytes{0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x08, 0x00, 0x02, 0x00, 0x01, 0xAA, 0x55}));
}

TEST(RDColour, TablesFollowTheRoundingRule)
{
    // Red sits in bits 0-2, green in 3-5, blue in 6-7. Green 128 * 7 / 255 = 3.5 rounds to 4 and
    // blue 64 * 3 / 255 = 0.75 to 1, giving 01 100 111 = 0x67; cutting off would give 0x1F.
    EXPECT_EQ(TranslatePixel32To8(0x00FF8040), 0x67);
    // The way back cuts off: green 4 * 255 / 7 = 145.7 becomes 145.
    EXPECT_EQ(TranslatePixel8To32(0x67), 0x00FF9155u); // (255, 145, 85)
    EXPECT_EQ(TranslatePixel32To8(0x00000000), 0x00);
    EXPECT_EQ(TranslatePixel32To8(0x00FFFFFF), 0xFF);
    EXPECT_EQ(TranslatePixel16To8(0xFFFF), 0xFF);
    EXPECT_EQ(TranslatePixel16To8(0xF800), 0x07); // pure red
    EXPECT_EQ(TranslatePixel16To8(0x07E0), 0x38); // pure green
    EXPECT_EQ(TranslatePixel16To8(0x001F), 0xC0); // pure blue
    // Every BGR233 value survives the way back and forth.
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(TranslatePixel32To8(TranslatePixel8To32(static_cast<std::uint8_t>(b))), b);
}

// Takes the region by non-const reference because asking for the rectangles empties it.
std::vector<TRDRect> Query(TRgnObject& rgn)
{
    return rgn.QueryRects().Items();
}

TEST(RDRegion, UnionComesBackAsBands)
{
    struct Case {
        const char* rule;
        std::vector<TRDRect> add;
        // Sorted from top to bottom, then left to right; rectangles of one band share Top and
        // Bottom.
        std::vector<TRDRect> bands;
    } cases[] = {
        {"overlap splits into three bands", {{0, 0, 10, 10}, {5, 5, 15, 15}},
         {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
        {"touching sides merge", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {"one band lists left to right", {{20, 0, 30, 10}, {0, 0, 10, 10}}, {{0, 0, 10, 10}, {20, 0, 30, 10}}},
        {"equal bands above each other merge", {{0, 5, 10, 10}, {0, 0, 10, 5}}, {{0, 0, 10, 10}}},
        {"contained rectangle vanishes", {{0, 0, 100, 100}, {10, 10, 20, 20}}, {{0, 0, 100, 100}}},
        {"empty rectangles are ignored", {{5, 5, 5, 9}, {1, 1, 0, 0}}, {}},
    };
    for (const auto& c : cases) {
        TRgnObject rgn;
        for (const auto& r : c.add)
            rgn.AddRect(r);
        EXPECT_EQ(Query(rgn), c.bands) << c.rule;
        EXPECT_TRUE(Query(rgn).empty()) << c.rule << ": a query empties the region";
    }
}

TEST(RDRegion, ManyNoticesStaySortedAndBounded)
{
    TRgnObject rgn;
    // Added from the last to the first and each twice, so order and count cannot come from the
    // input. The squares touch only at corners, so none merge: 400 notices leave 200 rectangles.
    for (int i = 199; i >= 0; --i) {
        rgn.AddRect({i, i, i + 1, i + 1});
        rgn.AddRect({i, i, i + 1, i + 1});
    }
    const auto rects = Query(rgn);
    // Stops the test on a wrong count, since the loop below indexes up to 199.
    ASSERT_EQ(rects.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(rects[i], (TRDRect{i, i, i + 1, i + 1}));
    // A region emptied by a query takes new rectangles again; Clear then drops them without a
    // query.
    rgn.AddRect({0, 0, 4, 4});
    rgn.Clear();
    EXPECT_TRUE(rgn.IsEmpty());
}
