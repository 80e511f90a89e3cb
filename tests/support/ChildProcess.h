#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::test
{
/** How a forked child runs the work of runInChild. */
struct ChildLimits
{
    /** Run as an unprivileged user: as root the child drops to "nobody"
        (supplementary groups, group and user, for good), so permission bits
        refuse it as they refuse a musician; any other user stays as it is. */
    bool unprivileged = false;
    /** The largest file the child may write (RLIMIT_FSIZE). The child ignores
        SIGXFSZ as the programs do (platform::ignoreFileSizeSignal), so a
        write beyond the limit fails with EFBIG, as on a full disk. */
    std::optional<uint64_t> fileSizeLimit;
};

/** Runs `work` in a forked child under `limits` and returns what it returned,
    or the message of the exception it threw. Failures of the child itself
    come back as texts starting with "<child" (for example
    "<child cannot drop privileges>" or "<child killed by signal 11>"), so a
    comparison with the expected message fails and shows them. */
std::string runInChild (const ChildLimits& limits, const std::function<std::string()>& work);

/** The user and group an unprivileged child runs as ("nobody" when the tests
    run as root, else the current ones). */
uint32_t unprivilegedUser();
uint32_t unprivilegedGroup();

/** Hands `path` (and, for a folder, everything in it) to the unprivileged
    user, so that only the permission bits a test sets decide what the child
    may do. A no-op unless the tests run as root. */
void giveToUnprivilegedUser (const std::filesystem::path& path);

/** The full path of a program found on PATH, or nothing. */
std::optional<std::filesystem::path> findProgram (const std::string& name);

/** Runs a program with its arguments (no shell), its output discarded, and
    returns its exit code; -1 when it could not be started or did not exit. */
int runProgram (const std::filesystem::path& program, const std::vector<std::string>& arguments);
}
