#include "core/BatchSampleOperations.h"
#include "bench/workspace/PageBenchSupport.h"
#include "core/Session.h"
#include "tests/workspace/WorkspaceTestAccess.h"
#include "workspace/Workspace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using quillmere::Workspace;
using quillmere::WorkspaceTestAccess;

constexpr int toneCount = 50;

/** 50 four-second stereo 24-bit 48 kHz harmonic tones with a soft attack and
    a slow decay, as a sampled instrument's notes are, written once per
    process. */
class ToneFolder
{
public:
    ToneFolder()
    {
        folder = std::filesystem::temp_directory_path() / ("quillmere-bench-analysis-" + std::to_string (::getpid()));
        std::filesystem::create_directories (folder);
        constexpr double rate = 48000.0;
        constexpr int frames = 4 * 48000;
        juce::WavAudioFormat wav;
        for (int n = 0; n < toneCount; ++n)
        {
            const int note = 36 + n;
            const double pitch = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            juce::AudioBuffer<float> audio (2, frames);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                {
                    const double t = i / rate;
                    const double envelope = std::min (1.0, t / 0.02) * std::exp (-0.4 * t);
                    double v = 0.0;
                    for (int h = 1; h <= 6; ++h)
                        v += std::sin (2.0 * M_PI * pitch * h * t + 0.3 * c * h) / (h * h);
                    audio.setSample (c, i, (float) (0.45 * envelope * v));
                }
            files.push_back (folder / ("Tone_" + std::to_string (note) + ".wav"));
            auto stream = std::make_unique<juce::FileOutputStream> (juce::File (files.back().string()));
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
            if (writer == nullptr)
                throw std::runtime_error ("cannot write benchmark tone");
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, frames);
        }
    }

    ~ToneFolder() { std::filesystem::remove_all (folder); }

    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
};

const ToneFolder& tones()
{
    static const ToneFolder folder;
    return folder;
}

using quillmere::bench::pageSession;
using quillmere::bench::secondsSince;

/** The whole batch analysis of the 50 tones on `range(0)` threads (0: as the
    page chooses), against analysing each file alone with analyzeFile in a
    loop. The counter job_over_target is the job's time divided by (sum of
    the single times / threads used), which must stay at or below 1.2. */
void analyzeRowsAgainstSingleFiles (benchmark::State& state)
{
    const auto& samples = tones();
    const auto hardware = (int) std::max (1u, std::thread::hardware_concurrency());
    // 0: the page's own choice, one thread fewer than the hardware has.
    const auto threads = state.range (0) > 0 ? std::min ((int) state.range (0), hardware) : std::max (hardware - 1, 1);

    Workspace workspace (&pageSession());
    WorkspaceTestAccess::setAnalysisThreads (workspace, threads);
    WorkspaceTestAccess::scanOnly (workspace, { juce::File (samples.folder.string()) });
    workspace.timerCallback();
    const auto options = workspace.currentAnalysisOptions();

    double singleSeconds = 0.0, jobSeconds = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (const auto& file : samples.files)
            benchmark::DoNotOptimize (quillmere::analyzeFile (file, options, nullptr));
        singleSeconds += secondsSince (start);

        start = std::chrono::steady_clock::now();
        WorkspaceTestAccess::analyzeHere (workspace);
        jobSeconds += secondsSince (start);

        if (WorkspaceTestAccess::jobDone (workspace) != toneCount)
            state.SkipWithError ("the job did not analyse every row");
    }
    const auto runs = (double) state.iterations();
    state.counters["threads"] = threads;
    state.counters["single_sum_s"] = singleSeconds / runs;
    state.counters["job_s"] = jobSeconds / runs;
    state.counters["job_over_target"] = jobSeconds / (singleSeconds / threads);
}
} // namespace

BENCHMARK (analyzeRowsAgainstSingleFiles)->Arg (1)->Arg (4)->Arg (8)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
