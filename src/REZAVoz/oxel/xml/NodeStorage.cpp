#include "REZAVoz/oxel/xml/NodeStorage.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VX_NODESTORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_NODESTORE_ASAN 1
#endif
#endif
#ifdef VX_NODESTORE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vx {

namespace {

// The word before a node: 0 for its own allocation, kInside for a node in an
// arena it does not own, otherwise the arena it owns (aligned, so its low bit
// is clear). Under AddressSanitizer a node in an arena also keeps the size of
// its room above that bit, so that its room can be poisoned when the node goes
// while the arena lives: a use of it afterwards is then reported as with any
// freed allocation. The arena unpoisons its blocks before freeing them.
constexpr std::uintptr_t kOwn = 0;
constexpr std::uintptr_t kInside = 1;
constexpr std::size_t kHeader = 8;
static_assert(nodestore::kAlign == 8 && kHeader % nodestore::kAlign == 0);

constexpr bool IsInside(std::uintptr_t header) noexcept { return (header & kInside) != 0; }

#ifdef VX_NODESTORE_ASAN
constexpr std::uintptr_t InsideHeader(std::size_t roomBytes) noexcept
{
    return kInside | (static_cast<std::uintptr_t>(roomBytes) << 1);
}

// Marks the room of a node inside an arena as gone.
void PoisonInside(void* node, std::uintptr_t header) noexcept
{
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(node) - kHeader, header >> 1);
}
#else
constexpr std::uintptr_t InsideHeader(std::size_t) noexcept { return kInside; }
void PoisonInside(void*, std::uintptr_t) noexcept {}
#endif

// The first block holds the arena and about what a stanza of that size
// builds (its characters twice over, and the nodes); later blocks double.
constexpr std::size_t kMinBlock = 1024;
constexpr std::size_t kMaxFirstBlock = 64 * 1024;
constexpr std::size_t kMaxBlock = 1024 * 1024;

constexpr std::size_t RoundUp(std::size_t n) noexcept { return (n + nodestore::kAlign - 1) & ~(nodestore::kAlign - 1); }

std::uintptr_t& HeaderOf(void* node) noexcept
{
    return *reinterpret_cast<std::uintptr_t*>(static_cast<char*>(node) - kHeader);
}

} // namespace

struct TTreeArena::Block {
    Block* next;
    std::size_t bytes; // usable bytes after the block's head
};

namespace {

constexpr std::size_t kBlockHead = RoundUp(sizeof(void*) * 2);

// Blocks of up to kMaxFirstBlock come in sizes an eighth of a power of two
// apart (1024, 1152, 1280, ..., 2048, 2304, ...), so that a block freed can
// serve a later tree as it is; a tree's first block is at most an eighth
// larger than it would be otherwise.
constexpr std::size_t kSizeClasses = 49;

std::size_t ClassBytes(std::size_t bytes) noexcept
{
    const std::size_t step = std::size_t(1) << (std::bit_width(bytes - 1) - 4);
    return (bytes + step - 1) & ~(step - 1);
}

// The class of a block's size; kSizeClasses when it has none.
std::size_t ClassOf(std::size_t bytes) noexcept
{
    if (bytes < kMinBlock || bytes > kMaxFirstBlock || ClassBytes(bytes) != bytes)
        return kSizeClasses;
    const int shift = std::bit_width(bytes - 1) - 4;
    return 8 * (std::size_t(std::bit_width(bytes - 1)) - 11) + (((bytes - 1) >> shift) & 7) + 1;
}

// The blocks of trees freed on a thread, kept for the next trees it builds.
// A reader thread frees the trees the main thread is done with in bursts;
// given back to malloc they shrink its heap, which the next trees grow
// again, one page fault per page. Bounded; freed with the thread (trees
// freed on it after that go straight back to malloc).
constexpr std::size_t kCachedBytes = 1024 * 1024;

struct BlockCache {
    TTreeArena::Block* bins[kSizeClasses];
    std::size_t bytes;
    bool closed;
};
thread_local BlockCache blockCache{};

void FreeCachedBlocks() noexcept;

struct BlockCacheOwner {
    bool armed = false;
    ~BlockCacheOwner() { FreeCachedBlocks(); }
};
thread_local BlockCacheOwner blockCacheOwner;

} // namespace

// A block of `bytes` of room: a cached one of that size, or a new one.
TTreeArena::Block* TTreeArena::NewBlock(std::size_t bytes)
{
    if (const std::size_t c = ClassOf(bytes); c < kSizeClasses && blockCache.bins[c]) {
        Block* block = blockCache.bins[c];
#ifdef VX_NODESTORE_ASAN
        ASAN_UNPOISON_MEMORY_REGION(block, kBlockHead + bytes);
#endif
        blockCache.bins[c] = block->next;
        blockCache.bytes -= bytes;
        block->next = nullptr;
        return block;
    }
    void* raw = std::malloc(kBlockHead + bytes);
    if (!raw)
        throw std::bad_alloc();
    auto* block = static_cast<Block*>(raw);
    block->next = nullptr;
    block->bytes = bytes;
    return block;
}

void TTreeArena::FreeBlock(Block* block) noexcept
{
    const std::size_t c = ClassOf(block->bytes);
    if (c < kSizeClasses && !blockCache.closed && blockCache.bytes + block->bytes <= kCachedBytes) {
        blockCacheOwner.armed = true; // frees the cache when the thread ends
        block->next = blockCache.bins[c];
        blockCache.bins[c] = block;
        blockCache.bytes += block->bytes;
#ifdef VX_NODESTORE_ASAN
        // Kept, but as gone as a freed allocation for whoever still points into it.
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + kBlockHead, block->bytes);
#endif
        return;
    }
#ifdef VX_NODESTORE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, kBlockHead + block->bytes);
#endif
    std::free(block);
}

namespace {

void FreeCachedBlocks() noexcept
{
    blockCache.closed = true;
    for (TTreeArena::Block*& bin : blockCache.bins) {
        while (TTreeArena::Block* block = bin) {
            bin = block->next;
#ifdef VX_NODESTORE_ASAN
            ASAN_UNPOISON_MEMORY_REGION(block, kBlockHead + block->bytes);
#endif
            std::free(block);
        }
    }
    blockCache.bytes = 0;
}

} // namespace

TTreeArena* TTreeArena::Create(std::size_t sourceUnits)
{
    const std::size_t want = ClassBytes(std::clamp(sourceUnits * 6 + 256, kMinBlock, kMaxFirstBlock));
    Block* block = NewBlock(want);
    void* raw = block;
    char* room = static_cast<char*>(raw) + kBlockHead;
    auto* arena = new (room) TTreeArena();
    arena->first_ = arena->current_ = block;
    arena->next_ = room + RoundUp(sizeof(TTreeArena));
    arena->end_ = room + want;
    arena->blockBytes_ = want;
    return arena;
}

void TTreeArena::Destroy(TTreeArena* arena) noexcept
{
    if (!arena)
        return;
    Block* block = arena->first_;
    arena->~TTreeArena();
    while (block) {
        Block* next = block->next;
        FreeBlock(block);
        block = next;
    }
}

void* TTreeArena::Allocate(std::size_t bytes)
{
    bytes = RoundUp(bytes);
    if (bytes > static_cast<std::size_t>(end_ - next_)) {
        blockBytes_ = std::min(blockBytes_ * 2, kMaxBlock);
        const std::size_t size = std::max(blockBytes_, bytes);
        Block* block = NewBlock(size);
        current_->next = block;
        current_ = block;
        next_ = reinterpret_cast<char*>(block) + kBlockHead;
        end_ = next_ + size;
    }
    void* p = next_;
    next_ += bytes;
    return p;
}

namespace nodestore {

void* Allocate(std::size_t bytes)
{
    void* raw = ::operator new(kHeader + bytes);
    *static_cast<std::uintptr_t*>(raw) = kOwn;
    return static_cast<char*>(raw) + kHeader;
}

void* AllocateIn(TTreeArena& arena, std::size_t bytes)
{
    const std::size_t room = RoundUp(kHeader + bytes);
    void* raw = arena.Allocate(room);
    *static_cast<std::uintptr_t*>(raw) = InsideHeader(room);
    return static_cast<char*>(raw) + kHeader;
}

void Adopt(void* node, TTreeArena* arena) noexcept
{
    HeaderOf(node) = reinterpret_cast<std::uintptr_t>(arena);
}

void Free(void* node) noexcept
{
    if (!node)
        return;
    const std::uintptr_t header = HeaderOf(node);
    if (header == kOwn)
        ::operator delete(static_cast<char*>(node) - kHeader);
    else if (IsInside(header))
        PoisonInside(node, header);
    else
        TTreeArena::Destroy(reinterpret_cast<TTreeArena*>(header));
}

bool OwnsArena(const void* node) noexcept
{
    const std::uintptr_t header = HeaderOf(const_cast<void*>(node));
    return header != kOwn && !IsInside(header);
}

bool ForgetInside(void* node) noexcept
{
    const std::uintptr_t header = HeaderOf(node);
    if (!IsInside(header))
        return false;
    PoisonInside(node, header);
    return true;
}

void Abandon(void* node) noexcept
{
    const std::uintptr_t header = HeaderOf(node);
    if (header == kOwn)
        ::operator delete(static_cast<char*>(node) - kHeader);
    else if (IsInside(header))
        PoisonInside(node, header);
}

} // namespace nodestore

} // namespace vx
