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

/** The bytes of one output, written and flushed to a temporary file in the
    target's folder and moved to the target only by publish(). Until then
    nothing at the target changes; a staged file that is never published
    (a failure, a check that refuses it) is removed when the object goes, so a
    full disk or an interrupted run leaves no half-written output. */
class StagedFile
{
public:
    /** Messages for what can go wrong: the temporary file cannot be created,
        writing or moving it fails, the target exists when it must not. */
    struct Messages
    {
        const char* cannotCreate;
        const char* incomplete;
        const char* exists;
    };

    StagedFile (const std::filesystem::path& target, const Bytes& bytes, const Messages& messages);
    ~StagedFile();
    StagedFile (const StagedFile&) = delete;
    StagedFile& operator= (const StagedFile&) = delete;

    /** The temporary file, readable before it is published. */
    const std::filesystem::path& path() const noexcept { return temporary; }

    /** Moves the file to the target: over an existing file when `replace`
        (which keeps that file's permission bits), else only when the target
        does not exist. */
    void publish (bool replace);

private:
    std::filesystem::path target, temporary;
    Messages messages;
    int held = -1; // marks the temporary file as in use while it exists
};

/** Writes a new file and refuses any existing entry at the path, also one
    that appears while the file is written. "Output already exists" for an
    existing path, "Cannot write imported library assets" for any other
    failure; either way nothing is left at the path. */
void writeNewFile (const std::filesystem::path& path, const Bytes& bytes);

/** Throws "Output already exists" when anything, even a dangling link, is at the path. */
void requireFreeOutputPath (const std::filesystem::path& path);

/** Messages of writeNewFile, for a StagedFile published as a new file. */
extern const StagedFile::Messages newFileMessages;

/** Writes a file, creating it or replacing an existing one in one step: the
    old file stays whole until the new one is complete.
    "Cannot create X7L" when it cannot be created, "Incomplete X7L write" when
    writing fails. */
void writeOrReplaceLibrary (const std::filesystem::path& path, const Bytes& bytes);
}
