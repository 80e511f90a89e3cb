/*
 * Checks how one loaded item becomes a sample ready for export. prepareExportItem compares the
 * item with its source file, refuses states that can't be exported and settles range, loop,
 * crossfade and mapping; readProcessedSample then computes single output samples from that result.
 * Tests of the first step write a real Piano.wav into a temporary folder, load it through rampItem
 * and edit the item in memory. The two that check rendering on its own build a
 * PreparedExportSample by hand, with no file. Refusals arrive as exceptions, and mostly their
 * exact text is compared.
 */
#include "export/ExportSamplePreparation.h"

#include "core/AudioFileModel.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quillmere
{
namespace
{
using test::errorMessageOf;

// Rises from 0 to 0.4995 and starts again every 1000 frames, so frames a multiple of 1000 apart
// hold the same value. The second channel is the negative of the first, which makes swapped
// channels show.
float ramp (int channel, int64_t i)
{
    const auto v = static_cast<float> (i % 1000) / 2000.0f;
    return channel == 0 ? v : -v;
}

/** A loaded item of a 20,000-frame mono ramp named Piano.wav. */
ExportItem rampItem (const test::TempFolder& folder, int channels = 1, const juce::StringPairArray& metadata = {})
{
    const auto path = folder / "Piano.wav";
    // An existing file is kept as it is: a second call in the same folder gets the first call's
    // audio, whatever channels or metadata it asks for.
    if (! std::filesystem::exists (path))
        test::writeFloatWav (path, channels, 20000, 44100.0, ramp, metadata);
    return test::loadedExportItem (path);
}

/** The item with its decoded audio replaced in memory (the file stays the same). */
void setDecodedRate (ExportItem& item, double rate)
{
    // Copies of an item share the model and its audio through shared pointers, so both are cloned
    // before the rate is changed; writing in place would carry the rate into other cases built
    // from the same base. The clone keeps the model's hash, so the item still passes as the
    // analysed file and the rate check is reached.
    auto model = std::make_shared<AudioFileModel> (*item.state.file);
    auto audio = std::make_shared<velmorance::AudioAsset> (*model->audio);
    audio->sampleRate = rate;
    model->audio = audio;
    item.state.file = model;
}

// Keeps the given order, so a selectedCandidate of 1 means the second pair. Only the loop points
// are set; the other fields keep their defaults.
std::shared_ptr<const LoopAnalysisResult> candidates (std::initializer_list<std::pair<int64_t, int64_t>> loops)
{
    auto result = std::make_shared<LoopAnalysisResult>();
    for (const auto& [start, end] : loops)
    {
        LoopCandidate c;
        c.loopStart = start;
        c.loopEnd = end;
        result->candidates.push_back (c);
    }
    return result;
}
}

TEST (ExportSamplePreparation, RefusesASourceThatIsNotTheAnalysedFile)
{
    test::TempFolder folder;
    auto item = rampItem (folder);

    auto unrecorded = item;
    unrecorded.sha256.clear();
    EXPECT_EQ (errorMessageOf ([&] { prepareExportItem (unrecorded); }),
               "Source changed; open/analyze it again before export.");

    auto otherModel = item;
    // The item's own hash and the file on disk still agree here. Only the decoded model's hash
    // differs, so the refusal shows that it is compared too.
    auto model = std::make_shared<AudioFileModel> (*item.state.file);
    model->sha256 = std::string (64, '0');
    otherModel.state.file = model;
    EXPECT_EQ (errorMessageOf ([&] { prepareExportItem (otherModel); }),
               "Source changed; open/analyze it again before export.");

    // Same name, other bytes: refused although the item still holds the old audio.
    test::writeFloatWav (folder / "Piano.wav", 1, 20000, 44100.0, [] (int, int64_t) { return 0.1f; });
    EXPECT_EQ (errorMessageOf ([&] { prepareExportItem (item); }),
               "Source changed; open/analyze it again before export.");
    // The rewritten file is still on disk, so with no audio in memory the item has to be reloaded
    // from the wrong bytes, and that is refused as well.
    auto notLoaded = item;
    notLoaded.state.file.reset();
    EXPECT_EQ (errorMessageOf ([&] { prepareExportItem (notLoaded); }),
               "Source changed; open/analyze it again before export.");
}

TEST (ExportSamplePreparation, ReloadsAnItemWithoutAudioAndDescribesTheWholeFile)
{
    test::TempFolder folder;
    auto item = rampItem (folder, 2, test::metadataOf ({ { "MidiUnityNote", "64" } }));
    // Only the decoded audio is dropped. The recorded hash stays in the item, so the file read
    // again can still be checked against it.
    item.state.file.reset();

    const auto p = prepareExportItem (item);
    ASSERT_NE (p.state.file, nullptr);
    EXPECT_EQ (p.state.file->audio->numChannels(), 2);
    EXPECT_EQ (p.media.sourcePath, folder / "Piano.wav");
    EXPECT_TRUE (p.media.mediaPath.empty());
    EXPECT_EQ (p.media.name, "Piano");
    EXPECT_EQ (p.media.sampleRate, 44100.0);
    EXPECT_EQ (p.media.frames, 20000);
    EXPECT_EQ (p.media.start, 0);
    EXPECT_EQ (p.media.end, 20000);
    EXPECT_FALSE (p.media.loop);
    EXPECT_FALSE (p.media.mappingEdited);
    EXPECT_EQ (p.media.mapping.root, 64);
    EXPECT_TRUE (p.media.mapping.rootKnown);
    EXPECT_EQ (p.offset, 0);
    EXPECT_EQ (p.crossfade.fade, 0);

    // The name in the state becomes the media name, although the file is still Piano.wav.
    item.state.name = "Grand Piano";
    EXPECT_EQ (prepareExportItem (item).media.name, "Grand Piano");
}

// Each case makes one edit to a fresh copy of the same valid item, so the message it gets can be
// traced to that edit. The accepted cases mark how far a limit reaches.
TEST (ExportSamplePreparation, RefusalsAndTheirLimits)
{
    test::TempFolder folder;
    const auto base = rampItem (folder);
    const std::string ok = "<no error>";
    const std::string finish = "Finish the current edit/Normalize before exporting.";
    const std::string badGain = "Invalid normalization gain.";
    const std::string badRate = "Destination requires an integer sample rate up to 384 kHz.";
    const std::string badLevel = "Nord level must be 0, +3, +6, or +9 dB.";
    const std::string badMapping = "Invalid MIDI sample mapping.";

    const auto withMapping = [] (std::function<void (SampleMapping&)> edit)
    {
        // The returned function outlives this call, so it holds its own copy of edit. It starts
        // from the default mapping, which leaves the edited fields as the only difference.
        return [edit] (ExportItem& item)
        {
            SampleMapping m = ExportMediaEntry::defaultMapping();
            edit (m);
            item.state.mapping = m;
        };
    };

    struct Case
    {
        const char* what;
        std::function<void (ExportItem&)> edit;
        std::string expected;
    };
    // Loop values are start, loop start, loop end and end, with the end exclusive: 20000 is valid
    // in this 20,000-frame file and 20001 is not. NaN needs its own case because it compares false
    // with everything, so a plain "gain <= 0" test would let it through. A root outside the key
    // range is allowed, but one above 127 is not.
    const Case cases[] = {
        { "busy", [] (ExportItem& i) { i.state.busy = true; }, finish },
        { "job running", [] (ExportItem& i) { i.state.jobRunning = true; }, finish },
        { "normalize pending", [] (ExportItem& i) { i.state.normalize.pending = true; }, finish },
        { "gain 0", [] (ExportItem& i) { i.state.normalize.gain = 0.0; }, badGain },
        { "negative gain", [] (ExportItem& i) { i.state.normalize.gain = -1.0; }, badGain },
        { "gain NaN", [] (ExportItem& i) { i.state.normalize.gain = std::nan (""); }, badGain },
        { "overlap crossfade",
          [] (ExportItem& i) { i.state.hasLoop = true; i.state.loop = { 0, 2500, 12500, 20000 }; i.state.crossfade = { 1, 0, 0 }; },
          "Legacy overlap crossfade changes loop timing. Choose a sustain X-Fade before instrument export." },
        { "empty range", [] (ExportItem& i) { i.state.loop = { 100, 100, 100, 100 }; }, "Invalid trim bounds." },
        { "end past the file", [] (ExportItem& i) { i.state.loop.end = 20001; }, "Invalid trim bounds." },
        { "negative start", [] (ExportItem& i) { i.state.loop.start = -1; }, "Invalid trim bounds." },
        { "loop before start",
          [] (ExportItem& i) { i.state.hasLoop = true; i.state.loop = { 1000, 999, 5000, 20000 }; }, "Invalid loop bounds." },
        { "empty loop", [] (ExportItem& i) { i.state.hasLoop = true; i.state.loop = { 0, 5000, 5000, 20000 }; }, "Invalid loop bounds." },
        { "rate 44100.5", [] (ExportItem& i) { setDecodedRate (i, 44100.5); }, badRate },
        { "rate 768000", [] (ExportItem& i) { setDecodedRate (i, 768000.0); }, badRate },
        { "rate 384000", [] (ExportItem& i) { setDecodedRate (i, 384000.0); }, ok },
        { "loop on without loop", withMapping ([] (SampleMapping& m) { m.loopOn = true; }),
          "Loop is enabled but this sample has no valid loop points." },
        { "level 1", withMapping ([] (SampleMapping& m) { m.level = 1; }), badLevel },
        { "level -3", withMapping ([] (SampleMapping& m) { m.level = -3; }), badLevel },
        { "level 9", withMapping ([] (SampleMapping& m) { m.level = 9; }), ok },
        { "root outside its keys", withMapping ([] (SampleMapping& m) { m.root = 127; m.lowKey = 0; m.highKey = 10; }), ok },
        { "root 128", withMapping ([] (SampleMapping& m) { m.root = 128; }), badMapping },
        { "keys reversed", withMapping ([] (SampleMapping& m) { m.lowKey = 70; m.highKey = 69; }), badMapping },
        { "velocities reversed", withMapping ([] (SampleMapping& m) { m.lowVelocity = 90; m.highVelocity = 80; }), badMapping },
        { "negative velocity", withMapping ([] (SampleMapping& m) { m.lowVelocity = -1; }), badMapping },
    };
    for (const auto& c : cases)
    {
        auto item = base;
        c.edit (item);
        EXPECT_EQ (errorMessageOf ([&] { prepareExportItem (item); }), c.expected) << c.what;
    }
}

TEST (ExportSamplePreparation, CandidateInUseLoopsAtItsPointsWithItsSustainCrossfade)
{
    test::TempFolder folder;
    auto item = rampItem (folder);
    // The state says there is no loop and holds other points, 100 to 200, so the loop expected
    // below can only come from the candidate.
    item.state.hasLoop = false;
    item.state.loop = { 0, 100, 200, 20000 };
    item.state.crossfade = { 50, 0, 0 }; // the state's own overlap fade is not the one in use
    item.state.analysisResult = candidates ({ { 300, 900 }, { 2500, 12500 } });
    item.state.selectedCandidate = 1;
    item.state.candidateInUse = true;
    // The values are fade length, curve and method, where method 1 is the sustain crossfade and 0
    // the overlap one. The 4000 frames asked for are more than the 2500 that lie before the loop
    // start, so the fade is cut to 2500.
    item.state.candidateCrossfade = { 4000, 1, 1 };

    const auto p = prepareExportItem (item);
    EXPECT_TRUE (p.media.loop);
    EXPECT_TRUE (p.state.hasLoop);
    EXPECT_EQ (p.media.loopStart, 2500);
    EXPECT_EQ (p.media.loopEnd, 12500);
    EXPECT_EQ (p.crossfade.fade, 2500); // limited by the frames before the loop start
    EXPECT_EQ (p.crossfade.curve, 1);
    EXPECT_EQ (p.crossfade.method, 1);

    auto rhythm = item;
    rhythm.state.analysis.mode = 1;
    rhythm.state.candidateCrossfade = { 400, 0, 0 }; // an overlap fade is dropped, not refused
    const auto r = prepareExportItem (rhythm);
    EXPECT_TRUE (r.media.loop);
    EXPECT_EQ (r.crossfade.fade, 0);

    auto stale = item;
    // With two candidates the valid indexes are 0 and 1. One past the end and -1 must both throw
    // instead of falling back to the state's own loop.
    stale.state.selectedCandidate = 2;
    EXPECT_THROW (prepareExportItem (stale), std::out_of_range);
    stale.state.selectedCandidate = -1;
    EXPECT_THROW (prepareExportItem (stale), std::out_of_range);
}

TEST (ExportSamplePreparation, PositionsAreRelativeToTheExportedAudio)
{
    test::TempFolder folder;
    auto item = rampItem (folder);
    item.state.hasLoop = true;
    item.state.loop = { 5000, 6000, 9000, 15000 };

    // Without trim the whole file is exported, so the range is only marked in it and the positions
    // stay those of the source.
    const auto whole = prepareExportItem (item);
    EXPECT_EQ (whole.offset, 0);
    EXPECT_EQ (whole.media.frames, 20000);
    EXPECT_EQ (whole.media.start, 5000);
    EXPECT_EQ (whole.media.end, 15000);
    EXPECT_EQ (whole.media.loopStart, 6000);
    EXPECT_EQ (whole.media.loopEnd, 9000);

    // With trim the audio begins at the range start, 5000, which becomes the offset taken from
    // each position: the loop 6000 to 9000 becomes 1000 to 4000, and 15000 - 5000 leaves 10000
    // frames.
    item.state.trim = true;
    const auto trimmed = prepareExportItem (item);
    EXPECT_EQ (trimmed.offset, 5000);
    EXPECT_EQ (trimmed.media.frames, 10000);
    EXPECT_EQ (trimmed.media.start, 0);
    EXPECT_EQ (trimmed.media.end, 10000);
    EXPECT_EQ (trimmed.media.loopStart, 1000);
    EXPECT_EQ (trimmed.media.loopEnd, 4000);
    EXPECT_EQ (trimmed.state.loop, item.state.loop); // the state keeps absolute positions

    // The item's own mapping decides whether the sample loops.
    auto own = ExportMediaEntry::defaultMapping();
    own.root = 48;
    // The state still has its loop from 6000 to 9000; loopOn = false in the mapping overrides it.
    own.loopOn = false;
    item.state.mapping = own;
    const auto edited = prepareExportItem (item);
    EXPECT_FALSE (edited.media.loop);
    EXPECT_TRUE (edited.media.mappingEdited);
    EXPECT_EQ (edited.media.mapping, own);
}

TEST (ExportSamplePreparation, ProcessedSamplesRenderGainAndSustainCrossfade)
{
    for (const int curve : { 0, 1 })
    {
        PreparedExportSample p;
        auto model = std::make_shared<AudioFileModel>();
        model->audio = test::makeAsset (1, 2000, 44100.0, [] (int, int64_t i) { return static_cast<float> (i) / 4000.0f; });
        p.state.file = model;
        p.state.loop = { 100, 1000, 1500, 2000 };
        p.state.normalize.gain = 0.5;
        // Frames are counted from the start of the exported audio, so frame 0 reads source frame
        // 100 and the 2000-frame source leaves 1900 to read.
        p.offset = 100;
        p.crossfade = { 200, curve, 1 };

        const auto source = [&] (int64_t i) { return static_cast<double> (static_cast<float> (i) / 4000.0f); };
        for (int64_t frame = 0; frame < 1900; ++frame)
        {
            const auto i = frame + p.offset;
            double v = source (i);
            if (i >= 1300 && i < 1500)
            {
                // The fade fills the 200 frames before the loop end, 1300 to 1499, and its partner
                // runs from 800 to 999, so the last blended frame leads straight into the loop
                // start at 1000. At i = 1400, t is 0.5: the linear curve mixes 0.225 and 0.35 to
                // 0.2875, and the gain makes that 0.14375. The sine and cosine weights are both
                // about 0.707 there and give about 0.407 before the gain.
                const auto t = static_cast<double> (i - 1300) / 200.0;
                const auto a = curve == 1 ? std::sin (t * M_PI / 2.0) : t;
                const auto b = curve == 1 ? std::cos (t * M_PI / 2.0) : 1.0 - t;
                v = source (800 + (i - 1300)) * a + v * b; // partner: the audio just before the loop start
            }
            // The comparison is exact, so the rounding has to follow the same order: the mix is
            // rounded to float first, then multiplied by the gain in double and rounded again.
            const auto expected = static_cast<float> (static_cast<double> (static_cast<float> (v)) * 0.5);
            ASSERT_EQ (readProcessedSample (p, 0, frame), expected) << "curve " << curve << " frame " << frame;
            ASSERT_EQ (readProcessedSample (p, 1, frame), expected) << "mono source read as the second channel";
        }
    }
}

TEST (ExportSamplePreparation, OneShotMappingDropsTheCrossfade)
{
    test::TempFolder folder;
    auto item = rampItem (folder);
    item.state.loop = { 0, 5000, 9000, 20000 };
    item.state.hasLoop = true;
    item.state.crossfade = { 2000, 1, 1 };

    // Looping: the seam is blended into the frames before the loop end.
    SampleMapping looping = ExportMediaEntry::defaultMapping();
    looping.loopOn = true;
    item.state.mapping = looping;
    const auto looped = prepareExportItem (item);
    EXPECT_TRUE (looped.media.loop);
    EXPECT_EQ (looped.crossfade.fade, 2000);
    // Frame 8500 blends with frame 4500, and the ramp is 0.25 at both. Only the sine and cosine
    // weights, about 0.924 and 0.383 at t = 0.75, make the result differ, at about 0.327; with the
    // linear curve it would be 0.25 again and this check would fail.
    EXPECT_NE (readProcessedSample (looped, 0, 8500), ramp (0, 8500));

    // The mapping plays it once: the audio must come out as it is.
    SampleMapping oneShot = looping;
    oneShot.loopOn = false;
    item.state.mapping = oneShot;
    const auto played = prepareExportItem (item);
    EXPECT_FALSE (played.media.loop);
    EXPECT_EQ (played.crossfade.fade, 0);
    // These are the 2000 frames before the loop end that the fade covered while the sample looped.
    for (int64_t frame = 7000; frame < 9000; ++frame)
        ASSERT_EQ (readProcessedSample (played, 0, frame), ramp (0, frame)) << frame;
}

TEST (ExportSamplePreparation, ProcessedSamplesRefuseToClip)
{
    PreparedExportSample p;
    auto model = std::make_shared<AudioFileModel>();
    // The first channel is at full scale throughout. The second holds 0.25, except for -0.5 in its
    // last frame.
    model->audio = test::makeAsset (2, 4, 44100.0, [] (int c, int64_t i) { return c == 0 ? 1.0f : (i == 3 ? -0.5f : 0.25f); });
    p.state.file = model;
    p.state.loop = { 0, 0, 0, 4 };

    // Exactly full scale is still accepted; only values beyond it are refused.
    EXPECT_EQ (readProcessedSample (p, 0, 0), 1.0f);
    // -0.5 * 2.0002 is -1.0001, just past full scale on the negative side. The same gain takes
    // 0.25 to 0.50005, which passes although the first channel would clip: the check looks at the
    // sample being read, not at the whole file.
    p.state.normalize.gain = 2.0002;
    EXPECT_EQ (errorMessageOf ([&] { readProcessedSample (p, 1, 3); }),
               "Processed audio would clip. Normalize/reduce the gain before exporting.");
    EXPECT_FLOAT_EQ (readProcessedSample (p, 1, 0), 0.50005f);
    p.state.normalize.gain = std::numeric_limits<double>::infinity();
    EXPECT_THROW (readProcessedSample (p, 1, 0), std::runtime_error);
}

TEST (ExportSamplePreparation, CancelCheck)
{
    std::atomic<bool> flag { false };
    // A null flag is allowed and means there is nothing to cancel the export.
    EXPECT_NO_THROW (checkExportCancel (nullptr));
    EXPECT_NO_THROW (checkExportCancel (&flag));
    flag = true;
    EXPECT_EQ (errorMessageOf ([&] { checkExportCancel (&flag); }), "Export cancelled. No files published.");
    // The check only reads the flag, so once it is set, later checks on it throw as well.
    EXPECT_TRUE (flag.load());
}
}
