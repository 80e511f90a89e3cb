#pragma once

#include <functional>
#include <string>

namespace quillmere::test
{
/** How much more memory the program holds, at its highest, while `work`
    runs in a forked child of its own, in bytes; or a text starting with
    "<child" when the child failed. Without a sanitizer, that is the growth
    of the child's resident memory (VmHWM over VmRSS before). Under a
    sanitizer that brings its own allocator (AddressSanitizer,
    ThreadSanitizer), resident memory holds the sanitizer's shadow and
    quarantine, several times what the program asked for: there it is the
    highest the allocator's live bytes rose over where they began. */
std::string peakMemoryGrowth (const std::function<void()>& work);

/** What peakMemoryGrowth measures in this build, for a test's report. */
const char* peakMemoryMeasure() noexcept;
}
