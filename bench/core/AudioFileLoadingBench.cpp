/*
 * Times loading and fingerprinting a one-minute WAV file beside the system's sha256sum on that
 * same file. The file is generated on first use, shared by the three benchmarks and removed when
 * the process ends normally. All rows report bytes per second from the file's size, so they can be
 * compared directly.
 */
#include "bench/support/BenchAudioFiles.h"
#include "core/AudioFileLoading.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
/** A 60 s stereo 24-bit 48 kHz WAV (about 17 MB), written once per process. */
class SixtySecondWav
{
public:
    SixtySecondWav()
    {
        // The process id keeps two runs at the same time from writing to, or deleting, each
        // other's file.
        path = std::filesystem::temp_directory_path() / ("quillmere-bench-" + std::to_string (::getpid()) + ".wav");
        const uint32_t frames = 60 * 48000, channels = 2, bytesPerSample = 3;
        const uint32_t dataSize = frames * channels * bytesPerSample;

        auto bytes = quillmere::bench::pcm24WavHeader (channels, 48000, frames);
        // The samples take 60 * 48000 * 2 * 3 = 17280000 bytes; reserving them avoids repeated
        // copying as the buffer grows.
        bytes.reserve (bytes.size() + dataSize);

        // A fixed seed gives the same file contents on each run.
        std::mt19937 noise (1);
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
            {
                const double tone = 0.5 * std::sin (2.0 * M_PI * 220.0 * (c + 1) * i / 48000.0);
                // The tone peaks at half of full scale and the noise adds -32 to 31, so the sum
                // stays well inside 24 bits. The cast to unsigned keeps the two's complement
                // pattern, of which three bytes are written: -1 becomes FF FF FF.
                const auto sample = static_cast<int32_t> (tone * 8388607.0) + static_cast<int32_t> (noise() % 64) - 32;
                quillmere::bench::putLE (bytes, static_cast<uint32_t> (sample), 3);
            }

        std::ofstream out (path, std::ios::binary);
        out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
        if (! out)
            throw std::runtime_error ("cannot write benchmark file");
    }

    ~SixtySecondWav() { std::filesystem::remove (path); }

    std::filesystem::path path;
};

const SixtySecondWav& benchFile()
{
    static const SixtySecondWav file;
    return file;
}

void loadAudioFileSixtySeconds (benchmark::State& state)
{
    // Fetched before the loop, so that writing the file is not timed.
    const auto& path = benchFile().path;
    for (auto _ : state)
        benchmark::DoNotOptimize (quillmere::loadAudioFile (path));
    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (std::filesystem::file_size (path)));
}

void computeFileFingerprintSixtySeconds (benchmark::State& state)
{
    const auto& path = benchFile().path;
    for (auto _ : state)
        benchmark::DoNotOptimize (quillmere::computeFileFingerprint (path));
    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (std::filesystem::file_size (path)));
}

/** The yardstick: the system's sha256sum on the same file, process start included. */
void sha256sumSixtySeconds (benchmark::State& state)
{
    const auto command = "sha256sum '" + benchFile().path.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system (command.c_str()) != 0)
            state.SkipWithError ("sha256sum failed");
    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (std::filesystem::file_size (benchFile().path)));
}
}

// Wall time is used because the work of sha256sum happens in another process, whose CPU time is
// not counted for this one.
BENCHMARK (sha256sumSixtySeconds)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (computeFileFingerprintSixtySeconds)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (loadAudioFileSixtySeconds)->Unit (benchmark::kMillisecond)->UseRealTime();
