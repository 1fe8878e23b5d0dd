// The picture's bytes are read from its stream and decoded in the format its
// kind names, within the limits the framework sets for pictures from outside.
#include "Components/VxComponent/VxPictureImage.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxPicture.h"
#include "VxCommon/VxSDK.h"

#include <QBuffer>
#include <QImageReader>
#include <QPixmap>

namespace vx {

namespace {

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

// The whole stream from its start; empty when it cannot be read or is too large.
QByteArray ReadAll(IVxPicture* picture)
{
    ComPtr<IVxStream> stream;
    std::int64_t size = 0;
    if (Failed(picture->Get_Stream(stream.ReleaseAndGetAddressOf())) || !stream ||
        Failed(stream->Get_Size(&size)) || size <= 0 || size > static_cast<std::int64_t>(kVxPictureMaxBytes) ||
        Failed(stream->Seek(0, VxsoBeginning)))
        return {};
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::int64_t read = 0;
    if (Failed(stream->Read(bytes.data(), size, &read)) || read != size)
        return {};
    return bytes;
}

QImage Decode(const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kVxPictureMaxSide || size.height() > kVxPictureMaxSide ||
                           static_cast<std::int64_t>(size.width()) * size.height() > kVxPictureMaxPixels))
        return {};
    return reader.read();
}

} // namespace

TVxPictureImage::TVxPictureImage(QWidget* parent) : QLabel(parent)
{
    setScaledContents(true);
}

bool TVxPictureImage::LoadPicture(IVxPicture* picture)
{
    clear();
    FBytes.clear();
    FKind = VxptUnknown;
    if (!picture)
        return false;
    TVxPictureType kind = VxptUnknown;
    if (Failed(picture->Get_PictureType(&kind)))
        return false;
    const char* format = FormatOf(kind);
    if (!format)
        return false;
    const QByteArray bytes = ReadAll(picture);
    const QImage image = bytes.isEmpty() ? QImage() : Decode(bytes, format);
    if (image.isNull()) {
        DebugMsg(kDebugError, "picture not shown: its data is not a readable %s picture", format);
        return false;
    }
    setPixmap(QPixmap::fromImage(image));
    FBytes = bytes;
    FKind = kind;
    return true;
}

ComPtr<IVxPicture> TVxPictureImage::GetPicture() const
{
    auto picture = MakeCom<TVxPicture>();
    if (FKind != VxptUnknown)
        picture->LoadFromData(std::string_view(FBytes.constData(), static_cast<size_t>(FBytes.size())));
    return ComPtr<IVxPicture>(picture.Get());
}

} // namespace vx
