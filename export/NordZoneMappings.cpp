/*
 * Reads the mapping of each audio file in an existing project. For each one it goes from the file
 * id to its first region, from there to the enclosing zone's id, then to the map zone and its
 * stroke. One broken link fails the whole read, so there are no partial results.
 */
#include "export/NordZoneMappings.h"

#include "export/NordProjectDocument.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
// Takes the leading whole number, so "60.5" gives 60. Text without a number makes std::stoi throw
// its own exception, not a "Nord: " error.
int integerField (const NordProjectDocument& document, int32_t block, const std::string& key)
{
    return std::stoi (getNordField (document, block, key));
}
}

int nordLevelOfGain (const std::string& gainText)
{
    // Gain "2.0" is 6.02 dB, which rounds to 6 and passes, being 0.02 away. Gain "1.5" is 3.52 dB,
    // too far from 3. Gain "4.0" is 12.04 dB, is clamped to 9 and fails. Zero gives minus infinity
    // and a negative gain gives NaN; both fail the comparison below.
    const double x = 20.0 * std::log10 (std::stod (gainText));
    // Kept in floating point until it passed: x may be infinite or not a number.
    const double level = std::clamp (3.0 * std::round (x / 3.0), 0.0, 9.0);
    requireNord (std::abs (x - level) < 0.05, "existing sample level is outside 0, +3, +6, +9 dB choices");
    return (int) level;
}

std::vector<NordZoneMapping> readNordZoneMappings (const std::filesystem::path& projectPath)
{
    const auto document = parseNordProject (readNordProjectText (projectPath), true);
    const auto folder = projectPath.parent_path();

    // Every look-up below is answered from these, so reading stays linear
    // in the size of the project however many audio files it has.
    const auto regionsByFile = indexNordBlocksByField (document, "common_stroke", "m_fileID");
    const auto mapZonesById = indexNordBlocksByField (document, "map_zone", "m_zoneId");
    const auto mapStrokeOf = firstNordChildBlocks (document, "map_stroke");
    const auto firstOf = [] (const auto& index, const std::string& value)
    {
        const auto found = index.find (value);
        return found == index.end() ? -1 : found->second.front();
    };

    std::vector<NordZoneMapping> result;
    for (const auto audio : findNordBlocks (document, "audio_file"))
    {
        const auto& audioId = getNordField (document, audio, "m_id");
        // With several regions for one file, the first in document order supplies the mapping;
        // updating a project refuses that case.
        const auto region = firstOf (regionsByFile, audioId);
        requireNord (region >= 0 && document.blocks[(size_t) region].parent >= 0, "missing common zone for audio file");
        const auto zone = document.blocks[(size_t) region].parent;
        const auto& zoneId = getNordField (document, zone, "m_zoneId");

        const auto mapZone = firstOf (mapZonesById, zoneId);
        requireNord (mapZone >= 0, "missing map zone for audio file");
        const auto mapStroke = mapStrokeOf[(size_t) mapZone];
        requireNord (mapStroke >= 0, "missing map stroke for audio file");

        NordZoneMapping record;
        auto& m = record.mapping;
        m.root = integerField (document, mapZone, "m_rootKey");
        m.lowKey = integerField (document, mapZone, "m_btmNote");
        m.highKey = integerField (document, mapZone, "m_topNote");
        m.lowVelocity = integerField (document, mapStroke, "m_velocityMin");
        m.highVelocity = integerField (document, mapStroke, "m_velocityMax");
        // Only the exact text "1" counts as on.
        m.loopOn = getNordField (document, region, "m_loopEnabled") == "1";
        m.level = nordLevelOfGain (getNordField (document, mapStroke, "m_gain"));
        m.rootKnown = true;
        m.keyRangeSet = true;
        m.edited = false;
        // The velocities are filled in above even though this flag stays false.
        m.velocityRangeSet = false;

        record.mediaPath = std::filesystem::weakly_canonical (
            folder / std::filesystem::u8path (getNordField (document, audio, "m_fullName")));
        result.push_back (std::move (record));
    }
    return result;
}
}
