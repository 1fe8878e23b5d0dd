// Counts the heap bytes this test program holds. Under AddressSanitizer its
// allocator reports every allocation and release to hooks; otherwise the
// global operator new and delete are replaced by ones that count, each block
// carrying its size in front of it.
#include "HeapPeak.h"
#include "support/AddressSanitizer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef KELVO_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Signed: releases of blocks taken before counting began may come first.
std::atomic<std::int64_t> gHeld{0}, gPeak{0}, gBase{0};

void Took(std::size_t size) noexcept
{
    const std::int64_t now = gHeld.fetch_add(std::int64_t(size)) + std::int64_t(size);
    std::int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

void Gave(std::size_t size) noexcept { gHeld.fetch_sub(std::int64_t(size)); }

#ifdef KELVO_TEST_ASAN

void OnMalloc(const volatile void*, std::size_t size) { Took(size); }
void OnFree(const volatile void* p) { Gave(__sanitizer_get_allocated_size(const_cast<const void*>(p))); }
const int gHooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

#else

constexpr std::size_t kHead = alignof(std::max_align_t);

void* Take(std::size_t size) noexcept
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHead));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    Took(size);
    return block + kHead;
}

void Give(void* p) noexcept
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHead;
    Gave(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

#endif

} // namespace

#ifndef KELVO_TEST_ASAN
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
#endif

namespace rdtest {

void ResetHeapPeak() noexcept
{
    const std::int64_t now = gHeld.load();
    gBase = now;
    gPeak = now;
}

std::size_t HeapPeakSinceReset() noexcept
{
    const std::int64_t peak = gPeak.load(), base = gBase.load();
    return peak > base ? std::size_t(peak - base) : 0;
}

} // namespace rdtest
