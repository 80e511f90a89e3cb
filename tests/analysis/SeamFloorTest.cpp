// The floors that let the loop refinement skip seam trials must never lie
// above what they bound, whatever the audio: a floor too high would drop the
// trial that should win.

#include "analysis/SeamCost.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
/** The waveform sum of seamCost: (x(s + m) - x(e + m)) squared over both
    windows of every channel, samples outside the audio read as 0. */
double waveformSum (const velmorance::AudioAsset& asset, int64_t s, int64_t e, int32_t halfWindow)
{
    // Every sample is widened to double before the subtraction. The squares of the 1e-39 recording
    // (about 1e-78) would vanish in single precision, and those of the huge one (about 1e76) would
    // overflow. This slow sum is therefore the reference the floors are held against.
    double sum = 0.0;
    for (int c = 0; c < asset.numChannels(); ++c)
        for (int64_t m = -halfWindow; m < halfWindow; ++m)
        {
            const auto d = static_cast<double> (asset.sampleAt (c, s + m)) - static_cast<double> (asset.sampleAt (c, e + m));
            sum += d * d;
        }
    return sum;
}

// A named generator: a pure function of channel and frame, so a recording can be rebuilt at any
// length and still hold the same samples.
struct Recording
{
    const char* name;
    std::function<float (int, int64_t)> sample;
};

const std::vector<Recording>& recordings()
{
    // A static inside the function rather than a global: the suite instantiation asks for the size
    // of this list while globals are still being set up, and this way it is built on that first
    // call.
    static const std::vector<Recording> all = {
        { "tone with noise", [] (int c, int64_t i)
          {
              // The squared index modulo 9973 scrambles the phase of the second sine, which gives
              // a noise-like part that still repeats exactly from run to run.
              return float (0.4 * std::sin (0.0291 * double (i) + c) + 0.01 * std::sin (1.7 * double (i * i % 9973)));
          } },
        { "near-periodic tone", [] (int c, int64_t i) { return float (0.3 * std::sin (2.0 * M_PI * double (i) / 100.25 + 0.1 * c)); } },
        { "wide dynamic range", [] (int c, int64_t i)
          {
              const auto v = std::sin (0.37 * double (i) + c);
              // The exponent climbs from -60 to 36 and starts over every 97 frames, so one window
              // adds squares of wildly different size, where a running sum loses the small ones to
              // rounding.
              return float (std::ldexp (v, int (i % 97) - 60));
          } },
        { "below the single precision normal range", [] (int, int64_t i) { return float (1e-39 * std::sin (0.11 * double (i))); } },
        { "huge samples", [] (int c, int64_t i) { return float ((i % 3 == 0 ? 3e37 : -2e37) * (c + 1)); } },
        { "silence", [] (int, int64_t) { return 0.0f; } },
    };
    return all;
}

// The parameter is an index into recordings(), which a failure would show as a bare number, so
// each test adds the recording's name to the trace.
class WaveFloors : public testing::TestWithParam<size_t>
{
};
}

TEST_P (WaveFloors, NeverExceedTheWaveformSum)
{
    const auto& recording = recordings()[GetParam()];
    SCOPED_TRACE (recording.name);
    for (const auto channels : { 1, 2 })
    {
        const auto asset = makeAsset (channels, 20000, 48000.0, recording.sample);
        for (const int32_t halfWindow : { 32, 288, 512 })
        {
            const detail::SeamCoster coster (*asset, halfWindow);
            // Seeded anew for each channel count and window size, so a failing trial comes back
            // with the same positions.
            std::mt19937 random (17);
            // Starts and ends anywhere, the ends of the recording included.
            std::uniform_int_distribution<int64_t> position (0, asset->frameCount());
            for (int trial = 0; trial < 6; ++trial)
            {
                // Trial 0 pins the start at frame 10, where even the smallest half window of 32
                // reaches back to frame -22 and reads zeros.
                const auto s = trial == 0 ? int64_t (10) : position (random);
                // Trial 1 puts the first end at 19900, so its 101 ends run up to 20000, the frame
                // count itself. The other trials halve the position, which keeps their ends at or
                // below 10100.
                const auto firstEnd = trial == 1 ? asset->frameCount() - 100 : position (random) / 2;
                // 101 is prime, so working through the ends in groups of any smaller size above
                // one leaves a remainder to handle.
                const int64_t count = 101;
                std::vector<double> blocks (count), whole (count), ends (count);
                std::vector<int64_t> endList;
                for (int64_t i = 0; i < count; ++i)
                    endList.push_back (firstEnd + i);
                // The same ends go in twice, here as a first end and a count, below as an explicit
                // list. The two calls may give different floors; each only has to stay at or below
                // the exact sum.
                coster.waveFloors (s, firstEnd, count, blocks.data());
                coster.waveFloorsOf (s, endList.data(), endList.size(), whole.data());
                for (int64_t i = 0; i < count; ++i)
                {
                    const auto e = firstEnd + i;
                    const auto exact = waveformSum (*asset, s, e, halfWindow);
                    SCOPED_TRACE (std::to_string (channels) + " channels, half window " + std::to_string (halfWindow)
                                  + ", seam " + std::to_string (s) + ".." + std::to_string (e));
                    // A NaN floor fails here too, since NaN compares false with everything.
                    EXPECT_LE (blocks[size_t (i)], exact);
                    EXPECT_LE (whole[size_t (i)], exact);
                    EXPECT_LE (coster.waveFloor (s, e), exact);
                    // The whole sum in single precision is close, so the floor is useful.
                    if (std::isfinite (exact) && exact > 1e-30 && exact < 1e30 && e >= halfWindow && s >= halfWindow
                        && e + halfWindow <= asset->frameCount() && s + halfWindow <= asset->frameCount())
                        EXPECT_GE (coster.waveFloor (s, e), 0.99 * exact);
                    // Block sums keep most of a smooth difference.
                    const auto allInside = s >= halfWindow && s + halfWindow <= asset->frameCount()
                                        && firstEnd >= halfWindow && firstEnd + count - 1 + halfWindow <= asset->frameCount();
                    // The condition looks at the whole run of ends, not just this seam. Four
                    // periods of 100.25 frames make 401 whole frames, so some seams match almost
                    // perfectly; their sum is mostly rounding, and the 1e-6 limit leaves them out
                    // of the ratio check.
                    if (std::string (recording.name) == "near-periodic tone" && allInside && exact > 1e-6)
                        EXPECT_GE (blocks[size_t (i)], 0.5 * exact);
                }
            }
        }
    }
}

// Covers all the tests of this suite, those further down included. A recording added to the list
// is picked up without a change here.
INSTANTIATE_TEST_SUITE_P (Recordings, WaveFloors, testing::Range<size_t> (0, recordings().size()));

// Costing many seams side by side must give each seam the very cost it gets alone.
TEST_P (WaveFloors, SideBySideCostsAreTheSeamCosts)
{
    const auto& recording = recordings()[GetParam()];
    SCOPED_TRACE (recording.name);
    for (const auto channels : { 1, 2 })
    {
        const auto asset = makeAsset (channels, 6000, 48000.0, recording.sample);
        for (const int32_t halfWindow : { 32, 288 })
        {
            const detail::SeamCoster coster (*asset, halfWindow);
            // Windows reaching past either end of the recording as well as inside it.
            const std::vector<int64_t> positions = { 0, 5, 40, 700, 701, 2500, 3100, 4999, 5990, 6000 };
            // Two values per position, those of position i at 2 * i.
            std::vector<double> energies (2 * positions.size(), 0.0);
            for (size_t i = 0; i < positions.size(); ++i)
                coster.endEnergies (positions[i], energies.data() + 2 * i);
            for (const int startCount : { 1, 3, 4 })
            {
                // The starts are the positions from index 2 on (40, 700, 701, 2500), so their
                // energies begin at 2 * 2 = 4. The two offsets must move together.
                const int64_t* starts = positions.data() + 2;
                // Each end has four slots, however few starts are costed: start i against end j
                // lands at 4 * j + i, so start 2 and end 3 at 14.
                std::vector<double> costs (4 * positions.size());
                coster.plainAcross (starts, energies.data() + 4, startCount, positions.data(), energies.data(),
                                    positions.size(), costs.data());
                for (int i = 0; i < startCount; ++i)
                    for (size_t j = 0; j < positions.size(); ++j)
                    {
                        SCOPED_TRACE (std::to_string (channels) + " channels, half window " + std::to_string (halfWindow)
                                      + ", seam " + std::to_string (starts[i]) + ".." + std::to_string (positions[j]));
                        // The pairs include ends before their start (40..0) and equal to it
                        // (40..40).
                        const auto alone = seamCost (*asset, starts[i], positions[j], halfWindow).cost;
                        // Equality without tolerance. The NaN case is spelled out because NaN
                        // never equals itself.
                        EXPECT_TRUE (costs[4 * j + size_t (i)] == alone || (std::isnan (alone) && std::isnan (costs[4 * j + size_t (i)])));
                    }
            }
        }
    }
}

// Contexts of scattered ends, compared in lanes over the frames between them
// or one by one near the ends of the recording, are those of each seam alone.
TEST_P (WaveFloors, ContextsOfScatteredEndsAreTheSeamsOwn)
{
    const auto& recording = recordings()[GetParam()];
    SCOPED_TRACE (recording.name);
    for (const auto channels : { 1, 2 })
    {
        const auto asset = makeAsset (channels, 20000, 48000.0, recording.sample);
        const int32_t halfWindow = 64;
        const detail::SeamCoster coster (*asset, halfWindow);
        std::mt19937 random (23);
        std::uniform_int_distribution<int64_t> gap (1, 9);
        for (const int64_t s : { int64_t (100), int64_t (9000), int64_t (19900) })
        {
            std::vector<int64_t> ends;
            // Ends lie 1 to 9 frames apart up to frame 400 and from 19000 on, but 37 to 333 apart
            // in between. That packs them densely where windows of 64 reach over an edge and
            // scatters them elsewhere.
            for (auto e = int64_t (0); e < 20000; e += (e > 400 && e < 19000 ? gap (random) * 37 : gap (random)))
                ends.push_back (e);
            std::vector<double> contexts (ends.size());
            coster.contexts (s, ends.data(), ends.size(), contexts.data());
            for (size_t i = 0; i < ends.size(); ++i)
            {
                const auto alone = coster.context (s, ends[i]);
                EXPECT_TRUE (contexts[i] == alone || (std::isnan (alone) && std::isnan (contexts[i])))
                    << channels << " channels, seam " << s << ".." << ends[i];
            }
        }
    }
}
