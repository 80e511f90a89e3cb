/*
 * Decides whether a folder is this user's alone to change, weighing its owner and write bits
 * against what the drive can record. The drive's answer comes first and is passed into the rule.
 */
#include "platform/Ownership.h"

#include "platform/DriveTraits.h"

#include <unistd.h>

namespace quillmere::platform
{
DriveModes drivesModes (int fd, uint32_t madeWith) noexcept
{
    struct stat made {};
    if (::fstat (fd, &made) != 0)
        return DriveModes::kept; // the strict answer, when nothing tells otherwise
    // Made with 0700 but showing 0777, the extra bits 0077 mean notKept.
    return (uint32_t (made.st_mode) & 0777u & ~madeWith) != 0 ? DriveModes::notKept : DriveModes::kept;
}

DriveModes drivesModesOf (int folder) noexcept
{
    return driveTraitsOf (folder).keepsModes ? DriveModes::kept : DriveModes::notKept;
}

bool isThisUsers (const struct stat& entry) noexcept
{
    return entry.st_uid == ::geteuid();
}

bool onlyThisUserMayChange (const struct stat& folder, DriveModes drive) noexcept
{
    // 022 is the write bit of group and others: 0755 passes, 0775 does not.
    return isThisUsers (folder) && (drive == DriveModes::notKept || (folder.st_mode & 022) == 0);
}

bool onlyThisUserMayChange (int folder, DriveModes drive) noexcept
{
    struct stat info {};
    return ::fstat (folder, &info) == 0 && onlyThisUserMayChange (info, drive);
}
}
