/*
 * Reads an instrument in two steps: readExsChunks cuts the file into views without copying, then
 * importExs interprets them. Samples and groups are indexed first, because a zone refers to its
 * sample by position and to its group by id. Each zone is then checked, its audio file located and
 * loaded, and the result passed to validateImportedZone. The file's bytes and the chunk vector
 * must both stay in place until the last zone is done, since everything in between points into
 * them.
 */
#include "import/ExsImport.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/Utf8Text.h"
#include "import/ImportRoutines.h"

#include <cmath>
#include <map>
#include <stdexcept>

namespace quillmere
{
namespace
{
constexpr size_t chunkHeaderBytes = 84;
constexpr size_t maxChunks = 8192;
// These minimum sizes cover the highest offsets read without a further check: a zone's 4-byte
// field at 92 ends at 96, a group's last byte is at 84, and a sample's folder text is 256 bytes
// from 80. Reading a later field means raising them.
constexpr size_t zoneBytes = 96;
constexpr size_t groupBytes = 85;
constexpr size_t sampleReferenceBytes = 336;
// The longer file name takes 256 bytes from offset 336. A sample chunk may end before it, so this
// size decides whether the name is read, not whether the chunk is valid.
constexpr size_t sampleNameEnd = 592;

enum ChunkType
{
    instrumentHeader = 0,
    zoneChunk = 1,
    groupChunk = 2,
    sampleChunk = 3,
};

// Zone flags.
constexpr uint8_t fixedPitch = 0x02;
constexpr uint8_t reverse = 0x04;
constexpr uint8_t velocityRangeOn = 0x08;

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

// Unchecked: the caller makes sure that offset + 4 lies within the bytes. The bytes 01 02 03 04
// read as 0x01020304 in big-endian order and 0x04030201 otherwise.
uint32_t readU32 (std::string_view bytes, size_t offset, bool bigEndian) noexcept
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        // The step through uint8_t keeps a byte of 0x80 or more from being sign-extended over the
        // higher bits.
        const auto b = (uint32_t) (uint8_t) bytes[offset + (bigEndian ? i : 3 - i)];
        value = (value << 8) | b;
    }
    return value;
}

/** The text of a fixed field: its bytes up to the first zero. */
std::string fieldText (std::string_view field)
{
    // A field filled to its end has no zero; find then returns npos and the minimum picks the
    // whole field.
    return std::string (field.substr (0, std::min (field.find ('\0'), field.size())));
}

/** A group's playback that a plain sample cannot follow. */
bool isConditionalGroup (const ExsChunk& group) noexcept
{
    // Reads up to byte 84 without a size check; importExs has refused shorter groups by then.
    return (group.byte (3) & 0x90) != 0 || group.byte (7) != 0 || group.byte (73) != 0 || group.byte (84) != 0;
}

bool isExistingRegularFile (const std::filesystem::path& path)
{
    // A missing path (or one under a plain file) is simply not the sample;
    // any other trouble reading the folder is reported as it is.
    return std::filesystem::is_regular_file (std::filesystem::status (path));
}

ExportItem importZone (const std::filesystem::path& instrumentPath, const ExsChunk& zone,
                       const std::vector<const ExsChunk*>& samples, const std::map<uint32_t, const ExsChunk*>& groups,
                       size_t accepted)
{
    if (zone.data.size() < zoneBytes)
        fail ("Truncated EXS zone.");
    if (accepted >= maxImportedZones)
        fail ("EXS import supports up to 1024 zones.");

    // An index into the sample chunks in file order, starting at 0, and not a chunk id. An index
    // equal to the count is already out of range.
    const auto sampleIndex = zone.field (92);
    if (sampleIndex >= samples.size())
        fail ("EXS zone refers to a missing sample.");

    // Groups are looked up by chunk id. An id that matches none is accepted, and the zone simply
    // gets no group limits.
    const auto found = groups.find (zone.field (88));
    const ExsChunk* group = found != groups.end() ? found->second : nullptr;
    if (group != nullptr && isConditionalGroup (*group))
        fail ("EXS group uses conditional, muted or release-trigger playback.");

    const auto flags = zone.byte (0);
    if ((flags & reverse) != 0)
        fail ("Reverse playback in EXS zones is not supported.");

    SampleState state;
    state.file = loadAudioFile (resolveExsSample (instrumentPath, *samples[sampleIndex]));
    const auto length = state.file->audio->frameCount();

    const int64_t start = zone.field (12);
    // A stored end of 0 stands for the end of the file. Other values are used as they are, with no
    // 1 added.
    const int64_t end = zone.field (16) != 0 ? (int64_t) zone.field (16) : length;
    state.hasLoop = (zone.byte (33) & 0x01) != 0;
    if (state.hasLoop && zone.byte (34) != 0)
        fail ("Only forward EXS loops are supported.");

    state.loop.start = start;
    state.loop.end = end;
    state.loop.loopStart = state.hasLoop ? (int64_t) zone.field (20) : start;
    state.loop.loopEnd = state.hasLoop ? (int64_t) zone.field (24) : end;

    // The byte is signed decibels: 250 is read as -6 and gives a gain of about 0.501, and 0 gives
    // 1.
    state.normalize.gain = std::pow (10.0, (int8_t) zone.byte (4) / 20.0);

    SampleMapping mapping;
    mapping.root = zone.byte (1);
    mapping.lowKey = zone.byte (6);
    mapping.highKey = zone.byte (7);
    // The zone's velocity bytes count only with the flag set; otherwise they are ignored and the
    // full range applies.
    mapping.lowVelocity = (flags & velocityRangeOn) != 0 ? zone.byte (9) : 0;
    mapping.highVelocity = (flags & velocityRangeOn) != 0 ? zone.byte (10) : 127;
    if (group != nullptr)
    {
        // The group can only narrow the zone. A zone of 0 to 80 in a group of 64 to 127 becomes 64
        // to 80; ranges that do not meet leave low above high, which validateImportedZone refuses.
        mapping.lowVelocity = std::max<int32_t> (mapping.lowVelocity, group->byte (5));
        mapping.highVelocity = std::min<int32_t> (mapping.highVelocity, group->byte (6));
    }

    // Fixed pitch makes no difference when the zone covers just its root key, so that case passes.
    if ((flags & fixedPitch) != 0 && ! (mapping.lowKey == mapping.highKey && mapping.root == mapping.lowKey))
        fail ("EXS zone disables pitch tracking across multiple keys.");

    mapping.level = 0;
    return validateImportedZone (std::move (state), mapping, accepted);
}
}

uint32_t ExsChunk::field (size_t offset) const noexcept
{
    return readU32 (data, offset, bigEndian);
}

std::vector<ExsChunk> readExsChunks (std::string_view bytes)
{
    std::vector<ExsChunk> chunks;
    size_t at = 0;
    while (at < bytes.size())
    {
        // With a full header left, the fixed offsets read below are all within the bytes.
        const auto left = bytes.size() - at;
        if (left < chunkHeaderBytes)
            fail ("Truncated EXS chunk header.");

        ExsChunk chunk;
        // The signature tells the byte order, so it has to be read before the size and the id.
        const auto signature = bytes.substr (at + 16, 4);
        if (signature == "SOBT" || signature == "SOBJ")
            chunk.bigEndian = true;
        else if (signature == "TBOS" || signature == "JBOS")
            chunk.bigEndian = false;
        else
            fail ("Unsupported EXS instrument header.");

        // Taken as a single byte, so it is the same in both byte orders: the low four bits are the
        // type, and the top bit changes how the size is read.
        const auto kind = (uint8_t) bytes[at + 3];
        chunk.type = kind & 0x0f;
        uint64_t size = readU32 (bytes, at + 4, chunk.bigEndian);
        // With the top bit set only the low 15 bits are the size: 0x8060 means 0x60, or 96 bytes.
        if ((kind & 0x80) != 0)
            size &= 0x7fff;
        // Compared with what remains after the header, so a huge size cannot overflow a sum.
        if (size > left - chunkHeaderBytes)
            fail ("Truncated EXS chunk data.");

        chunk.id = readU32 (bytes, at + 8, chunk.bigEndian);
        chunk.name = bytes.substr (at + 20, 64);
        chunk.data = bytes.substr (at + chunkHeaderBytes, (size_t) size);
        chunks.push_back (chunk);
        if (chunks.size() > maxChunks)
            fail ("EXS instrument contains too many chunks.");
        // Advances by at least the header, so even chunks without data bring the loop to an end.
        at += chunkHeaderBytes + (size_t) size;
    }

    if (chunks.empty() || chunks.front().type != instrumentHeader)
        fail ("EXS instrument header is missing.");
    return chunks;
}

std::filesystem::path resolveExsSample (const std::filesystem::path& instrumentPath, const ExsChunk& sample)
{
    if (sample.data.size() < sampleReferenceBytes)
        fail ("Truncated EXS sample reference.");

    auto folderText = fieldText (sample.data.substr (80, 256));
    if (! isWellFormedUtf8 (folderText))
        folderText.clear(); // names no folder here; the other places are searched
    // The longer name is preferred; the chunk's 64-byte name serves when that field is absent or
    // empty.
    auto nameText = sample.data.size() >= sampleNameEnd ? fieldText (sample.data.substr (336, 256)) : std::string();
    if (nameText.empty())
        nameText = fieldText (sample.name);
    // The name goes into messages and file names, which are UTF-8 here.
    if (! isWellFormedUtf8 (nameText))
        fail ("EXS sample name is not UTF-8 text.");
    // Only the last component: a stored name never leads out of the folders searched.
    const auto name = std::filesystem::u8path (nameText).filename();
    if (name.empty())
        fail ("EXS sample name is missing.");

    const auto instrumentFolder = instrumentPath.parent_path();
    const auto parent = instrumentFolder.parent_path();
    const auto stem = instrumentPath.stem();
    const auto folderName = instrumentFolder.filename();
    // Tried in this order and the first regular file wins, so equal names in several folders
    // resolve to the earliest entry. An absolute stored folder replaces the instrument's folder in
    // the first path, and an empty one makes it the same as the second.
    const std::filesystem::path candidates[] = {
        instrumentFolder / std::filesystem::u8path (folderText) / name,
        instrumentFolder / name,
        instrumentFolder / "Samples" / name,
        instrumentFolder / "Samples" / stem / name,
        instrumentFolder / stem / name,
        parent / "Samples" / folderName / stem / name,
        parent / "Samples" / stem / name,
    };
    for (const auto& candidate : candidates)
        if (isExistingRegularFile (candidate))
            return candidate;

    fail ("EXS sample missing: " + name.u8string() + ". Save a copy with audio data in Logic, then open that copy.");
}

BrumeLibrary importExs (const std::filesystem::path& path)
{
    const auto bytes = readInstrumentFile (path);
    const auto chunks = readExsChunks (bytes);

    std::vector<const ExsChunk*> samples;
    std::map<uint32_t, const ExsChunk*> groups;
    // A complete pass of its own, since a zone may come before the sample or group it refers to.
    // The pointers stay valid because `chunks` is not changed afterwards.
    for (const auto& chunk : chunks)
    {
        if (chunk.type == sampleChunk)
            samples.push_back (&chunk);
        if (chunk.type == groupChunk)
            if (chunk.data.size() < groupBytes || ! groups.emplace (chunk.id, &chunk).second)
                fail ("Invalid EXS group definition.");
    }

    BrumeLibrary library;
    library.name = instrumentNameFromFile (path, "Logic Instrument");

    LibraryPerformance performance;
    performance.name = library.name;
    for (const auto& chunk : chunks)
        if (chunk.type == zoneChunk)
            performance.samples.push_back (importZone (path, chunk, samples, groups, performance.samples.size()));

    if (performance.samples.empty())
        fail ("No sample zones in the EXS instrument.");

    performance.importNotes = "Logic EXS samples, key/velocity zones and loop points imported. Sampler effects, "
                              "envelopes, tuning, pan and loop fades are not transferred.";
    library.addImportedPerformance (std::move (performance));
    return library;
}
}
