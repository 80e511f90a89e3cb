/*
 * Runs small SFZ texts through importSfz and compares the resulting library, or the exact error
 * message, with what is expected. Instrument supplies the audio: import() writes a text beside the
 * WAV files and imports it, samples() narrows the result to the sample list, and failure() gives
 * the message of the error thrown. mappingOf() then reads keys, velocities and the loop switch of
 * one item. Two tests need no folder and call parseSfzNote and parseSfzInteger directly. The last
 * tests cover size limits and the removal of the temporary working folder.
 */
#include "import/SfzImport.h"

#include "core/AudioFileLoading.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/ImportFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <sys/stat.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;

/** An instrument folder with a 1000-frame mono WAV "tone.wav" (no stored
    loop) and a 256-frame "looped.wav" whose file loop is frames 100..199. */
struct Instrument
{
    // Must stay declared before sfz: members are initialised in declaration order, and sfz is
    // built from this folder.
    test::TempFolder folder;
    // The exclamation mark does not reach the imported names; the first test expects "Soft Keys"
    // for both library and performance.
    fs::path sfz = folder / "Soft Keys!.sfz";

    Instrument()
    {
        // A quiet ramp from 0 to 0.049 that repeats after 50 frames. The 1000 frames are numbered
        // 0 to 999, so end=999 is the whole file and offset=1000 is already out of range.
        test::writeWav (folder / "tone.wav", 1, 1000, 44100.0, 16, [] (int, int64_t i) { return 0.001f * (float) (i % 50); });
        test::writeWavWithMetadata (folder / "looped.wav", test::metadataOf ({ { "NumSampleLoops", "1" },
                                                                               { "Loop0Type", "0" },
                                                                               { "Loop0Start", "100" },
                                                                               { "Loop0End", "199" } }));
    }

    // Overwrites the same .sfz file on each call, so one Instrument can try many texts in turn. It
    // can be const because only files change, not members.
    BrumeLibrary import (const std::string& text) const
    {
        test::writeText (sfz, text);
        return importSfz (sfz);
    }

    // For texts that must be refused. Comparing the whole message also shows which check stopped
    // the import, not just that one did.
    std::string failure (const std::string& text) const
    {
        return errorMessageOf ([&] { import (text); });
    }

    /** The one Performance's samples of an import. */
    std::vector<ExportItem> samples (const std::string& text) const
    {
        // The library ends with this function and takes its working folder along, as
        // RefusedInstrumentLeavesNothing shows. The returned items are copies and stay usable, but
        // their media paths then name files that are gone, so callers may look at the file name
        // only.
        auto library = import (text);
        EXPECT_EQ (library.performances.size(), 1u);
        return library.performances.at (0).samples;
    }
};

SampleMapping mappingOf (const ExportItem& item)
{
    // A missing mapping fails the test without ending it; value_or then supplies a default
    // mapping, so the optional is not read while empty.
    EXPECT_TRUE (item.state.mapping.has_value());
    return item.state.mapping.value_or (SampleMapping {});
}
}

// Each region starts from the opcodes of the global, master and group headers above it, and its
// own opcodes win. Opening a header again drops what that level held before.
TEST (SfzImport, RegionsInheritTheirHeadersOpcodes)
{
    Instrument instrument;
    const auto library = instrument.import (
        "<control> label_cc1=Mod\n"
        "<global> lovel=10 ampeg_release=0.3\n"
        "<master> hivel=90\n"
        "<group> lokey=c2 hikey=c3 // a group of two\n"
        "<region> sample=tone.wav pitch_keycenter=c#2\n"
        "<region> sample=tone.wav key=c4 volume=-6 fil_type=lpf_2p\n"
        "<group>\n"
        "<region> sample=tone.wav\n"
        "<global>\n"
        "<region> sample=tone.wav\n");

    EXPECT_EQ (library.name, "Soft Keys");
    ASSERT_EQ (library.performances.size(), 1u);
    const auto& performance = library.performances[0];
    EXPECT_EQ (performance.name, "Soft Keys");
    // Opcodes that were ignored are listed by name. Three regions inherit ampeg_release from the
    // first global header, yet it appears once.
    EXPECT_EQ (performance.importNotes, "SFZ sample mapping imported. Review before export. FX, envelopes and "
                                        "SFZ-specific playback are not recreated. Not transferred: ampeg_release fil_type ");
    const auto& samples = performance.samples;
    ASSERT_EQ (samples.size(), 4u);

    // Puts root, key range and velocity range into one vector so that a failure prints all five
    // numbers together.
    const auto range = [] (const ExportItem& item)
    {
        const auto m = mappingOf (item);
        return std::vector<int> { m.root, m.lowKey, m.highKey, m.lowVelocity, m.highVelocity };
    };
    // c2 is two octaves below 60, so 36; c3 is 48 and c#2 is 37. Velocity 10 comes from the global
    // header and 90 from the master header.
    EXPECT_EQ (range (samples[0]), (std::vector<int> { 37, 36, 48, 10, 90 }));
    // key=c4 sets the root and both ends of the key range to 60, overriding the group's lokey and
    // hikey.
    EXPECT_EQ (range (samples[1]), (std::vector<int> { 60, 60, 60, 10, 90 }));
    // Without key opcodes the root falls back to 60 and the range to 0..127, while the global and
    // master velocities still apply.
    EXPECT_EQ (range (samples[2]), (std::vector<int> { 60, 0, 127, 10, 90 })) << "a new group forgets the old one";
    // A new global header clears the master level too, so hivel=90 is gone. The lowest default
    // velocity is 1, not 0.
    EXPECT_EQ (range (samples[3]), (std::vector<int> { 60, 0, 127, 1, 127 }));

    // Decibels become a linear factor: 10^(-6/20) is about 0.501187. No volume means a factor of
    // exactly 1.
    EXPECT_NEAR (samples[1].state.normalize.gain, 0.501187, 1e-6);
    EXPECT_EQ (samples[0].state.normalize.gain, 1.0);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& s = samples[i];
        // The suffix counts regions from 1 through the whole instrument, not per group, which
        // keeps names apart when regions share one file.
        EXPECT_EQ (s.state.name, "tone_R" + std::to_string (i + 1));
        EXPECT_EQ (s.state.file, nullptr) << "decoded audio is let go per region";
        // Each stored copy lies two folders below the working folder. The hash on the next line is
        // taken from the source file, so the item can be matched with its original.
        EXPECT_EQ (s.media.parent_path().parent_path().parent_path(), library.workingFolder());
        EXPECT_EQ (s.sha256, computeFileFingerprint (instrument.folder / "tone.wav"));
        EXPECT_FALSE (s.state.hasLoop);
        // The four numbers are region start, loop start, loop end and region end, both ends
        // exclusive. Without a loop the loop fields span the whole region.
        EXPECT_EQ (s.state.loop, (LoopModel { 0, 0, 1000, 1000 }));
        EXPECT_FALSE (s.state.trim);
        EXPECT_TRUE (s.state.recordedAssigned);
        EXPECT_FALSE (s.state.recorded);
        const auto m = mappingOf (s);
        // These hold for the fourth region as well, which names no key or velocity: SFZ defaults
        // count as set values, not as unknown ones.
        EXPECT_TRUE (m.rootKnown && m.keyRangeSet && m.edited && m.velocityRangeSet);
        EXPECT_FALSE (m.loopOn);
    }
}

// SFZ ends are inclusive and LoopModel ends are exclusive, so one is added to each end on import.
// The cases also cover a loop that comes from the WAV file instead of from opcodes.
TEST (SfzImport, SampleRangesAndLoops)
{
    Instrument instrument;
    fs::create_directory (instrument.folder / "Samples");
    fs::copy_file (instrument.folder / "tone.wav", instrument.folder / "Samples" / "a.wav");

    // The control header sits between regions, and its default_path applies to the region after
    // it. Its backslash works as a folder separator.
    const auto samples = instrument.samples (
        "<region> sample=looped.wav\n"                                       // the file's loop, continuous
        "<region> sample=looped.wav loop_mode=one_shot\n"                    // does not loop
        "<region> sample=tone.wav offset=10 end=999 loop_mode=loop_sustain\n" // loop = the whole range
        "<region> sample=tone.wav end=500 loop_mode=loop_continuous loop_start=200 loop_end=200\n"
        "<control> default_path=Samples\\\n"
        "<region> sample=a.wav\n");
    ASSERT_EQ (samples.size(), 5u);

    EXPECT_TRUE (samples[0].state.hasLoop);
    // The file's loop of frames 100..199 becomes 100 to 200. No loop_mode is given, so the stored
    // loop alone switches looping on.
    EXPECT_EQ (samples[0].state.loop, (LoopModel { 0, 100, 200, 256 }));
    EXPECT_TRUE (mappingOf (samples[0]).loopOn);
    EXPECT_FALSE (samples[1].state.hasLoop);
    // one_shot overrides the file's loop, and the loop fields return to the full 256 frames.
    EXPECT_EQ (samples[1].state.loop, (LoopModel { 0, 0, 256, 256 }));

    EXPECT_TRUE (samples[2].state.hasLoop);
    // offset=10 moves both the region start and the default loop start, and end=999 becomes 1000.
    // Starting later than frame 0 is enough to mark the sample as trimmed.
    EXPECT_EQ (samples[2].state.loop, (LoopModel { 10, 10, 1000, 1000 }));
    EXPECT_TRUE (samples[2].state.trim);

    // loop_start=200 with loop_end=200 gives 200 to 201, so equal values are a valid loop; end=500
    // gives 501.
    EXPECT_EQ (samples[3].state.loop, (LoopModel { 0, 200, 201, 501 })) << "a one-frame loop";
    EXPECT_TRUE (samples[3].state.trim);

    EXPECT_EQ (samples[4].state.name, "a_R5");
    EXPECT_EQ (samples[4].media.filename(), "a.wav");
}

// A note is (octave + 1) * 12 plus its pitch class: G9 is 10 * 12 + 7 = 127, and B#3 is 4 * 12 +
// 11 + 1 = 60. Octaves run from -1 to 9, yet a valid octave can still miss the MIDI range: G#9
// gives 128 and Cb-1 gives -1.
TEST (SfzImport, NotesAreReadWithMiddleCAs60)
{
    // Letter case is free for the note but not for the flat sign, so cB4 is refused. Digit strings
    // too long for an integer type get the same range or octave message as slightly wrong ones.
    const struct
    {
        const char* value;
        int note;
        // Null marks a value that must parse; otherwise note is ignored and this text must match
        // exactly.
        const char* message;
    } cases[] = {
        { "c4", 60, nullptr },
        { "C4", 60, nullptr },
        { "c#4", 61, nullptr },
        { "db4", 61, nullptr },
        { "B#3", 60, nullptr },
        { "G9", 127, nullptr },
        { "c-1", 0, nullptr },
        { "127", 127, nullptr },
        { "007", 7, nullptr },
        { "G#9", 0, "SFZ: Note outside MIDI range" },
        { "Cb-1", 0, "SFZ: Note outside MIDI range" },
        { "c10", 0, "SFZ: Invalid octave" },
        { "c-2", 0, "SFZ: Invalid octave" },
        { "c99999999999999999999999999", 0, "SFZ: Invalid octave" },
        { "128", 0, "SFZ: MIDI note outside 0-127" },
        { "1234567890123456789012345678901234567890", 0, "SFZ: MIDI note outside 0-127" },
        { "h4", 0, "SFZ: Invalid note h4" },
        { "cB4", 0, "SFZ: Invalid note cB4" },
        { "c", 0, "SFZ: Invalid note c" },
        { "c--1", 0, "SFZ: Invalid note c--1" },
        { "-1", 0, "SFZ: Invalid note -1" },
        { "c4 ", 0, "SFZ: Invalid note c4 " },
    };
    for (const auto& c : cases)
    {
        if (c.message == nullptr)
            EXPECT_EQ (parseSfzNote (c.value), c.note) << c.value;
        else
            EXPECT_EQ (errorMessageOf ([&] { parseSfzNote (c.value); }), c.message) << c.value;
    }
}

// The limits -5 and 999 are themselves accepted. Numbers beyond 32 or 64 bits count as out of
// range, while text that is not a plain integer is called invalid and quoted back. A leading plus
// is refused here, although volume accepts one.
TEST (SfzImport, IntegersAreBoundedAndNeverWrap)
{
    const struct
    {
        const char* value;
        int64_t number;
        const char* message;
    } cases[] = {
        { "0", 0, nullptr },
        { "-5", -5, nullptr },
        { "999", 999, nullptr },
        { "1000", 0, "SFZ: Out of range offset" },
        { "-6", 0, "SFZ: Out of range offset" },
        { "3000000000", 0, "SFZ: Out of range offset" },
        { "1234567890123456789012345678901234567890", 0, "SFZ: Out of range offset" },
        { "12abc", 0, "SFZ: Invalid offset=12abc" },
        { "+1", 0, "SFZ: Invalid offset=+1" },
        { "1.5", 0, "SFZ: Invalid offset=1.5" },
        { "-", 0, "SFZ: Invalid offset=-" },
    };
    for (const auto& c : cases)
    {
        const SfzOpcodes opcodes { { "offset", c.value } };
        if (c.message == nullptr)
            EXPECT_EQ (parseSfzInteger (opcodes, "offset", 0, -5, 999), c.number) << c.value;
        else
            EXPECT_EQ (errorMessageOf ([&] { parseSfzInteger (opcodes, "offset", 0, -5, 999); }), c.message) << c.value;
    }
    // An absent opcode returns the default as it stands, so a caller may pass a value outside the
    // range to mean "not given".
    EXPECT_EQ (parseSfzInteger ({}, "offset", -77, 0, 10), -77) << "a default is not range checked";
}

// Header names are case sensitive, and opcodes in global or group headers alone do not make an
// instrument; at least one region is needed.
TEST (SfzImport, ParseErrorsComeBeforeAnyAudio)
{
    Instrument instrument;
    // The unexpected token message ends in a line feed that the test text lacks, because loading
    // ends the last line with one. In the final case the second region's missing sample is
    // reported ahead of the first region's missing file and of lokey=x, so the whole text is
    // parsed before values or audio are examined.
    const struct
    {
        const char* text;
        const char* message;
    } cases[] = {
        { "sample=tone.wav\n<region>", "SFZ: Opcode before header" },
        { "<Region> sample=tone.wav", "SFZ: Unsupported header <Region> (embedded samples/effects are not imported)" },
        { "<curve> v000=0", "SFZ: Unsupported header <curve> (embedded samples/effects are not imported)" },
        { "<region sample=tone.wav", "SFZ: Unclosed header" },
        { "<region> sample tone.wav", "SFZ: Missing = after sample" },
        { "<region> ?x=1 sample=tone.wav", "SFZ: Unexpected token near ?x=1 sample=tone.wav\n" },
        { "<region> sample=tone.wav volume=", "SFZ: Empty volume" },
        { "<control> note_offset=12 <region> sample=tone.wav", "SFZ: Unsupported control setting note_offset" },
        { "<region> lokey=1 <region> sample=tone.wav", "SFZ: Region has no sample" },
        { "<global> sample=tone.wav <group>", "SFZ: No regions found" },
        { "", "SFZ: No regions found" },
        // Parsing ends before the first region's audio is looked at.
        { "<region> sample=missing.wav <region> lokey=x", "SFZ: Region has no sample" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (instrument.failure (c.text), c.message) << c.text;
}

// An unquoted value runs on over blanks until the next name with an equals sign, the next header
// or the line end. A quoted one stops at its closing quote, so an opcode may follow without a
// blank.
TEST (SfzImport, ValuesMayHoldSpacesAndQuotes)
{
    Instrument instrument;
    fs::copy_file (instrument.folder / "tone.wav", instrument.folder / "my tone.wav");
    // In the first line the value is "my tone.wav", because "lokey =" starts a new opcode despite
    // its blank. The third shows that line breaks around the name and the equals sign are skipped,
    // and that the trailing tab is cut off.
    const auto samples = instrument.samples ("<region> sample=my tone.wav lokey = 40 hikey=50\r\n"
                                             "<region>sample=\"my tone.wav\"key=c4\n"
                                             "<region>\n  sample\n  =  my tone.wav\t\n");
    ASSERT_EQ (samples.size(), 3u);
    EXPECT_EQ (samples[0].state.name, "my tone_R1");
    EXPECT_EQ (mappingOf (samples[0]).lowKey, 40);
    EXPECT_EQ (mappingOf (samples[0]).highKey, 50);
    EXPECT_EQ (mappingOf (samples[1]).root, 60);
    EXPECT_EQ (samples[2].media.filename(), "my tone.wav");

    // Long runs of blanks inside and after a value are read in one pass.
    const auto blanks = std::string (2000000, ' ');
    // The inner blanks belong to the name and the trailing ones are dropped. Both runs make
    // 4,000,000 bytes, just under the 4 MiB text limit; rescanning from each blank would take
    // around 10^12 steps.
    EXPECT_EQ (instrument.failure ("<region> sample=tone" + blanks + "x" + blanks + "\n"),
               "SFZ: Missing sample: " + (instrument.folder / ("tone" + blanks + "x")).u8string());
}

// Opcodes that would change what is heard stop the whole import, while others, such as
// ampeg_release, are merely listed in the notes. The name decides, not the value: tune=0 is
// refused too, even when inherited from a global header.
TEST (SfzImport, RegionsWhoseBehaviourCannotBeKeptRefuseTheInstrument)
{
    Instrument instrument;
    const auto cannot = [] (const std::string& name)
    { return "SFZ: Cannot preserve region behaviour for " + name + ". No partial instrument imported."; };
    // The bounds cases sit right at the edge: end=499 with offset=500, loop_end one below
    // loop_start, and offset=1000 in a file of 1000 frames. A loop that starts before the region's
    // offset is refused as well. The unknown opcode zz does not keep the later direction from
    // being found.
    const struct
    {
        std::string text;
        std::string message;
    } cases[] = {
        { "<region> sample=tone.wav seq_length=2", cannot ("seq_length") },
        { "<global> tune=0 <region> sample=tone.wav", cannot ("tune") },
        { "<region> sample=tone.wav loop_crossfade=0.1", cannot ("loop_crossfade") },
        { "<region> sample=tone.wav sw_last=c4", cannot ("sw_last") },
        { "<region> sample=tone.wav hirand=0.5", cannot ("hirand") },
        { "<region> sample=tone.wav on_locc64=64", cannot ("on_locc64") },
        { "<region> sample=tone.wav group=1", cannot ("group") },
        { "<region> sample=tone.wav zz=1 direction=reverse", cannot ("direction") },
        { "<region> sample=tone.wav trigger=release", "SFZ: Release/legato trigger regions are not supported; no partial import" },
        { "<region> sample=tone.wav loop_type=backward", "SFZ: Only forward loops supported" },
        { "<region> sample=*sine", "SFZ: Generated/embedded samples are not supported" },
        { "<region> sample=tone.wav loop_mode=ping_pong", "SFZ: Unsupported loop_mode" },
        { "<region> sample=tone.wav volume=30", "SFZ: Invalid volume" },
        { "<region> sample=tone.wav volume=-6dB", "SFZ: Invalid volume" },
        { "<region> sample=tone.wav volume=loud", "SFZ: Invalid volume" },
        { "<region> sample=tone.wav volume=inf", "SFZ: Invalid volume" },
        { "<region> sample=tone.wav lovel=0", "SFZ: Out of range lovel" },
        { "<region> sample=tone.wav hivel=3000000000", "SFZ: Out of range hivel" },
        { "<region> sample=tone.wav lokey=70 hikey=60", "SFZ: Invalid key/velocity range" },
        { "<region> sample=tone.wav lovel=70 hivel=60", "SFZ: Invalid key/velocity range" },
        { "<region> sample=tone.wav offset=500 end=499", "SFZ: Invalid region/loop bounds" },
        { "<region> sample=tone.wav loop_mode=loop_continuous loop_start=300 loop_end=299", "SFZ: Invalid region/loop bounds" },
        { "<region> sample=tone.wav loop_mode=loop_continuous offset=100 loop_start=50", "SFZ: Invalid region/loop bounds" },
        { "<region> sample=tone.wav offset=1000", "SFZ: Out of range offset" },
        { "<region> sample=other.wav", "SFZ: Missing sample: " + (instrument.folder / "other.wav").u8string() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (instrument.failure (c.text), c.message) << c.text;

    // -144 and +24 dB are the accepted extremes, limits included; volume=30 above lies outside
    // them.
    EXPECT_EQ (instrument.samples ("<region> sample=tone.wav volume=-144").at (0).state.normalize.gain, std::pow (10.0, -144 / 20.0));
    EXPECT_EQ (instrument.samples ("<region> sample=tone.wav volume=+24.0").at (0).state.normalize.gain, std::pow (10.0, 24 / 20.0));
}

// A sample must be a regular file. Opening a pipe for reading waits until something opens it for
// writing, so its type has to be checked before it is opened.
TEST (SfzImport, PipesAndFoldersAreNoSamples)
{
    Instrument instrument;
    // Must succeed for the test to mean anything: without the pipe, the same message would come
    // from a name that does not exist.
    ASSERT_EQ (::mkfifo ((instrument.folder / "pipe.wav").c_str(), 0600), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ (instrument.failure ("<region> sample=pipe.wav"),
               "SFZ: Missing sample: " + (instrument.folder / "pipe.wav").u8string());
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (5));
    // The dot names the instrument folder itself, which exists but is no file.
    EXPECT_EQ (instrument.failure ("<region> sample=."), "SFZ: Missing sample: " + (instrument.folder / ".").u8string());
}

TEST (SfzImport, SamplePathsAreUtf8WithoutNul)
{
    Instrument instrument;
    // A name in Latin-1 that is there on disk under those very bytes.
    const std::string latin1 = "Pian\xf3.wav";
    // The file really exists, so the refusal comes from the check of the bytes and not from a
    // failed lookup. Needs a file system that takes arbitrary bytes in names, as common Linux ones
    // do.
    fs::copy_file (instrument.folder / "tone.wav", instrument.folder / latin1);
    const std::string refusal = "SFZ: Sample path is not UTF-8 text";
    // C path functions stop at the first NUL, so a longer name could open a different file than
    // its text says.
    EXPECT_EQ (instrument.failure (test::sfzNamingASampleThroughANul ("tone.wav")), refusal);
    EXPECT_EQ (instrument.failure ("<region> sample=" + latin1), refusal);
    // The folder prefix is held to the same rule as the sample name; the byte 0xFF does not occur
    // in UTF-8.
    EXPECT_EQ (instrument.failure ("<control> default_path=\xff/\n<region> sample=tone.wav"), refusal);
    EXPECT_EQ (instrument.samples ("<region> sample=tone.wav").size(), 1u);
}

TEST (SfzImport, AtMost1024Regions)
{
    Instrument instrument;
    // The sample is inherited from the group, so a bare region header is a complete region and the
    // text stays small.
    std::string text = "<group> sample=tone.wav lokey=0\n";
    for (int i = 0; i < 1024; ++i)
        text += "<region>\n";
    EXPECT_EQ (instrument.samples (text).size(), 1024u);
    EXPECT_EQ (instrument.failure (text + "<region>"), "SFZ: Maximum 1024 regions");
}

TEST (SfzImport, RegionsCannotMultiplyAHugeHeaderIntoMemory)
{
    Instrument instrument;
    // About 3 MiB of inherited opcodes, repeated into every region.
    std::string text = "<global> sample=tone.wav";
    // The text stays below the 4 MiB limit, and 1000 regions stay below 1024, so neither of those
    // checks answers first. Copied into each region, the opcodes would need about 3 GB; the 32 MiB
    // limit is passed after about eleven copies.
    for (int i = 0; i < 1000; ++i)
        text += " x" + std::to_string (i) + "=" + std::string (3000, 'v');
    text += "\n";
    for (int i = 0; i < 1000; ++i)
        text += "<region>";
    EXPECT_EQ (instrument.failure (text), "SFZ: Regions hold more than 32 MiB of opcodes");
}

TEST (SfzImport, RefusedInstrumentLeavesNothing)
{
    Instrument instrument;
    const auto temporary = instrument.folder / "tmp";
    fs::create_directory (temporary);
    // Set after Instrument has made its own folder, so that what appears in this one comes from
    // the import.
    test::ScopedTemporaryFolder redirect (temporary);

    // Two good regions are read before the third refuses.
    EXPECT_EQ (instrument.failure ("<region> sample=tone.wav <region> sample=looped.wav <region> sample=tone.wav tune=5"),
               "SFZ: Cannot preserve region behaviour for tune. No partial instrument imported.");
    // A refusal partway through must also remove the files already stored for the earlier regions.
    EXPECT_TRUE (test::treeOf (temporary).empty());

    {
        // The library owns its working folder: the files exist while it lives and are gone once
        // the inner block ends.
        const auto library = instrument.import ("<region> sample=tone.wav <region> sample=looped.wav");
        EXPECT_EQ (test::treeOf (temporary).size(), 6u) << "the working folder with the two stored files";
    }
    EXPECT_TRUE (test::treeOf (temporary).empty());
}
}
