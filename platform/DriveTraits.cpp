#include "platform/DriveTraits.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
// The magic numbers of linux/magic.h and the file systems' own headers.
constexpr int64_t fuseMagic = 0x65735546;
constexpr int64_t msdosMagic = 0x4d44;
constexpr int64_t exfatMagic = 0x2011BAB0;
constexpr int64_t ntfs3Magic = 0x7366746e;
constexpr int64_t ntfsMagic = 0x5346544e;

/** Whether the FUSE file system of the device `device` is one over a block
    device ("fuseblk": ntfs-3g, exfat-fuse and their kin, drives plugged
    in), as /proc/self/mountinfo tells, rather than one over a network or a
    program that keeps the modes it is given (sshfs, say). */
bool isBlockFuse (dev_t device) noexcept
{
    FILE* mounts = std::fopen ("/proc/self/mountinfo", "re");
    if (mounts == nullptr)
        return false;
    char wanted[32];
    std::snprintf (wanted, sizeof (wanted), "%u:%u", major (device), minor (device));
    bool found = false;
    char line[4096];
    while (! found && std::fgets (line, sizeof (line), mounts) != nullptr)
    {
        // "id parent major:minor root point options [tags] - type source options"
        char* fields[3] = {};
        char* rest = line;
        for (auto& field : fields)
            field = strsep (&rest, " ");
        if (fields[2] == nullptr || std::strcmp (fields[2], wanted) != 0 || rest == nullptr)
            continue;
        const char* separator = std::strstr (rest, " - ");
        found = separator != nullptr && std::strncmp (separator + 3, "fuseblk ", 8) == 0;
    }
    std::fclose (mounts);
    return found;
}
}

DriveTraits driveTraitsOf (int fd) noexcept
{
    struct statfs kind {};
    struct stat entry {};
    if (::fstatfs (fd, &kind) != 0 || ::fstat (fd, &entry) != 0)
        return {};
    switch (int64_t (kind.f_type))
    {
        case msdosMagic:
        case exfatMagic: return { false, false };
        case ntfs3Magic:
        case ntfsMagic: return { false, true };
        case fuseMagic: return { ! isBlockFuse (entry.st_dev), false };
        default: return {};
    }
}
}
