/*
 * Pins down the value rules of the sample editor's state: how loop points are forced into a file's
 * length, how long a crossfade may be, which range and loop are in effect, and when two states
 * count as the same edit. The tests build plain aggregates, so the order of values in braces
 * matters; the four LoopModel numbers are outer start, loop start, loop end and outer end. Where a
 * state needs a file, a silent asset of a chosen frame count is enough, because the rules look at
 * length and identity and not at sound.
 */
#include "core/AudioFileModel.h"
#include "core/SampleState.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmere
{
namespace
{
// The model is returned non-const, so a test can still fill in its path and hash before handing it
// to a state.
std::shared_ptr<AudioFileModel> fileWithFrames (int64_t frames)
{
    auto file = std::make_shared<AudioFileModel>();
    file->audio = test::makeAsset (1, frames, 44100.0, [] (int, int64_t) { return 0.0f; });
    return file;
}
}

TEST (LoopModel, ClampToLength)
{
    // Each point is held between the point before it and the length. With length 100, { 10, 5,
    // 200, 150 } keeps 10, raises 5 to 10, and cuts 200 and 150 to 100. A zero or negative length
    // gives four zeros.
    struct Case { LoopModel in; int64_t length; LoopModel out; };
    const Case cases[] = {
        { { 10, 5, 200, 150 }, 100, { 10, 10, 100, 100 } },
        { { 10, 20, 30, 40 }, 0, { 0, 0, 0, 0 } },
        { { 10, 20, 30, 40 }, -5, { 0, 0, 0, 0 } },
        { { -4, -3, 50, 60 }, 100, { 0, 0, 50, 60 } },
        { { 50, 40, 30, 20 }, 100, { 50, 50, 50, 50 } },
        { { 0, 10, 90, 100 }, 100, { 0, 10, 90, 100 } },
    };
    for (const auto& c : cases)
    {
        auto m = c.in;
        m.clampToLength (c.length);
        EXPECT_EQ (m, c.out) << "length " << c.length;
    }
}

TEST (LoopModel, IsValid)
{
    EXPECT_TRUE ((LoopModel { 0, 0, 1, 1 }).isValid (1));
    EXPECT_TRUE ((LoopModel { 0, 10, 90, 100 }).isValid (100));
    // A loop needs at least one frame, so equal loop points fail, while an outer end equal to the
    // length passes.
    EXPECT_FALSE ((LoopModel { 0, 10, 10, 100 }).isValid (100));
    EXPECT_FALSE ((LoopModel { 0, 10, 90, 101 }).isValid (100));
    EXPECT_FALSE ((LoopModel { -1, 10, 90, 100 }).isValid (100));
    EXPECT_FALSE ((LoopModel { 20, 10, 90, 100 }).isValid (100));
}

TEST (LoopModel, MaxCrossfadeLengthAndClamp)
{
    // Mode 1 is limited by the frames ahead of the loop, 100 - 0 = 100. Mode 0 is limited by half
    // the loop, (1100 - 100) / 2 = 500, rounded down when the loop is odd. Inverted loop points
    // give 0, not a negative length.
    const LoopModel loop { 0, 100, 1100, 2000 };
    EXPECT_EQ (loop.maxCrossfadeLength (1), 100);
    EXPECT_EQ (loop.maxCrossfadeLength (0), 500);
    EXPECT_EQ ((LoopModel { 0, 0, 1000, 1000 }).maxCrossfadeLength (1), 0);
    EXPECT_EQ ((LoopModel { 0, 500, 100, 1000 }).maxCrossfadeLength (0), 0);
    EXPECT_EQ ((LoopModel { 0, 500, 100, 1000 }).maxCrossfadeLength (1), 0);
    EXPECT_EQ ((LoopModel { 0, 100, 1101, 2000 }).maxCrossfadeLength (0), 500);

    EXPECT_EQ (clampCrossfade ({ 800, 1, 0 }, loop).fade, 500);
    EXPECT_EQ (clampCrossfade ({ 800, 1, 1 }, loop).fade, 100);
    EXPECT_EQ (clampCrossfade ({ -3, 0, 0 }, loop).fade, 0);
    EXPECT_EQ (clampCrossfade ({ 40, 0, 0 }, loop).fade, 40);
}

TEST (CrossfadeSettings, SameAsIgnoresMethodWithoutFade)
{
    // The third value is ignored only while the fade is 0; the second counts even then.
    EXPECT_TRUE ((CrossfadeSettings { 0, 0, 0 }).isSameAs ({ 0, 0, 1 }));
    EXPECT_FALSE ((CrossfadeSettings { 10, 0, 0 }).isSameAs ({ 10, 0, 1 }));
    EXPECT_FALSE ((CrossfadeSettings { 0, 0, 0 }).isSameAs ({ 0, 1, 0 }));
    EXPECT_TRUE ((CrossfadeSettings { 10, 1, 1 }).isSameAs ({ 10, 1, 1 }));
}

TEST (SampleState, DefaultsStandForNoFile)
{
    const SampleState s;
    EXPECT_EQ (s.file, nullptr);
    EXPECT_EQ (s.status, "Open or drop a WAV / AIFF file");
    EXPECT_TRUE (s.keepBackup);
    EXPECT_EQ (s.normalize.gain, 1.0);
    EXPECT_EQ (s.normalize.targetDb, -1.0);
    EXPECT_EQ (s.analysis.bpm, 120.0);
    EXPECT_EQ (s.analysis.beatsPerBar, 4);
    EXPECT_EQ (s.envelope.sustain, 1.0);
    EXPECT_EQ (s.zoom, 1.0);
    EXPECT_EQ (LoopAnalysisResult().message, "No reliable loop found");
    EXPECT_EQ (s.effectiveRange(), (std::pair<int64_t, int64_t> { 0, 0 }));
}

TEST (SampleState, EffectiveRange)
{
    SampleState s;
    s.file = fileWithFrames (1000);
    // The outer end lies before the start here, yet a trimmed range still holds one frame: 500 to
    // 501. A start past the end of the file is pulled back to the last frame, which gives 999 to
    // 1000.
    s.loop = { 500, 500, 500, 400 };
    s.trim = true;
    EXPECT_EQ (s.effectiveRange(), (std::pair<int64_t, int64_t> { 500, 501 }));
    s.trim = false;
    EXPECT_EQ (s.effectiveRange(), (std::pair<int64_t, int64_t> { 0, 1000 }));
    s.trim = true;
    s.loop = { 2000, 2000, 2000, 3000 };
    EXPECT_EQ (s.effectiveRange(), (std::pair<int64_t, int64_t> { 999, 1000 }));
    s.loop = { 100, 100, 100, 300 };
    EXPECT_EQ (s.effectiveRange(), (std::pair<int64_t, int64_t> { 100, 300 }));
}

TEST (SampleState, EffectiveLoopUsesSelectedCandidate)
{
    SampleState s;
    s.loop = { 0, 10, 20, 100 };
    auto result = std::make_shared<LoopAnalysisResult>();
    result->candidates.push_back ({ 30, 60 });
    result->candidates.push_back ({ 40, 80 });
    s.analysisResult = result;
    s.selectedCandidate = 1;
    EXPECT_EQ (effectiveLoopModel (s), (LoopModel { 0, 10, 20, 100 }));
    s.candidateInUse = true;
    // The candidate replaces just the two inner points; the outer 0 and 100 stay. An index outside
    // the list, such as 2 or -1, falls back to the state's own loop.
    EXPECT_EQ (effectiveLoopModel (s), (LoopModel { 0, 40, 80, 100 }));
    s.selectedCandidate = 2;
    EXPECT_EQ (effectiveLoopModel (s), (LoopModel { 0, 10, 20, 100 }));
    s.selectedCandidate = -1;
    EXPECT_EQ (effectiveLoopModel (s), (LoopModel { 0, 10, 20, 100 }));
}

TEST (SampleState, IsSameEdit)
{
    SampleState a;
    a.file = fileWithFrames (100);
    a.loop = { 0, 10, 20, 100 };
    auto b = a;
    EXPECT_TRUE (a.isSameEdit (b));

    a.busy = true;
    EXPECT_FALSE (a.isSameEdit (b));
    a.busy = false;
    a.jobRunning = true;
    EXPECT_FALSE (a.isSameEdit (b));
    a.jobRunning = false;

    b.file = std::make_shared<AudioFileModel> (*a.file); // equal content, another file
    EXPECT_FALSE (a.isSameEdit (b));
    b.file = a.file;
    b.loop.loopEnd = 21;
    EXPECT_FALSE (a.isSameEdit (b));

    SampleState empty;
    // Without a file there is no edit to compare, so even a state and itself do not match.
    EXPECT_FALSE (empty.isSameEdit (empty));
}

TEST (AdoptFileLoop, TakesOnlyUsableLoopsInsideTheFile)
{
    EmbeddedLoop stored;
    stored.start = 100;
    stored.end = 1000;
    stored.usable = true;

    // The outer points widen to contain the adopted loop: start drops from 200 to 100 and end
    // rises from 500 to 1000. A loop end equal to the file length is accepted.
    LoopModel m { 200, 0, 0, 500 };
    EXPECT_TRUE (adoptFileLoop (m, stored, 1000));
    EXPECT_EQ (m, (LoopModel { 100, 100, 1000, 1000 }));

    // A refused loop must leave the model exactly as it was, so callers can go on using it.
    const LoopModel before { 0, 0, 0, 1000 };
    struct Case { int64_t start, end; bool usable; };
    const Case refused[] = { { 500, 500, true }, { -1, 500, true }, { 0, 1001, true }, { 0, 500, false } };
    for (const auto& c : refused)
    {
        auto copy = before;
        stored.start = c.start;
        stored.end = c.end;
        stored.usable = c.usable;
        EXPECT_FALSE (adoptFileLoop (copy, stored, 1000));
        EXPECT_EQ (copy, before);
    }
    auto copy = before;
    EXPECT_FALSE (adoptFileLoop (copy, std::nullopt, 1000));
}

TEST (InstrumentEnvelope, Bounds)
{
    EXPECT_TRUE ((InstrumentEnvelope { 15, 90, 1, 90 }).isValid());
    EXPECT_TRUE (InstrumentEnvelope().isValid());
    EXPECT_FALSE ((InstrumentEnvelope { 15.0001, 0, 1, 0 }).isValid());
    // NaN fails every ordered comparison, so a bounds check that only looks for values above the
    // limit would let it through.
    EXPECT_FALSE ((InstrumentEnvelope { std::nan (""), 0, 1, 0 }).isValid());
    EXPECT_FALSE ((InstrumentEnvelope { 0, 0, 1.5, 0 }).isValid());
    EXPECT_FALSE ((InstrumentEnvelope { 0, std::numeric_limits<double>::infinity(), 1, 0 }).isValid());
    EXPECT_FALSE ((InstrumentEnvelope { 0, 0, 1, -0.1 }).isValid());
}

TEST (ExportItem, MadeFromState)
{
    SampleState s;
    EXPECT_TRUE (makeExportItem (s).media.empty());
    auto file = fileWithFrames (10);
    file->path = "/x/y.wav";
    file->sha256 = std::string (64, 'a');
    s.file = file;
    s.name = "Piano";
    const auto item = makeExportItem (s);
    EXPECT_EQ (item.media, std::filesystem::path ("/x/y.wav"));
    EXPECT_EQ (item.sha256, std::string (64, 'a'));
    EXPECT_EQ (item.state.name, "Piano");
}
}
