#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace quillmere::scratch
{
/*  Per-thread memory for the analysis, so that a first search does not pay for
    hundreds of freshly mapped pages.

    Each thread that asks for it gets up to maxRegions regions of 2 MB, aligned
    to 2 MB and mapped with a request for huge pages: one such region costs
    about as much to touch as twenty ordinary fresh pages, and it stays with
    the thread between calls. (Where the system refuses huge pages, the regions
    are ordinary memory.) A search needs one. The memory has two parts:

    - scratch: for the buffers of one search. It serves only while a Scope is
      open on the thread; outside any scope it hands out heap memory instead.
      Freed blocks merge with free neighbours and are reused, so a search
      takes about what it holds at once. All of it is taken back when no
      scratch block is alive: when the outermost scope closes, or later, when
      the last block that outlived its scope is freed. A block never shares its
      bytes with another, whatever outlives what.
    - persistent: for tables a thread keeps between calls (windows, twiddles,
      frame plans). It serves with or without a scope, from at most half a
      region, so that growing caches never crowd out the searches; a freed
      block is reused by a later one of about its size.

    Nothing here fails: when its space is used up, or a block asks for more
    than a quarter region or an alignment beyond 16 bytes, or mapping fails,
    the block comes from operator new. Blocks may be freed on any thread (one
    freed elsewhere returns its space with the next reset); a thread's regions
    are unmapped once the thread has ended and its last block is freed.

    Results handed to callers must use ordinary allocators: these blocks are
    meant for what dies inside a call, and for the thread's own caches. */

/** Opens a scratch scope on this thread for its lifetime; scopes nest. */
class Scope
{
public:
    Scope() noexcept;
    ~Scope();
    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;
};

constexpr std::size_t regionSize = std::size_t (2) << 20;
constexpr int maxRegions = 2;

/** Scratch memory while a scope is open on this thread, else the heap. */
void* allocate (std::size_t bytes, std::size_t alignment);
void* allocatePersistent (std::size_t bytes, std::size_t alignment);

/** Frees a block of either part (or of the heap fallback), from any thread. */
void deallocate (void* block) noexcept;

/** What this thread holds, for tests and measurements. */
struct Usage
{
    int regions = 0;                // mapped regions held
    bool hugePages = false;         // every region was advised to use huge pages
    std::size_t scratchBytes = 0;   // between the region starts and the scratch tops, free blocks included
    std::size_t scratchPeak = 0;    // the most scratchBytes since the thread began
    std::size_t persistentBytes = 0;
    std::size_t scratchBlocks = 0;  // alive
    std::size_t persistentBlocks = 0;
};
Usage threadUsage() noexcept;

/** True when the block lies in one of this thread's regions. */
bool inThreadRegions (const void* block) noexcept;

namespace detail
{
template <typename T, bool persistent>
struct Allocator
{
    using value_type = T;

    Allocator() noexcept = default;
    template <typename U>
    Allocator (const Allocator<U, persistent>&) noexcept
    {
    }

    template <typename U>
    struct rebind
    {
        using other = Allocator<U, persistent>;
    };

    T* allocate (std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof (T))
            throw std::bad_array_new_length();
        constexpr auto alignment = alignof (T) < 16 ? std::size_t (16) : alignof (T);
        auto* block = persistent ? allocatePersistent (n * sizeof (T), alignment) : scratch::allocate (n * sizeof (T), alignment);
        return static_cast<T*> (block);
    }

    void deallocate (T* block, std::size_t) noexcept { scratch::deallocate (block); }

    // Every block says where it came from, so any allocator frees any block.
    template <typename U>
    bool operator== (const Allocator<U, persistent>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const Allocator<U, persistent>&) const noexcept
    {
        return false;
    }
};
}

/** For buffers that die inside one search: std::vector<T, ScratchAllocator<T>>. */
template <typename T>
using ScratchAllocator = detail::Allocator<T, false>;

/** For the tables a thread keeps between searches. */
template <typename T>
using PersistentAllocator = detail::Allocator<T, true>;

template <typename T>
using Vector = std::vector<T, ScratchAllocator<T>>;

template <typename T>
using PersistentVector = std::vector<T, PersistentAllocator<T>>;

template <typename Key, typename Value, typename Less = std::less<Key>>
using Map = std::map<Key, Value, Less, ScratchAllocator<std::pair<const Key, Value>>>;

template <typename Key, typename Value, typename Less = std::less<Key>>
using PersistentMap = std::map<Key, Value, Less, PersistentAllocator<std::pair<const Key, Value>>>;

template <typename Key, typename Less = std::less<Key>>
using Set = std::set<Key, Less, ScratchAllocator<Key>>;
}
