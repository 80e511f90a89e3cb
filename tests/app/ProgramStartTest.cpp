#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere
{
namespace
{
/** The signals a running process ignores, from /proc; nothing when it is gone. */
std::optional<unsigned long long> ignoredSignals (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("SigIgn:", 0) == 0)
            return std::stoull (line.substr (7), nullptr, 16);
    return std::nullopt;
}
}

TEST (ProgramStart, AFileSizeLimitFailsWritesInsteadOfEndingTheProgram)
{
    // Under a file-size limit (ulimit -f) the system ends a program that
    // writes past it with SIGXFSZ, unless it ignores the signal; then the
    // write fails with EFBIG and the save reports it. The real program is
    // started on the test's display with a home of its own and looked at
    // from outside.
    test::TempFolder home;
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v)
        if (std::string (*v).rfind ("HOME=", 0) != 0 && std::string (*v).rfind ("XDG_", 0) != 0)
            variables.emplace_back (*v);
    variables.push_back ("HOME=" + home.path().string());
    std::vector<char*> environment;
    for (auto& v : variables)
        environment.push_back (v.data());
    environment.push_back (nullptr);

    std::string program = QUILLMERE_APP_EXE;
    char* arguments[] = { program.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy (&actions);
    ASSERT_EQ (spawned, 0);

    bool ignored = false, ended = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! ignored && ! ended && std::chrono::steady_clock::now() < giveUp)
    {
        int status = 0;
        const auto mask = ignoredSignals (pid);
        ended = ::waitpid (pid, &status, WNOHANG) == pid;
        ignored = mask && ((*mask >> (SIGXFSZ - 1)) & 1u) != 0;
        if (! ignored && ! ended)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    EXPECT_TRUE (ignored) << (ended ? "Quillmere ended at its start" : "Quillmere does not ignore SIGXFSZ");
}
}
