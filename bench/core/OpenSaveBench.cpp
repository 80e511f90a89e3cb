// The open and save waits of the issue table, each beside the system tool that
// sets its floor on this machine: sha256sum of the file for the open, cp and
// sync of the file for the save. The whole-process rows start a fresh
// quillmere_bench_probe for every run, so they count cold runs. bench/compare.sh
// prints the same comparisons as ratios, interleaved on one core.

#include "bench/support/BenchAudioFiles.h"
#include "core/AudioFileLoading.h"
#include "core/SafeSave.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
namespace qb = quillmere::bench;

// The folder has to be declared before the two paths: members are initialized in order and both
// paths are built from it.
struct Files
{
    qb::BenchFolder folder { "open-save" };
    std::filesystem::path fiveMinutes = folder / "five-minutes.wav";
    std::filesystem::path hundredMegabytes = folder / "hundred-megabytes.wav";

    Files()
    {
        qb::writeBenchWav (fiveMinutes, qb::fiveMinuteFrames);
        qb::writeBenchWav (hundredMegabytes, qb::hundredMegabyteFrames);
    }
};

// The first call writes both files, which takes a while. Each benchmark therefore calls this
// before its timed loop.
const Files& files()
{
    static const Files made;
    return made;
}

const std::string probe = QUILLMERE_BENCH_PROBE;

// Hands a child's time to the library, which wants seconds: 250 ms becomes 0.25. A negative value
// marks a process that failed, and the row is then reported as an error instead of a time.
void manualTime (benchmark::State& state, double milliseconds)
{
    if (milliseconds < 0.0)
        state.SkipWithError ("the process failed");
    else
        state.SetIterationTime (milliseconds / 1000.0);
}

// Deletes what the saves leave behind, so each round starts without an old copy and large backups
// do not pile up. The two source files match neither test and stay.
void removeSaved (const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator (folder))
    {
        const auto name = entry.path().filename().string();
        // rfind with position 0 can match only at the start, which makes it a prefix test; ".bak"
        // may stand anywhere in the name.
        if (name.rfind ("copy", 0) == 0 || name.find (".bak") != std::string::npos)
            std::filesystem::remove (entry.path());
    }
}

void openFiveMinuteWavInProcess (benchmark::State& state)
{
    const auto& file = files().fiveMinutes;
    for (auto _ : state)
        benchmark::DoNotOptimize (quillmere::loadAudioFile (file));
}

// Counts starting and ending the probe as well as the open, as the sha256sum row does for its own
// process.
void openFiveMinuteWavWholeProcess (benchmark::State& state)
{
    const auto file = files().fiveMinutes.string();
    for (auto _ : state)
        manualTime (state, qb::runTimed ({ probe, "open", file }));
}

void sha256sumFiveMinuteWav (benchmark::State& state)
{
    const auto file = files().fiveMinutes.string();
    for (auto _ : state)
        manualTime (state, qb::runTimed ({ "sha256sum", file }));
}

// The values index the names array in saveHundredMegabytesWholeProcess, so the order here and
// there must stay the same.
enum SaveMode { saveAs, inPlace, inPlaceWithBackup };

// Times only the save itself; cleaning up and loading are done with the timer paused.
void saveHundredMegabytesInProcess (benchmark::State& state, SaveMode mode)
{
    const auto& file = files().hundredMegabytes;
    const auto copy = files().folder / "copy.wav";
    int64_t round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        removeSaved (files().folder.path());
        // Loaded anew each round because the in-place modes have just rewritten this file, and a
        // source from before that save would describe the old one.
        const auto source = quillmere::loadAudioFile (file);
        const auto frames = source->audio->frameCount();
        // The loop start alternates between frames / 4 and one frame later, so within a run each
        // save carries a different loop from the save before it.
        const quillmere::LoopModel loop { 0, frames / 4 + (round++ % 2), 2 * frames / 3, frames };
        quillmere::CrossfadeSettings crossfade;
        std::optional<double> bpm;
        state.ResumeTiming();

        // Save-as writes to the copy, while both in-place modes target the source file. Those two
        // differ only in the argument after the crossfade, which is true for inPlaceWithBackup.
        quillmere::saveAudioWithLoopMetadata (*source, loop, mode == saveAs ? copy : file, mode != saveAs, crossfade,
                                              mode == inPlaceWithBackup, false, true, bpm, 1.0, std::nullopt, 60);
    }
    removeSaved (files().folder.path());
}

// The reported time is the one the probe prints, not the lifetime of its process; the result of
// runTimed serves only to notice a failure.
void saveHundredMegabytesWholeProcess (benchmark::State& state, SaveMode mode)
{
    const auto file = files().hundredMegabytes.string();
    const auto copy = (files().folder / "copy.wav").string();
    const char* names[] = { "saveAs", "inPlace", "inPlaceWithBackup" };
    for (auto _ : state)
    {
        state.PauseTiming();
        removeSaved (files().folder.path());
        state.ResumeTiming();

        std::string printed;
        std::vector<std::string> argv { probe, "save", names[mode], file };
        // Only save-as has a second path; the in-place modes pass the source alone.
        if (mode == saveAs)
            argv.push_back (copy);
        if (qb::runTimed (argv, &printed) < 0.0)
            state.SkipWithError ("the save failed");
        else
            state.SetIterationTime (std::atof (printed.c_str()) / 1000.0);
    }
    removeSaved (files().folder.path());
}

/** The floor: the system's cp and sync of the same file, each a process. */
void cpAndSyncHundredMegabytes (benchmark::State& state)
{
    const auto file = files().hundredMegabytes.string();
    const auto copy = (files().folder / "copy.wav").string();
    for (auto _ : state)
    {
        state.PauseTiming();
        removeSaved (files().folder.path());
        state.ResumeTiming();

        const auto copying = qb::runTimed ({ "cp", file, copy });
        // sync runs only after a successful cp, and a failure of either ends up as -1. Otherwise
        // the two times are added: 120 ms and 80 ms are reported as 0.2 s.
        const auto syncing = copying < 0.0 ? -1.0 : qb::runTimed ({ "sync", copy });
        manualTime (state, syncing < 0.0 ? -1.0 : copying + syncing);
    }
    removeSaved (files().folder.path());
}
}

// Seven fixed runs, since each one starts a process; the time comes from manualTime.
BENCHMARK (sha256sumFiveMinuteWav)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (7);
BENCHMARK (openFiveMinuteWavWholeProcess)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (7);
// Wall time, so that waiting for the disk counts too.
BENCHMARK (openFiveMinuteWavInProcess)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK (cpAndSyncHundredMegabytes)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (7);
BENCHMARK_CAPTURE (saveHundredMegabytesWholeProcess, saveAs, saveAs)
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (7);
BENCHMARK_CAPTURE (saveHundredMegabytesWholeProcess, inPlace, inPlace)
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (7);
BENCHMARK_CAPTURE (saveHundredMegabytesWholeProcess, inPlaceWithBackup, inPlaceWithBackup)
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (7);
// The in-process rows leave the number of iterations to the library, unlike the whole-process rows
// above.
BENCHMARK_CAPTURE (saveHundredMegabytesInProcess, saveAs, saveAs)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (saveHundredMegabytesInProcess, inPlace, inPlace)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (saveHundredMegabytesInProcess, inPlaceWithBackup, inPlaceWithBackup)
    ->Unit (benchmark::kMillisecond)->UseRealTime();
