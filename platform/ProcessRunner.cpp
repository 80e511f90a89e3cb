#include "platform/ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::platform
{
namespace
{
/** The read end of the child's output pipe, closed on every way out. */
class OutputPipe
{
public:
    OutputPipe() = default;
    OutputPipe (const OutputPipe&) = delete;
    OutputPipe& operator= (const OutputPipe&) = delete;
    ~OutputPipe()
    {
        closeEnd (readEnd);
        closeEnd (writeEnd);
    }

    int open()
    {
        int ends[2] = { -1, -1 };
        // Close-on-exec on both ends: a program that another thread starts
        // meanwhile must not inherit them, or the pipe would never report its end.
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return errno;
        readEnd = ends[0];
        writeEnd = ends[1];
        const int flags = ::fcntl (readEnd, F_GETFL);
        if (flags < 0 || ::fcntl (readEnd, F_SETFL, flags | O_NONBLOCK) != 0)
            return errno;
        return 0;
    }

    void closeWriteEnd() { closeEnd (writeEnd); }

    int readEnd = -1;
    int writeEnd = -1;

private:
    static void closeEnd (int& fd)
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }
};

/** Reads what is waiting in the pipe without blocking, at most a bounded
    amount per call so that a child that never stops writing cannot keep the
    caller from its cancel and time checks. Returns false once the pipe has
    reported its end (every writer has closed it). */
bool drain (int fd, std::string& output, size_t limit)
{
    char buffer[8192];
    for (int reads = 0; reads < 64; ++reads)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n > 0)
        {
            const auto room = limit > output.size() ? limit - output.size() : size_t { 0 };
            output.append (buffer, std::min (room, static_cast<size_t> (n)));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

int waitBlocking (pid_t pid)
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

void killGroup (pid_t pid)
{
    // The child leads its own group; the second call covers the moment
    // before the group exists.
    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);
}

/** Sends the child's errno back when its exec fails; the end closes by
    itself when the exec succeeds, which tells the parent the program runs. */
void reportStartFailure (int fd, int error) noexcept
{
    while (::write (fd, &error, sizeof (error)) < 0 && errno == EINTR)
    {
    }
}

/** The child between fork and exec. A copy of a program with many threads:
    only async-signal-safe calls, no allocation, no locks. */
[[noreturn]] void becomeChild (const char* path, char* const* argv, int outputFd, int errorFd, pid_t parent) noexcept
{
    // Default dispositions for every signal, whatever this program ignores or
    // handles (an ignored SIGPIPE would otherwise carry over, and a handler of
    // the parent's must never run in the child).
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset (&standard.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction (signal, &standard, nullptr);

    // Its own process group, so a kill reaches whatever it started.
    ::setpgid (0, 0);

    // The child ends with the thread that started it: that thread waits in
    // runProcess for as long as the child runs, so this fires only when the
    // program itself is gone (killed, crashed). Without it a killed program
    // leaves its helper writing on for seconds. The parent may have died
    // before the request took hold; then the child has a new parent already.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit (127);

    const int input = ::open ("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2 (input, 0) < 0 || ::dup2 (outputFd, 1) < 0 || ::dup2 (outputFd, 2) < 0)
    {
        reportStartFailure (errorFd, errno);
        ::_exit (127);
    }
    if (input > 2)
        ::close (input);

    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);

    ::execve (path, argv, environ);
    reportStartFailure (errorFd, errno);
    ::_exit (127);
}

/** While it lives, no signal reaches the calling thread: the forked child
    starts with every signal blocked until it has put the defaults back. */
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset (&all);
        ::pthread_sigmask (SIG_SETMASK, &all, &previous);
    }
    ~SignalsHeld() { ::pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
    SignalsHeld (const SignalsHeld&) = delete;
    SignalsHeld& operator= (const SignalsHeld&) = delete;

private:
    sigset_t previous;
};

/** Kills and reaps the child if runProcess is left before it has ended (only
    a failed allocation can leave it early), so no child outlives its run. */
class RunningChild
{
public:
    explicit RunningChild (pid_t child) : pid (child) {}
    ~RunningChild()
    {
        if (pid > 0)
        {
            killGroup (pid);
            waitBlocking (pid);
        }
    }
    RunningChild (const RunningChild&) = delete;
    RunningChild& operator= (const RunningChild&) = delete;

    void ended() noexcept { pid = 0; }

private:
    pid_t pid;
};

/** Starts the program; returns its pid, or the errno of the failure. */
std::pair<pid_t, int> startChild (const char* path, char* const* argv, int outputFd)
{
    OutputPipe errors;
    if (const int error = errors.open())
        return { -1, error };

    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int forkError = 0;
    {
        const SignalsHeld held;
        pid = ::fork();
        if (pid == 0)
            becomeChild (path, argv, outputFd, errors.writeEnd, parent);
        forkError = errno;
    }
    if (pid < 0)
        return { -1, forkError };

    // Also from this side, so that a kill right after the start finds the group.
    ::setpgid (pid, pid);
    errors.closeWriteEnd();

    int childError = 0;
    ssize_t n = 0;
    do
    {
        pollfd watched { errors.readEnd, POLLIN, 0 };
        ::poll (&watched, 1, -1);
        n = ::read (errors.readEnd, &childError, sizeof (childError));
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));

    if (n == static_cast<ssize_t> (sizeof (childError)))
    {
        waitBlocking (pid);
        return { -1, childError != 0 ? childError : ENOEXEC };
    }
    return { pid, 0 };
}
}

ProcessResult runProcess (const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    ProcessResult result;
    if (arguments.empty() || arguments.front().empty())
    {
        result.startError = ENOENT;
        return result;
    }

    OutputPipe pipe;
    if (const int error = pipe.open())
    {
        result.startError = error;
        return result;
    }

    std::vector<std::string> copies (arguments);
    std::vector<char*> argv;
    argv.reserve (copies.size() + 1);
    for (auto& argument : copies)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    const auto [pid, startError] = startChild (copies.front().c_str(), argv.data(), pipe.writeEnd);
    if (pid < 0)
    {
        result.startError = startError;
        return result;
    }
    RunningChild child (pid);
    pipe.closeWriteEnd();

    const auto started = std::chrono::steady_clock::now();
    const auto interval = std::max (options.pollInterval, std::chrono::milliseconds (1));
    bool pipeOpen = true;
    int status = 0;

    for (;;)
    {
        const auto reaped = ::waitpid (pid, &status, WNOHANG);
        if (reaped == pid)
        {
            child.ended();
            break;
        }
        if (reaped < 0 && errno != EINTR)
        {
            child.ended();
            // Someone else reaped it (SIGCHLD ignored): how it ended is
            // unknown, so it must not count as a success.
            drain (pipe.readEnd, result.output, options.outputLimit);
            result.end = ProcessEnd::signalled;
            return result;
        }

        const bool cancelled = options.cancel != nullptr && options.cancel->load();
        const bool late = options.timeLimit.count() > 0 && std::chrono::steady_clock::now() - started > options.timeLimit;
        if (cancelled || late)
        {
            killGroup (pid);
            waitBlocking (pid);
            child.ended();
            drain (pipe.readEnd, result.output, options.outputLimit);
            result.end = cancelled ? ProcessEnd::cancelled : ProcessEnd::timedOut;
            return result;
        }

        if (pipeOpen)
        {
            pollfd watched { pipe.readEnd, POLLIN, 0 };
            if (::poll (&watched, 1, static_cast<int> (interval.count())) > 0)
                pipeOpen = drain (pipe.readEnd, result.output, options.outputLimit);
        }
        else
        {
            ::poll (nullptr, 0, static_cast<int> (interval.count()));
        }
    }

    // Everything the child wrote is in the pipe by now. Whatever it left
    // running may still hold the pipe open, so read what is there and stop.
    drain (pipe.readEnd, result.output, options.outputLimit);

    if (WIFEXITED (status))
    {
        result.end = ProcessEnd::exited;
        result.exitCode = WEXITSTATUS (status);
    }
    else
    {
        result.end = ProcessEnd::signalled;
        result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }
    return result;
}
}
