/*
 * Runs test work in a forked child under limits and brings its text back through a pipe, and also
 * finds and starts other programs. The child applies its limits, runs the work, writes one text
 * and exits; the parent reads to the end of the pipe and only then collects the exit status. The
 * same user and group lookups serve the child's drop of privileges and the handing over of files,
 * so the child owns what it was given.
 */
#include "tests/support/ChildProcess.h"

#include "platform/FileSizeLimit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::test
{
namespace
{
constexpr uint32_t fallbackNobody = 65534;

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

/** Writes everything, retrying interrupted and partial writes; gives up
    silently, since the parent then sees a short message. */
void writeAll (int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t> (n);
    }
}

// Returns at end of file, which comes only once no process holds the write end. A read error also
// ends it, with the text received so far.
std::string readAll (int fd)
{
    std::string text;
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append (buffer, static_cast<size_t> (n));
    }
}

/** In the child, before the work: the limits it asked for. Returns a failure
    text, empty when all is in place. */
std::string applyLimits (const ChildLimits& limits)
{
    if (limits.fileSizeLimit)
    {
        platform::ignoreFileSizeSignal(); // as both programs do first thing
        // Soft and hard limit are equal, so the work cannot raise its own limit once unprivileged.
        // This comes before the user changes because raising a hard limit needs privilege.
        const rlimit limit { static_cast<rlim_t> (*limits.fileSizeLimit), static_cast<rlim_t> (*limits.fileSizeLimit) };
        if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
            return "<child cannot limit its file size>";
    }

    if (limits.unprivileged && runningAsRoot())
    {
        // Both ids are looked up while still root: after the change of user these functions would
        // just return the current ids.
        const gid_t group = unprivilegedGroup();
        const uid_t user = unprivilegedUser();
        // Groups first: once the user changes, nothing else can be dropped.
        if (::setgroups (0, nullptr) != 0 || ::setresgid (group, group, group) != 0
            || ::setresuid (user, user, user) != 0 || ::geteuid() == 0)
            return "<child cannot drop privileges>";
    }
    return {};
}
}

std::string runInChild (const ChildLimits& limits, const std::function<std::string()>& work)
{
    int pipeEnds[2];
    // Close-on-exec keeps a program started meanwhile from inheriting the write end, which would
    // leave the parent waiting for an end of file until that program ended.
    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        throw std::system_error (errno, std::generic_category(), "pipe2");

    // What the test has written and not yet flushed would otherwise be
    // written a second time by the child as it ends.
    std::cout.flush();
    std::fflush (nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        // Saved first, since the two closes may overwrite errno.
        const int error = errno;
        ::close (pipeEnds[0]);
        ::close (pipeEnds[1]);
        throw std::system_error (error, std::generic_category(), "fork");
    }

    if (pid == 0)
    {
        ::close (pipeEnds[0]);
        // When a limit cannot be set the work is not run at all, and the failure text takes the
        // place of its result.
        auto result = applyLimits (limits);
        if (result.empty())
        {
            try
            {
                result = work();
            }
            catch (const std::exception& e)
            {
                result = e.what();
            }
            catch (...)
            {
                result = "<child threw a non-standard exception>";
            }
        }
        writeAll (pipeEnds[1], result);
        // Leave without the parent's exit handlers (the test framework's
        // among them) and without flushing buffers it inherited.
        ::_exit (0);
    }

    ::close (pipeEnds[1]);
    // Reading comes before waiting: a child whose text is larger than the pipe's buffer blocks
    // until somebody reads, and a parent already waiting for its exit would block with it. The
    // parent's own write end has to be closed by now, or the end of file would never come.
    auto result = readAll (pipeEnds[0]);
    ::close (pipeEnds[0]);

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // The exit status outranks the text, so a partial result from a child that died is dropped.
    if (WIFSIGNALED (status))
        return "<child killed by signal " + std::to_string (WTERMSIG (status)) + ">";
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "<child failed>";
    return result;
}

uint32_t unprivilegedUser()
{
    if (! runningAsRoot())
        return ::geteuid();
    const auto* entry = ::getpwnam ("nobody");
    return entry != nullptr ? entry->pw_uid : fallbackNobody;
}

uint32_t unprivilegedGroup()
{
    if (! runningAsRoot())
        return ::getegid();
    // Tries the primary group of "nobody", then a group named "nogroup", then the fixed number,
    // since systems differ in which of these they have.
    if (const auto* entry = ::getpwnam ("nobody"))
        return entry->pw_gid;
    if (const auto* entry = ::getgrnam ("nogroup"))
        return entry->gr_gid;
    return fallbackNobody;
}

void giveToUnprivilegedUser (const std::filesystem::path& path)
{
    if (! runningAsRoot())
        return;

    const auto hand = [] (const std::filesystem::path& p)
    {
        // Changes a symbolic link itself and not its target, so files outside the handed folder
        // keep their owner.
        if (::lchown (p.c_str(), unprivilegedUser(), unprivilegedGroup()) != 0)
            throw std::system_error (errno, std::generic_category(), "lchown " + p.string());
    };
    hand (path);
    // The status of the path itself is asked for, so a link to a folder is not walked. The
    // iterator does not follow links to folders inside either.
    if (std::filesystem::is_directory (std::filesystem::symlink_status (path)))
        for (const auto& entry : std::filesystem::recursive_directory_iterator (path))
            hand (entry.path());
}

std::optional<std::filesystem::path> findProgram (const std::string& name)
{
    const char* searchPath = std::getenv ("PATH");
    std::string folders = searchPath != nullptr ? searchPath : "/usr/bin:/bin";
    size_t start = 0;
    // For "/a:/b", five characters long, the folders start at 0 and 3, and the next start, 6, ends
    // the loop. Empty parts are skipped and not taken as the current folder.
    while (start <= folders.size())
    {
        auto end = folders.find (':', start);
        if (end == std::string::npos)
            end = folders.size();
        const auto folder = folders.substr (start, end - start);
        if (! folder.empty())
        {
            const auto candidate = std::filesystem::path (folder) / name;
            // Folders usually pass the execute check too, so the candidate must also be a regular
            // file.
            if (::access (candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file (candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

int runProgram (const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    // Owns the text that argv points into, so it must stay unchanged until the program has been
    // spawned. By convention the first word is the program itself.
    std::vector<std::string> words { program.string() };
    words.insert (words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // posix_spawn returns its error number directly; no child exists then, so there is nothing to
    // wait for.
    if (spawned != 0)
        return -1;

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
}
