// Whole imports, each run in a child process of its own so that its peak
// resident memory (getrusage of the child) belongs to that import alone.
#include "import/SfzImport.h"
#include "import/SoundFontImport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace quillmere;

const fs::path realBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

/** Resident memory of this process right now, in bytes. */
uint64_t residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (uint64_t) ::sysconf (_SC_PAGESIZE);
}

struct ChildRun
{
    double seconds = 0.0;
    uint64_t peakBytes = 0;      // the child's peak resident memory
    uint64_t baselineBytes = 0;  // its resident memory before the work began
    bool succeeded = false;
};

/** Runs `work` in a forked child and reports its wall time and memory. */
ChildRun runInChild (const std::function<void()>& work)
{
    int pipeFds[2];
    if (::pipe (pipeFds) != 0)
        throw std::runtime_error ("pipe failed");

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (pipeFds[0]);
        uint64_t baseline = residentBytes();
        int status = 0;
        try
        {
            work();
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "import failed: %s\n", e.what());
            status = 1;
        }
        (void) ::write (pipeFds[1], &baseline, sizeof (baseline));
        ::_exit (status);
    }
    ::close (pipeFds[1]);

    ChildRun run;
    if (::read (pipeFds[0], &run.baselineBytes, sizeof (run.baselineBytes)) != (ssize_t) sizeof (run.baselineBytes))
        run.baselineBytes = 0;
    ::close (pipeFds[0]);

    int status = 0;
    struct rusage usage {};
    ::wait4 (child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    run.peakBytes = (uint64_t) usage.ru_maxrss * 1024;
    run.succeeded = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return run;
}

void report (benchmark::State& state, const ChildRun& run, double referenceBytes)
{
    constexpr double mib = 1048576.0;
    state.counters["peak_MiB"] = (double) run.peakBytes / mib;
    state.counters["baseline_MiB"] = (double) run.baselineBytes / mib;
    state.counters["growth_MiB"] = (double) (run.peakBytes - std::min (run.peakBytes, run.baselineBytes)) / mib;
    state.counters["peak_per_reference"] = (double) run.peakBytes / referenceBytes;
}

/** A private folder removed with everything in it; the library working
    folders go there too. */
class BenchFolder
{
public:
    BenchFolder()
    {
        auto pattern = (fs::temp_directory_path() / "quillmere-bench-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a benchmark folder");
        folder = pattern;
        ::setenv ("TMPDIR", folder.c_str(), 1);
    }
    ~BenchFolder()
    {
        ::unsetenv ("TMPDIR");
        std::error_code ignored;
        fs::remove_all (folder, ignored);
    }

    fs::path folder;
};

/** Every preset of Debian's General MIDI bank, one import call each, as the
    library window imports a chosen preset. Refused presets (the drum kits use
    key scaling a plain sample cannot keep) count with the time their refusal took. */
void importEveryPresetOfTimGM6mb (benchmark::State& state)
{
    if (! fs::is_regular_file (realBank))
    {
        state.SkipWithError ("install timgm6mb-soundfont");
        return;
    }
    BenchFolder folder;
    const auto presets = (int) listSoundFontPresets (realBank).size();
    int imported = 0;
    for (auto _ : state)
    {
        const auto run = runInChild ([presets]
        {
            for (int i = 0; i < presets; ++i)
            {
                try
                {
                    benchmark::DoNotOptimize (importSoundFont (realBank, i));
                }
                catch (const std::runtime_error&)
                {
                }
            }
        });
        state.SetIterationTime (run.seconds);
        report (state, run, (double) fs::file_size (realBank));
        imported = run.succeeded ? presets : 0;
    }
    state.counters["presets"] = imported;
}

/** A stereo 16-bit WAV of `bytes` of audio data, written without JUCE. */
void writeLargeWav (const fs::path& path, uint32_t bytes, uint32_t seed)
{
    std::vector<char> data (44 + (size_t) bytes);
    const auto put = [&data] (size_t at, uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            data[at + (size_t) i] = (char) (value >> (8 * i));
    };
    std::copy_n ("RIFF", 4, data.begin());
    put (4, 36 + bytes, 4);
    std::copy_n ("WAVEfmt ", 8, data.begin() + 8);
    put (16, 16, 4);
    put (20, 1, 2);
    put (22, 2, 2);
    put (24, 44100, 4);
    put (28, 44100 * 4, 4);
    put (32, 4, 2);
    put (34, 16, 2);
    std::copy_n ("data", 4, data.begin() + 36);
    put (40, bytes, 4);
    uint32_t noise = seed * 2654435761u + 1;
    for (size_t i = 44; i + 1 < data.size(); i += 2)
    {
        noise = noise * 1664525u + 1013904223u;
        put (i, (noise >> 16) & 0x3fff, 2);
    }
    std::ofstream (path, std::ios::binary).write (data.data(), (std::streamsize) data.size());
}

/** 200 regions, each with its own 10 MB WAV: the import must hold one
    region's decoded audio at a time, not all of them. */
void importSfzOf200TenMegabyteWavs (benchmark::State& state)
{
    BenchFolder folder;
    constexpr int regions = 200;
    std::string sfz = "<group> lokey=0 hikey=127\n";
    for (int i = 0; i < regions; ++i)
    {
        const auto name = "take" + std::to_string (i) + ".wav";
        writeLargeWav (folder.folder / name, 10000000, (uint32_t) i);
        sfz += "<region> sample=" + name + " pitch_keycenter=" + std::to_string (i % 128) + "\n";
    }
    std::ofstream (folder.folder / "Big.sfz") << sfz;

    for (auto _ : state)
    {
        const auto run = runInChild ([&folder]
        {
            const auto library = importSfz (folder.folder / "Big.sfz");
            if (library.performances.at (0).samples.size() != (size_t) regions)
                throw std::runtime_error ("regions lost");
        });
        state.SetIterationTime (run.seconds);
        report (state, run, 200.0 * 1048576.0);
        if (! run.succeeded)
            state.SkipWithError ("the import failed");
    }
}
}

BENCHMARK (importEveryPresetOfTimGM6mb)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (importSfzOf200TenMegabyteWavs)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
