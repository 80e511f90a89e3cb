#pragma once

#include "core/AudioAsset.h"
#include "core/EmbeddedLoop.h"
#include "core/SampleState.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillmere
{
/** One loaded audio file: shared and never changed after it is built. */
struct AudioFileModel
{
    std::filesystem::path path;
    int32_t kind = 0; // 0 WAV, 1 AIFF, 2 AIFF-C
    int32_t bitsPerSample = 0;
    std::shared_ptr<const velmorance::AudioAsset> audio;
    std::optional<EmbeddedLoop> embeddedLoop;
    std::optional<CrossfadeSettings> crossfade;
    std::optional<std::pair<int64_t, int64_t>> startEnd;
    std::optional<double> bpm;
    std::string note;
    std::string sha256;
};
}
