// Pictures for the plugin UI tests: a square of one colour, and a plugin
// picture holding an image's encoded bytes of a given format.
#pragma once

#include "VxCommon/VxPicture.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace vxtest {

inline QImage Square(int side, QColor colour)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A picture of the given kind holding the image's encoded bytes.
inline vx::ComPtr<vx::IVxPicture> PictureOf(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    const vx::ComPtr<vx::TVxPicture> picture = vx::MakeCom<vx::TVxPicture>();
    picture->LoadFromData(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return vx::ComPtr<vx::IVxPicture>(static_cast<vx::IVxPicture*>(picture.Get()));
}

} // namespace vxtest
