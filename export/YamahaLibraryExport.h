#pragma once

#include "export/ExportSamplePreparation.h"
#include "export/WorkFiles.h"
#include "export/YamahaHelper.h"
#include "library/BrumeLibrary.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere
{
/** The rate every sample of a Yamaha library is written at. */
constexpr double yamahaSampleRate = 44100.0;

/** The Yamaha version a Performance is written as: its native library's
    version text when it has one, else "4.0.5". */
std::string yamahaVersionOf (const LibraryPerformance& performance);

/** ".X8L" for a version that begins with '5', else ".X7L". */
std::string yamahaExtensionFor (const std::string& version);

/** A prepared sample's length and positions on the 44.1 kHz timeline. */
struct YamahaSampleFrames
{
    int64_t frames = 0;
    int64_t start = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
};

/** Scales the entry's frame count and its playback start, loop start and
    loop end from its own rate to 44.1 kHz, each rounded to the nearest frame.
    Rounding each on its own can push a start onto the end or close a short
    loop, so the results are then kept in the order the source had: a start
    below the frame count stays below it, a loop start below its loop end
    stays below it (the loop keeps at least one frame), and a start at or
    before the loop start stays there. */
YamahaSampleFrames yamahaSampleFrames (const ExportMediaEntry& entry);

/** Exports `performances` (1 to 128, one Yamaha version, names of 1 to 20
    printable ASCII bytes, unique in any letter case) as a new library at
    `output`, whose extension must be the version's (any letter case). Builds
    in a staging folder beside it (".Quillmere-library-" + 32 hex digits) and
    publishes with a move that never replaces anything; the staging folder
    goes on every outcome, and what exports killed midway left beside it goes
    first. Returns what the person must be told of that clean-up (where it
    kept a folder it could not put back as it was), empty almost always; a
    failure says it too. Throws std::runtime_error with the user's message
    (a failed file-system operation in words too), or std::system_error for a
    failed publishing move. */
std::string exportYamahaLibrary (const std::vector<LibraryPerformance>& performances, const std::filesystem::path& output,
                                 const std::atomic<bool>* cancel,
                                 platform::FileSystem& fileSystem = platform::posixFileSystem());

/** Writes the library file `output` in a folder the caller owns. Without any
    native Performance, every sample is prepared, resampled to 44.1 kHz and
    streamed into a sample spool that QuillmereYamaha builds the library
    from; otherwise the sample-based Performances are built into an
    intermediate library first and the tool merges everything through a
    merge manifest. Work files are deleted on success and left for the
    caller's clean-up on failure. `mergeTimeLimit` bounds the merge run of
    the tool; the build run has none and ends only by itself or a cancel.
    With `work`, every file is made through it, or named to it before the
    tool makes it (WorkFiles). */
void buildYamahaLibrary (const std::vector<LibraryPerformance>& performances, const std::filesystem::path& output,
                         const std::atomic<bool>* cancel,
                         std::chrono::milliseconds mergeTimeLimit = yamahaHelperTimeLimit, WorkFiles* work = nullptr);
}
