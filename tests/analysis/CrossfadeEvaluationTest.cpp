/*
 * Pins down how a loop seam with a given crossfade is scored and how the best fade for a loop is
 * chosen. Synthetic tones, ramps and noise go to evaluateCrossfade with a loop start, a loop end
 * and settings in the order fade length, curve, method, and come back as a CrossfadeSuggestion
 * holding a quality and the measures beside it. CrossfadeEvaluator gives the same answers when
 * kept for many settings, and can also do so in stages: measureBeforeSpectrum first, then
 * addSpectralChange for each channel. The suggestCrossfade tests cover the choice between a fade
 * and the bare seam.
 */
#include "analysis/CrossfadeEvaluation.h"
#include "analysis/CrossfadeSuggestion.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
// 441 Hz at 44.1 kHz: one period is exactly 100 frames, shorter than the 441-frame context.
std::shared_ptr<velmorance::AudioAsset> periodicTone (int channels = 1, int64_t frames = 88200)
{
    // Taking i % 100 before the sine makes every period repeat bit for bit, so two points a whole
    // number of periods apart hold identical samples.
    return makeAsset (channels, frames, 44100.0, [] (int c, int64_t i)
    {
        const auto phase = 2.0 * M_PI * double (i % 100) / 100.0;
        return float ((c == 0 ? 0.5 : 0.3) * std::sin (phase) + 0.1 * std::sin (2.0 * phase));
    });
}

std::shared_ptr<velmorance::AudioAsset> noise (int64_t frames)
{
    // The fixed seed repeats the same noise in each run. Samples are drawn into a vector first, so
    // the value of a frame does not depend on the order in which makeAsset asks for them.
    std::mt19937 random (11);
    std::normal_distribution<float> value (0.0f, 0.2f);
    std::vector<float> samples (static_cast<size_t> (frames));
    for (auto& s : samples)
        s = value (random);
    return makeAsset (1, frames, 44100.0, [&] (int, int64_t i) { return samples[size_t (i)]; });
}

// Compares doubles exactly, not within a tolerance: reusing or staging an evaluator may not change
// even the last bit.
void expectSame (const CrossfadeSuggestion& x, const CrossfadeSuggestion& y)
{
    EXPECT_TRUE (x.settings.isSameAs (y.settings));
    EXPECT_EQ (x.peak, y.peak);
    EXPECT_EQ (x.curvatureExcess, y.curvatureExcess);
    EXPECT_EQ (x.quality, y.quality);
    EXPECT_EQ (x.jump, y.jump);
    EXPECT_EQ (x.levelDeviation, y.levelDeviation);
    EXPECT_EQ (x.spectralChange, y.spectralChange);
    EXPECT_EQ (x.slopeChange, y.slopeChange);
    EXPECT_EQ (x.balanceShift, y.balanceShift);
}
}

TEST (EvaluateCrossfade, SeamlessBareLoopIsPerfect)
{
    const auto tone = periodicTone();
    // The loop is 20000 frames, exactly 200 periods, and the fade is 0, so the sample after the
    // jump is the one that would have followed anyway.
    const auto r = evaluateCrossfade (*tone, 10000, 30000, { 0, 0, 1 });
    EXPECT_NEAR (r.jump, 0.0, 1e-9);
    EXPECT_NEAR (r.slopeChange, 0.0, 1e-9);
    EXPECT_NEAR (r.quality, 1.0, 1e-9);
    EXPECT_EQ (r.levelDeviation, 0.0);
    // The second partial lifts the true peak to about 0.53, hence the wide tolerance.
    EXPECT_NEAR (r.peak, 0.5, 0.1);
}

TEST (EvaluateCrossfade, StepAtTheSeamLowersTheQuality)
{
    // A slow ramp with a large step between loop end and loop start.
    const auto ramp = makeAsset (1, 44100, 44100.0, [] (int, int64_t i) { return float (double (i) / 44100.0); });
    // The plain difference between frames 30000 and 10000 is 20000 / 44100, about 0.45. Since jump
    // must exceed 0.5, it is not that raw difference.
    const auto r = evaluateCrossfade (*ramp, 10000, 30000, { 0, 0, 1 });
    EXPECT_GT (r.jump, 0.5);
    EXPECT_LT (r.quality, 0.6);

    // A corner as sharp as those the recording has nearby is tolerated.
    const auto zigzag = makeAsset (1, 44100, 44100.0, [] (int, int64_t i) { return i % 2 == 0 ? 0.3f : -0.3f; });
    // The loop length is even, so the alternation carries on across the seam, and its step of 0.6
    // is the same as between any two neighbouring frames.
    EXPECT_NEAR (evaluateCrossfade (*zigzag, 10000, 30000, { 0, 0, 1 }).quality, 1.0, 1e-9);
}

TEST (EvaluateCrossfade, LongestFadeDependsOnTheMethod)
{
    const auto tone = periodicTone();
    // Sustain fade: at most the loop start (the loop is longer).
    EXPECT_GT (evaluateCrossfade (*tone, 5000, 30000, { 5000, 0, 1 }).quality, 0.0);
    // A sustain fade blends in the audio before the loop start, and only 5000 frames lie there. A
    // refused fade still returns the settings it was asked for, with quality and peak at 0, so the
    // result can be matched to its request.
    const auto tooLong = evaluateCrossfade (*tone, 5000, 30000, { 5001, 1, 1 });
    EXPECT_EQ (tooLong.settings.fade, 5001);
    EXPECT_EQ (tooLong.settings.curve, 1);
    EXPECT_EQ (tooLong.quality, 0.0);
    EXPECT_EQ (tooLong.peak, 0.0);
    // Overlap fade: at most half the loop.
    EXPECT_GT (evaluateCrossfade (*tone, 5000, 30000, { 12500, 0, 0 }).quality, 0.0);
    // The loop has 25000 frames, so 12500 is the last length allowed and one more is refused.
    EXPECT_EQ (evaluateCrossfade (*tone, 5000, 30000, { 12501, 0, 0 }).quality, 0.0);
    // Outside the audio, or three channels.
    EXPECT_EQ (evaluateCrossfade (*tone, 5000, 88201, { 0, 0, 1 }).quality, 0.0);
    // The loop fits well inside the 1000 frames, which leaves the third channel as the cause of
    // the refusal.
    EXPECT_EQ (evaluateCrossfade (*periodicTone (3, 1000), 100, 900, { 0, 0, 1 }).quality, 0.0);
}

TEST (EvaluateCrossfade, GainLawsAgainstCorrelatedAndUncorrelatedSignals)
{
    // Identical signals under the fade: linear keeps the level, equal power swells.
    const auto tone = periodicTone();
    // Start and end are 20000 frames apart, again whole periods, so both sides of the fade are the
    // same signal. Linear gains add up to 1 and leave it unchanged.
    const auto linear = evaluateCrossfade (*tone, 20000, 40000, { 4000, 0, 1 });
    const auto power = evaluateCrossfade (*tone, 20000, 40000, { 4000, 1, 1 });
    EXPECT_NEAR (linear.levelDeviation, 0.0, 1e-6);
    EXPECT_GT (power.levelDeviation, 0.1);
    // Equal-power gains on identical signals peak in the middle, where 0.707 + 0.707 = 1.414. The
    // deviation can therefore reach about 0.414, just under this bound.
    EXPECT_LT (power.levelDeviation, 0.42);
    EXPECT_EQ (linear.balanceShift, 0.0); // mono

    // Uncorrelated signals of equal level: the other way round.
    const auto hiss = noise (88200);
    // For unrelated signals the powers add, not the amplitudes. Halfway through, linear gains of
    // 0.5 each leave about 0.707 of the level, while equal-power gains keep it near 1.
    const auto linearNoise = evaluateCrossfade (*hiss, 20000, 40000, { 4000, 0, 1 });
    const auto powerNoise = evaluateCrossfade (*hiss, 20000, 40000, { 4000, 1, 1 });
    EXPECT_GT (linearNoise.levelDeviation, powerNoise.levelDeviation);
    EXPECT_LT (powerNoise.levelDeviation, 0.1);
}

TEST (EvaluateCrossfade, RenderingFollowsPlayback)
{
    const auto hiss = noise (44100);
    const CrossfadeSettings fade { 300, 1, 1 };
    LoopModel loop { 0, 5000, 20000, 44100 };
    // Position i counts from the start of the fade. Below 0 it reads the audio leading up to the
    // fade, 0 to 299 are mixed, and from 300 it reads on from the loop start; ten frames on either
    // side catch a shifted boundary.
    for (int64_t i = -10; i < 310; ++i)
    {
        const auto played = i >= 0 && i < 300 ? hiss->crossfadedSample (0, 20000 - 300 + i, loop, fade)
                                               : hiss->sampleAt (0, i < 0 ? 20000 - 300 + i : 5000 - 300 + i);
        ASSERT_EQ (readCrossfadedSample (*hiss, 0, 5000, 20000, fade, i), played) << i;
    }
    // With i = 300 the second branch above gives 5000 - 300 + 300, so playback goes on exactly at
    // the loop start.
    EXPECT_EQ (readCrossfadedSample (*hiss, 0, 5000, 20000, fade, 300), hiss->sampleAt (0, 5000));
}

TEST (EvaluateCrossfade, ReusedEvaluatorGivesTheSameAnswers)
{
    const auto stereo = makeAsset (2, 44100, 44100.0, [] (int c, int64_t i)
    {
        return float ((c == 0 ? 0.4 : 0.2) * std::sin (double (i) * 0.0371) + 0.05 * std::sin (double (i) * 0.91));
    });
    // One evaluator serves long, short, repeated and refused fades in turn, so anything it retains
    // from one call must not reach the next. The last fade, 12001, is one frame more than the
    // audio before the loop.
    detail::CrossfadeEvaluator evaluator (*stereo, 12000, 30001);
    for (const CrossfadeSettings s : { CrossfadeSettings { 0, 0, 1 }, { 22, 0, 1 }, { 22, 1, 1 }, { 9000, 1, 1 },
                                       { 9000, 0, 1 }, { 22, 1, 1 }, { 400, 0, 0 }, { 12001, 0, 1 } })
        expectSame (evaluator.evaluate (s), evaluateCrossfade (*stereo, 12000, 30001, s));
}

TEST (EvaluateCrossfade, SpectralChangeAChannelAtATimeAndItsFloor)
{
    // Unrelated sides (noise in one channel) and alike ones (a tone in the other).
    std::mt19937 random (3);
    std::normal_distribution<float> value (0.0f, 0.2f);
    std::vector<float> hiss (44100);
    for (auto& v : hiss)
        v = value (random);
    const auto stereo = makeAsset (2, 44100, 44100.0, [&] (int c, int64_t i)
    {
        return c == 0 ? hiss[size_t (i)] : float (0.4 * std::sin (double (i) * 0.0371) + 0.05 * std::sin (double (i) * 0.91));
    });
    for (const CrossfadeSettings s : { CrossfadeSettings { 2, 1, 1 }, { 22, 0, 1 }, { 22, 1, 1 }, { 700, 0, 1 },
                                       { 5000, 1, 1 }, { 12000, 0, 1 } })
    {
        SCOPED_TRACE ("fade " + std::to_string (s.fade) + " curve " + std::to_string (s.curve));
        detail::CrossfadeEvaluator evaluator (*stereo, 12000, 30001);
        const auto whole = evaluator.evaluate (s);
        CrossfadeSuggestion staged;
        // Fills in everything but the spectral part for an array of settings, here an array of
        // one. The channels are added afterwards.
        evaluator.measureBeforeSpectrum (&s, 1, &staged);
        // The overall spectral change is at least the larger of the two channel floors, so their
        // maximum is a lower bound that needs no full measurement.
        const auto floors = std::max (evaluator.spectralChangeFloor (s, 0), evaluator.spectralChangeFloor (s, 1));
        evaluator.addSpectralChange (staged, 0, 1);
        const auto first = staged.spectralChange;
        // With one channel still to come the quality can stay or fall but not rise, so the staged
        // value is an upper bound on the final one.
        EXPECT_GE (staged.quality, whole.quality);
        evaluator.addSpectralChange (staged, 1, 2);
        expectSame (staged, whole);
        EXPECT_LE (first, whole.spectralChange);
        EXPECT_LE (floors, whole.spectralChange);
        // A floor of 0 would pass the checks above while saying nothing, so it must be positive
        // for these sides.
        EXPECT_GT (floors, 0.0);

        // Each channel alone, with its own floor under it.
        for (const int c : { 0, 1 })
        {
            CrossfadeSuggestion alone;
            evaluator.measureBeforeSpectrum (&s, 1, &alone);
            evaluator.addSpectralChange (alone, c, c + 1);
            EXPECT_LE (evaluator.spectralChangeFloor (s, c), alone.spectralChange) << "channel " << c;
        }
    }
}

TEST (FeatureDistance, HalfTheSquaredBandDifferenceCappedAtOne)
{
    FrameFeatures a, b;
    a.bands[0] = 1.0;
    b.bands[1] = 0.5;
    // Bands 0 and 1 differ by 1 and 0.5, which gives 0.5 * (1 + 0.25) = 0.625.
    EXPECT_DOUBLE_EQ (featureDistance (a, b), 0.5 * (1.0 + 0.25));
    b.bands[0] = -1.0;
    // Band 0 now differs by 2, so the sum would be 0.5 * (4 + 0.25) = 2.125 before the cap.
    EXPECT_EQ (featureDistance (a, b), 1.0);
}

TEST (SuggestCrossfade, SeamlessLoopNeedsNoFade)
{
    const auto tone = periodicTone();
    const auto r = suggestCrossfade (*tone, 10000, 30000, nullptr);
    EXPECT_TRUE (r.noDiscontinuity);
    EXPECT_EQ (r.settings.fade, 0);
    EXPECT_EQ (r.settings.method, 1);
    // The bare seam is the one variant measured; the search stops there when it finds no
    // discontinuity.
    EXPECT_EQ (r.variantsCompared, 1);
    EXPECT_NEAR (r.dryQuality, 1.0, 1e-9);
}

TEST (SuggestCrossfade, AFadeMustBeatTheBareSeamByFivePercentAndAtLeast0_002)
{
    // Costs chosen so that the differences and the margins are exact in
    // binary: 5 % of 0.625 is 0.03125, and 0.004 - 0.002 is 0.002.
    const auto justAbove = [] (double cost) { return std::nextafter (cost, 1.0); };
    struct Case
    {
        double bare, fade;
        bool proposed;
    };
    // The required gain is the larger of 5 % of the bare cost and 0.002. The two meet at a cost of
    // 0.04; below that the fixed amount decides, as for 0.03, where 5 % would be just 0.0015.
    const Case cases[] = {
        { 0.625, 0.59375, true },              // exactly 5 % better
        { 0.625, justAbove (0.59375), false }, // a hair less
        { 2.0, 1.8, true },                    // 10 %
        { 0.004, 0.002, true },                // cheap seam: exactly 0.002 better
        { 0.004, justAbove (0.002), false },   // a hair less, though 50 % better
        { 0.03, 0.0282, false },               // 6 %, but only 0.0018
        { 0.5, 0.6, false },                   // worse
    };
    for (const auto& c : cases)
        EXPECT_EQ (detail::crossfadeBeatsBareSeam (c.bare, c.fade), c.proposed) << c.bare << " against " << c.fade;
}

TEST (SuggestCrossfade, InvalidAndDegenerateLoops)
{
    const auto tone = periodicTone();
    // With the end before the start nothing is measured: zero variants, in contrast to the single
    // bare seam counted for a usable loop without a fade.
    const auto invalid = suggestCrossfade (*tone, 30000, 10000, nullptr);
    EXPECT_EQ (invalid.variantsCompared, 0);
    EXPECT_EQ (invalid.settings.method, 0);
    EXPECT_EQ (invalid.quality, 0.0);

    // Out of phase so there is a discontinuity, but no audio precedes the loop.
    const auto atZero = suggestCrossfade (*tone, 0, 20050, nullptr);
    EXPECT_FALSE (atZero.noDiscontinuity);
    EXPECT_EQ (atZero.settings.fade, 0);
    EXPECT_EQ (atZero.variantsCompared, 1);
}

TEST (SuggestCrossfade, DiscontinuousLoopGetsABoundedSustainFade)
{
    // Two unrelated low partials: smooth, so any seam between unmatched points jumps.
    const auto partials = makeAsset (1, 88200, 44100.0, [] (int, int64_t i)
    {
        const auto t = double (i) / 44100.0;
        return float (0.4 * std::sin (2.0 * M_PI * 110.3 * t) + 0.2 * std::sin (2.0 * M_PI * 163.7 * t));
    });
    // There are 30000 frames before the loop and 30000 in it, so the half-second limit is the one
    // that binds.
    const auto r = suggestCrossfade (*partials, 30000, 60000, nullptr);
    EXPECT_FALSE (r.noDiscontinuity);
    EXPECT_GT (r.settings.fade, 0);
    EXPECT_LE (r.settings.fade, 22050); // half a second
    EXPECT_EQ (r.settings.method, 1);
    EXPECT_GT (r.variantsCompared, 30);
    EXPECT_GT (r.quality, r.dryQuality);

    // A short loop near the start limits the fade to the audio before it.
    const auto early = suggestCrossfade (*partials, 700, 5000, nullptr);
    EXPECT_LE (early.settings.fade, 700);

    const std::atomic<bool> cancel { true };
    // Even when cancelled from the outset the bare seam is measured once, so the caller still gets
    // a usable answer with no fade.
    const auto cancelled = suggestCrossfade (*partials, 30000, 60000, &cancel);
    EXPECT_EQ (cancelled.settings.fade, 0);
    EXPECT_EQ (cancelled.variantsCompared, 1);
    EXPECT_FALSE (cancelled.noDiscontinuity);
}
