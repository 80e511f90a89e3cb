#include "platform/ReadOnlyFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere::platform
{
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
    auto* out = static_cast<char*> (destination);
    size_t done = 0;
    while (done < count)
    {
        const auto n = ::read (fd, out + done, count - done);
        if (n == 0)
            break;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t> (n);
    }
    return static_cast<int64_t> (done);
}

int64_t ReadOnlyFile::readAt (uint64_t offset, void* destination, size_t count) noexcept
{
    auto* out = static_cast<char*> (destination);
    size_t done = 0;
    while (done < count)
    {
        const auto n = ::pread (fd, out + done, count - done, static_cast<off_t> (offset + done));
        if (n == 0)
            break;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t> (n);
    }
    return static_cast<int64_t> (done);
}

void ReadOnlyFile::adviseSequential() noexcept
{
    if (fd >= 0)
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}
}
