#pragma once

namespace quillmere::platform
{
/** Lets a write past the file-size limit (ulimit -f, prlimit --fsize) fail
    with EFBIG, reported like any other failed write and cleaned up after,
    instead of ending the process at once with SIGXFSZ and leaving a
    half-written file behind. Both programs call it first thing. */
void ignoreFileSizeSignal() noexcept;
}
