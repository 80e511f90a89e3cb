#include "platform/ProcessRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace quillmere::platform
{
namespace
{
using namespace std::chrono_literals;

ProcessResult shell (const std::string& script, const ProcessOptions& options = {})
{
    return runProcess ({ "/bin/sh", "-c", script }, options);
}

std::chrono::milliseconds timed (const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}
}

TEST (ProcessRunner, ExitCodesAndInterleavedOutput)
{
    struct Case
    {
        const char* script;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        { "printf 'one\\n'; printf 'two\\n' >&2; printf 'three'", 0, "one\ntwo\nthree" },
        { "echo Cannot open sample spool >&2; exit 1", 1, "Cannot open sample spool\n" },
        { "exit 3", 3, "" },
    };
    for (const auto& c : cases)
    {
        const auto run = shell (c.script);
        EXPECT_EQ (run.end, ProcessEnd::exited) << c.script;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.script;
        EXPECT_EQ (run.output, c.output) << c.script;
        EXPECT_EQ (run.succeeded(), c.exitCode == 0) << c.script;
    }
}

TEST (ProcessRunner, ArgumentsArriveUnchanged)
{
    // Empty arguments, spaces and quotes are each one argument: nothing is
    // split or dropped on the way.
    const auto run = runProcess ({ "/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh",
                                   "", "two words", "it's \"quoted\"", "*" });
    EXPECT_TRUE (run.succeeded());
    EXPECT_EQ (run.output, "[][two words][it's \"quoted\"][*]");
}

TEST (ProcessRunner, AProgramThatCannotStart)
{
    for (const std::vector<std::string>& command : { std::vector<std::string> { "/nonexistent/tool", "x" },
                                                     std::vector<std::string> { "/dev/null" },
                                                     std::vector<std::string> {} })
    {
        const auto run = runProcess (command);
        EXPECT_EQ (run.end, ProcessEnd::notStarted);
        EXPECT_NE (run.startError, 0);
        EXPECT_FALSE (run.succeeded());
    }
}

TEST (ProcessRunner, ACrashIsNeverAnExit)
{
    for (const int signal : { SIGSEGV, SIGKILL, SIGABRT })
    {
        const auto run = shell ("echo half-way; kill -" + std::to_string (signal) + " $$");
        EXPECT_EQ (run.end, ProcessEnd::signalled);
        EXPECT_EQ (run.signal, signal);
        EXPECT_FALSE (run.succeeded());
        EXPECT_EQ (run.output, "half-way\n");
    }
}

TEST (ProcessRunner, TimeLimitKillsTheChildAndWhatItStarted)
{
    ProcessOptions options;
    options.timeLimit = 300ms;
    ProcessResult run;
    // The shell waits for a sleep of its own: only killing the whole group
    // ends both, and the sleep would otherwise keep the pipe open.
    const auto took = timed ([&] { run = shell ("echo started; sleep 30; echo never", options); });
    EXPECT_EQ (run.end, ProcessEnd::timedOut);
    EXPECT_EQ (run.output, "started\n");
    EXPECT_GE (took, 300ms);
    EXPECT_LT (took, 5000ms);
}

TEST (ProcessRunner, CancelKillsPromptly)
{
    std::atomic<bool> cancel { false };
    ProcessOptions options;
    options.cancel = &cancel;
    options.pollInterval = 20ms;

    std::thread canceller ([&] { std::this_thread::sleep_for (200ms); cancel.store (true); });
    ProcessResult run;
    const auto took = timed ([&] { run = shell ("sleep 30", options); });
    canceller.join();

    EXPECT_EQ (run.end, ProcessEnd::cancelled);
    EXPECT_LT (took, 5000ms);

    // Already set: the child never gets far.
    const auto again = shell ("sleep 30", options);
    EXPECT_EQ (again.end, ProcessEnd::cancelled);
}

TEST (ProcessRunner, OutputBeyondThePipeAndTheLimit)
{
    // Far more than a pipe holds: the child would block forever unless the
    // pipe is drained while it runs. The capture keeps only the limit.
    ProcessOptions options;
    options.outputLimit = 1000;
    const auto run = shell ("head -c 2000000 /dev/zero | tr '\\0' x", options);
    EXPECT_TRUE (run.succeeded());
    EXPECT_EQ (run.output, std::string (1000, 'x'));

    const auto whole = shell ("head -c 300000 /dev/zero | tr '\\0' y");
    EXPECT_TRUE (whole.succeeded());
    EXPECT_EQ (whole.output.size(), 300000u);
}

TEST (ProcessRunner, ALeftOverChildDoesNotHoldTheRunOpen)
{
    // The shell ends at once but leaves a sleep holding the output pipe.
    ProcessResult run;
    const auto took = timed ([&] { run = shell ("echo done; sleep 5 & exit 0"); });
    EXPECT_TRUE (run.succeeded());
    EXPECT_EQ (run.output, "done\n");
    EXPECT_LT (took, 4000ms);
}

TEST (ProcessRunner, IgnoredSignalsAreNotPassedOn)
{
    // A program that ignores SIGPIPE must not hand that on to the child.
    const auto previous = std::signal (SIGPIPE, SIG_IGN);
    const auto run = shell ("exec grep SigIgn /proc/self/status");
    std::signal (SIGPIPE, previous);
    ASSERT_TRUE (run.succeeded());
    const auto mask = std::stoull (run.output.substr (run.output.find (':') + 1), nullptr, 16);
    EXPECT_EQ (mask & (1ull << (SIGPIPE - 1)), 0u) << run.output;
}
}
