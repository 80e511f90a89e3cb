// Whole reads of the files that once crashed, hung or exhausted memory in a
// reader, and of Nord projects of growing size. Each iteration opens and
// reads the file from the start. "peak_MB" is the process's peak resident
// size so far: run one benchmark per process (--benchmark_filter) to read
// it as that benchmark's peak.

#include "core/AudioFileLoading.h"
#include "export/DecentTemplateFile.h"
#include "export/NordZoneMappings.h"
#include "library/LibraryProject.h"
#include "mapping/SourceNames.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/NordProjectFixtures.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <sys/resource.h>

namespace
{
using namespace quillmere;
namespace fs = std::filesystem;

/** The folder every file of this process is written to, once. */
test::TempFolder& folder()
{
    static test::TempFolder shared;
    return shared;
}

/** Makes a file once per process, by name. */
const fs::path& fileOnce (const std::string& name, const std::function<void (const fs::path&)>& make)
{
    // Keyed by name alone, so a file whose contents depend on a parameter must carry that
    // parameter in its name.
    static std::map<std::string, fs::path> made;
    auto found = made.find (name);
    if (found == made.end())
    {
        const auto path = folder() / name;
        // The entry is added only after make returns. If it throws, nothing is recorded and the
        // next call tries again.
        make (path);
        found = made.emplace (name, path).first;
    }
    // Map entries do not move when others are added, so callers may keep this reference while
    // further files are made.
    return found->second;
}

void reportPeak (benchmark::State& state)
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so 512000 shows as 500.
    state.counters["peak_MB"] = (double) usage.ru_maxrss / 1024.0;
}

/** Runs `read` once per iteration; a refusal is an outcome like any other. */
void readEach (benchmark::State& state, const std::function<void()>& read)
{
    // Reading and throwing are both inside the timed loop, so a row may show the time to a refusal
    // instead of a full read. Exceptions not derived from std::exception are not caught and would
    // end the run.
    for (auto _ : state)
    {
        try
        {
            read();
        }
        catch (const std::exception& e)
        {
            benchmark::DoNotOptimize (e.what());
        }
    }
    // Taken after the loop, so the query is not part of the time.
    reportPeak (state);
}

// A small valid-looking template around the given image bytes, so that the image makes up nearly
// all of the input. The bytes are written in JUCE's own text encoding, which puts the byte count
// and a dot in front and is not standard Base64.
std::string templateWithImage (const std::vector<uint8_t>& image)
{
    return R"(<QuillmereDecentTemplate version="1" background="ff0b1820" text="fff0f6fa" accent="ff00c6e8"><backgroundImage/><logo>)"
         + juce::MemoryBlock (image.data(), image.size()).toBase64Encoding().toStdString() + "</logo></QuillmereDecentTemplate>";
}

// Packs the manifest as the only entry of a zip, so the project holds no media. The path is
// returned unchanged; the callers here ignore it.
fs::path projectWithManifest (const fs::path& path, const std::string& manifest)
{
    test::writeRawZip (path, { { "library.json", manifest } });
    return path;
}

//==============================================================================
void BM_NordZoneMappings (benchmark::State& state)
{
    // The zone count is part of the file name. Without it the runs with 4000 and 16000 zones would
    // get the file made for 1000.
    const auto zones = (int) state.range (0);
    const auto& path = fileOnce ("nord-" + std::to_string (zones) + ".nsmpproj", [zones] (const fs::path& p)
    {
        std::vector<test::NordTestZone> list;
        for (int i = 0; i < zones; ++i)
        {
            test::NordTestZone z;
            // Each zone refers to its own audio: the first has audio 1, zone 1000 and
            // Media/s0.wav, the second audio 2, zone 1001 and Media/s1.wav. Zones and media thus
            // grow together.
            z.audioId = std::to_string (i + 1);
            z.zoneId = std::to_string (1000 + i);
            z.fullName = "Media/s" + std::to_string (i) + ".wav";
            list.push_back (z);
        }
        test::writeBytes (p, test::nordTestProject (list));
    });
    readEach (state, [&] { benchmark::DoNotOptimize (readNordZoneMappings (path)); });
    // Lets Complexity() fit a growth curve over the three sizes. They are four times apart, so a
    // linear reader takes about four times as long per step and a quadratic one about sixteen.
    state.SetComplexityN (zones);
}
BENCHMARK (BM_NordZoneMappings)->Arg (1000)->Arg (4000)->Arg (16000)->Complexity()->Unit (benchmark::kMillisecond);

void BM_TemplateWithCommentsInTags (benchmark::State& state)
{
    // The file is made here, before readEach starts timing; the other benchmarks follow the same
    // order.
    const auto& path = fileOnce ("comments.qmdstemplate", [] (const fs::path& p) { test::writeText (p, test::templateWithCommentsInTags (20000)); });
    readEach (state, [&] { readDecentTemplate (path); });
}
BENCHMARK (BM_TemplateWithCommentsInTags)->Unit (benchmark::kMillisecond);

void BM_TemplateWithInstructionInRoot (benchmark::State& state)
{
    const auto& path = fileOnce ("instruction.qmdstemplate", [] (const fs::path& p) { test::writeText (p, test::templateWithInstructionInRoot()); });
    readEach (state, [&] { readDecentTemplate (path); });
}
BENCHMARK (BM_TemplateWithInstructionInRoot)->Unit (benchmark::kMillisecond);

void BM_TemplateWithJpegOfEmptyScans (benchmark::State& state)
{
    // The template text around the image stays small, so this row differs from the PNG one below
    // only in the image it carries.
    const auto& path = fileOnce ("scans.qmdstemplate", [] (const fs::path& p) { test::writeText (p, templateWithImage (test::jpegWithEmptyScans (21400))); });
    readEach (state, [&] { readDecentTemplate (path); });
}
BENCHMARK (BM_TemplateWithJpegOfEmptyScans)->Unit (benchmark::kMillisecond);

void BM_TemplateWithPngTextClaim (benchmark::State& state)
{
    const auto& path = fileOnce ("text-claim.qmdstemplate", [] (const fs::path& p) { test::writeText (p, templateWithImage (test::pngWithHugeTextClaim())); });
    readEach (state, [&] { readDecentTemplate (path); });
}
BENCHMARK (BM_TemplateWithPngTextClaim)->Unit (benchmark::kMillisecond);

void BM_ManifestNestingAfterSingleQuote (benchmark::State& state)
{
    // Built through projectWithManifest, so the reader has to open the zip before it meets the
    // manifest.
    const auto& path = fileOnce ("nesting.qmlibrary", [] (const fs::path& p) { projectWithManifest (p, test::manifestWithNestingAfterSingleQuote (200000)); });
    readEach (state, [&] { readLibraryProject (path); });
}
BENCHMARK (BM_ManifestNestingAfterSingleQuote)->Unit (benchmark::kMillisecond);

void BM_ManifestLongIntegerAfterSingleQuote (benchmark::State& state)
{
    const auto& path = fileOnce ("integer.qmlibrary", [] (const fs::path& p) { projectWithManifest (p, test::manifestWithLongIntegerAfterSingleQuote (26)); });
    readEach (state, [&] { readLibraryProject (path); });
}
BENCHMARK (BM_ManifestLongIntegerAfterSingleQuote)->Unit (benchmark::kMillisecond);

void BM_LibraryProjectOfOneStoredFile (benchmark::State& state)
{
    // Here the name stands for a folder, not a file: the maker creates it and the fixture writes
    // the project inside.
    const auto& path = fileOnce ("one-file", [] (const fs::path& p)
    {
        fs::create_directory (p);
        test::writeProjectOfOneStoredFile (p, 64);
    });
    // This file name has to match the one the fixture writes into the folder. Since readEach takes
    // an exception as a normal outcome, a wrong name could end up timing a failed open.
    readEach (state, [&] { readLibraryProject (path / "one-file.qmlibrary"); });
}
BENCHMARK (BM_LibraryProjectOfOneStoredFile)->Unit (benchmark::kMillisecond);

void BM_AiffWithCommentClaims (benchmark::State& state)
{
    const auto& path = fileOnce ("comments.aif", [] (const fs::path& p) { test::writeAiffWithCommentClaims (p); });
    // The loaded audio is dropped at once, so each iteration starts from the file again.
    readEach (state, [&] { loadAudioFile (path); });
}
BENCHMARK (BM_AiffWithCommentClaims)->Unit (benchmark::kMillisecond);

void BM_WavWithCuePoints (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    const auto& path = fileOnce ("cues-" + std::to_string (count) + ".wav", [count] (const fs::path& p) { test::writeWavWithCuePoints (p, count); });
    readEach (state, [&] { loadAudioFile (path); });
}
// The counts are 16 times apart, so the two rows show how the cost grows with the number of cue
// points: well beyond 16 times would mean worse than linear.
BENCHMARK (BM_WavWithCuePoints)->Arg (10000)->Arg (160000)->Unit (benchmark::kMillisecond);

void BM_MappingHintsOfHugeSamplerClaim (benchmark::State& state)
{
    const auto& path = fileOnce ("sampler-claim.wav", [] (const fs::path& p) { test::writeWavWithHugeSamplerClaim (p); });
    // Reads the mapping hints alone, without going through loadAudioFile as the two audio rows
    // above do.
    readEach (state, [&] { benchmark::DoNotOptimize (readMappingHints (path)); });
}
BENCHMARK (BM_MappingHintsOfHugeSamplerClaim)->Unit (benchmark::kMillisecond);
}
