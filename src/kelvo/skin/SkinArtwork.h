// The program's built-in pictures: what the image lists of the skin module
// hold until a skin's icon folder replaces them. Drawn once at start; only
// their order (the indices the program addresses them by) is fixed.
// Main thread only.
#pragma once

#include <QIcon>
#include <QImage>

#include <vector>

namespace vx::host {

std::vector<QImage> SmallIcons();   // 83 pictures, 16 x 16
std::vector<QImage> MediumIcons();  // 3 pictures, 24 x 24
std::vector<QImage> VideoIcons();   // 1 picture, 320 x 240
std::vector<QImage> RosterIcons();  // the 18 fixed roster pictures, 20 x 20
std::vector<QImage> MainIcons();    // 18 pictures of assorted sizes
QImage WaitPicture();               // 102 x 102

// The program's icon, at every size it is drawn in (16 to 256).
QIcon ApplicationIcon();

} // namespace vx::host
