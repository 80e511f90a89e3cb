// The fast loop search and its measures against the same written plainly
// (PlainLoopSearch): every field must match to the last bit.

#include "analysis/CrossfadeSuggestion.h"
#include "analysis/LoopSearch.h"
#include "tests/analysis/PlainLoopSearch.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
// Deterministic noise in -0.5 .. 0.5.
double grain (int64_t i, int c)
{
    // Depends on frame and channel alone, so building a recording twice gives identical samples in
    // whatever order they are asked for. The unsigned products wrap around by design.
    auto h = static_cast<uint32_t> (i) * 2654435761u ^ static_cast<uint32_t> (c) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // The shift leaves 24 bits, 0 to 16777215. Dividing by 2^24 gives a value in [0, 1), so the
    // result includes -0.5 but not 0.5.
    return double (h >> 8) / 16777216.0 - 0.5;
}

/** A note of six partials with vibrato, a short attack, an optional decay
    (upper partials faster) and a little noise; the right channel is phased. */
std::shared_ptr<velmorance::AudioAsset> note (int channels, double seconds, double rate, double frequency, double decay,
                                              double noise)
{
    // The cast drops a fraction of a frame.
    const auto frames = int64_t (seconds * rate);
    std::vector<double> phase (static_cast<size_t> (frames));
    double p = 0.0;
    for (int64_t i = 0; i < frames; ++i)
    {
        // The frequency swings by 0.3 % about its mean 5.1 times a second. The phase is summed
        // step by step because multiplying a changing frequency by the time would add a phase
        // error that grows with t.
        p += 2.0 * M_PI * frequency * (1.0 + 0.003 * std::sin (2.0 * M_PI * 5.1 * double (i) / rate)) / rate;
        phase[static_cast<size_t> (i)] = p;
    }
    return makeAsset (channels, frames, rate, [&] (int c, int64_t i)
    {
        // Partial k has amplitude 1 / k, fades at k times the decay rate, and is turned by 0.3 * k
        // radians in the second channel. A decay of 0 keeps the note steady.
        const auto t = double (i) / rate;
        double v = 0.0;
        for (int k = 1; k <= 6; ++k)
            v += std::exp (-decay * k * t) * std::sin (k * phase[static_cast<size_t> (i)] + 0.3 * k * c) / k;
        // The min() ramps the level up over the first 20 ms and then holds it at 1. The noise is
        // added outside the ramp, so it is there from the first frame.
        return float ((c == 0 ? 0.3 : 0.26) * std::min (1.0, t / 0.02) * v + noise * grain (i, c));
    });
}

std::shared_ptr<velmorance::AudioAsset> noise (int channels, int64_t frames, double rate)
{
    return makeAsset (channels, frames, rate, [] (int c, int64_t i) { return float (0.3 * grain (i, c)); });
}

/** Three slightly detuned voices of four partials: a beating ensemble. */
std::shared_ptr<velmorance::AudioAsset> ensemble (int64_t frames)
{
    return makeAsset (2, frames, 44100.0, [] (int c, int64_t i)
    {
        double v = 0.0;
        const auto t = double (i) / 44100.0;
        // The fundamentals lie at about 195.2, 196 and 196.8 Hz. Neighbours beat once in roughly
        // 1.28 s, longer than the 1.2 s that 53000 frames last, so their mix does not come round
        // again within the recording. The second channel is tuned a further 0.1 % up.
        for (int k = 0; k < 3; ++k)
            for (int h = 1; h <= 4; ++h)
                v += std::sin (2.0 * M_PI * 196.0 * (1.0 + 0.004 * (k - 1) + 0.001 * c) * h * t + k + c) / (h * 3.0);
        return float (0.3 * v + 0.01 * grain (i, c));
    });
}

/** A quiet tone that turns loud: the quiet anchors fail the level filters. */
std::shared_ptr<velmorance::AudioAsset> quietThenLoud (int64_t frames)
{
    return makeAsset (2, frames, 48000.0, [] (int c, int64_t i)
    {
        // The first 20000 frames, about 0.42 s, are fifteen times quieter than the rest.
        const auto level = i < 20000 ? 0.02 : 0.3;
        return float (level * std::sin (2.0 * M_PI * 440.0 * double (i) / 48000.0 + c) + 0.001 * grain (i, c));
    });
}

/** A tone whose level swells from 0.05 to 0.4 and drops back every 130 ms. */
std::shared_ptr<velmorance::AudioAsset> swells (int channels, double curve)
{
    return makeAsset (channels, 57600, 48000.0, [=] (int c, int64_t i)
    {
        const auto t = double (i) / 48000.0;
        // The fractional part gives a sawtooth from 0 to 1 in each 130 ms, or 6240 frames; its
        // drop back to 0 is the sudden fall in level.
        const auto phase = t / 0.13 - std::floor (t / 0.13);
        // A larger curve keeps the level low for longer before it rises: halfway through, 2.0
        // gives 0.05 + 0.35 * 0.25 = 0.1375, and 2.5 gives about 0.112. The factor 0.3 then scales
        // the whole.
        return float (0.3 * (0.05 + 0.35 * std::pow (phase, curve)) * std::sin (2.0 * M_PI * 330.0 * t + c) + 0.002 * grain (i, c));
    });
}

/** A steady tone that falls to a tenth of its level for 150 ms in the middle:
    pairs of anchors on either side of the dip fail the level screen. */
std::shared_ptr<velmorance::AudioAsset> toneWithADip (int channels)
{
    return makeAsset (channels, 96000, 48000.0, [] (int c, int64_t i)
    {
        // 44000 to 51200 is 7200 frames, the 150 ms of the dip at 48 kHz.
        const auto level = i >= 44000 && i < 51200 ? 0.03 : 0.3;
        return float (level * std::sin (2.0 * M_PI * 220.0 * double (i) / 48000.0 + c) + 0.002 * grain (i, c));
    });
}

// Both searches must agree on the message, on the cancelled flag and on the candidates in the same
// order. Values are compared with ==, with no tolerance, so a change that merely reorders
// floating-point sums can fail here.
void expectSame (const LoopAnalysisResult& fast, const LoopAnalysisResult& plain)
{
    EXPECT_EQ (fast.message, plain.message);
    EXPECT_EQ (fast.cancelled, plain.cancelled);
    // Has to be an ASSERT: the loop indexes plain by the size of fast and would read past its end
    // if plain had fewer.
    ASSERT_EQ (fast.candidates.size(), plain.candidates.size());
    for (size_t i = 0; i < fast.candidates.size(); ++i)
    {
        SCOPED_TRACE ("candidate " + std::to_string (i));
        const auto& x = fast.candidates[i];
        const auto& y = plain.candidates[i];
        EXPECT_EQ (x.loopStart, y.loopStart);
        EXPECT_EQ (x.loopEnd, y.loopEnd);
        EXPECT_EQ (x.crossfadeLength, y.crossfadeLength);
        EXPECT_EQ (x.score, y.score);
        EXPECT_EQ (x.sampleMismatch, y.sampleMismatch);
        EXPECT_EQ (x.levelMismatch, y.levelMismatch);
        EXPECT_EQ (x.slopeMismatch, y.slopeMismatch);
        EXPECT_EQ (x.wave, y.wave);
        EXPECT_EQ (x.level, y.level);
        EXPECT_EQ (x.texture, y.texture);
        EXPECT_EQ (x.spectral, y.spectral);
        EXPECT_EQ (x.balance, y.balance);
        EXPECT_EQ (x.stability, y.stability);
        EXPECT_EQ (x.slope, y.slope);
        EXPECT_EQ (x.correlation, y.correlation);
        EXPECT_EQ (x.crossfadeQuality, y.crossfadeQuality);
        EXPECT_EQ (x.overall, y.overall);
        EXPECT_EQ (x.crossfadeCurve, y.crossfadeCurve);
        EXPECT_EQ (x.crossfadeMethod, y.crossfadeMethod);
    }
}

void expectSame (const FrameFeatures& x, const FrameFeatures& y)
{
    EXPECT_EQ (x.rms, y.rms);
    EXPECT_EQ (x.roughness, y.roughness);
    EXPECT_EQ (x.zeroCrossingRate, y.zeroCrossingRate);
    EXPECT_EQ (x.centroidHz, y.centroidHz);
    EXPECT_EQ (x.envelopeSlope, y.envelopeSlope);
    for (size_t b = 0; b < 16; ++b)
        EXPECT_EQ (x.bands[b], y.bands[b]) << "band " << b;
}

// Also compares dryQuality, variantsCompared and noDiscontinuity, so a faster suggestion has to
// count the same number of variants, not merely arrive at the same fade.
void expectSame (const CrossfadeSuggestion& x, const CrossfadeSuggestion& y)
{
    EXPECT_EQ (x.settings.fade, y.settings.fade);
    EXPECT_EQ (x.settings.curve, y.settings.curve);
    EXPECT_EQ (x.settings.method, y.settings.method);
    EXPECT_EQ (x.peak, y.peak);
    EXPECT_EQ (x.curvatureExcess, y.curvatureExcess);
    EXPECT_EQ (x.dryQuality, y.dryQuality);
    EXPECT_EQ (x.variantsCompared, y.variantsCompared);
    EXPECT_EQ (x.noDiscontinuity, y.noDiscontinuity);
    EXPECT_EQ (x.quality, y.quality);
    EXPECT_EQ (x.jump, y.jump);
    EXPECT_EQ (x.levelDeviation, y.levelDeviation);
    EXPECT_EQ (x.spectralChange, y.spectralChange);
    EXPECT_EQ (x.slopeChange, y.slopeChange);
    EXPECT_EQ (x.balanceShift, y.balanceShift);
}
}

namespace
{
/** A recording (and range and target) the search is run on. */
struct SearchCase
{
    const char* name;
    // A function rather than a finished asset, so a recording is built only when its test runs and
    // not while the table is set up.
    std::function<std::shared_ptr<velmorance::AudioAsset>()> make;
    double targetSeconds = 0.0;
    int64_t from = 0, to = -1; // the range; -1: the whole recording
    // States whether the search should find a loop at all, since two empty results would also be
    // equal.
    bool expectCandidates = true;
};

const std::vector<SearchCase>& searchCases()
{
    // A static inside the function is built on first use. That matters because
    // INSTANTIATE_TEST_SUITE_P below asks for the size during static initialisation, before main
    // runs.
    static const std::vector<SearchCase> cases = {
        { "steady stereo tone at 44.1 kHz", [] { return note (2, 1.2, 44100.0, 220.0, 0.0, 0.002); } },
        { "mono tone at 48 kHz", [] { return note (1, 1.2, 48000.0, 261.6, 0.0, 0.002); } },
        { "decaying stereo note at 48 kHz", [] { return note (2, 1.5, 48000.0, 330.0, 0.5, 0.003); } },
        { "decaying mono note at 96 kHz", [] { return note (1, 0.9, 96000.0, 196.0, 0.8, 0.002); } },
        { "stereo noise at 96 kHz", [] { return noise (2, 76800, 96000.0); }, 0.0, 0, -1, false },
        { "stereo silence at 44.1 kHz", [] { return makeAsset (2, 44100, 44100.0, [] (int, int64_t) { return 0.0f; }); },
          0.0, 0, -1, false },
        { "beating stereo ensemble at 44.1 kHz (no loop good enough)", [] { return ensemble (53000); }, 0.0, 0, -1, false },
        // Level swells: fewer than 16 anchors steady enough for the strict filter,
        // so the loose one applies; and one with exactly 16.
        { "swelling stereo tone at 48 kHz", [] { return swells (2, 2.0); } },
        { "swelling mono tone, strict filter just met", [] { return swells (1, 2.5); } },
        { "quiet start, then a tone, at 48 kHz", [] { return quietThenLoud (57600); } },
        { "target length on a stereo tone", [] { return note (2, 1.2, 44100.0, 220.0, 0.0, 0.002); }, 0.5 },
        { "part of a decaying note", [] { return note (2, 1.5, 48000.0, 330.0, 0.5, 0.003); }, 0.0, 6000, 60000 },
        { "stereo tone with a dip in the middle", [] { return toneWithADip (2); } },
        { "mono tone with a dip in the middle", [] { return toneWithADip (1); } },
        { "breathy stereo note at 44.1 kHz", [] { return note (2, 2.0, 44100.0, 147.0, 0.2, 0.05); } },
    };
    return cases;
}

// The parameter is an index into searchCases(), not the case itself, so test names end in a
// number; the trace in the test gives the readable name.
class FindLoopsLikeThePlainSearch : public testing::TestWithParam<size_t>
{
};
}

// One test per recording, so that they can run side by side.
TEST_P (FindLoopsLikeThePlainSearch, SameAnswers)
{
    const auto& row = searchCases()[GetParam()];
    SCOPED_TRACE (row.name);
    const auto asset = row.make();
    AnalysisOptions options;
    options.targetLoopSeconds = row.targetSeconds;
    // A negative end stands for the whole recording, whose length is known only once it has been
    // made.
    const auto to = row.to < 0 ? asset->frameCount() : row.to;
    // Outer and loop bounds are set to the same frames, so the search range is [from, to).
    LoopModel range { row.from, row.from, to, to };
    const auto fast = findLoops (*asset, range, nullptr, options);
    // The plain search gets a LoopModel of its own, built from the row, so nothing the fast search
    // might do with range can reach it.
    const auto plain = plain::findLoops (*asset, { row.from, row.from, to, to }, options);
    expectSame (fast, plain);
    // Agreement alone is not enough: this catches a recording that no longer exercises the part of
    // the search it was chosen for.
    EXPECT_EQ (fast.candidates.empty(), ! row.expectCandidates);
}

// Range leaves out its upper end, so the indices run from 0 to size - 1 and a new row in the table
// becomes a test without any change here.
INSTANTIATE_TEST_SUITE_P (Recordings, FindLoopsLikeThePlainSearch, testing::Range<size_t> (0, searchCases().size()));

TEST (FrameFeatures, SameAsThePlainMeasure)
{
    // The rates and window lengths multiply to very different frame counts: 0.3 ms at 8 kHz is 2.4
    // frames, while 1000 ms is twice the length of the half-second recording.
    for (const auto rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto asset = note (2, 0.5, rate, 311.0, 0.5, 0.01);
        const auto frames = asset->frameCount();
        for (const auto ms : { 0.3, 5.0, 7.3, 20.0, 50.0, 100.0, 200.0, 1000.0 })
            for (const auto position : { int64_t (-300), int64_t (0), frames / 3, frames - 7, frames + 50 })
                for (const auto channel : { 0, 1, 2 })
                {
                    // The recording has two channels, so channel 2 does not exist; the fast
                    // measure must treat it just as the plain one does.
                    SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (ms) + " ms at "
                                  + std::to_string (position) + ", channel " + std::to_string (channel));
                    expectSame (frameFeatures (*asset, channel, position, ms), plain::frameFeatures (*asset, channel, position, ms));
                }
    }
}

TEST (SeamQuality, SameAsThePlainMeasure)
{
    for (const auto channels : { 1, 2 })
    {
        const auto asset = note (channels, 1.0, 48000.0, 247.0, 0.6, 0.004);
        // The third loop is the whole recording, so there is no audio on the outer side of either
        // end. The fourth has just 100 frames, so its two ends lie very close together.
        const std::pair<int64_t, int64_t> loops[] = { { 1000, 30000 }, { 12000, 47000 }, { 0, 48000 }, { 20000, 20100 } };
        for (const auto& [a, b] : loops)
        {
            SCOPED_TRACE (std::to_string (channels) + " channels, " + std::to_string (a) + ".." + std::to_string (b));
            const auto x = seamQuality (*asset, a, b), y = plain::seamQuality (*asset, a, b);
            EXPECT_EQ (x.wave, y.wave);
            EXPECT_EQ (x.level, y.level);
            EXPECT_EQ (x.texture, y.texture);
            EXPECT_EQ (x.spectral, y.spectral);
            EXPECT_EQ (x.balance, y.balance);
            EXPECT_EQ (x.stability, y.stability);
            EXPECT_EQ (x.slope, y.slope);
            EXPECT_EQ (x.correlation, y.correlation);
            EXPECT_EQ (x.overall, y.overall);
            // Takes a single position, not a loop, so it is compared at the loop start.
            EXPECT_EQ (spectralStability (*asset, a), plain::spectralStability (*asset, a));
        }
    }
}

TEST (EvaluateCrossfade, SameAsThePlainEvaluation)
{
    for (const auto channels : { 1, 2 })
    {
        const auto asset = note (channels, 1.0, 44100.0, 262.0, 0.7, 0.01);
        // These loops differ in what they leave for a fade: 11000 frames before the first, only 3
        // before the second, and a third that is itself just 40 frames long.
        for (const auto& [a, e] : { std::pair<int64_t, int64_t> { 11000, 40000 }, { 3, 44100 }, { 30000, 30040 } })
        {
            // Kept for all the settings of one loop, next to a one-off evaluation for each, so
            // results left over from an earlier fade would show up as a difference.
            detail::CrossfadeEvaluator reused (*asset, a, e);
            // For the first loop 11000 is exactly the audio before it, and 14500 is exactly half
            // of its 29000 frames, the longest fades the two methods take. On the shorter loops
            // many of these are too long, so refusals are compared as well.
            for (const CrossfadeSettings s : { CrossfadeSettings { 0, 0, 1 }, { 2, 1, 1 }, { 7, 1, 1 }, { 333, 0, 1 },
                                               { 333, 1, 0 }, { 5000, 1, 1 }, { 11000, 0, 1 }, { 14500, 1, 0 } })
            {
                SCOPED_TRACE (std::to_string (channels) + " channels, " + std::to_string (a) + ".." + std::to_string (e)
                              + ", fade " + std::to_string (s.fade) + " curve " + std::to_string (s.curve) + " method "
                              + std::to_string (s.method));
                // Worked out once and used as the reference for both the one-off and the reused
                // evaluation.
                const auto plain = plain::evaluateCrossfade (*asset, a, e, s);
                expectSame (evaluateCrossfade (*asset, a, e, s), plain);
                expectSame (reused.evaluate (s), plain);
            }
        }
    }
}

TEST (SuggestCrossfade, SameAsThePlainSuggestion)
{
    for (const auto channels : { 1, 2 })
    {
        // Alike sides (a note), unrelated ones (noise) and half-related ones.
        for (const auto* kind : { "note", "noise", "noisy note" })
        {
            // The noisy note has no decay but a hundred times the noise of the plain note, so the
            // two sides of its seam share the tone and differ in the rest.
            const auto asset = std::string (kind) == "note" ? note (channels, 1.2, 48000.0, 330.0, 0.5, 0.003)
                             : std::string (kind) == "noise" ? noise (channels, 57600, 48000.0)
                                                             : note (channels, 1.2, 48000.0, 330.0, 0.0, 0.3);
            // The fourth loop starts at frame 0 and leaves no audio for a sustain fade. In the
            // second the audio before the loop limits it to 3000 frames, and in the third the loop
            // is a mere 40 frames.
            for (const auto& [a, e] : { std::pair<int64_t, int64_t> { 20000, 50000 }, { 3000, 57000 }, { 30000, 30040 },
                                        { 0, 20000 }, { 9000, 26000 } })
            {
                SCOPED_TRACE (std::string (kind) + ", " + std::to_string (channels) + " channels, " + std::to_string (a)
                              + ".." + std::to_string (e));
                // The fast suggestion is free to skip work on variants that cannot win, provided
                // that each reported field stays the same.
                expectSame (suggestCrossfade (*asset, a, e, nullptr), plain::suggestCrossfade (*asset, a, e));
            }
        }
    }
}
