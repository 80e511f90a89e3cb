#include "analysis/ScratchMemory.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <sys/mman.h>
#include <utility>

namespace quillmere::scratch
{
namespace
{
constexpr std::size_t headerSize = 16;

struct Arena;

/** Sits right before every block: who owns it, and what it is. */
struct BlockHeader
{
    Arena* owner;   // nullptr: the block came from operator new
    uintptr_t word; // heap: the operator new base; persistent: size class << 4 | persistentBit;
                    // scratch: its size with the header (a multiple of 16) | freeBit | previousFreeBit
};
static_assert (sizeof (BlockHeader) == headerSize);

constexpr uintptr_t persistentBit = 1, freeBit = 2, previousFreeBit = 4, flagBits = 15;

/** The links of a free scratch block, in its first bytes; its last eight hold its size. */
struct FreeLinks
{
    BlockHeader* next;
    BlockHeader* previous;
    int sizeClass; // the list it is in
};

// The smallest scratch block: a header, the links and the size at the end.
constexpr std::size_t minimumBlock = 48;
static_assert (headerSize + sizeof (FreeLinks) + sizeof (std::size_t) <= minimumBlock);

// Sizes fall into four classes per power of two. Persistent blocks are rounded
// up to their class, so that a freed one serves any later request of it: a
// table dropped from a cache makes room for the next. Free scratch blocks are
// kept by the class below their size, so that every block of a class at or
// above that of a request is large enough for it.
constexpr int sizeClasses = 64; // up to 2 MB

std::size_t classSize (int sizeClass)
{
    // Class 4 (p - 5) + q - 5 holds sizes of more than (q - 1) / 4 x 2^p and
    // at most q / 4 x 2^p bytes, q = 5 .. 8: 40, 48, 56, 64, 80, ...
    return std::size_t (sizeClass % 4 + 5) << (sizeClass / 4 + 3);
}

/** The smallest class at least `bytes` large. */
int classOf (std::size_t bytes)
{
    bytes = std::max<std::size_t> (bytes, 33);
    const auto power = 63 - __builtin_clzll (bytes - 1); // 2^power < bytes <= 2^(power + 1)
    const auto quarter = static_cast<int> ((bytes - 1) >> (power - 2)) + 1; // 5 .. 8
    return 4 * (power - 5) + quarter - 5;
}

/** The largest class at most `size` large (size >= 40). */
int classBelow (std::size_t size)
{
    const auto c = classOf (size);
    return classSize (c) > size ? c - 1 : c;
}

struct Region
{
    char* base = nullptr;
    char* low = nullptr;  // scratch lies in [base, low)
    char* high = nullptr; // persistent in [high, base + regionSize)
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

/*  Scratch is a small allocator of its own: freed blocks merge with free
    neighbours, a free block at the top gives its space back to the top, and
    a request takes a free block from the lowest class that surely fits (one
    bit scan), splitting off the rest. The buffers of a search live and die in
    no particular order; this keeps its memory close to what is alive at once.
    Persistent blocks are few and long-lived: rounded to a class and reused
    within it. */
struct Arena
{
    Region regions[maxRegions];
    int count = 0;
    bool huge = true;
    uint64_t freeClasses = 0; // bit c: freeScratch[c] holds blocks
    BlockHeader* freeScratch[sizeClasses] = {};
    void* freePersistent[sizeClasses] = {}; // linked through their first bytes
    std::size_t scratchPeak = 0;
    // The owning thread counts its blocks without atomic operations, which
    // would cost more than the rest of a block's way; frees on other threads,
    // rare, count apart. While the thread lives, `outstanding` carries a bias
    // no number of such frees can use up; when it ends, the bias makes way for
    // the blocks still alive, and whoever frees the last one deletes the arena.
    static constexpr std::ptrdiff_t threadBias = std::ptrdiff_t (1) << 60;
    std::size_t scratchTaken = 0, persistentTaken = 0; // by the owner, less those it freed
    std::atomic<std::size_t> scratchFreedElsewhere { 0 }, persistentFreedElsewhere { 0 };
    std::atomic<std::ptrdiff_t> outstanding { threadBias };

    std::size_t scratchAlive() const
    {
        return scratchTaken - scratchFreedElsewhere.load (std::memory_order_acquire);
    }

    std::size_t persistentAlive() const
    {
        return persistentTaken - persistentFreedElsewhere.load (std::memory_order_acquire);
    }

    ~Arena()
    {
        for (int r = 0; r < count; ++r)
            ::munmap (regions[r].base, regionSize);
    }

    void resetScratch()
    {
        for (int r = 0; r < count; ++r)
            regions[r].low = regions[r].base;
        freeClasses = 0;
        std::fill (std::begin (freeScratch), std::end (freeScratch), nullptr);
    }

    void resetPersistent()
    {
        for (int r = 0; r < count; ++r)
            regions[r].high = regions[r].base + regionSize;
        std::fill (std::begin (freePersistent), std::end (freePersistent), nullptr);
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

    Region& regionOf (const void* block)
    {
        const auto base = reinterpret_cast<uintptr_t> (block) & ~(uintptr_t (regionSize) - 1);
        int r = 0;
        while (reinterpret_cast<uintptr_t> (regions[r].base) != base)
            ++r;
        return regions[r];
    }

    void counted (bool persistent)
    {
        ++(persistent ? persistentTaken : scratchTaken);
    }

    static std::size_t sizeOf (const BlockHeader* header) { return header->word & ~flagBits; }
    static FreeLinks& linksOf (BlockHeader* header) { return *reinterpret_cast<FreeLinks*> (header + 1); }
    static BlockHeader* at (char* address) { return reinterpret_cast<BlockHeader*> (address); }

    void addFree (char* start, std::size_t size)
    {
        auto* header = at (start);
        header->owner = this;
        header->word = size | freeBit; // the block before a free one is never free
        *reinterpret_cast<std::size_t*> (start + size - sizeof (std::size_t)) = size;
        const auto c = classBelow (size);
        linksOf (header) = { freeScratch[c], nullptr, c };
        if (freeScratch[c] != nullptr)
            linksOf (freeScratch[c]).previous = header;
        freeScratch[c] = header;
        freeClasses |= uint64_t (1) << c;
    }

    void removeFree (BlockHeader* header)
    {
        const auto links = linksOf (header);
        const auto c = links.sizeClass;
        if (links.previous != nullptr)
            linksOf (links.previous).next = links.next;
        else
            freeScratch[c] = links.next;
        if (links.next != nullptr)
            linksOf (links.next).previous = links.previous;
        if (freeScratch[c] == nullptr)
            freeClasses &= ~(uint64_t (1) << c);
    }

    void* takeScratch (std::size_t bytes)
    {
        const auto need = std::max (alignUp (bytes, headerSize) + headerSize, minimumBlock);
        if (const auto fitting = freeClasses & (~uint64_t (0) << classOf (need)); fitting != 0)
        {
            auto* header = freeScratch[__builtin_ctzll (fitting)];
            removeFree (header);
            auto* start = reinterpret_cast<char*> (header);
            auto size = sizeOf (header);
            if (size - need >= minimumBlock)
            {
                addFree (start + need, size - need);
                size = need;
            }
            else if (auto* next = start + size; next < regionOf (start).low)
            {
                at (next)->word &= ~previousFreeBit;
            }
            header->word = size;
            counted (false);
            return header + 1;
        }
        for (int r = 0;; ++r)
        {
            if (r == count && ! addRegion())
                return nullptr;
            auto& region = regions[r];
            if (static_cast<std::size_t> (region.high - region.low) < need)
                continue;
            auto* header = at (region.low);
            header->owner = this;
            header->word = need; // the block below the top is never free
            region.low += need;
            std::size_t used = 0;
            for (int k = 0; k < count; ++k)
                used += static_cast<std::size_t> (regions[k].low - regions[k].base);
            scratchPeak = std::max (scratchPeak, used);
            counted (false);
            return header + 1;
        }
    }

    void releaseScratch (BlockHeader* header)
    {
        auto* start = reinterpret_cast<char*> (header);
        auto size = sizeOf (header);
        auto& region = regionOf (start);
        if ((header->word & previousFreeBit) != 0)
        {
            const auto before = *reinterpret_cast<const std::size_t*> (start - sizeof (std::size_t));
            start -= before;
            size += before;
            removeFree (at (start));
        }
        auto* end = start + size;
        if (end == region.low)
        {
            region.low = start;
            return;
        }
        if ((at (end)->word & freeBit) != 0)
        {
            const auto after = sizeOf (at (end));
            removeFree (at (end));
            size += after;
            end += after;
        }
        addFree (start, size);
        if (end < region.low)
            at (end)->word |= previousFreeBit;
    }

    void* takePersistent (std::size_t bytes)
    {
        const auto sizeClass = classOf (bytes);
        if (auto* block = freePersistent[sizeClass]; block != nullptr)
        {
            freePersistent[sizeClass] = *static_cast<void**> (block);
            counted (true);
            return block;
        }
        // Caches may grow without bound over a long session; they keep to the
        // upper half of the first region, and the searches keep the rest.
        if (count == 0 && ! addRegion())
            return nullptr;
        auto& region = regions[0];
        const auto taken = alignUp (classSize (sizeClass), headerSize) + headerSize;
        if (static_cast<std::size_t> (region.high - region.base) < regionSize / 2 + taken
            || static_cast<std::size_t> (region.high - region.low) < taken)
            return nullptr;
        region.high -= taken;
        auto* header = at (region.high);
        header->owner = this;
        header->word = uintptr_t (sizeClass) << 4 | persistentBit;
        counted (true);
        return header + 1;
    }

    void* take (std::size_t bytes, bool persistent)
    {
        // Blocks freed by other threads may have emptied a part since.
        if ((persistent ? persistentAlive() : scratchAlive()) == 0)
            persistent ? resetPersistent() : resetScratch();
        return persistent ? takePersistent (bytes) : takeScratch (bytes);
    }

    /** A free on the owning thread. */
    void release (BlockHeader* header) noexcept
    {
        const auto persistent = (header->word & persistentBit) != 0;
        --(persistent ? persistentTaken : scratchTaken);
        if ((persistent ? persistentAlive() : scratchAlive()) == 0)
            persistent ? resetPersistent() : resetScratch();
        else if (persistent)
        {
            auto*& list = freePersistent[header->word >> 4];
            *reinterpret_cast<void**> (header + 1) = list;
            list = header + 1;
        }
        else
        {
            releaseScratch (header);
        }
    }

    /** A free on another thread (or after the owner ended): only the
        owner touches its free lists and tops, so the space returns with the
        next reset. */
    void releaseElsewhere (const BlockHeader* header) noexcept
    {
        const auto persistent = (header->word & persistentBit) != 0;
        (persistent ? persistentFreedElsewhere : scratchFreedElsewhere).fetch_add (1, std::memory_order_release);
        if (outstanding.fetch_sub (1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    /** The owning thread ends. */
    void threadEnds() noexcept
    {
        const auto alive = static_cast<std::ptrdiff_t> (scratchTaken + persistentTaken);
        if (outstanding.fetch_add (alive - threadBias, std::memory_order_acq_rel) + alive - threadBias == 0)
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
            arena->threadEnds();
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
    alignment = std::max (alignment, headerSize);
    if (bytes > std::numeric_limits<std::size_t>::max() - alignment)
        throw std::bad_alloc();
    auto* base = static_cast<char*> (::operator new (bytes + alignment));
    const auto block = alignUp (reinterpret_cast<uintptr_t> (base) + headerSize, alignment);
    auto* header = reinterpret_cast<BlockHeader*> (block - headerSize);
    header->owner = nullptr;
    header->word = reinterpret_cast<uintptr_t> (base);
    return reinterpret_cast<void*> (block);
}

void* fromArena (std::size_t bytes, std::size_t alignment, bool persistent)
{
    // A block of more than a quarter region would leave much of one unused.
    if (bytes <= regionSize / 4 && alignment <= headerSize)
        if (auto* arena = arenaOfThread())
            if (auto* block = arena->take (bytes, persistent))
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
        && threadArena->scratchAlive() == 0)
        threadArena->resetScratch();
}

void* allocate (std::size_t bytes, std::size_t alignment)
{
    if (scopeDepth == 0)
        return fromHeap (bytes, alignment);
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
        ::operator delete (reinterpret_cast<void*> (header->word));
    else if (header->owner == threadArena)
        header->owner->release (header);
    else
        header->owner->releaseElsewhere (header);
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
        usage.scratchPeak = arena->scratchPeak;
        usage.scratchBlocks = arena->scratchAlive();
        usage.persistentBlocks = arena->persistentAlive();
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
