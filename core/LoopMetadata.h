#pragma once

#include "core/AudioContainer.h"
#include "core/EmbeddedLoop.h"
#include "core/SampleState.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere
{
/** Everything a file stores about its loop. The embedded loop comes only from
    the standard chunks; crossfade, Start/End and tempo only from the
    program's own chunk. */
struct LoopMetadata
{
    std::optional<EmbeddedLoop> embeddedLoop;
    std::optional<CrossfadeSettings> crossfade;
    std::optional<std::pair<int64_t, int64_t>> startEnd;
    std::optional<double> bpm;
    bool unsupportedMetadata = false;  // own chunk of an unknown version: never overwrite the file
    std::string note;                  // the last remark for the user, or empty
};

/** One entry of an AIFF "MARK" table. */
struct AiffMarker
{
    uint16_t id = 0;        // 1..32767
    uint32_t position = 0;  // frame position
};

/** Collects the loop metadata of a scanned file. Throws on any structural
    fault of the chunks it reads. */
LoopMetadata readLoopMetadata (const std::filesystem::path& path, const AudioContainer& container);

/** The same from the file that was scanned, already open for binary reading. */
LoopMetadata readLoopMetadata (std::istream& file, const AudioContainer& container);

/** The markers of a "MARK" payload in stored order. */
std::vector<AiffMarker> parseAiffMarkers (const std::vector<uint8_t>& payload);

/** Checks the header, loop table and sampler-data sizes of a "smpl" payload. */
void checkWavSamplerChunk (const std::vector<uint8_t>& payload);

/** The first loop of a "smpl" payload, or none when it has no loops. The
    source label is left empty. */
std::optional<EmbeddedLoop> parseWavSamplerLoop (const std::vector<uint8_t>& payload);
}
