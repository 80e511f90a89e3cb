#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quillmere::platform
{
/** How one child process run is watched. */
struct ProcessOptions
{
    /** How long to wait between looks at the child, the cancel flag and the
        clock; output that arrives meanwhile is read at once. */
    std::chrono::milliseconds pollInterval { 20 };

    /** The child is killed once it has run longer than this. Zero or less
        means no limit. */
    std::chrono::milliseconds timeLimit { 0 };

    /** Read only; when it becomes true the child is killed. May be null. */
    const std::atomic<bool>* cancel = nullptr;

    /** Captured output beyond this many bytes is read and dropped, so a
        chatty child neither blocks on a full pipe nor fills the memory. */
    size_t outputLimit = 1u << 20;
};

/** How a child process run ended. */
enum class ProcessEnd
{
    notStarted,  // the program could not be started; see startError
    exited,      // it ended by itself; see exitCode
    signalled,   // a signal ended it (a crash, or someone else killed it); see signal
    cancelled,   // the cancel flag was set and it was killed
    timedOut,    // it ran past the time limit and was killed
};

struct ProcessResult
{
    ProcessEnd end = ProcessEnd::notStarted;
    int exitCode = -1;   // when exited
    int signal = 0;      // when signalled
    int startError = 0;  // errno, when notStarted
    std::string output;  // standard output and standard error as they arrived, interleaved

    /** Ended by itself with exit code 0; the only outcome that counts as success. */
    bool succeeded() const noexcept { return end == ProcessEnd::exited && exitCode == 0; }
};

/** Runs a program and waits for it, on the calling thread.

    `arguments` is the whole argument vector: the program's path first (used
    as it is; no search path is consulted), then each argument handed over
    unchanged, empty ones and ones with spaces included. Standard input reads
    nothing; standard output and standard error go into one pipe that is
    drained while the child runs. The child gets its own process group, and a
    cancel or a time-out kills that whole group with SIGKILL, so a helper the
    child started cannot keep running. The child also gets SIGKILL as soon as
    the calling thread ends, which happens while it waits here only when the
    whole program is gone (killed or crashed): a child never outlives the
    program that started it. It starts with default signal dispositions and
    nothing blocked, whatever this program ignores or handles. A child that a
    signal ended is never reported as exited. Never throws for anything the
    child does; only a failure to allocate can escape, and then the child is
    killed first. */
ProcessResult runProcess (const std::vector<std::string>& arguments, const ProcessOptions& options = {});
}
