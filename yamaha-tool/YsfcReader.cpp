/*
 * Turns the bytes of a YSFC library into Performances and shared waveforms, and throws at the
 * first check that fails. readYsfcLibraryBytes checks size, signature and version, has readBlocks
 * cut the file into blocks by its catalog, and has readEntryBlocks match entries with their data.
 * Waveforms are paired first, because PerformanceWalker looks up the waveform ids of user Elements
 * among them. The ids it finds must then equal the dependencies the Performance lists. The version
 * decides the entry header layout, so it has to be stored in the file object before entries are
 * read.
 */
#include "yamaha-tool/YsfcReader.h"

#include "yamaha-tool/FileIo.h"
#include "yamaha-tool/Require.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace quillmere::yamaha
{
namespace
{
// The 64-byte header plus the smallest accepted catalog, 32 bytes.
constexpr std::uint64_t minLibrarySize = 96;
constexpr std::uint32_t maxEntryCount = 32768;
constexpr std::uint64_t maxTextLength = 4096;

// Where the big-endian fields sit in an entry's fixed header, as offsets from the start of the
// entry body; the title follows at headerLength.
struct EntryLayout
{
    std::uint32_t headerLength;
    std::uint32_t dataSizeAt;
    std::uint32_t dataOffsetAt;
    std::uint32_t resourceIdAt;
    bool keepsAttributes;
};

EntryLayout entryLayout (int version)
{
    if (version == 101) return { 21, 4, 12, 16, false };
    if (version == 102) return { 22, 4, 12, 16, false };
    if (version == 103) return { 12, 0, 4, 8, false };
    if (version >= 400 && version <= 402) return { 18, 0, 4, 8, true };
    if ((version >= 403 && version <= 405) || version == 500 || version == 501) return { 22, 0, 4, 8, true };
    if (version == 410) return { 27, 0, 4, 8, true };
    // Unknown versions get a header length of 0. readYsfcLibraryBytes turns them away before
    // entries are read, so a version accepted there needs a layout here.
    return { 0, 0, 0, 0, false };
}

bool isDigit (std::uint8_t c) noexcept { return c >= '0' && c <= '9'; }

bool isLibraryBlock (const std::string& id)
{
    return id == "EPFM" || id == "DPFM" || id == "EWFM" || id == "DWFM" || id == "EWIM" || id == "DWIM";
}

// Cuts the file into whole blocks by id. The catalog is a run of 8-byte records, a 4-character id
// and a big-endian file offset, and the blocks begin after it and the padding.
BlockMap readBlocks (const Bytes& bytes)
{
    const std::uint64_t fileSize = bytes.size();
    const std::uint64_t catalogSize = readU32At (bytes, 32, true);
    std::uint64_t paddingSize = readU32At (bytes, 48, true);
    // All ones in this field counts as no padding.
    if (paddingSize == 0xFFFFFFFFu)
        paddingSize = 0;
    require (catalogSize >= 32 && catalogSize <= 4096 && catalogSize % 8 == 0 && paddingSize <= 0x100000,
             "Invalid Yamaha catalog");

    const std::uint64_t firstBlock = 64 + catalogSize + paddingSize;
    require (firstBlock <= fileSize, "Truncated Yamaha header");

    BlockMap blocks;
    std::map<std::uint64_t, std::uint64_t> lengthByOffset;
    for (std::uint64_t at = 64; at < 64 + catalogSize; at += 8)
    {
        const auto id = readBlockId (bytes, at);
        const std::uint64_t offset = readU32At (bytes, at + 4, true);
        require (offset >= firstBlock && lengthByOffset.count (offset) == 0 && readBlockId (bytes, offset) == id,
                 "Invalid Yamaha catalog entry");
        // The stored size leaves out the id and size fields but counts the 4-byte item count, so
        // the least is 4 and the whole block is 8 bytes longer: a size of 104 means 112 bytes.
        const std::uint64_t blockSize = readU32At (bytes, offset + 4, true);
        require (blockSize >= 4, "Invalid Yamaha block size");
        auto block = sliceBytes (bytes, offset, blockSize + 8);
        require (blocks.emplace (id, std::move (block)).second, "Duplicate Yamaha block");
        lengthByOffset[offset] = blockSize + 8;
    }

    // The blocks must cover everything after the padding, with no gap, overlap or tail.
    std::uint64_t position = firstBlock;
    // The map iterates by offset, so the catalog may list blocks in any order. With firstBlock at
    // 177 and a first block of 112 bytes, the next must start at 289.
    for (const auto& [offset, length] : lengthByOffset)
    {
        require (offset == position, "Overlapping or unrecognized Yamaha data");
        position += length;
    }
    require (position == fileSize, "Unexpected Yamaha trailing data");
    return blocks;
}

/** Walks the chunks of one Performance's data: skips what is carried through
    unchanged, and collects the Elements that play user waveforms. */
class PerformanceWalker
{
public:
    PerformanceWalker (const Bytes& data, YsfcPerformance& performance) : data (data), performance (performance) {}

    // Returns the distinct ids of the user waveforms played. Good for one walk per object, as
    // position starts at 0 and only moves forward.
    std::set<std::uint32_t> walk (const WaveMap& fileWaves)
    {
        skipChunks (5);
        const auto partCount = readU32();
        require (partCount >= 1 && partCount <= 16, "Invalid Performance Part count");
        performance.partCount = partCount;
        // The number of chunks here grows with the Parts: one Part has three, as in the built
        // template, and 16 Parts have 18.
        skipChunks (std::uint64_t (partCount) + 2);

        std::set<std::uint32_t> usedIds;
        for (std::uint32_t part = 0; part < partCount; ++part)
        {
            const auto engine = readU32();
            const auto count = readU32();
            // These chunks are skipped unread, so an FM Part adds no waveform ids.
            if (engine == 2)
            {
                require (count <= 8, "Invalid FM operator count");
                skipChunks (std::uint64_t (count) + 1);
                continue;
            }
            require ((engine == 0 && count == 8) || (engine == 1 && count == 73),
                     "Unsupported Yamaha engine/Element layout");
            for (std::uint32_t element = 0; element < count; ++element)
                readElement (fileWaves, usedIds);
        }
        return usedIds;
    }

private:
    std::uint32_t readU32()
    {
        const auto value = readU32At (data, position, true);
        position += 4;
        return value;
    }

    void skipChunks (std::uint64_t count)
    {
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const std::uint64_t length = readU32();
            require (rangeFits (data, position, length), "Yamaha field outside file");
            position += length;
        }
    }

    void readElement (const WaveMap& fileWaves, std::set<std::uint32_t>& usedIds)
    {
        require (readU32() == elementLength, "Unsupported Yamaha Element layout");
        require (rangeFits (data, position, elementLength), "Yamaha field outside file");
        // The position moves on before the early returns below, so the next readU32 finds whatever
        // follows this Element in each case.
        const auto offset = position;
        position += elementLength;

        const auto elementSwitch = data[offset];
        if (elementSwitch == 0)
            return;
        require (elementSwitch == 1, "Invalid Element switch");

        const auto bank = data[offset + 1];
        if (bank == 0)
        {
            ++performance.presetElementCount;
            return;
        }
        require (bank == 1, "Performance references external library samples; save a self-contained Library first");

        // The waveform number is the last two bytes of the 149, little-endian unlike the lengths
        // around it: bytes 03 01 give 0x0103 and so id 0x10103.
        const auto id = waveformIdBase + readU16LeAt (data, offset + 147);
        require (fileWaves.count (id) != 0, "Performance references missing samples");
        usedIds.insert (id);
        // Offsets are kept per Element but ids only once, so two Elements on one waveform add two
        // offsets and one id.
        performance.userElementOffsets.push_back (offset);
    }

    const Bytes& data;
    YsfcPerformance& performance;
    std::uint64_t position = 0;
};
}

std::uint32_t entryHeaderLength (int version) noexcept
{
    return entryLayout (version).headerLength;
}

Bytes loadLibraryBytes (const std::filesystem::path& path)
{
    return readWholeFile (path, minLibrarySize, maxLibrarySize,
                          { "Cannot open Yamaha library", "Invalid or oversized Yamaha library (maximum 1 GiB)",
                            "Incomplete Yamaha library" });
}

std::vector<YsfcEntry> readEntryBlocks (const BlockMap& blocks, const native::File& file,
                                        const std::string& entryBlockId, const std::string& dataBlockId)
{
    const auto entryIt = blocks.find (entryBlockId);
    const auto dataIt = blocks.find (dataBlockId);
    const bool hasEntries = entryIt != blocks.end();
    require (hasEntries == (dataIt != blocks.end()), "Missing Yamaha resource block");
    if (! hasEntries)
        return {};

    const auto& entryBlock = entryIt->second;
    const auto& dataBlock = dataIt->second;
    const auto count = readU32At (entryBlock, 8, true);
    // Bounds the count before reserve uses it.
    require (count <= maxEntryCount && count == readU32At (dataBlock, 8, true), "Invalid Yamaha entry count");

    const auto layout = entryLayout (file.version);
    std::vector<YsfcEntry> entries;
    entries.reserve (count);
    std::set<std::uint32_t> seenIds;
    // Both positions count from the start of their block and begin after id, size and item count.
    std::uint64_t position = 12;
    std::uint64_t dataPosition = 12;

    for (std::uint32_t i = 0; i < count; ++i)
    {
        require (readBlockId (entryBlock, position) == "Entr", "Invalid Yamaha entry");
        const std::uint64_t length = readU32At (entryBlock, position + 4, true);
        const auto body = sliceBytes (entryBlock, position + 8, length);
        require (length >= layout.headerLength, "Short Yamaha entry");

        YsfcEntry entry;
        const auto dataSize = readU32At (body, layout.dataSizeAt, true);
        const auto dataOffset = readU32At (body, layout.dataOffsetAt, true);
        entry.resourceId = readU32At (body, layout.resourceIdAt, true);
        require (seenIds.insert (entry.resourceId).second, "Duplicate Yamaha resource ID");

        // Data items must lie in entry order with no gaps. If the first has 100 bytes at offset
        // 12, the second entry must give offset 120: 12, plus 8 for the id and length, plus 100.
        require (dataOffset == dataPosition && readBlockId (dataBlock, dataPosition) == "Data"
                     && readU32At (dataBlock, dataPosition + 4, true) == dataSize,
                 "Invalid Yamaha data reference");
        entry.data = sliceBytes (dataBlock, dataPosition + 8, dataSize);
        dataPosition += 8 + std::uint64_t (dataSize);

        // Whatever the source version's layout, the header is rebuilt in the 22-byte form with
        // size, offset and id at 0, 4 and 8. Bytes 18 to 21 stay zero.
        entry.header.assign (22, 0);
        for (int b = 0; b < 4; ++b)
        {
            entry.header[std::size_t (b)] = std::uint8_t (dataSize >> (24 - 8 * b));
            entry.header[std::size_t (4 + b)] = std::uint8_t (dataOffset >> (24 - 8 * b));
            entry.header[std::size_t (8 + b)] = std::uint8_t (entry.resourceId >> (24 - 8 * b));
        }
        if (layout.keepsAttributes)
            std::copy (body.begin() + 12, body.begin() + 18, entry.header.begin() + 12);

        std::uint64_t textPosition = layout.headerLength;
        entry.title = readText (body, textPosition, maxTextLength);
        // The name may be missing when the body ends with the title. What is left after the texts
        // is a list of 4-byte ids, hence the check for a multiple of 4.
        if (textPosition < body.size())
            entry.name = readText (body, textPosition, maxTextLength);
        const auto remaining = body.size() - textPosition;
        require (remaining % 4 == 0, "Invalid Yamaha dependency list");
        for (; textPosition < body.size(); textPosition += 4)
            entry.dependencies.push_back (readU32At (body, textPosition, true));

        entries.push_back (std::move (entry));
        position += 8 + length;
    }

    // Both blocks must be used up exactly, so no bytes are dropped unnoticed.
    require (position == entryBlock.size() && dataPosition == dataBlock.size(), "Unreferenced Yamaha data");
    return entries;
}

native::File readYsfcLibrary (const std::filesystem::path& path, bool waveformsOnly)
{
    return readYsfcLibraryBytes (loadLibraryBytes (path), waveformsOnly);
}

native::File readYsfcLibraryBytes (const Bytes& bytes, bool waveformsOnly)
{
    // Comes first because the signature and version reads below need at least 21 bytes.
    require (bytes.size() >= minLibrarySize && bytes.size() <= maxLibrarySize,
             "Invalid or oversized Yamaha library (maximum 1 GiB)");
    require (std::equal (bytes.begin(), bytes.begin() + 11, "YAMAHA-YSFC"),
             "Not a Yamaha YSFC file (backup containers are not supported)");

    native::File file;
    file.versionText.assign (reinterpret_cast<const char*> (bytes.data() + 16), 5);
    const auto& v = file.versionText;
    require (isDigit (std::uint8_t (v[0])) && v[1] == '.' && isDigit (std::uint8_t (v[2])) && v[3] == '.'
                 && isDigit (std::uint8_t (v[4])),
             "Invalid Yamaha version");
    file.version = (v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[4] - '0');
    const bool fullLibraryVersion = (file.version >= 400 && file.version <= 405) || file.version == 500 || file.version == 501;
    const bool waveformVersion = (file.version >= 101 && file.version <= 103) || file.version == 410;
    // Versions 1.0.1 to 1.0.3 and 4.1.0 pass only when just the waveforms are wanted.
    require (fullLibraryVersion || (waveformsOnly && waveformVersion),
             "Unsupported Yamaha version; use classic X7L/X7U, X8L/X8U or waveform import for MOTIF/MOXF/Y2L");

    const auto blocks = readBlocks (bytes);

    // An extra block is accepted only if it is empty: 12 bytes of id, size and count, with a count
    // of 0.
    if (! waveformsOnly)
        for (const auto& [id, block] : blocks)
            require (isLibraryBlock (id) || (block.size() == 12 && readU32At (block, 8, true) == 0),
                     "Library contains additional Yamaha resources (arpeggios, curves, live sets or settings). "
                     "Full dependency import is not supported; original file unchanged.");

    auto metadata = readEntryBlocks (blocks, file, "EWFM", "DWFM");
    auto images = readEntryBlocks (blocks, file, "EWIM", "DWIM");
    // Ids are unique within each block, so with equal counts and a match for each metadata entry
    // no image can be left over.
    require (metadata.size() == images.size(), "Missing waveform audio");
    for (auto& meta : metadata)
    {
        const auto image = std::find_if (images.begin(), images.end(),
                                         [&] (const YsfcEntry& e) { return e.resourceId == meta.resourceId; });
        require (image != images.end() && meta.dependencies.empty() && image->dependencies.empty(),
                 "Unsupported waveform dependency");
        auto wave = std::make_shared<native::Wave>();
        wave->metadata = std::move (meta);
        wave->image = std::move (*image);
        const auto id = wave->metadata.resourceId;
        file.waves.emplace (id, std::move (wave));
    }

    if (waveformsOnly)
    {
        require (! file.waves.empty(), "No user waveform samples in this file");
        return file;
    }

    auto entries = readEntryBlocks (blocks, file, "EPFM", "DPFM");
    require (! entries.empty() && entries.size() <= 128, "Use 1-128 Performances per library");

    for (auto& entry : entries)
    {
        YsfcPerformance performance;
        performance.entry = std::move (entry);
        performance.versionText = file.versionText;
        const auto usedIds = PerformanceWalker (performance.entry.data, performance).walk (file.waves);

        // As sets, order and repeats in the list don't matter, but the ids must match both ways: a
        // listed waveform that only switched-off Elements use is refused.
        const std::set<std::uint32_t> listed (performance.entry.dependencies.begin(),
                                              performance.entry.dependencies.end());
        require (listed == usedIds, "Performance has unsupported/missing dependencies");
        // Shares the file's waveforms rather than copying them; the lookup cannot fail, since the
        // walk accepted only ids found in file.waves.
        for (const auto id : usedIds)
            performance.waves.emplace (id, file.waves.at (id));
        file.performances.push_back (std::move (performance));
    }
    return file;
}
}
