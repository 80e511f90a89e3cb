#pragma once

#include <cstdint>

#include <sys/stat.h>

namespace quillmere::platform
{
/** Whether the drive a folder lies on keeps the permission bits it is
    given. The drives musicians carry (NTFS, exFAT and FAT, as a desktop
    mounts them) keep none: every folder there shows the bits of the mount,
    0777 as often as not, whatever it was made with, and chmod changes
    nothing. */
enum class DriveModes
{
    kept,
    notKept
};

/** What the drive keeps, learnt from the open entry `fd` that this process
    has just made with the permission bits `madeWith`: on a drive that keeps
    them, it shows none that it was not given (a umask or a default access
    list only ever take bits away). */
DriveModes drivesModes (int fd, uint32_t madeWith) noexcept;

/** What the drive of the open folder `folder` keeps, as its kind of file
    system tells (driveTraitsOf): for a folder in which nothing could be
    made, or where only a file could, which a drive may show with other bits
    than its folders (exFAT mounted with a file mask apart from its folder
    mask). */
DriveModes drivesModesOf (int folder) noexcept;

/** Whether an entry is this user's: the half of the rule below that every
    drive keeps. */
bool isThisUsers (const struct stat& entry) noexcept;

/** The one rule for "only this user can change it", which every clean-up
    asks of a staging folder before it trusts what the folder holds or moves
    anything out of it by name: the folder is this user's, and nobody else
    may write into it (a group's write bit, or an access list's mask, shows
    in the group bits; a folder others may only read is still this user's
    alone). On a drive that keeps no modes nothing can be kept from others:
    the person's output folder there is as open as the staging folder, so
    the folder being this user's is all that can be asked. */
bool onlyThisUserMayChange (const struct stat& folder, DriveModes drive) noexcept;

/** The same, of an open folder; false when it cannot be looked at. */
bool onlyThisUserMayChange (int folder, DriveModes drive) noexcept;
}
