#pragma once

#include "import/SoundFontZones.h"
#include "library/BrumeLibrary.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere
{
/** Imports preset `presetIndex` (0-based, file order) of a SoundFont 2 bank,
    or every preset with -1, into a new library: one Performance per preset,
    one sample per mono zone or linked stereo pair, each extracted from the
    bank as a WAV file into the library's working folder (a region that
    several zones or presets use is written once). Static mono panning is
    rendered into a 24-bit stereo copy; attenuation becomes the sample's gain;
    fine tuning lives in the WAV's declared rate. The notes of each
    Performance say what was not carried over. Throws std::runtime_error
    ("SF2: ... No partial bank imported."); nothing of a failed import is
    kept. Blocks for the whole import: call it from a job thread. */
BrumeLibrary importSoundFont (const std::filesystem::path& path, int presetIndex);

/** "<name> — bank <bank>, program <preset>" for every preset in file order. */
std::vector<std::string> listSoundFontPresets (const std::filesystem::path& path);

/** Writes one zone (with the right-hand half of a stereo pair as `partner`)
    as a PCM WAV: 16-bit, or 24-bit when the bank has a 24-bit plane or the
    mono zone is panned into stereo. Creates or replaces the file. */
void writeExtractedSampleWav (const SoundFontBank& bank, const SoundFontZone& zone,
                              const std::optional<SoundFontZone>& partner, const std::filesystem::path& path);

/** Whether a Performance already has `name`, in any letter case. */
bool isPerformanceNameUsed (const std::vector<LibraryPerformance>& performances, const std::string& name);
}
