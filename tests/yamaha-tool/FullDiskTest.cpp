/*
 * Runs the tool with a size limit too small for its output and checks what a failed write leaves
 * on disk. Libraries are made without a limit first, then a build, a merge or an import is run
 * under one and must exit with 1 and a fixed message. The folder is then inspected: an older
 * library must be unchanged, a new output must be absent, and an import may keep complete files
 * but no partial ones. Build and merge are repeated without the limit, which shows that the limit
 * alone made them fail.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/YsfcReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace quillmere::yamaha::test
{
namespace
{
/** Every entry of a folder, by name. */
std::vector<std::string> entriesIn (const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // Directory iteration has no specified order, so sorting is what lets callers compare the
    // result with a fixed list.
    std::sort (names.begin(), names.end());
    return names;
}

bool hasTemporaryFiles (const std::filesystem::path& folder)
{
    const auto names = entriesIn (folder);
    return std::any_of (names.begin(), names.end(), [] (const std::string& n) { return n.rfind (".quillmere-", 0) == 0; });
}

/** A Performance whose one waveform holds `frames` frames of a stereo sample. */
SpoolPerformance bigPerformance (const std::string& name, std::uint32_t frames)
{
    SpoolPerformance p;
    p.name = name;
    // The loop runs from frame 10 to frames - 10. The subtraction is unsigned, so a frame count
    // below 10 would wrap to a huge loop end.
    p.samples = { makeSpoolSample (0, 127, 0, 60, 127, 2, frames, true, 10, frames - 10) };
    return p;
}

std::uint32_t modeOf (const std::filesystem::path& path)
{
    // Zeroed first, so a failed stat yields mode 0 and a comparison with a real mode fails.
    struct stat info {};
    ::stat (path.c_str(), &info);
    return std::uint32_t (info.st_mode) & 0777u;
}
}

TEST (YamahaFullDisk, BuildOverAnExistingLibraryKeepsItWhole)
{
    ScratchFolder folder;
    const auto library = buildWithTool (folder, { makePianoPerformance() }, "Piano.X7L");
    ::chmod (library.c_str(), 0640);
    const auto old = readFileBytes (library);

    const auto spool = folder / "big.spool";
    // 50000 stereo frames of 16 bits are 200000 bytes of audio, twice the limit of 100000 used
    // below.
    writeFileBytes (spool, YamahaSampleSpool::encode ({ bigPerformance ("Strings", 50000) }));

    // Over the old library, and where there was none.
    for (const auto& output : { library, folder / "New.X7L" })
    {
        SCOPED_TRACE (output.filename().string());
        const auto run = runTool ({ spool.string(), output.string() }, 100000);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "Incomplete X7L write\n");
        EXPECT_FALSE (hasTemporaryFiles (folder.path()));
    }
    EXPECT_EQ (readFileBytes (library), old);
    EXPECT_FALSE (std::filesystem::exists (folder / "New.X7L"));

    // With room enough the new library replaces the old one, keeping its permissions.
    const auto run = runTool ({ spool.string(), library.string() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readYsfcLibrary (library, false).performances.at (0).entry.name, "Strings");
    // The mode was set before the build. A file freshly created under the common umask 022 would
    // have 0644 instead.
    EXPECT_EQ (modeOf (library), 0640u);
    EXPECT_FALSE (hasTemporaryFiles (folder.path()));
}

TEST (YamahaFullDisk, MergeLeavesNoOutputBehind)
{
    ScratchFolder folder;
    const auto library = buildWithTool (folder, { bigPerformance ("Strings", 50000) });
    writeFileBytes (folder / "merge.bin", YamahaMergeManifest::encode ({ { library.string(), "Copy", 0 } }));
    const auto output = folder / "merged.X7L";

    const auto run = runTool ({ "--merge", (folder / "merge.bin").string(), output.string() }, 100000);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "Cannot write imported library assets\n");
    EXPECT_FALSE (std::filesystem::exists (output));
    EXPECT_FALSE (hasTemporaryFiles (folder.path()));

    const auto again = runTool ({ "--merge", (folder / "merge.bin").string(), output.string() });
    ASSERT_EQ (again.exitCode, 0) << again.err;
    // The name comes from the merge manifest; the source library calls it "Strings".
    EXPECT_EQ (readYsfcLibrary (output, false).performances.at (0).entry.name, "Copy");
}

TEST (YamahaFullDisk, ImportWritesEachFileWholeOrNotAtAll)
{
    // Two waveforms: a small one (low velocities) written first, then one too
    // big for the limit.
    ScratchFolder folder;
    SpoolPerformance layered;
    layered.name = "Layers";
    // The first WAV takes 44 + 100 * 2 = 244 bytes, the second 44 + 60000 * 4 = 240044.
    layered.samples = { makeSpoolSample (0, 63, 0, 60, 127, 1, 100), makeSpoolSample (64, 127, 0, 60, 127, 2, 60000) };
    const auto library = buildWithTool (folder, { layered });
    const auto libraryBytes = readFileBytes (library);

    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> left; // what stays in the working folder
    };
    const Case cases[] = {
        { "full import: the library copy does not fit", { "--import" }, {} },
        { "waveforms only: the second waveform does not fit", { "--waveforms" }, { "P0_W65537_S0.wav" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto work = folder / c.options.front().substr (2);
        std::filesystem::create_directory (work);
        auto arguments = c.options;
        arguments.push_back (library.string());
        arguments.push_back (work.string());

        // Half the library's size stops both the library copy and the large WAV, while the
        // 244-byte WAV still fits.
        const auto run = runTool (arguments, libraryBytes.size() / 2);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "Cannot write imported library assets\n");
        // Comparing the whole listing also catches a leftover temporary file or a manifest written
        // despite the failure.
        EXPECT_EQ (entriesIn (work), c.left);
        for (const auto& name : c.left)
        {
            const auto wav = readFileBytes (work / name);
            ASSERT_GE (wav.size(), 44u);
            // The RIFF size leaves out the first 8 bytes and the data size the 44-byte header: 236
            // and 200 for a 244-byte file.
            EXPECT_EQ (u32Le (wav, 4) + 8u, wav.size()) << name << " is whole";
            EXPECT_EQ (u32Le (wav, 40) + 44u, wav.size()) << name << " is whole";
        }
    }
}
}
