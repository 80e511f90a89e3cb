/*
 * Checks the measures taken of single frames of sound and the scores given to a seam between two
 * positions, mostly against values that can be worked out by hand. Where no such value exists, a
 * slower reference takes its place: the plain discrete transform for the FFT, the direct window
 * sum for the running totals. Refused requests are expected to come back as all zeros, which the
 * two allZero helpers recognise. Every test builds its own audio and shares no state with the
 * others.
 */
#include "analysis/SeamQuality.h"
#include "analysis/SquareSums.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace quillmere;
using quillmere::test::makeAsset;
using quillmere::test::makeSine;

namespace
{
// Exact comparison, so a NaN in any measure counts as not zero and cannot pass for a refused
// request.
bool allZero (const FrameFeatures& f)
{
    if (f.rms != 0.0 || f.roughness != 0.0 || f.zeroCrossingRate != 0.0 || f.centroidHz != 0.0 || f.envelopeSlope != 0.0)
        return false;
    for (auto b : f.bands)
        if (b != 0.0)
            return false;
    return true;
}

// All zeros cannot be confused with silence, which scores 1 on most of these measures.
bool allZero (const SeamQuality& q)
{
    return q.wave == 0.0 && q.level == 0.0 && q.texture == 0.0 && q.spectral == 0.0 && q.balance == 0.0
        && q.stability == 0.0 && q.slope == 0.0 && q.correlation == 0.0 && q.overall == 0.0;
}
}

TEST (FrameFeatures, LayoutOfTheFiveScalesAt44k)
{
    struct Row { double ms; int64_t decimation, blocks, fft; };
    // At 50 ms there are 2205 samples. Halving them would leave 1102 blocks, more than 1024, so
    // they are taken by threes: 735 blocks, padded to the next power of two. The 5 ms row shows
    // that 220.5 samples are cut down to 220.
    const Row rows[] = { { 5, 1, 220, 256 }, { 20, 1, 882, 1024 }, { 50, 3, 735, 1024 },
                         { 100, 5, 882, 1024 }, { 200, 9, 980, 1024 } };
    for (const auto& row : rows)
    {
        const auto layout = frameLayout (44100.0, row.ms);
        EXPECT_EQ (layout.decimation, row.decimation) << row.ms;
        EXPECT_EQ (layout.blockCount, row.blocks) << row.ms;
        EXPECT_EQ (layout.fftSize, row.fft) << row.ms;
    }
    // The FFT stays at 1024 even for 44100 samples. At the other extreme, 1 ms at 8 kHz holds just
    // 8 samples, so the minimum decides.
    EXPECT_EQ (frameLayout (44100.0, 1000.0).fftSize, 1024);
    EXPECT_EQ (frameLayout (8000.0, 1.0).blockCount, 32); // never fewer than 32 blocks
}

TEST (FrameFeatures, InvalidRequestsGiveZeros)
{
    const auto tone = makeSine (1, 44100, 44100.0, 441.0, 0.5);
    EXPECT_TRUE (allZero (frameFeatures (*tone, 0, 22050, 0.0)));
    // Lengths up to and including 1000 ms are accepted, as the last check of this group confirms
    // with the same tone and position.
    EXPECT_TRUE (allZero (frameFeatures (*tone, 0, 22050, 1000.001)));
    EXPECT_TRUE (allZero (frameFeatures (*tone, 0, 22050, std::nan (""))));
    EXPECT_FALSE (allZero (frameFeatures (*tone, 0, 22050, 1000.0)));

    auto noRate = *tone;
    noRate.sampleRate = 0.0;
    EXPECT_TRUE (allZero (frameFeatures (noRate, 0, 22050, 20.0)));
}

TEST (FrameFeatures, MeasuresOfASteadyTone)
{
    const auto tone = makeSine (1, 44100, 44100.0, 1000.0, 0.5);
    const auto f = frameFeatures (*tone, 0, 22050, 20.0);
    EXPECT_NEAR (f.rms, 0.5 / std::sqrt (2.0), 0.01);
    // The bins of a 1024 point transform lie about 43 Hz apart at this rate, so the tolerance is
    // little more than one bin.
    EXPECT_NEAR (f.centroidHz, 1000.0, 60.0);
    // A sine crosses zero twice per period, here about 0.045 times per sample.
    EXPECT_NEAR (f.zeroCrossingRate, 2.0 * 1000.0 / 44100.0, 0.003);
    EXPECT_NEAR (f.envelopeSlope, 0.0, 0.02);
    // The profile has unit length: the squares of the bands add up to 1, not the bands themselves.
    double shares = 0.0;
    for (auto b : f.bands)
        shares += b * b;
    EXPECT_NEAR (shares, 1.0, 1e-9);
    // 1 kHz lies in band trunc(1.6 x log2(50)) = 9.
    EXPECT_GT (f.bands[9], 0.9);
}

TEST (FrameFeatures, FrameOverTheEdgeReadsZerosAndKeepsTheDivisor)
{
    const auto ones = makeAsset (1, 44100, 44100.0, [] (int, int64_t) { return 1.0f; });
    // 20 ms at 44.1 kHz: 882 blocks of one sample; centred on frame 0 the first 441 lie before the audio.
    const auto f = frameFeatures (*ones, 0, 0, 20.0);
    // Dividing by the 441 samples actually present would give 1 instead of about 0.707.
    EXPECT_DOUBLE_EQ (f.rms, std::sqrt (441.0 / 882.0));
    EXPECT_NEAR (f.envelopeSlope, 1.0, 1e-9);
    // A channel that does not exist reads as silence.
    EXPECT_EQ (frameFeatures (*ones, 3, 1000, 20.0).rms, 0.0);
}

TEST (FftInPlace, MatchesTheDiscreteTransform)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    std::vector<std::complex<double>> data (64);
    for (auto& d : data)
        d = { value (random), value (random) };
    // The transform overwrites its input, so the reference needs a copy.
    const auto input = data;
    fftInPlace (data);
    for (size_t k = 0; k < data.size(); ++k)
    {
        std::complex<double> expected;
        // Negative exponent and no division by the length: this is the convention fftInPlace has
        // to keep.
        for (size_t n = 0; n < input.size(); ++n)
            expected += input[n] * std::polar (1.0, -2.0 * M_PI * double (k * n) / double (input.size()));
        EXPECT_NEAR (data[k].real(), expected.real(), 1e-9);
        EXPECT_NEAR (data[k].imag(), expected.imag(), 1e-9);
    }
}

TEST (BandDistance, CosineDistanceOfProfiles)
{
    FrameFeatures a, b;
    // Two empty profiles have no direction to compare; the answer must be 0, not the NaN of 0 / 0.
    EXPECT_EQ (bandDistance (a, b), 0.0); // both empty
    a.bands[2] = 1.0;
    // Three times the level but the same shape: the cosine is 3 / (1 x 3) = 1, so the distance is
    // 0.
    b.bands[2] = 3.0;
    EXPECT_NEAR (bandDistance (a, b), 0.0, 1e-12);
    b.bands[2] = 0.0;
    b.bands[5] = 1.0;
    EXPECT_DOUBLE_EQ (bandDistance (a, b), 1.0);
}

TEST (WindowRms, ClipsToTheAudioAndAgreesWithRunningTotals)
{
    // The channels are opposite in sign, so mixing them before squaring would give 0 instead of
    // 0.5.
    const auto half = makeAsset (2, 1000, 44100.0, [] (int c, int64_t) { return c == 0 ? 0.5f : -0.5f; });
    EXPECT_DOUBLE_EQ (windowRms (*half, 500, 100), 0.5);
    // Unlike frameFeatures, the divisor shrinks with the clipped window; dividing by all 200
    // frames would give about 0.354.
    EXPECT_DOUBLE_EQ (windowRms (*half, 0, 100), 0.5);  // frames 0..99 only
    EXPECT_EQ (windowRms (*half, -500, 100), 0.0);      // nothing left
    EXPECT_EQ (windowRms (velmorance::AudioAsset {}, 0, 100), 0.0);

    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::vector<float> left (50000), right (50000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Every 7000 frames the left channel drops to a ten-thousandth for 300 frames. A small
        // energy taken as the difference of two large totals shows any rounding in them.
        left[i] = noise (random) * (i % 7000 < 300 ? 1e-4f : 1.0f);
        right[i] = noise (random);
    }
    const auto asset = makeAsset (2, 50000, 44100.0, [&] (int c, int64_t i) { return (c == 0 ? left : right)[size_t (i)]; });
    // Windows are drawn from -100 to 50100 and up to 3000 wide, so many reach outside the totals'
    // range or outside the audio and must still agree to the last bit.
    const SquarePrefix prefix (*asset, 1000, 49000);
    std::uniform_int_distribution<int64_t> position (-100, 50100);
    std::uniform_int_distribution<int32_t> width (1, 3000);
    for (int n = 0; n < 2000; ++n)
    {
        const auto p = position (random);
        const auto w = width (random);
        ASSERT_EQ (prefix.windowRms (p, w), windowRms (*asset, p, w)) << p << " " << w;
    }
}

TEST (SeamQuality, InvalidRequestsGiveZeros)
{
    const auto tone = makeSine (2, 44100, 44100.0, 441.0, 0.5);
    EXPECT_TRUE (allZero (seamQuality (*tone, 1000, 1000)));
    EXPECT_TRUE (allZero (seamQuality (*tone, -1, 1000)));
    EXPECT_TRUE (allZero (seamQuality (*tone, 1000, 44101)));
    const auto three = makeSine (3, 44100, 44100.0, 441.0, 0.5);
    EXPECT_TRUE (allZero (seamQuality (*three, 1000, 20000)));
    EXPECT_GT (seamQuality (*tone, 1000, 44100).overall, 0.0); // the end may be the frame count
}

TEST (SeamQuality, WholePeriodsOfASteadyToneMatch)
{
    // 441 Hz at 44.1 kHz: a period of exactly 100 frames.
    const auto tone = makeAsset (1, 88200, 44100.0, [] (int, int64_t i)
    {
        // Taking the frame modulo 100 first makes samples a whole number of periods apart
        // identical; the seam below spans 400 periods.
        const auto phase = 2.0 * M_PI * double (i % 100) / 100.0;
        return float (0.4 * std::sin (phase) + 0.2 * std::sin (3.0 * phase));
    });
    const auto q = seamQuality (*tone, 20000, 60000);
    EXPECT_NEAR (q.wave, 1.0, 1e-6);
    EXPECT_NEAR (q.level, 1.0, 1e-6);
    EXPECT_NEAR (q.correlation, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ (q.balance, 1.0); // mono
    EXPECT_GT (q.overall, 99.0);

    // The wave holds only odd harmonics, so a shift of 50 frames flips the sign of every sample.
    const auto off = seamQuality (*tone, 20000, 60050); // half a period out of phase
    EXPECT_LT (off.wave, 0.2);
    EXPECT_LT (off.correlation, 0.2);
    EXPECT_LT (off.overall, q.overall);
}

TEST (SeamQuality, SilenceMatchesPerfectly)
{
    const auto silence = makeAsset (2, 44100, 44100.0, [] (int, int64_t) { return 0.0f; });
    const auto q = seamQuality (*silence, 10000, 30000);
    for (auto v : { q.wave, q.level, q.texture, q.spectral, q.balance, q.stability, q.correlation })
        EXPECT_DOUBLE_EQ (v, 1.0);
    // Slope runs the other way from the rest: it is 0 here although the overall score is full.
    EXPECT_EQ (q.slope, 0.0);
    EXPECT_DOUBLE_EQ (q.overall, 100.0);
}

TEST (SeamQuality, SwappedStereoLevelsLoseTheBalance)
{
    // Left loud and right quiet before frame 44100, the other way round after.
    const auto asset = makeAsset (2, 88200, 44100.0, [] (int c, int64_t i)
    {
        // True for the left channel before the swap and for the right one after it.
        const auto loud = (c == 0) == (i < 44100);
        return float ((loud ? 0.5 : 0.01) * std::sin (2.0 * M_PI * double (i % 100) / 100.0));
    });
    EXPECT_LT (seamQuality (*asset, 20000, 66000).balance, 0.1);
    EXPECT_NEAR (seamQuality (*asset, 10000, 30000).balance, 1.0, 1e-9);
}

TEST (SpectralStability, SteadyToneIsStableAndEmptyAssetIsOne)
{
    EXPECT_EQ (spectralStability (velmorance::AudioAsset {}, 0), 1.0);
    const auto tone = makeSine (2, 44100, 44100.0, 441.0, 0.5);
    EXPECT_GT (spectralStability (*tone, 22050), 0.95);
    // A tone that starts right there is anything but stable.
    const auto onset = makeAsset (1, 44100, 44100.0, [] (int, int64_t i)
    {
        // Frame 22050 is 220.5 periods in, where the sine crosses zero, so the tone enters without
        // a jump.
        return i < 22050 ? 0.0f : float (0.5 * std::sin (2.0 * M_PI * double (i) / 100.0));
    });
    EXPECT_LT (spectralStability (*onset, 22050), 0.6);
}
