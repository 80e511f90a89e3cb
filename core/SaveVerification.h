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
/** Reads the written copy back and proves it says what the plan meant: loop,
    crossfade, Start/End, tempo and root key as written, every unrelated chunk
    and all unchanged audio byte-identical to the source, rendered audio
    within one step of the sample format. Throws with a user-facing message
    at the first difference.

    The unchanged bytes are compared with `reference`: the source itself
    (when empty), or a file the save wrote with the same bytes (a backup).
    Given the save's `record` of its read of the source (the stretches it
    copied must be exactly the ones compared), the same read also checks
    every other byte of the reference against it. Returns whether the
    reference still holds exactly what the save read from the source (true
    without a record). A reference that differs where the copy matches the
    source is reported by that result, not as a fault of the copy. */
bool verifySavedCopy (const SavePlan& plan, const AudioFileModel& source, const std::filesystem::path& copyPath,
                      const SourceRecord* record = nullptr, const std::filesystem::path& reference = {});

/** The read-back in its two halves, for a caller that must act between them:
    first every check that reads only the copy (returning the stretches the
    copy keeps unchanged, in file order), then the one read of the reference
    against the copy. verifySavedCopy() is the two in a row. */
std::vector<CopiedRange> checkSavedCopy (const SavePlan& plan, const AudioFileModel& source,
                                        const std::filesystem::path& copyPath, const SourceRecord* record);
bool compareSavedCopy (const SavePlan& plan, const std::filesystem::path& copyPath,
                       const std::vector<CopiedRange>& stretches, const SourceRecord* record,
                       const std::filesystem::path& reference = {});

/** Whether two files hold the same bytes, read side by side in large blocks.
    A file that cannot be read differs. */
bool haveSameBytes (const std::filesystem::path& a, const std::filesystem::path& b);

/** Compares `length` bytes of `a` from `offsetA` with `b` from `offsetB` in
    64 KiB blocks; throws when they differ or either is short. */
void compareFileRanges (std::istream& a, std::istream& b, uint64_t offsetA, uint64_t offsetB, uint64_t length);
}
