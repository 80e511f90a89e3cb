#pragma once

#include "export/ExportSamplePreparation.h"
#include "platform/FileDigest.h"

#include <atomic>
#include <filesystem>

namespace quillmere
{
/** Writes the media file of one prepared sample: a 24-bit WAV of exactly its
    exported frames at the source's rate and channel count, with crossfade and
    gain rendered in. The source's metadata is carried over with the export
    root as unity note and without loops or cue points, since the instrument
    file states the loop and the media may start later than the source. Nothing
    may be at the path yet but an empty file made for it. Polls `cancel` (may be null) once per block.
    Throws std::runtime_error with the user-facing message; a partly written
    file is left for the caller's staging clean-up.

    Returns the digest of the file's bytes, taken as they were written: only
    the head, which the writer fills in last, is read back. */
platform::FileDigest writeExportWav (const PreparedExportSample& sample, const std::filesystem::path& path,
                                     const std::atomic<bool>* cancel);
}
