#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::yamaha
{
using Bytes = std::vector<std::uint8_t>;

/** Bounded readers over a byte vector. Every offset and length comes from a
    file and is treated as hostile: the range is checked in 64 bits before any
    byte is touched, so no sum can wrap past the check. */

/** The u32 at offset; "Truncated input" unless offset + 4 fits. */
std::uint32_t readU32At (const Bytes& bytes, std::uint64_t offset, bool bigEndian);

/** The 16-bit little-endian value at offset; "Truncated input" unless it fits. */
std::uint16_t readU16LeAt (const Bytes& bytes, std::uint64_t offset);

/** A copy of [offset, offset + length); "Yamaha field outside file" unless it fits. */
Bytes sliceBytes (const Bytes& bytes, std::uint64_t offset, std::uint64_t length);

/** True when [offset, offset + length) lies inside the bytes. */
bool rangeFits (const Bytes& bytes, std::uint64_t offset, std::uint64_t length) noexcept;

/** The four bytes at offset as text; "Yamaha field outside file" unless they fit. */
std::string readBlockId (const Bytes& bytes, std::uint64_t offset);

/** The NUL-terminated text at position, leaving position after the NUL.
    "Invalid Yamaha text" when no NUL comes before the end of the bytes or
    within maxLength - 1 characters. */
std::string readText (const Bytes& bytes, std::uint64_t& position, std::uint64_t maxLength);

/** The little-endian u32 at cursor, advancing it by 4; "Truncated input" when
    fewer than 4 bytes remain. Reads every integer of the exchange files. */
std::uint32_t readSpoolU32 (const Bytes& bytes, std::uint64_t& cursor);
}
