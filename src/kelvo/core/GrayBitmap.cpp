// Main thread only.
#include "kelvo/core/GrayBitmap.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace vx::host {

void GrayOutBitmap(QImage& bitmap, int amount)
{
    amount = std::clamp(amount, 0, 255);
    if (bitmap.format() != QImage::Format_BGR888)
        bitmap = bitmap.convertToFormat(QImage::Format_BGR888);
    // std::nearbyint rounds a half to the even neighbour.
    const auto mix = [amount](double x, double gray) {
        // The weights 255 - amount and amount + 1 add up to 256. Both terms are rounded on their
        // own, so white at amount 127 gives 128 + 128 = 256; the clamp keeps the cast from
        // wrapping that to 0.
        return static_cast<uchar>(std::clamp(
            std::nearbyint(x / 256 * (255 - amount)) + std::nearbyint(gray / 256 * (amount + 1)), 0.0, 255.0));
    };
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar* p = bitmap.scanLine(y); // blue, green, red per pixel
        for (int x = 0; x < bitmap.width(); ++x, p += 3) {
            // Taken before p is written, since all three channels mix with the gray of the
            // original colour.
            const double gray = std::nearbyint(0.3 * p[2] + 0.59 * p[1] + 0.11 * p[0]);
            p[0] = mix(p[0], gray);
            p[1] = mix(p[1], gray);
            p[2] = mix(p[2], gray);
        }
    }
}

} // namespace vx::host
