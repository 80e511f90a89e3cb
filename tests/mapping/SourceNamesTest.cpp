/*
 * Checks how root key, velocity and display text are drawn from sample file names and from
 * metadata stored in the audio. The tests climb from cleaning strings, through finding a note in a
 * name, to mappingHintsFromMetadata, which combines both sources, and readMappingHints, which does
 * so for files on disk. parseSampleFileName is checked apart because it splits a name into text
 * parts under its own, stricter note rules.
 */
#include "mapping/SourceNames.h"

#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere
{
namespace
{
// Returns the optional type itself, so that a table entry can be either a range or {} for none.
std::optional<std::pair<int32_t, int32_t>> range (int32_t low, int32_t high) { return std::make_pair (low, high); }
}

TEST (SourceNames, CleansNames)
{
    // The literals are split because b and c are hex digits: written in one piece, the escape
    // before them would swallow the letter. The third character is left as it is, so not every
    // dash-like character is replaced.
    EXPECT_EQ (normalizeDashes ("a\xE2\x80\x93" "b\xE2\x80\x94" "c\xE2\x80\x90"), "a-b-c\xE2\x80\x90");
    EXPECT_EQ (trimNameEdges (" _Piano-."), "Piano");
    EXPECT_EQ (trimNameEdges ("-.-"), "");
    EXPECT_EQ (trimNameEdges (""), "");
    EXPECT_EQ (trimNameEdges ("A - B"), "A - B");
    // Runs of underscores, dashes and white space shrink to one space, and letter case is kept.
    EXPECT_EQ (makeDisplayName ("Grand_Piano \xE2\x80\x93 Soft"), "Grand Piano Soft");
    EXPECT_EQ (makeDisplayName ("grand_piano--soft"), "grand piano soft");
    EXPECT_EQ (makeDisplayName ("a\t\n b"), "a b");
    EXPECT_EQ (makeDisplayName ("-..-"), "");
}

TEST (SourceNames, NoteFromFileName)
{
    struct Case { const char* path; int note; };
    // The note must stand apart from other letters, so PianoC3 and C3x fail. E-1 is 12 * 1 + 4 =
    // 16, with the minus read as a sign. C10 would be 144 and is out of range, and in Piano_A12_C3
    // the out-of-range A12 decides the result: the later C3 is not used instead.
    const Case cases[] = {
        { "Piano_C3.wav", 60 }, { "/x/Piano-c#3-v1.wav", 61 }, { "Piano Eb2 soft.aif", 51 },
        { "Piano_H2.wav", 59 }, { "Piano_C_3.wav", 60 }, { "Bass_E-1.wav", 16 }, { "C3.wav", 60 },
        { "Piano_C3.v2.wav", 60 },
        { "Kick_C10.wav", -1 }, { "Piano_A12_C3.wav", -1 }, { "PianoC3.wav", -1 }, { "Piano_C3x.wav", -1 },
        { "Piano.wav", -1 }, { "", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (noteFromFileName (c.path), c.note) << c.path;
}

TEST (SourceNames, MappingHintsFromMetadataAndName)
{
    struct Case
    {
        const char* name;
        juce::StringPairArray metadata;
        std::optional<int32_t> root, layer;
        std::optional<std::pair<int32_t, int32_t>> velocities;
    };
    using test::metadataOf;
    // A valid MidiUnityNote beats the name, and 200, -3 or a number too large falls back to the 60
    // of C3. The velocity range needs both ends, in order and within limits, or it is dropped as a
    // whole. A layer is read after an underscore or at the start of the name, so " V2" gives none,
    // and neither do 0 and 200.
    const Case cases[] = {
        { "Piano_C3.wav", metadataOf ({ { "MidiUnityNote", "64" } }), 64, {}, {} },
        { "Piano_C3.wav", metadataOf ({ { "MidiUnityNote", "200" } }), 60, {}, {} },
        { "Piano_C3.wav", metadataOf ({ { "MidiUnityNote", "-3" } }), 60, {}, {} },
        { "Piano_C3.wav", metadataOf ({ { "MidiUnityNote", "99999999999999" } }), 60, {}, {} },
        { "Piano.wav", metadataOf ({ { "MidiUnityNote", "x" } }), 0, {}, {} }, // a value without digits reads as 0
        { "Piano.wav", {}, {}, {}, {} },
        { "Piano.wav", metadataOf ({ { "LowVelocity", "20" }, { "HighVelocity", "90" } }), {}, {}, range (20, 90) },
        { "Piano.wav", metadataOf ({ { "LowVelocity", "20" }, { "HighVelocity", "10" } }), {}, {}, {} },
        { "Piano.wav", metadataOf ({ { "LowVelocity", "20" } }), {}, {}, {} },
        { "Piano.wav", metadataOf ({ { "LowVelocity", "0" }, { "HighVelocity", "128" } }), {}, {}, {} },
        { "Piano_C3_V2.wav", {}, 60, 2, {} },
        { "Piano_C3_v100.wav", {}, 60, 100, {} },
        { "Piano_C3 V2.wav", {}, 60, {}, {} },
        { "Piano_C3_V0.wav", {}, 60, {}, {} },
        { "Piano_C3_V200.wav", {}, 60, {}, {} },
        { "Piano_C3_V2x.wav", {}, 60, {}, {} },
        { "V3.wav", {}, {}, 3, {} },
    };
    for (const auto& c : cases)
    {
        const auto hints = mappingHintsFromMetadata (c.metadata, c.name);
        EXPECT_EQ (hints.rootKey, c.root) << c.name;
        EXPECT_EQ (hints.velocityLayer, c.layer) << c.name;
        EXPECT_EQ (hints.velocityRange, c.velocities) << c.name;
    }
}

TEST (SourceNames, ReadsHintsFromRealFiles)
{
    test::TempFolder folder;

    // JUCE adds a smpl chunk for any metadata, so a name-only file gets none.
    test::writeWavWithMetadata (folder / "Piano_C3_V2.wav");
    auto hints = readMappingHints (folder / "Piano_C3_V2.wav");
    EXPECT_EQ (hints.rootKey, 60);
    EXPECT_EQ (hints.velocityLayer, 2);
    EXPECT_FALSE (hints.velocityRange);

    // Each hint picks its own source: the root comes from the metadata although the name says C3,
    // while the layer can still come from V3.
    test::writeWavWithMetadata (folder / "Piano_C3_V3.wav",
                          test::metadataOf ({ { "MidiUnityNote", "64" }, { "LowNote", "60" }, { "HighNote", "67" },
                                              { "LowVelocity", "20" }, { "HighVelocity", "90" } }));
    hints = readMappingHints (folder / "Piano_C3_V3.wav");
    EXPECT_EQ (hints.rootKey, 64);
    EXPECT_EQ (hints.velocityLayer, 3);
    EXPECT_EQ (hints.velocityRange, range (20, 90));

    // D3 would be 62, so reading 50 proves that the AIFF metadata was used and not the name.
    test::writeAiffWithMetadata (folder / "Organ_D3.aif",
                           test::metadataOf ({ { "MidiUnityNote", "50" }, { "LowVelocity", "64" }, { "HighVelocity", "127" } }));
    hints = readMappingHints (folder / "Organ_D3.aif");
    EXPECT_EQ (hints.rootKey, 50);
    EXPECT_EQ (hints.velocityRange, range (64, 127));

    // Not audio, or missing: no hints at all, not even from the name.
    {
        // The inner scope closes the stream, so the text is on disk before the file is read.
        std::ofstream text (folder / "Piano_C3_V2_text.wav");
        text << "not audio";
    }
    hints = readMappingHints (folder / "Piano_C3_V2_text.wav");
    // Any hint that is set makes the whole expression true, so one check covers all three.
    EXPECT_FALSE (hints.rootKey || hints.velocityLayer || hints.velocityRange);
    hints = readMappingHints (folder / "missing" / "Piano_C3_V2.wav");
    EXPECT_FALSE (hints.rootKey || hints.velocityLayer || hints.velocityRange);
}

TEST (SourceNames, ParsesSampleFileNames)
{
    struct Case { const char* path; const char* instrument; const char* note; const char* velocity; const char* id; };
    // H2 and C10 are not notes here, and without a note the whole stem becomes the instrument, V1
    // included. A leading number is dropped if something follows it, so 2024.wav keeps its name.
    // Text before " - " is dropped when an instrument follows, but A stays when just the note
    // does. Note and velocity letters are raised to upper case. A closing V127 is returned as id
    // as well as velocity, while v127 and V2 are not.
    const Case cases[] = {
        { "/lib/01_Grand Piano_C3_V2_A1B2.wav", "Grand Piano", "C3", "V2", "A1B2" },
        { "Brand - Strings \xE2\x80\x93 f#2 v3.aif", "Strings", "F#2", "V3", "" },
        { "Pad_c_-1.wav", "Pad", "C-1", "", "" },
        { "C3_Piano.wav", "", "C3", "", "" },
        { "Piano_C10_V1.wav", "Piano C10 V1", "", "", "" },
        { "Piano_H2.wav", "Piano H2", "", "", "" },
        { "Piano_C3_V127.wav", "Piano", "C3", "V127", "V127" },
        { "Piano_C3_v127.wav", "Piano", "C3", "V127", "" },
        { "2024_Piano_C3.wav", "Piano", "C3", "", "" },
        { "Piano_Db2_V064.wav", "Piano", "Db2", "V064", "V064" },
        { "2024.wav", "2024", "", "", "" },
        { "A - C3.wav", "A", "C3", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseSampleFileName (c.path);
        EXPECT_EQ (parsed.instrument, c.instrument) << c.path;
        EXPECT_EQ (parsed.note, c.note) << c.path;
        // Derived from the expected note text, so the table needs no separate column that could
        // contradict it.
        EXPECT_EQ (parsed.hasNote, std::string (c.note).size() > 0) << c.path;
        EXPECT_EQ (parsed.velocity, c.velocity) << c.path;
        EXPECT_EQ (parsed.id, c.id) << c.path;
    }
}
}
