#pragma once

#include <cstdint>
#include <istream>
#include <vector>

namespace quillmere
{
/** Reads an open binary file at offsets. A seek makes a file stream drop its
    buffer and ask the system again, so short steps forward go through the
    buffer instead: walking a file of many small chunks then costs a system
    read per buffer rather than a seek and a read per chunk. */
class FileOffsetReader
{
public:
    explicit FileOffsetReader (std::istream& fileStream) : stream (fileStream) {}

    /** The file's length. Throws "Truncated or unreadable audio container". */
    uint64_t length();

    /** Up to `count` bytes at `offset` into `destination`; returns how many
        the file had there. */
    uint64_t readSome (uint64_t offset, char* destination, uint64_t count);

    /** Exactly `count` bytes at `offset`, or throws "Truncated or unreadable
        audio container". */
    std::vector<uint8_t> readAt (uint64_t offset, uint32_t count);

private:
    std::istream& stream;
    uint64_t position = 0;
    bool known = false;
};
}
