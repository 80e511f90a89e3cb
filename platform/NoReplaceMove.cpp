/*
 * Renames an entry in one atomic call where the file system allows it, and otherwise by weaker
 * steps. Control passes to the fallback only on an error that says the flag is unsupported; a
 * taken name returns at once.
 */
#include "platform/NoReplaceMove.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
bool lacksNoReplace (int error) noexcept
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

bool refusesLinks (int error) noexcept
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}
}

int moveWithoutReplacing (int fromFolder, const char* from, int toFolder, const char* to, bool& moved) noexcept
{
    moved = false;
    if (::renameat2 (fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
    {
        moved = true;
        return 0;
    }
    if (! lacksNoReplace (errno))
        return errno;
    return moveWithoutReplacingByHand (fromFolder, from, toFolder, to, moved);
}

int moveWithoutReplacingByHand (int fromFolder, const char* from, int toFolder, const char* to, bool& moved) noexcept
{
    moved = false;
    struct stat entry {};
    if (::fstatat (fromFolder, from, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (! S_ISDIR (entry.st_mode))
    {
        if (::linkat (fromFolder, from, toFolder, to, 0) == 0)
        {
            moved = true;
            // If the old name cannot go, the entry has both names: `moved` stays true while the
            // errno is returned.
            return ::unlinkat (fromFolder, from, 0) == 0 ? 0 : errno;
        }
        // A taken name (EEXIST) must stop here, since the rename below could replace it.
        if (! refusesLinks (errno))
            return errno;
    }

    struct stat existing {};
    if (::fstatat (toFolder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    // ENOTEMPTY means a filled folder appeared at `to` after the look, so it is reported as taken
    // too.
    if (::renameat (fromFolder, from, toFolder, to) != 0)
        return errno == ENOTEMPTY ? EEXIST : errno;
    moved = true;
    return 0;
}
}
