#pragma once

#include "export/ExportSamplePreparation.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmere
{
/** The text of a new Nord Sample Editor project for `samples`, in instrument
    order: the embedded template with its per-sample blocks repeated once per
    sample (audio ids 1, 2, ..., zone ids 129, 130, ...), the counts set and the
    instrument named after the project file's stem. Everything else is the
    template byte for byte. Each sample's mediaPath must already be set.
    Failures are "Nord: " errors; file-system errors of resolving media paths
    pass through. Nothing is written. */
std::string buildNewNordProject (const std::vector<ExportMediaEntry>& samples,
                                 const std::filesystem::path& projectPath);

/** The ten fields of a sample's region ("common_stroke"): its range, start,
    stop and loop, as the Nord editor expects them for a looping or a one-shot
    sample. */
std::map<std::string, std::string> nordRegionFields (const ExportMediaEntry& sample);

/** A frame position as the project writes it: 12345 -> "12345.000000". */
std::string nordPositionText (int64_t frames);

/** The linear gain of a Nord level in dB, six decimals: 3 -> "1.412538". */
std::string nordGainText (int32_t level);

/** `mediaFile` relative to the project file's folder, both made weakly
    canonical, in UTF-8 with forward slashes: "MyPiano_Media/C3.wav". */
std::string nordMediaPath (const std::filesystem::path& mediaFile, const std::filesystem::path& projectPath);

/** A sample rate as the project writes it: truncated to a whole number. */
std::string nordSampleRateText (double sampleRate);
}
