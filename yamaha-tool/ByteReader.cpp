/*
 * Bounds-checked reads of numbers, block ids and text from a byte buffer. The fixed-size readers
 * and sliceBytes() pass rangeFits() to require() before touching the data, while readText() checks
 * as it goes. readText() and readSpoolU32() also move the caller's position, and only after a
 * successful read.
 */
#include "yamaha-tool/ByteReader.h"

#include "yamaha-tool/Require.h"

#include <stdexcept>

namespace quillmere::yamaha
{
bool rangeFits (const Bytes& bytes, std::uint64_t offset, std::uint64_t length) noexcept
{
    const std::uint64_t size = bytes.size();
    // Subtracting avoids the wrap that offset + length could have near the top of 64 bits. Size
    // 10, offset 8 and length 4 fail, because 4 exceeds the 2 bytes left.
    return offset <= size && length <= size - offset;
}

std::uint32_t readU32At (const Bytes& bytes, std::uint64_t offset, bool bigEndian)
{
    require (rangeFits (bytes, offset, 4), "Truncated input");
    const auto* p = bytes.data() + offset;
    if (bigEndian)
        return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
    return (std::uint32_t (p[3]) << 24) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[1]) << 8) | p[0];
}

std::uint16_t readU16LeAt (const Bytes& bytes, std::uint64_t offset)
{
    require (rangeFits (bytes, offset, 2), "Truncated input");
    return std::uint16_t (bytes[offset] | (bytes[offset + 1] << 8));
}

Bytes sliceBytes (const Bytes& bytes, std::uint64_t offset, std::uint64_t length)
{
    require (rangeFits (bytes, offset, length), "Yamaha field outside file");
    return Bytes (bytes.begin() + std::ptrdiff_t (offset), bytes.begin() + std::ptrdiff_t (offset + length));
}

std::string readBlockId (const Bytes& bytes, std::uint64_t offset)
{
    require (rangeFits (bytes, offset, 4), "Yamaha field outside file");
    return std::string (reinterpret_cast<const char*> (bytes.data() + offset), 4);
}

std::string readText (const Bytes& bytes, std::uint64_t& position, std::uint64_t maxLength)
{
    const std::uint64_t size = bytes.size();
    // The zero must lie within maxLength bytes, so a maxLength of 4 allows 3 characters. Testing
    // position < size first keeps size - position from wrapping.
    for (std::uint64_t length = 0; length < maxLength && position < size && length < size - position; ++length)
    {
        if (bytes[position + length] == 0)
        {
            std::string text (reinterpret_cast<const char*> (bytes.data() + position), length);
            // Steps over the text and its zero: position 10 and length 3 give 14.
            position += length + 1;
            return text;
        }
    }
    throw std::runtime_error ("Invalid Yamaha text");
}

std::uint32_t readSpoolU32 (const Bytes& bytes, std::uint64_t& cursor)
{
    const auto value = readU32At (bytes, cursor, false);
    cursor += 4;
    return value;
}
}
