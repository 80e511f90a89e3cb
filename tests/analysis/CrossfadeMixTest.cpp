/*
 * Holds mixCrossfade to the bits of the playback formula, written out plainly in playbackMix.
 * Source and tail buffers go through the single-channel and the two-channel overloads, and each
 * output sample is compared with the formula at its own position in the fade. The inputs cover
 * ordinary stretches, extreme floats and sums built to fall exactly between two floats. The last
 * group also reads the running counter exactRemixes before and after a mix, to prove that the
 * exact path was taken.
 */
#include "analysis/CrossfadeMix.h"
#include "core/CrossfadeRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace
{
// The mix as playback forms it, one position at a time.
float playbackMix (float source, float tail, int64_t position, int64_t fade, int32_t curve)
{
    // The ratio runs from 0 up to (fade - 1) / fade, so it never reaches 1. The source gets the
    // rising gain and the tail the falling one.
    const auto [fadeOut, fadeIn] = crossfadeGains (static_cast<double> (position) / static_cast<double> (fade), curve);
    // Products and sum are formed in double and rounded to float once at the end. Rounding earlier
    // could change the last bit.
    return static_cast<float> (static_cast<double> (source) * fadeIn + static_cast<double> (tail) * fadeOut);
}

bool sameBits (float x, float y)
{
    // Comparing bytes tells 0.0 from -0.0, which == treats as equal, and accepts a NaN with the
    // same bits, which == would reject.
    return std::memcmp (&x, &y, sizeof (float)) == 0;
}

// Mixes n frames from position t0 of a fade; t0 + n may not exceed the size of either buffer.
void expectPlaybackMix (const std::vector<float>& source, const std::vector<float>& tail, int64_t t0, int64_t n,
                        int64_t fade, int32_t curve)
{
    std::vector<float> out (static_cast<size_t> (n));
    // The pointers are already moved to t0, yet t0 is passed as well: the gains depend on the
    // position in the whole fade, not on the offset into this stretch.
    detail::mixCrossfade (source.data() + t0, tail.data() + t0, t0, n, fade, curve, out.data());
    for (int64_t i = 0; i < n; ++i)
    {
        const auto expected = playbackMix (source[size_t (t0 + i)], tail[size_t (t0 + i)], t0 + i, fade, curve);
        ASSERT_TRUE (sameBits (out[size_t (i)], expected))
            << "fade " << fade << " curve " << curve << " position " << t0 + i << ": " << out[size_t (i)] << " against "
            << expected;
    }

    // Two channels at once, the second with the sides swapped: each as alone.
    std::vector<float> swapped (static_cast<size_t> (n));
    const float* sources[2] = { source.data() + t0, tail.data() + t0 };
    const float* tails[2] = { tail.data() + t0, source.data() + t0 };
    float* outs[2] = { out.data(), swapped.data() };
    // Overwrites the results of the first call, so a two-channel mix that left out untouched could
    // not pass on old values.
    std::fill (out.begin(), out.end(), -1.0f);
    detail::mixCrossfade (sources, tails, 2, t0, n, fade, curve, outs);
    for (int64_t i = 0; i < n; ++i)
    {
        const auto p = static_cast<size_t> (t0 + i);
        ASSERT_TRUE (sameBits (out[size_t (i)], playbackMix (source[p], tail[p], t0 + i, fade, curve)))
            << "two channels, fade " << fade << " curve " << curve << " position " << t0 + i;
        ASSERT_TRUE (sameBits (swapped[size_t (i)], playbackMix (tail[p], source[p], t0 + i, fade, curve)))
            << "second channel, fade " << fade << " curve " << curve << " position " << t0 + i;
    }
}
}

TEST (CrossfadeMix, EveryPositionAsPlaybackMixesIt)
{
    // A fixed seed keeps the samples, and so any mismatch, repeatable.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::uniform_int_distribution<int> scale (-60, 20);
    for (const int64_t fade : { 1, 2, 3, 5, 8, 64, 333, 1000, 4097, 24000 })
    {
        // Samples of every size, with zeros, equal pairs and opposite pairs among them.
        std::vector<float> source (static_cast<size_t> (fade)), tail (static_cast<size_t> (fade));
        for (size_t i = 0; i < source.size(); ++i)
        {
            // ldexp spreads the magnitudes over powers of two from -60 to 20, so source and tail
            // often differ hugely in size and the rounding of their sum is put to the test.
            source[i] = std::ldexp (unit (random), scale (random));
            switch (i % 7)
            {
                case 0: tail[i] = 0.0f; break;
                case 1: tail[i] = source[i]; break;
                case 2: tail[i] = -source[i]; break;
                default: tail[i] = std::ldexp (unit (random), scale (random)); break;
            }
        }
        for (const int32_t curve : { 0, 1 })
        {
            SCOPED_TRACE ("fade " + std::to_string (fade) + ", curve " + std::to_string (curve));
            expectPlaybackMix (source, tail, 0, fade, fade, curve);
            // Stretches that start and end anywhere.
            if (fade > 7)
            {
                // Covers positions 3 to fade - 3. For a fade of 8 that is 3, 4 and 5; the guard
                // above keeps the length positive.
                expectPlaybackMix (source, tail, 3, fade - 5, fade, curve);
                // A stretch of a single frame in the middle.
                expectPlaybackMix (source, tail, fade / 2, 1, fade, curve);
            }
        }
    }
}

TEST (CrossfadeMix, ValuesOutsideTheNormalRangeMixAsPlaybackDoes)
{
    const auto infinity = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Twelve pairs for a fade of 12, so pair i is mixed at position i. They include values near
    // the largest float, an infinity, NaN on either side, subnormals, both zeros and pairs that
    // cancel.
    const std::vector<float> source { 3.0e38f, -3.0e38f, infinity, nan, 1e-45f, -1e-40f, 0.0f, -0.0f, 65536.0f, 1.0f, 0.5f, 2e-38f };
    const std::vector<float> tail { 3.0e38f, 3.0e38f, 1.0f, 1.0f, 1e-45f, 1e-40f, -0.0f, -0.0f, -65536.0f, nan, 0.25f, -2e-38f };
    for (const int32_t curve : { 0, 1 })
    {
        std::vector<float> out (source.size());
        detail::mixCrossfade (source.data(), tail.data(), 0, int64_t (source.size()), 12, curve, out.data());
        for (size_t i = 0; i < source.size(); ++i)
        {
            const auto expected = playbackMix (source[i], tail[i], int64_t (i), 12, curve);
            // NaN results are matched as NaN only, because the sign and payload bits may depend on
            // how the operations were ordered.
            if (std::isnan (expected))
                EXPECT_TRUE (std::isnan (out[i])) << "curve " << curve << " position " << i;
            else
                EXPECT_TRUE (sameBits (out[i], expected)) << "curve " << curve << " position " << i << ": " << out[i];
        }
    }
}

TEST (CrossfadeMix, SumsHalfwayBetweenTwoFloatsRoundAsPlaybackRoundsThem)
{
    // With the source at 1 and a tail chosen for each position, some mixed
    // sums land exactly halfway between two floats, where playback rounds to
    // the even one. The fast gains are a unit in the last place off, enough to
    // tip such a sum either way, so these must be mixed again exactly.
    const int64_t fade = 4096;
    std::vector<float> sources (static_cast<size_t> (fade), 1.0f), tails (static_cast<size_t> (fade), 0.0f);
    std::vector<int64_t> halfway;
    // Starts at 1 and stops short of fade, so both gains take part and the division by fadeOut has
    // a non-zero divisor.
    for (int64_t position = 1; position < fade; ++position)
    {
        const auto [fadeOut, fadeIn] = crossfadeGains (static_cast<double> (position) / static_cast<double> (fade), 1);
        const auto nearest = static_cast<float> (fadeIn);
        // Casting fadeIn can round upwards. Stepping down once then gives the largest float not
        // above it.
        const auto lower = static_cast<double> (nearest) <= fadeIn ? nearest : std::nextafter (nearest, 0.0f);
        // The midpoint of two neighbouring floats needs one more bit than a float has, so a double
        // holds it exactly.
        const auto middle = 0.5 * (static_cast<double> (lower) + static_cast<double> (std::nextafter (lower, 2.0f)));
        const auto tail = static_cast<float> ((middle - fadeIn) / fadeOut);
        // Rounding the tail to float can miss the midpoint. The position is kept only if the sum,
        // formed as playback forms it, hits the midpoint exactly; other tails stay 0.
        if (fadeIn + static_cast<double> (tail) * fadeOut == middle)
        {
            tails[size_t (position)] = tail;
            halfway.push_back (position);
        }
    }
    // With too few such positions the checks below would prove little.
    ASSERT_GE (halfway.size(), 10u);

    // The counter runs on across calls, so the difference is what counts. It may exceed the number
    // of halfway sums, since other positions can be remixed too.
    const auto before = detail::exactRemixes();
    std::vector<float> out (static_cast<size_t> (fade));
    detail::mixCrossfade (sources.data(), tails.data(), 0, fade, fade, 1, out.data());
    EXPECT_GE (detail::exactRemixes() - before, static_cast<int64_t> (halfway.size()));
    for (const auto position : halfway)
        EXPECT_TRUE (sameBits (out[size_t (position)], playbackMix (1.0f, tails[size_t (position)], position, fade, 1)))
            << "position " << position;

    // The same positions as the second of two channels mixed at once.
    const std::vector<float> quiet (static_cast<size_t> (fade), 0.25f);
    const float* twoSources[2] = { quiet.data(), sources.data() };
    const float* twoTails[2] = { quiet.data(), tails.data() };
    std::vector<float> first (static_cast<size_t> (fade)), second (static_cast<size_t> (fade));
    float* twoOuts[2] = { first.data(), second.data() };
    const auto beforeTwo = detail::exactRemixes();
    detail::mixCrossfade (twoSources, twoTails, 2, 0, fade, fade, 1, twoOuts);
    EXPECT_GE (detail::exactRemixes() - beforeTwo, static_cast<int64_t> (halfway.size()));
    for (const auto position : halfway)
        EXPECT_TRUE (sameBits (second[size_t (position)], playbackMix (1.0f, tails[size_t (position)], position, fade, 1)))
            << "second channel, position " << position;
}
