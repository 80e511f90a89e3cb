/*
 * Shell scripts take the tool's place here, and each outcome is read from the error message, the
 * files left in a temporary folder and, where waiting matters, the elapsed time. BuildScene
 * supplies a fresh folder and one Performance and turns a build into text, where "<no error>"
 * means that nothing was thrown. A YamahaStandIn has to be alive while a run looks for its tool,
 * so it is declared ahead of that run. Builds go through buildYamahaLibrary and other runs through
 * runYamahaHelper, which word the same failure differently. The last test adds a forked program
 * that is killed in the middle of a build.
 */
#include "export/YamahaHelper.h"
#include "export/YamahaLibraryExport.h"

#include "core/AudioFileLoading.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/YamahaStandIn.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::errorMessageOf;
using test::performanceOf;
using test::YamahaStandIn;

/** One Performance of one mapped tone, to be built at folder / "Out.X7L". */
struct BuildScene
{
    // Members are initialised in the order of declaration, so the folder has to stay first: the
    // output path and the WAV file of the Performance are both made from it.
    test::TempFolder folder;
    fs::path output = folder / "Out.X7L";
    std::vector<LibraryPerformance> performances {
        performanceOf ("Tone", { test::makeMappedItem (test::writeLibraryWav (folder / "tone.wav"), 60, 48, 72) })
    };

    // Success and failure both come back as text, so one comparison covers either. A null cancel
    // flag means that nothing can interrupt the run from outside.
    std::string build (const std::atomic<bool>* cancel = nullptr, std::chrono::milliseconds limit = yamahaHelperTimeLimit)
    {
        return errorMessageOf ([&] { buildYamahaLibrary (performances, output, cancel, limit); });
    }
};

std::chrono::milliseconds timed (const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}
}

TEST (YamahaHelper, AMissingToolStopsEveryRunBeforeAnythingIsWritten)
{
    const YamahaStandIn none ("");
    BuildScene scene;
    EXPECT_EQ (scene.build(), "Yamaha helper is missing from this build.");
    EXPECT_FALSE (fs::exists (scene.folder / "yamaha.spool"));
    EXPECT_FALSE (fs::exists (scene.output));

    // The paths need not exist, because the lookup of the tool fails before anything could open
    // them.
    EXPECT_EQ (errorMessageOf ([] { runYamahaHelper ({ "--import", "/a.X7L", "/work" }, nullptr); }),
               "Yamaha helper is missing from this build.");
    EXPECT_EQ (errorMessageOf ([] { findYamahaHelper(); }), "Yamaha helper is missing from this build.");
}

TEST (YamahaHelper, TheToolOfThisBuildSitsBesideTheProgram)
{
    const auto tool = findYamahaHelper();
    EXPECT_EQ (tool.filename(), "QuillmereYamaha");
    // Compares the files themselves and not the spelling of their paths, so a symbolic link or a
    // relative path on either side still matches.
    EXPECT_TRUE (fs::equivalent (tool, QUILLMERE_YAMAHA_EXE));
}

TEST (YamahaHelper, BuildRunOutcomes)
{
    struct Case
    {
        std::string script;
        std::string message;
    };
    // The second argument of standInLibrary is the file size: 128 bytes are refused as incomplete
    // and 129 pass. The handwritten file has 11 + 500 = 511 bytes, so it gets past the size check
    // and fails at verification instead.
    const Case cases[] = {
        { test::standInLibrary ("2", 300), "<no error>" },
        { test::standInLibrary ("2", 129), "<no error>" },
        { test::standInLibrary ("2", 128), "Yamaha helper returned an incomplete library." },
        { test::standInLibrary ("2", 129, false), "Yamaha library verification failed." },
        { "printf 'YAMAHA-YSFX' > \"$2\"; head -c 500 /dev/zero >> \"$2\"", "Yamaha library verification failed." },
        { "echo 'Invalid spool version' >&2; exit 1", "Yamaha export: Invalid spool version" },
        { "exit 4", "Yamaha export: QuillmereYamaha failed with exit code 4." },
        // A crash after a complete-looking output is still a failure.
        { test::standInLibrary ("2", 300) + "kill -SEGV $$", "Yamaha export: QuillmereYamaha crashed (signal 11)." },
    };
    for (const auto& c : cases)
    {
        const YamahaStandIn tool (c.script);
        BuildScene scene;
        EXPECT_EQ (scene.build(), c.message) << c.script;
        // The spool goes only after a good build; otherwise the caller's staging clean-up takes it.
        EXPECT_EQ (fs::exists (scene.folder / "yamaha.spool"), c.message != "<no error>") << c.script;
    }

    // Exit code 0 and no library at all: the size query fails.
    const YamahaStandIn silent ("exit 0");
    BuildScene scene;
    // Calls the build directly because the exception type is what counts here; the text of a
    // filesystem_error depends on the path and the platform.
    EXPECT_THROW (buildYamahaLibrary (scene.performances, scene.output, nullptr), fs::filesystem_error);
}

TEST (YamahaHelper, BuildRunPassesFullPathsAndDeletesTheSpool)
{
    // The script writes each argument on a line of its own beside the output, then makes a valid
    // 200-byte library so that the run succeeds and its clean-up takes place.
    const YamahaStandIn tool ("printf '%s\\n' \"$@\" > \"$(dirname \"$2\")/arguments\"\n" + test::standInLibrary ("2", 200));
    BuildScene scene;
    // The output is handed over as a relative path, so an absolute path among the recorded
    // arguments must have been made by buildYamahaLibrary.
    const auto relative = fs::relative (scene.output, fs::current_path());
    buildYamahaLibrary (scene.performances, relative, nullptr);

    std::ifstream in (scene.folder / "arguments");
    std::string spool, output;
    std::getline (in, spool);
    std::getline (in, output);
    EXPECT_TRUE (fs::path (spool).is_absolute());
    EXPECT_TRUE (fs::path (output).is_absolute());
    EXPECT_EQ (fs::path (spool).filename(), "yamaha.spool");
    // A path made absolute from a relative one can still hold ".." parts, so its text may differ
    // from scene.output while naming the same file.
    EXPECT_TRUE (fs::equivalent (fs::path (output), scene.output));
    EXPECT_FALSE (fs::exists (scene.folder / "yamaha.spool"));
    EXPECT_EQ (fs::file_size (scene.output), 200u);
}

TEST (YamahaHelper, OnlyTheMergeAndImportRunsHaveATimeLimit)
{
    // The build run is watched every 25 ms and stopped only by a cancel, never by the clock.
    std::atomic<bool> cancel { false };
    const auto options = yamahaBuildRunOptions (&cancel);
    EXPECT_LE (options.timeLimit.count(), 0);
    EXPECT_EQ (options.pollInterval, 25ms);
    EXPECT_EQ (options.cancel, &cancel);

    // One export through both runs with a short limit: the build outlives it
    // and succeeds, the hung merge after it is killed at the limit.
    const YamahaStandIn tool ("if [ \"$1\" = --merge ]; then sleep 30; exit 0; fi\nsleep 1\n"
                              + test::standInLibrary ("2", 200));
    BuildScene scene;
    const auto native = scene.folder / "Native.X7L";
    std::ofstream (native) << "stored library";
    LibraryPerformance retained;
    retained.name = "Kept";
    retained.native = native;
    retained.nativeSha256 = computeFileFingerprint (native);
    retained.nativeVersion = "4.0.5";
    auto performances = scene.performances;
    // One sample-based and one retained Performance together need two runs: the build writes
    // generated.X7L, and the merge follows.
    performances.push_back (retained);

    std::string message;
    const auto took = timed ([&] {
        message = errorMessageOf ([&] { buildYamahaLibrary (performances, scene.output, nullptr, 300ms); });
    });
    EXPECT_EQ (message, "Yamaha operation cancelled or timed out");
    ASSERT_TRUE (fs::exists (scene.folder / "generated.X7L")) << "the build run was cut short";
    EXPECT_EQ (fs::file_size (scene.folder / "generated.X7L"), 200u);
    // The build sleeps 1 s, well over the 300 ms limit, so at least 1000 ms shows that it ran to
    // its end. Staying under 10 s shows that the merge did not sleep out its 30 s.
    EXPECT_GE (took, 1000ms);
    EXPECT_LT (took, 10000ms);

    // The plain build with the same short limit ends by itself.
    BuildScene plain;
    ASSERT_EQ (plain.build (nullptr, 300ms), "<no error>");
    EXPECT_EQ (fs::file_size (plain.output), 200u);

    const YamahaStandIn hung ("sleep 30");
    const auto helperTook = timed ([&] {
        message = errorMessageOf ([] { runYamahaHelper ({ "--import", "/a.X7L", "/work" }, nullptr, 1000ms); });
    });
    EXPECT_EQ (message, "Yamaha operation cancelled or timed out");
    EXPECT_GE (helperTook, 1000ms);
    EXPECT_LT (helperTook, 10000ms);
}

TEST (YamahaHelper, CancelKillsTheToolWithTheMessageOfItsRun)
{
    const YamahaStandIn tool ("sleep 30");
    std::atomic<bool> cancel { false };
    // The build blocks this thread, so the flag has to be set from another one. That thread must
    // be joined before its object is destroyed, or the whole program would be terminated.
    std::thread canceller ([&] { std::this_thread::sleep_for (300ms); cancel.store (true); });

    BuildScene scene;
    std::string message;
    const auto took = timed ([&] { message = scene.build (&cancel); });
    canceller.join();
    EXPECT_EQ (message, "Export cancelled. No files published.");
    EXPECT_LT (took, 10000ms);

    // Set before the run: the build run never starts the tool; the helper run kills it at once.
    EXPECT_EQ (scene.build (&cancel), "Export cancelled. No files published.");
    // The flag is still set from above. The same cancel gives a different message here, since this
    // is a helper run and not a build.
    EXPECT_EQ (errorMessageOf ([&] { runYamahaHelper ({ "--merge", "/m.bin", "/o.X7L" }, &cancel); }),
               "Yamaha operation cancelled or timed out");
}

TEST (YamahaHelper, HelperRunOutcomes)
{
    struct Case
    {
        std::string script;
        std::string message;
    };
    // The first script succeeds only if the path with a space arrives as one argument. Error text
    // loses its trailing newlines, and the invalid byte \377 becomes the three bytes of U+FFFD
    // while valid UTF-8 stays as it is. After a crash with no error text, the message ends with
    // what went to standard output.
    const Case cases[] = {
        { "[ \"$1\" = --merge ] && [ \"$2\" = '/m b.bin' ] && [ \"$3\" = '' ]", "<no error>" },
        { "echo 'Merge source is missing' >&2; exit 1", "Yamaha: Merge source is missing" },
        { "printf 'Bad \\377 byte\\n\\n' >&2; exit 1", "Yamaha: Bad \xEF\xBF\xBD byte" },
        { "echo 'Caf\xC3\xA9' >&2; exit 2", "Yamaha: Caf\xC3\xA9" },
        { "exit 1", "Yamaha: QuillmereYamaha failed with exit code 1." },
        { "echo writing; kill -SEGV $$", "Yamaha: QuillmereYamaha crashed (signal 11). writing" },
    };
    for (const auto& c : cases)
    {
        const YamahaStandIn tool (c.script);
        EXPECT_EQ (errorMessageOf ([] { runYamahaHelper ({ "--merge", "/m b.bin", "" }, nullptr); }), c.message) << c.script;
    }

    // Mode 0600 takes away the right to execute, so the tool is found but cannot be started.
    const YamahaStandIn notRunnable ("exit 0");
    ::chmod ((notRunnable / "QuillmereYamaha").c_str(), 0600);
    EXPECT_EQ (errorMessageOf ([] { runYamahaHelper ({}, nullptr); }), "Cannot start Yamaha helper");
    BuildScene scene;
    EXPECT_EQ (scene.build(), "Cannot start Yamaha export helper.");
}

TEST (YamahaHelper, TheToolEndsWhenTheProgramThatStartedItIsKilled)
{
    // A forked child stands in for Quillmere and runs a build whose tool
    // writes on until it is stopped; then the stand-in program is killed as
    // a crash or `kill -9` would end it. The harness around both adopts the
    // orphaned tool (a child subreaper), so it can wait for it and see how it
    // ended. Only a generous bound is set; nothing here measures speed.
    test::TempFolder folder;
    const auto pidFile = folder / "tool.pid";
    const auto output = folder / "Out.X7L";
    const YamahaStandIn tool ("echo $$ > '" + pidFile.string() + "'\n"
                              "while :; do echo writing >> \"$2\"; sleep 0.05; done");
    // Looked up before the fork, so the child that plays the program only has to start the build.
    const auto toolPath = findYamahaHelper();

    const auto outcome = test::runInChild ({}, [&]() -> std::string
    {
        // This must be in force before the program is killed. Otherwise the orphaned tool would
        // pass to another process, and waitpid could not report how it ended.
        if (::prctl (PR_SET_CHILD_SUBREAPER, 1) != 0)
            return "<cannot adopt orphans>";

        const pid_t program = ::fork();
        if (program < 0)
            return "<cannot fork>";
        if (program == 0)
        {
            // The forked child must not return or throw into the harness code it was copied from,
            // so exceptions are swallowed and _exit leaves without running exit handlers a second
            // time.
            try
            {
                runYamahaBuild (toolPath, folder / "spool", output, nullptr);
            }
            catch (...)
            {
            }
            ::_exit (0);
        }

        // Computes a fresh deadline at each call, so a slow start of the tool takes nothing from
        // the time allowed for its end.
        const auto giveUp = [] { return std::chrono::steady_clock::now() + 30s; };
        pid_t toolPid = 0;
        for (const auto until = giveUp(); toolPid == 0 && std::chrono::steady_clock::now() < until;)
        {
            std::ifstream file (pidFile);
            std::string line;
            // After getline, good() holds only if the line ended in a newline. A process id that
            // is half written, such as "12" of "1234", reaches the end of the file instead and is
            // read again later.
            if (std::getline (file, line) && file.good())
                toolPid = static_cast<pid_t> (std::stol (line));
            else
                std::this_thread::sleep_for (10ms);
        }
        ::kill (program, SIGKILL);
        ::waitpid (program, nullptr, 0);
        if (toolPid == 0)
            return "<the tool never started>";

        int status = 0;
        pid_t reaped = 0;
        for (const auto until = giveUp(); reaped == 0 && std::chrono::steady_clock::now() < until;)
        {
            // With WNOHANG the result is 0 while the tool still runs, its process id once it has
            // ended and -1 on an error; the loop goes on only for 0.
            reaped = ::waitpid (toolPid, &status, WNOHANG);
            if (reaped == 0)
                std::this_thread::sleep_for (10ms);
        }
        // Covers both the deadline and a failed wait. The tool is killed and reaped here so that
        // it does not outlive the test.
        if (reaped != toolPid)
        {
            ::kill (toolPid, SIGKILL);
            ::waitpid (toolPid, nullptr, 0);
            return "the tool kept running after its program was killed";
        }

        // Gone for good: whatever it wrote stays as it was.
        const auto written = fs::file_size (output);
        // The script pauses 0.05 s between writes, so a writer that was still alive would have
        // several chances to make the file grow.
        std::this_thread::sleep_for (200ms);
        if (fs::file_size (output) != written)
            return "something still writes the tool's output";
        return WIFSIGNALED (status) ? "ended by signal " + std::to_string (WTERMSIG (status)) : "ended by itself";
    });

    EXPECT_EQ (outcome, "ended by signal " + std::to_string (SIGKILL));
}
}
