/*
 * Checks how a sample's key and velocity mapping is derived from file metadata, with the note in
 * the file name as fallback for the root. The derivation is tested first on plain values, then
 * through real WAV and AIFF files, and last on paths that must throw. Expected mappings are built
 * whole, so one comparison covers the ranges and the flags that tell found values from defaults.
 */
#include "export/SourceMapping.h"

#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere
{
namespace
{
// Fields not passed here keep the defaults of SampleMapping.
SampleMapping mappingOf (int root, int low, int high, int lowVelocity, int highVelocity, bool rootKnown, bool keyRangeSet)
{
    SampleMapping m;
    m.root = root;
    m.lowKey = low;
    m.highKey = high;
    m.lowVelocity = lowVelocity;
    m.highVelocity = highVelocity;
    m.rootKnown = rootKnown;
    m.keyRangeSet = keyRangeSet;
    return m;
}
}

TEST (SourceMapping, FromMetadataValues)
{
    using test::metadataOf;
    struct Case { const char* name; juce::StringPairArray metadata; SampleMapping expected; };
    // Missing key bounds fall back to the root, and a low bound alone does not count as a set
    // range. D3 is 62, so C3 is middle C at 60. Numbers out of range are held at the integer
    // limit, and "+5x" is read up to its first non-digit.
    const Case cases[] = {
        { "Piano.wav", metadataOf ({ { "MidiUnityNote", "64" }, { "LowNote", "60" }, { "HighNote", "67" } }),
          mappingOf (64, 60, 67, 0, 127, true, true) },
        { "Piano.wav", metadataOf ({ { "LowNote", "40" } }), mappingOf (60, 40, 60, 0, 127, false, false) },
        { "Piano_D3.wav", {}, mappingOf (62, 62, 62, 0, 127, true, false) },
        { "Piano.wav", {}, mappingOf (60, 60, 60, 0, 127, false, false) },
        // Metadata wins over the name and is not range-checked.
        { "Piano_D3.wav", metadataOf ({ { "MidiUnityNote", "200" }, { "HighVelocity", "300" } }),
          mappingOf (200, 200, 200, 0, 300, true, false) },
        { "Piano.wav", metadataOf ({ { "MidiUnityNote", "-99999999999" }, { "LowVelocity", "+5x" } }),
          mappingOf (INT32_MIN, INT32_MIN, INT32_MIN, 5, 127, true, false) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sourceMappingFromMetadata (c.metadata, c.name), c.expected) << c.name;
}

TEST (SourceMapping, ReadsRealWavAndAiffFiles)
{
    test::TempFolder folder;

    // The name says C3, which is 60, while the metadata says 64: the result shows which one wins
    // in a real file.
    test::writeWavWithMetadata (folder / "Piano_C3.wav",
                                test::metadataOf ({ { "MidiUnityNote", "64" }, { "LowNote", "60" }, { "HighNote", "67" },
                                                    { "LowVelocity", "10" }, { "HighVelocity", "100" } }));
    EXPECT_EQ (readSourceMapping (folder / "Piano_C3.wav"), mappingOf (64, 60, 67, 10, 100, true, true));

    test::writeWavWithMetadata (folder / "Piano_F#2.wav"); // no metadata at all: the name decides
    EXPECT_EQ (readSourceMapping (folder / "Piano_F#2.wav"), mappingOf (54, 54, 54, 0, 127, true, false));

    test::writeAiffWithMetadata (folder / "Organ.aif",
                                 test::metadataOf ({ { "MidiUnityNote", "48" }, { "LowNote", "36" }, { "HighNote", "52" } }));
    const auto organ = readSourceMapping (folder / "Organ.aif");
    EXPECT_EQ (organ.root, 48);
    EXPECT_EQ (organ.lowKey, 36);
    EXPECT_EQ (organ.highKey, 52);
    EXPECT_TRUE (organ.rootKnown && organ.keyRangeSet);
    // Reading a file must not mark the mapping as edited or looped, nor claim a velocity range the
    // metadata didn't give.
    EXPECT_FALSE (organ.loopOn || organ.edited || organ.velocityRangeSet);
}

TEST (SourceMapping, UnreadableFileThrowsAndAMissingOneSaysSo)
{
    test::TempFolder folder;
    {
        // The inner scope closes the stream, so the text is on disk before the file is read.
        std::ofstream text (folder / "Piano_C3.wav");
        text << "RIFF but not really";
    }
    // The link itself exists but its target was never created, so the check has to follow links to
    // report it as missing.
    std::filesystem::create_symlink (folder / "moved_C3.wav", folder / "link_C3.wav");
    const auto missing = [] (const std::filesystem::path& path)
    {
        return "Source file is missing. It was moved, renamed or deleted after it was opened: " + path.u8string();
    };
    struct Case { std::filesystem::path path; std::string message; };
    const Case cases[] = {
        { folder / "Piano_C3.wav", "Cannot read source mapping." },
        { folder.path(), "Cannot read source mapping." },
        { folder / "missing_C3.wav", missing (folder / "missing_C3.wav") },
        { folder / "link_C3.wav", missing (folder / "link_C3.wav") }, // its file is gone
        { folder / "no folder" / "a_C3.wav", missing (folder / "no folder" / "a_C3.wav") },
    };
    for (const auto& c : cases)
    {
        try
        {
            readSourceMapping (c.path);
            // Reached only if nothing was thrown. It records a failure without throwing, so the
            // remaining cases still run.
            ADD_FAILURE() << c.path;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (e.what(), c.message);
        }
    }
}
}
