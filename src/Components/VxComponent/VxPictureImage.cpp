// The picture's bytes are read from its stream and decoded by the framework's
// picture, within its limits for pictures from outside.
#include "Components/VxComponent/VxPictureImage.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxPicture.h"
#include "VxCommon/VxSDK.h"

#include <QPixmap>

#include <exception>
#include <string>

namespace vx {

namespace {

// The whole stream from its start; empty when it cannot be read or is too large.
std::string ReadAll(IVxPicture* picture)
{
    ComPtr<IVxStream> stream;
    std::int64_t size = 0;
    if (Failed(picture->Get_Stream(stream.ReleaseAndGetAddressOf())) || !stream ||
        Failed(stream->Get_Size(&size)) || size <= 0 || size > static_cast<std::int64_t>(kVxPictureMaxBytes) ||
        Failed(stream->Seek(0, VxsoBeginning)))
        return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    std::int64_t read = 0;
    if (Failed(stream->Read(bytes.data(), size, &read)) || read != size)
        return {};
    return bytes;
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
    TVxPictureType kind = VxptUnknown;
    if (!picture || Failed(picture->Get_PictureType(&kind)) || kind < VxptBmp || kind > VxptICO)
        return false;
    // Decoded within the limits for pictures from outside; bytes of another
    // kind than the one named are not shown.
    auto decoded = MakeCom<TVxPicture>();
    const std::string bytes = ReadAll(picture);
    try {
        decoded->LoadFromData(bytes);
    } catch (const std::exception&) {
    }
    TVxPictureType found = VxptUnknown;
    decoded->Get_PictureType(&found);
    if (found != kind || !decoded->Bitmap()) {
        DebugMsg(kDebugError, "picture not shown: its data is not a readable picture of kind %d", static_cast<int>(kind));
        return false;
    }
    setPixmap(QPixmap::fromImage(*decoded->Bitmap()));
    FBytes = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
