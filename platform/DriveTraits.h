#pragma once

namespace quillmere::platform
{
/** What the file system a folder lies on keeps, as far as its kind tells.
    The drives musicians carry (NTFS and exFAT through their FUSE drivers or
    the kernel's, FAT) keep no Unix modes: every entry shows the bits of the
    mount. Through FUSE, and on FAT and the kernel's exFAT, nothing that
    tells a file apart outlives the mount either: the device number, the
    file handles and, on exFAT and FAT, the inode numbers are new after the
    drive is unplugged and plugged in again. Names, sizes and bytes are what
    such a drive keeps. */
struct DriveTraits
{
    bool keepsModes = true;
    bool identityOutlivesMount = true;
};

/** The traits of the file system the open entry `fd` lies on. A file
    system that cannot be looked at gets the traits of an ordinary Linux
    one, the strict answer for modes. */
DriveTraits driveTraitsOf (int fd) noexcept;
}
