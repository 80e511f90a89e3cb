#pragma once

#include "yamaha-tool/YsfcModel.h"

#include <filesystem>
#include <map>
#include <string>

namespace quillmere::yamaha
{
/** Blocks of a library by their 4-character id; each holds the whole block
    (id, size, count, items). */
using BlockMap = std::map<std::string, Bytes>;

/** The whole library file; 96 bytes to 1 GiB. */
Bytes loadLibraryBytes (const std::filesystem::path& path);

/** Reads and strictly checks a YSFC library. With waveformsOnly the
    Performance blocks are not read, other non-empty blocks are tolerated and
    the older waveform library versions are accepted too. Throws with the
    user's message on anything the tool cannot carry through unchanged. */
native::File readYsfcLibrary (const std::filesystem::path& path, bool waveformsOnly);

/** The same checks on a library already in memory. */
native::File readYsfcLibraryBytes (const Bytes& bytes, bool waveformsOnly);

/** The entries of one E/D block pair (empty when neither block exists). */
std::vector<YsfcEntry> readEntryBlocks (const BlockMap& blocks, const native::File& file,
                                        const std::string& entryBlockId, const std::string& dataBlockId);

/** Length of the fixed entry header for a library version, 0 when unknown. */
std::uint32_t entryHeaderLength (int version) noexcept;
}
