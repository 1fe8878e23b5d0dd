// Where tree nodes live. A node built by code has an allocation of its own; the
// nodes of a parsed tree share a few blocks (TTreeArena) that the tree's root
// owns, so a stanza is built with about one allocation and freed with one;
// freed blocks are kept a while for the next trees built on the same thread.
// A word before each node says which: its own allocation, the blocks' owner,
// or a node inside blocks another node owns (freeing it frees nothing; its
// room goes with the root). Nodes of a parsed tree are never handed out on
// their own (a tree hands out raw pointers to its children, never ownership),
// so the root always goes last and whichever thread frees the root frees the
// whole tree. Under AddressSanitizer the room of a node inside blocks is
// poisoned when the node is freed, so that a use of it afterwards is reported
// although its blocks live on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

class TTreeArena {
public:
    // Blocks for a tree whose text holds about `sourceUnits` characters.
    static TTreeArena* Create(std::size_t sourceUnits);
    // Frees every block (the arena itself lives in the first).
    static void Destroy(TTreeArena* arena) noexcept;

    TTreeArena(const TTreeArena&) = delete;
    TTreeArena& operator=(const TTreeArena&) = delete;

    // Room for `bytes`, aligned for any node; raises std::bad_alloc.
    void* Allocate(std::size_t bytes);

    struct Block;

private:
    TTreeArena() = default;
    // Blocks come from, and go back to, the calling thread's cache of freed
    // blocks (see NodeStorage.cpp) before malloc.
    static Block* NewBlock(std::size_t bytes);
    static void FreeBlock(Block* block) noexcept;

    Block* first_ = nullptr;
    Block* current_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t blockBytes_ = 0;
};

namespace nodestore {

// Node alignment; every node type is aligned to at most this.
inline constexpr std::size_t kAlign = 8;

// A node with its own allocation.
void* Allocate(std::size_t bytes);
// A node inside the arena (not its owner until Adopt).
void* AllocateIn(TTreeArena& arena, std::size_t bytes);
// The node at `node` (allocated by AllocateIn) now owns the arena: freeing it
// frees all of the arena's blocks.
void Adopt(void* node, TTreeArena* arena) noexcept;
// Frees what Allocate or AllocateIn returned.
void Free(void* node) noexcept;
// The node owns an arena (the root of a parsed tree): freeing it frees the
// room of every node in that arena.
bool OwnsArena(const void* node) noexcept;
// For a node that lies in an arena another node owns and holds nothing
// outside it: gone without its destructor (its room goes with the arena;
// under AddressSanitizer it is poisoned as by Free). False, and nothing
// done, for any other node.
bool ForgetInside(void* node) noexcept;
// Called when a node's constructor raised: the room is given back (an arena
// keeps it until it goes).
void Abandon(void* node) noexcept;

} // namespace nodestore

} // namespace vx
