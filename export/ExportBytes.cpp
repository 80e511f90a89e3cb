/*
 * Turns numbers and text into the fixed byte layouts of RIFF and SoundFont files, and reports
 * failure by exception through one shared check. Larger records are built up from
 * `littleEndianBytes`.
 */
#include "export/ExportBytes.h"

#include <stdexcept>

namespace quillmere
{
std::string littleEndianBytes (uint64_t value, int count)
{
    std::string bytes;
    // The value 0x1234 with a count of 2 gives 34 12; `count` must not exceed 8, the bytes in
    // `value`.
    for (int i = 0; i < count; ++i)
        bytes.push_back (static_cast<char> ((value >> (8 * i)) & 0xffu));
    return bytes;
}

void appendGenerator (std::string& buffer, uint16_t generatorOperator, int32_t amount)
{
    buffer += littleEndianBytes (generatorOperator, 2);
    // An amount of -10 becomes 0xFFF6 and is stored as F6 FF.
    buffer += littleEndianBytes (static_cast<uint16_t> (static_cast<uint32_t> (amount) & 0xffffu), 2);
}

std::string makeRiffChunk (const std::string& id, const std::string& data)
{
    checkOrThrow (static_cast<uint64_t> (data.size()) <= 0xffffffffull, "SoundFont exceeds RIFF size limit.");
    std::string chunk = id.substr (0, 4);
    chunk.resize (4, ' ');
    // The size leaves out the pad byte: 3 bytes of data make a 12-byte chunk whose size field says
    // 3.
    chunk += littleEndianBytes (data.size(), 4);
    chunk += data;
    if (data.size() % 2 != 0)
        chunk.push_back ('\0');
    return chunk;
}

std::string makeSoundFontName (const std::string& text)
{
    std::string name (20, '\0');
    // Stopping at 19 keeps the last byte NUL, however long the text.
    for (size_t i = 0; i < text.size() && i < 19; ++i)
    {
        const auto byte = static_cast<unsigned char> (text[i]);
        name[i] = byte >= 32 && byte <= 126 ? static_cast<char> (byte) : '_';
    }
    return name;
}

void writeExportBytes (std::ostream& stream, const std::string& bytes)
{
    stream.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    checkOrThrow (! stream.bad() && ! stream.fail(), "Cannot write export.");
}

void checkOrThrow (bool condition, const std::string& message)
{
    if (! condition)
        throw std::runtime_error (message);
}
}
