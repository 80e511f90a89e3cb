#pragma once

#include <cstddef>

namespace quillmere::platform
{
/** Asks the system to back a large, newly allocated buffer with huge pages
    where it allows them, and to map all of its pages at once. Touching fresh
    memory a small page at a time is the dearest part of decoding a long file
    (on virtual machines above all); afterwards the buffer is used as usual.
    Buffers under a few megabytes are left alone. Only a hint: nothing changes
    when the system refuses. */
void prepareLargeBuffer (void* data, size_t bytes) noexcept;
}
