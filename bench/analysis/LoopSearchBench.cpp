#include "analysis/LoopSearch.h"
#include "analysis/RhythmicLoops.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
// A small deterministic noise source, so that every run measures the same audio.
struct Noise
{
    uint32_t state = 12345u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double> (state >> 8) / 8388608.0 - 1.0;
    }
};

velmorance::AudioAsset harmonicTone()
{
    constexpr double rate = 48000.0;
    constexpr int64_t frames = 10 * 48000;
    velmorance::AudioAsset asset;
    asset.sampleRate = rate;
    asset.channels.assign (2, std::vector<float> (frames));
    Noise noise;
    double phase = 0.0;
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto t = static_cast<double> (i) / rate;
        const auto frequency = 220.0 * (1.0 + 0.003 * std::sin (2.0 * M_PI * 0.4 * t)); // slow vibrato
        phase += 2.0 * M_PI * frequency / rate;
        double tone = 0.0;
        for (int k = 1; k <= 6; ++k)
            tone += std::sin (k * phase) / k;
        asset.channels[0][static_cast<size_t> (i)] = static_cast<float> (0.3 * tone + 0.002 * noise.next());
        asset.channels[1][static_cast<size_t> (i)] = static_cast<float> (0.27 * tone + 0.002 * noise.next());
    }
    asset.buildPeakPyramid();
    return asset;
}

velmorance::AudioAsset drumPattern()
{
    constexpr double rate = 48000.0;
    constexpr int64_t frames = 30 * 48000;
    velmorance::AudioAsset asset;
    asset.sampleRate = rate;
    asset.channels.assign (2, std::vector<float> (frames));
    Noise noise;
    const auto sixteenth = static_cast<int64_t> (rate * 60.0 / 120.0 / 4.0);
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto step = (i / sixteenth) % 16;
        const auto t = static_cast<double> (i % sixteenth) / rate;
        double v = 0.001 * noise.next();
        if (step % 4 == 0) // kick on every beat
            v += 0.8 * std::exp (-t * 30.0) * std::sin (2.0 * M_PI * 60.0 * t);
        if (step == 4 || step == 12) // snare
            v += 0.5 * std::exp (-t * 40.0) * noise.next();
        if (step % 2 == 0) // hat click on eighths
            v += 0.3 * std::exp (-t * 400.0) * noise.next();
        asset.channels[0][static_cast<size_t> (i)] = static_cast<float> (v);
        asset.channels[1][static_cast<size_t> (i)] = static_cast<float> (0.9 * v);
    }
    asset.buildPeakPyramid();
    return asset;
}

void findLoopsOnHarmonicTone (benchmark::State& state)
{
    const auto asset = harmonicTone();
    std::size_t found = 0;
    for (auto _ : state)
    {
        quillmere::LoopModel range { 0, 0, asset.frameCount(), asset.frameCount() };
        const auto result = quillmere::findLoops (asset, range, nullptr, {});
        found = result.candidates.size();
        benchmark::DoNotOptimize (result);
    }
    state.counters["candidates"] = static_cast<double> (found);
}
BENCHMARK (findLoopsOnHarmonicTone)->Unit (benchmark::kMillisecond);

void rhythmicLoopsOnDrumPattern (benchmark::State& state)
{
    const auto asset = drumPattern();
    quillmere::AnalysisOptions options;
    options.mode = 1;
    options.bpm = 120.0;
    options.bars = 2;
    std::size_t found = 0;
    for (auto _ : state)
    {
        quillmere::LoopModel range { 0, 0, asset.frameCount(), asset.frameCount() };
        const auto result = quillmere::proposeRhythmicLoops ({}, asset, range, nullptr, options);
        found = result.candidates.size();
        benchmark::DoNotOptimize (result);
    }
    state.counters["candidates"] = static_cast<double> (found);
}
BENCHMARK (rhythmicLoopsOnDrumPattern)->Unit (benchmark::kMillisecond);
}
