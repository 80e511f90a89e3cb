// The per-thread memory of the analysis hands out bytes that nothing else
// holds, whatever order blocks are freed in, whatever outlives a scope, on
// whichever thread they are freed, and never fails for want of room.

#include "analysis/ScratchMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillmere;

namespace
{
bool aligned (const void* p, std::size_t alignment)
{
    return reinterpret_cast<uintptr_t> (p) % alignment == 0;
}

/** Whether the page holding p is still mapped in this process. */
bool mapped (const void* p)
{
    const auto page = static_cast<uintptr_t> (::sysconf (_SC_PAGESIZE));
    auto* start = reinterpret_cast<void*> (reinterpret_cast<uintptr_t> (p) & ~(page - 1));
    return ::msync (start, page, MS_ASYNC) == 0 || errno != ENOMEM;
}

/** Runs `body` on a thread of its own, whose memory starts empty: the test
    thread keeps what earlier tests cached (its persistent part may be full). */
template <typename Body>
void onFreshThread (Body body)
{
    std::thread thread (body);
    thread.join();
}

/** A block filled with a pattern of its own, checked before it is freed. */
struct Filled
{
    unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned char seed = 0;

    void fill()
    {
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<unsigned char> (seed + i * 7);
    }

    bool intact() const
    {
        for (std::size_t i = 0; i < size; ++i)
            if (data[i] != static_cast<unsigned char> (seed + i * 7))
                return false;
        return true;
    }
};
}

TEST (ScratchMemory, BlocksInAScopeComeFromAlignedRegionsAndOthersFromTheHeap)
{
    onFreshThread ([]
    {
        {
            const scratch::Scope scope;
            scratch::Vector<double> values (1000, 1.5);
            EXPECT_TRUE (scratch::inThreadRegions (values.data()));
            EXPECT_TRUE (aligned (values.data(), 16));
            const auto usage = scratch::threadUsage();
            EXPECT_GE (usage.regions, 1);
            EXPECT_LE (usage.regions, scratch::maxRegions);
            EXPECT_GE (usage.scratchBytes, 1000 * sizeof (double));

            // Over-aligned types and blocks too large for a region go to the heap, aligned all the same.
            struct alignas (64) Wide
            {
                double lanes[8];
            };
            scratch::Vector<Wide> wide (3);
            EXPECT_FALSE (scratch::inThreadRegions (wide.data()));
            EXPECT_TRUE (aligned (wide.data(), 64));
            scratch::Vector<char> huge (scratch::regionSize);
            EXPECT_FALSE (scratch::inThreadRegions (huge.data()));
        }
        scratch::Vector<int> outside (100, 7);
        EXPECT_FALSE (scratch::inThreadRegions (outside.data()));
        EXPECT_TRUE (aligned (outside.data(), 16));

        // Persistent blocks need no scope.
        scratch::PersistentVector<float> table (500, 2.0f);
        EXPECT_TRUE (scratch::inThreadRegions (table.data()));
    });
}

TEST (ScratchMemory, TheOutermostScopeTakesTheSpaceBackAndNestedOnesKeepIt)
{
    const void* first = nullptr;
    {
        const scratch::Scope outer;
        scratch::Vector<int> kept (5000, 42);
        first = kept.data();
        {
            const scratch::Scope inner;
            scratch::Vector<int> other (5000, 9);
            EXPECT_NE (other.data(), kept.data());
        }
        // The inner scope's end leaves the outer blocks alone.
        scratch::Vector<int> after (5000, 3);
        for (const auto v : kept)
            ASSERT_EQ (v, 42);
        EXPECT_NE (after.data(), kept.data());
    }
    EXPECT_EQ (scratch::threadUsage().scratchBytes, 0u);
    EXPECT_EQ (scratch::threadUsage().scratchBlocks, 0u);
    {
        const scratch::Scope again;
        scratch::Vector<int> reused (5000);
        EXPECT_EQ (static_cast<const void*> (reused.data()), first); // the same, already touched bytes
    }
}

TEST (ScratchMemory, AVectorThatOutlivesItsScopeKeepsItsBytes)
{
    scratch::Vector<uint32_t> survivor;
    {
        const scratch::Scope scope;
        survivor.assign (20000, 0xA5A5A5A5u);
        EXPECT_TRUE (scratch::inThreadRegions (survivor.data()));
    }
    // Later searches must not write over it.
    for (int round = 0; round < 3; ++round)
    {
        const scratch::Scope scope;
        scratch::Vector<uint32_t> other (60000, 0x5A5A5A5Au);
        EXPECT_FALSE (other.data() < survivor.data() + survivor.size() && survivor.data() < other.data() + other.size());
    }
    for (const auto v : survivor)
        ASSERT_EQ (v, 0xA5A5A5A5u);
    // Growing it outside a scope moves it to the heap and frees the old block.
    survivor.resize (survivor.size() * 2, 1u);
    EXPECT_FALSE (scratch::inThreadRegions (survivor.data()));
    EXPECT_EQ (scratch::threadUsage().scratchBlocks, 0u);
    survivor = {};
    {
        const scratch::Scope scope;
        scratch::Vector<char> fresh (100);
    }
    EXPECT_EQ (scratch::threadUsage().scratchBytes, 0u);
}

TEST (ScratchMemory, BlocksFreedInAnyOrderNeverOverlapAndAllSpaceReturns)
{
    std::mt19937 random (1234);
    const scratch::Scope scope;
    // A block below all the others keeps the scratch part from emptying, which would hide a lost merge.
    auto* pin = scratch::allocate (100, 16);
    ASSERT_TRUE (scratch::inThreadRegions (pin));
    const auto pinned = scratch::threadUsage().scratchBytes;
    std::vector<Filled> live;
    std::size_t largestLive = 0;
    for (int step = 0; step < 20000; ++step)
    {
        const bool add = live.empty() || random() % 100 < 55;
        if (add)
        {
            // Mostly small blocks, now and then one of tens or hundreds of kilobytes.
            const auto kind = random() % 20;
            const std::size_t size = kind == 0 ? 100000 + random() % 300000 : kind < 4 ? 1000 + random() % 20000 : 1 + random() % 300;
            Filled block;
            block.size = size;
            block.seed = static_cast<unsigned char> (random());
            block.data = static_cast<unsigned char*> (scratch::allocate (size, 16));
            ASSERT_NE (block.data, nullptr);
            ASSERT_TRUE (aligned (block.data, 16));
            block.fill();
            live.push_back (block);
        }
        else
        {
            const auto i = random() % live.size();
            ASSERT_TRUE (live[i].intact()) << "step " << step;
            scratch::deallocate (live[i].data);
            live[i] = live.back();
            live.pop_back();
        }
        std::size_t total = 0;
        for (const auto& b : live)
            total += b.size;
        largestLive = std::max (largestLive, total);
    }
    for (const auto& b : live)
    {
        ASSERT_TRUE (b.intact());
        scratch::deallocate (b.data);
    }
    // Freed neighbours merge and fall back into the top, so only the pin stays taken.
    auto usage = scratch::threadUsage();
    EXPECT_EQ (usage.scratchBytes, pinned);
    EXPECT_EQ (usage.scratchBlocks, 1u);
    EXPECT_LE (usage.regions, scratch::maxRegions);
    scratch::deallocate (pin);
    usage = scratch::threadUsage();
    EXPECT_EQ (usage.scratchBytes, 0u);
    EXPECT_EQ (usage.scratchBlocks, 0u);
}

TEST (ScratchMemory, UsedUpRegionsFallBackToTheHeap)
{
    const scratch::Scope scope;
    std::vector<Filled> blocks;
    constexpr std::size_t size = 400 * 1024;
    const auto count = 3 * scratch::maxRegions * (scratch::regionSize / size);
    int outside = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        Filled block { static_cast<unsigned char*> (scratch::allocate (size, 16)), size, static_cast<unsigned char> (i) };
        ASSERT_NE (block.data, nullptr);
        block.fill();
        outside += scratch::inThreadRegions (block.data) ? 0 : 1;
        blocks.push_back (block);
    }
    EXPECT_GT (outside, 0);
    EXPECT_LE (scratch::threadUsage().regions, scratch::maxRegions);
    for (const auto& b : blocks)
    {
        ASSERT_TRUE (b.intact());
        scratch::deallocate (b.data);
    }
    EXPECT_EQ (scratch::threadUsage().scratchBlocks, 0u);
}

TEST (ScratchMemory, GrowingCachesLeaveTheSearchesTheirRoom)
{
    std::vector<scratch::PersistentVector<double>> tables;
    for (int i = 0; i < 400; ++i) // 12.8 MB, far beyond the persistent part
        tables.emplace_back (4000, static_cast<double> (i));
    EXPECT_LE (scratch::threadUsage().persistentBytes, scratch::regionSize / 2);
    EXPECT_FALSE (scratch::inThreadRegions (tables.back().data()));
    {
        const scratch::Scope scope;
        scratch::Vector<char> search (scratch::regionSize / 4, 'x');
        EXPECT_TRUE (scratch::inThreadRegions (search.data()));
    }
    for (size_t i = 0; i < tables.size(); ++i)
        ASSERT_EQ (tables[i][3999], static_cast<double> (i));
}

TEST (ScratchMemory, FreedPersistentBlocksServeLaterOnesOfTheirSize)
{
    // With the part already full, every table would come from the heap and
    // the bound below would hold without any reuse.
    onFreshThread ([]
    {
        scratch::PersistentVector<double> keep (100); // the part is not empty, so no reset hides the reuse
        const auto before = scratch::threadUsage().persistentBytes;
        for (int i = 0; i < 1000; ++i)
        {
            scratch::PersistentVector<double> table (4000 + i % 7, 1.0);
            ASSERT_TRUE (scratch::inThreadRegions (table.data())) << i;
            scratch::PersistentMap<int, int> index;
            index[i] = i;
        }
        EXPECT_LE (scratch::threadUsage().persistentBytes, before + 2 * 4100 * sizeof (double));
    });
}

TEST (ScratchMemory, ContainersWorkInsideAndOutsideScopes)
{
    scratch::Vector<int> made;
    made.assign ({ 3, 1, 2 });
    {
        const scratch::Scope scope;
        scratch::Vector<int> inside { 9, 8, 7 };
        std::swap (made, inside); // blocks say where they came from, so either side frees either
        scratch::Set<int> set (made.begin(), made.end());
        scratch::Map<int, double> map;
        for (const auto v : inside)
            map[v] = v * 0.5;
        EXPECT_EQ (set.size(), 3u);
        EXPECT_EQ (map.at (2), 1.0);
    }
    EXPECT_EQ (made, (scratch::Vector<int> { 9, 8, 7 }));
}

TEST (ScratchMemory, AThreadsRegionsGoWhenItEndsAndItsLastBlockIsFreed)
{
    void* regionBlock = nullptr;
    void* survivor = nullptr;
    std::thread worker ([&]
    {
        {
            const scratch::Scope scope;
            scratch::Vector<double> buffer (10000, 1.0);
            regionBlock = buffer.data();
            survivor = scratch::allocate (256, 16); // freed later by another thread
            std::memset (survivor, 0x11, 256);
        }
        scratch::PersistentVector<double> table (1000, 2.0);
    });
    worker.join();
    // The thread has ended, but a block of it is alive: its regions stay.
    ASSERT_NE (survivor, nullptr);
    EXPECT_TRUE (mapped (regionBlock));
    EXPECT_EQ (static_cast<unsigned char*> (survivor)[255], 0x11);
    scratch::deallocate (survivor);
    EXPECT_FALSE (mapped (regionBlock));

    // Without survivors the regions go with the thread.
    std::thread second ([&]
    {
        const scratch::Scope scope;
        scratch::Vector<double> buffer (10000, 1.0);
        regionBlock = buffer.data();
    });
    second.join();
    EXPECT_FALSE (mapped (regionBlock));
}
