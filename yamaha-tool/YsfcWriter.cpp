/*
 * Lays out YSFC libraries as bytes, from single integers up to the whole file. Payloads go into
 * Data chunks, their descriptions into Entr items, makeBlock wraps a run of items, and
 * assembleYsfcFile puts the finished blocks behind a header, catalog and padding. The caller keeps
 * the pieces consistent: data offsets and item counts are taken as given here, and the reader
 * refuses a file where they disagree.
 */
#include "yamaha-tool/YsfcWriter.h"

#include "yamaha-tool/Require.h"
#include "yamaha-tool/YsfcModel.h"

#include <algorithm>

namespace quillmere::yamaha
{
namespace
{
constexpr std::uint32_t writtenPaddingSize = 81;
}

void appendInt (Bytes& bytes, std::uint64_t value, int byteCount, bool bigEndian)
{
    for (int i = 0; i < byteCount; ++i)
    {
        // 0x0102 in two bytes uses shifts 8 and 0 when big-endian, giving 01 02, and 0 and 8 when
        // little-endian, giving 02 01.
        const int shift = 8 * (bigEndian ? byteCount - 1 - i : i);
        bytes.push_back (std::uint8_t (value >> shift));
    }
}

void patchU32 (Bytes& bytes, std::uint64_t offset, std::uint32_t value, bool bigEndian)
{
    require (rangeFits (bytes, offset, 4), "Invalid template offset");
    for (int i = 0; i < 4; ++i)
    {
        const int shift = 8 * (bigEndian ? 3 - i : i);
        bytes[offset + std::uint64_t (i)] = std::uint8_t (value >> shift);
    }
}

void writeNameField (Bytes& bytes, std::uint64_t offset, const std::string& name)
{
    require (rangeFits (bytes, offset, 21), "Invalid name offset");
    // Without this, "Pad" written over "Init Performance" would read "Padt Performance".
    std::fill_n (bytes.begin() + std::ptrdiff_t (offset), 21, std::uint8_t (0));
    std::copy_n (name.begin(), std::min<std::size_t> (name.size(), 20), bytes.begin() + std::ptrdiff_t (offset));
}

void appendText (Bytes& bytes, const std::string& text)
{
    bytes.insert (bytes.end(), text.begin(), text.end());
}

Bytes makeDataChunk (const Bytes& payload)
{
    Bytes chunk;
    chunk.reserve (payload.size() + 8);
    appendText (chunk, "Data");
    appendInt (chunk, payload.size(), 4, true);
    chunk.insert (chunk.end(), payload.begin(), payload.end());
    return chunk;
}

Bytes makeBlock (const std::string& id, const Bytes& items, std::uint32_t itemCount)
{
    Bytes block;
    block.reserve (items.size() + 12);
    appendText (block, id);
    appendInt (block, std::uint64_t (items.size()) + 4, 4, true);
    appendInt (block, itemCount, 4, true);
    block.insert (block.end(), items.begin(), items.end());
    return block;
}

// For the reader, dataOffset counts from the start of the data block, so the first entry's is 12,
// and dependencies must already be packed as 4-byte big-endian ids.
Bytes makeEntry (const Bytes& payload, std::uint32_t dataOffset, std::uint32_t resourceId, const std::string& title,
                 const std::string& name, const Bytes& dependencies, bool isPerformance, std::uint32_t entryNumber)
{
    Bytes body;
    appendInt (body, payload.size(), 4, true);
    appendInt (body, dataOffset, 4, true);
    appendInt (body, resourceId, 4, true);
    for (int i = 12; i < 18; ++i)
        body.push_back (i == 15 && isPerformance ? 2 : 0);
    appendInt (body, entryNumber, 4, true);
    appendText (body, title);
    body.push_back (0);
    appendText (body, name);
    body.push_back (0);
    body.insert (body.end(), dependencies.begin(), dependencies.end());

    Bytes entry;
    appendText (entry, "Entr");
    appendInt (entry, body.size(), 4, true);
    entry.insert (entry.end(), body.begin(), body.end());
    return entry;
}

Bytes assembleYsfcFile (const std::string& versionText, std::uint32_t nextFreeEntryNumber,
                        const std::vector<YsfcBlock>& blocks, bool enforceSizeLimit)
{
    Bytes file (64, 0);
    std::copy_n ("YAMAHA-YSFC", 11, file.begin());
    std::copy_n (versionText.begin(), std::min<std::size_t> (versionText.size(), 5), file.begin() + 16);

    const auto catalogSize = std::uint32_t (blocks.size() * 8);
    patchU32 (file, 32, catalogSize, true);
    // Has to run before the patches at 48 and 60, which it would overwrite; the catalog size at 32
    // lies below its range.
    std::fill (file.begin() + 36, file.end(), std::uint8_t (0xFF));
    patchU32 (file, 48, writtenPaddingSize, true);
    patchU32 (file, 60, nextFreeEntryNumber, true);

    // Offset of the first block, 177 with four blocks (64 + 32 + 81). The reader wants a catalog
    // of at least 32 bytes, so a file with fewer than four blocks would not read back.
    std::uint64_t total = 64 + std::uint64_t (catalogSize) + writtenPaddingSize;
    for (const auto& block : blocks)
    {
        appendText (file, block.id);
        appendInt (file, total, 4, true);
        total += block.bytes.size();
        require (! enforceSizeLimit || total <= maxLibrarySize, "Library exceeds 1 GiB limit");
    }

    // Together with the zero byte below this fills the 81 bytes already counted in total, which
    // the catalog offsets depend on.
    file.insert (file.end(), writtenPaddingSize - 1, std::uint8_t (0xFF));
    file.push_back (0);

    file.reserve (std::size_t (total));
    for (const auto& block : blocks)
        file.insert (file.end(), block.bytes.begin(), block.bytes.end());
    return file;
}
}
