/*
 * Checks the Decent Sampler importer by writing small presets and WAV files to a temporary folder
 * and comparing the imported samples, or the exact text of the error. Most tests give only a
 * fragment of XML: the helpers wrap it in a document, write that to one fixed path, import it and
 * return the samples or the message. One test imports what the project's own preset writer
 * produced, and another calls the integer and volume readers directly. End points in a preset name
 * the last frame, while the imported loop model holds the frame after it, so an expected end is
 * one above its attribute.
 */
#include "import/DecentImport.h"

#include "core/AudioFileLoading.h"
#include "export/DecentPresetWriter.h"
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

/** A preset folder with "Samples/tone.wav" (1000 frames, no stored loop) and
    "Samples/looped.wav" (256 frames, file loop 100..199). */
struct Preset
{
    // Declared before the preset path, which is built from it; members are initialised in the
    // order of their declaration.
    test::TempFolder folder;
    fs::path preset = folder / "Felt Piano.dspreset";

    Preset()
    {
        fs::create_directory (folder / "Samples");
        test::writeWav (folder / "Samples" / "tone.wav", 1, 1000, 44100.0, 16,
                        [] (int, int64_t i) { return 0.001f * (float) (i % 64); });
        // The loop end 199 is the last frame played, so an import that takes this loop reports 100
        // to 200.
        test::writeWavWithMetadata (folder / "Samples" / "looped.wav",
                                    test::metadataOf ({ { "NumSampleLoops", "1" }, { "Loop0Type", "0" },
                                                        { "Loop0Start", "100" }, { "Loop0End", "199" } }));
    }

    /** A preset whose "groups" holds `groups` (attributes `groupsAttributes`). */
    BrumeLibrary import (const std::string& groups, const std::string& groupsAttributes = {}) const
    {
        // Each call overwrites the same file, so one Preset can serve many imports in a row. The
        // empty ui element is there to be passed over. Without attributes the tag becomes "<groups
        // >", which is still valid XML.
        test::writeText (preset, "<?xml version=\"1.0\"?>\n<DecentSampler>\n<ui/>\n<groups " + groupsAttributes + ">\n"
                                     + groups + "</groups>\n</DecentSampler>\n");
        return importDecentSampler (preset);
    }

    // Returns the message of the error that the import ends with, for comparison with the expected
    // text.
    std::string failure (const std::string& groups, const std::string& groupsAttributes = {}) const
    {
        return errorMessageOf ([&] { import (groups, groupsAttributes); });
    }

    // Writes the text as it is, without the wrapper, for documents that are themselves broken. The
    // write stays outside the lambda, so the message comes from the importer alone.
    std::string failureOfText (const std::string& text) const
    {
        test::writeText (preset, text);
        return errorMessageOf ([&] { importDecentSampler (preset); });
    }

    /** The samples of a one-group preset. */
    std::vector<ExportItem> samples (const std::string& samplesText, const std::string& groupAttributes = {},
                                     const std::string& groupsAttributes = {}) const
    {
        // at() throws if the import gave no performance. The samples are returned as a copy
        // because the library ends with this call.
        const auto library = import ("<group " + groupAttributes + ">" + samplesText + "</group>", groupsAttributes);
        return library.performances.at (0).samples;
    }
};

// A zone that is complete by itself, so the added attributes alone decide the outcome. They must
// not repeat path or rootNote, since XML forbids an attribute twice in one tag; cases that need
// other values write out the sample element.
std::string zone (const std::string& attributes)
{
    return "<sample path=\"Samples/tone.wav\" rootNote=\"60\" " + attributes + "/>";
}

// Order: root, low key, high key, low velocity, high velocity. value() throws when a sample has no
// mapping, where a plain dereference would be undefined.
std::vector<int> rangeOf (const ExportItem& item)
{
    const auto& m = item.state.mapping.value();
    return { m.root, m.lowKey, m.highKey, m.lowVelocity, m.highVelocity };
}
}

// Writes two zones with the project's writer and reads them back. The first covers its whole file
// and loops; the second starts at frame 100, has a narrower velocity range and does not loop, so
// both outcomes of trim and hasLoop are covered.
TEST (DecentImport, PresetOfOurWriterImportsBackUnchanged)
{
    test::TempFolder folder;
    fs::create_directory (folder / "Keys_Media");
    // Dividing by 8388608, which is 2 to the power of 23, makes each value a whole 24-bit step
    // between -500 and 499. The file stores them without rounding, so the samples can be compared
    // for equality. The term with c makes the two channels differ.
    const auto c3 = test::writeWav (folder / "Keys_Media" / "Keys_C3.wav", 2, 3000, 48000.0, 24,
                                    [] (int c, int64_t i) { return (float) ((i * 31 + c * 7) % 1000 - 500) / 8388608.0f; });
    const auto g3 = test::writeWav (folder / "Keys_Media" / "Keys_G3.wav", 1, 2000, 48000.0, 24,
                                    [] (int, int64_t i) { return (float) (i % 300) / 8388608.0f; });

    // Builds a writer entry whose frame count is its end, so it fits only zones that run to the
    // end of their file, as both do here: 3000 and 2000 frames.
    const auto entry = [] (const fs::path& media, int root, int low, int high, int lowVelocity, int highVelocity,
                           int64_t start, int64_t end, std::optional<std::pair<int64_t, int64_t>> loop)
    {
        ExportMediaEntry e;
        e.mediaPath = media;
        e.name = media.stem().string();
        e.sampleRate = 48000.0;
        e.frames = end;
        e.start = start;
        e.end = end;
        e.loop = loop.has_value();
        if (loop)
            std::tie (e.loopStart, e.loopEnd) = *loop;
        e.mapping.root = root;
        e.mapping.lowKey = low;
        e.mapping.highKey = high;
        e.mapping.lowVelocity = lowVelocity;
        e.mapping.highVelocity = highVelocity;
        e.mapping.rootKnown = true;
        return e;
    };
    writeDecentSamplerPreset ({ entry (c3, 60, 0, 63, 1, 127, 0, 3000, std::pair<int64_t, int64_t> { 1000, 2500 }),
                                entry (g3, 67, 64, 127, 64, 100, 100, 2000, std::nullopt) },
                              folder / "Keys.dspreset", "Keys_Media", std::nullopt);

    const auto library = importDecentSampler (folder / "Keys.dspreset");
    EXPECT_EQ (library.name, "Keys");
    ASSERT_EQ (library.performances.size(), 1u);
    const auto& performance = library.performances[0];
    EXPECT_EQ (performance.name, "Keys");
    EXPECT_EQ (performance.importNotes, "Decent Sampler samples, key/velocity zones and loop points imported. Artwork, "
                                        "effects, modulation, envelopes, tuning and loop fades are not transferred.");
    ASSERT_EQ (performance.samples.size(), 2u);

    const auto& first = performance.samples[0];
    // The name is the file's name without extension plus "_Z" and the number of the zone.
    EXPECT_EQ (first.state.name, "Keys_C3_Z1");
    EXPECT_EQ (rangeOf (first), (std::vector<int> { 60, 0, 63, 1, 127 }));
    EXPECT_TRUE (first.state.hasLoop);
    EXPECT_TRUE (first.state.mapping->loopOn);
    // The four numbers are start, loop start, loop end and end. They return exactly as they went
    // in, so the writer's and the importer's handling of inclusive ends must cancel out; a change
    // to one side alone shifts them by a frame.
    EXPECT_EQ (first.state.loop, (LoopModel { 0, 1000, 2500, 3000 }));
    // Zone and file both span frames 0 to 3000, so nothing is cut. The second zone skips 100
    // frames and is marked as trimmed.
    EXPECT_FALSE (first.state.trim);
    EXPECT_EQ (first.state.normalize.gain, 1.0);
    EXPECT_EQ (test::decodeAudio (first.media).channels, test::decodeAudio (c3).channels);
    EXPECT_EQ (test::decodeAudio (first.media).bitsPerSample, 24);
    // The fingerprint is that of the original file, although the sample's media path points into
    // the library's working folder.
    EXPECT_EQ (first.sha256, computeFileFingerprint (c3));
    // The media file lies two folders below the working folder: the first parent is its own
    // folder, the third the working folder.
    EXPECT_EQ (first.media.parent_path().parent_path().parent_path(), library.workingFolder());

    const auto& second = performance.samples[1];
    EXPECT_EQ (rangeOf (second), (std::vector<int> { 67, 64, 127, 64, 100 }));
    EXPECT_FALSE (second.state.hasLoop);
    // Without a loop, the loop points rest on the start and end of the zone.
    EXPECT_EQ (second.state.loop, (LoopModel { 100, 100, 2000, 2000 }));
    EXPECT_TRUE (second.state.trim);
    EXPECT_EQ (second.sha256, computeFileFingerprint (g3));
}

// Attributes are looked up on the sample, then its group, then "groups", and the nearest one wins.
// Volumes are the exception: those of the three levels are multiplied.
TEST (DecentImport, ZonesInheritFromTheirGroupAndGroups)
{
    Preset p;
    // The text also carries what must be passed over: effects, modulators, stray text and an
    // element that is no group, whose missing sample must not cause an error. The second sample
    // writes its path with a backslash, and the third has its root only from "groups".
    const auto library = p.import ("<group loNote=\"40\" hiVel=\"90\" volume=\"0.5\">"
                                   "  <sample path=\"Samples/tone.wav\" rootNote=\"48\"/>"
                                   "  <effects><lowpass/></effects>"
                                   "  stray text"
                                   "  <sample path=\"Samples\\tone.wav\" rootNote=\"50\" loNote=\"45\" hiVel=\"\" volume=\"0.5\"/>"
                                   "  <modulators/><envelopes/><bindings/>"
                                   "</group>"
                                   "<group><sample path=\"Samples/tone.wav\" loNote=\"1\"/></group>"
                                   "<other><sample path=\"nowhere.wav\"/></other>",
                                   "rootNote=\"72\" hiNote=\"100\" groupVolume=\"-6dB\" volume=\"9\"");
    EXPECT_EQ (library.name, "Felt Piano");
    const auto& samples = library.performances.at (0).samples;
    ASSERT_EQ (samples.size(), 3u);
    // Root 48 is the sample's own, low key 40 and high velocity 90 come from the group, high key
    // 100 from "groups", and low velocity 0 is the default.
    EXPECT_EQ (rangeOf (samples[0]), (std::vector<int> { 48, 40, 100, 0, 90 }));
    // The empty hiVel hides the group's 90 without giving a number, so the result is the default
    // 127 and not the inherited value.
    EXPECT_EQ (rangeOf (samples[1]), (std::vector<int> { 50, 45, 100, 0, 127 })) << "an empty integer is its default";
    EXPECT_EQ (rangeOf (samples[2]), (std::vector<int> { 72, 1, 100, 0, 127 }));

    const double groupsGain = std::pow (10.0, -6.0 / 20.0); // groupVolume wins over volume
    // The sample has no volume and counts as 1, its group gives 0.5 and "groups" about 0.501 for
    // -6 dB. The next sample adds its own 0.5, which makes 0.25 before the factor of "groups"; the
    // third has only that factor.
    EXPECT_DOUBLE_EQ (samples[0].state.normalize.gain, 0.5 * groupsGain);
    EXPECT_DOUBLE_EQ (samples[1].state.normalize.gain, 0.25 * groupsGain);
    EXPECT_DOUBLE_EQ (samples[2].state.normalize.gain, groupsGain);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Numbering runs on across groups: the only sample of the second group is "tone_Z3".
        EXPECT_EQ (samples[i].state.name, "tone_Z" + std::to_string (i + 1));
        EXPECT_EQ (samples[i].state.file, nullptr);
    }
}

// Four zones cover explicit points, the loop stored in the file, the same file with looping left
// off, and looping without any stored points.
TEST (DecentImport, RangesAndLoops)
{
    Preset p;
    const auto samples = p.samples (zone ("start=\"+10\" end=\"899\" loopEnabled=\"true\" loopStart=\"20\" loopEnd=\"20\"")
                                    + "<sample path=\"Samples/looped.wav\" rootNote=\"60\" loopEnabled=\"true\"/>"
                                    + "<sample path=\"Samples/looped.wav\" rootNote=\"60\"/>"
                                    + zone ("loopEnabled=\"true\" start=\"5\""));
    ASSERT_EQ (samples.size(), 4u);
    // The plus sign is accepted. End 899 becomes 900, and a loop from 20 to 20 is one frame long,
    // so it becomes 20 to 21.
    EXPECT_EQ (samples[0].state.loop, (LoopModel { 10, 20, 21, 900 }));
    EXPECT_TRUE (samples[0].state.trim);
    EXPECT_EQ (samples[1].state.loop, (LoopModel { 0, 100, 200, 256 })) << "the file's own loop";
    EXPECT_TRUE (samples[1].state.hasLoop);
    // The loop stored in the WAV file is not enough; the preset has to enable it.
    EXPECT_FALSE (samples[2].state.hasLoop);
    EXPECT_EQ (samples[2].state.loop, (LoopModel { 0, 0, 256, 256 }));
    // With neither loop points nor a stored loop, the loop spans the zone itself, here from its
    // start 5 to the file's 1000 frames.
    EXPECT_EQ (samples[3].state.loop, (LoopModel { 5, 5, 1000, 1000 })) << "no file loop: the sample range";
}

// Covers documents refused as a whole, before any zone matters. Element names are compared with
// their case, so "decentsampler" is no preset and "Groups" is no groups section.
TEST (DecentImport, DocumentRefusals)
{
    Preset p;
    const std::string notPreset = "Not a Decent Sampler .dspreset.";
    // A proper DOCTYPE has its own message. The lower-case form below is not valid XML and falls
    // under the general one.
    EXPECT_EQ (p.failureOfText ("<!DOCTYPE x [<!ENTITY a \"b\">]><DecentSampler><groups/></DecentSampler>"),
               "Decent Sampler preset contains a document type declaration.");
    EXPECT_EQ (p.failureOfText ("<!doctype x><DecentSampler><groups/></DecentSampler>"), notPreset);
    EXPECT_EQ (p.failureOfText ("<decentsampler><groups/></decentsampler>"), notPreset);
    EXPECT_EQ (p.failureOfText ("<DecentSampler><groups></DecentSampler>"), notPreset);
    EXPECT_EQ (p.failureOfText ("not xml at all"), notPreset);
    EXPECT_EQ (p.failureOfText ("<DecentSampler></DecentSampler>"), "Expected one groups section in Decent Sampler preset.");
    EXPECT_EQ (p.failureOfText ("<DecentSampler><groups/><groups/></DecentSampler>"),
               "Expected one groups section in Decent Sampler preset.");
    EXPECT_EQ (p.failureOfText ("<DecentSampler><Groups/></DecentSampler>"), "Expected one groups section in Decent Sampler preset.");
    EXPECT_EQ (p.failureOfText ("<DecentSampler><groups><group/></groups></DecentSampler>"),
               "No sample zones in the Decent Sampler preset.");
    // An empty file shares its message with one that cannot be read or is too large.
    EXPECT_EQ (p.failureOfText (""), "Cannot read instrument, or instrument file exceeds 16 MiB.");

    // Crafted documents are refused, never a crash.
    std::string deep;
    // 200000 open tags of three bytes are about 600 kB, well under the 16 MiB limit, so the
    // refusal has to come from the nesting. A parser that calls itself for each level could run
    // out of stack here.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    EXPECT_EQ (p.failureOfText ("<DecentSampler><groups>" + deep), notPreset);
    EXPECT_EQ (p.failureOfText (test::templateWithCommentsInTags (20000)), notPreset);
    EXPECT_EQ (p.failureOfText (test::templateWithInstructionInRoot()), notPreset);
}

// Checks one reason for refusal at a time, then a pipe in place of a sample, and last a zone that
// spells out the permitted values.
TEST (DecentImport, ZoneRefusals)
{
    Preset p;
    const std::string playback = "Decent Sampler preset uses a playback mode or trigger that cannot be transferred.";
    const struct
    {
        // A whole group element, so that a case can set attributes on the group as well as on the
        // sample.
        std::string groupText;
        // Some cases sit right at a limit. The file has 1000 frames, so its last frame is 999 and
        // end 1000 is refused; a loop may be one frame long but may not end at 49 after starting
        // at 50; a high velocity of 0 is too low. A sample without any root note fails the range
        // check. A folder counts as a missing sample, and the message shows the path with forward
        // slashes.
        std::string message;
    } cases[] = {
        { "<group><sample path=\"Samples/tone.wav\"/></group>", "Invalid key or velocity range in tone.wav" },
        { "<group><region/></group>", "Decent Sampler group contains a non-sample zone." },
        { "<group><Sample path=\"Samples/tone.wav\"/></group>", "Decent Sampler group contains a non-sample zone." },
        { "<group sampleMode=\"Normal\">" + zone ("") + "</group>", playback },
        { "<group>" + zone ("trigger=\"release\"") + "</group>", playback },
        { "<group enabled=\"false\">" + zone ("") + "</group>", playback },
        { "<group>" + zone ("pitchKeyTrack=\"0\"") + "</group>", playback },
        { "<group>" + zone ("pitchKeyTrack=\"1x\"") + "</group>", playback },
        { "<group>" + zone ("pitchKeyTrack=\"\"") + "</group>", playback },
        { "<group>" + zone ("seqMode=\"round_robin\"") + "</group>", playback },
        { "<group seqLength=\"2\">" + zone ("") + "</group>", playback },
        { "<group>" + zone ("seqPosition=\"2\"") + "</group>", playback },
        { "<group>" + zone ("seqLength=\"x\"") + "</group>", "Invalid Decent Sampler seqLength: x" },
        { "<group><sample path=\" \" rootNote=\"60\"/></group>", "Decent Sampler zone has no sample path." },
        { "<group><sample path=\"Samples\\gone.wav\" rootNote=\"60\"/></group>", "Decent Sampler sample missing: Samples/gone.wav" },
        { "<group><sample path=\"Samples\" rootNote=\"60\"/></group>", "Decent Sampler sample missing: Samples" },
        { "<group>" + zone ("loopEnabled=\"True\"") + "</group>", "Invalid Decent Sampler loopEnabled." },
        { "<group>" + zone ("start=\"12abc\"") + "</group>", "Invalid Decent Sampler start: 12abc" },
        { "<group>" + zone ("end=\"3000000000\"") + "</group>", "Invalid Decent Sampler end: 3000000000" },
        { "<group>" + zone ("loNote=\"1234567890123456789012345678901234567890\"") + "</group>",
          "Invalid Decent Sampler loNote: 1234567890123456789012345678901234567890" },
        { "<group>" + zone ("start=\"-1\"") + "</group>", "Invalid sample or loop bounds in tone.wav" },
        { "<group>" + zone ("end=\"1000\"") + "</group>", "Invalid sample or loop bounds in tone.wav" },
        { "<group>" + zone ("loopEnabled=\"true\" loopStart=\"50\" loopEnd=\"49\"") + "</group>",
          "Invalid sample or loop bounds in tone.wav" },
        { "<group>" + zone ("hiVel=\"0\"") + "</group>", "Invalid key or velocity range in tone.wav" },
        { "<group>" + zone ("volume=\"0\"") + "</group>", "Invalid or silent sample volume in tone.wav" },
        { "<group>" + zone ("volume=\"-6 dB\"") + "</group>", "Invalid Decent Sampler volume: -6 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.failure (c.groupText), c.message) << c.groupText;

    // Opening a named pipe that nobody writes to blocks, so the importer has to see that this is
    // no regular file before it opens it. The message is the one for a missing sample.
    ASSERT_EQ (::mkfifo ((p.folder / "Samples" / "pipe.wav").c_str(), 0600), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ (p.failure ("<group><sample path=\"Samples/pipe.wav\" rootNote=\"60\"/></group>"),
               "Decent Sampler sample missing: Samples/pipe.wav");
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (5));

    // The counterpart to the refusals: a sequence of length 1, full key tracking and the mode
    // "normal" ask for nothing special and are accepted.
    EXPECT_EQ (p.samples (zone ("seqLength=\"1\" pitchKeyTrack=\"1.0\" sampleMode=\"normal\"")).size(), 1u);
}

TEST (DecentImport, KeyAndVelocityNumbersBeyond32BitsAreRefusedAsOutOfRange)
{
    // Each value lands on a valid number when cut to 32 bits (-4294967236
    // would read as 60); whole, it lies far outside its range.
    Preset p;
    // Cut to 32 bits, these would read as 60, 60, 0, 127, 1, 1 and 127. They are all negative
    // because the integer reader turns down large positive numbers earlier, with a different
    // message.
    const char* const cases[] = {
        "rootNote=\"-4294967236\"", "rootNote=\"-8589934532\"", "loNote=\"-4294967296\"",
        "hiNote=\"-4294967169\"",   "loVel=\"-4294967295\"",    "loVel=\"-9223372036854775807\"",
        "hiVel=\"-4294967169\"",
    };
    for (const auto* attribute : cases)
    {
        // The root everything else needs comes from "groups", so the attribute under test decides alone.
        const std::string root = "rootNote=\"60\"";
        EXPECT_EQ (p.failure (std::string ("<group><sample path=\"Samples/tone.wav\" ") + attribute + "/></group>", root),
                   "Invalid key or velocity range in tone.wav")
            << attribute;
        // Inherited from the group, the value is judged the same way.
        EXPECT_EQ (p.failure (std::string ("<group ") + attribute + "><sample path=\"Samples/tone.wav\"/></group>", root),
                   "Invalid key or velocity range in tone.wav")
            << attribute;
    }
    // The same preset without an attribute under test imports, so the refusals above come from
    // that attribute.
    EXPECT_EQ (p.samples ("<sample path=\"Samples/tone.wav\"/>", {}, "rootNote=\"60\"").size(), 1u);
}

// Calls the two number readers directly. In both tables a null message means that the value must
// be read; otherwise the call must fail with exactly that text.
TEST (DecentImport, IntegersAndVolumes)
{
    const struct
    {
        const char* text;
        int64_t value;
        // Empty text gives the fallback, here -7, which no other row expects. The upper limit is
        // 2147483647, but -3000000000 is returned whole: the reader leaves the lower side to the
        // range checks of its callers.
        const char* message;
    } integers[] = {
        { "", -7, nullptr },
        { "0", 0, nullptr },
        { "+12", 12, nullptr },
        { "-3000000000", -3000000000, nullptr },
        { "2147483647", 2147483647, nullptr },
        { "2147483648", 0, "Invalid Decent Sampler x: 2147483648" },
        { "99999999999999999999", 0, "Invalid Decent Sampler x: 99999999999999999999" },
        { "1.0", 0, "Invalid Decent Sampler x: 1.0" },
        { "0x10", 0, "Invalid Decent Sampler x: 0x10" },
    };
    for (const auto& c : integers)
    {
        if (c.message == nullptr)
            EXPECT_EQ (readDecentInteger (c.text, -7, "x"), c.value) << c.text;
        else
            EXPECT_EQ (errorMessageOf ([&] { readDecentInteger (c.text, -7, "x"); }), c.message) << c.text;
    }

    const struct
    {
        const char* attributes;
        double gain;
        // Decibels become a factor of 10 to the power of dB / 20, so -6dB gives about 0.501 and
        // 6db about 1.995. Blanks around the value are dropped, but one before the unit is
        // refused, as is the spelling "DB". When groupVolume is present, volume is not even read:
        // "x" there does no harm. Infinity and 1e999, which no double can hold, are refused.
        const char* message;
    } volumes[] = {
        { "", 1.0, nullptr },
        { "volume=\"0.5\"", 0.5, nullptr },
        { "volume=\" -6dB \"", std::pow (10.0, -0.3), nullptr },
        { "volume=\"6db\"", std::pow (10.0, 0.3), nullptr },
        { "groupVolume=\"0.25\" volume=\"x\"", 0.25, nullptr },
        { "volume=\"-6 dB\"", 0.0, "Invalid Decent Sampler volume: -6 dB" },
        { "volume=\"-6DB\"", 0.0, "Invalid Decent Sampler volume: -6DB" },
        { "volume=\"loud\"", 0.0, "Invalid Decent Sampler volume: loud" },
        { "volume=\"\"", 0.0, "Invalid Decent Sampler volume: " },
        { "volume=\"inf\"", 0.0, "Invalid Decent Sampler volume: inf" },
        { "volume=\"1e999\"", 0.0, "Invalid Decent Sampler volume: 1e999" },
        { "groupVolume=\"x\" volume=\"1\"", 0.0, "Invalid Decent Sampler volume: x" },
    };
    for (const auto& c : volumes)
    {
        // The volume reader takes an element rather than a text, because it chooses between two
        // attributes itself.
        const auto element = juce::parseXML (juce::String ("<sample ") + c.attributes + "/>");
        ASSERT_NE (element, nullptr) << c.attributes;
        if (c.message == nullptr)
            EXPECT_DOUBLE_EQ (readDecentVolume (*element), c.gain) << c.attributes;
        else
            EXPECT_EQ (errorMessageOf ([&] { readDecentVolume (*element); }), c.message) << c.attributes;
    }
}

// The zones all use the same WAV file, so the limit applies to zones and not to different files.
TEST (DecentImport, AtMost1024Zones)
{
    Preset p;
    std::string zones;
    for (int i = 0; i < 1024; ++i)
        zones += zone ("");
    EXPECT_EQ (p.samples (zones).size(), 1024u);
    // The zone that exceeds the limit sits in a second group, which shows that the count runs
    // across groups.
    EXPECT_EQ (p.failure ("<group>" + zones + "</group><group>" + zone ("") + "</group>"),
               "Decent Sampler import supports up to 1024 zones.");
}

// A refused import must not leave temporary files behind, even when earlier zones of the preset
// were valid.
TEST (DecentImport, RefusedPresetLeavesNothing)
{
    Preset p;
    const auto temporary = p.folder / "tmp";
    fs::create_directory (temporary);
    // Set up after the Preset, whose own folder therefore lies outside the redirected one. It is
    // also destroyed first, which ends the redirection before that folder goes.
    test::ScopedTemporaryFolder redirect (temporary);

    // Two good zones come before the refused one, so a file already made for them would be found
    // by the check below.
    EXPECT_EQ (p.failure ("<group>" + zone ("") + zone ("") + zone ("trigger=\"release\"") + "</group>"),
               "Decent Sampler preset uses a playback mode or trigger that cannot be transferred.");
    EXPECT_TRUE (test::treeOf (temporary).empty());
}
}
