#pragma once

#include "tests/support/TempFolder.h"

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include <sys/types.h>

namespace quillmere::test
{
/** The file systems of the drives musicians carry their exports on. */
enum class DriveKind
{
    ntfs,  // through ntfs-3g
    exfat  // through exfat-fuse
};

/** "NTFS" or "exFAT". */
std::string nameOf (DriveKind kind);

/** Names the kind in test names and failures. */
inline void PrintTo (DriveKind kind, std::ostream* out)
{
    *out << nameOf (kind);
}

/** A small file system of a carried drive, made for one test in an image
    file, attached to a loop device and mounted through its FUSE driver on a
    folder of its own, as a musician's machine mounts a drive plugged in.
    Neither keeps Unix modes: every folder shows 0777 and chmod changes
    nothing. Neither driver has RENAME_NOREPLACE (renameat2 fails with
    EINVAL), and exfat-fuse has no hard links (link(2) fails with EPERM).
    NTFS is mounted with windows_names, as desktops mount NTFS drives: it
    then refuses the characters Windows refuses (: ? * and the like) and the
    names it keeps for devices (CON, NUL, COM1 ...), with EINVAL. exFAT
    refuses those characters too, with ENOENT, but takes the device names.

    Making it needs root, /dev/fuse, a loop device and the drivers' tools;
    `path()` is then the mounted folder, ready when the constructor returns.
    When the object goes, the file system is unmounted and the loop device
    let go. The loop device and the mount are made by a keeper process of
    their own, which outlives the test process: should that die midway,
    killed or crashed, the keeper still unmounts and lets go, so no test
    leaves a mount or a loop device behind. Where the machine does not allow
    it, `path()` is empty and `why()` says why. */
class DriveImage
{
public:
    explicit DriveImage (DriveKind kind);
    ~DriveImage();
    DriveImage (const DriveImage&) = delete;
    DriveImage& operator= (const DriveImage&) = delete;

    DriveKind kind() const noexcept { return driveKind; }
    const std::filesystem::path& path() const noexcept { return mounted; }
    const std::string& why() const noexcept { return reason; }

    /** Whether names Windows keeps for devices, such as con.wav, are refused. */
    bool refusesDeviceNames() const noexcept { return driveKind == DriveKind::ntfs; }

    /** Unmounts the file system and mounts the same image again on the same
        folder, as a musician unplugs the drive and plugs it in again: what
        was written is there again under `path()`, but FUSE node ids and file
        handles differ, and so may inode numbers. The keeper does it, so its
        guarantee holds throughout. False, with `why()` saying why, when the
        file system could not be unmounted (something has a file open in it
        for more than a few seconds; it then stays mounted as it was) or the
        image could not be mounted again (`path()` is then empty). */
    bool remount();

private:
    DriveKind driveKind;
    TempFolder home;
    std::filesystem::path mounted;
    std::string reason;
    pid_t keeper = -1;
    int keeperLine = -1;

    void mount();
    void unmount (const std::filesystem::path& folder);
    void letTheKeeperGo();
};

/** The names in `folder` once the FUSE driver's stand-ins for files removed
    or replaced while still open (".fuse_hidden" and a number) have gone,
    waiting up to a minute for them: a save hands the file it replaced to a
    thread of its own to close, which may do so after the save returns. A
    stand-in still there then is among the names, so that a comparison shows
    it. */
std::set<std::string> namesOnceClosed (const std::filesystem::path& folder);
}
