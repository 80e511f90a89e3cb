/*
 * Measures how long a Workspace takes to scan a folder of 300 WAV files, and how long one timer
 * tick takes to merge scanned rows into its list. Both benchmarks use the same generated files,
 * which are written on first use and removed when the process exits. The scan benchmark also loads
 * the files in a plain loop and reports the ratio of the two times. The merge benchmark scans
 * once, then puts its rows back before each timed tick.
 */
#include "bench/support/BenchAudioFiles.h"
#include "bench/workspace/PageBenchSupport.h"
#include "core/AudioFileLoading.h"
#include "core/Session.h"
#include "tests/workspace/WorkspaceTestAccess.h"
#include "workspace/Workspace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using quillmere::Workspace;
using quillmere::WorkspaceTestAccess;

constexpr int fileCount = 300;

/** 300 two-second stereo 24-bit 48 kHz WAVs named like a multisample set,
    written once per process. */
class SampleFolder
{
public:
    SampleFolder()
    {
        folder = std::filesystem::temp_directory_path() / ("quillmere-bench-batch-" + std::to_string (::getpid()));
        std::filesystem::create_directories (folder);
        const uint32_t frames = 2 * 48000, channels = 2, bytesPerSample = 3;
        const uint32_t dataSize = frames * channels * bytesPerSample;
        // The fixed seed gives the same noise sequence on each run.
        std::mt19937 noise (1);
        static const char* const notes[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

        for (int n = 0; n < fileCount; ++n)
        {
            auto bytes = quillmere::bench::pcm24WavHeader (channels, 48000, frames);
            // The samples of one file take 96000 * 2 * 3 = 576000 bytes; reserving them avoids
            // repeated reallocation while they are appended.
            bytes.reserve (bytes.size() + dataSize);

            // Five files share each note: n = 0 to 4 give 36, and n = 299 gives 36 + 59 = 95.
            const int note = 36 + n / 5;
            const double pitch = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c)
                {
                    // The factor c + 1 puts the second channel an octave above the first, so the
                    // channels differ.
                    const double tone = 0.5 * std::exp (-1.5 * i / 48000.0)
                                      * std::sin (2.0 * M_PI * pitch * (c + 1) * i / 48000.0);
                    // The tone stays within half of full scale, about 4194303, so noise of -32 to
                    // 31 cannot push it out of the 24-bit range.
                    const auto sample = static_cast<int32_t> (tone * 8388607.0) + static_cast<int32_t> (noise() % 64) - 32;
                    // The low three bytes of a negative value are already its 24-bit two's
                    // complement form: -2 is stored as FE FF FF.
                    quillmere::bench::putLE (bytes, static_cast<uint32_t> (sample), 3);
                }

            // n = 0 gives Piano_C1_V1.wav (36 / 12 - 2 = 1) and n = 299 gives Piano_B5_V5.wav.
            // Each pair of note and V number occurs once, so no file overwrites another.
            const auto name = "Piano_" + std::string (notes[note % 12]) + std::to_string (note / 12 - 2) + "_V"
                            + std::to_string (n % 5 + 1) + ".wav";
            files.push_back (folder / name);
            std::ofstream out (files.back(), std::ios::binary);
            out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
            if (! out)
                throw std::runtime_error ("cannot write benchmark file");
        }
    }

    ~SampleFolder() { std::filesystem::remove_all (folder); }

    juce::File asFile() const { return juce::File (juce::String::fromUTF8 (folder.u8string().c_str())); }

    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
};

const SampleFolder& sampleFolder()
{
    // Both benchmarks make this call before their timed loop, so writing the files is not
    // measured.
    static const SampleFolder folder;
    return folder;
}

using quillmere::bench::pageSession;
using quillmere::bench::secondsSince;

/** One whole scan of the folder into an empty page, against loading the same
    files in a loop; both read the same page-cached files. The counter
    scan_over_load is the ratio the scan must keep at or below 1.3. */
void scanFolderAgainstLoadingItsFiles (benchmark::State& state)
{
    const auto& samples = sampleFolder();
    double loadSeconds = 0.0, scanSeconds = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (const auto& file : samples.files)
            benchmark::DoNotOptimize (quillmere::loadAudioFile (file));
        loadSeconds += secondsSince (start);

        state.PauseTiming();
        auto workspace = std::make_unique<Workspace> (&pageSession());
        state.ResumeTiming();

        start = std::chrono::steady_clock::now();
        WorkspaceTestAccess::scanOnly (*workspace, { samples.asFile() });
        scanSeconds += secondsSince (start);

        state.PauseTiming();
        if (WorkspaceTestAccess::scannedCount (*workspace) != (size_t) fileCount)
            state.SkipWithError ("the scan did not list every file");
        // The page is destroyed while the clock is paused, and the next pass builds a new, empty
        // one.
        workspace.reset();
        state.ResumeTiming();
    }
    const auto runs = (double) state.iterations();
    state.counters["load_s"] = loadSeconds / runs;
    state.counters["scan_s"] = scanSeconds / runs;
    // Both sums cover the same passes, so the number of runs cancels out.
    state.counters["scan_over_load"] = scanSeconds / loadSeconds;
}

/** The timer tick that merges 300 freshly scanned rows into a list that
    already holds 300, groups them and updates the list box. */
void timerTickMergingScannedRows (benchmark::State& state)
{
    const auto& samples = sampleFolder();
    Workspace scanner (&pageSession());
    WorkspaceTestAccess::scanOnly (scanner, { samples.asFile() });
    const auto scanned = WorkspaceTestAccess::scannedRows (scanner);

    // The list already holds the same recordings under other names.
    auto listed = scanned;
    // The new names give these rows other paths than the scanned ones, so a full merge ends with
    // 300 + 300 rows.
    for (auto& row : listed)
        row.file = row.file.getSiblingFile ("listed " + row.file.getFileName());

    Workspace workspace (&pageSession());
    WorkspaceTestAccess::showMultisamples (workspace);
    for (auto _ : state)
    {
        state.PauseTiming();
        // The previous tick left its merged rows in the list, so each pass starts again from the
        // 300 listed ones.
        WorkspaceTestAccess::editRows (workspace, [&] (std::vector<quillmere::BatchRow>& rows) { rows = listed; });
        WorkspaceTestAccess::setScannedRows (workspace, scanned);
        state.ResumeTiming();

        workspace.timerCallback();
    }
    if (WorkspaceTestAccess::rows (workspace).size() != 2 * (size_t) fileCount)
        state.SkipWithError ("the tick did not merge every row");
}
} // namespace

BENCHMARK (scanFolderAgainstLoadingItsFiles)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (timerTickMergingScannedRows)->Unit (benchmark::kMillisecond)->UseRealTime();
