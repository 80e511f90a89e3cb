/*
 * Makes the text of a new Nord project from the embedded template. buildNewNordProject cuts out
 * each per-sample block, fills one copy per sample with the values from substitutionsFor, and puts
 * the copies in the block's place. Then it sets the counts, parses the result again and names the
 * instrument. The small text functions fix how positions, gains, rates and paths are spelled.
 */
#include "export/NordNewProject.h"

#include "export/NordProjectDocument.h"
#include "export/NordProjectTemplate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quillmere
{
std::string nordPositionText (int64_t frames)
{
    return std::to_string (frames) + ".000000";
}

std::string nordGainText (int32_t level)
{
    // to_chars is locale-independent: the project must say 1.412538 whatever the user's locale.
    char buffer[64];
    // The level is in dB, so the gain is 10^(level / 20): 0 gives "1.000000" and -6 gives
    // "0.501187".
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), std::pow (10.0, level / 20.0),
                                       std::chars_format::fixed, 6);
    return std::string (buffer, result.ptr);
}

std::string nordSampleRateText (double sampleRate)
{
    const double whole = std::trunc (sampleRate);
    // The test is written as a negated "in range" so that NaN, which fails every comparison, is
    // refused too. The conversion to int32_t below would be undefined for such values.
    if (! (whole >= (double) std::numeric_limits<int32_t>::min() && whole <= (double) std::numeric_limits<int32_t>::max()))
        throw std::out_of_range ("sample rate out of range");
    return std::to_string ((int32_t) whole);
}

std::string nordMediaPath (const std::filesystem::path& mediaFile, const std::filesystem::path& projectPath)
{
    // Both paths are resolved the same way, so a symbolic link in only one of them does not spoil
    // the relative path. The weak form also accepts a project file that does not exist yet.
    const auto folder = std::filesystem::weakly_canonical (projectPath.parent_path());
    auto text = std::filesystem::weakly_canonical (mediaFile).lexically_relative (folder).u8string();
    std::replace (text.begin(), text.end(), '\\', '/');
    return text;
}

std::map<std::string, std::string> nordRegionFields (const ExportMediaEntry& s)
{
    // A loop from 500 to 900 with start 100 gives stop 900, loop start 500 and length 400. A
    // one-shot from 100 to 2000 gives stop 2000, loop start 100 and length 0. For a looping sample
    // the stop is the loop's end, and its own end is not written.
    return {
        { "m_begin", nordPositionText (0) },
        { "m_end", nordPositionText (s.frames) },
        { "m_start", nordPositionText (s.start) },
        { "m_startSecondary", nordPositionText (s.start) },
        { "m_stop", nordPositionText (s.loop ? s.loopEnd : s.end) },
        { "m_loopEnabled", s.loop ? "1" : "0" },
        { "m_shortLoopEnabled", "0" },
        { "m_loopStart", nordPositionText (s.loop ? s.loopStart : s.start) },
        { "m_loopLengthLong", nordPositionText (s.loop ? s.loopEnd - s.loopStart : 0) },
        { "m_loopXFadeLengthLong", "0.000000" },
    };
}

namespace
{
std::map<std::string, std::string> substitutionsFor (const std::string& blockName, const ExportMediaEntry& s,
                                                     size_t index, const std::filesystem::path& projectPath)
{
    // The same index gives the same ids in each kind of block, which is what ties a sample's
    // blocks together: the first sample is audio 1 and zone 129, the second 2 and 130.
    const auto globalId = std::to_string (index + 1);
    const auto zoneId = std::to_string (index + 129);

    if (blockName == "audio_file")
        return { { "m_id", globalId },
                 { "m_fullName", nordMediaPath (s.mediaPath, projectPath) },
                 { "m_sampleRate", nordSampleRateText (s.sampleRate) } };

    if (blockName == "common_zone")
    {
        // Every key returned here must occur in the template block or one nested in it, since
        // substituteBlockFields refuses a key it cannot find.
        auto values = nordRegionFields (s);
        values["m_zoneId"] = zoneId;
        values["m_globalID"] = globalId;
        values["m_fileID"] = globalId;
        values["m_strength"] = "0";
        return values;
    }

    if (blockName == "instrument_zone")
        return { { "m_zoneId", zoneId }, { "m_globalID", globalId } };

    if (blockName == "map_audiofile")
        return { { "m_id", globalId } };

    // What remains is "map_zone", the last name in the list of buildNewNordProject. A name added
    // there needs its own case above, or it gets these fields.
    return { { "m_zoneId", zoneId },
             { "m_globalID", globalId },
             { "m_rootKey", std::to_string (s.mapping.root) },
             { "m_btmNote", std::to_string (s.mapping.lowKey) },
             { "m_topNote", std::to_string (s.mapping.highKey) },
             { "m_velocityMin", std::to_string (s.mapping.lowVelocity) },
             { "m_velocityMax", std::to_string (s.mapping.highVelocity) },
             { "m_gain", nordGainText (s.mapping.level) } };
}
}

std::string buildNewNordProject (const std::vector<ExportMediaEntry>& samples,
                                 const std::filesystem::path& projectPath)
{
    const auto templateDocument = parseNordProject (nordProjectTemplate(), true);
    const auto& templateText = templateDocument.text;

    std::vector<NordProjectEdit> repeats;
    for (const char* name : { "audio_file", "common_zone", "instrument_zone", "map_audiofile", "map_zone" })
    {
        const auto found = findNordBlocks (templateDocument, name);
        // With two blocks of one name it would be unclear which to repeat, and with none the
        // samples would have no place.
        requireNord (found.size() == 1, "ambiguous native template block");
        const auto& block = templateDocument.blocks[(size_t) found[0]];
        // A block's range covers whole lines, from its indentation through the newline after its
        // brace, so copies can be joined without separators.
        const auto blockText = templateText.substr ((size_t) block.start, (size_t) (block.end - block.start));

        std::string copies;
        for (size_t i = 0; i < samples.size(); ++i)
            copies += substituteBlockFields (blockText, substitutionsFor (name, samples[i], i, projectPath));
        // Offsets refer to the untouched template, so the edits are collected and applied together
        // after the loop.
        repeats.push_back ({ block.start, block.end, std::move (copies) });
    }

    const auto count = std::to_string (samples.size());
    const auto counted = substituteBlockFields (applyNordEdits (templateText, std::move (repeats)),
                                                { { "m_audioFiles.size", count },
                                                  { "m_files.size", count },
                                                  { "m_zones.size", count } });

    // The repeated blocks have shifted the text, so the earlier offsets no longer hold. Parsing
    // with validation also checks that the new audio ids are unique and that strokes refer to
    // existing ones.
    const auto document = parseNordProject (counted, true);
    std::vector<NordProjectEdit> naming;
    for (const auto instrument : findNordBlocks (document, "instrument"))
        setNordField (document, naming, instrument, "m_name", projectPath.stem().u8string());
    return applyNordEdits (document.text, std::move (naming));
}
}
