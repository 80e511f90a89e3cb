#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>

namespace quillmere
{
/** A temporary file beside the file it will replace, named ".quillmere-" and
    32 lowercase hex digits of a random UUID. It owns its file: destroying the
    record closes and deletes the file unless `path` was cleared after the
    file was moved into place. While the record lives the file is marked as in
    use, so that no other save removes it as the leftover of a crash. */
struct TemporaryOutput
{
    int fd = -1;                   // write-only descriptor; -1 once closed
    std::filesystem::path path;    // empty once handed over
    int held = -1;                 // keeps the in-use mark; closed last
    platform::FileSystem* fileSystem = nullptr;
    uint64_t written = 0;          // bytes appended so far
    uint64_t handedToDisk = 0;     // bytes whose writing to the disk has been started

    TemporaryOutput() = default;
    TemporaryOutput (TemporaryOutput&& other) noexcept;
    TemporaryOutput& operator= (TemporaryOutput&& other) noexcept;
    TemporaryOutput (const TemporaryOutput&) = delete;
    TemporaryOutput& operator= (const TemporaryOutput&) = delete;
    ~TemporaryOutput();
};

/** Creates a new temporary file in `folder`, trying up to 100 fresh names,
    and marks it as in use. This platform cannot ask for an encrypted file, so
    an encrypted request is refused before anything is created. */
TemporaryOutput createTemporaryOutput (const std::filesystem::path& folder, bool encrypted,
                                       platform::FileSystem& fileSystem = platform::posixFileSystem());

/** Removes what saves killed before their end left in `folder`: temporary
    files no running save holds. Errors are ignored. */
void removeAbandonedTemporaryOutputs (const std::filesystem::path& folder) noexcept;

/** Whether `file` can be given one more name in `folder`: it is linked under
    a fresh temporary name, which goes again at once. Returns 0, or the errno
    of the refusal (EPERM, ENOTSUP, EMLINK, EXDEV where the file system or its
    rules allow no link). A folder in which this process could not take the
    name away again (a shared folder with the sticky bit, a file of someone
    else) is refused with EPERM before anything is linked. `own` is a file of
    this process's own in `folder` (a temporary output), tried the same way
    first: a folder that lets no name go again (append-only) throws "Could
    not create backup; original retained (system error N)" with the reason
    before `file` got a second name; so does, all the same, a name of `file`
    that cannot be removed. A refusal of `own`'s link is returned as the
    refusal. */
int tryLinking (const std::filesystem::path& file, const std::filesystem::path& folder,
                const std::filesystem::path& own,
                platform::FileSystem& fileSystem = platform::posixFileSystem());

/** Makes the written data durable and closes the file; it stays in place. */
void commitTemporaryOutput (TemporaryOutput& output);

/** Closes and deletes the file; ignores every error. */
void discardTemporaryOutput (TemporaryOutput& output) noexcept;

/** Gives `path` the rights a new file gets by default, without the write bits
    when the source is read-only. */
void copySourceAttributes (platform::FileSystem& fileSystem, const std::filesystem::path& path,
                           const platform::FileInfo& source);

/** Gives `target` the source's owner, group, mode and POSIX access ACL, so
    that replacing the source never widens who may read or change it. */
void copySourceDacl (platform::FileSystem& fileSystem, const std::filesystem::path& source,
                     const std::filesystem::path& target);

/** Appends bytes [offset, offset + length) of `stream` to the output, in
    64 KiB blocks. */
void copyFileRange (std::istream& stream, TemporaryOutput& output, uint64_t offset, uint64_t length);

/** Writes all `count` bytes, repeating writes cut short or interrupted. Every
    few megabytes the system is asked to start writing them to the disk, so
    that the flush of a large file waits for little more than its tail. */
void writeAllToFd (TemporaryOutput& output, const void* bytes, size_t count);
}
