/*
 * Runs the tool through runTool and checks its exit code, standard output and standard error for
 * command lines that must fail. Files that a case needs live in a ScratchFolder.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/CommandLine.h"

#include <gtest/gtest.h>

namespace quillmere::yamaha::test
{
TEST (YamahaCommandLine, UnknownCommandLinesPrintUsageAndFail)
{
    const std::string usage = "Usage: QuillmereYamaha input.spool output.X7L\n";
    // "--IMPORT" shows that options are matched by exact case, and the last entry that an option
    // counts only in first place.
    const std::vector<std::vector<std::string>> commandLines {
        {}, { "only.spool" }, { "--IMPORT", "a.X7L", "folder" }, { "--merge", "a", "b", "c" }, { "a", "--import", "b", "c" },
    };
    for (const auto& args : commandLines)
    {
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 1) << args.size();
        EXPECT_EQ (run.err, usage) << args.size();
        EXPECT_EQ (run.out, "");
    }
}

TEST (YamahaCommandLine, AnOptionWithOnePathIsABuildFromThatSpool)
{
    ScratchFolder folder;
    // Two arguments mean a build, so "--merge" is taken as the spool's file name and the failure
    // comes from opening it.
    const auto run = runTool ({ "--merge", (folder / "out.X7L").string() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "Cannot open sample spool\n");
    EXPECT_FALSE (std::filesystem::exists (folder / "out.X7L"));
}

TEST (YamahaCommandLine, RefusesArgumentsThatAreNotUtf8)
{
    const auto run = runTool ({ "--import", "lib\xff.X7L", "folder" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "Command line argument 2 is not valid UTF-8 text\n");

    EXPECT_TRUE (isValidUtf8 ("Flügel \xe2\x82\xac \xf0\x9f\x8e\xb9"));
    // In order: an overlong form, a surrogate, a value above U+10FFFF, a cut sequence, a lone
    // continuation byte and a five-byte form.
    for (const char* bad : { "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xf8\x88\x80\x80\x80" })
        EXPECT_FALSE (isValidUtf8 (bad)) << bad;
}

TEST (YamahaCommandLine, FailuresGoToStandardErrorWithExitCodeOne)
{
    ScratchFolder folder;
    // Eleven bytes: a valid eight-byte mark, then a count one byte short.
    writeFileBytes (folder / "short.spool", { 'Q', 'M', 'X', '7', 'L', '0', '0', '2', 1, 0, 0 });
    const auto run = runTool ({ (folder / "short.spool").string(), (folder / "out.X7L").string() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "Invalid spool version\n");
    EXPECT_EQ (run.out, "");
}
}
