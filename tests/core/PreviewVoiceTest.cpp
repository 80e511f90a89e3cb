/*
 * Checks the preview player sample by sample. Ramp sources make the output show which frame was
 * played, so the tests work out the expected value from the playhead and compare; silent sources
 * leave the click track alone. A voice is given its asset as a raw pointer, with a region, a mode
 * and a crossfade, is started and is then rendered, and the tests keep the asset alive meanwhile.
 * Calls to render carry on from where the last one stopped.
 */
#include "core/CrossfadeRules.h"
#include "core/PreviewVoice.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillmere
{
namespace
{
// Every frame holds a distinct value, so a wrong frame shows at once.
std::shared_ptr<velmorance::AudioAsset> rampAsset (int channels, int64_t frames, double rate = 44100.0)
{
    return test::makeAsset (channels, frames, rate, [] (int c, int64_t i)
    {
        // The ramp restarts every 7919 frames to stay below 1, so frames closer together than that
        // differ; channels after the first lie 0.5 higher.
        return static_cast<float> (i % 7919) / 7919.0f + (c == 0 ? 0.0f : 0.5f);
    });
}

struct Rendered
{
    std::vector<float> left, right;
};

Rendered render (PreviewVoice& voice, int samples, int channels = 2)
{
    Rendered r;
    r.left.assign (static_cast<size_t> (samples), 0.0f);
    r.right.assign (static_cast<size_t> (samples), 0.0f);
    float* out[2] = { r.left.data(), r.right.data() };
    voice.render (out, channels, samples);
    return r;
}

float at (const velmorance::AudioAsset& a, int64_t frame, int channel = 0)
{
    return a.channels[static_cast<size_t> (channel)][static_cast<size_t> (frame)];
}
}

TEST (PreviewVoice, OncePlaysStartToEndThenStopsAndMonoFeedsBothChannels)
{
    const auto asset = rampAsset (1, 1000);
    PreviewVoice voice;
    // A region lists start, loop start, loop end and end. This mode plays the 200 frames from 100
    // to 299 unchanged, so the crossfade length of 50 must have no effect.
    voice.setSource (asset.get(), { 100, 100, 300, 300 }, PreviewVoice::once, { 50, 0, 0 });
    voice.start();
    ASSERT_TRUE (voice.isPlaying());

    const auto r = render (voice, 512);
    for (int k = 0; k < 200; ++k)
    {
        ASSERT_EQ (r.left[static_cast<size_t> (k)], at (*asset, 100 + k)) << k;
        ASSERT_EQ (r.right[static_cast<size_t> (k)], r.left[static_cast<size_t> (k)]) << k;
    }
    for (int k = 200; k < 512; ++k)
        ASSERT_EQ (r.left[static_cast<size_t> (k)], 0.0f) << k;
    EXPECT_FALSE (voice.isPlaying());
}

TEST (PreviewVoice, StereoSourceKeepsItsChannels)
{
    const auto asset = rampAsset (2, 1000);
    PreviewVoice voice;
    voice.setSource (asset.get(), { 0, 0, 1000, 1000 }, PreviewVoice::once, {});
    voice.start();
    const auto r = render (voice, 10);
    EXPECT_EQ (r.left[3], at (*asset, 3, 0));
    EXPECT_EQ (r.right[3], at (*asset, 3, 1));
}

TEST (PreviewVoice, IntoLoopPlaysFromStartThenRepeatsTheLoop)
{
    const auto asset = rampAsset (1, 3000);
    for (const int method : { 0, 1 })
    {
        PreviewVoice voice;
        voice.setSource (asset.get(), { 0, 1000, 2000, 3000 }, PreviewVoice::intoLoop, { 0, 0, method });
        voice.start();
        const auto r = render (voice, 4500);
        for (int k = 0; k < 4500; ++k)
        {
            // The first pass runs from 0 to the loop end, then 1000 frames repeat: k = 4499 gives
            // 1000 + 2499 % 1000 = 1499.
            const int64_t frame = k < 2000 ? k : 1000 + (k - 2000) % 1000;
            ASSERT_EQ (r.left[static_cast<size_t> (k)], at (*asset, frame)) << "method " << method << " k " << k;
        }
        EXPECT_TRUE (voice.isPlaying());
    }
}

TEST (PreviewVoice, OverlapCrossfadeBlendsIntoLoopStartAndResumesAfterIt)
{
    const auto asset = rampAsset (1, 3000);
    const LoopModel region { 0, 1000, 2000, 3000 };
    for (const int curve : { 0, 1 })
    {
        PreviewVoice voice;
        voice.setSource (asset.get(), region, PreviewVoice::loop, { 100, curve, 0 });
        voice.start();
        const auto r = render (voice, 1000 + 900 + 50);

        for (int k = 0; k < 1950; ++k)
        {
            // One cycle is 1000 frames up to the loop end, then 900 frames from loopStart + 100.
            const double p = k < 1000 ? 1000.0 + k : 1100.0 + (k - 1000) % 900;
            double expected = at (*asset, static_cast<int64_t> (p));
            if (p >= 1900.0)
            {
                // k = 950 gives p = 1950 and a position of 0.5, which mixes frames 1950 and 1050.
                // Frames 1000 to 1099 are thus heard inside the blend, which is why the next cycle
                // starts at 1100.
                const auto [out, in] = crossfadeGains ((p - 1900.0) / 100.0, curve);
                expected = static_cast<double> (static_cast<float> (expected)) * out
                         + static_cast<double> (at (*asset, static_cast<int64_t> (1000.0 + p - 1900.0))) * in;
            }
            ASSERT_NEAR (r.left[static_cast<size_t> (k)], expected, 1e-6) << "curve " << curve << " k " << k;
        }
    }
}

TEST (PreviewVoice, SustainCrossfadePlaysWhatTheSaveWrites)
{
    const auto asset = rampAsset (1, 3000);
    const LoopModel region { 0, 1000, 2000, 3000 };
    const CrossfadeSettings fade { 300, 1, 1 };
    PreviewVoice voice;
    voice.setSource (asset.get(), region, PreviewVoice::loop, fade);
    voice.start();
    const auto r = render (voice, 2500);
    // The window, frames 1700 to 1999, is mixed with frames 700 to 999 just before the loop, so
    // the jump lands on frame 1000 and a cycle keeps its full 1000 frames.
    for (int k = 0; k < 2500; ++k)
        ASSERT_EQ (r.left[static_cast<size_t> (k)], asset->crossfadedSample (0, 1000 + k % 1000, region, fade)) << k;
}

TEST (PreviewVoice, SeamWindowCyclesAroundTheLoopPointWithEdgeFades)
{
    const auto asset = rampAsset (1, 100000);
    PreviewVoice voice;
    voice.setSource (asset.get(), { 0, 44100, 88200, 100000 }, PreviewVoice::seam, {});
    voice.start();
    const auto r = render (voice, 44100 + 500);

    const auto fadeGain = [] (double d) { return std::clamp (d / 220.5, 0.0, 1.0); };
    for (int k = 0; k < 44100 + 500; ++k)
    {
        // One cycle is a second: the half second before the loop end, from 66150, then the half
        // second after the loop start, from 44100. Only the outer edges are faded; at the join,
        // cycle 22050, the gain is 1 on both sides, so the seam is heard as it is.
        const int cycle = k % 44100;
        double expected;
        if (cycle < 22050)
            expected = static_cast<double> (at (*asset, 66150 + cycle)) * fadeGain (cycle);
        else
            expected = static_cast<double> (at (*asset, 44100 + cycle - 22050)) * fadeGain (66150.0 - (44100 + cycle - 22050));
        ASSERT_NEAR (r.left[static_cast<size_t> (k)], expected, 1e-6) << k;
    }
    // Mid-window samples pass unchanged: the fades reach only 5 ms in.
    EXPECT_EQ (r.left[1000], at (*asset, 67150));
    EXPECT_EQ (r.left[22050 + 1000], at (*asset, 45100));
}

TEST (PreviewVoice, BypassToggleIsBlendedOverTenMilliseconds)
{
    const auto asset = rampAsset (1, 4000);
    const LoopModel region { 0, 1000, 3000, 4000 };
    PreviewVoice voice;
    voice.setSource (asset.get(), region, PreviewVoice::loop, { 800, 0, 0 });
    voice.start();
    render (voice, 1300); // the playhead is now at 2300, inside the crossfade window [2200, 3000)

    voice.setBypass (true);
    // 600 samples reach frame 2899, still inside the window, so the plain sound at the end comes
    // from the bypass and not from leaving the crossfade.
    const auto r = render (voice, 600);
    for (int k = 0; k < 600; ++k)
    {
        const double p = 2300.0 + k;
        const double t = (p - 2200.0) / 800.0;
        const double faded = static_cast<double> (static_cast<float> (
            static_cast<double> (at (*asset, static_cast<int64_t> (p))) * (1.0 - t)
            + static_cast<double> (at (*asset, static_cast<int64_t> (1000.0 + p - 2200.0))) * t));
        const double plain = at (*asset, static_cast<int64_t> (p));
        double expected = plain;
        if (k < 441)
        {
            // Ten milliseconds are 441 samples. Dividing by 440 makes the weight exactly 0 at the
            // first and 1 at the last; halfway, k = 220 gives x = 0.5 and w = 0.25 * 2 = 0.5.
            const double x = k / 440.0;
            const double w = x * x * (3.0 - 2.0 * x);
            expected = faded * (1.0 - w) + plain * w;
        }
        ASSERT_NEAR (r.left[static_cast<size_t> (k)], expected, 1e-6) << k;
    }
    EXPECT_NE (r.left[0], at (*asset, 2300)); // the blend starts from the crossfaded sound
}

TEST (PreviewVoice, ClickTrackFollowsTempoFromTheDownbeat)
{
    const auto silence = test::makeAsset (1, 100000, 44100.0, [] (int, int64_t) { return 0.0f; });
    PreviewVoice voice;
    voice.setClickTrack (120.0, 0.5, true, 1.0);
    voice.setSource (silence.get(), { 0, 0, 88200, 88200 }, PreviewVoice::loop, {});
    voice.start();
    const auto r = render (voice, 88200, 1);

    const auto clickLength = static_cast<int> (std::ceil (0.018 * 44100.0)); // 794 samples
    for (int k = 0; k < 88200; ++k)
    {
        // At 120 BPM a beat is 22050 samples. The first click falls on the downbeat at 0.5 s;
        // sample 0 is one beat earlier and must stay silent, and the beat at 88200 lies past the
        // end of the render.
        const bool inClick = (k >= 22050 && k < 22050 + clickLength) || (k >= 44100 && k < 44100 + clickLength)
                          || (k >= 66150 && k < 66150 + clickLength);
        if (! inClick)
            ASSERT_EQ (r.left[static_cast<size_t> (k)], 0.0f) << k;
    }

    // Rebuilds one sample of the second click: 100 samples are about 2.27 ms, so the 1 ms attack
    // is over (a = 1) and the fall over 18 ms leaves d at about 0.874.
    const double u = 100.0 / 44100.0;
    const double a = std::sin (std::min (u / 0.001, 1.0) * M_PI / 2.0);
    const double d = 1.0 - u / 0.018;
    const double tone = 0.4 * std::sin (2.0 * M_PI * 2400.0 * u) + 0.6 * std::sin (2.0 * M_PI * 1600.0 * u);
    EXPECT_NEAR (r.left[44100 + 100], tone * 0.16 * a * a * d * d, 1e-6);
    EXPECT_NE (r.left[22050 + 20], 0.0f);
}

TEST (PreviewVoice, InvalidClickSettingsDisableTheClick)
{
    PreviewVoice voice;
    const auto silence = test::makeAsset (1, 50000, 44100.0, [] (int, int64_t) { return 0.0f; });
    voice.setSource (silence.get(), { 0, 0, 50000, 50000 }, PreviewVoice::loop, {});
    for (const double bpm : { 0.5, 1000.0, std::nan ("") })
    {
        // With the downbeat at 0 a valid tempo would click within the first samples, so silence
        // shows that the value was refused.
        voice.setClickTrack (bpm, 0.0, true, 1.0);
        voice.start();
        const auto r = render (voice, 2000, 1);
        for (const auto v : r.left)
            ASSERT_EQ (v, 0.0f) << bpm;
    }
}

TEST (PreviewVoice, SourceChangesStopOnlyWhenThePlayheadLeavesTheRange)
{
    const auto asset = rampAsset (1, 5000);
    const auto other = rampAsset (1, 5000);
    PreviewVoice voice;
    voice.setSource (asset.get(), { 0, 1000, 3000, 5000 }, PreviewVoice::loop, {});
    voice.start();
    render (voice, 500); // playhead 1500

    // The playhead at 1500 is still between 1200 and 3000, so playback goes on; moving the loop
    // start to 2000 leaves it outside.
    voice.setSource (asset.get(), { 0, 1200, 3000, 5000 }, PreviewVoice::loop, {});
    EXPECT_TRUE (voice.isPlaying());
    voice.setSource (asset.get(), { 0, 2000, 3000, 5000 }, PreviewVoice::loop, {});
    EXPECT_FALSE (voice.isPlaying());

    voice.setSource (asset.get(), { 0, 1000, 3000, 5000 }, PreviewVoice::loop, {});
    voice.start();
    // Length, content and region are the same, but it is another asset object, and that alone
    // stops playback.
    voice.setSource (other.get(), { 0, 1000, 3000, 5000 }, PreviewVoice::loop, {});
    EXPECT_FALSE (voice.isPlaying());

    voice.start();
    voice.setSource (other.get(), { 0, 3000, 1000, 5000 }, PreviewVoice::loop, {});
    EXPECT_FALSE (voice.isPlaying());
    voice.start();
    EXPECT_FALSE (voice.isPlaying()); // an invalid loop never plays
}
}
