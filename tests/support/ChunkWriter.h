#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::test
{
using Bytes = std::vector<uint8_t>;

/** Byte builders for fixtures: append integers in either byte order. */
void appendInt (Bytes& bytes, uint64_t value, int width, bool bigEndian);
inline void appendLE (Bytes& b, uint64_t v, int width) { appendInt (b, v, width, false); }
inline void appendBE (Bytes& b, uint64_t v, int width) { appendInt (b, v, width, true); }
void appendText (Bytes& bytes, const std::string& text);

/** Builds a RIFF or FORM container from arbitrary chunks, in order. Sizes are
    written in the container's byte order; a chunk can claim a size other than
    its real payload, leave out its pad byte, or be sparse (a large zero
    payload that is never held in memory, written as a hole). */
class ChunkWriter
{
public:
    /** `containerId` "RIFF" / "FORM" / anything; big-endian unless "RIFF". */
    ChunkWriter (std::string containerId, std::string formType);

    static ChunkWriter wav() { return { "RIFF", "WAVE" }; }
    static ChunkWriter aiff() { return { "FORM", "AIFF" }; }
    static ChunkWriter aifc() { return { "FORM", "AIFC" }; }

    /** Adds a chunk with its payload, a zero pad byte after an odd payload
        unless `pad` is false, and `claimedSize` in place of the real size
        when given. */
    ChunkWriter& chunk (const std::string& id, const Bytes& payload,
                        std::optional<uint32_t> claimedSize = std::nullopt, bool pad = true);

    /** A chunk of `size` zero bytes written as a hole in the file. */
    ChunkWriter& sparseChunk (const std::string& id, uint32_t size);

    /** Bytes appended verbatim after the chunks. */
    ChunkWriter& raw (const Bytes& bytes);

    /** The container size field to write in place of the computed one. */
    ChunkWriter& claimContainerSize (uint32_t size);

    bool bigEndian() const noexcept { return isBigEndian; }

    /** The file length this writer produces. */
    uint64_t totalSize() const;

    /** Writes the file and returns its path. */
    const std::filesystem::path& writeTo (const std::filesystem::path& path) const;

private:
    struct Piece
    {
        Bytes bytes;          // header and payload held in memory
        uint64_t holeSize = 0; // zero bytes after `bytes`, written as a hole
    };

    std::string containerId, formType;
    bool isBigEndian;
    std::vector<Piece> pieces;
    std::optional<uint32_t> containerSizeOverride;
};

/** Payload builders for the standard chunks. */
Bytes wavFormat (int channels, uint32_t sampleRate, int bits, uint16_t formatTag = 1);
/** Interleaved PCM / float frames, little-endian (`bigEndian` for AIFF). Each
    sample is f(channel, frame) in -1..1, quantised to `bits`. */
Bytes pcmFrames (int channels, int64_t frames, int bits, bool bigEndian, bool floatSamples = false,
                 float (*f) (int, int64_t) = nullptr);
/** "COMM" payload; with a codec (AIFF-C) the 4-byte type and an empty name follow. */
Bytes aiffCommon (int channels, uint32_t frames, int bits, double sampleRate,
                  const std::optional<std::string>& codec = std::nullopt);
/** "SSND" payload: offset 0, block size 0, then the audio bytes. */
Bytes aiffSoundData (const Bytes& audio, uint32_t offset = 0);
/** "FVER" payload of AIFF-C. */
Bytes aiffVersion();

struct SamplerLoop
{
    uint32_t type = 0, start = 0, end = 0, fraction = 0;
};
/** "smpl" payload with the given loops and `extraSamplerData` bytes. */
Bytes wavSampler (const std::vector<SamplerLoop>& loops, uint32_t extraSamplerData = 0);
/** "acid" payload with its tempo. */
Bytes wavAcid (float tempo);

struct Marker
{
    uint16_t id = 1;
    uint32_t position = 0;
    std::string name;
};
Bytes aiffMarkers (const std::vector<Marker>& markers);
/** 20-byte "INST" payload with the sustain loop's play mode and marker ids. */
Bytes aiffInstrument (uint16_t playMode, uint16_t beginId, uint16_t endId);

/** Own-chunk body written field by field: version, fade, curve, then
    Start/End (version >= 2) and tempo field (version 3). */
Bytes ownChunkBody (uint32_t version, uint64_t fade, uint32_t curve, uint64_t start = 0, uint64_t end = 0,
                    uint32_t tempoField = 0);
/** The AIFF form: "QMLR" + body, for an "APPL" chunk. */
Bytes ownChunkAiff (const Bytes& body);

/** A ready mono 16-bit WAV writer of `frames` frames at 44100 Hz. */
ChunkWriter simpleWav (int64_t frames = 1000, int channels = 1, int bits = 16);
/** A ready AIFF (or AIFF-C with `codec`) writer of `frames` frames. */
ChunkWriter simpleAiff (int64_t frames = 1000, int channels = 1, int bits = 16,
                        const std::optional<std::string>& codec = std::nullopt);
}
