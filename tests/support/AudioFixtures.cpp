/*
 * Generates audio assets in memory from a formula, so tests need no sound file. The sine builder
 * only supplies a sample function; the general builder sizes the channels, calls the function once
 * per channel and frame, and builds the peaks last, when the samples are in place.
 */
#include "tests/support/AudioFixtures.h"

#include <cmath>

namespace quillmere::test
{
std::shared_ptr<velmorance::AudioAsset> makeAsset (int channels, int64_t frames, double sampleRate,
                                                    const std::function<float (int, int64_t)>& f)
{
    auto asset = std::make_shared<velmorance::AudioAsset>();
    asset->sampleRate = sampleRate;
    asset->name = "/tmp/generated.wav";
    asset->fileName = "generated.wav";
    asset->channels.assign (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (frames)));
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
            asset->channels[static_cast<size_t> (c)][static_cast<size_t> (i)] = f (c, i);
    asset->buildPeakPyramid();
    return asset;
}

std::shared_ptr<velmorance::AudioAsset> makeSine (int channels, int64_t frames, double sampleRate,
                                                   double frequency, double amplitude)
{
    return makeAsset (channels, frames, sampleRate, [=] (int, int64_t i)
    {
        // The phase is computed from the frame number in double, so rounding does not add up over
        // long assets. At 441 Hz and 44100 frames a second, frame 25 is a quarter turn and gives
        // the full amplitude.
        return static_cast<float> (amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / sampleRate));
    });
}
}
