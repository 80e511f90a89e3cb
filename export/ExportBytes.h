#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace quillmere
{
/** Small byte routines of the binary instrument writers. Byte buffers are
    plain byte strings; numbers are little-endian. */

/** The lowest `count` bytes of `value`, least significant first. */
std::string littleEndianBytes (uint64_t value, int count);

/** Appends a 4-byte SoundFont generator record: the operator as u16, then the
    low 16 bits of the amount (negative amounts in two's complement). */
void appendGenerator (std::string& buffer, uint16_t generatorOperator, int32_t amount);

/** A RIFF chunk: 4-character id, u32 size, data and a zero pad byte after data
    of odd size. Throws "SoundFont exceeds RIFF size limit." for data beyond
    0xFFFFFFFF bytes. */
std::string makeRiffChunk (const std::string& id, const std::string& data);

/** A 20-byte SoundFont name field: bytes 32..126 kept, every other byte
    (each byte of a multi-byte character too) written as '_', at most 19
    characters, NUL-filled. */
std::string makeSoundFontName (const std::string& text);

/** Writes the bytes and throws "Cannot write export." when the stream is then
    bad or failed. */
void writeExportBytes (std::ostream& stream, const std::string& bytes);

/** Throws std::runtime_error carrying `message` when `condition` is false. */
void checkOrThrow (bool condition, const std::string& message);
}
