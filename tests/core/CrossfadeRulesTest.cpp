#include "core/AudioFileModel.h"
#include "core/CrossfadeRules.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere
{
TEST (CrossfadeGains, CurvesAndClamp)
{
    struct Case { double x; int curve; double out, in; };
    const Case cases[] = {
        { 0.5, 0, 0.5, 0.5 },
        { 0.5, 1, 0.70710678, 0.70710678 },
        { 1.2, 0, 0.0, 1.0 },
        { 1.2, 1, 0.0, 1.0 },
        { -0.5, 0, 1.0, 0.0 },
        { 0.25, 7, 0.75, 0.25 },
        { 0.0, 1, 1.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto [fadeOut, fadeIn] = crossfadeGains (c.x, c.curve);
        EXPECT_NEAR (fadeOut, c.out, 1e-8) << c.x << " curve " << c.curve;
        EXPECT_NEAR (fadeIn, c.in, 1e-8) << c.x << " curve " << c.curve;
    }
}

TEST (CrossfadedSample, MixesTheWindowForBothMethods)
{
    // Sample value = frame index, so the mix shows where the source came from.
    const auto asset = test::makeAsset (2, 2000, 44100.0, [] (int c, int64_t i) { return static_cast<float> (i + c * 10000); });
    const LoopModel loop { 0, 400, 1400, 2000 };

    for (int method : { 0, 1 })
        for (int curve : { 0, 1 })
        {
            const CrossfadeSettings fade { 100, curve, method };
            // The window's first frame is the stored sample, exactly; loopEnd is outside.
            EXPECT_EQ (asset->crossfadedSample (0, 1300, loop, fade), 1300.0f);
            EXPECT_EQ (asset->crossfadedSample (0, 1400, loop, fade), 1400.0f);
            EXPECT_EQ (asset->crossfadedSample (0, 1299, loop, fade), 1299.0f);

            const int64_t frame = 1350; // p = 0.5
            const double source = method == 1 ? 400 - 100 + 50 : 400 + 50;
            const auto [out, in] = crossfadeGains (0.5, curve);
            EXPECT_EQ (asset->crossfadedSample (0, frame, loop, fade), static_cast<float> (source * in + frame * out));
            // The channel index is limited to the last channel.
            EXPECT_EQ (asset->crossfadedSample (5, frame, loop, fade),
                       static_cast<float> ((source + 10000) * in + (frame + 10000) * out));
        }

    EXPECT_EQ (asset->crossfadedSample (0, 1350, loop, { 0, 0, 0 }), 1350.0f);
}

TEST (NormalizeGain, Targets)
{
    EXPECT_NEAR (normalizeGain (0.5, -6.0), 1.0023745, 1e-7);
    EXPECT_EQ (normalizeGain (0.0, -6.0), 1.0);
    EXPECT_EQ (normalizeGain (std::nan (""), -6.0), 1.0);
    EXPECT_EQ (normalizeGain (-1.0, -6.0), 1.0);
    EXPECT_EQ (normalizeGain (INFINITY, -6.0), 1.0);
    EXPECT_DOUBLE_EQ (normalizeGain (0.25, 3.0), 0.99999994039535522 / 0.25);
    EXPECT_DOUBLE_EQ (normalizeGain (0.25, std::nan ("")), 0.99999994039535522 / 0.25);
    EXPECT_DOUBLE_EQ (normalizeGain (1.0, -80.0), 0.001);
    EXPECT_EQ (static_cast<float> (normalizeGain (1.0, 0.0)), 0.99999994f);
}

TEST (ProcessedPeakLevel, CrossfadeCanRaiseThePeak)
{
    // Two loud in-phase halves: an overlap crossfade with equal-power gains
    // sums above the file peak in the middle of the window.
    auto file = std::make_shared<AudioFileModel>();
    file->audio = test::makeAsset (1, 1000, 44100.0, [] (int, int64_t) { return 0.8f; });

    SampleState s;
    EXPECT_EQ (processedPeakLevel (s), 0.0);

    s.file = file;
    s.loop = { 0, 100, 900, 1000 };
    s.crossfade = { 200, 1, 0 };
    EXPECT_FLOAT_EQ (processedPeakLevel (s), 0.8f); // no loop: the file peak alone

    s.hasLoop = true;
    const auto expected = static_cast<float> (0.8 * std::cos (M_PI / 4) + 0.8 * std::sin (M_PI / 4));
    EXPECT_FLOAT_EQ (static_cast<float> (processedPeakLevel (s)), expected);

    // The crossfade is clamped to its loop: with a sustain crossfade only 100
    // frames precede the loop start, and the level still rises.
    s.crossfade = { 5000, 1, 1 };
    EXPECT_GT (processedPeakLevel (s), 0.8);

    // Candidate in use: its loop and crossfade count even without hasLoop.
    s.hasLoop = false;
    s.candidateInUse = true;
    auto result = std::make_shared<LoopAnalysisResult>();
    result->candidates.push_back ({ 200, 800 });
    s.analysisResult = result;
    s.candidateCrossfade = { 0, 0, 0 };
    EXPECT_FLOAT_EQ (processedPeakLevel (s), 0.8f);
    s.candidateCrossfade = { 100, 0, 0 };
    EXPECT_FLOAT_EQ (processedPeakLevel (s), 0.8f); // linear gains sum to 1
}

TEST (PeakPyramid, LevelsHalveDownToOnePair)
{
    const auto asset = test::makeAsset (2, 256 * 5 + 3, 44100.0, [] (int c, int64_t i)
    {
        return i == 700 ? (c == 0 ? 0.9f : -0.4f) : (i == 1282 ? -0.7f : 0.1f);
    });
    ASSERT_EQ (asset->peaks.size(), 4u);
    EXPECT_EQ (asset->peaks[0].size(), 6u);
    EXPECT_EQ (asset->peaks[1].size(), 3u);
    EXPECT_EQ (asset->peaks[2].size(), 2u);
    EXPECT_EQ (asset->peaks[3].size(), 1u);
    EXPECT_FLOAT_EQ (asset->peaks[0][2].max, 0.9f);
    EXPECT_FLOAT_EQ (asset->peaks[0][2].min, -0.4f);
    EXPECT_FLOAT_EQ (asset->peaks[0][5].min, -0.7f);
    EXPECT_FLOAT_EQ (asset->peaks[3][0].min, -0.7f);
    EXPECT_FLOAT_EQ (asset->peaks[3][0].max, 0.9f);

    // min <= 0 <= max even for an all-positive block.
    const auto positive = test::makeAsset (1, 10, 44100.0, [] (int, int64_t) { return 0.5f; });
    ASSERT_EQ (positive->peaks.size(), 1u);
    EXPECT_EQ (positive->peaks[0][0].min, 0.0f);
    EXPECT_EQ (positive->peaks[0][0].max, 0.5f);
}
}
