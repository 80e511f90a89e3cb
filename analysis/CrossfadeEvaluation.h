#pragma once

#include "analysis/SeamQuality.h"
#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <cstdint>
#include <vector>

namespace quillmere
{
/** How a loop seam sounds with one crossfade (or bare, with fade 0), and, once
    completed by suggestCrossfade, the crossfade proposed for the loop. */
struct CrossfadeSuggestion
{
    CrossfadeSettings settings;
    double peak = 0.0;
    double curvatureExcess = 0.0;
    double dryQuality = 0.0;
    int32_t variantsCompared = 0;
    bool noDiscontinuity = false;
    double quality = 0.0; // 0..1, higher is better
    double jump = 0.0;
    double levelDeviation = 0.0;
    double spectralChange = 0.0;
    double slopeChange = 0.0;
    double balanceShift = 0.0;
};

/** Judges the seam of the loop [loopStart, loopEnd) as playback renders it with
    the given crossfade. An invalid request returns only `settings`. */
CrossfadeSuggestion evaluateCrossfade (const velmorance::AudioAsset& asset, int64_t loopStart,
                                       int64_t loopEnd, const CrossfadeSettings& settings);

/** The sample playback produces at position i counted from the fade start
    loopEnd - fade: the recording before the fade, the crossfade mix inside it
    and the audio after the jump back from i = fade on. */
float readCrossfadedSample (const velmorance::AudioAsset& asset, int32_t channel, int64_t loopStart,
                            int64_t loopEnd, const CrossfadeSettings& settings, int64_t i);

/** min(1, half the summed squared band differences). */
double featureDistance (const FrameFeatures& a, const FrameFeatures& b);

namespace detail
{
/** Evaluates one loop seam with many crossfades, reusing its buffers and the
    measures that do not depend on the curve. Gives exactly what
    evaluateCrossfade gives. */
class CrossfadeEvaluator
{
public:
    CrossfadeEvaluator (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd);

    CrossfadeSuggestion evaluate (const CrossfadeSettings& settings);

private:
    struct SourceFrames
    {
        int64_t fade = -1;
        int64_t source = 0;
        FrameFeatures tail[2], incoming[2];
    };

    CrossfadeSuggestion bareSeam (const CrossfadeSettings& settings) const;
    const SourceFrames& sourceFrames (int64_t fade, int64_t source);

    const velmorance::AudioAsset& asset;
    int64_t a, e;
    velmorance::AudioAsset rendered;
    std::vector<double> fadeIn, fadeOut;
    SourceFrames frames;
};
}
}
