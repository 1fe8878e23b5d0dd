/*
 * Checks how a picture object gets its type, size and byte stream, either from a decoded image or
 * from encoded bytes. Helpers build the input: images encoded by Qt, a fixed GIF, and bare BMP
 * headers. Look then gathers the picture's visible state into one Seen value, and the tests
 * compare it before and after a load. That comparison also shows that a refused load leaves the
 * earlier picture in place.
 */
#include "VxCommon/VxPicture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

using namespace vx;

namespace {

QImage TestImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setPixel(0, 0, qRgb(0, 0, 255));
    return image;
}

// Encodes through an in-memory buffer. If Qt has no writer for the format, the check fails and
// names it, and the test goes on with whatever bytes were written.
std::string Encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

// A 1 x 1 GIF: Qt reads GIF but cannot write it.
const std::string kTinyGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                           ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                           35);

// A BMP header announcing the given size, without pixel data.
std::string BmpHeader(std::int32_t width, std::int32_t height)
{
    std::string h(54, '\0');
    // Stores the value lowest byte first, as BMP requires: 6000 is 0x1770 and becomes 70 17 00 00.
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    h[0] = 'B';
    h[1] = 'M';
    // The 14-byte file header and the 40-byte info header make up the 54 bytes, so the pixel data
    // would start right where the string ends.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    h[26] = 1;  // planes
    h[28] = 24; // bits per pixel
    return h;
}

struct Seen {
    TVxPictureType type;
    std::int32_t width;
    std::int32_t height;
    std::string bytes;
};

Seen Look(IVxPicture* picture)
{
    Seen s{};
    EXPECT_EQ(picture->Get_PictureType(&s.type), S_OK);
    EXPECT_EQ(picture->Get_Width(&s.width), S_OK);
    EXPECT_EQ(picture->Get_Height(&s.height), S_OK);
    ComPtr<IVxStream> stream;
    EXPECT_EQ(picture->Get_Stream(stream.ReleaseAndGetAddressOf()), S_OK);
    // Takes the whole content from the stream object instead of calling Read, so the result does
    // not depend on the stream's position. This needs the interface to be backed by a TVxStream.
    s.bytes = std::string(InterfaceToObject<TVxStream>(stream.Get())->Memory());
    return s;
}

// Returns a fixed text when nothing is thrown, so a load that wrongly succeeds fails the
// comparison with the expected message. Exceptions of other types pass through to the test
// framework.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no exception";
}

} // namespace

TEST(Picture, NewPictureIsEmpty)
{
    auto picture = MakeCom<TVxPicture>();
    const Seen s = Look(picture.Get());
    EXPECT_EQ(s.type, VxptUnknown);
    // A picture that never had an image reports -1, unlike one loaded from an empty image, which
    // reports 0.
    EXPECT_EQ(s.width, -1);
    EXPECT_EQ(s.height, -1);
    EXPECT_EQ(s.bytes, "");
    EXPECT_EQ(picture->Bitmap(), nullptr);
    EXPECT_EQ(picture->Draw(0, 0, 10, 10, 0), S_OK); // nothing to draw
    EXPECT_EQ(picture->Set_PictureType(VxptGIF), S_OK);
    EXPECT_EQ(Look(picture.Get()).type, VxptGIF);
}

TEST(Picture, FromAGraphicEncodesItInItsKindsFormat)
{
    struct Case { TVxPictureType kind; const char* format; };
    const Case cases[] = {{VxptPNG, "png"}, {VxptBmp, "bmp"}, {VxptJPG, "jpeg"}, {VxptICO, "ico"}};
    for (const auto& c : cases) {
        auto picture = MakeCom<TVxPicture>(TestImage(7, 5), c.kind);
        const Seen s = Look(picture.Get());
        EXPECT_EQ(s.type, c.kind) << c.format;
        EXPECT_EQ(s.width, 7) << c.format;
        EXPECT_EQ(s.height, 5) << c.format;
        // The type is worked out again from the bytes alone, so a picture labelled with one kind
        // but encoded as another would fail here.
        EXPECT_EQ(DetectPictureType(s.bytes), c.kind) << c.format;
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(QByteArray::fromStdString(s.bytes), c.format)) << c.format;
        // Only the size is compared, because JPEG is lossy and need not give back the same pixels.
        EXPECT_EQ(decoded.size(), QSize(7, 5)) << c.format;
        ASSERT_NE(picture->Bitmap(), nullptr);
        EXPECT_EQ(picture->Bitmap()->size(), QSize(7, 5));
    }
    // The stream holds exactly the PNG bytes, left at its end.
    auto png = MakeCom<TVxPicture>(TestImage(3, 2), VxptPNG);
    EXPECT_EQ(Look(png.Get()).bytes, Encode(TestImage(3, 2), "png"));
    EXPECT_EQ(png->Stream().Position(), png->Stream().Size());

    // The same stream object every time.
    ComPtr<IVxStream> first, second;
    png->Get_Stream(first.ReleaseAndGetAddressOf());
    png->Get_Stream(second.ReleaseAndGetAddressOf());
    EXPECT_EQ(first.Get(), second.Get());
}

TEST(Picture, GraphicsOfOtherKindsAndEmptyGraphics)
{
    auto picture = MakeCom<TVxPicture>(TestImage(4, 4), VxptPNG);
    // No kind: the type stays and no format is written.
    picture->LoadFromGraphic(TestImage(2, 3), VxptUnknown);
    Seen s = Look(picture.Get());
    EXPECT_EQ(s.type, VxptPNG);
    EXPECT_EQ(s.width, 2);
    EXPECT_EQ(s.bytes, "");
    // An empty graphic clears the stream and reports size 0.
    picture->LoadFromGraphic(QImage(), VxptBmp);
    s = Look(picture.Get());
    EXPECT_EQ(s.type, VxptBmp);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.bytes, "");
    // GIF has no writer: refused without changing anything.
    auto gif = MakeCom<TVxPicture>(TestImage(4, 4), VxptPNG);
    const std::string before = Look(gif.Get()).bytes;
    // The 9 x 9 image differs in size from the 4 x 4 one already held, so a partial update would
    // show in the width or the bytes.
    EXPECT_NE(MessageOf([&] { gif->LoadFromGraphic(TestImage(9, 9), VxptGIF); }), "no exception");
    s = Look(gif.Get());
    EXPECT_EQ(s.type, VxptPNG);
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.bytes, before);
}

TEST(Picture, DecodesTheFiveKindsAndKeepsTheirBytes)
{
    struct Case { const char* name; std::string bytes; TVxPictureType kind; int width; int height; };
    const Case cases[] = {
        {"png", Encode(TestImage(6, 4), "png"), VxptPNG, 6, 4},
        {"jpeg", Encode(TestImage(6, 4), "jpeg"), VxptJPG, 6, 4},
        {"bmp", Encode(TestImage(6, 4), "bmp"), VxptBmp, 6, 4},
        {"ico", Encode(TestImage(16, 16), "ico"), VxptICO, 16, 16},
        {"gif", kTinyGif, VxptGIF, 1, 1},
    };
    for (const auto& c : cases) {
        auto picture = MakeCom<TVxPicture>();
        // No kind is passed in, so the type has to come from the bytes themselves.
        picture->LoadFromData(c.bytes);
        const Seen s = Look(picture.Get());
        EXPECT_EQ(s.type, c.kind) << c.name;
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.height, c.height) << c.name;
        // The stream must hold the input as it came, not a new encoding of the decoded image.
        EXPECT_EQ(s.bytes, c.bytes) << c.name;
        EXPECT_EQ(picture->Draw(0, 0, 10, 10, 1234), E_NOTIMPL) << c.name; // no device contexts here
    }
}

TEST(Picture, OutsideInputIsBoundedAndAFailedLoadChangesNothing)
{
    auto picture = MakeCom<TVxPicture>();
    const std::string png = Encode(TestImage(5, 5), "png");
    // Loaded once, before the loop, so every refused case is checked against the same 5 x 5
    // picture.
    picture->LoadFromData(png);

    struct Case { const char* name; std::string bytes; const char* message; };
    // Forty bytes keep the PNG signature, so that case is recognised and fails only in decoding.
    // The 9000 x 1 header announces few pixels, so its side length must be limited as well as the
    // area. The last case is all zeros and would match no format; its message shows that the byte
    // count is checked before the type.
    const Case cases[] = {
        {"no picture", "plain text, not a picture", "Unknown picture format"},
        {"empty", "", "Unknown picture format"},
        {"another format", "P1\n1 1\n1\n", "Unknown picture format"},
        {"truncated png", png.substr(0, 40), "Invalid picture"},
        {"header announces 6000 x 6000 pixels", BmpHeader(6000, 6000), "Picture too large"},
        {"header announces 9000 x 1", BmpHeader(9000, 1), "Picture too large"},
        {"more bytes than allowed", std::string(kVxPictureMaxBytes + 1, '\0'), "Picture too large"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageOf([&] { picture->LoadFromData(c.bytes); }), c.message) << c.name;
        const Seen s = Look(picture.Get());
        EXPECT_EQ(s.type, VxptPNG) << c.name;
        EXPECT_EQ(s.width, 5) << c.name;
        EXPECT_EQ(s.bytes, png) << c.name;
    }
}
