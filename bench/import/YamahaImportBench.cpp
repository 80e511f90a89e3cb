// QuillmereYamaha's import of a library of many samples into a fresh working
// folder, as the library window starts it: one WAV file per sample. Each
// file is written through a temporary file, and what runs killed before left
// in the folder is removed before the first. The second benchmark imports
// into a folder already cleaned in this run, so that it measures the same
// import without any clean-up; the first may take at most 1.2 times as long.
#include "platform/TemporaryFiles.h"
#include "yamaha-tool/ExchangeFiles.h"
#include "yamaha-tool/LibraryBuild.h"
#include "yamaha-tool/LibraryImport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace quillmere;

/** Samples per Performance: the spool's 1,000, in 8 velocity layers of 125
    mono keybanks (the builder takes 256 keybanks per waveform). */
constexpr int layers = 8;
constexpr int samplesPerLayer = 125;
constexpr int samplesPerPerformance = layers * samplesPerLayer;

/** In memory where the system offers it: flushing thousands of files to a
    disk shared with other work takes long and varies, and would hide what
    the comparison is about. */
class BenchFolder
{
public:
    BenchFolder()
    {
        std::error_code error;
        const auto parent = fs::is_directory ("/dev/shm", error) && ::access ("/dev/shm", W_OK) == 0
                              ? fs::path ("/dev/shm") : fs::temp_directory_path();
        auto pattern = (parent / "quillmere-bench-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a benchmark folder");
        folder = pattern;
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        fs::remove_all (folder, ignored);
    }

    fs::path folder;
};

/** A library of `sampleCount` short mono samples (a multiple of 1,000). */
fs::path buildLibrary (const fs::path& folder, int sampleCount)
{
    std::vector<yamaha::SpoolPerformance> performances;
    for (int p = 0; p < sampleCount / samplesPerPerformance; ++p)
    {
        yamaha::SpoolPerformance performance;
        performance.name = "Perf" + std::to_string (p);
        for (int layer = 0; layer < layers; ++layer)
        {
            for (int s = 0; s < samplesPerLayer; ++s)
            {
                yamaha::SpoolSample sample;
                sample.lowVelocity = std::uint32_t (layer * 16);
                sample.highVelocity = std::uint32_t (layer * 16 + 15);
                sample.lowKey = sample.highKey = sample.rootKey = std::uint32_t (s % 128);
                sample.frameCount = 64;
                sample.pcm.emplace_back();
                for (std::uint32_t f = 0; f < sample.frameCount; ++f)
                    sample.pcm.back().push_back (std::int16_t ((f * 97 + std::uint32_t (s)) & 0x3fff));
                performance.samples.push_back (std::move (sample));
            }
        }
        performances.push_back (std::move (performance));
    }

    const auto spool = folder / "library.spool";
    const auto bytes = yamaha::YamahaSampleSpool::encode (performances);
    std::ofstream (spool, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()), std::streamsize (bytes.size()));
    const auto library = folder / "Many.X7L";
    yamaha::buildLibraryFromSpool (spool, library);
    return library;
}

void importManySamples (benchmark::State& state, bool alreadyCleaned)
{
    const auto sampleCount = int (state.range (0));
    BenchFolder folder;
    const auto library = buildLibrary (folder.folder, sampleCount);
    int run = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto work = folder.folder / ("work" + std::to_string (run++));
        fs::create_directory (work);
        if (alreadyCleaned)
            platform::removeAbandonedTemporariesOnce (work);
        state.ResumeTiming();

        yamaha::importLibrary (library, work, false);

        state.PauseTiming();
        if (std::distance (fs::directory_iterator (work), fs::directory_iterator()) != sampleCount + 2)
            state.SkipWithError ("the import wrote another number of files");
        fs::remove_all (work);
        state.ResumeTiming();
    }
    state.counters["samples"] = sampleCount;
}

void importYamahaLibraryOfManySamples (benchmark::State& state)
{
    importManySamples (state, false);
}

void importYamahaLibraryOfManySamplesWithoutCleanUp (benchmark::State& state)
{
    importManySamples (state, true);
}
}

BENCHMARK (importYamahaLibraryOfManySamples)->Arg (8000)->Arg (20000)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (importYamahaLibraryOfManySamplesWithoutCleanUp)->Arg (8000)->Arg (20000)->Unit (benchmark::kMillisecond)->Iterations (5);
