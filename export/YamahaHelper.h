#pragma once

#include "platform/ProcessRunner.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere
{
/** QuillmereYamaha, the console program that reads and writes Yamaha
    libraries, is run as a child process from the folder of the running
    program; nothing else locates it. */
constexpr const char* yamahaHelperFileName = "QuillmereYamaha";

/** The longest a merge or an import run of the tool may take before it is
    killed. The build run has no limit (see yamahaBuildRunOptions). */
constexpr std::chrono::milliseconds yamahaHelperTimeLimit { 300000 };

/** The tool's file beside the running program. Throws std::runtime_error
    "Yamaha helper is missing from this build." when there is no such file. */
std::filesystem::path findYamahaHelper();

/** Runs the tool with `arguments` (UTF-8 texts, full paths) after its own
    path, polling every 20 ms, and returns once it ended with exit code 0.
    Throws std::runtime_error: "Yamaha helper is missing from this build.",
    "Cannot start Yamaha helper", "Yamaha operation cancelled or timed out"
    (cancel set, or the time limit passed; the tool is killed), or "Yamaha: "
    and the tool's own error text for any other ending, a crash included.
    `cancel` may be null. Used by the merge and by imports. */
void runYamahaHelper (const std::vector<std::string>& arguments, const std::atomic<bool>* cancel,
                      std::chrono::milliseconds timeLimit = yamahaHelperTimeLimit);

/** How the build run watches the tool: a look every 25 ms, and a kill only
    when `cancel` is set. There is no time limit: a library of many long
    samples takes as long as it takes, and only the person ends it early. */
platform::ProcessOptions yamahaBuildRunOptions (const std::atomic<bool>* cancel);

/** The build run: `tool` turns the sample spool into the library at
    `output`, watched as yamahaBuildRunOptions says. Success needs exit code
    0 and an output of at least 129 bytes that begins "YAMAHA-YSFC"; the
    spool is deleted afterwards. Throws "Export cancelled. No files
    published." for a cancel (the tool is killed), "Cannot start Yamaha
    export helper.", "Yamaha export: " and the tool's text, "Yamaha helper
    returned an incomplete library.", "Yamaha library verification failed.",
    or the file-system error of the size query or of the spool's deletion. */
void runYamahaBuild (const std::filesystem::path& tool, const std::filesystem::path& spool,
                     const std::filesystem::path& output, const std::atomic<bool>* cancel);

/** Makes findYamahaHelper look in `folder` instead of the running program's
    folder; an empty path restores the normal look-up. For tests, which put
    stand-in tools in a folder of their own. */
void overrideYamahaHelperFolder (const std::filesystem::path& folder);
}
