// Replaces the global operator new and delete of this test program with ones
// that count the bytes held; each block carries its size in front of it.
#include "HeapPeak.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kHead = alignof(std::max_align_t);

std::atomic<std::size_t> gHeld{0}, gPeak{0}, gBase{0};

void* Take(std::size_t size) noexcept
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHead));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = gHeld.fetch_add(size) + size;
    std::size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return block + kHead;
}

void Give(void* p) noexcept
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHead;
    gHeld.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = Take(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace rdtest {

void ResetHeapPeak() noexcept
{
    const std::size_t now = gHeld.load();
    gBase = now;
    gPeak = now;
}

std::size_t HeapPeakSinceReset() noexcept
{
    const std::size_t peak = gPeak.load(), base = gBase.load();
    return peak > base ? peak - base : 0;
}

} // namespace rdtest
