#pragma once

#include <atomic>

namespace quillmere::test
{
/** While set, starting a thread in this test program fails as when the system
    has no thread left to give (EAGAIN). */
extern std::atomic<bool> refuseThreadStarts;
}
