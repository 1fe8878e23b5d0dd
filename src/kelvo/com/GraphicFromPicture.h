// Turning a plugin's picture (IVxPicture) into one of the program's graphics.
// Main thread only.
#pragma once

#include "VxCommon/VxSDK.h"

#include <QByteArray>
#include <QImage>

#include <string>

namespace vx::host {

// The class of graphic a picture is loaded into; it decides which pictures
// it takes and the format it reads.
enum class TVxGraphicClass { Bitmap, JPEGImage, GifImage, PNGObject, Icon, Other };

struct TVxGraphic {
    TVxGraphicClass Class = TVxGraphicClass::Bitmap;
    QImage Image;
    // The encoded bytes a GIF was read from: Qt writes no GIF, so a GIF is
    // stored and passed on as these bytes.
    QByteArray GifBytes = {};
};

// Loads the picture's bytes into the graphic when the graphic's class takes
// the picture's type (a picture of unknown type goes into any graphic); a
// graphic that does not match is left unchanged. Raises when the picture
// cannot be read or its bytes are not a picture of the graphic's format.
void LoadGraphicFromPicture(IVxPicture* picture, TVxGraphic& graphic);

// The whole stream, from its start, in chunks of 1024 bytes.
void CopyStreamToMemory(IVxStream* source, std::string& target);

} // namespace vx::host
