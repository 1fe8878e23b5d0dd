/*
 * Moves pictures between three forms: encoded bytes in a stream, a decoded QImage, and a kind with
 * its size. Both loaders do the work that can refuse a picture on local objects and only then fill
 * the members, so a refused picture leaves the old one in place. Bytes from outside are checked
 * for length, format and dimensions, while a QImage from inside the program is encoded without
 * these limits.
 */
#include "VxCommon/VxPicture.h"

#include "VxCommon/VxDebug.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace vx {

namespace {

// Qt's name of the format of a picture kind.
const char* FormatOf(TVxPictureType kind)
{
    switch (kind) {
    case VxptBmp: return "bmp";
    case VxptJPG: return "jpeg";
    case VxptGIF: return "gif";
    case VxptPNG: return "png";
    case VxptICO: return "ico";
    default: return nullptr;
    }
}

TVxPictureType KindOf(const QByteArray& format)
{
    // The names must be the lower-case ones Qt reports. An empty name, which Qt gives for
    // unrecognised content, ends as VxptUnknown.
    if (format == "bmp")
        return VxptBmp;
    if (format == "jpeg" || format == "jpg")
        return VxptJPG;
    if (format == "gif")
        return VxptGIF;
    if (format == "png")
        return VxptPNG;
    if (format == "ico")
        return VxptICO;
    return VxptUnknown;
}

bool WithinLimits(const QSize& size)
{
    // Both the sides and the area count: 8192 x 4096 is exactly 33554432 pixels and passes, while
    // 8192 x 8192 has allowed sides but too many pixels.
    return size.width() > 0 && size.height() > 0 && size.width() <= kVxPictureMaxSide &&
           size.height() <= kVxPictureMaxSide &&
           static_cast<std::int64_t>(size.width()) * size.height() <= kVxPictureMaxPixels;
}

} // namespace

TVxPictureType DetectPictureType(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > kVxPictureMaxBytes)
        return VxptUnknown;
    // fromRawData does not copy, so the caller's bytes must stay alive while the buffer is in use.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return VxptUnknown;
    // Looks at the content only and decodes nothing, so a kind returned here does not promise that
    // LoadFromData will accept the picture.
    return KindOf(QImageReader::imageFormat(&buffer));
}

TVxPicture::TVxPicture() : FStream(MakeCom<TVxStream>()) {}

TVxPicture::TVxPicture(const QImage& graphic, TVxPictureType kind) : TVxPicture()
{
    LoadFromGraphic(graphic, kind);
}

TVxPicture::~TVxPicture() { ReleaseAndNil(FStream); }

void TVxPicture::LoadFromGraphic(const QImage& graphic, TVxPictureType kind)
{
    QByteArray encoded;
    // A graphic of no known kind has no format to write itself in.
    if (const char* format = FormatOf(kind); format && !graphic.isNull()) {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (!writer.canWrite() || !writer.write(graphic))
            RaiseVxError(u"Cannot write a picture in the format " + Utf8ToWide(format));
    }
    // With nothing encoded this assigns an empty view, which clears out the bytes of an earlier
    // picture.
    FStream->Assign(std::string_view(encoded.constData(), static_cast<size_t>(encoded.size())));
    // copy() makes a deep copy, so later painting on the caller's image cannot show up here.
    FBitmap = std::make_unique<QImage>(graphic.copy());
    FWidth = graphic.width();
    FHeight = graphic.height();
    if (kind != VxptUnknown)
        FPictureType = kind;
}

void TVxPicture::LoadFromData(std::string_view bytes)
{
    if (bytes.size() > kVxPictureMaxBytes)
        RaiseVxError(u"Picture too large");
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    const TVxPictureType kind = KindOf(format);
    if (kind == VxptUnknown)
        RaiseVxError(u"Unknown picture format");
    // Decoding must start at the first byte, wherever the format detection left the buffer.
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    // Holds the reader to the format detected above, one of the five known kinds.
    reader.setDecideFormatFromContent(false);
    // Keeps the stored orientation, so an EXIF rotation does not swap width and height.
    reader.setAutoTransform(false);
    // Refuse before decoding when the header tells the size.
    const QSize announced = reader.size();
    if (announced.isValid() && !WithinLimits(announced))
        RaiseVxError(u"Picture too large");
    QImage image = reader.read();
    if (image.isNull())
        RaiseVxError(u"Invalid picture");
    // Needed even after the header check, because a format handler may announce no size at all.
    if (!WithinLimits(image.size()))
        RaiseVxError(u"Picture too large");

    FStream->Assign(bytes);
    // The size is read before the image is moved away below.
    FWidth = image.width();
    FHeight = image.height();
    FBitmap = std::make_unique<QImage>(std::move(image));
    FPictureType = kind;
}

HRESULT TVxPicture::Draw(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int64_t)
{
    return SafeCall([&] {
        if (FBitmap)
            RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxPicture::Get_Stream(IVxStream** result)
{
    // Hands out the picture's own stream, not a clone: writing to it changes the encoded bytes but
    // not the decoded bitmap.
    return SafeCall([&] { *result = ComPtr<IVxStream>(FStream.Get()).Detach(); });
}

HRESULT TVxPicture::Get_PictureType(TVxPictureType* result)
{
    return SafeCall([&] { *result = FPictureType; });
}

HRESULT TVxPicture::Set_PictureType(TVxPictureType value)
{
    // Changes the label only; the stream keeps its bytes in the old format.
    return SafeCall([&] { FPictureType = value; });
}

HRESULT TVxPicture::Get_Width(std::int32_t* result)
{
    // -1 until a picture has been loaded.
    return SafeCall([&] { *result = FWidth; });
}

HRESULT TVxPicture::Get_Height(std::int32_t* result)
{
    return SafeCall([&] { *result = FHeight; });
}

} // namespace vx
