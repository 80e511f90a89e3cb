#include "analysis/LoopSearch.h"
#include "analysis/RhythmicLoops.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
const char* const noneMessage = "No rhythmic loop found at this BPM / bar length";
const char* const foundMessage = "Rhythm proposals at supplied BPM; check the downbeat by auditioning. Crossfade off to preserve timing.";

// Short clicks every `spacing` frames, the first at frame `first`; silence between.
std::shared_ptr<velmorance::AudioAsset> clicks (int64_t frames, double rate, int64_t spacing, int64_t first = 0)
{
    return makeAsset (2, frames, rate, [=] (int, int64_t i)
    {
        if (i < first)
            return 0.0f;
        const auto n = (i - first) % spacing;
        return n < 200 ? float ((n % 2 == 0 ? 0.8 : -0.8) * std::exp (-double (n) / 40.0)) : 0.0f;
    });
}

// One decaying click (as above) starting at each of `starts`, repeating every `period` frames when given.
std::shared_ptr<velmorance::AudioAsset> clicksAt (int64_t frames, double rate, std::vector<int64_t> starts, int64_t period = 0)
{
    return makeAsset (1, frames, rate, [=] (int, int64_t i)
    {
        const auto at = period > 0 ? i % period : i;
        for (const auto start : starts)
            if (at >= start && at - start < 200)
            {
                const auto n = at - start;
                return float ((n % 2 == 0 ? 0.8 : -0.8) * std::exp (-double (n) / 40.0));
            }
        return 0.0f;
    });
}

AnalysisOptions rhythm (double bpm, int beats, int note, int bars)
{
    AnalysisOptions o;
    o.mode = 1;
    o.bpm = bpm;
    o.beatsPerBar = beats;
    o.noteValue = note;
    o.bars = bars;
    return o;
}

LoopAnalysisResult propose (const velmorance::AudioAsset& asset, int64_t from, int64_t to, const AnalysisOptions& options,
                            const std::atomic<bool>* cancel = nullptr)
{
    return proposeRhythmicLoops (initLoopAnalysisResult(), asset, { from, from, to, to }, cancel, options);
}
}

TEST (RhythmicLoops, LoopLengthFollowsTempoMeterAndBars)
{
    struct Row { double rate; AnalysisOptions options; int64_t length; };
    const Row rows[] = { { 44100.0, rhythm (120.0, 4, 4, 1), 88200 }, { 48000.0, rhythm (120.0, 6, 8, 2), 144000 } };
    for (const auto& row : rows)
    {
        const auto beat = int64_t (row.rate / 2.0);
        const auto asset = clicks (row.length * 3, row.rate, beat / 2);
        const auto r = propose (*asset, 0, asset->frameCount(), row.options);
        ASSERT_FALSE (r.candidates.empty());
        EXPECT_EQ (r.message, foundMessage);
        for (const auto& c : r.candidates)
            EXPECT_EQ (c.loopEnd - c.loopStart, row.length);
    }
}

TEST (RhythmicLoops, OptionsOutOfBoundsProposeNothing)
{
    const auto asset = clicks (48000 * 8, 48000.0, 6000);
    for (const auto& options : { rhythm (19.9, 4, 4, 1), rhythm (400.5, 4, 4, 1), rhythm (120, 0, 4, 1), rhythm (120, 13, 4, 1),
                                 rhythm (120, 4, 2, 1), rhythm (120, 4, 16, 1), rhythm (120, 4, 4, 0), rhythm (120, 4, 4, 17),
                                 rhythm (std::nan (""), 4, 4, 1) })
    {
        const auto r = propose (*asset, 0, asset->frameCount(), options);
        EXPECT_TRUE (r.candidates.empty());
        EXPECT_EQ (r.message, noneMessage);
        EXPECT_FALSE (r.cancelled);
    }
}

TEST (RhythmicLoops, RangeMustHoldOneLoop)
{
    // 120 bpm 4/4 at 48 kHz: one bar is 96000 frames.
    const auto asset = clicks (48000 * 4, 48000.0, 6000);
    EXPECT_TRUE (propose (*asset, 0, 95999, rhythm (120, 4, 4, 1)).candidates.empty());
    const auto exact = propose (*asset, 0, 96000, rhythm (120, 4, 4, 1));
    ASSERT_EQ (exact.candidates.size(), 1u);
    EXPECT_EQ (exact.candidates[0].loopStart, 0);
}

TEST (RhythmicLoops, NoAttackNoProposal)
{
    const auto tone = makeAsset (1, 48000 * 4, 48000.0, [] (int, int64_t i) { return float (0.5 * std::sin (double (i) * 0.05)); });
    const auto r = propose (*tone, 0, tone->frameCount(), rhythm (120, 4, 4, 1));
    EXPECT_TRUE (r.candidates.empty());
    EXPECT_EQ (r.message, noneMessage);
    const auto silence = makeAsset (1, 48000 * 4, 48000.0, [] (int, int64_t) { return 0.0f; });
    EXPECT_TRUE (propose (*silence, 0, silence->frameCount(), rhythm (120, 4, 4, 1)).candidates.empty());
}

TEST (RhythmicLoops, OnGridWithRepeatingEnvelopeScoresFull)
{
    // Sixteenth-note clicks at 120 bpm (6000 frames at 48 kHz), first one after the range start.
    const auto asset = clicks (48000 * 6, 48000.0, 6000, 3000);
    const auto r = propose (*asset, 0, asset->frameCount(), rhythm (120, 4, 4, 1));
    ASSERT_EQ (r.candidates.size(), 5u);
    EXPECT_DOUBLE_EQ (r.candidates[0].score, 100.0);
    for (size_t i = 0; i < r.candidates.size(); ++i)
    {
        const auto& c = r.candidates[i];
        EXPECT_EQ (c.crossfadeLength, 0);
        EXPECT_EQ (c.crossfadeQuality, 1.0);
        EXPECT_EQ (c.crossfadeMethod, 1);
        EXPECT_EQ (c.overall, 0.0);
        // Every detected click starts 1 ms before the click itself.
        EXPECT_EQ ((c.loopStart + 48 - 3000) % 6000, 0) << c.loopStart;
        if (i > 0)
        {
            EXPECT_GE (r.candidates[i - 1].score, c.score);
            if (r.candidates[i - 1].score == c.score)
                EXPECT_LT (r.candidates[i - 1].loopStart, c.loopStart);
        }
    }
}

TEST (RhythmicLoops, AttackTooSoonAfterAnotherIsIgnored)
{
    // At 120 bpm a beat is 24000 frames, so attacks within 3600 frames of the last onset are ignored.
    // Pairs of clicks 1000 frames apart: the second of each pair never starts a loop.
    const auto asset = makeAsset (1, 48000 * 6, 48000.0, [] (int, int64_t i)
    {
        const auto n = i % 12000;
        const auto local = n >= 5000 ? n - 5000 : n - 4000;
        return n >= 4000 && local < 200 ? float (0.8 * std::exp (-double (local) / 40.0)) : 0.0f;
    });
    const auto r = propose (*asset, 0, asset->frameCount(), rhythm (120, 4, 4, 1));
    ASSERT_FALSE (r.candidates.empty());
    for (const auto& c : r.candidates)
        EXPECT_NE ((c.loopStart + 48) % 12000, 5000) << c.loopStart;
}

TEST (RhythmicLoops, CancelStopsTheScan)
{
    const auto asset = clicks (48000 * 4, 48000.0, 6000);
    const std::atomic<bool> cancel { true };
    const auto r = propose (*asset, 0, asset->frameCount(), rhythm (120, 4, 4, 1), &cancel);
    EXPECT_TRUE (r.cancelled);
    EXPECT_TRUE (r.candidates.empty());
}

TEST (RhythmicLoops, AnAttackMustFollowTheLastOnsetByMoreThanFifteenPercentOfABeat)
{
    // 100 bpm at 48 kHz: a beat is 28800 frames, 0.15 beat exactly 4320.
    // A click in mid-block has its onset 48 frames (1 ms) before it; the
    // attack of a click at the start of block 150 (frame 14400) counts only
    // when its block starts more than 4320 frames after that onset. A third
    // click gives every loop two onsets, so each accepted onset starts one.
    struct Case
    {
        int64_t previousClick;
        bool kept;
    };
    for (const auto& c : { Case { 14400 + 48 - 4320, false }, Case { 14400 + 48 - 4321, true } })
    {
        const auto asset = clicksAt (130000, 48000.0, { c.previousClick, 14400, 40032 });
        const auto r = propose (*asset, 0, asset->frameCount(), rhythm (100, 4, 4, 1));
        ASSERT_FALSE (r.candidates.empty()) << c.previousClick;
        const auto startsAtPreviousClick = std::any_of (r.candidates.begin(), r.candidates.end(), [&] (const LoopCandidate& p)
        {
            return p.loopStart == c.previousClick - 48;
        });
        EXPECT_TRUE (startsAtPreviousClick) << c.previousClick;
        const auto startsAtAttack = std::any_of (r.candidates.begin(), r.candidates.end(), [] (const LoopCandidate& p)
        {
            return p.loopStart == 14400 - 48;
        });
        EXPECT_EQ (startsAtAttack, c.kept) << c.previousClick;
        EXPECT_EQ (r.candidates.size(), c.kept ? 3u : 2u) << c.previousClick;
    }
}

TEST (RhythmicLoops, EnvelopeDifferenceNeedsMoreThanTwoBlockPairs)
{
    // 100 bpm 4/4 at 48 kHz: one bar is 115200 frames, 1200 blocks of 96.
    // Clicks 1 ms after the range start and one sixteenth later repeat every
    // bar, so the loop from the range start is on the grid and its envelope
    // at the end matches the start. Only the blocks up to the range end pair
    // up: two blocks past the loop end give two pairs (no measure, 0.15),
    // three give three (the envelopes are equal: 0).
    struct Case
    {
        int64_t blocksPastTheEnd;
        double score;
    };
    const auto asset = clicksAt (116000, 48000.0, { 48, 7248 }, 115200);
    for (const auto& c : { Case { 2, 100.0 * (1.0 - 0.35 * 0.15) }, Case { 3, 100.0 } })
    {
        const auto r = propose (*asset, 0, 115200 + c.blocksPastTheEnd * 96, rhythm (100, 4, 4, 1));
        ASSERT_EQ (r.candidates.size(), 1u) << c.blocksPastTheEnd;
        EXPECT_EQ (r.candidates[0].loopStart, 0);
        EXPECT_DOUBLE_EQ (r.candidates[0].score, c.score) << c.blocksPastTheEnd;
        EXPECT_DOUBLE_EQ (r.candidates[0].sampleMismatch, c.blocksPastTheEnd > 2 ? 0.0 : 0.15) << c.blocksPastTheEnd;
    }
}
