/*
 * Checks the rules by which the editor proposes file names, compares paths, keeps its recent list
 * and prints durations. Most name tests build a bare SampleState with stateOf, pass it to a rule
 * and compare the name and folder of the juce::File that comes back; a state without a file gives
 * an empty one. Files are created between calls because the free-name rules look at what is on
 * disk at that moment.
 */
#include "editor/EditorFileRules.h"

#include "core/AudioFileModel.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere
{
namespace
{
using namespace filerules;

// One byte is enough to occupy a name, but it is no readable audio.
void touch (const std::filesystem::path& p)
{
    std::ofstream (p) << "x";
}

// Fills in only the source path and the name. The source need not exist, since nothing is loaded
// from it.
SampleState stateOf (const std::filesystem::path& source, const std::string& name)
{
    auto model = std::make_shared<AudioFileModel>();
    model->path = source;
    SampleState s;
    s.file = model;
    s.name = name;
    return s;
}

/** A silent mono 16-bit 44.1 kHz WAV lasting `seconds`, its audio written as a hole. */
std::filesystem::path silentWav (const std::filesystem::path& path, double seconds)
{
    auto writer = test::ChunkWriter::wav();
    writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
    // Two bytes for each frame: 61.5 s is 2712150 frames, or 5424300 bytes, which take no real
    // disk space as a hole.
    writer.sparseChunk ("data", (uint32_t) (seconds * 44100.0) * 2u);
    return writer.writeTo (path);
}
} // namespace

TEST (EditorFileRules, ProposedCopiesStayBesideTheSourceAndNeverReplaceAFile)
{
    test::TempFolder folder;
    const auto piano = folder / "Piano C3.wav";
    const auto cello = folder / "Cello.aif";
    touch (piano);

    struct Case
    {
        std::filesystem::path source;
        const char* name;
        const char* expected;
    };
    // A name that is empty, equals the source's own or has nothing usable left falls back to the
    // source's name with _looped. Any other name is trimmed and used as it is, and the extension
    // comes from the source in each row.
    const Case cases[] = {
        { piano, "", "Piano C3_looped.wav" },         // never renamed
        { piano, "Piano C3", "Piano C3_looped.wav" }, // the name the load gave it
        { piano, "piano c3", "piano c3.wav" },        // case counts
        { piano, "  Strings Pad ", "Strings Pad.wav" },
        { cello, "Cello", "Cello_looped.aif" },
        // Names from libraries or importers lose what would leave the folder.
        { piano, "../up", "up.wav" },
        { piano, ".hidden", "hidden.wav" },
        { piano, "Strings/Violin", "StringsViolin.wav" },
        { piano, "..", "Piano C3_looped.wav" },
        { piano, "///", "Piano C3_looped.wav" },
    };
    for (const auto& c : cases)
    {
        const auto proposed = loopedOutputName (stateOf (c.source, c.name));
        EXPECT_EQ (proposed.getFileName(), juce::String (c.expected)) << c.name;
        EXPECT_EQ (proposed.getParentDirectory(), toFile (folder.path())) << c.name;
    }

    touch (folder / "Piano C3_looped.wav");
    // Numbering starts at (2), as the unnumbered file counts as the first.
    EXPECT_EQ (loopedOutputName (stateOf (piano, "")).getFileName(), "Piano C3_looped (2).wav");
    touch (folder / "Piano C3_looped (2).wav");
    EXPECT_EQ (loopedOutputName (stateOf (piano, "")).getFileName(), "Piano C3_looped (3).wav");

    EXPECT_EQ (loopedOutputName (SampleState()), juce::File());
}

TEST (EditorFileRules, AnInstrumentExportProposesItsFileBesideTheSource)
{
    test::TempFolder folder;
    const auto cello = folder / "Cello A3.wav";
    touch (cello);
    touch (folder / "Cello A3.sf2"); // shown as it is: the chooser decides

    const struct
    {
        std::string name;
        // Picks the extension: 1 gives .nsmpproj, 3 .X7L and 4 .dspreset. 2 gives .sf2, and so do
        // 0 and 9, which lie outside that range.
        int kind;
        const char* expected;
    } cases[] = {
        { "", 2, "Cello A3.sf2" },
        { "", 1, "Cello A3.nsmpproj" },
        { "", 3, "Cello A3.X7L" },
        { "", 4, "Cello A3.dspreset" },
        { "", 0, "Cello A3.sf2" },
        { "", 9, "Cello A3.sf2" },
        { "Warm: Cello?", 2, "Warm Cello.sf2" },
        { "../Cello", 2, "Cello.sf2" },
        { "..", 2, "Cello A3.sf2" },
        { "  ", 4, "Cello A3.dspreset" },
    };
    for (const auto& c : cases)
    {
        const auto proposed = instrumentExportProposal (stateOf (cello, c.name), c.kind);
        EXPECT_EQ (proposed.getFileName(), c.expected) << c.name << " " << c.kind;
        EXPECT_EQ (proposed.getParentDirectory(), toFile (folder.path())) << c.name;
    }
    EXPECT_EQ (instrumentExportProposal (SampleState(), 2), juce::File());
}

TEST (EditorFileRules, AFreeNameCountsPastFilesFoldersAndLinks)
{
    test::TempFolder folder;
    const auto x = toFile (folder / "x.wav");
    EXPECT_EQ (uniqueCopyName (x), x); // nothing there: unchanged

    touch (folder / "x.wav");
    touch (folder / "x (2).wav");
    EXPECT_EQ (uniqueCopyName (x).getFileName(), "x (3).wav");

    // A dangling link or a folder holds a name as much as a file does.
    std::filesystem::create_symlink (folder / "gone.wav", folder / "link.wav");
    // An existence test that follows links would call this name free, so the link itself has to be
    // looked at.
    EXPECT_EQ (uniqueCopyName (toFile (folder / "link.wav")).getFileName(), "link (2).wav");
    std::filesystem::create_directory (folder / "dir.wav");
    EXPECT_EQ (uniqueCopyName (toFile (folder / "dir.wav")).getFileName(), "dir (2).wav");
}

TEST (EditorFileRules, ATypedNameTakesTheSourcesExtension)
{
    test::TempFolder folder;
    const auto s = stateOf (folder / "Choir.aif", "Choir");
    EXPECT_EQ (copyTargetProposal (s, toFile (folder / "Typed.wav")).getFileName(), "Typed.aif");
    touch (folder / "Typed.aif");
    // The extension is replaced before the search for a free name: Typed.wav becomes Typed.aif,
    // which is now taken, and so Typed (2).aif.
    EXPECT_EQ (copyTargetProposal (s, toFile (folder / "Typed.wav")).getFileName(), "Typed (2).aif");
    // Without a typed name the usual looped proposal is used.
    EXPECT_EQ (copyTargetProposal (s, {}).getFileName(), "Choir_looped.aif");
    EXPECT_EQ (copyTargetProposal (SampleState(), toFile (folder / "Typed.wav")), juce::File());
}

TEST (EditorFileRules, PathsCompareByTheirNormalForm)
{
    // The paths need not exist; "b/.." is resolved from the text.
    EXPECT_TRUE (samePath ("/a/b/../c.wav", "/a/c.wav"));
    EXPECT_TRUE (samePath ("/a//c.wav", "/a/./c.wav"));
    EXPECT_FALSE (samePath ("/a\\c.wav", "/a/c.wav")); // a backslash is part of the name here
    EXPECT_FALSE (samePath ("/a/C.wav", "/a/c.wav"));
}

TEST (EditorFileRules, TheRecentListKeepsThirtyAndNeverReorders)
{
    std::vector<juce::File> recent;
    // New files go to the front. The 31st, 30.wav, pushes out 0.wav and leaves 30.wav down to
    // 1.wav.
    for (int i = 0; i < 31; ++i)
        EXPECT_TRUE (rememberRecent (recent, juce::File ("/music/" + juce::String (i) + ".wav")));
    ASSERT_EQ (recent.size(), 30u);
    EXPECT_EQ (recent.front(), juce::File ("/music/30.wav"));
    EXPECT_EQ (recent.back(), juce::File ("/music/1.wav")); // the oldest went

    const auto before = recent;
    // A file already in the list returns false and keeps its place, so opening it again does not
    // move it to the front.
    EXPECT_FALSE (rememberRecent (recent, juce::File ("/music/15.wav")));
    EXPECT_EQ (recent, before);
}

TEST (EditorFileRules, DurationsReadMinutesAndSeconds)
{
    struct Case
    {
        double seconds;
        const char* text;
    };
    // Seconds are cut off, not rounded: 75.9 gives 1:15. Minutes run on past 59 without an hours
    // field, and a negative length means unknown.
    for (const auto& c : { Case { 61.5, "1:01" }, Case { 9.0, "0:09" }, Case { 75.9, "1:15" }, Case { 0.0, "0:00" },
                           Case { 3600.0, "60:00" }, Case { -1.0, "--" } })
        EXPECT_EQ (durationText (c.seconds), juce::String (c.text)) << c.seconds;

    test::TempFolder folder;
    juce::AudioFormatManager formats;
    // Without registered formats no file could be opened, and the two real WAVs would read "--" as
    // well.
    formats.registerBasicFormats();
    EXPECT_EQ (durationText (toFile (silentWav (folder / "long.wav", 61.5)), formats), "1:01");
    EXPECT_EQ (durationText (toFile (silentWav (folder / "short.wav", 9.0)), formats), "0:09");
    touch (folder / "broken.wav");
    // An unreadable file and a missing one give the same text, with no error raised.
    EXPECT_EQ (durationText (toFile (folder / "broken.wav"), formats), "--");
    EXPECT_EQ (durationText (toFile (folder / "missing.wav"), formats), "--");
}
} // namespace quillmere
