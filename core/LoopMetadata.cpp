/*
 * Gathers what a WAV or AIFF file stores about its loop, first from the program's own chunk, then
 * from the standard ones. The path overload opens the file and hands the stream to the other
 * overload, which fills one LoopMetadata stage by stage. The stages share its note, so a later
 * remark replaces an earlier one, while unsupportedMetadata stays set once raised. The payload
 * parsers work on bytes already in memory and throw on a structural fault instead of returning a
 * partial result.
 */
#include "core/LoopMetadata.h"

#include "core/LoopMetadataChunk.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace quillmere
{
namespace
{
constexpr size_t samplerHeaderSize = 36;
constexpr size_t samplerLoopSize = 24;

// Visits every chunk even after a match, because a second own chunk must be refused rather than
// silently ignored. Without an own chunk `metadata` stays as it was.
void readOwnChunk (std::istream& file, const AudioContainer& container, LoopMetadata& metadata)
{
    std::optional<ContainerChunk> own;
    for (const auto& chunk : container.chunks)
    {
        if (! isLoopMetadataChunk (file, chunk, container.kind))
            continue;
        if (own)
            throwLoopMetadataError ("Multiple Quillmere metadata chunks are ambiguous");
        own = chunk;
    }
    if (! own)
        return;

    auto body = readChunkPayload (file, *own);
    // An APPL chunk gets this far only with a payload of at least 4 bytes and a matching
    // signature. The parser's offsets count from the byte after that signature.
    if (own->id == loopMetadataAiffId)
        body.erase (body.begin(), body.begin() + 4);

    const auto fields = parseLoopMetadataChunk (body);
    // The other fields hold only defaults here, so crossfade, Start/End and tempo stay empty
    // instead of looking like stored values.
    if (! fields.supported)
    {
        metadata.unsupportedMetadata = true;
        metadata.note = "Unsupported Quillmere metadata version; saving is disabled to preserve it.";
        return;
    }

    CrossfadeSettings crossfade;
    crossfade.fade = fields.crossfadeLength;
    crossfade.curve = static_cast<int32_t> (fields.curve);
    // A sustain crossfade is rendered into the audio and stored as length 0.
    crossfade.method = fields.crossfadeLength == 0 ? 1 : 0;
    // Set even for length 0, which keeps a stored "no crossfade" distinct from a file that has no
    // own chunk.
    metadata.crossfade = crossfade;

    // Version 1 bodies carry neither value; later versions carry both.
    if (fields.start && fields.end)
        metadata.startEnd = std::make_pair (*fields.start, *fields.end);
    metadata.bpm = fields.tempo;
}

void readWavLoop (std::istream& file, const AudioContainer& container, LoopMetadata& metadata)
{
    const auto smpl = container.findChunk ("smpl");
    if (! smpl)
        return;

    const auto payload = readChunkPayload (file, *smpl);
    // Parsing comes first because it checks the payload size, which the loop count read at offset
    // 28 below relies on.
    metadata.embeddedLoop = parseWavSamplerLoop (payload);
    if (getIntAt (payload, 28, 4, false) > 1)
        metadata.note = "Multiple WAV loops: only the first is edited; other loops are retained.";
}

void readAiffLoop (std::istream& file, const AudioContainer& container, LoopMetadata& metadata)
{
    std::vector<AiffMarker> markers;
    // The marker table is parsed before INST is looked for, so a malformed MARK chunk throws even
    // when no loop refers to it.
    if (const auto mark = container.findChunk ("MARK"))
        markers = parseAiffMarkers (readChunkPayload (file, *mark));

    const auto inst = container.findChunk ("INST");
    if (! inst)
        return;

    const auto payload = readChunkPayload (file, *inst);
    if (payload.size() != 20)
        throwLoopMetadataError ("AIFF INST chunk must have 20 bytes");

    // The sustain loop occupies bytes 8 to 13: play mode, begin marker ID, end marker ID, all
    // big-endian. Mode 0 means no loop, so its marker IDs are not looked up.
    const auto playMode = getIntAt (payload, 8, 2, true);
    if (playMode == 0)
        return;

    const auto findMarker = [&markers] (uint32_t id) -> const AiffMarker*
    {
        for (const auto& marker : markers)
            if (marker.id == id)
                return &marker;
        return nullptr;
    };

    const auto* begin = findMarker (getIntAt (payload, 10, 2, true));
    const auto* end = findMarker (getIntAt (payload, 12, 2, true));
    if (begin == nullptr || end == nullptr)
        throwLoopMetadataError ("AIFF sustain loop references missing markers");

    EmbeddedLoop loop;
    loop.start = begin->position;
    loop.storedStart = begin->position;
    // An AIFF marker lies between frames, so the end position is already exclusive and needs no +
    // 1, unlike the WAV end.
    loop.end = end->position;
    loop.storedEnd = end->position;
    loop.mode = static_cast<int32_t> (playMode);
    // Only forward looping (1) can be applied; other modes are kept with their number but marked
    // unusable.
    loop.usable = playMode == 1;
    metadata.embeddedLoop = loop;
}
}

LoopMetadata readLoopMetadata (const std::filesystem::path& path, const AudioContainer& container)
{
    std::ifstream file (path, std::ios::binary);
    // A file with none of these chunks is not read at all.
    const bool readsPayloads = std::any_of (container.chunks.begin(), container.chunks.end(), [] (const ContainerChunk& chunk)
    {
        return chunk.id == loopMetadataWavId || chunk.id == loopMetadataAiffId || chunk.id == "smpl"
               || chunk.id == "MARK" || chunk.id == "INST";
    });
    // A failed open matters only if a payload is wanted; otherwise the stream is passed on and
    // never read.
    if (readsPayloads && ! file.is_open())
        throwLoopMetadataError ("Cannot open audio file");
    return readLoopMetadata (file, container);
}

LoopMetadata readLoopMetadata (std::istream& file, const AudioContainer& container)
{
    LoopMetadata metadata;
    // Own chunk first, so remarks about the standard loop win over its note.
    readOwnChunk (file, container, metadata);

    if (container.kind == containerWav)
        readWavLoop (file, container, metadata);
    else
        readAiffLoop (file, container, metadata);

    if (metadata.embeddedLoop)
    {
        metadata.embeddedLoop->source = container.kind == containerWav ? "WAV smpl" : "AIFF MARK / INST";
        if (! metadata.embeddedLoop->usable)
            metadata.note = "Embedded loop mode is not forward/integer; original values retained, not applied.";
    }
    return metadata;
}

// Walks entries of varying size with `o` at the start of the current one. Each entry is 2 bytes of
// ID, 4 of position and a counted name, and the entries must fill the payload exactly.
std::vector<AiffMarker> parseAiffMarkers (const std::vector<uint8_t>& payload)
{
    if (payload.size() < 2)
        throwLoopMetadataError ("Truncated loop metadata");

    const auto count = getIntAt (payload, 0, 2, true);
    std::vector<AiffMarker> markers;
    markers.reserve (count);
    std::set<uint32_t> seen;

    size_t o = 2;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Seven bytes reach up to and including the name's length byte, which has to be readable
        // before the full entry size is known.
        if (payload.size() < o + 7)
            throwLoopMetadataError ("Truncated AIFF MARK entry");

        const auto id = getIntAt (payload, static_cast<int64_t> (o), 2, true);
        if (id == 0 || id >= 32768 || ! seen.insert (id).second)
            throwLoopMetadataError ("Invalid or duplicate AIFF marker ID");

        const auto position = getIntAt (payload, static_cast<int64_t> (o + 2), 4, true);
        // The length byte plus the name is padded to an even size. A 4-letter name gives counted =
        // 5 and one pad byte, so the entry takes 12 bytes; an empty name gives 8.
        const size_t counted = 1 + payload[o + 6];
        const size_t entrySize = 6 + counted + (counted & 1u);
        if (payload.size() < o + entrySize)
            throwLoopMetadataError ("Truncated AIFF marker name");

        markers.push_back ({ static_cast<uint16_t> (id), position });
        o += entrySize;
    }

    if (o != payload.size())
        throwLoopMetadataError ("Unexpected data after AIFF marker table");
    return markers;
}

void checkWavSamplerChunk (const std::vector<uint8_t>& payload)
{
    if (payload.size() < samplerHeaderSize)
        throwLoopMetadataError ("Truncated WAV smpl header");

    const uint64_t size = payload.size();
    const uint64_t loops = getIntAt (payload, 28, 4, false);
    // Dividing the space that is left avoids trusting the stored count. A 60-byte payload has room
    // for (60 - 36) / 24 = 1 loop.
    if ((size - samplerHeaderSize) / samplerLoopSize < loops)
        throwLoopMetadataError ("Truncated WAV smpl loop table");

    const uint64_t samplerData = getIntAt (payload, 32, 4, false);
    // Cannot wrap below zero, since the check above proved that the loop table fits. Extra bytes
    // after the sampler data are accepted.
    if (size - samplerHeaderSize - samplerLoopSize * loops < samplerData)
        throwLoopMetadataError ("Truncated WAV sampler data");
}

std::optional<EmbeddedLoop> parseWavSamplerLoop (const std::vector<uint8_t>& payload)
{
    checkWavSamplerChunk (payload);
    if (getIntAt (payload, 28, 4, false) == 0)
        return std::nullopt;

    // The first loop record begins at 36 with its own ID, so the type is at 40. A nonzero count
    // has already guaranteed the record's 24 bytes.
    const auto type = getIntAt (payload, 40, 4, false);
    const auto start = getIntAt (payload, 44, 4, false);
    const auto end = getIntAt (payload, 48, 4, false);
    const auto fraction = getIntAt (payload, 52, 4, false);

    EmbeddedLoop loop;
    loop.start = start;
    loop.storedStart = start;
    // The stored end is the last frame played, while `end` is exclusive: 999 becomes 1000.
    // Widening first keeps 0xffffffff from wrapping to 0.
    loop.end = static_cast<int64_t> (end) + 1;
    loop.storedEnd = end;
    loop.mode = static_cast<int32_t> (type);
    loop.usable = type == 0 && fraction == 0;
    return loop;
}
}
