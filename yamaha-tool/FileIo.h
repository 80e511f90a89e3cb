#pragma once

#include "yamaha-tool/ByteReader.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere::yamaha
{
/** What to say when reading a whole input file goes wrong. */
struct ReadMessages
{
    const char* cannotOpen;
    const char* badSize;
    const char* incomplete;
};

/** Reads a regular file whole. Its size must lie within [minSize, maxSize]
    (checked before anything is allocated). */
Bytes readWholeFile (const std::filesystem::path& path, std::uint64_t minSize, std::uint64_t maxSize,
                     const ReadMessages& messages);

/** Writes a new file and refuses any existing entry at the path: the file is
    created exclusively, so nothing that appears between a test and the open
    can be replaced. "Output already exists" for an existing path, "Cannot
    write imported library assets" for any other failure. */
void writeNewFile (const std::filesystem::path& path, const Bytes& bytes);

/** Writes a file, creating it or truncating an existing one.
    "Cannot create X7L" when it cannot be opened, "Incomplete X7L write" when
    writing fails. */
void writeOrReplaceLibrary (const std::filesystem::path& path, const Bytes& bytes);
}
