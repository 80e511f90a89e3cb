/*
 * Checks that exported samples are written to a Nord project, either as a new one or as an update
 * of an existing one. An empty existing path asks for a new project; otherwise samples are matched
 * to the project's audio files by path and then by file name, and the matched fields are edited in
 * its text. Audio files without a sample keep their data, and their media is copied into the new
 * media folder as "existing_" plus the audio id. Exported media has to be on disk before the
 * writer is called, so the helpers create it first.
 */
#include "export/NordNewProject.h"
#include "export/NordProjectDocument.h"
#include "export/NordProjectWriter.h"
#include "export/NordZoneMappings.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/NordProjectFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quillmere
{
using test::errorMessageOf;
using test::NordTestZone;

namespace
{
// The frame numbers come back in the expected project text, so changing one here means changing it
// there. The loop points are filled in even when loop is false, which lets a test see that a
// one-shot ignores them.
ExportMediaEntry entry (const fs::path& source, const fs::path& media, bool loop)
{
    ExportMediaEntry e;
    e.sourcePath = source;
    e.mediaPath = media;
    e.sampleRate = 44100.0;
    e.frames = 10000;
    e.start = 100;
    e.end = 9000;
    e.loopStart = 1000;
    e.loopEnd = 5000;
    e.loop = loop;
    return e;
}

// Six integers in a row are easy to swap: root, key range, velocity range, level. The flags
// rootKnown, keyRangeSet and loopOn keep their defaults.
SampleMapping mappingOf (int root, int low, int high, int lowVelocity, int highVelocity, int level)
{
    SampleMapping m;
    m.root = root;
    m.lowKey = low;
    m.highKey = high;
    m.lowVelocity = lowVelocity;
    m.highVelocity = highVelocity;
    m.level = level;
    return m;
}

// The full name is a path, relative to the project's folder or absolute. The zone id is what leads
// from a sample to its map zone. Everything else keeps the fixture's defaults.
NordTestZone zone (const std::string& id, const std::string& fullName, const std::string& zoneId)
{
    NordTestZone z;
    z.audioId = id;
    z.fullName = fullName;
    z.zoneId = zoneId;
    return z;
}

/** An existing project "Old/Old.nsmpproj" with its media, and an export's
    staging folder holding "New.nsmpproj" and the media folder "New_Media". */
struct UpdateScene
{
    // Has to stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    test::TempFolder folder;
    fs::path existing = folder / "Old" / "Old.nsmpproj";
    fs::path project = folder / "Staging" / "New.nsmpproj";
    fs::path media = folder / "Staging" / "New_Media";

    // Media names are relative to the project's folder and have to lie in Old_Media, the one
    // subfolder created there. Each file's content repeats its name, so that a copy can be traced
    // back to its origin.
    UpdateScene (const std::string& existingText, const std::vector<std::string>& existingMedia)
    {
        fs::create_directories (existing.parent_path() / "Old_Media");
        fs::create_directories (media);
        test::writeBytes (existing, existingText);
        for (const auto& name : existingMedia)
            test::writeBytes (existing.parent_path() / fs::u8path (name), "old audio " + name);
    }

    /** A sample loaded from `source` (relative to the scene) whose new media is already exported. */
    ExportMediaEntry sample (const std::string& source, bool loop = false)
    {
        const auto sourcePath = folder / source;
        fs::create_directories (sourcePath.parent_path());
        // An existing file is kept, so a sample taken from Old_Media still has its "old audio"
        // content.
        if (! fs::exists (sourcePath))
            test::writeBytes (sourcePath, "source");
        // The exported name is the source's file name alone, so "a/C3.wav" and "b/C3.wav" share
        // one media file. That is enough for the tests on ambiguous matches.
        const auto mediaPath = media / sourcePath.filename();
        if (! fs::exists (mediaPath))
            test::writeBytes (mediaPath, "new audio");
        return entry (sourcePath, mediaPath, loop);
    }

    // Calls the update step directly and hands back the new project text, so a test can look at it
    // without reading a file.
    std::string update (const std::vector<ExportMediaEntry>& samples)
    {
        return updateExistingNordProject (samples, project, media, existing);
    }
};

/** The project with a copy of audio file 1's region added to its zone. */
std::string withSecondRegionForC3 (std::string text)
{
    // Copies the region from its opening line through its closing one; the 6 is the length of that
    // closing line. The search stops at the first such brace, so the region must not contain a
    // nested block.
    const auto begin = text.find ("    common_stroke {\n      m_fileID = 1\n");
    const auto end = text.find ("    }\n", begin) + 6;
    return text.insert (end, text.substr (begin, end - begin));
}

/** The "key = value" lines that differ between two texts of equal line count. */
std::vector<std::string> changedLines (const std::string& before, const std::string& after)
{
    // Walks both texts in step, line by line. Both must end in a line break, which the + 1 steps
    // over.
    std::vector<std::string> changes;
    size_t a = 0, b = 0;
    while (a < before.size() && b < after.size())
    {
        const auto aEnd = before.find ('\n', a) + 1;
        const auto bEnd = after.find ('\n', b) + 1;
        const auto lineA = before.substr (a, aEnd - a);
        const auto lineB = after.substr (b, bEnd - b);
        if (lineA != lineB)
        {
            const auto split = lineA.find (" = ");
            // A changed line has to keep its indentation and key, so an edit that touches more
            // than a value fails here.
            EXPECT_EQ (lineA.substr (0, split + 3), lineB.substr (0, split + 3));
            changes.push_back (trimNordLine (lineB.substr (0, lineB.size() - 1)));
        }
        a = aEnd;
        b = bEnd;
    }
    // Both walks have to reach the end together; a line added or removed shows up as a remainder
    // in one text.
    EXPECT_EQ (a, before.size());
    EXPECT_EQ (b, after.size());
    return changes;
}
}

TEST (NordProjectWriter, WritesANewProjectThatReadsBack)
{
    test::TempFolder folder;
    const auto project = folder / "Grand Piano.nsmpproj";
    const auto media = folder.path() / "Grand Piano_Media";
    fs::create_directories (media);
    // The files under /sources are not created here. A new project is built from the exported
    // media, which is put on disk below.
    auto c3 = entry ("/sources/C3.wav", media / "C3.wav", true);
    c3.mapping = mappingOf (60, 0, 62, 0, 127, 9);
    auto e3 = entry ("/sources/E3.wav", media / "E3.wav", false);
    e3.mapping = mappingOf (64, 63, 127, 20, 90, 3);
    test::writeBytes (c3.mediaPath, "audio");
    test::writeBytes (e3.mediaPath, "audio");

    // The empty last path asks for a new project instead of an update.
    writeNordProject ({ c3, e3 }, project, media, {});
    // The file holds exactly the text that buildNewNordProject returns, so writing must not
    // translate line breaks, and building twice has to give the same result.
    EXPECT_EQ (test::readBytes (project), buildNewNordProject ({ c3, e3 }, project));

    const auto zones = readNordZoneMappings (project);
    ASSERT_EQ (zones.size(), 2u);
    // The reader returns resolved paths. Where the temporary folder is reached through a link,
    // comparing with the unresolved path would fail.
    const auto canonicalMedia = fs::weakly_canonical (media);
    EXPECT_EQ (zones[0].mediaPath, canonicalMedia / "C3.wav");
    EXPECT_EQ (zones[1].mediaPath, canonicalMedia / "E3.wav");
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& written = i == 0 ? c3 : e3;
        // A written project states root and key range outright, so the reader marks both as known
        // although the input left the flags unset. The loop flag comes from the entry, not from
        // its mapping.
        auto expected = written.mapping;
        expected.rootKnown = true;
        expected.keyRangeSet = true;
        expected.loopOn = written.loop;
        EXPECT_EQ (zones[i].mapping, expected) << i;
    }
}

TEST (NordProjectWriter, RefusesBeforeWriting)
{
    test::TempFolder folder;
    const auto media = folder.path() / "P_Media";
    fs::create_directories (media);
    const auto c3 = entry ("/sources/C3.wav", media / "C3.wav", false);
    const auto e3 = entry ("/sources/E3.wav", media / "E3.wav", false);
    // Only the first sample gets its media file. The second one's absence has to be noticed even
    // though the first is in order.
    test::writeBytes (c3.mediaPath, "audio");

    const auto project = folder / "P.nsmpproj";
    EXPECT_EQ (errorMessageOf ([&] { writeNordProject ({}, project, media, {}); }), "Nord: no samples");
    EXPECT_EQ (errorMessageOf ([&] { writeNordProject ({ c3, e3 }, project, media, {}); }), "Nord: exported media missing");
    // Neither refusal leaves a project file behind, so the checks run before the file is created.
    EXPECT_FALSE (fs::exists (project));

    // A folder with the project's name makes it impossible to create the file.
    const auto folderInTheWay = folder / "Q.nsmpproj";
    fs::create_directories (folderInTheWay);
    EXPECT_EQ (errorMessageOf ([&] { writeNordProject ({ c3 }, folderInTheWay, media, {}); }), "Nord: cannot create project");
    // An existing project that cannot be read is an error; the writer does not fall back to a new
    // project.
    EXPECT_EQ (errorMessageOf ([&] { writeNordProject ({ c3 }, project, media, folder / "missing.nsmpproj"); }),
               "Nord: cannot read " + (folder / "missing.nsmpproj").u8string());
}

TEST (NordProjectWriter, UpdateCarriesOverTheExistingProject)
{
    // One audio file for each outcome: C3 is matched by path, E3 by file name, and G3 has no
    // sample and is carried over. The ids are out of order, so a copy named by position instead of
    // id would be noticed.
    const auto existingText = test::nordTestProject ({ zone ("1", "Old_Media/C3.wav", "129"),
                                                       zone ("7", "Old_Media/Piano_E3.wav", "130"),
                                                       zone ("3", "Old_Media/G3.aif", "131") }, true);
    UpdateScene scene (existingText, { "Old_Media/C3.wav", "Old_Media/Piano_E3.wav", "Old_Media/G3.aif" });

    // Loaded from the very file the project names; the project's mapping stays.
    auto c3 = scene.sample ("Old/Old_Media/C3.wav", true);
    // The flag mappingEdited stays false here, so these odd values would turn up among the changed
    // lines if they were written.
    c3.mapping = mappingOf (1, 2, 3, 4, 5, 9);
    // A copy elsewhere matches by file name; its mapping was set in the preview.
    auto e3 = scene.sample ("elsewhere/Piano_E3.wav");
    // The level is written as a gain taken from decibels: 6 gives 10^(6/20) = 1.995262.
    e3.mappingEdited = true;
    e3.mapping = mappingOf (64, 62, 66, 10, 100, 6);

    // The samples are passed in the opposite order to the project's audio files, so the result
    // cannot depend on their position.
    writeNordProject ({ e3, c3 }, scene.project, scene.media, scene.existing);
    const auto written = test::readBytes (scene.project);

    // Listed in the order of the project text, and only where a value differs from the old one. C3
    // loops, so m_stop is its loop end, 5000, and the loop length is 5000 - 1000 = 4000. E3 does
    // not loop, so m_stop is its end, 9000, and m_loopStart falls back to its start, 100, instead
    // of the unused loop point 1000. G3 receives a new path and nothing else, because there is no
    // sample to take a rate or region from.
    const std::vector<std::string> expected = {
        "m_fullName = New_Media/C3.wav", "m_sampleRate = 44100",
        "m_fullName = New_Media/Piano_E3.wav", "m_sampleRate = 44100",
        "m_fullName = New_Media/existing_3.aif",
        // Region of C3: loops now; strength, short crossfade and fade-in stay.
        "m_end = 10000.000000", "m_start = 100.000000", "m_startSecondary = 100.000000", "m_stop = 5000.000000",
        "m_loopEnabled = 1", "m_loopStart = 1000.000000", "m_loopLengthLong = 4000.000000",
        // Region of E3: a one-shot.
        "m_end = 10000.000000", "m_start = 100.000000", "m_startSecondary = 100.000000", "m_stop = 9000.000000",
        "m_loopStart = 100.000000",
        // E3's map zone and stroke; C3's zone 129 is untouched.
        "m_rootKey = 64", "m_btmNote = 62", "m_topNote = 66",
        "m_gain = 1.995262", "m_velocityMin = 10", "m_velocityMax = 100",
    };
    EXPECT_EQ (changedLines (existingText, written), expected);

    // The copy keeps the old extension and content.
    EXPECT_EQ (test::readBytes (scene.media / "existing_3.aif"), "old audio Old_Media/G3.aif");
    // The old project and its media stay as they were: the update copies the file instead of
    // moving it, and writes to the new location.
    EXPECT_EQ (test::readBytes (scene.existing), existingText);
    EXPECT_EQ (test::readBytes (scene.existing.parent_path() / "Old_Media" / "G3.aif"), "old audio Old_Media/G3.aif");
}

TEST (NordProjectWriter, CarriedOverCopiesAreNamedByIdAndExtension)
{
    // Media named by an absolute path, without extension, and with a dot-only name.
    UpdateScene scene ("", {});
    const auto absolute = scene.folder / "Abs" / "Piano_C2.wav";
    fs::create_directories (absolute.parent_path());
    test::writeBytes (absolute, "abs");
    test::writeBytes (scene.existing.parent_path() / "Old_Media" / "NoExtension", "x");
    // A name that merely starts with a dot has no extension in std::filesystem, so the copy
    // becomes "existing_9" and not "existing_9.hidden".
    test::writeBytes (scene.existing.parent_path() / "Old_Media" / ".hidden", "x");
    // The absolute path is known once the scene has its folder, so the project text is written
    // here, over the empty one from the constructor.
    test::writeBytes (scene.existing, test::nordTestProject ({ zone ("7", absolute.u8string(), "129"),
                                                               zone ("8", "Old_Media/NoExtension", "130"),
                                                               zone ("9", "Old_Media/.hidden", "131"),
                                                               zone ("10", "Old_Media/C3.wav", "132") }));
    test::writeBytes (scene.existing.parent_path() / "Old_Media" / "C3.wav", "x");

    // C3 is matched, which leaves audio files 7, 8 and 9 to be carried over.
    const auto text = scene.update ({ scene.sample ("Old/Old_Media/C3.wav") });
    for (const char* name : { "existing_7.wav", "existing_8", "existing_9" })
    {
        EXPECT_TRUE (fs::is_regular_file (scene.media / name)) << name;
        // The line break at the end makes this a whole-value match; without it "existing_8" would
        // also be found in a name with an extension.
        EXPECT_NE (text.find (std::string ("m_fullName = New_Media/") + name + "\n"), std::string::npos) << name;
    }
}

TEST (NordProjectWriter, UpdateRefusals)
{
    const auto c3 = zone ("1", "Old_Media/C3.wav", "129");
    const auto d3 = zone ("2", "Old_Media/D3.wav", "130");
    const std::vector<std::string> bothMedia = { "Old_Media/C3.wav", "Old_Media/D3.wav" };
    const auto twoZones = test::nordTestProject ({ c3, d3 });

    // The name labels a failing case and, for one of them, also decides how the expected message
    // is completed.
    struct Case
    {
        std::string name;
        std::string projectText;
        std::vector<std::string> media;
        std::vector<std::pair<std::string, bool>> sources;  // path in the scene, mapping edited
        std::string message;
    };
    // Removes the first occurrence. The check on the position reports a fixture whose text has
    // changed, instead of letting a case run without its intended defect.
    const auto without = [] (std::string text, const std::string& part) {
        const auto at = text.find (part);
        EXPECT_NE (at, std::string::npos) << part;
        return text.erase (at, part.size());
    };
    // Replaces the first occurrence. Renaming a block keeps its braces balanced, so the text still
    // parses and the update itself has to notice the absent region.
    const auto renamed = [] (std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return text.replace (at, from.size(), to);
    };
    // Has to equal the fixture's text to the last space. Both zones have the same stroke, and
    // removing the first one affects zone 129.
    const std::string mapStroke129 = "        map_stroke {\n          m_gain = 1.000000\n          m_velocityMin = 0\n"
                                     "          m_velocityMax = 127\n        }\n";
    // With two copies elsewhere, neither matches by path and both match by name. When one matches
    // by path, it takes the audio file and its namesake is left without one. A matched file needs
    // exactly one region, so none and two give the same message. Region fields are required even
    // without an edited mapping. Two edited mappings in one zone write the same fields, which
    // surfaces as overlapping edits. An audio id becomes part of a copy's file name, so one
    // holding path steps is refused.
    const std::vector<Case> cases = {
        { "two copies of one file elsewhere", twoZones, bothMedia,
          { { "a/C3.wav", false }, { "b/C3.wav", false }, { "Old/Old_Media/D3.wav", false } },
          "Nord: ambiguous source match; use unique filenames" },
        { "path match wins, so the namesake is left over", twoZones, bothMedia,
          { { "Old/Old_Media/C3.wav", false }, { "a/C3.wav", false }, { "Old/Old_Media/D3.wav", false } },
          "Nord: not every Quillmere sample matches the existing project" },
        { "two regions for one file", withSecondRegionForC3 (twoZones), bothMedia,
          { { "Old/Old_Media/C3.wav", false }, { "Old/Old_Media/D3.wav", false } },
          "Nord: updating a file with multiple regions is ambiguous; export a new project instead" },
        { "no region for a matched file", renamed (twoZones, "    common_stroke {\n      m_fileID = 2", "    other_stroke {\n      m_fileID = 2"), bothMedia,
          { { "Old/Old_Media/C3.wav", false }, { "Old/Old_Media/D3.wav", false } },
          "Nord: updating a file with multiple regions is ambiguous; export a new project instead" },
        { "carried-over media absent", twoZones, { "Old_Media/C3.wav" }, { { "Old/Old_Media/C3.wav", false } },
          "Nord: missing existing-project media " },
        { "map zone absent", without (twoZones, "      m_zoneId = 129\n"), bothMedia,
          { { "Old/Old_Media/C3.wav", true }, { "Old/Old_Media/D3.wav", false } },
          "Nord: missing map zone for mapped sample" },
        { "map stroke absent", without (twoZones, mapStroke129), bothMedia,
          { { "Old/Old_Media/C3.wav", true }, { "Old/Old_Media/D3.wav", false } },
          "Nord: missing map stroke for mapped sample" },
        { "region field absent", without (twoZones, "      m_loopXFadeLengthLong = 0.000000\n"), bothMedia,
          { { "Old/Old_Media/C3.wav", false }, { "Old/Old_Media/D3.wav", false } },
          "Nord: missing m_loopXFadeLengthLong" },
        { "two mapped files in one zone", test::nordTestProject ({ c3, zone ("2", "Old_Media/D3.wav", "129") }), bothMedia,
          { { "Old/Old_Media/C3.wav", true }, { "Old/Old_Media/D3.wav", true } },
          "Nord: overlapping project edits" },
        { "an audio id that would leave the media folder",
          test::nordTestProject ({ c3, zone ("../../escape", "Old_Media/D3.wav", "130") }), bothMedia,
          { { "Old/Old_Media/C3.wav", false } }, "Nord: invalid audio ID ../../escape" },
    };

    for (const auto& c : cases)
    {
        // Each case gets its own folders, so copies made before one refusal cannot get in the way
        // of the next case.
        UpdateScene scene (c.projectText, c.media);
        std::vector<ExportMediaEntry> samples;
        for (const auto& [source, edited] : c.sources)
        {
            samples.push_back (scene.sample (source));
            samples.back().mappingEdited = edited;
        }
        auto message = c.message;
        // This message ends in a path inside the temporary folder, which is not known until the
        // scene exists.
        if (c.name == "carried-over media absent")
            message += fs::weakly_canonical (scene.existing.parent_path() / "Old_Media" / "D3.wav").u8string();
        EXPECT_EQ (errorMessageOf ([&] { scene.update (samples); }), message) << c.name;
        // Whatever the reason for the refusal, the existing project keeps its bytes.
        EXPECT_EQ (test::readBytes (scene.existing), c.projectText) << c.name;
    }
}

TEST (NordProjectWriter, UpdateFailuresAfterCopies)
{
    // Audio file 5 comes before the one that has a sample, and its id names the carried-over copy.
    const auto text = test::nordTestProject ({ zone ("5", "Old_Media/B2.wav", "129"), zone ("1", "Old_Media/C3.wav", "130") });
    {
        // A sample the project does not know fails the update after the carried-over copy was made.
        UpdateScene scene (text, { "Old_Media/B2.wav", "Old_Media/C3.wav" });
        // C3 matches and F3 does not. The leftover sample is reported after the audio files have
        // been gone through, when B2 has been copied already.
        const std::vector<ExportMediaEntry> samples = { scene.sample ("Old/Old_Media/C3.wav"), scene.sample ("new/F3.wav") };
        EXPECT_EQ (errorMessageOf ([&] { scene.update (samples); }),
                   "Nord: not every Quillmere sample matches the existing project");
        // The failed update does not take its copy back, so the media folder may hold such files
        // after an error.
        EXPECT_TRUE (fs::is_regular_file (scene.media / "existing_5.wav"));
    }
    {
        // A carried-over copy never replaces a file.
        UpdateScene scene (text, { "Old_Media/B2.wav", "Old_Media/C3.wav" });
        test::writeBytes (scene.media / "existing_5.wav", "taken");
        // The failure arrives as the file system's own exception and not as a "Nord: " message, so
        // a caller has to expect both kinds.
        EXPECT_THROW (scene.update ({ scene.sample ("Old/Old_Media/C3.wav") }), fs::filesystem_error);
        EXPECT_EQ (test::readBytes (scene.media / "existing_5.wav"), "taken");
    }
    {
        // A region outside every zone cannot take a mapping.
        const auto topLevel = test::nordTestProject ({ zone ("1", "Old_Media/C3.wav", "129") })
                            + "common_stroke {\n  m_fileID = 2\n  m_begin = 0\n  m_end = 0\n  m_start = 0\n"
                              "  m_startSecondary = 0\n  m_stop = 0\n  m_loopEnabled = 0\n  m_shortLoopEnabled = 0\n"
                              "  m_loopStart = 0\n  m_loopLengthLong = 0\n  m_loopXFadeLengthLong = 0\n}\n";
        // Gives the stroke's m_fileID = 2 an audio file to point to. It goes inside the root
        // block, whereas the stroke was appended after the root's closing brace and so has no
        // parent. The stroke lists its region fields even though they are zero, because the update
        // replaces values and does not add lines.
        auto withAudio2 = topLevel;
        withAudio2.insert (withAudio2.find ("  common_zone {"), "  audio_file {\n    m_id = 2\n    m_fullName = Old_Media/D3.wav\n"
                                                                "    m_sampleRate = 44100\n  }\n");
        UpdateScene scene (withAudio2, { "Old_Media/C3.wav", "Old_Media/D3.wav" });
        auto d3 = scene.sample ("Old/Old_Media/D3.wav");
        // An edited mapping is written to a map zone, and the way there leads through the common
        // zone around the region, which this stroke lacks.
        d3.mappingEdited = true;
        EXPECT_EQ (errorMessageOf ([&] { scene.update ({ scene.sample ("Old/Old_Media/C3.wav"), d3 }); }),
                   "Nord: missing common zone for mapped sample");
        d3.mappingEdited = false;
        // Without an edited mapping the same project updates, since the region's own fields need
        // no zone. Both audio files have a sample, so the two calls make no carried-over copies
        // that could collide.
        EXPECT_NO_THROW (scene.update ({ scene.sample ("Old/Old_Media/C3.wav"), d3 }));
    }
}
}
