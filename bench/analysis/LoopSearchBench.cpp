/*
 * Times the loop search and the rhythmic loop proposal on audio that is synthesized here, so no
 * sample files are needed. The warm rows build one asset and search it again and again in this
 * process. The cold rows start this same program through the shell for each iteration; there
 * coldChild searches once during static initialization, prints its time and exits, and the parent
 * reads that time from the pipe and reports it as manual time. Both paths pick their audio by the
 * same fixture names, so a warm and a cold row of one name search identical samples.
 */
#include "analysis/LoopSearch.h"
#include "analysis/RhythmicLoops.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// A small deterministic noise source, so that every run measures the same audio.
struct Noise
{
    uint32_t state = 12345u;
    double next()
    {
        // The unsigned state wraps modulo 2^32 by design. The shift keeps the upper 24 bits, 0 to
        // 16777215; dividing by 2^23 and subtracting 1 maps them to -1 up to just below 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<double> (state >> 8) / 8388608.0 - 1.0;
    }
};

// Ten seconds of a steady 220 Hz tone with six partials, stereo. The vibrato moves the pitch by
// 0.3 percent, between about 219.3 and 220.7 Hz, once every 2.5 seconds.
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
        // The phase is summed frame by frame because the frequency changes; computing it as
        // frequency times t would bend the pitch more and more as t grows.
        phase += 2.0 * M_PI * frequency / rate;
        double tone = 0.0;
        for (int k = 1; k <= 6; ++k)
            tone += std::sin (k * phase) / k;
        // Each channel draws its own noise value, left first, so the channels differ by more than
        // their level. Swapping the draws would change the measured audio.
        asset.channels[0][static_cast<size_t> (i)] = static_cast<float> (0.3 * tone + 0.002 * noise.next());
        asset.channels[1][static_cast<size_t> (i)] = static_cast<float> (0.27 * tone + 0.002 * noise.next());
    }
    asset.buildPeakPyramid();
    return asset;
}

/** Two seconds of one sampled note as a multisample holds it: a quick attack,
    a slow decay whose upper partials fade first, vibrato, a little breath noise
    and a right channel that differs slightly from the left. */
velmorance::AudioAsset sampledNote (double fundamental, double decayPerSecond, double vibratoDepth)
{
    constexpr double rate = 48000.0;
    constexpr int64_t frames = 2 * 48000;
    velmorance::AudioAsset asset;
    asset.sampleRate = rate;
    asset.channels.assign (2, std::vector<float> (frames));
    Noise noise;
    double phase = 0.0;
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto t = static_cast<double> (i) / rate;
        phase += 2.0 * M_PI * fundamental * (1.0 + vibratoDepth * std::sin (2.0 * M_PI * 5.2 * t)) / rate;
        // A linear rise over the first 0.03 s, which is 1440 frames, then held at 1.
        const auto attack = std::min (1.0, t / 0.03);
        double left = 0.0, right = 0.0;
        for (int k = 1; k <= 8; ++k)
        {
            // The decay rate grows with the partial number. With decayPerSecond 0.6, the first
            // partial falls at 0.78 per second and the eighth at 2.04.
            const auto partial = std::exp (-decayPerSecond * (1.0 + 0.3 * k) * t) * std::sin (k * phase + 0.2 * k) / k;
            left += partial;
            right += partial * (k % 2 == 0 ? 0.8 : 1.0);
        }
        const auto breath = 0.004 * noise.next();
        asset.channels[0][static_cast<size_t> (i)] = static_cast<float> (attack * 0.3 * left + breath);
        asset.channels[1][static_cast<size_t> (i)] = static_cast<float> (attack * 0.28 * right + 0.8 * breath);
    }
    asset.buildPeakPyramid();
    return asset;
}

velmorance::AudioAsset fixture (const std::string& name)
{
    if (name == "tone10s")
        return harmonicTone();
    if (name == "sustainedNote2s")
        return sampledNote (196.0, 0.05, 0.004);
    // Any other name ends up here too, so a misspelt one measures the decaying note instead of
    // failing.
    return sampledNote (330.0, 0.6, 0.002); // "decayingNote2s"
}

// One search over the whole asset, shared by the warm and the cold path so that both time the same
// work. The candidate count is returned for the warm rows' counter.
size_t searchOnce (const velmorance::AudioAsset& asset)
{
    quillmere::LoopModel range { 0, 0, asset.frameCount(), asset.frameCount() };
    const auto result = quillmere::findLoops (asset, range, nullptr, {});
    benchmark::DoNotOptimize (result);
    return result.candidates.size();
}

// The cold measurement: the benchmark starts this very program again with the
// fixture's name in the environment; the fresh process builds the audio, times
// its first search and prints the milliseconds before the benchmark library runs,
// then the minor page faults of that search (fresh pages are much of a first call).
constexpr const char* coldVariable = "QUILLMERE_BENCH_COLD_LOOP_SEARCH";

// Without the variable this is just false and the program goes on as a normal benchmark run. With
// it, the initializer does not return: the process ends inside it.
[[maybe_unused]] const bool coldChild = []
{
    const auto* name = std::getenv (coldVariable);
    if (name == nullptr)
        return false;
    // Built before the clock and the fault counter are read, so making the audio is not counted as
    // part of the search.
    const auto asset = fixture (name);
    const auto minorFaults = []
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    const auto faultsBefore = minorFaults();
    const auto started = std::chrono::steady_clock::now();
    searchOnce (asset);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    const auto faults = minorFaults() - faultsBefore;
    std::printf ("%.6f %ld\n", elapsed.count(), faults);
    // _Exit does not flush stdio, and output to a pipe is buffered; without this flush the parent
    // would read nothing.
    std::fflush (stdout);
    std::_Exit (0);
}();

void findLoopsWarm (benchmark::State& state, const char* name)
{
    const auto asset = fixture (name);
    size_t found = 0;
    for (auto _ : state)
        found = searchOnce (asset);
    state.counters["candidates"] = static_cast<double> (found);
}

void findLoopsColdFirstCall (benchmark::State& state, const char* name)
{
    char self[4096] = {};
    // readlink does not terminate the string. The zeroed buffer and the one byte held back do it.
    if (::readlink ("/proc/self/exe", self, sizeof (self) - 1) <= 0)
    {
        state.SkipWithError ("cannot find this program");
        return;
    }
    // The assignment in front of the command sets the variable for the child alone, so this
    // process does not turn into a cold child itself. The quotes keep a path with spaces in one
    // piece.
    const auto command = std::string (coldVariable) + "=" + name + " '" + self + "'";
    for (auto _ : state)
    {
        auto* child = ::popen (command.c_str(), "r");
        double milliseconds = -1.0;
        // Takes the milliseconds only; the fault count printed after them is left unread and
        // serves whoever runs the child by hand.
        if (child == nullptr || std::fscanf (child, "%lf", &milliseconds) != 1)
        {
            if (child != nullptr)
                ::pclose (child);
            state.SkipWithError ("the cold search process failed");
            return;
        }
        ::pclose (child);
        state.SetIterationTime (milliseconds / 1000.0);
    }
}

// Thirty seconds of a one-bar drum pattern at 120 BPM. Kick, snare and hat are placed on a grid of
// sixteenths and restart at each grid step.
velmorance::AudioAsset drumPattern()
{
    constexpr double rate = 48000.0;
    constexpr int64_t frames = 30 * 48000;
    velmorance::AudioAsset asset;
    asset.sampleRate = rate;
    asset.channels.assign (2, std::vector<float> (frames));
    Noise noise;
    // 48000 * 60 / 120 / 4 gives 6000 frames, a whole number, so the grid has no rounding. A bar
    // of 16 steps lasts 96000 frames, or two seconds, and the pattern holds 15 bars.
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

void rhythmicLoopsOnDrumPattern (benchmark::State& state)
{
    const auto asset = drumPattern();
    quillmere::AnalysisOptions options;
    options.mode = 1;
    // The same tempo that drumPattern is built on; change both together.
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
}

BENCHMARK_CAPTURE (findLoopsWarm, tone10s, "tone10s")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (findLoopsWarm, sustainedNote2s, "sustainedNote2s")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (findLoopsWarm, decayingNote2s, "decayingNote2s")->Unit (benchmark::kMillisecond);
// The time comes from the child, so manual time is needed here. The fixed count keeps the library
// from adding runs, each of which starts a process and builds its audio anew.
BENCHMARK_CAPTURE (findLoopsColdFirstCall, tone10s, "tone10s")->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
BENCHMARK_CAPTURE (findLoopsColdFirstCall, sustainedNote2s, "sustainedNote2s")
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
BENCHMARK_CAPTURE (findLoopsColdFirstCall, decayingNote2s, "decayingNote2s")
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
BENCHMARK (rhythmicLoopsOnDrumPattern)->Unit (benchmark::kMillisecond);
