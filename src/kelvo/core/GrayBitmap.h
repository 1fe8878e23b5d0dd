// Graying of 24-bit pictures (the gray twins of avatars). Main thread only.
#pragma once

class QImage;

namespace vx::host {

// Mixes every pixel with its gray value: amount 255 gives the plain gray,
// 0 leaves the colour nearly unchanged. Pictures of another format are
// turned into 24-bit ones first.
void GrayOutBitmap(QImage& bitmap, int amount);

} // namespace vx::host
