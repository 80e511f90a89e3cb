/*
 * Opens, lists, empties and removes folders by descriptor, comparing device and inode numbers to
 * notice when a name has come to lead elsewhere. Emptying ties the rest together: it lists a
 * folder, opens each subfolder against the stat just taken, recurses into it, and removes its name
 * while the child is still open.
 */
#include "platform/OpenFolders.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace quillmere::platform
{
bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int openFolderAt (int parent, const char* name) noexcept
{
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

int openSameFolderAt (int parent, const char* name, const struct stat& expected) noexcept
{
    const int fd = openFolderAt (parent, name);
    if (fd < 0)
        return -1;
    // Checked on the opened descriptor rather than by name, so the answer holds for the folder
    // that is handed back. The caller closes it.
    struct stat opened {};
    if (::fstat (fd, &opened) != 0 || ! isSameFile (opened, expected))
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

bool removeFolderName (int parent, const char* name, int fd) noexcept
{
    struct stat opened {}, named {};
    return ::fstat (fd, &opened) == 0 && ::fstatat (parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && isSameFile (opened, named) && ::unlinkat (parent, name, AT_REMOVEDIR) == 0;
}

bool listNames (int folder, std::vector<std::string>& names) noexcept
{
    // A description of its own, so that reading the folder moves no position of `folder`.
    const int listingFd = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0)
        return false;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* listing = ::fdopendir (listingFd);
    if (listing == nullptr)
    {
        ::close (listingFd);
        return false;
    }
    bool listed = true;
    try
    {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must start at 0.
        errno = 0;
        while (const auto* entry = ::readdir (listing))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
        listed = errno == 0;
    }
    catch (...)
    {
        // An allocation failure must not leave a noexcept function; `names` may then hold part of
        // the list.
        listed = false;
    }
    ::closedir (listing);
    return listed;
}

bool emptyFolder (int folder, int maxDepth) noexcept
{
    // With maxDepth 0 the folder's files still go, but any subfolder is refused at -1 and stays,
    // even an empty one.
    if (maxDepth < 0)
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
            // An entry that vanished meanwhile counts as removed. Other failures are remembered
            // while the loop carries on with the remaining names.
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
        const bool removed = child >= 0 && emptyFolder (child, maxDepth - 1) && removeFolderName (folder, name.c_str(), child);
        if (child >= 0)
            ::close (child);
        complete = complete && removed;
    }
    return complete;
}

void flushFolder (int folder) noexcept
{
    ::fsync (folder);
}
}
