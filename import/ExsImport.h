#pragma once

#include "library/BrumeLibrary.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere
{
/** One chunk of a Logic sampler instrument: an 84-byte header and its data.
    The views point into the file's bytes, which must outlive the chunk. */
struct ExsChunk
{
    int type = 0;             // 0 instrument header, 1 zone, 2 group, 3 sample
    uint32_t id = 0;
    std::string_view name;    // the 64 name bytes as stored
    std::string_view data;
    bool bigEndian = false;

    /** The unsigned 32-bit field at `offset` of the data, in the chunk's byte order. */
    uint32_t field (size_t offset) const noexcept;
    /** The byte at `offset` of the data. */
    uint8_t byte (size_t offset) const noexcept { return (uint8_t) data[offset]; }
};

/** Splits a whole instrument file into its chunks, each in its own byte order.
    Throws on a truncated or foreign chunk, more than 8192 chunks, or a file
    that does not begin with the instrument header. */
std::vector<ExsChunk> readExsChunks (std::string_view bytes);

/** The audio file a sample chunk names, searched where Logic and people keep
    them: the stored folder, beside the instrument, and its "Samples" folders.
    Throws "EXS sample missing: <name>. ..." when none of them holds it. */
std::filesystem::path resolveExsSample (const std::filesystem::path& instrumentPath, const ExsChunk& sample);

/** Imports a Logic sampler instrument (.exs) into a new library with one
    Performance named after the file: every zone with its key and velocity
    range, sample range, forward loop and volume. Reverse playback, other loop
    directions, fixed pitch over several keys and conditional, muted or
    release-triggered groups refuse the whole instrument. Throws
    std::runtime_error; nothing of a failed import is kept. Blocks for the
    whole import: call it from a job thread. */
BrumeLibrary importExs (const std::filesystem::path& path);
}
