// The paint-target registry: a map of handles under one lock, held through a
// draw so unregistering waits for a draw in progress.
#include "platform/sys/PaintTarget.h"

#include <algorithm>
#include <map>

namespace vx {
namespace {

// The one lock covers the map and the counter alike, so picking a handle and storing its target is
// a single step.
struct Registry {
    std::mutex lock;
    std::map<std::int64_t, TVxPaintTarget> targets;
    std::int64_t next = 1;
};

Registry& Targets()
{
    // Built on first use, which C++ makes thread-safe, so static initialisers elsewhere may
    // register too.
    static Registry registry;
    return registry;
}

} // namespace

std::int64_t RegisterPaintTarget(const TVxPaintTarget& target)
{
    auto& r = Targets();
    std::lock_guard lock(r.lock);
    // Steps over 0 and handles taken through RegisterPaintTargetAs: with next at 1 and handles 1
    // and 2 in use, this returns 3 and leaves next at 4.
    while (r.targets.contains(r.next) || r.next == 0)
        ++r.next;
    const std::int64_t handle = r.next++;
    r.targets[handle] = target;
    return handle;
}

bool RegisterPaintTargetAs(std::int64_t handle, const TVxPaintTarget& target)
{
    auto& r = Targets();
    std::lock_guard lock(r.lock);
    if (handle == 0)
        return false;
    // emplace leaves an existing entry untouched, so a handle in use keeps its target.
    return r.targets.emplace(handle, target).second;
}

void UnregisterPaintTarget(std::int64_t handle)
{
    auto& r = Targets();
    std::lock_guard lock(r.lock);
    r.targets.erase(handle);
}

bool WithPaintTarget(std::int64_t handle, const std::function<void(const TVxPaintTarget&)>& call)
{
    auto& r = Targets();
    // Held until the call returns, so draws into different targets also take turns. The call must
    // not use the registry again, as this mutex is not recursive. The target's own lock is taken
    // second; a host holding it while it unregisters could deadlock with a draw.
    std::lock_guard lock(r.lock);
    const auto it = r.targets.find(handle);
    if (it == r.targets.end())
        return false;
    if (it->second.lock) {
        std::lock_guard targetLock(*it->second.lock);
        call(it->second);
    } else {
        call(it->second);
    }
    return true;
}

bool StretchToPaintTarget(std::int64_t handle, std::int32_t left, std::int32_t top, std::int32_t width,
                          std::int32_t height, const std::uint8_t* bgr, std::int32_t srcWidth, std::int32_t srcHeight)
{
    if (!bgr || srcWidth <= 0 || srcHeight <= 0 || width <= 0 || height <= 0)
        return false;
    return WithPaintTarget(handle, [&](const TVxPaintTarget& t) {
        const int bpp = t.format == TVxPixelFormat::Bgr24 ? 3 : 4;
        for (std::int32_t y = std::max(0, top); y < std::min(t.height, top + height); ++y) {
            // Four target rows over two source rows read 0, 0, 1, 1. The offset stays below
            // height, so sy stays below srcHeight; 64 bits keep the product from overflowing.
            const std::int64_t sy = std::int64_t(y - top) * srcHeight / height;
            // Source rows are packed without padding: a picture 5 pixels wide starts a row every
            // 15 bytes.
            const std::uint8_t* srcRow = bgr + sy * srcWidth * 3;
            std::uint8_t* dstRow = t.bits + std::int64_t(y) * t.stride;
            for (std::int32_t x = std::max(0, left); x < std::min(t.width, left + width); ++x) {
                const std::int64_t sx = std::int64_t(x - left) * srcWidth / width;
                std::uint8_t* d = dstRow + std::int64_t(x) * bpp;
                const std::uint8_t* s = srcRow + sx * 3;
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                if (bpp == 4)
                    d[3] = 0xFF;
            }
        }
    });
}

} // namespace vx
