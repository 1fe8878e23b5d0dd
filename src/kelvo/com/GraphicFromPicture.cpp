// Main thread only.
#include "kelvo/com/GraphicFromPicture.h"

#include "platform/com/Errors.h"

namespace vx::host {

namespace {

// Loads a plugin's picture into a graphic in stages: the picture's type is matched with the
// graphic's class, the stream is copied to memory, and Qt decodes the bytes. The graphic is
// written only after decoding succeeds, so a failure leaves its earlier content in place.
bool Takes(TVxGraphicClass graphic, TVxPictureType type)
{
    // A graphic of class Other matches no named type, so it receives only pictures that reach the
    // default.
    switch (type) {
    case VxptBmp: return graphic == TVxGraphicClass::Bitmap;
    case VxptJPG: return graphic == TVxGraphicClass::JPEGImage;
    case VxptGIF: return graphic == TVxGraphicClass::GifImage;
    case VxptPNG: return graphic == TVxGraphicClass::PNGObject;
    case VxptICO: return graphic == TVxGraphicClass::Icon;
    default: return true; // unknown types and values above the last
    }
}

const char* FormatOf(TVxGraphicClass graphic)
{
    switch (graphic) {
    case TVxGraphicClass::Bitmap: return "BMP";
    case TVxGraphicClass::JPEGImage: return "JPEG";
    case TVxGraphicClass::GifImage: return "GIF";
    case TVxGraphicClass::PNGObject: return "PNG";
    case TVxGraphicClass::Icon: return "ICO";
    case TVxGraphicClass::Other: break;
    }
    // With a null format name Qt works out the format from the data itself.
    return nullptr;
}

} // namespace

void CopyStreamToMemory(IVxStream* source, std::string& target)
{
    OleCheck(source->Set_Position(0));
    std::int64_t size = 0;
    std::int64_t position = 0;
    OleCheck(source->Get_Size(&size));
    char buffer[1024];
    // The stream's own position drives the loop: 2500 bytes arrive as 1024, 1024 and 452, and
    // position 2500 ends it.
    while (position < size) {
        std::int64_t read = 0;
        OleCheck(source->Read(buffer, sizeof buffer, &read));
        // Without this, a stream that delivers nothing before its reported size would loop
        // forever.
        if (read <= 0)
            break;
        target.append(buffer, static_cast<std::size_t>(read));
        OleCheck(source->Get_Position(&position));
    }
}

void LoadGraphicFromPicture(IVxPicture* picture, TVxGraphic& graphic)
{
    TVxPictureType type = VxptUnknown;
    OleCheck(picture->Get_PictureType(&type));
    if (!Takes(graphic.Class, type))
        return;
    ComPtr<IVxStream> stream;
    OleCheck(picture->Get_Stream(stream.ReleaseAndGetAddressOf()));
    if (!stream)
        throw Exception("The picture has no data");
    std::string bytes;
    CopyStreamToMemory(stream.Get(), bytes);
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()),
                            FormatOf(graphic.Class)))
        throw Exception("The picture's data is not a valid image");
    graphic.Image = std::move(image);
    // A QImage holds a single frame, so an animation survives only in these bytes.
    if (graphic.Class == TVxGraphicClass::GifImage)
        graphic.GifBytes = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace vx::host
