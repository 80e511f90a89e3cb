#pragma once

#include "analysis/AudibleBounds.h"
#include "core/SampleState.h"

#include <atomic>
#include <filesystem>

namespace quillmere
{
/** What the batch analysis of one file does. */
struct BatchAnalysisOptions
{
    bool trim = false;     // detect the audible Start/End
    bool findLoop = false; // run the loop search
    AnalysisOptions analysis;
    BoundsOptions bounds;
};

/** The single-file work of the Session without a Session, for batch jobs.
    Each runs on the caller's thread, keeps no state and throws
    std::runtime_error with a user-facing message on failure. */

/** Loads a file into a fresh state and, as asked, finds its audible range
    (keeping a stored loop inside it) and proposes loops. A set cancel flag
    ends the analysis with "Cancelled". */
SampleState analyzeFile (const std::filesystem::path& path, const BatchAnalysisOptions& options,
                         const std::atomic<bool>* cancel);

/** Writes the state's audio with its loop data to a new file at `target`,
    adopting a proposed candidate first. */
void writeSampleAudio (SampleState state, const std::filesystem::path& target);

/** As writeSampleAudio, in the format asked for (0 WAV, any other value
    AIFF), converting the source's container when it differs. */
void exportSampleAudio (SampleState state, const std::filesystem::path& target, int format);
}
