/*
 * Checks how Nord project text turns into sample mappings, and which texts are refused. The tests
 * build a project from NordTestZone values, sometimes alter it with replaced, store it with
 * writeProject and read it back through readNordZoneMappings. The look-up under test runs from an
 * audio file's id to the first common_stroke with that m_fileID, from there to the enclosing
 * common_zone's m_zoneId, then to the first map zone with that id and its map_stroke. The result
 * holds one entry per audio file, in document order. Gains become whole decibel levels, which
 * nordLevelOfGain is also tested for on its own.
 */
#include "export/NordProjectTemplate.h"
#include "export/NordZoneMappings.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/NordProjectFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmere
{
using test::errorMessageOf;
using test::NordTestZone;

namespace
{
std::filesystem::path writeProject (const test::TempFolder& folder, const std::string& text)
{
    // The name is fixed, so the looped cases count on each write taking the place of the previous
    // project.
    const auto file = folder / "Existing.nsmpproj";
    test::writeBytes (file, text);
    return file;
}

// Changes the first occurrence only. A missing `from` throws, because a case would otherwise run
// on the unaltered fixture and test nothing.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    if (at == std::string::npos)
        throw std::logic_error ("fixture text lacks " + from);
    return text.replace (at, from.size(), to);
}
}

TEST (NordZoneMappings, ReadsEachAudioFilesZoneInDocumentOrder)
{
    test::TempFolder folder;
    NordTestZone a;
    a.audioId = "3";
    // The detour through ".." has to be gone from the media path that is read back.
    a.fullName = "Piano_Media/../Piano_Media/C3.wav";
    a.rootKey = "60";
    a.btmNote = "0";
    a.topNote = "64";
    a.velocityMin = "1";
    a.velocityMax = "90";
    a.gain = "1.995262";
    a.loopEnabled = "1";
    NordTestZone b = a;
    b.audioId = "1";
    b.fullName = (folder.path() / "elsewhere" / "E3.wav").u8string();  // absolute: the folder is not added
    b.zoneId = "200";
    b.rootKey = "200";  // not range-checked here
    b.btmNote = "65";
    b.topNote = "127";
    b.gain = "1.41";
    b.loopEnabled = "1 ";
    NordTestZone c = a;  // shares a's zone
    c.audioId = "9";
    c.fullName = "C3 copy.wav";
    // Not a number, so parsing it would throw. That c still gets a's mapping shows the gain came
    // from the first zone with the shared id.
    c.gain = "ignored";

    const auto mappings = readNordZoneMappings (writeProject (folder, test::nordTestProject ({ a, b, c }, true)));
    ASSERT_EQ (mappings.size(), 3u);

    // The expected paths start from the resolved folder, as the temporary folder may be reached
    // through a symbolic link. The WAV files are never created, so reading must not depend on
    // them.
    const auto canonicalFolder = std::filesystem::weakly_canonical (folder.path());
    EXPECT_EQ (mappings[0].mediaPath, canonicalFolder / "Piano_Media" / "C3.wav");
    EXPECT_EQ (mappings[1].mediaPath, canonicalFolder / "elsewhere" / "E3.wav");
    EXPECT_EQ (mappings[2].mediaPath, canonicalFolder / "C3 copy.wav");

    SampleMapping expectedA;
    expectedA.root = 60;
    expectedA.lowKey = 0;
    expectedA.highKey = 64;
    expectedA.lowVelocity = 1;
    expectedA.highVelocity = 90;
    expectedA.level = 6;
    expectedA.rootKnown = true;
    expectedA.keyRangeSet = true;
    expectedA.loopOn = true;
    EXPECT_EQ (mappings[0].mapping, expectedA);
    EXPECT_EQ (mappings[2].mapping, expectedA);

    EXPECT_EQ (mappings[1].mapping.root, 200);
    EXPECT_EQ (mappings[1].mapping.lowKey, 65);
    EXPECT_EQ (mappings[1].mapping.highKey, 127);
    EXPECT_EQ (mappings[1].mapping.level, 3);
    EXPECT_FALSE (mappings[1].mapping.loopOn);  // "1 " is not "1"
}

TEST (NordZoneMappings, LevelsOfGains)
{
    // A level of n dB is a gain of 10^(n/20): 6 dB gives 1.995262. Near values count too, as 1.41
    // is about 2.98 dB and reads as 3. A leading space, a plus sign and trailing text are
    // accepted.
    const std::vector<std::pair<std::string, int>> accepted = {
        { "1.000000", 0 }, { "1.412538", 3 }, { "1.995262", 6 }, { "2.818383", 9 }, { "1.41", 3 }, { " +1.0 dB", 0 },
    };
    for (const auto& [gain, level] : accepted)
        EXPECT_EQ (nordLevelOfGain (gain), level) << gain;

    // 1.2 is about 1.6 dB, 4.0 about 12 dB and 0.5 about -6 dB, none of them near a choice. "nan"
    // and "inf" parse as numbers, so they must get this message and not the exception for
    // unreadable text below.
    for (const char* gain : { "1.2", "4.0", "0", "-1", "nan", "inf", "0.5" })
        EXPECT_EQ (errorMessageOf ([&] { nordLevelOfGain (gain); }),
                   "Nord: existing sample level is outside 0, +3, +6, +9 dB choices") << gain;
    EXPECT_THROW (nordLevelOfGain ("loud"), std::invalid_argument);
}

TEST (NordZoneMappings, RefusesProjectsWhoseZonesCannotBeFound)
{
    test::TempFolder folder;
    const NordTestZone zone;
    // Reads without error as it stands, so a case built from it fails only for the one thing it
    // alters.
    const auto good = test::nordTestProject ({ zone });
    NordTestZone other;
    other.audioId = "2";
    other.zoneId = "130";
    const auto two = test::nordTestProject ({ zone, other });

    // With its only region renamed, audio file 1 is no longer referred to by a common_stroke.
    const auto noRegion = replaced (good, "    common_stroke {", "    other_stroke {");
    const std::vector<std::pair<std::string, std::string>> cases = {
        { noRegion, "Nord: missing common zone for audio file" },
        // A region outside every block has no zone.
        { noRegion + "common_stroke {\n  m_fileID = 1\n}\n", "Nord: missing common zone for audio file" },
        { replaced (good, "      m_zoneId = 129", "      m_zoneId = 999"), "Nord: missing map zone for audio file" },
        { replaced (good, "  common_zone {\n    m_zoneId = 129\n", "  common_zone {\n"), "Nord: missing m_zoneId" },
        { replaced (good, "      m_rootKey = 60\n", ""), "Nord: missing m_rootKey" },
        { replaced (good, "m_gain = 1.000000", "m_gain = 1.2"), "Nord: existing sample level is outside 0, +3, +6, +9 dB choices" },
        // The first map zone lacks its stroke; the second one's stroke does not count.
        { replaced (two, "        map_stroke {\n          m_gain = 1.000000\n          m_velocityMin = 0\n          m_velocityMax = 127\n        }\n", ""),
          "Nord: missing map stroke for audio file" },
        { replaced (good, "m_fileID = 1", "m_fileID = 2"), "Nord: unresolved audio reference" },
        { replaced (good, "m_fileFormatVersion = 54", "m_fileFormatVersion = 55"),
          "Nord: only the proven format-54 workflow is supported" },
    };
    // `text` is captured through an initializer because C++17 does not let a lambda capture a
    // structured binding directly.
    for (const auto& [text, message] : cases)
        EXPECT_EQ (errorMessageOf ([&, &text = text] { readNordZoneMappings (writeProject (folder, text)); }), message) << text;

    // Number errors reach the caller as the standard exceptions, without a "Nord:" message.
    EXPECT_THROW (readNordZoneMappings (writeProject (folder, replaced (good, "m_topNote = 71", "m_topNote = x71"))),
                  std::invalid_argument);
    EXPECT_THROW (readNordZoneMappings (writeProject (folder, replaced (good, "m_topNote = 71", "m_topNote = 99999999999"))),
                  std::out_of_range);
    // Spaces before a number and text after it are ignored, unlike the loop flag, where "1 " does
    // not count as "1".
    EXPECT_EQ (readNordZoneMappings (writeProject (folder, replaced (good, "m_topNote = 71", "m_topNote =  71 oops")))[0]
                   .mapping.highKey, 71);
    EXPECT_EQ (errorMessageOf ([&] { readNordZoneMappings (folder / "none.nsmpproj"); }),
               "Nord: cannot read " + (folder / "none.nsmpproj").u8string());
}

TEST (NordZoneMappings, LargeProjectsKeepTheFirstMatchOfEveryLookUp)
{
    // Thousands of zones, some shared, so that every look-up has competitors.
    std::vector<NordTestZone> zones;
    for (int i = 0; i < 6000; ++i)
    {
        NordTestZone z;
        z.audioId = std::to_string (i + 1);
        z.fullName = "Piano_Media/s" + std::to_string (i) + ".wav";
        // Runs of three share an id: indexes 3, 4 and 5 all get 1003. The root keys and lowest
        // velocities still differ within a run, so taking the wrong zone shows.
        z.zoneId = std::to_string (1000 + i - i % 3);
        z.rootKey = std::to_string (i % 128);
        z.velocityMin = std::to_string (i % 100);
        z.loopEnabled = i % 2 == 0 ? "1" : "0";
        zones.push_back (z);
    }
    test::TempFolder folder;
    auto text = test::nordTestProject (zones);
    // A second region for audio file 2, further down: the first one counts.
    text = replaced (text, "  instrument {", "  common_zone {\n    m_zoneId = 999\n    common_stroke {\n      m_fileID = 2\n      m_loopEnabled = 0\n    }\n  }\n  instrument {");
    // Ids start at 1000, so no map zone has 999. Following the added region for audio file 2 would
    // end in the missing map zone error.
    const auto mappings = readNordZoneMappings (writeProject (folder, text));

    ASSERT_EQ (mappings.size(), zones.size());
    for (size_t i = 0; i < zones.size(); ++i)
    {
        // Zones sharing an id share the mapping of their first zone.
        const auto first = i - i % 3;
        // Index 130 carries root key 2 itself, but its run starts at 129, so 129 % 128 = 1 is
        // expected.
        EXPECT_EQ (mappings[i].mapping.root, (int) (first % 128)) << i;
        EXPECT_EQ (mappings[i].mapping.lowVelocity, (int) (first % 100)) << i;
        // The loop flag belongs to the audio file's own region, not to the shared map zone, so it
        // follows i and not `first`.
        EXPECT_EQ (mappings[i].mapping.loopOn, i % 2 == 0) << i;
        EXPECT_EQ (mappings[i].mediaPath.filename(), "s" + std::to_string (i) + ".wav");
    }
}

TEST (NordZoneMappings, ProjectWithoutAudioFilesAndTheTemplate)
{
    test::TempFolder folder;
    // No audio files gives an empty list, not an error; the format version is still needed, as
    // other versions are refused.
    EXPECT_TRUE (readNordZoneMappings (writeProject (folder, "SMACEditorProject {\n  m_fileFormatVersion = 54\n}\n")).empty());

    // The built-in template has to pass through the same reader as a project from disk.
    const auto mappings = readNordZoneMappings (writeProject (folder, nordProjectTemplate()));
    ASSERT_EQ (mappings.size(), 1u);
    EXPECT_EQ (mappings[0].mapping.root, 60);
    EXPECT_EQ (mappings[0].mapping.lowKey, 17);
    EXPECT_EQ (mappings[0].mapping.highKey, 108);
    EXPECT_EQ (mappings[0].mapping.level, 0);
    EXPECT_FALSE (mappings[0].mapping.loopOn);
}
}
