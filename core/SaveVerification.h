#pragma once

#include "core/AudioFileModel.h"
#include "core/ChunkRewriter.h"

#include <cstdint>
#include <filesystem>
#include <istream>

namespace quillmere
{
/** Reads the written copy back and proves it says what the plan meant: loop,
    crossfade, Start/End, tempo and root key as written, every unrelated chunk
    and all unchanged audio byte-identical to the source, rendered audio
    within one step of the sample format. Throws with a user-facing message
    at the first difference. */
void verifySavedCopy (const SavePlan& plan, const AudioFileModel& source, const std::filesystem::path& copyPath);

/** Compares `length` bytes of `a` from `offsetA` with `b` from `offsetB` in
    64 KiB blocks; throws when they differ or either is short. */
void compareFileRanges (std::istream& a, std::istream& b, uint64_t offsetA, uint64_t offsetB, uint64_t length);
}
