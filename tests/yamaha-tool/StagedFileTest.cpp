/*
 * Checks that an import's clean-up removes an abandoned temporary file but spares one that another
 * process still holds, which can then be published whole.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/FileIo.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::yamaha::test
{
namespace
{
// Builds a name of the form the clean-up looks for: the prefix and 32 characters.
std::filesystem::path temporaryNamed (const std::filesystem::path& folder, char digit)
{
    return folder / (".quillmere-" + std::string (32, digit));
}
}

TEST (YamahaStagedFile, ARunTakesAwayWhatKilledRunsLeftButNeverAnotherRunsLiveFile)
{
    ScratchFolder folder;
    const auto library = buildWithTool (folder, { makePianoPerformance() });
    const auto work = folder / "work";
    std::filesystem::create_directory (work);

    // A file another run (here in the test's process) is writing and will
    // publish, and a temporary file a run killed midway left.
    const Bytes mine { 'm', 'i', 'n', 'e' };
    // Must stay alive across the import, since the tool runs as a separate process and has to find
    // this file in use.
    StagedFile live (work / "Mine.wav", mine, newFileMessages);
    ASSERT_TRUE (std::filesystem::exists (live.path()));
    const auto abandoned = temporaryNamed (work, 'a');
    // The stream closes at the end of this statement, so no process holds the file when the import
    // starts.
    std::ofstream (abandoned) << "half a waveform";

    const auto run = runTool ({ "--import", library.string(), work.string() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_FALSE (std::filesystem::exists (abandoned)) << "the import's clean-up took the leftover";
    EXPECT_TRUE (std::filesystem::exists (live.path())) << "the import's clean-up left the live file";

    live.publish (false);
    EXPECT_EQ (readFileBytes (work / "Mine.wav"), mine);
}
}
