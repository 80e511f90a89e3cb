/*
 * Finds the helper program, runs it as a child process and turns each way it can end into a return
 * or a std::runtime_error. Both run functions switch on how the process ended, throw at once if it
 * did not start or was stopped, and pass other failures to failureText. The build run goes on to
 * check the library's size and first bytes before it deletes its input. The override folder is the
 * only shared state and is guarded by a mutex.
 */
#include "export/YamahaHelper.h"

#include "export/ExportSamplePreparation.h"
#include "platform/ProcessRunner.h"
#include "yamaha-tool/CommandLine.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

constexpr const char* timedOutMessage = "Yamaha operation cancelled or timed out";
constexpr const char* libraryMagic = "YAMAHA-YSFC";
constexpr std::uintmax_t smallestLibrary = 129;

std::mutex overrideMutex;
fs::path overrideFolder;

/** The tool's output as one line of valid UTF-8: a byte that starts no valid
    sequence becomes U+FFFD, and the trailing line break goes. */
std::string outputText (const std::string& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size();)
    {
        size_t length = 1;
        // Tries 1 to 4 bytes until they form a valid sequence: C3 A9 fails at length 1 and passes
        // at 2. If none fits, one byte is replaced and the scan resumes at the next, so valid text
        // after it survives.
        while (length <= 4 && i + length <= bytes.size() && ! yamaha::isValidUtf8 (bytes.substr (i, length)))
            ++length;
        if (length <= 4 && i + length <= bytes.size())
        {
            text.append (bytes, i, length);
            i += length;
        }
        else
        {
            text += "\xEF\xBF\xBD";
            ++i;
        }
    }
    // strchr also matches the terminating NUL, so trailing NUL bytes are trimmed as well.
    while (! text.empty() && std::strchr (" \t\r\n", text.back()) != nullptr)
        text.pop_back();
    return text;
}

/** What the user reads after `prefix` when the tool did not succeed: its own
    text, and why it ended when its text cannot tell (a crash, or silence). */
std::string failureText (const std::string& prefix, const platform::ProcessResult& run)
{
    const auto text = outputText (run.output);
    // A signal is reported even when there is output, because text printed before a crash may not
    // mention it.
    if (run.end == platform::ProcessEnd::signalled)
    {
        auto reason = std::string (yamahaHelperFileName) + " crashed"
                    + (run.signal != 0 ? " (signal " + std::to_string (run.signal) + ")." : ".");
        return prefix + reason + (text.empty() ? "" : " " + text);
    }
    if (text.empty())
        return prefix + yamahaHelperFileName + " failed with exit code " + std::to_string (run.exitCode) + ".";
    return prefix + text;
}

std::string utf8 (const fs::path& path)
{
    return path.u8string();
}
}

void overrideYamahaHelperFolder (const fs::path& folder)
{
    const std::lock_guard<std::mutex> lock (overrideMutex);
    overrideFolder = folder;
}

fs::path findYamahaHelper()
{
    // The folder is copied under the lock, so the file checks below run without holding it.
    fs::path folder;
    {
        const std::lock_guard<std::mutex> lock (overrideMutex);
        folder = overrideFolder;
    }
    if (folder.empty())
    {
        // The kernel's record of the running file: the executable-file
        // location is argv[0] taken against the current folder, which misses
        // for a program started through the search path.
        const auto program = juce::File::getSpecialLocation (juce::File::hostApplicationPath);
        folder = fs::u8path (program.getParentDirectory().getFullPathName().toStdString());
    }

    const auto tool = folder / yamahaHelperFileName;
    // With an error code a failed look-up counts as no regular file and gives the message below,
    // not a file-system exception.
    std::error_code error;
    if (! fs::is_regular_file (tool, error))
        throw std::runtime_error ("Yamaha helper is missing from this build.");
    return tool;
}

void runYamahaHelper (const std::vector<std::string>& arguments, const std::atomic<bool>* cancel,
                      std::chrono::milliseconds timeLimit)
{
    // The first element is the program to run; the caller's arguments follow unchanged.
    std::vector<std::string> command { utf8 (findYamahaHelper()) };
    command.insert (command.end(), arguments.begin(), arguments.end());

    platform::ProcessOptions options;
    options.pollInterval = std::chrono::milliseconds (20);
    options.timeLimit = timeLimit;
    options.cancel = cancel;
    const auto run = platform::runProcess (command, options);

    switch (run.end)
    {
        case platform::ProcessEnd::notStarted: throw std::runtime_error ("Cannot start Yamaha helper");
        case platform::ProcessEnd::cancelled:
        case platform::ProcessEnd::timedOut: throw std::runtime_error (timedOutMessage);
        case platform::ProcessEnd::exited:
        case platform::ProcessEnd::signalled: break;
    }
    if (! run.succeeded())
        throw std::runtime_error (failureText ("Yamaha: ", run));
}

platform::ProcessOptions yamahaBuildRunOptions (const std::atomic<bool>* cancel)
{
    platform::ProcessOptions options;
    options.pollInterval = std::chrono::milliseconds (25);
    options.timeLimit = std::chrono::milliseconds (0);
    options.cancel = cancel;
    return options;
}

void runYamahaBuild (const fs::path& tool, const fs::path& spool, const fs::path& output,
                     const std::atomic<bool>* cancel)
{
    // A cancel that is already set ends the export before a process is started.
    checkExportCancel (cancel);

    const auto run = platform::runProcess ({ utf8 (tool), utf8 (spool), utf8 (output) }, yamahaBuildRunOptions (cancel));

    switch (run.end)
    {
        case platform::ProcessEnd::notStarted: throw std::runtime_error ("Cannot start Yamaha export helper.");
        case platform::ProcessEnd::cancelled: throw std::runtime_error ("Export cancelled. No files published.");
        // Not reached while the run has no time limit; kept so that the switch names every ending.
        case platform::ProcessEnd::timedOut: throw std::runtime_error (timedOutMessage);
        case platform::ProcessEnd::exited:
        case platform::ProcessEnd::signalled: break;
    }
    if (! run.succeeded())
        throw std::runtime_error (failureText ("Yamaha export: ", run));

    if (fs::file_size (output) < smallestLibrary)
        throw std::runtime_error ("Yamaha helper returned an incomplete library.");

    // Exactly the 11 characters of the magic with no room for a NUL, hence memcmp and not a string
    // comparison. The gcount test rejects a short read.
    char head[11] = {};
    std::ifstream library (output, std::ios::binary);
    library.read (head, sizeof (head));
    if (library.gcount() != static_cast<std::streamsize> (sizeof (head)) || std::memcmp (head, libraryMagic, sizeof (head)) != 0)
        throw std::runtime_error ("Yamaha library verification failed.");

    // Reached only after every check has passed; after a failure the spool is still there for the
    // caller to clear.
    fs::remove (spool);
}
}
