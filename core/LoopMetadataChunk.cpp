/*
 * Recognises, decodes and encodes the program's own loop chunk. Recognition goes by chunk ID and,
 * for AIFF, by a signature read from the file; decoding takes the body without that signature,
 * while encoding returns the payload with it. Both directions enforce matching limits, so whatever
 * the encoder accepts the parser can read back. Malformed input to the parser raises a metadata
 * error, and bad arguments to the encoder raise std::invalid_argument.
 */
#include "core/LoopMetadataChunk.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quillmere
{
namespace
{
constexpr uint64_t maxSigned64 = 0x7fffffffffffffffull;
constexpr uint32_t maxTempoField = 999000;

// Joins two little-endian 32-bit halves. The result stays unsigned, so a negative stored value
// shows up as one above maxSigned64 and the parser can reject it.
uint64_t get64 (const std::vector<uint8_t>& bytes, int64_t position)
{
    const uint64_t low = getIntAt (bytes, position, 4, false);
    const uint64_t high = getIntAt (bytes, position + 4, 4, false);
    return low | (high << 32);
}

void put64 (std::vector<uint8_t>& bytes, int64_t position, int64_t value)
{
    const auto u = static_cast<uint64_t> (value);
    putIntAt (bytes, position, static_cast<uint32_t> (u & 0xffffffffu), 4, false);
    putIntAt (bytes, position + 4, static_cast<uint32_t> (u >> 32), 4, false);
}
}

namespace
{
/** Whether the chunk can be the program's own without reading it, and
    whether its signature must be read to tell. */
bool mayBeOwnChunk (const ContainerChunk& chunk, int32_t kind)
{
    // The ID settles it for WAV. APPL is shared by many applications, so there a match only means
    // that the signature is worth reading, and a payload under 4 bytes cannot hold one.
    return kind == containerWav ? chunk.id == loopMetadataWavId
                                : chunk.id == loopMetadataAiffId && chunk.payloadSize >= 4;
}

bool hasOwnSignature (const std::vector<uint8_t>& signature)
{
    // Needs at least 4 bytes in `signature`; the terminating zero of the constant is not compared.
    return std::memcmp (signature.data(), loopMetadataAiffSignature, 4) == 0;
}
}

bool isLoopMetadataChunk (const std::filesystem::path& path, const ContainerChunk& chunk, int32_t kind)
{
    // A chunk ruled out by ID, or any WAV chunk, is answered without opening the file.
    if (! mayBeOwnChunk (chunk, kind) || kind == containerWav)
        return mayBeOwnChunk (chunk, kind);
    return hasOwnSignature (readChunkPayloadPrefix (path, chunk, 4));
}

bool isLoopMetadataChunk (std::istream& file, const ContainerChunk& chunk, int32_t kind)
{
    if (! mayBeOwnChunk (chunk, kind) || kind == containerWav)
        return mayBeOwnChunk (chunk, kind);
    return hasOwnSignature (readChunkPayloadPrefix (file, chunk, 4));
}

LoopMetadataChunkFields parseLoopMetadataChunk (const std::vector<uint8_t>& body)
{
    if (body.size() < 4)
        throwLoopMetadataError ("Truncated Quillmere metadata");

    LoopMetadataChunkFields fields;
    fields.version = getIntAt (body, 0, 4, false);

    size_t expected = 0;
    switch (fields.version)
    {
        case 1: expected = 16; break;
        case 2: expected = 32; break;
        case 3: expected = 36; break;
        default: return fields; // a newer writer's chunk: kept, never interpreted
    }

    // The size must match exactly, which also makes all the fixed offsets read below valid.
    if (body.size() != expected)
        throwLoopMetadataError ("Invalid Quillmere metadata size");

    const auto length = get64 (body, 4);
    fields.curve = getIntAt (body, 12, 4, false);
    if (length > maxSigned64 || fields.curve > 1)
        throwLoopMetadataError ("Invalid Quillmere crossfade metadata");
    fields.crossfadeLength = static_cast<int64_t> (length);

    if (fields.version >= 2)
    {
        const auto start = get64 (body, 16);
        const auto end = get64 (body, 24);
        // With start below end and end within the signed range, start fits as well, so both casts
        // keep their values.
        if (start >= end || end > maxSigned64)
            throwLoopMetadataError ("Invalid Quillmere Start/End");
        fields.start = static_cast<int64_t> (start);
        fields.end = static_cast<int64_t> (end);
    }

    if (fields.version == 3)
    {
        const auto tempo = getIntAt (body, 32, 4, false);
        if (tempo > maxTempoField)
            throwLoopMetadataError ("Invalid Quillmere BPM");
        // The field counts thousandths: 120500 becomes 120.5 BPM.
        fields.tempo = tempo / 1000.0;
    }

    fields.supported = true;
    return fields;
}

uint32_t encodeLoopMetadataTempo (double bpm)
{
    // NaN would pass both range comparisons, hence the separate finiteness test. The upper limit
    // of 999.0 gives 999000, the largest field the parser takes.
    if (! std::isfinite (bpm) || bpm < 0.0 || bpm > 999.0)
        throw std::invalid_argument ("Tempo out of range for loop metadata");
    // nearbyint rounds half to even in the default rounding mode.
    return static_cast<uint32_t> (std::nearbyint (bpm * 1000.0));
}

std::vector<uint8_t> encodeLoopMetadataChunk (int64_t crossfadeLength, uint32_t curve, int64_t start, int64_t end,
                                              std::optional<double> tempo, bool aiff)
{
    // `end` needs no test of its own: it is greater than a start that is at least 0.
    if (crossfadeLength < 0 || curve > 1 || start < 0 || start >= end)
        throw std::invalid_argument ("Loop metadata values out of range");

    const size_t bodySize = tempo ? 36 : 32;
    const size_t prefix = aiff ? 4 : 0;
    std::vector<uint8_t> payload (prefix + bodySize, 0);
    if (aiff)
        std::memcpy (payload.data(), loopMetadataAiffSignature, 4);

    // Field offsets are relative to the body, so in AIFF each moves 4 bytes on, past the
    // signature.
    const auto at = static_cast<int64_t> (prefix);
    // The version follows from the tempo alone and must agree with bodySize, because the parser
    // ties each version to one size.
    putIntAt (payload, at, tempo ? 3u : 2u, 4, false);
    put64 (payload, at + 4, crossfadeLength);
    putIntAt (payload, at + 12, curve, 4, false);
    put64 (payload, at + 16, start);
    put64 (payload, at + 24, end);
    if (tempo)
        putIntAt (payload, at + 32, encodeLoopMetadataTempo (*tempo), 4, false);
    return payload;
}
}
