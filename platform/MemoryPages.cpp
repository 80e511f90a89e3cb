#include "platform/MemoryPages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels answer EINVAL
#endif

namespace quillmere::platform
{
namespace
{
constexpr size_t smallestPreparedBuffer = 4u << 20;
}

void prepareLargeBuffer (void* data, size_t bytes) noexcept
{
    if (data == nullptr || bytes < smallestPreparedBuffer)
        return;

    // Only whole pages inside the buffer: the pages at its ends may be shared
    // with other allocations.
    const auto page = static_cast<uintptr_t> (::sysconf (_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t> (data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t> (data) + bytes) & ~(page - 1);
    if (end <= begin)
        return;

    auto* start = reinterpret_cast<void*> (begin);
    const auto length = static_cast<size_t> (end - begin);
    ::madvise (start, length, MADV_HUGEPAGE);
    ::madvise (start, length, MADV_POPULATE_WRITE);
}
}
