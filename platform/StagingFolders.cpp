#include "platform/StagingFolders.h"

#include "platform/TemporaryFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
/** Our staging folders are two levels deep; anything deeper in one was put
    there by someone else and is left. */
constexpr int maxTreeDepth = 16;
constexpr size_t maxRecordBytes = 1024;
constexpr char recordHead[] = "Quillmere publication 1\n";

bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** Opens a folder entry of `parent` itself, never what a link points to. */
int openFolderAt (int parent, const char* name) noexcept
{
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

/** Opens `name` in `parent` when it is still the folder `expected`. */
int openSameFolderAt (int parent, const char* name, const struct stat& expected) noexcept
{
    const int fd = openFolderAt (parent, name);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (::fstat (fd, &opened) != 0 || ! isSameFile (opened, expected))
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** Removes the name `name` from `parent` when it still leads to the open folder `fd`. */
bool removeFolderName (int parent, const char* name, int fd) noexcept
{
    struct stat opened {}, named {};
    return ::fstat (fd, &opened) == 0 && ::fstatat (parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && isSameFile (opened, named) && ::unlinkat (parent, name, AT_REMOVEDIR) == 0;
}

/** The names in an open folder but "." and "..". */
bool listNames (int folder, std::vector<std::string>& names) noexcept
{
    // A description of its own, so that reading the folder moves no position of `folder`.
    const int listingFd = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0)
        return false;
    DIR* listing = ::fdopendir (listingFd);
    if (listing == nullptr)
    {
        ::close (listingFd);
        return false;
    }
    bool listed = true;
    try
    {
        while (const auto* entry = ::readdir (listing))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
    }
    catch (...)
    {
        listed = false;
    }
    ::closedir (listing);
    return listed;
}

/** Empties an open folder: files, links and the like go as names; folders
    are emptied and removed in turn. */
bool emptyFolder (int folder, int depth) noexcept
{
    if (depth > maxTreeDepth)
        return false;
    std::vector<std::string> names;
    if (! listNames (folder, names))
        return false;

    bool complete = true;
    for (const auto& name : names)
    {
        struct stat info {};
        if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            complete = complete && errno == ENOENT;
            continue;
        }
        if (! S_ISDIR (info.st_mode))
        {
            if (::unlinkat (folder, name.c_str(), 0) != 0 && errno != ENOENT)
                complete = false;
            continue;
        }
        const int child = openSameFolderAt (folder, name.c_str(), info);
        const bool removed = child >= 0 && emptyFolder (child, depth + 1) && removeFolderName (folder, name.c_str(), child);
        if (child >= 0)
            ::close (child);
        complete = complete && removed;
    }
    return complete;
}

bool isPlainName (const std::string& name) noexcept
{
    return ! name.empty() && name != "." && name != ".." && name.find ('/') == std::string::npos
           && name.find ('\0') == std::string::npos;
}

struct Publication
{
    unsigned long long device = 0, inode = 0;
    std::string publishedName, companionName;
};

/** Reads the publication record of an open staging folder. False when there
    is none or it is not one of ours, whole. */
bool readPublication (int staging, Publication& publication) noexcept
{
    const int fd = ::openat (staging, publicationRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char bytes[maxRecordBytes + 1];
    size_t size = 0;
    struct stat info {};
    bool readable = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    while (readable && size < sizeof (bytes))
    {
        const auto n = ::read (fd, bytes + size, sizeof (bytes) - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            readable = n == 0;
            break;
        }
        size += size_t (n);
    }
    ::close (fd);
    if (! readable || size > maxRecordBytes)
        return false;

    try
    {
        const std::string text (bytes, size);
        const size_t headLength = sizeof (recordHead) - 1;
        if (text.compare (0, headLength, recordHead) != 0)
            return false;
        const auto lineEnd = text.find ('\n', headLength);
        if (lineEnd == std::string::npos)
            return false;
        const auto numbers = text.substr (headLength, lineEnd - headLength);
        const auto space = numbers.find (' ');
        if (space == std::string::npos || space == 0 || space + 1 == numbers.size()
            || numbers.find_first_not_of ("0123456789 ") != std::string::npos || numbers.find (' ', space + 1) != std::string::npos
            || space > 20 || numbers.size() - space - 1 > 20)
            return false;
        errno = 0;
        publication.device = std::strtoull (numbers.c_str(), nullptr, 10);
        publication.inode = std::strtoull (numbers.c_str() + space + 1, nullptr, 10);
        if (errno != 0)
            return false;

        const auto firstEnd = text.find ('\0', lineEnd + 1);
        if (firstEnd == std::string::npos)
            return false;
        const auto secondEnd = text.find ('\0', firstEnd + 1);
        if (secondEnd == std::string::npos || secondEnd + 1 != text.size())
            return false;
        publication.publishedName = text.substr (lineEnd + 1, firstEnd - lineEnd - 1);
        publication.companionName = text.substr (firstEnd + 1, secondEnd - firstEnd - 1);
        return isPlainName (publication.publishedName) && isPlainName (publication.companionName);
    }
    catch (...)
    {
        return false;
    }
}

/** Takes back the folder that an abandoned export published from the open
    staging folder `staging` when its companion never followed. False when
    such a folder is left that should have gone: the staging folder, with
    its record, then stays for a later clean-up. */
bool withdrawUnfinishedPublication (int parent, int staging) noexcept
{
    Publication publication;
    if (! readPublication (staging, publication))
        return true;

    struct stat published {};
    if (::fstatat (parent, publication.publishedName.c_str(), &published, AT_SYMLINK_NOFOLLOW) != 0
        || ! S_ISDIR (published.st_mode) || published.st_uid != ::geteuid()
        || (unsigned long long) published.st_dev != publication.device
        || (unsigned long long) published.st_ino != publication.inode)
        return true; // never moved out, already gone, or not the folder the export made

    struct stat companion {};
    if (::fstatat (parent, publication.companionName.c_str(), &companion, AT_SYMLINK_NOFOLLOW) == 0)
        return true; // the export went through; the folder is the person's now
    if (errno != ENOENT)
        return false;

    const int fd = openSameFolderAt (parent, publication.publishedName.c_str(), published);
    if (fd < 0)
        return false;
    const bool removed = emptyFolder (fd, 1) && removeFolderName (parent, publication.publishedName.c_str(), fd);
    ::close (fd);
    return removed;
}

/** Removes one staging folder when it is ours and nobody holds it. */
void removeStagingIfAbandoned (int parent, const char* name) noexcept
{
    struct stat named {};
    if (::fstatat (parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISDIR (named.st_mode)
        || named.st_uid != ::geteuid())
        return;
    const int fd = openSameFolderAt (parent, name, named);
    if (fd < 0)
        return;

    struct stat again {};
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat (parent, name, &again, AT_SYMLINK_NOFOLLOW) == 0
        && isSameFile (again, named) && withdrawUnfinishedPublication (parent, fd) && emptyFolder (fd, 1))
        removeFolderName (parent, name, fd);
    ::close (fd); // also lets go of the lock, after the folder is gone
}
}

int holdStagingFolder (const std::filesystem::path& folder, int& held) noexcept
{
    held = -1;
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? EAGAIN : errno;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        ::close (fd);
        return EAGAIN; // a clean-up has it and is about to remove it
    }

    // The clean-up may have removed the folder before the lock was taken.
    struct stat opened {}, named {};
    if (::fstat (fd, &opened) != 0 || ::lstat (folder.c_str(), &named) != 0 || ! isSameFile (opened, named))
    {
        ::close (fd);
        return EAGAIN;
    }
    held = fd;
    return 0;
}

std::string publicationRecord (const std::filesystem::path& folderToPublish, const std::string& publishedName,
                               const std::string& companionName, int& error)
{
    error = 0;
    struct stat info {};
    if (::lstat (folderToPublish.c_str(), &info) != 0)
    {
        error = errno;
        return {};
    }
    if (! isPlainName (publishedName) || ! isPlainName (companionName))
    {
        error = EINVAL;
        return {};
    }
    auto text = std::string (recordHead) + std::to_string ((unsigned long long) info.st_dev) + " "
                + std::to_string ((unsigned long long) info.st_ino) + "\n";
    text += publishedName;
    text += '\0';
    text += companionName;
    text += '\0';
    if (text.size() > maxRecordBytes)
    {
        error = ENAMETOOLONG;
        return {};
    }
    return text;
}

void removeAbandonedStaging (const std::filesystem::path& folder) noexcept
{
    const int fd = ::open (folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<std::string> names;
    if (listNames (fd, names))
    {
        for (const auto& name : names)
        {
            if (isHiddenWorkName (name.c_str(), templateTemporaryPrefix))
                removeTemporaryIfAbandoned (fd, name.c_str());
            else if (isHiddenWorkName (name.c_str(), exportStagingPrefix)
                     || isHiddenWorkName (name.c_str(), libraryStagingPrefix))
                removeStagingIfAbandoned (fd, name.c_str());
        }
    }
    ::close (fd);
}

bool removeFolderTree (const std::filesystem::path& folder) noexcept
{
    const auto parentPath = folder.has_parent_path() ? folder.parent_path() : std::filesystem::path (".");
    const int parent = ::open (parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const auto name = folder.filename();
    struct stat named {};
    bool removed = false;
    if (::fstatat (parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (named.st_mode))
    {
        const int fd = openSameFolderAt (parent, name.c_str(), named);
        if (fd >= 0)
        {
            removed = emptyFolder (fd, 1) && removeFolderName (parent, name.c_str(), fd);
            ::close (fd);
        }
    }
    ::close (parent);
    return removed;
}
}
