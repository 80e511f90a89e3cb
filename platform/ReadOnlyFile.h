#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quillmere::platform
{
/** Which file a name or a descriptor leads to, how long it is and when it
    was last written. */
struct FileState
{
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool regular = false;

    bool operator== (const FileState& other) const noexcept
    {
        return device == other.device && inode == other.inode && size == other.size
               && modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds
               && regular == other.regular;
    }
    bool operator!= (const FileState& other) const noexcept { return ! (*this == other); }
};

/** The state of the file a path leads to (links followed); false when there is none. */
bool stateOf (const std::filesystem::path& path, FileState& state) noexcept;

/** A file opened for reading only (close-on-exec, no lock: other programs
    keep their access), read in large blocks straight into the caller's
    memory. Closed when the object goes. */
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile (const std::filesystem::path& path) noexcept;
    ~ReadOnlyFile();
    ReadOnlyFile (const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator= (const ReadOnlyFile&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }

    /** Reads on from the current position until `count` bytes or the end of
        the file. Returns how many were read, or -1 when the system refused
        (a folder opens, but cannot be read). */
    int64_t read (void* destination, size_t count) noexcept;

    /** The same at `offset`, leaving the current position alone. */
    int64_t readAt (uint64_t offset, void* destination, size_t count) noexcept;

    /** Tells the system the file is read from start to end, so that it reads ahead generously. */
    void adviseSequential() noexcept;

    /** The state of the open file; false when the system cannot tell. */
    bool state (FileState& state) const noexcept;

private:
    int fd;
};
}
