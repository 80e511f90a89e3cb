/*
 * Times tempo detection over a whole minute of synthetic drums whose tempo is known. The audio is
 * built once before the timed loop, and the tempo ranked first is reported as a counter, so a
 * change that is faster but finds another tempo shows up beside the time.
 */
#include "analysis/TempoDetection.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
// A small deterministic noise source, so that every run measures the same audio.
struct Noise
{
    uint32_t state = 2024u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double> (state >> 8) / 8388608.0 - 1.0;
    }
};

// A minute of stereo drums at 48 kHz and 118 BPM: kick on every beat, snare on
// 2 and 4, hats on eighths, a quiet noise floor.
velmorance::AudioAsset minuteOfDrums()
{
    constexpr double rate = 48000.0;
    constexpr int64_t frames = 60 * 48000;
    velmorance::AudioAsset asset;
    asset.sampleRate = rate;
    asset.channels.assign (2, std::vector<float> (frames));
    Noise noise;
    // About 0.2542 s, or 12203.4 frames. As that is no whole number, each step is derived from the
    // time, so rounding does not add up over the minute.
    const auto eighth = 30.0 / 118.0;
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto time = static_cast<double> (i) / rate;
        const auto step = static_cast<int64_t> (time / eighth);
        const auto t = time - static_cast<double> (step) * eighth;
        double v = 0.001 * noise.next();
        // The pitch starts at 115 Hz and settles at 55 Hz as the inner exponential dies away.
        if (step % 2 == 0)
            v += 0.7 * std::exp (-t * 25.0) * std::sin (2.0 * M_PI * (55.0 + 60.0 * std::exp (-t * 40.0)) * t);
        // Eight eighths make a bar, so steps 2 and 6 are its second and fourth beats.
        if (step % 8 == 2 || step % 8 == 6)
            v += 0.4 * std::exp (-t * 30.0) * noise.next();
        v += 0.15 * std::exp (-t * 300.0) * noise.next();
        asset.channels[0][static_cast<size_t> (i)] = static_cast<float> (v);
        asset.channels[1][static_cast<size_t> (i)] = static_cast<float> (0.85 * v);
    }
    asset.buildPeakPyramid();
    return asset;
}

void detectTempoOnAMinuteOfStereoDrums (benchmark::State& state)
{
    const auto asset = minuteOfDrums();
    std::atomic<bool> cancel { false };
    double best = 0.0;
    for (auto _ : state)
    {
        const auto result = quillmere::detectTempo (asset, 0, asset.frameCount(), &cancel);
        // Zero stands for no suggestion at all.
        best = result.suggestions.empty() ? 0.0 : result.suggestions.front().bpm;
        benchmark::DoNotOptimize (result);
    }
    state.counters["bestBpm"] = best;
}
BENCHMARK (detectTempoOnAMinuteOfStereoDrums)->Unit (benchmark::kMillisecond);
}
