#pragma once

#include "yamaha-tool/ByteReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::yamaha
{
/** One whole block of a file being written: id, size, count and items. */
struct YsfcBlock
{
    std::string id;
    Bytes bytes;
};

/** Appends the low byteCount bytes (1..8) of value. */
void appendInt (Bytes& bytes, std::uint64_t value, int byteCount, bool bigEndian);

/** Overwrites four bytes at offset; "Invalid template offset" when they do not fit. */
void patchU32 (Bytes& bytes, std::uint64_t offset, std::uint32_t value, bool bigEndian);

/** Clears the 21-byte name field at offset and copies at most 20 bytes of the
    name into it, so it always ends in a NUL. "Invalid name offset" when the
    field does not fit. */
void writeNameField (Bytes& bytes, std::uint64_t offset, const std::string& name);

/** Appends the text's bytes without a terminator. */
void appendText (Bytes& bytes, const std::string& text);

/** "Data", the big-endian payload length, the payload. */
Bytes makeDataChunk (const Bytes& payload);

/** The block id, big-endian (item bytes + 4), big-endian item count, the items. */
Bytes makeBlock (const std::string& id, const Bytes& items, std::uint32_t itemCount);

/** "Entr", the big-endian body length, and a 22-byte-header entry body:
    data size, data offset, resource id, six attribute bytes (byte 15 is 2 for
    a Performance), entry number, title + NUL, name + NUL, dependency bytes. */
Bytes makeEntry (const Bytes& payload, std::uint32_t dataOffset, std::uint32_t resourceId, const std::string& title,
                 const std::string& name, const Bytes& dependencies, bool isPerformance, std::uint32_t entryNumber);

/** The whole file: 64-byte header, catalog, 81 bytes of padding, the blocks
    in the given order. With enforceSizeLimit, "Library exceeds 1 GiB limit"
    when the blocks run past 1 GiB. */
Bytes assembleYsfcFile (const std::string& versionText, std::uint32_t nextFreeEntryNumber,
                        const std::vector<YsfcBlock>& blocks, bool enforceSizeLimit = false);
}
