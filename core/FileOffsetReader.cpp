/*
 * Serves reads at arbitrary offsets from one stream, choosing between skipping forward and
 * seeking. The choice rests on position, which is trusted only while known is true. A read that
 * comes up short clears known, so the next one resets the stream's error flags and seeks.
 */
#include "core/FileOffsetReader.h"

#include "core/AudioContainer.h"

namespace quillmere
{
namespace
{
constexpr uint64_t longestStepThroughBuffer = 65536;
const char* const unreadableContainer = "Truncated or unreadable audio container";
}

uint64_t FileOffsetReader::length()
{
    // Measuring moves the stream to its end, so position no longer holds.
    known = false;
    stream.clear();
    stream.seekg (0, std::ios::end);
    const auto end = static_cast<std::streamoff> (stream.tellg());
    if (! stream || end < 0)
        throwLoopMetadataError (unreadableContainer);
    return static_cast<uint64_t> (end);
}

uint64_t FileOffsetReader::readSome (uint64_t offset, char* destination, uint64_t count)
{
    // From position 100, offset 300 skips 200 bytes, while offset 50 or 70000 seeks.
    if (known && offset >= position && offset - position <= longestStepThroughBuffer)
    {
        if (offset > position)
            stream.ignore (static_cast<std::streamsize> (offset - position));
    }
    else
    {
        stream.clear();
        stream.seekg (static_cast<std::streamoff> (offset), std::ios::beg);
    }
    known = false;
    if (! stream)
        return 0;

    stream.read (destination, static_cast<std::streamsize> (count));
    const auto got = static_cast<uint64_t> (std::max<std::streamsize> (0, stream.gcount()));
    position = offset + got;
    known = static_cast<bool> (stream);
    return got;
}

std::vector<uint8_t> FileOffsetReader::readAt (uint64_t offset, uint32_t count)
{
    std::vector<uint8_t> bytes (count);
    if (count > 0 && readSome (offset, reinterpret_cast<char*> (bytes.data()), count) != count)
        throwLoopMetadataError (unreadableContainer);
    return bytes;
}
}
