#include "import/YamahaImport.h"

#include "core/AudioFileLoading.h"
#include "export/YamahaLibraryExport.h"
#include "library/LibraryFileOpening.h"
#include "library/LibraryProject.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ImportFixtures.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/YamahaStandIn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <functional>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;

/** An import manifest written field by field, so that a test can put any
    value anywhere. */
struct ManifestWriter
{
    std::string bytes = "QMX7I002";

    // Numbers are four bytes, lowest byte first, whatever the host's byte order: 1 is written as
    // 01 00 00 00.
    ManifestWriter& u32 (uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char> ((value >> (8 * i)) & 0xFFu);
        return *this;
    }
    // A text is its length in bytes followed by the bytes, with no terminator. raw adds bytes
    // without a length, which lets a test announce 40 bytes and supply 5.
    ManifestWriter& text (const std::string& value) { return u32 (static_cast<uint32_t> (value.size())).raw (value); }
    ManifestWriter& raw (const std::string& value)
    {
        bytes += value;
        return *this;
    }

    /** A Performance header: name, source, index, version, notes, sample count. */
    ManifestWriter& performance (const std::string& name, uint32_t index, uint32_t samples,
                                 const std::string& source = "Source.X7L")
    {
        return text (name).text (source).u32 (index).text ("4.0.5").text ("Kept natively.").u32 (samples);
    }

    /** A sample record over the 2000-frame test WAV. */
    ManifestWriter& sample (const std::string& file, std::array<uint32_t, 10> values = { 60, 48, 72, 0, 127, 0, 100, 1000, 2000, 1 },
                            const std::string& display = "Strings E3")
    {
        text (file).text (display);
        // The ten values are root, lowest and highest key, lowest and highest velocity, start,
        // loop start, loop end, frame count and loop flag.
        for (auto v : values)
            u32 (v);
        return *this;
    }
};

/** What a stand-in tool leaves in the working folder: "import.bin" with
    `manifest`, the tool's copy "Source.X7L", and the WAV files named. The
    stand-in records its arguments beside itself. */
class ImportScene
{
public:
    // The files are only prepared here. Nothing is imported until import() is called, so a test
    // may replace source or delete a prepared file in between.
    explicit ImportScene (const std::string& manifest, std::vector<std::string> wavs = { "P0_W12_S3.wav" })
    {
        fs::create_directory (prepared);
        std::ofstream (prepared / "import.bin", std::ios::binary) << manifest;
        std::ofstream (prepared / "Source.X7L", std::ios::binary) << "YAMAHA-YSFC native copy";
        for (const auto& wav : wavs)
            test::writeLibraryWav (prepared / wav);
        std::ofstream (source, std::ios::binary) << "YAMAHA-YSFC";
    }

    /** Imports `source` through a stand-in that copies the prepared files;
        returns the error, and checks that a failure left no working folder. */
    std::string import (BrumeLibrary* result = nullptr, bool waveformsOnly = false)
    {
        // The script writes its arguments one per line, then copies everything prepared into its
        // third argument, the working folder. The paths are quoted for spaces, but the star stays
        // outside the quotes, or the shell would not expand it.
        const test::YamahaStandIn tool ("printf '%s\\n' \"$@\" > '" + (folder / "arguments").string() + "'\ncp '"
                                        + prepared.string() + "'/* \"$3\"/");
        // This folder lies apart from prepared and source, so the check after a failure sees only
        // what the import itself created.
        fs::create_directory (temporary);
        const test::ScopedTemporaryFolder scoped (temporary);
        const auto error = errorMessageOf ([&] {
            auto library = importYamahaLibrary (source, waveformsOnly);
            // Moving the library out keeps it alive for the caller. Without a result it ends with
            // this lambda.
            if (result != nullptr)
                *result = std::move (library);
        });
        if (error != "<no error>")
            EXPECT_EQ (test::treeOf (temporary), std::vector<std::string> {}) << "nothing of a failed import remains";
        return error;
    }

    // Must stay the first member, because members are initialised in order of declaration and the
    // paths below are built from it.
    test::TempFolder folder;
    const fs::path prepared = folder / "prepared";
    const fs::path temporary = folder / "tmp";
    fs::path source = folder / "Mine.X7L";
};

std::string manifestOf (const std::function<void (ManifestWriter&)>& fill)
{
    ManifestWriter writer;
    fill (writer);
    return writer.bytes;
}
} // namespace

TEST (YamahaImport, ManifestRefusals)
{
    const std::string goodSample = manifestOf ([] (auto& m) { m.u32 (1).performance ("Strings", 0, 1).sample ("P0_W12_S3.wav"); });
    // The 11 bytes are the magic and three of the count's four; strings with NUL bytes need an
    // explicit length, or the literal would end at the first one. A loop end of 2001 exceeds the
    // 2000 frames, and a frame count of 1999 disagrees with the WAV. The count of 1,025 is refused
    // although no sample record follows, so it must be checked before records are read. Cutting
    // off 2 bytes splits the last loop flag. The accented name passes as manifest text and fails
    // at the library's naming rule.
    const struct
    {
        const char* what;
        std::string manifest;
        std::string error;
    } cases[] = {
        { "the good manifest", goodSample, "<no error>" },
        { "11 bytes", std::string ("QMX7I002\x01\0\0", 11), "Invalid Yamaha import manifest" },
        { "over 16 MiB", goodSample + std::string (16777217 - goodSample.size(), '\0'), "Invalid Yamaha import manifest" },
        { "another magic", "QMX7I001" + goodSample.substr (8), "Invalid Yamaha import version" },
        { "no Performance", manifestOf ([] (auto& m) { m.u32 (0).u32 (0); }), "Invalid imported Performance count" },
        { "129 Performances", manifestOf ([] (auto& m) { m.u32 (129).performance ("A", 0, 0); }), "Invalid imported Performance count" },
        { "an empty text", manifestOf ([] (auto& m) { m.u32 (1).text (""); }), "Invalid import text" },
        { "a text of 4,097 bytes", manifestOf ([] (auto& m) { m.u32 (1).text (std::string (4097, 'x')); }), "Invalid import text" },
        { "a text longer than the file", manifestOf ([] (auto& m) { m.u32 (1).u32 (40).raw ("short"); }), "Invalid import text" },
        { "a NUL in a name", manifestOf ([] (auto& m) { m.u32 (1).text (std::string ("Str\0ngs", 7)); }), "Invalid import filename" },
        { "another source", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 0, "Other.X7L"); }), "Invalid native asset" },
        { "an index past the count", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 1, 0); }), "Invalid native Performance index" },
        { "1,025 samples", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1025); }), "Invalid imported sample count" },
        { "an upper-case .WAV", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("P0_W12_S3.WAV"); }), "Invalid imported audio path" },
        { "a path", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("../P0_W12_S3.wav"); }), "Invalid imported audio path" },
        { "a low key above the high key", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("P0_W12_S3.wav", { 60, 73, 72, 0, 127, 0, 100, 1000, 2000, 1 }); }), "Invalid imported mapping" },
        { "root 128", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("P0_W12_S3.wav", { 128, 0, 127, 0, 127, 0, 100, 1000, 2000, 1 }); }), "Invalid imported mapping" },
        { "velocity 128", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("P0_W12_S3.wav", { 60, 0, 127, 0, 128, 0, 100, 1000, 2000, 1 }); }), "Invalid imported mapping" },
        { "a frame count the WAV does not have", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("P0_W12_S3.wav", { 60, 0, 127, 0, 127, 0, 100, 1000, 1999, 1 }); }), "Imported sample length mismatch" },
        { "a loop past the end", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("P0_W12_S3.wav", { 60, 0, 127, 0, 127, 0, 100, 2001, 2000, 1 }); }), "Imported sample length mismatch" },
        { "a WAV that is not there", manifestOf ([] (auto& m) { m.u32 (1).performance ("A", 0, 1).sample ("P0_W13_S0.wav"); }), "Cannot read source file" },
        { "a byte after the last Performance", goodSample + "x", "Unexpected import data" },
        { "a manifest cut short", goodSample.substr (0, goodSample.size() - 2), "Truncated import manifest" },
        { "a Performance name the library refuses", manifestOf ([] (auto& m) { m.u32 (1).performance ("Caf\xc3\xa9", 0, 0); }), "Use plain letters/numbers for Yamaha names." },
    };
    for (const auto& c : cases)
    {
        // A new scene per row gives each import its own folders, so that one failure cannot leave
        // files for the next.
        ImportScene scene (c.manifest);
        EXPECT_EQ (scene.import(), c.error) << c.what;
    }
}

TEST (YamahaImport, ManifestMissingOrToolFailing)
{
    {
        ImportScene scene ("");
        // A tool that succeeds without writing a manifest gets the same message as a manifest that
        // is too short.
        fs::remove (scene.prepared / "import.bin");
        EXPECT_EQ (scene.import(), "Invalid Yamaha import manifest");
    }
    {
        test::TempFolder folder;
        const auto source = folder / "Mine.X7L";
        std::ofstream (source) << "YAMAHA";
        // What the tool writes to its error output becomes the message, after a prefix that names
        // Yamaha.
        const test::YamahaStandIn tool ("echo 'Invalid Yamaha header' >&2\nexit 1");
        EXPECT_EQ (errorMessageOf ([&] { importYamahaLibrary (source, false); }), "Yamaha: Invalid Yamaha header");
    }
    {
        // A pipe would hold the tool until its time limit: refused before any run.
        test::TempFolder folder;
        const auto pipe = folder / "Pipe.X7L";
        ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
        // The script leaves a file when it runs; its absence below proves that the pipe was
        // refused before the tool started.
        const test::YamahaStandIn tool ("touch '" + (folder / "ran").string() + "'");
        EXPECT_EQ (errorMessageOf ([&] { importYamahaLibrary (pipe, false); }), "Yamaha: Cannot open Yamaha library");
        EXPECT_FALSE (fs::exists (folder / "ran"));
    }
}

TEST (YamahaImport, SamplesCarryTheManifestsMappingAndLoop)
{
    // The first sample has ten different values, so that swapped fields would show. The second
    // sits at the lowest keys and velocities with the loop flag off. Its number 65537 does not fit
    // in 16 bits and would become 1 if it were cut.
    ImportScene scene (manifestOf ([] (auto& m) {
        m.u32 (2)
            .performance ("Strings", 1, 2)
            .sample ("P0_W12_S3.wav", { 52, 40, 64, 10, 99, 5, 100, 1000, 2000, 1 })
            .sample ("P0_W65537_S0.wav", { 0, 0, 0, 0, 0, 0, 0, 2000, 2000, 0 }, "Bass")
            .performance ("Empty", 0, 0);
    }), { "P0_W12_S3.wav", "P0_W65537_S0.wav" });
    scene.source = scene.folder / "My Strings!.x7l";
    std::ofstream (scene.source) << "YAMAHA-YSFC";

    // Declared after the scene, the library is destroyed first, while the scene's temporary folder
    // still exists.
    BrumeLibrary library;
    ASSERT_EQ (scene.import (&library), "<no error>");
    std::ifstream arguments (scene.folder / "arguments");
    std::string mode;
    std::getline (arguments, mode);
    EXPECT_EQ (mode, "--import");

    EXPECT_EQ (library.name, "My Strings");
    EXPECT_TRUE (library.modified);
    EXPECT_TRUE (library.projectPath.empty());
    ASSERT_EQ (library.performances.size(), 2u);

    const auto& strings = library.performances[0];
    const auto folder = library.workingFolder();
    EXPECT_EQ (strings.name, "Strings");
    EXPECT_EQ (strings.nativeIndex, 1);
    EXPECT_EQ (strings.nativeVersion, "4.0.5");
    EXPECT_EQ (strings.importNotes, "Kept natively.");
    EXPECT_EQ (strings.native, folder / "Source.X7L");
    EXPECT_EQ (strings.nativeSha256, computeFileFingerprint (folder / "Source.X7L"));
    // Both performances refer to one native copy and nativeIndex tells them apart. It follows the
    // manifest, not the list: the first performance has index 1.
    EXPECT_EQ (library.performances[1].nativeSha256, strings.nativeSha256);
    EXPECT_TRUE (library.performances[1].samples.empty()) << "a Performance may have no samples";
    ASSERT_EQ (strings.samples.size(), 2u);

    const auto& first = strings.samples[0];
    // The group comes from the W number in P0_W12_S3.wav, and the group's name from the manifest's
    // display text.
    EXPECT_EQ (first.state.sampleGroupId, "yamaha:12");
    EXPECT_EQ (first.state.sampleGroupName, "Strings E3");
    // The name joins display text, root note and velocity range. Key 52 is 4 * 12 + 4 and is named
    // E2, because octaves count from -2: key 0 is C-2.
    EXPECT_EQ (first.state.name, "Strings E3_E2_V10-99");
    EXPECT_EQ (first.media, folder / "P0_W12_S3.wav");
    EXPECT_EQ (first.sha256, computeFileFingerprint (first.media));
    EXPECT_EQ (first.state.loop.start, 5);
    EXPECT_EQ (first.state.loop.loopStart, 100);
    EXPECT_EQ (first.state.loop.loopEnd, 1000);
    EXPECT_EQ (first.state.loop.end, 2000);
    EXPECT_TRUE (first.state.hasLoop);
    EXPECT_FALSE (first.state.trim);
    EXPECT_TRUE (first.state.recordedAssigned);
    EXPECT_FALSE (first.state.recorded.has_value());
    ASSERT_TRUE (first.state.mapping.has_value());
    const auto& m = *first.state.mapping;
    EXPECT_EQ (std::vector<int> ({ m.root, m.lowKey, m.highKey, m.lowVelocity, m.highVelocity, m.level }),
               std::vector<int> ({ 52, 40, 64, 10, 99, 0 }));
    EXPECT_TRUE (m.rootKnown && m.keyRangeSet && m.edited && m.velocityRangeSet && m.loopOn);

    const auto& second = strings.samples[1];
    EXPECT_EQ (second.state.sampleGroupId, "yamaha:65537");
    EXPECT_EQ (second.state.name, "Bass_C-2_V0-0");
    EXPECT_FALSE (second.state.hasLoop);
    EXPECT_FALSE (second.state.mapping->loopOn);

    // The imported library is a library like any other: it saves and reopens.
    const auto project = scene.folder / "Imported.qmlibrary";
    saveLibraryProject (library, project);
    const auto reopened = readLibraryProject (project);
    ASSERT_EQ (reopened.performances.size(), 2u);
    EXPECT_EQ (reopened.performances[0].samples.size(), 2u);
    EXPECT_EQ (reopened.performances[0].nativeSha256, strings.nativeSha256);
}

TEST (YamahaImport, WaveformsOnlyKeepsNoNativeLibrary)
{
    // A dash as the source stands for no native library. The manifest still carries version 4.0.5
    // and the script still copies Source.X7L, yet the performance must end up with neither a
    // native path nor a version.
    ImportScene scene (manifestOf ([] (auto& m) { m.u32 (1).performance ("Strings E3", 0, 1, "-").sample ("P0_W12_S3.wav"); }));
    BrumeLibrary library;
    ASSERT_EQ (scene.import (&library, true), "<no error>");
    std::ifstream arguments (scene.folder / "arguments");
    std::string mode;
    std::getline (arguments, mode);
    EXPECT_EQ (mode, "--waveforms");

    ASSERT_EQ (library.performances.size(), 1u);
    EXPECT_TRUE (library.performances[0].native.empty());
    EXPECT_TRUE (library.performances[0].nativeSha256.empty());
    EXPECT_EQ (library.performances[0].nativeVersion, "") << "a version belongs to a native library only";
}

TEST (YamahaImport, CollidingNamesGetNumbers)
{
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // Names collide without regard to case, so PAD cannot use 2, which Pad 2 already holds, and
    // becomes PAD 3. The long names stay at 20 characters: the space and the number take two, so
    // the base is cut to 18 letters, ending in R.
    ImportScene scene (manifestOf ([&] (auto& m) {
        m.u32 (6)
            .performance ("Pad", 0, 0)
            .performance ("Pad", 1, 0)
            .performance ("PAD", 2, 0)
            .performance (twenty, 3, 0)
            .performance (twenty, 4, 0)
            .performance ("abcdefghijklmnopqrst", 5, 0);
    }));
    // The stem is three non-ASCII letters in UTF-8. None of them can stay in a library name, so
    // the fallback name applies.
    scene.source = scene.folder / "\xc3\x84\xc3\x96\xc3\x9c.X7L";
    std::ofstream (scene.source) << "YAMAHA-YSFC";

    BrumeLibrary library;
    ASSERT_EQ (scene.import (&library), "<no error>");
    std::vector<std::string> names;
    for (const auto& p : library.performances)
        names.push_back (p.name);
    EXPECT_EQ (names, (std::vector<std::string> { "Pad", "Pad 2", "PAD 3", twenty, "ABCDEFGHIJKLMNOPQR 2", "abcdefghijklmnopqr 3" }));
    EXPECT_EQ (library.name, "Imported Library");
}

TEST (YamahaImport, RealToolLibraryImportsWithItsPerformances)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    const auto output = folder / "Built.X7L";
    // The numbers are root, lowest key and highest key. The three zones of Keys cover 0 to 127
    // without gap or overlap, and must come back unchanged and in this order.
    exportYamahaLibrary ({ test::performanceOf ("Keys", { test::makeMappedItem (wav, 48, 0, 54),
                                                          test::makeMappedItem (wav, 60, 55, 66),
                                                          test::makeMappedItem (wav, 72, 67, 127) }),
                           test::performanceOf ("Pad", { test::makeMappedItem (wav, 60, 0, 127) }) },
                         output, nullptr);

    const auto library = loadLibrary (output);
    EXPECT_EQ (library.name, "Built");
    ASSERT_EQ (library.performances.size(), 2u);
    const auto& keys = library.performances[0];
    EXPECT_EQ (keys.name, "Keys");
    EXPECT_EQ (library.performances[1].name, "Pad");
    EXPECT_EQ (keys.native, library.workingFolder() / "Source.X7L");
    EXPECT_EQ (keys.nativeSha256, computeFileFingerprint (output)) << "the tool's copy is the library itself";
    EXPECT_EQ (keys.nativeIndex, 0);
    EXPECT_EQ (library.performances[1].nativeIndex, 1);
    EXPECT_FALSE (keys.nativeVersion.empty());
    EXPECT_NE (keys.importNotes.find ("Native programming retained."), std::string::npos) << keys.importNotes;

    ASSERT_EQ (keys.samples.size(), 3u);
    std::vector<std::array<int, 3>> zones;
    for (const auto& s : keys.samples)
    {
        zones.push_back ({ s.state.mapping->root, s.state.mapping->lowKey, s.state.mapping->highKey });
        // With position 0, rfind can match only at the start, so this tests for a prefix and
        // leaves the number to the tool.
        EXPECT_EQ (s.state.sampleGroupId.rfind ("yamaha:", 0), 0u) << s.state.sampleGroupId;
        EXPECT_EQ (s.media.parent_path(), library.workingFolder());
    }
    EXPECT_EQ (zones, (std::vector<std::array<int, 3>> { { 48, 0, 54 }, { 60, 55, 66 }, { 72, 67, 127 } }));

    // The same file read for its waveforms only.
    const auto waves = folder / "Built.X6W";
    // The copy has the same bytes, so only its extension can make loadLibrary choose the waveform
    // import.
    fs::copy_file (output, waves);
    const auto waveforms = loadLibrary (waves);
    ASSERT_FALSE (waveforms.performances.empty());
    for (const auto& p : waveforms.performances)
    {
        EXPECT_TRUE (p.native.empty()) << p.name;
        EXPECT_EQ (p.importNotes.rfind ("Waveforms only:", 0), 0u) << p.importNotes;
    }
}
} // namespace quillmere
