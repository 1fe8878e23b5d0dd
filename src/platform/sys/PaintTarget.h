// Paint targets: plain pixel buffers a host registers while it paints, named
// by a handle that media and desktop objects receive as their device context
// (`valHDC`), so they can draw without knowing the host's toolkit. One
// registry per process, shared by the program and every plugin. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace vx {

enum class TVxPixelFormat : std::uint8_t {
    Bgr24,  // 3 bytes per pixel: blue, green, red
    Bgrx32, // 4 bytes per pixel: blue, green, red, unused (a 32-bit 0xffRRGGBB word)
};

struct TVxPaintTarget {
    std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0; // bytes from one row to the next, top row first
    TVxPixelFormat format = TVxPixelFormat::Bgrx32;
    std::mutex* lock = nullptr; // taken around every draw when set
};

// A new handle (never 0) for the target; it stays valid until unregistered.
std::int64_t RegisterPaintTarget(const TVxPaintTarget& target);
// Registers the target under a handle the host chose, such as the handle of
// the window it paints (a desktop viewer draws into the target named like its
// window); false, and nothing registered, for 0 or a handle in use.
bool RegisterPaintTargetAs(std::int64_t handle, const TVxPaintTarget& target);
// After this returns no draw into the target runs or starts.
void UnregisterPaintTarget(std::int64_t handle);

// Runs the call with the target under its lock; false (not called) for an unknown handle.
bool WithPaintTarget(std::int64_t handle, const std::function<void(const TVxPaintTarget&)>& call);

// Stretches a top-down 24-bit BGR picture into the rectangle of the target
// (nearest pixel, clipped to the target); false for an unknown handle or an
// empty picture or rectangle.
bool StretchToPaintTarget(std::int64_t handle, std::int32_t left, std::int32_t top, std::int32_t width,
                          std::int32_t height, const std::uint8_t* bgr, std::int32_t srcWidth, std::int32_t srcHeight);

} // namespace vx
