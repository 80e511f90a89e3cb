#include "platform/ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool haveActions = false;
    bool haveAttributes = false;

    SpawnSetup() = default;
    SpawnSetup (const SpawnSetup&) = delete;
    SpawnSetup& operator= (const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        if (haveActions)
            posix_spawn_file_actions_destroy (&actions);
        if (haveAttributes)
            posix_spawnattr_destroy (&attributes);
    }

    int prepare (int outputFd)
    {
        if (const int error = posix_spawn_file_actions_init (&actions))
            return error;
        haveActions = true;
        if (const int error = posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0))
            return error;
        if (const int error = posix_spawn_file_actions_adddup2 (&actions, outputFd, 1))
            return error;
        if (const int error = posix_spawn_file_actions_adddup2 (&actions, outputFd, 2))
            return error;

        if (const int error = posix_spawnattr_init (&attributes))
            return error;
        haveAttributes = true;

        // Its own process group, so a kill reaches whatever it started; no
        // blocked signals and default dispositions, whatever this program
        // ignores (an ignored SIGPIPE would otherwise carry over).
        sigset_t none;
        sigemptyset (&none);
        sigset_t all;
        sigfillset (&all);
        sigdelset (&all, SIGKILL);
        sigdelset (&all, SIGSTOP);
        if (const int error = posix_spawnattr_setpgroup (&attributes, 0))
            return error;
        if (const int error = posix_spawnattr_setsigmask (&attributes, &none))
            return error;
        if (const int error = posix_spawnattr_setsigdefault (&attributes, &all))
            return error;
        return posix_spawnattr_setflags (&attributes, static_cast<short> (POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK
                                                                          | POSIX_SPAWN_SETSIGDEF));
    }
};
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

    SpawnSetup setup;
    if (const int error = setup.prepare (pipe.writeEnd))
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

    pid_t pid = 0;
    if (const int error = ::posix_spawn (&pid, copies.front().c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
    {
        result.startError = error;
        return result;
    }
    pipe.closeWriteEnd();

    const auto started = std::chrono::steady_clock::now();
    const auto interval = std::max (options.pollInterval, std::chrono::milliseconds (1));
    bool pipeOpen = true;
    int status = 0;

    for (;;)
    {
        const auto reaped = ::waitpid (pid, &status, WNOHANG);
        if (reaped == pid)
            break;
        if (reaped < 0 && errno != EINTR)
        {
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
