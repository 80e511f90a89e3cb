// One open or one save in a process of its own, for measurements that count
// whole cold runs (bench/compare.sh and the benchmarks that start it).
//
//   quillmere_bench_probe make <file> <frames>
//   quillmere_bench_probe open <file>
//   quillmere_bench_probe save <saveAs|inPlace|inPlaceWithBackup> <file> [<new file>]
//
// "open" loads the file and exits: the caller times the whole process.
// "save" loads the file (not timed), writes a new loop into it and prints
// the milliseconds the save took.

#include "bench/support/BenchAudioFiles.h"
#include "core/AudioFileLoading.h"
#include "core/SafeSave.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace
{
int usage()
{
    std::fprintf (stderr, "usage: quillmere_bench_probe make <file> <frames> | open <file> | "
                          "save <saveAs|inPlace|inPlaceWithBackup> <file> [<new file>]\n");
    return 2;
}

int save (const std::string& mode, const std::filesystem::path& file, const std::filesystem::path& newFile)
{
    const bool saveAs = mode == "saveAs";
    if ((! saveAs && mode != "inPlace" && mode != "inPlaceWithBackup") || (saveAs && newFile.empty()))
        return usage();

    const auto source = quillmere::loadAudioFile (file);
    const auto frames = source->audio->frameCount();
    // A loop that differs from the one a previous save stored, so that every
    // in-place save really writes a new loop.
    const auto previous = source->embeddedLoop ? source->embeddedLoop->start : 0;
    const auto loopStart = previous == frames / 3 ? frames / 4 : frames / 3;
    const quillmere::LoopModel loop { 0, loopStart, 2 * frames / 3, frames };

    quillmere::CrossfadeSettings crossfade;
    std::optional<double> bpm;
    const auto started = std::chrono::steady_clock::now();
    quillmere::saveAudioWithLoopMetadata (*source, loop, saveAs ? newFile : file, ! saveAs, crossfade,
                                          mode == "inPlaceWithBackup", false, true, bpm, 1.0, std::nullopt, 60);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    std::printf ("%.3f\n", elapsed.count());
    return 0;
}
}

int main (int argc, char** argv)
{
    try
    {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "make" && argc == 4)
        {
            quillmere::bench::writeBenchWav (argv[2], std::atoll (argv[3]));
            return 0;
        }
        if (command == "open" && argc == 3)
            return quillmere::loadAudioFile (argv[2])->audio->frameCount() > 0 ? 0 : 1;
        if (command == "save" && (argc == 4 || argc == 5))
            return save (argv[2], argv[3], argc == 5 ? argv[4] : "");
        return usage();
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }
}
