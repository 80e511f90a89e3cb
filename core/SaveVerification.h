#pragma once

#include "core/AudioFileModel.h"
#include "core/ChunkRewriter.h"
#include "core/SaveSourcePass.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

namespace quillmere
{
/** What the read-back learned about the source and the backup; the save
    reports it at its own steps. */
struct ReadBackFindings
{
    bool sourceUnchanged = true;  // the source still holds every byte the save read from it
    bool backupMatches = true;    // the backup holds the source byte for byte
};

/** Reads the written copy back and proves it says what the plan meant: loop,
    crossfade, Start/End, tempo and root key as written, every unrelated chunk
    and all unchanged audio byte-identical to the source, rendered audio
    within one step of the sample format. Throws with a user-facing message
    at the first difference.

    The source is read once more for the comparison. Given the save's
    `record` of its read (the stretches it copied must be exactly the ones
    compared), that same read also tells whether any other source byte
    changed since; given a `backup`, it is compared with the source whole. */
ReadBackFindings verifySavedCopy (const SavePlan& plan, const AudioFileModel& source,
                                  const std::filesystem::path& copyPath, const SourceRecord* record = nullptr,
                                  const std::filesystem::path& backup = {});

/** Whether the source at `sourcePath` still holds what `record` says the
    save read from it: its copied stretches against the copy, all other bytes
    against their SHA-256. Reads both files once. */
bool sourceStillMatches (const std::filesystem::path& sourcePath, const std::filesystem::path& copyPath,
                         const SourceRecord& record);

/** Compares `length` bytes of `a` from `offsetA` with `b` from `offsetB` in
    64 KiB blocks; throws when they differ or either is short. */
void compareFileRanges (std::istream& a, std::istream& b, uint64_t offsetA, uint64_t offsetB, uint64_t length);
}
