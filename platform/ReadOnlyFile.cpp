/*
 * Turns POSIX calls into whole reads and comparable file states. Both kinds of read share one
 * loop, which joins short pieces and retries interrupted ones. States taken by path and from the
 * open descriptor pass through the same conversion, so they can be compared field by field. A
 * failed open is kept as a negative descriptor, which the later calls report as failure or ignore.
 */
#include "platform/ReadOnlyFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
FileState stateFrom (const struct stat& st) noexcept
{
    FileState state;
    state.device = static_cast<uint64_t> (st.st_dev);
    state.inode = static_cast<uint64_t> (st.st_ino);
    state.size = static_cast<uint64_t> (st.st_size);
    state.modifiedSeconds = static_cast<int64_t> (st.st_mtim.tv_sec);
    state.modifiedNanoseconds = static_cast<int64_t> (st.st_mtim.tv_nsec);
    state.regular = S_ISREG (st.st_mode);
    return state;
}

/** Repeats `readPiece (out, wanted, done)` until `count` bytes or the end of
    the file; -1 when the system refuses (an interrupted read is retried). */
template <typename ReadPiece>
int64_t readFully (void* destination, size_t count, ReadPiece readPiece) noexcept
{
    auto* out = static_cast<char*> (destination);
    size_t done = 0;
    // With `count` 10 and a first piece of 6, the second call gets `out + 6`, 4 wanted and 6 done.
    // A `count` of 0 returns 0 without a system call.
    while (done < count)
    {
        const auto n = readPiece (out + done, count - done, done);
        if (n == 0)
            break;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // Bytes from earlier pieces are in the buffer by now, but their number is lost to the
            // caller.
            return -1;
        }
        done += static_cast<size_t> (n);
    }
    return static_cast<int64_t> (done);
}
}

bool stateOf (const std::filesystem::path& path, FileState& state) noexcept
{
    struct stat st {};
    if (::stat (path.c_str(), &st) != 0)
        return false;
    state = stateFrom (st);
    return true;
}

ReadOnlyFile::ReadOnlyFile (const std::filesystem::path& path) noexcept
    : fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC))
{
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (fd >= 0)
        ::close (fd);
}

int64_t ReadOnlyFile::read (void* destination, size_t count) noexcept
{
    // `done` goes unused because ::read itself advances the descriptor's position.
    return readFully (destination, count, [this] (char* out, size_t wanted, size_t) { return ::read (fd, out, wanted); });
}

int64_t ReadOnlyFile::readAt (uint64_t offset, void* destination, size_t count) noexcept
{
    // ::pread moves no position, so each piece adds `done`: offset 100 after 6 bytes continues at
    // 106.
    return readFully (destination, count, [this, offset] (char* out, size_t wanted, size_t done)
                      { return ::pread (fd, out, wanted, static_cast<off_t> (offset + done)); });
}

bool ReadOnlyFile::state (FileState& state) const noexcept
{
    struct stat st {};
    if (fd < 0 || ::fstat (fd, &st) != 0)
        return false;
    state = stateFrom (st);
    return true;
}

void ReadOnlyFile::adviseSequential() noexcept
{
    // Length 0 means up to the end of the file; the result is dropped because this is only a hint.
    if (fd >= 0)
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}
}
