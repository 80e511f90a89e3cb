// A whole instrument export of a large set, as Export All runs it: every
// sample's media written into the staging folder, the instrument file, and
// both published beside each other. What a take-back of a killed export needs
// to know of the media is taken on this path, so it is measured here.

#include "bench/support/BenchAudioFiles.h"
#include "core/AudioFileLoading.h"
#include "core/SampleState.h"
#include "export/InstrumentExport.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
namespace qb = quillmere::bench;
namespace fs = std::filesystem;
using namespace quillmere;

/** 24 recordings of ten seconds, 24-bit stereo at 48 kHz: 69 MB of media. */
constexpr int sampleCount = 24;
constexpr int64_t sampleFrames = 10 * 48000;

struct Set
{
    qb::BenchFolder folder { "export" };
    std::vector<ExportItem> items;

    Set()
    {
        fs::create_directory (folder / "sources");
        for (int i = 0; i < sampleCount; ++i)
        {
            const auto path = folder.path() / "sources" / ("Piano " + std::to_string (i) + ".wav");
            qb::writeBenchWav (path, sampleFrames);
            SampleState state;
            state.file = loadAudioFile (path);
            state.name = "Piano " + std::to_string (i);
            state.loop = { 0, 4800, sampleFrames - 4800, sampleFrames };
            state.hasLoop = true;
            SampleMapping mapping;
            mapping.root = 36 + 2 * i;
            mapping.lowKey = mapping.root;
            mapping.highKey = mapping.root + 1;
            mapping.lowVelocity = 1;
            mapping.highVelocity = 127;
            mapping.rootKnown = mapping.keyRangeSet = mapping.velocityRangeSet = true;
            mapping.loopOn = true;
            state.mapping = mapping;
            items.push_back (makeExportItem (state));
        }
    }
};

const Set& set()
{
    static const Set made;
    return made;
}

void exportSet (benchmark::State& state, InstrumentExportTarget target, const char* extension)
{
    const auto& items = set().items;
    int run = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto out = set().folder.path() / ("out-" + std::to_string (run++));
        fs::create_directory (out);
        state.ResumeTiming();

        exportInstrument (target, items, out / (std::string ("Piano") + extension), {}, nullptr, std::nullopt);

        state.PauseTiming();
        fs::remove_all (out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed (state.iterations() * sampleCount * sampleFrames * 6);
}

void exportDecentSampler (benchmark::State& state) { exportSet (state, decentSamplerTarget, ".dspreset"); }
void exportNordProject (benchmark::State& state) { exportSet (state, nordProjectTarget, ".nsmpproj"); }
}

BENCHMARK (exportDecentSampler)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (5.0);
BENCHMARK (exportNordProject)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (5.0);
