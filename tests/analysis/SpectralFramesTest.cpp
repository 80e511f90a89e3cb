#include "analysis/SpectralFrames.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
void expectSame (const FrameFeatures& a, const FrameFeatures& b)
{
    EXPECT_EQ (a.rms, b.rms);
    EXPECT_EQ (a.roughness, b.roughness);
    EXPECT_EQ (a.zeroCrossingRate, b.zeroCrossingRate);
    EXPECT_EQ (a.centroidHz, b.centroidHz);
    EXPECT_EQ (a.envelopeSlope, b.envelopeSlope);
    for (size_t j = 0; j < a.bands.size(); ++j)
        EXPECT_EQ (a.bands[j], b.bands[j]) << "band " << j;
}

/** A stereo tone with a little noise, different in each channel. */
std::shared_ptr<velmorance::AudioAsset> toneWithNoise (double rate, int64_t frames)
{
    return makeAsset (2, frames, rate, [rate] (int c, int64_t i)
    {
        auto h = static_cast<uint32_t> (i) * 2654435761u ^ static_cast<uint32_t> (c + 1) * 40503u;
        h ^= h >> 15;
        const auto grain = double (h >> 8) / 16777216.0 - 0.5;
        return float (0.4 * std::sin (2.0 * M_PI * (220.0 + 30.0 * c) * double (i) / rate) + 0.05 * grain);
    });
}
}

// Frames are measured several at once where they are cut alike; whatever the
// grouping, each must come out as it does measured alone.
TEST (MeasureFrames, EachRequestAsIfMeasuredAlone)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto asset = toneWithNoise (rate, int64_t (rate * 0.6));
        const auto frames = asset->frameCount();
        std::vector<FrameRequest> requests;
        // Runs of one to six frames of one length (groups of four and what is
        // left), with frames over either edge or outside the audio in the same
        // group, channels that do not exist, and unusable lengths between.
        const double lengths[] = { 5.0, 20.0, 50.0, 100.0, 200.0, 13.4, 0.0, 21.5, 1000.0 };
        int run = 1;
        for (const auto ms : lengths)
        {
            const int64_t places[] = { frames / 2, 0, frames - 1, -500, frames + 40, frames / 3 };
            for (int k = 0; k < run; ++k)
                requests.push_back ({ k % 3 == 2 ? (k == 5 ? -1 : 2) : k % 2, places[k], ms });
            run = run % 6 + 1;
        }
        for (const auto ms : { 50.0, 50.0, 200.0 }) // a last group cut short
            requests.push_back ({ 1, frames / 4, ms });

        std::vector<FrameFeatures> together (requests.size());
        measureFrames (*asset, requests.data(), requests.size(), together.data());
        for (size_t i = 0; i < requests.size(); ++i)
        {
            const auto& r = requests[i];
            SCOPED_TRACE (std::to_string (rate) + " Hz, request " + std::to_string (i) + ": " + std::to_string (r.milliseconds)
                          + " ms at " + std::to_string (r.position) + ", channel " + std::to_string (r.channel));
            expectSame (together[i], frameFeatures (*asset, r.channel, r.position, r.milliseconds));
        }
    }
}
