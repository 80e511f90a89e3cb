/*
 * Builds small synthetic recordings whose loud and silent frames are known, and asserts which
 * start and end frames detectAudibleBounds reports for them. Each recording goes in with an
 * optional cancel flag and a BoundsOptions. Empty options give the plain search, whose detection
 * level depends on the peak, while gated() turns on the search that joins loud stretches into runs
 * across short silences. Bounds are half-open: end is one past the last audible frame. The last
 * test pins the preset table, whose entries carry the same options.
 */
#include "analysis/AudibleBounds.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
constexpr double rate = 44100.0;

BoundsOptions gated (double db = -45.0, double silenceMs = 80.0)
{
    // Field order is threshold in dB, minimum silence in ms, gate on. Default-built options leave
    // the gate off, so tests pass {} for the plain search.
    return { db, silenceMs, true };
}

// Loud bursts (a 441 Hz tone at 0.5) over [from, to) frame ranges, silence elsewhere.
std::shared_ptr<velmorance::AudioAsset> bursts (int64_t frames, std::vector<std::pair<int64_t, int64_t>> spans)
{
    return makeAsset (2, frames, rate, [=] (int, int64_t i)
    {
        // The cosine starts each span at its full 0.5, so the first frame of a burst is already
        // loud and start can be compared exactly; a sine would begin at zero.
        for (const auto& [from, to] : spans)
            if (i >= from && i < to)
                return float (0.5 * std::cos (2.0 * M_PI * double (i - from) / 100.0));
        return 0.0f;
    });
}
}

TEST (AudibleBounds, NothingAudible)
{
    const auto zeros = makeAsset (1, 10000, rate, [] (int, int64_t) { return 0.0f; });
    EXPECT_FALSE (detectAudibleBounds (*zeros, nullptr, {}).found);
    // 1e-5f is stored as about 9.9999997e-6, just under the lowest detection level of 1e-5, so
    // this one non-zero frame still counts as silence.
    const auto faint = makeAsset (1, 10000, rate, [] (int, int64_t i) { return i == 5000 ? 1e-5f : 0.0f; });
    EXPECT_FALSE (detectAudibleBounds (*faint, nullptr, {}).found);
    EXPECT_FALSE (detectAudibleBounds (velmorance::AudioAsset {}, nullptr, {}).found);
    // Dereferencing copies the asset, so its rate can be changed. The burst is loud, which leaves
    // the zero rate as the reason for finding nothing.
    auto noRate = *bursts (10000, { { 100, 200 } });
    noRate.sampleRate = 0.0;
    EXPECT_FALSE (detectAudibleBounds (noRate, nullptr, {}).found);
}

TEST (AudibleBounds, DetectionLevelFollowsThePeak)
{
    struct Row { float peak; double level; };
    // The rows fit one hundredth of the peak held between 1e-5 and 0.001: 0.5 would give 0.005 and
    // is capped, 0.05 gives 0.0005, and 0.0005 would give 5e-6 and is raised.
    for (const auto row : { Row { 0.5f, 0.001 }, Row { 0.05f, 0.0005 }, Row { 0.0005f, 1e-5 } })
    {
        // The smallest float at the level at 200 and 900, the largest below it at 100
        // and 950, the peak at 500.
        auto at = static_cast<float> (row.level);
        // The cast can round to just under the double, as it does for 1e-5; one step up reaches
        // the level again.
        if (static_cast<double> (at) < row.level)
            at = std::nextafter (at, 1.0f);
        const auto below = std::nextafter (at, 0.0f);
        const auto asset = makeAsset (1, 1000, rate, [=] (int, int64_t i)
        {
            switch (i)
            {
                case 100: case 950: return below;
                // Negative samples make the result depend on magnitude, not on the signed value.
                case 200: case 900: return -at;
                case 500: return row.peak;
                default: return 0.0f;
            }
        });
        const auto b = detectAudibleBounds (*asset, nullptr, {});
        ASSERT_TRUE (b.found) << row.peak;
        EXPECT_EQ (b.start, 200) << row.peak;
        EXPECT_EQ (b.end, 901) << row.peak;
    }
}

TEST (AudibleBounds, SingleFrameAndSoundToTheEnd)
{
    const auto single = makeAsset (1, 10000, rate, [] (int, int64_t i) { return i == 4321 ? 0.3f : 0.0f; });
    const auto b = detectAudibleBounds (*single, nullptr, {});
    EXPECT_TRUE (b.found);
    EXPECT_EQ (b.start, 4321);
    EXPECT_EQ (b.end, 4322);

    const auto toEnd = bursts (44100, { { 10000, 44100 } });
    // The burst runs into the last frame, so the gated end must equal the frame count and not pass
    // it.
    const auto gatedBounds = detectAudibleBounds (*toEnd, nullptr, gated());
    EXPECT_EQ (gatedBounds.start, 10000);
    EXPECT_EQ (gatedBounds.end, 44100);
}

TEST (AudibleBounds, ShortRecordingIgnoresTheGate)
{
    // 90 ms: a faint blip far below the gate still counts.
    const auto asset = makeAsset (1, 3969, rate, [] (int, int64_t i) { return i == 100 || i == 3000 ? 0.002f : (i == 2000 ? 0.2f : 0.0f); });
    // -45 dBFS is an amplitude of about 0.0056 and 0.002 is near -54 dBFS, so a working gate would
    // drop the blips at 100 and 3000.
    const auto b = detectAudibleBounds (*asset, nullptr, gated());
    EXPECT_EQ (b.start, 100);
    EXPECT_EQ (b.end, 3001);
}

TEST (AudibleBounds, GateBridgesShortSilencesAndKeepsTheLongestRun)
{
    // 50 ms gap: one run across both bursts.
    const auto close = bursts (3 * 44100, { { 10000, 20000 }, { 22205, 30000 } });
    // The gap is 2205 frames, under the 80 ms minimum of 3528, so it does not split the run.
    auto b = detectAudibleBounds (*close, nullptr, gated());
    EXPECT_EQ (b.start, 10000);
    EXPECT_GE (b.end, 29990);
    EXPECT_LE (b.end, 30000);

    // One second apart: only the longer burst.
    const auto apart = bursts (4 * 44100, { { 10000, 20000 }, { 64100, 90000 } });
    // These runs last 10000 and 25900 frames.
    b = detectAudibleBounds (*apart, nullptr, gated());
    EXPECT_EQ (b.start, 64100);
    EXPECT_LE (b.end, 90000);
    EXPECT_GE (b.end, 89990);

    // Equally long: the first.
    const auto equal = bursts (4 * 44100, { { 4410, 26460 }, { 70560, 92610 } });
    // Both runs last 22050 frames, so a later run has to be strictly longer to replace an earlier
    // one.
    b = detectAudibleBounds (*equal, nullptr, gated());
    EXPECT_EQ (b.start, 4410);
    EXPECT_LE (b.end, 26460);

    // Without the gate both bursts count.
    b = detectAudibleBounds (*apart, nullptr, {});
    EXPECT_EQ (b.start, 10000);
}

TEST (AudibleBounds, NoBlockAtTheGateFallsBackToPlainBounds)
{
    const auto quiet = makeAsset (1, 44100, rate, [] (int, int64_t i)
    {
        return i >= 5000 && i < 30000 ? float (0.001 * std::sin (double (i) * 0.1)) : 0.0f;
    });
    // The peak of 0.001 is -60 dBFS, far under a gate of -35 dBFS (about 0.018).
    const auto b = detectAudibleBounds (*quiet, nullptr, gated (-35.0));
    EXPECT_TRUE (b.found);
    const auto plain = detectAudibleBounds (*quiet, nullptr, {});
    EXPECT_EQ (b.start, plain.start);
    EXPECT_EQ (b.end, plain.end);
}

TEST (AudibleBounds, OptionsAreClamped)
{
    const auto asset = makeAsset (1, 3 * 44100, rate, [] (int, int64_t i)
    {
        // In turn about -80 dBFS, -6 dBFS, 227 ms of silence, -34 dBFS and -50 dBFS.
        const auto level = i < 44100 ? 0.0001 : (i < 60000 ? 0.5 : (i < 70000 ? 0.0 : (i < 90000 ? 0.02 : 0.003)));
        return float (level * std::sin (double (i) * 0.07));
    });
    const auto same = [&] (BoundsOptions x, BoundsOptions y)
    {
        const auto a = detectAudibleBounds (*asset, nullptr, x);
        const auto b = detectAudibleBounds (*asset, nullptr, y);
        EXPECT_EQ (a.start, b.start);
        EXPECT_EQ (a.end, b.end);
    };
    // The second option of each pair is the limit: -90 and -15 dB, then 500 and 10 ms.
    same (gated (-100.0), gated (-90.0));
    same (gated (-10.0), gated (-15.0));
    same (gated (-45.0, 1000.0), gated (-45.0, 500.0));
    same (gated (-45.0, 1.0), gated (-45.0, 10.0));
}

TEST (AudibleBounds, CancelBeforeTheCall)
{
    const auto asset = bursts (44100, { { 1000, 2000 } });
    const std::atomic<bool> cancel { true };
    // The burst would be found otherwise, so found being false comes from the flag, which is
    // already set on entry.
    const auto b = detectAudibleBounds (*asset, &cancel, gated());
    EXPECT_TRUE (b.cancelled);
    EXPECT_FALSE (b.found);
}

TEST (AudibleBounds, RemoveSilencePresets)
{
    EXPECT_STREQ (removeSilenceHeading, "Remove Silence - threshold / minimum silence");
    // ASSERT stops here on a wrong size, since the loop below indexes three entries.
    ASSERT_EQ (removeSilencePresets.size(), 3u);
    const struct { int id; const char* text; double db, ms; } expected[] = {
        { 1, "Balanced  -45 dBFS / 80 ms", -45.0, 80.0 },
        { 2, "Gentle  -50 dBFS / 120 ms", -50.0, 120.0 },
        { 3, "Strong  -35 dBFS / 60 ms", -35.0, 60.0 },
    };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (removeSilencePresets[i].itemId, expected[i].id);
        EXPECT_EQ (std::string (removeSilencePresets[i].text), expected[i].text);
        EXPECT_EQ (removeSilencePresets[i].options.gateThresholdDb, expected[i].db);
        EXPECT_EQ (removeSilencePresets[i].options.minimumSilenceMs, expected[i].ms);
        EXPECT_TRUE (removeSilencePresets[i].options.gate);
    }
}
