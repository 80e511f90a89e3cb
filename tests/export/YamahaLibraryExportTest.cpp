#include "export/YamahaLibraryExport.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "import/YamahaImport.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/YamahaStandIn.h"
#include "yamaha-tool/ExchangeFiles.h"
#include "yamaha-tool/YsfcReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <tuple>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;
using test::performanceOf;

/** A loaded item of a float WAV whose metadata gives root 60 over keys
    48 .. 72, so its mapping read from the file is complete. */
ExportItem toneItem (const fs::path& path, int channels, int64_t frames, double rate, double hz = 1000.0)
{
    // The first channel peaks at 0.5 and the second at 0.25 with the opposite sign, so swapped or
    // mixed channels cannot pass for each other.
    test::writeFloatWav (path, channels, frames, rate,
                         [rate, hz] (int c, int64_t i)
                         { return static_cast<float> ((c == 0 ? 0.5 : -0.25) * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate)); },
                         test::metadataOf ({ { "MidiUnityNote", "60" }, { "LowNote", "48" }, { "HighNote", "72" } }));
    return test::loadedExportItem (path);
}

// Returns names only, without going into subfolders. A set makes the result independent of the
// order in which the directory is listed.
std::set<std::string> namesIn (const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.insert (entry.path().filename().u8string());
    return names;
}

// Keeps the order of the library, so callers can check the sequence of Performances as well as
// their names.
std::vector<std::string> performanceNames (const fs::path& library)
{
    std::vector<std::string> names;
    for (const auto& p : yamaha::readYsfcLibrary (library, false).performances)
        names.push_back (p.entry.name);
    return names;
}
}

TEST (YamahaLibraryExport, PositionsOnThe44100Timeline)
{
    struct Case
    {
        double rate;
        int64_t frames, start, loopStart, loopEnd;
        YamahaSampleFrames expected;
    };
    // Positions scale by 44100 / rate. At 48 kHz start 480 becomes 480 * 0.91875 = 441. At 88.2
    // kHz start 2000 becomes 1000, which is already the new frame count, so it is held at 999.
    // When both ends of a loop round to the same frame, the end moves up if there is room, as in
    // 5742 to 5743; at the end of the sample the loop start moves down instead, as in 11 to 10.
    const Case cases[] = {
        { 44100, 1000, 10, 100, 900, { 1000, 10, 100, 900 } },          // copied as it is
        { 48000, 48000, 480, 24000, 47999, { 44100, 441, 22050, 44099 } },
        { 88200, 2001, 2000, 2000, 2001, { 1000, 999, 999, 1000 } },   // rounding onto the end is held back
        { 96000, 1000, 999, 999, 1000, { 459, 458, 458, 459 } },        // a start on the last frame stays below the end
        { 96000, 1000, 0, 0, 1, { 459, 0, 0, 1 } },                     // a loop that rounds to nothing keeps one frame
        { 384000, 100000, 0, 50000, 50001, { 11484, 0, 5742, 5743 } },  // a one-frame loop keeps one frame
        { 384000, 100, 0, 95, 96, { 11, 0, 10, 11 } },                  // ... also at the very end
        { 352800, 80, 78, 79, 80, { 10, 9, 9, 10 } },                   // start and loop crowded at the end
    };
    for (const auto& c : cases)
    {
        ExportMediaEntry e;
        e.sampleRate = c.rate;
        e.frames = c.frames;
        e.start = c.start;
        e.loopStart = c.loopStart;
        e.loopEnd = c.loopEnd;
        const auto got = yamahaSampleFrames (e);
        EXPECT_EQ (got.frames, c.expected.frames) << c.rate << " " << c.frames;
        EXPECT_EQ (got.start, c.expected.start) << c.rate << " " << c.frames;
        EXPECT_EQ (got.loopStart, c.expected.loopStart) << c.rate << " " << c.frames;
        EXPECT_EQ (got.loopEnd, c.expected.loopEnd) << c.rate << " " << c.frames;
        // These relations must hold whatever the rounding does. The loop end may equal the frame
        // count, so it names the frame after the last one of the loop, and a loop keeps at least
        // one frame.
        EXPECT_LT (got.start, got.frames);
        EXPECT_LE (got.start, got.loopStart);
        EXPECT_LT (got.loopStart, got.loopEnd);
        EXPECT_LE (got.loopEnd, got.frames);
    }
}

TEST (YamahaLibraryExport, SpoolCarriesEverySampleAt44100)
{
    // A stand-in that keeps the spool it was given.
    const test::YamahaStandIn tool ("cp \"$1\" \"$(dirname \"$2\")/kept.spool\"\n" + test::standInLibrary ("2", 200));
    test::TempFolder folder;

    auto plain = test::makeMappedItem (test::writeLibraryWav (folder / "plain.wav"), 60, 48, 72, 10, 100);
    plain.state.envelope = { 0.25, 1.5, 0.5, 2.0 };
    auto high = toneItem (folder / "high.wav", 2, 48000, 48000.0);
    // Samples of one Performance have to share an envelope, or the export is refused.
    high.state.envelope = plain.state.envelope;
    // The start and the two loop points at 48 kHz, which must arrive in the spool as 441, 22050
    // and 44099.
    high.state.loop = { 480, 24000, 47999, 48000 };
    high.state.hasLoop = true;

    // Non-ASCII bytes cannot be shown by the instrument; the name is cut to 20 bytes.
    buildYamahaLibrary ({ performanceOf ("Grand \xC3\xBC Piano Extra Long", { plain, high }) }, folder / "Out.X7L", nullptr);
    EXPECT_FALSE (fs::exists (folder / "yamaha.spool"));

    yamaha::YamahaSampleSpool spool (folder / "kept.spool");
    ASSERT_EQ (spool.performanceCount(), 1u);
    const auto p = spool.readPerformance();
    spool.finish();
    // The two UTF-8 bytes of the accented letter each become an underscore, and the cut after 20
    // bytes falls right behind "Extra". Only this direct build replaces characters;
    // exportYamahaLibrary refuses such a name.
    EXPECT_EQ (p.name, "Grand __ Piano Extra");
    EXPECT_DOUBLE_EQ (p.attack, 0.25);
    EXPECT_DOUBLE_EQ (p.decay, 1.5);
    EXPECT_DOUBLE_EQ (p.sustain, 0.5);
    EXPECT_DOUBLE_EQ (p.release, 2.0);
    ASSERT_EQ (p.samples.size(), 2u);

    // 44.1 kHz: sample for sample, every field from the prepared sample.
    const auto& a = p.samples[0];
    // Comparing the fields as one vector makes a failure print them together, which shows at once
    // whether values have changed places.
    EXPECT_EQ (std::vector<uint32_t> ({ a.rootKey, a.lowKey, a.highKey, a.lowVelocity, a.highVelocity, a.channelCount,
                                        a.frameCount, a.start, a.loopStart, a.loopEnd, a.loopOn, a.sampleRate }),
               std::vector<uint32_t> ({ 60, 48, 72, 10, 100, 1, 2000, 0, 100, 1000, 1, 44100 }));
    const auto source = loadAudioFile (folder / "plain.wav");
    // At an unchanged rate no filter may touch the audio: each stored value is the float sample
    // times 32768, rounded, so 0.25 would be stored as 8192. One differing frame is enough to
    // fail.
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_EQ (a.pcm[0][i], std::lrint (source->audio->channels[0][i] * 32768.0f)) << i;

    // 48 kHz stereo, 48,000 frames: 44,100 frames per channel, the same tone.
    const auto& b = p.samples[1];
    EXPECT_EQ (std::vector<uint32_t> ({ b.channelCount, b.frameCount, b.start, b.loopStart, b.loopEnd, b.loopOn, b.sampleRate }),
               std::vector<uint32_t> ({ 2, 44100, 441, 22050, 44099, 1, 44100 }));
    // Holds the largest deviation over both channels, with full scale taken as 1.
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int64_t n = 200; n < 43900; ++n)
        {
            const auto expected = (c == 0 ? 0.5 : -0.25) * std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (n) / 44100.0);
            worst = std::max (worst, std::abs (b.pcm[static_cast<size_t> (c)][static_cast<size_t> (n)] / 32768.0 - expected));
        }
    // On this scale 2e-3 is about 66 steps of 16-bit audio: loose enough for the filter's own
    // ripple, yet far too tight for a shifted or swapped channel.
    EXPECT_LT (worst, 2e-3);
}

TEST (YamahaLibraryExport, ResampledFramesAreTheWindowedSincOfTheSource)
{
    // Tones near the cutoff, where the filter's window decides the values:
    // a 20 kHz tone read at 96 kHz and at 48 kHz, and 10 kHz read at 22.05 kHz.
    struct Case
    {
        double rate;
        int64_t frames;
        double hz;
    };
    // The tones lie just below the lower of the two Nyquist frequencies: 20 kHz against 22.05 kHz
    // for the first two sources, 10 kHz against 11.025 kHz for the last.
    const Case cases[] = { { 96000.0, 9000, 20000.0 }, { 48000.0, 5000, 20000.0 }, { 22050.0, 2500, 10000.0 } };

    const test::YamahaStandIn tool ("cp \"$1\" \"$(dirname \"$2\")/kept.spool\"\n" + test::standInLibrary ("2", 200));
    test::TempFolder folder;
    std::vector<ExportItem> items;
    // The size is read before the new item is added, so the files are numbered from 0 and the
    // comparison below finds each one again by its case index.
    for (const auto& c : cases)
        items.push_back (toneItem (folder / ("tone" + std::to_string (items.size()) + ".wav"), 1, c.frames, c.rate, c.hz));
    buildYamahaLibrary ({ performanceOf ("Tones", items) }, folder / "Out.X7L", nullptr);

    yamaha::YamahaSampleSpool spool (folder / "kept.spool");
    const auto performance = spool.readPerformance();
    spool.finish();
    ASSERT_EQ (performance.samples.size(), std::size (cases));

    // Each output frame n sits at t = n * rate / 44100 on the source; it is the
    // sum of the 65 source frames around it weighted by a sinc cut off at the
    // lower Nyquist frequency times a Hann window reaching zero 33 frames out,
    // divided by the sum of the weights.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto loaded = loadAudioFile (folder / ("tone" + std::to_string (i) + ".wav"));
        const auto& source = loaded->audio->channels[0];
        const auto last = static_cast<int64_t> (source.size()) - 1;
        // Source frames per output frame: about 2.177 at 96 kHz, and 0.5 at 22.05 kHz, where the
        // audio is stretched.
        const double step = c.rate / 44100.0;
        // Lowered only when the rate goes down: 96 kHz gives about 0.459 of the source's Nyquist
        // frequency, while 22.05 kHz would give 2 and is held at 1.
        const double cutoff = std::min (1.0, 44100.0 / c.rate);
        const auto& written = performance.samples[i].pcm[0];
        // The length is rounded to the nearest frame: 9000 frames at 96 kHz give 4134.375, so
        // 4134. It is asserted first because the loop below relies on it to stay inside the
        // expected range.
        ASSERT_EQ (static_cast<int64_t> (written.size()), std::llrint (static_cast<double> (c.frames) / step));

        int64_t worst = 0, worstFrame = 0;
        for (int64_t n = 0; n < static_cast<int64_t> (written.size()); ++n)
        {
            const double t = static_cast<double> (n) * step;
            const auto centre = static_cast<int64_t> (std::floor (t));
            double sum = 0.0, weights = 0.0;
            // Frames before the start or past the end of the source are left out and not counted
            // as silence. For output frame 0 that leaves source frames 0 to 32, and dividing by
            // their weights keeps the level.
            for (auto j = std::max<int64_t> (0, centre - 32); j <= std::min (last, centre + 32); ++j)
            {
                const double d = t - static_cast<double> (j);
                const double x = M_PI * cutoff * d;
                // At distance zero the quotient would be 0 / 0, so its limit of 1 is used.
                const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (x) / x;
                // The distance runs from -32 to just under 33, so the window stays above zero for
                // every frame in the sum. The constant factor in front cancels out in the division
                // by the weights.
                const double weight = cutoff * sinc * 0.5 * (1.0 + std::cos (M_PI * d / 33.0));
                sum += weight * static_cast<double> (source[static_cast<size_t> (j)]);
                weights += weight;
            }
            // The limits are those of signed 16-bit audio: a full-scale 1.0 would give 32768, one
            // more than fits, and is stored as 32767.
            const auto expected = std::clamp<int64_t> (std::llrint (sum / weights * 32768.0), -32768, 32767);
            const auto off = std::abs (static_cast<int64_t> (written[static_cast<size_t> (n)]) - expected);
            if (off > worst)
                std::tie (worst, worstFrame) = std::tie (off, n);
        }
        // One step is allowed because a value close to the middle between two integers can round
        // either way after slightly different arithmetic.
        EXPECT_LE (worst, 1) << c.rate << " Hz source, worst at output frame " << worstFrame;
    }
}

TEST (YamahaLibraryExport, RealToolBuildsALibraryThatImportsAt44100)
{
    test::TempFolder folder;
    const auto output = folder / "Strings.x7l"; // the extension in any letter case
    // Puts a stereo sample that must be resampled and a mono one that must not into the same
    // Performance.
    exportYamahaLibrary ({ performanceOf ("Strings", { toneItem (folder / "s48.wav", 2, 48000, 48000.0),
                                                       toneItem (folder / "m44.wav", 1, 3000, 44100.0) }) },
                         output, nullptr);
    // The listing must hold the library and its two sources and nothing else, so neither the spool
    // nor a staging folder may be left behind.
    EXPECT_EQ (namesIn (folder.path()), (std::set<std::string> { "Strings.x7l", "s48.wav", "m44.wav" }));
    EXPECT_EQ (performanceNames (output), std::vector<std::string> { "Strings" });

    const auto work = folder / "work";
    fs::create_directory (work);
    runYamahaHelper ({ "--import", output.u8string(), work.u8string() }, nullptr);
    // The import run leaves its result as import.bin in the work folder. Decoding it here checks
    // the tool's own answer without going through importYamahaLibrary.
    const auto manifest = yamaha::YamahaImportManifest::decode (test::readAllBytes (work / "import.bin"));
    ASSERT_EQ (manifest.performances.size(), 1u);
    std::set<uint32_t> lengths;
    for (const auto& s : manifest.performances[0].samples)
        lengths.insert (s.frameCount);
    // 48,000 frames at 48 kHz become 44,100, and the 3,000 frames already at 44.1 kHz stay as they
    // are. A set is used because the order of the samples is not what is being tested.
    EXPECT_EQ (lengths, (std::set<uint32_t> { 44100, 3000 }));
}

TEST (YamahaLibraryExport, MergesNativeAndSampleBasedPerformancesInOrder)
{
    // Each Performance plays a tone of its own, so the merged library shows
    // which audio every Performance ended up pointing at.
    test::TempFolder folder;
    const auto native = folder / "Native.X7L";
    // The four sources differ in length as well as in pitch: 2000, 2300, 2600 and 2900 frames. A
    // Performance that points at the wrong audio therefore already fails on its frame count.
    exportYamahaLibrary ({ performanceOf ("Alpha", { toneItem (folder / "a.wav", 1, 2000, 44100.0, 300.0) }),
                           performanceOf ("Beta", { toneItem (folder / "b.wav", 1, 2300, 44100.0, 500.0) }) },
                         native, nullptr);

    // Refers to a Performance inside the native library by its index, under a name of the caller's
    // choice: index 1 is stored as "Beta" but must appear as "Second" in the merged library. The
    // hash must match the file at the time of export.
    const auto retained = [&] (const std::string& name, int32_t index)
    {
        LibraryPerformance p;
        p.name = name;
        p.native = native;
        p.nativeSha256 = computeFileFingerprint (native);
        p.nativeIndex = index;
        p.nativeVersion = "4.0.5";
        return p;
    };

    const auto merged = folder / "Merged.X7L";
    // Retained and fresh entries alternate, and index 1 comes before index 0. Grouping by kind or
    // falling back to the native order would therefore both show up in the result.
    exportYamahaLibrary ({ retained ("Second", 1), performanceOf ("Fresh", { toneItem (folder / "c.wav", 1, 2600, 44100.0, 700.0) }),
                           retained ("First", 0), performanceOf ("Newer", { toneItem (folder / "d.wav", 1, 2900, 44100.0, 900.0) }) },
                         merged, nullptr);
    EXPECT_EQ (performanceNames (merged), (std::vector<std::string> { "Second", "Fresh", "First", "Newer" }));

    // Imported back, every Performance plays the audio it was exported with.
    const auto imported = importYamahaLibrary (merged, false);
    const std::vector<std::pair<std::string, std::string>> expected {
        { "Second", "b.wav" }, { "Fresh", "c.wav" }, { "First", "a.wav" }, { "Newer", "d.wav" }
    };
    // Asserted before the loop, which uses one index for both lists.
    ASSERT_EQ (imported.performances.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& [name, source] = expected[i];
        const auto& performance = imported.performances[i];
        EXPECT_EQ (performance.name, name);
        ASSERT_EQ (performance.samples.size(), 1u) << name;
        const auto exported = loadAudioFile (folder / source)->audio;
        const auto got = loadAudioFile (performance.samples[0].media)->audio;
        ASSERT_EQ (got->frameCount(), exported->frameCount()) << name << " plays another sample";
        int64_t differing = 0;
        // Both sides are rounded to 16-bit steps before they are compared, and the differences are
        // counted, so a failure gives one number instead of a line for each frame.
        for (size_t f = 0; f < exported->channels[0].size(); ++f)
            differing += std::lrint (got->channels[0][f] * 32768.0f) != std::lrint (exported->channels[0][f] * 32768.0f);
        EXPECT_EQ (differing, 0) << name << " plays another sample";
    }
    // Looks for staging entries by their name prefix, because the folder by now also holds the
    // sources and the libraries made above.
    EXPECT_FALSE (std::any_of (fs::directory_iterator (folder.path()), fs::directory_iterator(),
                               [] (const fs::directory_entry& e) { return e.path().filename().u8string().rfind (".Quillmere-", 0) == 0; }));

    // Only retained Performances: no intermediate library, straight to the merge.
    const auto onlyNative = folder / "OnlyNative.X7L";
    exportYamahaLibrary ({ retained ("One", 0) }, onlyNative, nullptr);
    EXPECT_EQ (performanceNames (onlyNative), std::vector<std::string> { "One" });

    // The stored file changed since it was kept.
    auto changed = retained ("Changed", 0);
    // A hash that does not belong to the file has the same effect as a file edited after it was
    // kept: the export stops and no output appears.
    changed.nativeSha256 = test::fakeSha();
    EXPECT_EQ (errorMessageOf ([&] { exportYamahaLibrary ({ changed }, folder / "Changed.X7L", nullptr); }),
               "Native library asset changed; reopen the library.");
    EXPECT_FALSE (fs::exists (folder / "Changed.X7L"));
}

TEST (YamahaLibraryExport, RefusalsBeforeAnythingIsWritten)
{
    test::TempFolder folder;
    const auto item = toneItem (folder / "t.wav", 1, 1000, 44100.0);
    std::ofstream (folder / "Taken.X7L") << "keep";

    const auto x8 = [] (const std::string& name)
    {
        LibraryPerformance p;
        p.name = name;
        // The path leads nowhere on purpose. Version, extension and name checks have to answer
        // without opening the file, so their messages must come before the one about the asset.
        p.native = "/nowhere/Native.X7L";
        p.nativeVersion = "5.0.1";
        return p;
    };
    // One more than the 128 allowed.
    std::vector<LibraryPerformance> tooMany;
    for (int i = 0; i < 129; ++i)
        tooMany.push_back (performanceOf ("P" + std::to_string (i), { item }));

    struct Case
    {
        std::vector<LibraryPerformance> performances;
        fs::path output;
        std::string message;
    };
    // The extension follows the version: 5.x goes to .X8L, sample-based Performances to .X7L, and
    // a wrong extension gets the same message as a name already taken. Mixing the two kinds is
    // refused even with .X8L. Names of 0 and 21 characters lie just outside the limits, and
    // "Piano" and "PIANO" count as equal because letter case is ignored.
    const Case cases[] = {
        { {}, folder / "A.X7L", "Add 1-128 Performances to the library." },
        { tooMany, folder / "A.X7L", "Add 1-128 Performances to the library." },
        { { x8 ("Old"), performanceOf ("New", { item }) }, folder / "A.X8L",
          "Different Yamaha versions cannot be combined losslessly. Use Open in Multisamples to create sample-based replacements first." },
        { { x8 ("Old") }, folder / "A.X7L", "Choose a new .X8L file; existing files are never overwritten." },
        { { performanceOf ("A", { item }) }, folder / "A.X8L", "Choose a new .X7L file; existing files are never overwritten." },
        { { performanceOf ("A", { item }) }, folder / "Taken.X7L", "Choose a new .X7L file; existing files are never overwritten." },
        { { performanceOf ("A", { item }) }, folder / "missing" / "A.X7L", "Output folder does not exist." },
        { { performanceOf ("A", { item }) }, folder / (std::string (300, 'n') + ".X7L"),
          "The export name is too long for this file system; choose a shorter name." },
        { { performanceOf ("", { item }) }, folder / "A.X7L", "Use Performance names of 1-20 characters." },
        { { performanceOf (std::string (21, 'n'), { item }) }, folder / "A.X7L", "Use Performance names of 1-20 characters." },
        { { performanceOf ("Caf\xC3\xA9", { item }) }, folder / "A.X7L", "Use plain letters/numbers for Yamaha Performance names." },
        { { performanceOf ("Piano", { item }), performanceOf ("PIANO", { item }) }, folder / "A.X7L", "Performance names must be unique." },
    };
    // Taken once, before the first case, so anything a refused export left behind would also fail
    // the cases after it.
    const auto before = namesIn (folder.path());
    for (const auto& c : cases)
    {
        EXPECT_EQ (errorMessageOf ([&] { exportYamahaLibrary (c.performances, c.output, nullptr); }), c.message) << c.message;
        EXPECT_EQ (namesIn (folder.path()), before) << c.message;
    }

    // A retained 5.x library alone is written as .X8L, in any letter case; it gets past every check.
    EXPECT_EQ (errorMessageOf ([&] { exportYamahaLibrary ({ x8 ("Old") }, folder / "A.x8l", nullptr); }),
               "Native library asset changed; reopen the library.");
    EXPECT_EQ (namesIn (folder.path()), before);
}

TEST (YamahaLibraryExport, SampleChecksStopTheExportAndLeaveNothing)
{
    test::TempFolder folder;
    const auto good = toneItem (folder / "t.wav", 1, 1000, 44100.0);

    // Starts with the root marked as known and a key range of 48 to 72, after which each case
    // edits a single field. A refusal can therefore be traced to that field.
    auto withMapping = [&] (const std::function<void (SampleMapping&)>& edit)
    {
        auto item = good;
        SampleMapping m = ExportMediaEntry::defaultMapping();
        m.rootKnown = m.keyRangeSet = true;
        m.lowKey = 48;
        m.highKey = 72;
        edit (m);
        item.state.mapping = m;
        return item;
    };
    // Changes nothing but the release, so the sample differs from the good one in its envelope
    // alone.
    auto withRelease = [&] (double release)
    {
        auto item = good;
        item.state.envelope.release = release;
        return item;
    };

    struct Case
    {
        std::vector<ExportItem> samples;
        std::string message;
    };
    // Root 73 lies one key above the range. The 0.5 s release is acceptable in itself and fails
    // only beside a sample with another envelope, whereas the last two rows hold one sample each,
    // so the sharing rule cannot be what stops them. NaN needs a row of its own because it
    // compares false with every limit, and a plain "too large" test would let it through.
    const Case cases[] = {
        { {}, "Performance has no samples." },
        { { withMapping ([] (SampleMapping& m) { m.rootKnown = false; }) }, "Review Yamaha root keys and key ranges first." },
        { { withMapping ([] (SampleMapping& m) { m.keyRangeSet = false; }) }, "Review Yamaha root keys and key ranges first." },
        { { withMapping ([] (SampleMapping& m) { m.root = 73; }) }, "Review Yamaha root keys and key ranges first." },
        { { good, withRelease (0.5) }, "Use one shared envelope for this Performance." },
        { { withRelease (91.0) }, "Invalid envelope." },
        { { withRelease (std::nan ("")) }, "Invalid envelope." },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (errorMessageOf ([&] { exportYamahaLibrary ({ performanceOf ("P", c.samples) }, folder / "P.X7L", nullptr); }),
                   c.message);
        EXPECT_EQ (namesIn (folder.path()), std::set<std::string> { "t.wav" }) << c.message;
    }
}

TEST (YamahaLibraryExport, AnOutputThatAppearsMeanwhileIsNeverReplaced)
{
    test::TempFolder folder;
    const auto output = folder / "Race.X7L";
    test::FaultyFileSystem fileSystem;
    // Creates the output at the moment the finished library is about to be moved into place. The
    // earlier check for an existing file has passed by then, so only the move itself can still
    // protect the other file.
    fileSystem.onCall = [&] (const std::string& operation, const fs::path&)
    {
        if (operation == "moveNoReplace")
            std::ofstream (output) << "someone else";
    };

    const auto message = errorMessageOf ([&] {
        exportYamahaLibrary ({ performanceOf ("Race", { toneItem (folder / "t.wav", 1, 1000, 44100.0) }) }, output, nullptr,
                             fileSystem);
    });
    // Compares the beginning of the message only, so any detail that follows does not matter.
    EXPECT_EQ (message.rfind ("Cannot create new output; existing files are preserved", 0), 0u) << message;
    // The other writer's bytes must still be there, which a mere check that the file exists would
    // not show.
    EXPECT_EQ (test::readAllBytes (output), (std::vector<uint8_t> { 's', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e' }));
    EXPECT_EQ (namesIn (folder.path()), (std::set<std::string> { "Race.X7L", "t.wav" }));
}
}
