#include "platform/TemporaryFiles.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <cstdint>
#include <set>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
constexpr char temporaryPrefix[] = ".quillmere-";
constexpr size_t hexDigits = 32;

bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}

bool isHiddenWorkName (const char* name, const char* prefix) noexcept
{
    const size_t prefixLength = std::strlen (prefix);
    if (std::strlen (name) != prefixLength + hexDigits || std::strncmp (name, prefix, prefixLength) != 0)
        return false;
    for (size_t i = prefixLength; i < prefixLength + hexDigits; ++i)
    {
        const char c = name[i];
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void removeTemporaryIfAbandoned (int folder, const char* name) noexcept
{
    // Only a regular file is ever opened: opening a device or a pipe can
    // have effects of its own. In a folder several people write into,
    // another user's work in progress is theirs to take back, whatever lock
    // it holds or lacks.
    struct stat named {};
    if (::fstatat (folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (named.st_mode)
        || named.st_uid != ::geteuid())
        return;

    // Writing is asked for where it is allowed because NFS grants an
    // exclusive flock only on a file open for writing; nothing is written.
    // Never for a second name of someone's file: even an open for writing
    // tells programs watching it that it may have changed.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = named.st_nlink == 1 ? ::openat (folder, name, O_RDWR | flags) : -1;
    if (fd < 0)
        fd = ::openat (folder, name, O_RDONLY | flags);
    if (fd < 0)
        return;

    struct stat opened {}, again {};
    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && isSameFile (opened, named)
        && ::flock (fd, LOCK_EX | LOCK_NB) == 0
        && ::fstatat (folder, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile (again, opened))
        ::unlinkat (folder, name, 0);

    ::close (fd); // also lets go of the lock, after the name is gone
}

int holdTemporary (int fd, const std::filesystem::path& path, int& held) noexcept
{
    held = -1;
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return EAGAIN; // a clean-up has it and is about to remove it

    // The clean-up may have removed the name before the lock was taken.
    struct stat opened {}, named {};
    if (::fstat (fd, &opened) != 0)
        return errno;
    if (::lstat (path.c_str(), &named) != 0 || ! isSameFile (opened, named))
        return EAGAIN;

    held = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
    return held < 0 ? errno : 0;
}

void removeAbandonedTemporaries (const std::filesystem::path& folder) noexcept
{
    const int folderFd = ::open (folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR* listing = ::fdopendir (folderFd);
    if (listing == nullptr)
    {
        ::close (folderFd);
        return;
    }

    // Removing entries while reading the folder is allowed; an entry removed
    // meanwhile is either seen or not, and either is fine here.
    while (const auto* entry = ::readdir (listing))
    {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        if (isHiddenWorkName (entry->d_name, temporaryPrefix))
            removeTemporaryIfAbandoned (::dirfd (listing), entry->d_name);
    }
    ::closedir (listing); // closes folderFd
}

void removeAbandonedTemporariesOnce (const std::filesystem::path& folder) noexcept
{
    // Its birth time tells a folder from a later one that was given the
    // number of a removed one, where the file system keeps that time.
    struct statx info {};
    if (::statx (AT_FDCWD, folder.empty() ? "." : folder.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0)
        return;
    const auto born = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : statx_timestamp {};
    using Identity = std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t>;
    const Identity identity {
        info.stx_dev_major, info.stx_dev_minor, info.stx_ino, born.tv_sec, born.tv_nsec
    };

    static std::mutex mutex;
    static std::set<Identity>* cleaned = nullptr;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        try
        {
            if (cleaned == nullptr)
                cleaned = new std::set<Identity>(); // lives as long as the process
            if (! cleaned->insert (identity).second)
                return;
        }
        catch (...)
        {
            // Without memory to remember the folder, cleaning it again is still right.
        }
    }
    removeAbandonedTemporaries (folder);
}
}
