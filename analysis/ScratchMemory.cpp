#include "analysis/ScratchMemory.h"

#include <atomic>
#include <cstdlib>
#include <sys/mman.h>
#include <utility>

namespace quillmere::scratch
{
namespace
{
constexpr std::size_t headerSize = 16;

struct Arena;

/** Sits right before every block: who owns it, and how to give it back. */
struct BlockHeader
{
    Arena* owner;   // nullptr: the block came from operator new
    uintptr_t link; // heap: the operator new base; persistent: persistentMark;
                    // scratch: the header of the scratch block below it (| freedMark once freed)
};
static_assert (sizeof (BlockHeader) == headerSize);

// Headers are 16-byte aligned, which leaves the low bits of a link free.
constexpr uintptr_t persistentMark = 1, freedMark = 2;

struct Region
{
    char* base = nullptr;
    char* low = nullptr;  // scratch grows up from base
    char* high = nullptr; // persistent grows down from base + regionSize
};

uintptr_t alignUp (uintptr_t value, std::size_t alignment)
{
    return (value + alignment - 1) & ~(uintptr_t (alignment) - 1);
}

/** A 2 MB-aligned mapping of regionSize bytes, or nullptr. */
char* mapRegion (bool& huge)
{
    // Map one region more than needed, then cut off what lies outside the
    // aligned middle: a huge page needs a 2 MB-aligned start.
    const auto span = 2 * regionSize;
    auto* mapped = ::mmap (nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t> (mapped);
    const auto aligned = alignUp (start, regionSize);
    if (aligned > start)
        ::munmap (mapped, aligned - start);
    const auto end = start + span;
    if (end > aligned + regionSize)
        ::munmap (reinterpret_cast<void*> (aligned + regionSize), end - (aligned + regionSize));
    auto* region = reinterpret_cast<char*> (aligned);
    // A refusal (no transparent huge pages here) leaves ordinary pages, which work too.
    if (::madvise (region, regionSize, MADV_HUGEPAGE) != 0)
        huge = false;
    return region;
}

struct Arena
{
    Region regions[maxRegions];
    int count = 0;
    bool huge = true;
    int scratchAt = 0, persistentAt = 0; // the regions the two tops are in
    // The scratch blocks of the current region form a stack from the top down:
    // once the top ones are freed, the top moves back below them, so that a
    // buffer made and dropped in a loop reuses the same bytes.
    BlockHeader* lastScratch = nullptr;
    std::atomic<std::size_t> scratchAlive { 0 }, persistentAlive { 0 };
    std::atomic<std::size_t> references { 1 }; // the thread's own, and one per block

    ~Arena()
    {
        for (int r = 0; r < count; ++r)
            ::munmap (regions[r].base, regionSize);
    }

    void resetScratch()
    {
        for (int r = 0; r < count; ++r)
            regions[r].low = regions[r].base;
        scratchAt = 0;
        lastScratch = nullptr;
    }

    void resetPersistent()
    {
        for (int r = 0; r < count; ++r)
            regions[r].high = regions[r].base + regionSize;
        persistentAt = 0;
    }

    bool addRegion()
    {
        if (count == maxRegions)
            return false;
        auto* base = mapRegion (huge);
        if (base == nullptr)
            return false;
        regions[count++] = { base, base, base + regionSize };
        return true;
    }

    void* take (std::size_t bytes, std::size_t alignment, bool persistent)
    {
        // Blocks freed by other threads may have emptied a part since.
        if (persistent ? persistentAlive.load (std::memory_order_acquire) == 0
                       : scratchAlive.load (std::memory_order_acquire) == 0)
            persistent ? resetPersistent() : resetScratch();

        auto& at = persistent ? persistentAt : scratchAt;
        for (;; ++at)
        {
            if (at == count && ! addRegion())
                return nullptr;
            auto& region = regions[at];
            const auto low = reinterpret_cast<uintptr_t> (region.low);
            const auto high = reinterpret_cast<uintptr_t> (region.high);
            if (persistent)
            {
                if (high - low < bytes + headerSize + alignment)
                    continue;
                const auto block = (high - bytes) & ~(uintptr_t (alignment) - 1);
                if (block - headerSize < low)
                    continue;
                auto* header = reinterpret_cast<BlockHeader*> (block - headerSize);
                header->owner = this;
                header->link = persistentMark;
                region.high = reinterpret_cast<char*> (block - headerSize);
                persistentAlive.fetch_add (1, std::memory_order_relaxed);
                references.fetch_add (1, std::memory_order_relaxed);
                return reinterpret_cast<void*> (block);
            }
            const auto block = alignUp (low + headerSize, alignment);
            if (block > high || high - block < bytes)
            {
                lastScratch = nullptr; // the stack does not reach into the next region
                continue;
            }
            auto* header = reinterpret_cast<BlockHeader*> (block - headerSize);
            header->owner = this;
            header->link = reinterpret_cast<uintptr_t> (lastScratch);
            region.low = reinterpret_cast<char*> (alignUp (block + bytes, headerSize));
            lastScratch = header;
            scratchAlive.fetch_add (1, std::memory_order_relaxed);
            references.fetch_add (1, std::memory_order_relaxed);
            return reinterpret_cast<void*> (block);
        }
    }

    void release (BlockHeader* header, bool onOwnerThread) noexcept
    {
        // Only the owning thread writes headers and tops; another thread's
        // free just counts, and the space returns with the next reset.
        const auto persistent = header->link == persistentMark;
        if (! persistent && onOwnerThread)
        {
            header->link |= freedMark;
            while (lastScratch != nullptr && (lastScratch->link & freedMark) != 0)
            {
                regions[scratchAt].low = reinterpret_cast<char*> (lastScratch);
                lastScratch = reinterpret_cast<BlockHeader*> (lastScratch->link & ~freedMark);
            }
        }
        auto& alive = persistent ? persistentAlive : scratchAlive;
        if (alive.fetch_sub (1, std::memory_order_acq_rel) == 1 && onOwnerThread)
            persistent ? resetPersistent() : resetScratch();
        drop();
    }

    void drop() noexcept
    {
        if (references.fetch_sub (1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

// The thread's arena is made on its first block and let go when the thread
// ends; blocks still alive then keep it (and its regions) until they are freed.
thread_local Arena* threadArena = nullptr;
thread_local bool threadEnded = false;
thread_local int scopeDepth = 0;

struct ThreadRelease
{
    ~ThreadRelease()
    {
        threadEnded = true;
        if (auto* arena = std::exchange (threadArena, nullptr))
            arena->drop();
    }
};

Arena* arenaOfThread()
{
    if (threadArena == nullptr && ! threadEnded)
    {
        thread_local ThreadRelease release;
        threadArena = new Arena;
    }
    return threadArena;
}

void* fromHeap (std::size_t bytes, std::size_t alignment)
{
    // operator new gives 16-byte alignment; the slack covers the header and the rest.
    if (bytes > std::numeric_limits<std::size_t>::max() - alignment)
        throw std::bad_alloc();
    auto* base = static_cast<char*> (::operator new (bytes + alignment));
    const auto block = alignUp (reinterpret_cast<uintptr_t> (base) + headerSize, alignment);
    auto* header = reinterpret_cast<BlockHeader*> (block - headerSize);
    header->owner = nullptr;
    header->link = reinterpret_cast<uintptr_t> (base);
    return reinterpret_cast<void*> (block);
}

void* fromArena (std::size_t bytes, std::size_t alignment, bool persistent)
{
    if (alignment < headerSize)
        alignment = headerSize;
    // A block of more than a quarter region would leave most of one unused.
    if (bytes <= regionSize / 4 && alignment <= 4096)
        if (auto* arena = arenaOfThread())
            if (auto* block = arena->take (bytes, alignment, persistent))
                return block;
    return fromHeap (bytes, alignment);
}
}

Scope::Scope() noexcept
{
    ++scopeDepth;
}

Scope::~Scope()
{
    if (--scopeDepth == 0 && threadArena != nullptr
        && threadArena->scratchAlive.load (std::memory_order_acquire) == 0)
        threadArena->resetScratch();
}

void* allocate (std::size_t bytes, std::size_t alignment)
{
    if (scopeDepth == 0)
        return fromHeap (bytes, alignment < headerSize ? headerSize : alignment);
    return fromArena (bytes, alignment, false);
}

void* allocatePersistent (std::size_t bytes, std::size_t alignment)
{
    return fromArena (bytes, alignment, true);
}

void deallocate (void* block) noexcept
{
    if (block == nullptr)
        return;
    auto* header = reinterpret_cast<BlockHeader*> (static_cast<char*> (block) - headerSize);
    if (header->owner == nullptr)
        ::operator delete (reinterpret_cast<void*> (header->link));
    else
        header->owner->release (header, header->owner == threadArena);
}

Usage threadUsage() noexcept
{
    Usage usage;
    if (const auto* arena = threadArena)
    {
        usage.regions = arena->count;
        usage.hugePages = arena->huge && arena->count > 0;
        for (int r = 0; r < arena->count; ++r)
        {
            const auto& region = arena->regions[r];
            usage.scratchBytes += static_cast<std::size_t> (region.low - region.base);
            usage.persistentBytes += static_cast<std::size_t> (region.base + regionSize - region.high);
        }
        usage.scratchBlocks = arena->scratchAlive.load (std::memory_order_acquire);
        usage.persistentBlocks = arena->persistentAlive.load (std::memory_order_acquire);
    }
    return usage;
}

bool inThreadRegions (const void* block) noexcept
{
    if (const auto* arena = threadArena)
        for (int r = 0; r < arena->count; ++r)
        {
            const auto* base = arena->regions[r].base;
            if (block >= base && block < base + regionSize)
                return true;
        }
    return false;
}
}
