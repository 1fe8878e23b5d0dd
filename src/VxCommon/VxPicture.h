// A COM picture: its kind, its size, the decoded bitmap and the encoded bytes
// as a stream. BMP, JPEG, GIF, PNG and ICO are understood.
#pragma once

#include "VxCommon/VxComObj.h"
#include "VxCommon/VxStream.h"

#include <memory>
#include <string_view>

class QImage;

namespace vx {

// Limits for encoded pictures from outside.
inline constexpr std::size_t kVxPictureMaxBytes = 16 * 1024 * 1024;
inline constexpr int kVxPictureMaxSide = 8192;
inline constexpr std::int64_t kVxPictureMaxPixels = 32 * 1024 * 1024;

class TVxPicture : public VxImplements<TVxDispatchObject, IVxPicture> {
public:
    TVxPicture();
    // From a graphic of the given kind (LoadFromGraphic).
    TVxPicture(const QImage& graphic, TVxPictureType kind);
    ~TVxPicture() override;

    // IVxPicture. Draw draws nothing here: there are no device contexts on
    // this platform, so with a bitmap it fails with E_NOTIMPL (without one it
    // does nothing, as everywhere).
    HRESULT Draw(std::int32_t valLeft, std::int32_t valTop, std::int32_t valRight, std::int32_t valBottom,
                 std::int64_t valHDC) override;
    HRESULT Get_Stream(IVxStream** result) override;
    HRESULT Get_PictureType(TVxPictureType* result) override;
    HRESULT Set_PictureType(TVxPictureType value) override;
    HRESULT Get_Width(std::int32_t* result) override;
    HRESULT Get_Height(std::int32_t* result) override;

    // Takes a copy of the graphic as the bitmap, its size, and its kind as the
    // picture type; a non-empty graphic is encoded in its kind's format into
    // the stream. VxptUnknown leaves the type as it was and the stream empty.
    // Raises, changing nothing, when the format cannot be written (GIF).
    void LoadFromGraphic(const QImage& graphic, TVxPictureType kind);
    // Decodes encoded bytes from outside, within the limits above; the stream
    // then holds these very bytes. Raises, changing nothing, on anything else.
    void LoadFromData(std::string_view bytes);

    // The decoded picture, or none.
    const QImage* Bitmap() const noexcept { return FBitmap.get(); }
    TVxStream& Stream() noexcept { return *FStream; }

private:
    std::unique_ptr<QImage> FBitmap;
    std::int32_t FWidth = -1;
    std::int32_t FHeight = -1;
    TVxPictureType FPictureType = VxptUnknown;
    ComPtr<TVxStream> FStream;
};

// The picture kind whose format the encoded bytes are in, by their content;
// VxptUnknown for anything else.
TVxPictureType DetectPictureType(std::string_view bytes);

} // namespace vx
