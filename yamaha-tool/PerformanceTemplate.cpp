/*
 * Builds the neutral Performance block in memory and turns copies of it into named Performances
 * with their Elements switched off. makeTemplate lays out length-prefixed chunks and bare counts
 * in one fixed order, and preparePerformance walks them in that same order, so a change to one
 * needs the matching change in the other. The finished template is built once and shared;
 * preparePerformance edits only its own copy.
 */
#include "yamaha-tool/PerformanceTemplate.h"

#include "yamaha-tool/Require.h"
#include "yamaha-tool/YsfcModel.h"
#include "yamaha-tool/YsfcWriter.h"

namespace quillmere::yamaha
{
namespace
{
constexpr std::uint32_t commonChunkLengths[] = { 512, 61, 63, 18, 63 };
constexpr std::uint32_t partSettingsLength = 762;
constexpr std::uint32_t furtherPartChunkLengths[] = { 142, 7 };
// The sizes add up to 6,746 bytes: 737 for the common chunks with their prefixes, 4 for the Part
// count, 766 for the Part settings, 157 for the further chunks, 8 for engine and Element count,
// 1,224 for the Elements and these 3,850.
constexpr std::size_t trailingSettingsLength = 3850;

void appendChunk (Bytes& data, std::uint32_t length)
{
    appendInt (data, length, 4, true);
    data.resize (data.size() + length, 0);
}

Bytes makeTemplate()
{
    Bytes data;
    for (const auto length : commonChunkLengths)
        appendChunk (data, length);
    writeNameField (data, 4, "Init Performance");

    appendInt (data, 1, 4, true);
    // Taken before the chunk is appended, with 4 added to step over its length prefix.
    const auto partSettings = data.size() + 4;
    appendChunk (data, partSettingsLength);
    writeNameField (data, partSettings, "Init AWM2");
    for (const auto length : furtherPartChunkLengths)
        appendChunk (data, length);

    appendInt (data, 0, 4, true);
    appendInt (data, 8, 4, true);
    for (int element = 0; element < 8; ++element)
        appendChunk (data, elementLength);

    data.resize (data.size() + trailingSettingsLength, 0);
    return data;
}

class ChunkWalker
{
public:
    explicit ChunkWalker (const Bytes& data) : data (data) {}

    std::uint32_t readU32()
    {
        const auto value = readU32At (data, position, true);
        position += 4;
        return value;
    }

    /** Skips length bytes, returning where they begin. */
    std::uint64_t skipBytes (std::uint64_t length)
    {
        require (rangeFits (data, position, length), "Yamaha field outside file");
        const auto start = position;
        position += length;
        return start;
    }

    /** Skips one length-prefixed chunk; its payload is at least minLength bytes. */
    std::uint64_t skipChunk (std::uint64_t minLength = 0)
    {
        const std::uint64_t length = readU32();
        require (length >= minLength, "Invalid template offset");
        return skipBytes (length);
    }

private:
    const Bytes& data;
    std::uint64_t position = 0;
};
}

const Bytes& performanceTemplate()
{
    static const Bytes data = makeTemplate();
    return data;
}

PreparedPerformance preparePerformance (const Bytes& templateData, const std::string& name)
{
    PreparedPerformance prepared;
    prepared.data = templateData;
    auto& data = prepared.data;
    writeNameField (data, 4, name);

    // The walker refers to the buffer being edited, which works because the writes below change
    // bytes in place and not its size.
    ChunkWalker walker (data);
    for (int chunk = 0; chunk < 5; ++chunk)
        walker.skipChunk();
    require (walker.readU32() == 1, "Template must have one Part");

    // The highest offset written below is 38, so the payload must hold 39 bytes.
    const auto partSettings = walker.skipChunk (39);
    writeNameField (data, partSettings, name);
    const std::pair<std::uint64_t, std::uint8_t> partValues[] = {
        { 22, 16 }, { 23, 0 }, { 24, 1 }, { 25, 1 }, { 26, 1 }, { 27, 127 },
        { 28, 0 }, { 29, 127 }, { 34, 127 }, { 35, 64 }, { 37, 0 }, { 38, 0 },
    };
    for (const auto& [offset, value] : partValues)
        data[partSettings + offset] = value;
    walker.skipChunk();
    walker.skipChunk();

    const auto engine = walker.readU32();
    const auto elementCount = walker.readU32();
    require (engine == 0 && elementCount == 8, "Expected AWM2 with eight Elements");
    for (auto& offset : prepared.elementOffsets)
    {
        require (walker.readU32() == elementLength, "Unexpected Element length");
        offset = walker.skipBytes (elementLength);
        // A zero first byte switches the Element off; the reader's walk then skips it without
        // looking at its bank.
        data[offset] = 0;
    }
    return prepared;
}
}
