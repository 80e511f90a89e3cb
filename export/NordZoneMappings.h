#pragma once

#include "mapping/SampleMapping.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere
{
/** One audio file of an existing Nord Sample Editor project with the zone the
    project gives it. */
struct NordZoneMapping
{
    std::filesystem::path mediaPath;  // joined to the project's folder, weakly canonical
    SampleMapping mapping;            // rootKnown and keyRangeSet true; loopOn when its region loops
};

/** The zone of every "audio_file" of a format-54 project, in document order:
    its first region's zone, that zone's map_zone keys and the velocities and
    level of the map_stroke nested in it. Strict: a missing zone, map zone or
    map stroke, or a gain that is not one of the 0, +3, +6, +9 dB levels, fails
    the whole read ("Nord: " messages). Number conversion errors
    (std::invalid_argument, std::out_of_range) and file-system errors pass
    through. Values are not range-checked. */
std::vector<NordZoneMapping> readNordZoneMappings (const std::filesystem::path& projectPath);

/** The Nord level (0, 3, 6 or 9 dB) of a linear map_stroke gain text. Fails
    "existing sample level is outside 0, +3, +6, +9 dB choices" unless the gain
    lies within 0.05 dB of one of them. */
int nordLevelOfGain (const std::string& gainText);
}
