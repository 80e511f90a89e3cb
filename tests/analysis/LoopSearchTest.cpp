/*
 * Checks the loop search and its building blocks on synthetic audio whose right answers can be
 * worked out by hand. Tones with an exact period, silence and click trains go through findLoops,
 * and expectEmpty covers the runs that must find nothing. Several cases pass a cancel flag that is
 * already set, so the cancelled field shows how far the call got and the long search is skipped.
 * The remaining cases call the minimum length, seam cost and anchor filter functions directly.
 */
#include "analysis/LoopSearch.h"
#include "analysis/RhythmicLoops.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
// A steady tone whose period is exactly 100 frames at 44.1 kHz, with a few partials
// and a slightly different right channel.
std::shared_ptr<velmorance::AudioAsset> steadyTone (int64_t frames, double rate = 44100.0)
{
    return makeAsset (2, frames, rate, [] (int c, int64_t i)
    {
        // Taking i % 100 before the conversion makes frames 100 apart bit-identical, so a loop of
        // whole periods matches without any rounding drift.
        const auto phase = 2.0 * M_PI * double (i % 100) / 100.0;
        const auto v = 0.3 * std::sin (phase) + 0.12 * std::sin (2.0 * phase + 0.3) + 0.05 * std::sin (3.0 * phase + 1.0);
        return float (c == 0 ? v : 0.8 * v);
    });
}

// Slow vibrato and a little deterministic noise, so that seams are not all alike.
std::shared_ptr<velmorance::AudioAsset> livelyTone (int64_t frames)
{
    std::vector<double> phase (static_cast<size_t> (frames));
    double p = 0.0;
    for (int64_t i = 0; i < frames; ++i)
    {
        // The phase is accumulated because the frequency changes from frame to frame; it swings
        // 0.4 percent either side of 261 Hz, once every two seconds.
        p += 2.0 * M_PI * 261.0 * (1.0 + 0.004 * std::sin (2.0 * M_PI * 0.5 * double (i) / 44100.0)) / 44100.0;
        phase[static_cast<size_t> (i)] = p;
    }
    return makeAsset (2, frames, 44100.0, [&] (int c, int64_t i)
    {
        const auto x = phase[static_cast<size_t> (i)];
        // The noise depends on the frame and channel alone, so each run sees the same samples. The
        // top 24 bits scale to -0.5..0.5, which ends up as at most 0.001 in the signal.
        const auto hash = static_cast<uint32_t> (i * 2654435761u + uint32_t (c) * 40503u);
        const auto grain = double (hash >> 8) / 16777216.0 - 0.5;
        return float ((c == 0 ? 0.3 : 0.25) * (std::sin (x) + 0.4 * std::sin (2.0 * x)) + 0.002 * grain);
    });
}

LoopModel whole (const velmorance::AudioAsset& asset)
{
    return { 0, 0, asset.frameCount(), asset.frameCount() };
}

void expectEmpty (const LoopAnalysisResult& r, bool cancelled)
{
    EXPECT_TRUE (r.candidates.empty());
    EXPECT_EQ (r.message, "No reliable loop found");
    EXPECT_EQ (r.cancelled, cancelled);
}
}

TEST (MinimumLoopLength, ClampsAQuarterOfTheRange)
{
    // A quarter of 20000 is 5000, raised to the floor of 11025 frames, a quarter second. For 10000
    // that floor exceeds the range, so the range itself is returned. A quarter of 1000000 is cut
    // to 176400, four seconds, while 25000 lies between the limits and stays.
    EXPECT_EQ (minimumLoopLength (44100.0, 20000), 11025);
    EXPECT_EQ (minimumLoopLength (44100.0, 10000), 10000);
    EXPECT_EQ (minimumLoopLength (44100.0, 1000000), 176400);
    EXPECT_EQ (minimumLoopLength (44100.0, 100000), 25000);
    EXPECT_EQ (minimumLoopLength (0.0, 100000), 0);
    EXPECT_EQ (minimumLoopLength (44100.0, 0), 0);
}

TEST (FindLoops, ShortestSearchedRangeAtEachRate)
{
    // A set cancel flag shows whether the search got past its size checks.
    const std::atomic<bool> cancel { true };
    struct Row { double rate; int64_t shortest; };
    for (const auto row : { Row { 8000.0, 2800 }, Row { 44100.0, 15434 }, Row { 96000.0, 33600 } })
    {
        // The audio is longer than the range, so the range alone decides. The limit is 0.35
        // seconds truncated to frames; at 44100 the product lands just under 15435 in double
        // arithmetic, hence 15434.
        const auto tone = steadyTone (row.shortest + 1000, row.rate);
        LoopModel tooShort { 0, 0, row.shortest - 1, row.shortest - 1 };
        expectEmpty (findLoops (*tone, tooShort, &cancel, {}), false);
        LoopModel justLongEnough { 0, 0, row.shortest, row.shortest };
        expectEmpty (findLoops (*tone, justLongEnough, &cancel, {}), true);
    }
}

TEST (FindLoops, UnusableAudioGivesTheEmptyResult)
{
    const auto silence = makeAsset (2, 88200, 44100.0, [] (int, int64_t) { return 0.0f; });
    auto range = whole (*silence);
    expectEmpty (findLoops (*silence, range, nullptr, {}), false);

    // Audible sound at a valid rate, so the channel count is the one reason for an empty result.
    const auto three = makeAsset (3, 88200, 44100.0, [] (int, int64_t i) { return float (std::sin (double (i) * 0.06)); });
    range = whole (*three);
    expectEmpty (findLoops (*three, range, nullptr, {}), false);

    // Dereferencing copies the asset, so the rate can be zeroed on a local value.
    auto noRate = *steadyTone (88200);
    noRate.sampleRate = 0.0;
    range = whole (noRate);
    expectEmpty (findLoops (noRate, range, nullptr, {}), false);
}

TEST (FindLoops, RangeIsClampedInPlace)
{
    const auto tone = steadyTone (50000);
    LoopModel range { -100, 10, 90000, 120000 };
    const std::atomic<bool> cancel { true };
    findLoops (*tone, range, &cancel, {});
    EXPECT_EQ (range, (LoopModel { 0, 10, 50000, 50000 }));
}

TEST (FindLoops, SteadyToneGivesWholePeriodLoops)
{
    const auto tone = steadyTone (3 * 44100);
    auto range = whole (*tone);
    const auto r = findLoops (*tone, range, nullptr, {});
    ASSERT_FALSE (r.candidates.empty());
    EXPECT_LE (r.candidates.size(), 5u);
    EXPECT_EQ (r.message, "Sustain candidates found - relative scores; audition before applying.");
    EXPECT_FALSE (r.cancelled);

    // Gives 5292 frames here, since 132300 / 30 is only 4410. Two loops count as duplicates when
    // both their starts and their ends are closer than this; sharing one end is allowed.
    const auto sep = std::max<int64_t> (int64_t (0.12 * 44100.0), tone->frameCount() / 30);
    for (size_t i = 0; i < r.candidates.size(); ++i)
    {
        const auto& c = r.candidates[i];
        EXPECT_EQ ((c.loopEnd - c.loopStart) % 100, 0) << c.loopStart << ".." << c.loopEnd;
        EXPECT_GE (c.score, 50.0);
        EXPECT_LE (c.score, 100.0);
        EXPECT_EQ (c.crossfadeMethod, 1);
        EXPECT_GE (c.loopEnd - c.loopStart, minimumLoopLength (44100.0, tone->frameCount()));
        if (i > 0)
            EXPECT_GE (r.candidates[i - 1].score, c.score);
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE (std::abs (r.candidates[j].loopStart - c.loopStart) < sep
                          && std::abs (r.candidates[j].loopEnd - c.loopEnd) < sep);
    }
}

TEST (FindLoops, TargetLengthKeepsLoopsNearIt)
{
    const auto tone = livelyTone (3 * 44100);
    AnalysisOptions options;
    options.targetLoopSeconds = 1.2;
    auto range = whole (*tone);
    const auto r = findLoops (*tone, range, nullptr, options);
    ASSERT_FALSE (r.candidates.empty());
    for (const auto& c : r.candidates)
    {
        // The tolerance is 15 percent of the target but at least 0.15 seconds. For 1.2 seconds
        // that is 0.18, so lengths from 1.02 to 1.38 seconds pass.
        const auto seconds = double (c.loopEnd - c.loopStart) / 44100.0;
        EXPECT_GE (seconds, 1.2 - 0.18 - 1e-9);
        EXPECT_LE (seconds, 1.2 + 0.18 + 1e-9);
    }
}

TEST (FindLoops, CancelBeforeTheCall)
{
    const auto tone = steadyTone (3 * 44100);
    auto range = whole (*tone);
    const std::atomic<bool> cancel { true };
    expectEmpty (findLoops (*tone, range, &cancel, {}), true);
}

TEST (FindLoops, RhythmModeHandsOverTheClampedRange)
{
    const auto clicks = makeAsset (1, 200000, 48000.0, [] (int, int64_t i) { return i % 6000 < 40 ? 0.8f : 0.0f; });
    AnalysisOptions options;
    options.mode = 1;
    LoopModel range { 0, 0, 150000, 900000 };
    const auto viaSearch = findLoops (*clicks, range, nullptr, options);
    // The direct call gets the range with 900000 already cut to the 200000 frames of audio, so
    // equal results show that findLoops clamps before handing over.
    const auto direct = proposeRhythmicLoops (initLoopAnalysisResult(), *clicks, { 0, 0, 150000, 200000 }, nullptr, options);
    ASSERT_EQ (viaSearch.candidates.size(), direct.candidates.size());
    // Without this, two empty lists would compare equal and the case would prove nothing.
    EXPECT_FALSE (direct.candidates.empty());
    EXPECT_EQ (viaSearch.message, direct.message);
    for (size_t i = 0; i < direct.candidates.size(); ++i)
    {
        EXPECT_EQ (viaSearch.candidates[i].loopStart, direct.candidates[i].loopStart);
        EXPECT_EQ (viaSearch.candidates[i].score, direct.candidates[i].score);
    }
}

TEST (SeamCost, MatchingSeamCostsNothingAndAStepCosts)
{
    const auto tone = steadyTone (44100);
    // The ends are 20000 frames apart, exactly 200 periods, so both sides of the seam hold the
    // same samples.
    const auto matched = seamCostWithContext (*tone, 10000, 30000, 264);
    EXPECT_NEAR (matched.cost, 0.0, 1e-9);
    // 50 extra frames are half a period, which flips the sign of the first and third partials and
    // leaves the second unchanged.
    const auto shifted = seamCost (*tone, 10000, 30050, 32);
    EXPECT_GT (shifted.sampleMismatch, 0.5);
    EXPECT_GT (shifted.jumpMismatch, 0.0);
    EXPECT_NEAR (shifted.cost, 0.65 * shifted.sampleMismatch + 0.18 * shifted.levelMismatch
                               + 0.10 * shifted.slopeMismatch + 0.07 * shifted.jumpMismatch, 1e-12);
}

TEST (AnchorFilters, DropQuietAndUnstableAnchorsKeepingOrder)
{
    std::vector<AnchorPoint> anchors (6);
    // Anchors 1 and 4 are steady but quiet, while 3 and 5 are loud but unstable, so each limit is
    // tried on its own. The strict filter rejects 1 and 3; the loose one accepts them and still
    // rejects 4 and 5.
    const double rms[] = { 1.0, 0.3, 0.5, 0.9, 0.19, 0.8 };
    const double instability[] = { 0.1, 0.1, 0.5, 0.36, 0.1, 0.7 };
    // The position equals the index, so the survivors and their order can be read from it.
    for (size_t i = 0; i < anchors.size(); ++i)
        anchors[i] = { int64_t (i), rms[i], instability[i], {} };
    auto strict = anchors;
    filterAnchorPointsStrict (strict, 1.0);
    ASSERT_EQ (strict.size(), 1u);
    EXPECT_EQ (strict[0].position, 0);
    auto loose = anchors;
    filterAnchorPointsLoose (loose, 1.0);
    ASSERT_EQ (loose.size(), 4u);
    EXPECT_EQ (loose[0].position, 0);
    EXPECT_EQ (loose[1].position, 1);
    EXPECT_EQ (loose[2].position, 2);
    EXPECT_EQ (loose[3].position, 3);
}
