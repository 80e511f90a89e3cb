/*
 * Checks how an edit state and an optional tempo preview are turned into one snapshot for
 * playback, and how a fixed-size ring passes values on in order. The snapshot tests start from one
 * shared state whose regions and crossfades all differ, so a value taken from the wrong place
 * shows. They then change that state step by step and build a new snapshot each time.
 */
#include "core/AudioFileModel.h"
#include "core/PlaybackSnapshot.h"
#include "core/SpscRing.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
SampleState stateWithCandidates()
{
    auto model = std::make_shared<AudioFileModel>();
    model->audio = test::makeAsset (1, 10000, 44100.0, [] (int, int64_t) { return 0.0f; });
    SampleState s;
    s.file = model;
    s.loop = { 100, 1000, 2000, 9000 };
    s.crossfade = { 10, 0, 0 };
    s.candidateCrossfade = { 20, 1, 1 };
    auto result = std::make_shared<LoopAnalysisResult>();
    result->candidates.resize (2);
    result->candidates[0].loopStart = 3000;
    result->candidates[0].loopEnd = 4000;
    result->candidates[1].loopStart = 5000;
    result->candidates[1].loopEnd = 7000;
    s.analysisResult = result;
    s.selectedCandidate = 1;
    s.revision = 42;
    return s;
}
}

TEST (PlaybackSnapshot, CarriesTheStateThatIsHeard)
{
    auto s = stateWithCandidates();
    auto snap = makePlaybackSnapshot (s, std::nullopt);
    EXPECT_EQ (snap->model, s.file);
    EXPECT_EQ (snap->region, s.loop);
    // Start and End come from the sample's region, the loop points from the selected candidate.
    EXPECT_EQ (snap->candidateRegion, (LoopModel { 100, 5000, 7000, 9000 }));
    EXPECT_EQ (snap->crossfade.fade, 10);
    EXPECT_EQ (snap->revision, 42u);
    EXPECT_EQ (snap->gain, 1.0);
    EXPECT_TRUE (snap->loopEnabled);
    EXPECT_FALSE (snap->tempoPreview);

    s.candidateInUse = true;
    s.selectedCandidate = 7; // out of range: the region stays
    s.normalize = { 2.0, 0.25, -1.0, true, std::nullopt };
    s.mapping = SampleMapping {};
    snap = makePlaybackSnapshot (s, std::nullopt);
    EXPECT_EQ (snap->candidateRegion, s.loop);
    // The candidate crossfade applies because a candidate is in use, even though index 7 is past
    // the two candidates there are.
    EXPECT_EQ (snap->crossfade.fade, 20);
    EXPECT_EQ (snap->gain, 0.25);
    EXPECT_FALSE (snap->loopEnabled);
}

TEST (PlaybackSnapshot, TempoFieldsOnlyForTheSameEdit)
{
    auto s = stateWithCandidates();
    TempoPreview preview;
    preview.state = s;
    preview.bpm = 96.0;
    preview.downbeatSeconds = 0.25;

    auto snap = makePlaybackSnapshot (s, preview);
    EXPECT_TRUE (snap->tempoPreview);
    // The loop points equal Start and End, so the region to repeat is the whole range.
    EXPECT_EQ (snap->tempoRegion, (LoopModel { 100, 100, 9000, 9000 }));
    EXPECT_EQ (snap->tempoBpm, 96.0);
    EXPECT_EQ (snap->tempoDownbeat, 0.25);

    preview.loopRange = true;
    EXPECT_EQ (makePlaybackSnapshot (s, preview)->tempoRegion, (LoopModel { 1000, 1000, 2000, 2000 }));
    s.candidateInUse = true;
    // The preview counts only while its state equals the one passed in, so it is copied again
    // after the change.
    preview.state = s;
    EXPECT_EQ (makePlaybackSnapshot (s, preview)->tempoRegion, (LoopModel { 5000, 5000, 7000, 7000 }));

    s.loop.loopStart = 1100; // edited since the audition started
    s.candidateInUse = false;
    // The preview still holds loop start 1000 and a candidate in use, so the states differ and the
    // tempo fields keep their defaults.
    snap = makePlaybackSnapshot (s, preview);
    EXPECT_FALSE (snap->tempoPreview);
    EXPECT_EQ (snap->tempoBpm, 0.0);
    EXPECT_EQ (snap->tempoRegion, LoopModel {});
}

TEST (SpscRing, HoldsOneFewerThanItsSlots)
{
    SpscRing<int, 8> ring;
    EXPECT_TRUE (ring.empty());
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE (ring.push (i));
    EXPECT_TRUE (ring.full());
    EXPECT_FALSE (ring.push (99)); // dropped
    int v = -1;
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_TRUE (ring.pop (v));
        EXPECT_EQ (v, i);
    }
    EXPECT_FALSE (ring.pop (v));
    // Wrapping around the end keeps the order.
    for (int round = 0; round < 3; ++round)
    {
        // Seven values went through before these three, ten in all for eight slots, so at least
        // one slot is reused.
        EXPECT_TRUE (ring.push (round));
        ASSERT_TRUE (ring.pop (v));
        EXPECT_EQ (v, round);
    }
}
}
