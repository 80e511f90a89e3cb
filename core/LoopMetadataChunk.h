#pragma once

#include "core/AudioContainer.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <vector>

namespace quillmere
{
/** The program's own loop-metadata chunk: "qmlr" in WAV; in AIFF / AIFF-C an
    "APPL" chunk whose payload starts with the signature "QMLR". The body is
    little-endian in every container:

        0  u32  version (1, 2 or 3)
        4  i64  crossfade length in frames (not negative)
       12  u32  crossfade curve (0 linear, 1 equal power)
       16  i64  Start                       (versions 2, 3)
       24  i64  End, exclusive, > Start     (versions 2, 3)
       32  u32  tempo in 1/1000 BPM, <= 999000 (version 3)
*/
constexpr char loopMetadataWavId[] = "qmlr";
constexpr char loopMetadataAiffId[] = "APPL";
constexpr char loopMetadataAiffSignature[] = "QMLR";

/** The decoded body. Only `version` and `supported` mean anything when
    `supported` is false. */
struct LoopMetadataChunkFields
{
    int64_t crossfadeLength = 0;
    uint32_t curve = 0;
    std::optional<int64_t> start;
    std::optional<int64_t> end;
    uint32_t version = 0;
    std::optional<double> tempo;
    bool supported = false;
};

/** Whether `chunk` of a container of `kind` is the program's own chunk. For
    AIFF the signature is read from the file. */
bool isLoopMetadataChunk (const std::filesystem::path& path, const ContainerChunk& chunk, int32_t kind);

/** The same from a file already open for binary reading. */
bool isLoopMetadataChunk (std::istream& file, const ContainerChunk& chunk, int32_t kind);

/** Decodes a body (the payload without the AIFF signature). Throws on a
    malformed body of a known version; an unknown version is returned with
    supported = false. */
LoopMetadataChunkFields parseLoopMetadataChunk (const std::vector<uint8_t>& body);

/** The tempo field for `bpm`: thousandths, rounded half to even. */
uint32_t encodeLoopMetadataTempo (double bpm);

/** The complete chunk payload to write: the body (version 3 with a tempo,
    version 2 without), preceded by the "QMLR" signature when `aiff`.
    Requires 0 <= crossfadeLength, curve <= 1, 0 <= start < end and a tempo
    from 0 to 999; throws std::invalid_argument otherwise so that nothing
    unreadable is ever written. */
std::vector<uint8_t> encodeLoopMetadataChunk (int64_t crossfadeLength, uint32_t curve, int64_t start, int64_t end,
                                              std::optional<double> tempo, bool aiff);
}
