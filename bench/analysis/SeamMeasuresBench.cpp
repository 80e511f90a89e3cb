/*
 * Times four measures of a loop seam on one synthetic stereo tone: frame features, seam quality,
 * crossfade evaluation and spectral stability. The tone is built once and shared. The measures
 * that look at a single position move on by a frame with each iteration, while the two that judge
 * a loop keep fixed loop points.
 */
#include "analysis/CrossfadeEvaluation.h"
#include "analysis/SeamQuality.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
// Two seconds, 96000 frames, of a 196 Hz tone. The channels carry different overtones and phases,
// so neither is a scaled copy of the other.
velmorance::AudioAsset stereoTone()
{
    constexpr double rate = 48000.0;
    constexpr int64_t frames = 2 * 48000;
    velmorance::AudioAsset asset;
    asset.sampleRate = rate;
    asset.channels.assign (2, std::vector<float> (frames));
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto phase = 2.0 * M_PI * 196.0 * static_cast<double> (i) / rate;
        asset.channels[0][static_cast<size_t> (i)] = static_cast<float> (0.3 * std::sin (phase) + 0.1 * std::sin (3.0 * phase));
        asset.channels[1][static_cast<size_t> (i)] = static_cast<float> (0.25 * std::sin (phase + 0.1) + 0.1 * std::sin (2.0 * phase));
    }
    return asset;
}

const velmorance::AudioAsset& tone()
{
    static const auto asset = stereoTone();
    return asset;
}

void frameFeaturesOfOneFrame (benchmark::State& state)
{
    const auto milliseconds = static_cast<double> (state.range (0));
    int64_t position = 20000;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (quillmere::frameFeatures (tone(), 0, position, milliseconds));
        // Walks from 20000 to 60000 and starts over, so successive calls get different input. At
        // 60000 there are still 36000 frames left, far more than the 4800 of a 100 ms frame.
        position = position == 60000 ? 20000 : position + 1;
    }
}
BENCHMARK (frameFeaturesOfOneFrame)->Arg (5)->Arg (50)->Arg (100)->Unit (benchmark::kMicrosecond);

void seamQualityOfOneLoop (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (quillmere::seamQuality (tone(), 20000, 70000));
}
BENCHMARK (seamQualityOfOneLoop)->Unit (benchmark::kMicrosecond);

void evaluateCrossfadeOfOneLength (benchmark::State& state)
{
    // The benchmark argument is the crossfade length. The longest, 24000, stays below both the
    // loop start at 30000 and the loop's 40000 frames.
    const quillmere::CrossfadeSettings settings { state.range (0), 1, 1 };
    for (auto _ : state)
        benchmark::DoNotOptimize (quillmere::evaluateCrossfade (tone(), 30000, 70000, settings));
}
BENCHMARK (evaluateCrossfadeOfOneLength)->Arg (240)->Arg (4800)->Arg (24000)->Unit (benchmark::kMicrosecond);
}

namespace
{
void spectralStabilityOfOnePosition (benchmark::State& state)
{
    int64_t position = 20000;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (quillmere::spectralStability (tone(), position));
        position = position == 60000 ? 20000 : position + 1;
    }
}
BENCHMARK (spectralStabilityOfOnePosition)->Unit (benchmark::kMicrosecond);
}
