/*
 * Checks the text that buildNewNordProject generates for a list of samples, along with the helpers
 * that format its values. Small entries built in memory go through the builder, and the result is
 * either parsed back into blocks and compared field by field, or compared line by line with
 * nordProjectTemplate. The three-sample test pins which blocks repeat and in what order, while the
 * one-sample test pins that nothing else in the template moves. The last test covers input that
 * has to be refused.
 */
#include "export/NordNewProject.h"
#include "export/NordProjectDocument.h"
#include "export/NordProjectTemplate.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace quillmere
{
using test::errorMessageOf;

namespace
{
// Uses different numbers for file length, start, end and loop points, so a value written to the
// wrong field shows up in the comparison. No test writes audio at the media path, so the expected
// output has to come from the entry alone. A root of 60 gives the key range 58 to 62.
ExportMediaEntry sampleEntry (const std::filesystem::path& media, int root, bool loop)
{
    ExportMediaEntry e;
    e.sourcePath = "/sources/" + media.filename().string();
    e.mediaPath = media;
    e.sampleRate = 44100.0;
    e.frames = 10000;
    e.start = 100;
    e.end = 9000;
    e.loopStart = 1000;
    e.loopEnd = 5000;
    e.loop = loop;
    e.mapping.root = root;
    e.mapping.lowKey = root - 2;
    e.mapping.highKey = root + 2;
    e.mapping.lowVelocity = 10;
    e.mapping.highVelocity = 100;
    e.mapping.level = 3;
    return e;
}

// Each line keeps its '\n', and the '\r' before it, so comparing two lines also compares their
// line endings.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size())
    {
        const auto lf = text.find ('\n', at);
        lines.push_back (text.substr (at, lf - at + 1));
        at = lf + 1;
    }
    return lines;
}

// Gives one value per matching block, in the order findNordBlocks lists them. Comparing the result
// with a full list therefore checks the number of blocks as well as their values.
std::vector<std::string> fieldsOf (const NordProjectDocument& d, const std::string& block, const std::string& key)
{
    std::vector<std::string> values;
    for (const auto index : findNordBlocks (d, block))
        values.push_back (getNordField (d, index, key));
    return values;
}

using Texts = std::vector<std::string>;
}

TEST (NordNewProject, ValueFormats)
{
    EXPECT_EQ (nordPositionText (12345), "12345.000000");
    EXPECT_EQ (nordPositionText (0), "0.000000");
    EXPECT_EQ (nordPositionText (-5), "-5.000000");
    EXPECT_EQ (nordGainText (0), "1.000000");
    // The level is in decibels and the text is a linear amplitude factor: 10^(3/20) = 1.412538.
    EXPECT_EQ (nordGainText (3), "1.412538");
    EXPECT_EQ (nordGainText (6), "1.995262");
    EXPECT_EQ (nordGainText (9), "2.818383");
    EXPECT_EQ (nordSampleRateText (44100.0), "44100");
    // The fraction is cut off; rounding would give 48001.
    EXPECT_EQ (nordSampleRateText (48000.9), "48000");

    test::TempFolder folder;
    const auto project = folder / "MyPiano.nsmpproj";
    // The path is relative to the folder holding the project, not to the project file itself, and
    // ".." steps inside it are resolved first. Media outside that folder is still written
    // relatively, with a leading "..".
    EXPECT_EQ (nordMediaPath (folder / "MyPiano_Media" / "C3.wav", project), "MyPiano_Media/C3.wav");
    EXPECT_EQ (nordMediaPath (folder.path() / "x" / ".." / "MyPiano_Media" / "D3.wav", project), "MyPiano_Media/D3.wav");
    EXPECT_EQ (nordMediaPath (folder.path().parent_path() / "Other" / "E3.wav", project), "../Other/E3.wav");
}

TEST (NordNewProject, RegionFieldsForLoopingAndOneShotSamples)
{
    // With the loop on, playback stops at the loop end, 5000, rather than at the sample end, 9000.
    // The loop length is 5000 - 1000 = 4000. m_begin and m_end span the whole file of 10000
    // frames, whatever the start and end are.
    const auto looping = nordRegionFields (sampleEntry ("C3.wav", 60, true));
    const std::map<std::string, std::string> loopExpected = {
        { "m_begin", "0.000000" }, { "m_end", "10000.000000" }, { "m_start", "100.000000" },
        { "m_startSecondary", "100.000000" }, { "m_stop", "5000.000000" }, { "m_loopEnabled", "1" },
        { "m_shortLoopEnabled", "0" }, { "m_loopStart", "1000.000000" }, { "m_loopLengthLong", "4000.000000" },
        { "m_loopXFadeLengthLong", "0.000000" },
    };
    EXPECT_EQ (looping, loopExpected);

    // Starts from a copy so the six fields that don't depend on looping are still compared. The
    // entry keeps its loop points of 1000 and 5000, but with the loop off they must not reach the
    // output: the loop start falls back to the sample start and the length to zero.
    auto oneShot = loopExpected;
    oneShot["m_stop"] = "9000.000000";
    oneShot["m_loopEnabled"] = "0";
    oneShot["m_loopStart"] = "100.000000";
    oneShot["m_loopLengthLong"] = "0.000000";
    EXPECT_EQ (nordRegionFields (sampleEntry ("C3.wav", 60, false)), oneShot);
}

TEST (NordNewProject, RepeatsThePerSampleBlocksForEverySample)
{
    test::TempFolder folder;
    const auto project = folder / "Grand Piano.nsmpproj";
    const auto media = folder.path() / "Grand Piano_Media";
    const std::vector<ExportMediaEntry> samples = { sampleEntry (media / "C3.wav", 60, true),
                                                    sampleEntry (media / "E3.wav", 64, false),
                                                    sampleEntry (media / "G3.wav", 67, true) };
    const auto text = buildNewNordProject (samples, project);
    const auto d = parseNordProject (text, true);

    EXPECT_EQ (fieldsOf (d, "audio_file", "m_id"), (Texts { "1", "2", "3" }));
    EXPECT_EQ (fieldsOf (d, "audio_file", "m_fullName"),
               (Texts { "Grand Piano_Media/C3.wav", "Grand Piano_Media/E3.wav", "Grand Piano_Media/G3.wav" }));
    EXPECT_EQ (fieldsOf (d, "audio_file", "m_sampleRate"), (Texts { "44100", "44100", "44100" }));
    // Zone ids count up from 129, while file and stroke ids count up from 1. The same numbers must
    // recur in the common, instrument and map blocks.
    EXPECT_EQ (fieldsOf (d, "common_zone", "m_zoneId"), (Texts { "129", "130", "131" }));
    EXPECT_EQ (fieldsOf (d, "common_stroke", "m_globalID"), (Texts { "1", "2", "3" }));
    EXPECT_EQ (fieldsOf (d, "common_stroke", "m_fileID"), (Texts { "1", "2", "3" }));
    EXPECT_EQ (fieldsOf (d, "common_stroke", "m_loopEnabled"), (Texts { "1", "0", "1" }));
    EXPECT_EQ (fieldsOf (d, "common_stroke", "m_stop"), (Texts { "5000.000000", "9000.000000", "5000.000000" }));
    EXPECT_EQ (fieldsOf (d, "instrument_zone", "m_zoneId"), (Texts { "129", "130", "131" }));
    EXPECT_EQ (fieldsOf (d, "instrument_stroke", "m_globalID"), (Texts { "1", "2", "3" }));
    EXPECT_EQ (fieldsOf (d, "map_audiofile", "m_id"), (Texts { "1", "2", "3" }));
    EXPECT_EQ (fieldsOf (d, "map_zone", "m_zoneId"), (Texts { "129", "130", "131" }));
    EXPECT_EQ (fieldsOf (d, "map_zone", "m_rootKey"), (Texts { "60", "64", "67" }));
    // Neighbouring ranges overlap here (58 to 62, 62 to 66, 65 to 69) and must come through as
    // given.
    EXPECT_EQ (fieldsOf (d, "map_zone", "m_btmNote"), (Texts { "58", "62", "65" }));
    EXPECT_EQ (fieldsOf (d, "map_zone", "m_topNote"), (Texts { "62", "66", "69" }));
    EXPECT_EQ (fieldsOf (d, "map_stroke", "m_globalID"), (Texts { "1", "2", "3" }));
    EXPECT_EQ (fieldsOf (d, "map_stroke", "m_gain"), (Texts { "1.412538", "1.412538", "1.412538" }));
    EXPECT_EQ (fieldsOf (d, "map_stroke", "m_velocityMin"), (Texts { "10", "10", "10" }));
    EXPECT_EQ (fieldsOf (d, "map_stroke", "m_velocityMax"), (Texts { "100", "100", "100" }));
    EXPECT_EQ (fieldsOf (d, "instrument", "m_name"), (Texts { "Grand Piano" }));

    // These counts must grow with the number of samples, in step with the repeated blocks. The
    // instrument, map and note counts below stay fixed.
    for (const char* block : { "document", "instrument", "map_info" })
        EXPECT_EQ (getNordField (d, findNordBlocks (d, block)[0], "m_zones.size"), "3") << block;
    EXPECT_EQ (fieldsOf (d, "document", "m_audioFiles.size"), (Texts { "3" }));
    EXPECT_EQ (fieldsOf (d, "map_info", "m_files.size"), (Texts { "3" }));
    EXPECT_EQ (fieldsOf (d, "document", "m_instruments.size"), (Texts { "1" }));
    EXPECT_EQ (fieldsOf (d, "document", "m_minStrength"), (Texts { "-10686" }));
    EXPECT_EQ (fieldsOf (d, "instrument", "m_maps.size"), (Texts { "1" }));
    EXPECT_EQ (fieldsOf (d, "map_info", "m_notes.size"), (Texts { "92" }));
    for (const char* block : { "common_zone", "instrument_zone", "map_zone" })
        EXPECT_EQ (fieldsOf (d, block, "m_strokes.size"), (Texts { "1", "1", "1" })) << block;

    // Runs of copies, in sample order, where the template had its one block.
    std::vector<std::string> order;
    // Leaves out blocks without a parent, and the note_info blocks, which are counted separately
    // below. Each zone must be followed directly by its own stroke, so the pair is copied as a
    // unit.
    for (const auto& block : d.blocks)
        if (block.parent >= 0 && block.name != "note_info")
            order.push_back (block.name);
    const Texts expectedOrder = {
        "document", "audio_file", "audio_file", "audio_file",
        "common_zone", "common_stroke", "common_zone", "common_stroke", "common_zone", "common_stroke",
        "instrument", "default_params", "samplib_attrs",
        "instrument_zone", "instrument_stroke", "instrument_zone", "instrument_stroke", "instrument_zone", "instrument_stroke",
        "map_info", "map_audiofile", "map_audiofile", "map_audiofile",
        "map_zone", "map_stroke", "map_zone", "map_stroke", "map_zone", "map_stroke",
    };
    EXPECT_EQ (order, expectedOrder);
    EXPECT_EQ (findNordBlocks (d, "note_info").size(), 92u);

    // Two more copies of the 148 lines of the five per-sample blocks, all CRLF.
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 785 + 2 * 148);
    EXPECT_EQ (std::count (text.begin(), text.end(), '\r'), 785 + 2 * 148);
}

TEST (NordNewProject, OneSampleChangesOnlyTheSubstitutedValues)
{
    test::TempFolder folder;
    const auto project = folder / "Solo.nsmpproj";
    const auto text = buildNewNordProject ({ sampleEntry (folder / "Solo_Media" / "A3.wav", 57, true) }, project);

    const std::set<std::string> substituted = {
        "m_id", "m_fullName", "m_sampleRate", "m_zoneId", "m_globalID", "m_fileID", "m_strength", "m_begin", "m_end",
        "m_start", "m_startSecondary", "m_stop", "m_loopEnabled", "m_shortLoopEnabled", "m_loopStart",
        "m_loopLengthLong", "m_loopXFadeLengthLong", "m_rootKey", "m_btmNote", "m_topNote", "m_velocityMin",
        "m_velocityMax", "m_gain", "m_name", "m_zones.size", "m_audioFiles.size", "m_files.size",
    };
    const auto before = linesOf (nordProjectTemplate());
    const auto after = linesOf (text);
    // A single sample adds no lines, so line i of the output can be matched with line i of the
    // template.
    ASSERT_EQ (before.size(), after.size());
    std::set<std::string> changed;
    for (size_t i = 0; i < before.size(); ++i)
    {
        if (before[i] == after[i])
            continue;
        // A changed line must be a "key = value" line, and only the part after the separator may
        // differ.
        const auto split = before[i].find (" = ");
        ASSERT_NE (split, std::string::npos) << before[i];
        ASSERT_EQ (before[i].substr (0, split + 3), after[i].substr (0, split + 3));
        ASSERT_EQ (after[i].substr (after[i].size() - 2), "\r\n");
        changed.insert (trimNordLine (before[i].substr (0, split)));
    }
    // Works in one direction only: a listed key may stay unchanged when the sample's value happens
    // to equal the template's.
    for (const auto& key : changed)
        EXPECT_EQ (substituted.count (key), 1u) << key;
    // Without these two, the loop above would also pass if nothing had been substituted at all.
    EXPECT_EQ (changed.count ("m_name"), 1u);
    EXPECT_EQ (changed.count ("m_rootKey"), 1u);
}

TEST (NordNewProject, RefusesValuesWithLineBreaks)
{
    test::TempFolder folder;
    // The media file name ends up in m_fullName and the project's name in m_name, where a line
    // break would split the field across lines. A lone '\r' is refused just like '\n'.
    EXPECT_EQ (errorMessageOf ([&] {
                   buildNewNordProject ({ sampleEntry (folder / "P_Media" / "A\n3.wav", 57, false) }, folder / "P.nsmpproj");
               }),
               "Nord: invalid newline in field");
    EXPECT_EQ (errorMessageOf ([&] {
                   buildNewNordProject ({ sampleEntry (folder / "P_Media" / "A3.wav", 57, false) }, folder / "P\r.nsmpproj");
               }),
               "Nord: invalid newline in field");
}
}
