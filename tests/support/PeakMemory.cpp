/*
 * Measures how far memory use rises while a piece of work runs, in a child process so that the
 * test's own process keeps its peak and allocator hooks untouched. The build picks one of two
 * versions of measure: one follows the sanitizer allocator's live bytes through a hook, the other
 * reads the kernel's figures for the process. Either returns the growth as decimal text.
 */
#include "tests/support/PeakMemory.h"

#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature, hence the two
// tests.
#define QUILLMERE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUILLMERE_SANITIZER_ALLOCATOR 1
#endif
#endif

#if QUILLMERE_SANITIZER_ALLOCATOR
// The sanitizers' allocator interface; declared here because GCC installs
// no header for it.
extern "C"
{
int __sanitizer_install_malloc_and_free_hooks (void (*malloc_hook) (const volatile void*, size_t),
                                               void (*free_hook) (const volatile void*));
size_t __sanitizer_get_current_allocated_bytes();
}
#endif

namespace quillmere::test
{
namespace
{
#if QUILLMERE_SANITIZER_ALLOCATOR
std::atomic<size_t> highestLiveBytes { 0 };
std::atomic<size_t> allocationsSeen { 0 };

// Runs inside the allocator, on whichever thread allocates, so it must not allocate itself. When
// the exchange fails, `highest` is reloaded, and the loop ends once another thread has stored a
// figure at least as high.
void noteAllocation (const volatile void*, size_t) noexcept
{
    allocationsSeen.fetch_add (1, std::memory_order_relaxed);
    const auto now = __sanitizer_get_current_allocated_bytes();
    auto highest = highestLiveBytes.load (std::memory_order_relaxed);
    while (now > highest && ! highestLiveBytes.compare_exchange_weak (highest, now, std::memory_order_relaxed))
    {
    }
}

void noteRelease (const volatile void*) noexcept {}

std::string measure (const std::function<void()>& work)
{
    const auto before = __sanitizer_get_current_allocated_bytes();
    highestLiveBytes = before;
    // A hook refused, or never called, would measure nothing: the test then
    // fails instead of passing on no figure at all.
    if (__sanitizer_install_malloc_and_free_hooks (noteAllocation, noteRelease) == 0)
        return "<child: the allocator refused the hook that watches allocations>";
    const auto seenBefore = allocationsSeen.load();
    // A trial allocation: if the count does not move, the hook is not being called.
    void* volatile block = std::malloc (64); // kept, through volatile, from being optimised away
    std::free (block);
    if (allocationsSeen.load() == seenBefore)
        return "<child: the allocator never called the hook that watches allocations>";
    work();
    const auto highest = std::max (highestLiveBytes.load(), __sanitizer_get_current_allocated_bytes());
    return std::to_string ((long long) highest - (long long) before);
}
#else
// The kernel states these fields in kB: "VmRSS: 1234 kB" gives 1234 * 1024 = 1263616 bytes. A
// field that is not found gives -1.
long long statusField (const std::string& name)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (name + ":", 0) == 0)
            return std::stoll (line.substr (name.size() + 1)) * 1024;
    return -1;
}

std::string measure (const std::function<void()>& work)
{
    // The temporary stream closes at the end of this statement, so the reset is written before the
    // starting figure is read.
    std::ofstream ("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const auto before = statusField ("VmRSS");
    work();
    return std::to_string (statusField ("VmHWM") - before);
}
#endif
}

std::string peakMemoryGrowth (const std::function<void()>& work)
{
    return runInChild ({}, [&] { return measure (work); });
}

const char* peakMemoryMeasure() noexcept
{
#if QUILLMERE_SANITIZER_ALLOCATOR
    return "the sanitizer allocator's live bytes";
#else
    return "resident memory";
#endif
}
}
