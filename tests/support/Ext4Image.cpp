/*
 * Makes a small ext4 file system in an image file and loop-mounts it with outside programs. The
 * constructor stops at the first check or program that fails, leaving a reason and an empty
 * mounted path. That path is set last, and the destructor goes by it to know whether to unmount.
 */
#include "tests/support/Ext4Image.h"

#include "tests/support/ChildProcess.h"

#include <fstream>
#include <optional>
#include <system_error>

#include <sys/mount.h>
#include <unistd.h>

namespace quillmere::test
{
namespace
{
namespace fs = std::filesystem;

/** mkfs.ext4 lives in /usr/sbin, which a user's PATH often lacks. */
std::optional<fs::path> findAdministrationProgram (const std::string& name)
{
    if (auto found = findProgram (name))
        return found;
    for (const char* folder : { "/usr/sbin", "/sbin" })
        if (::access ((fs::path (folder) / name).c_str(), X_OK) == 0)
            return fs::path (folder) / name;
    return std::nullopt;
}
}

Ext4Image::Ext4Image (bool withBirthTimes)
{
    if (::geteuid() != 0)
    {
        reason = "only root can mount a file system";
        return;
    }
    const auto mkfs = findAdministrationProgram ("mkfs.ext4");
    const auto mount = findAdministrationProgram ("mount");
    if (! mkfs || ! mount)
    {
        reason = "mkfs.ext4 and mount are needed (packages e2fsprogs and mount)";
        return;
    }

    const auto image = home / "image";
    const auto folder = home / "mounted";
    fs::create_directory (folder);
    {
        // One byte at offset 33554431 makes a sparse 32 MiB file. The block closes the stream, so
        // mkfs finds the full size.
        std::ofstream file (image, std::ios::binary);
        file.seekp ((32 << 20) - 1);
        file.put ('\0');
    }
    if (runProgram (*mkfs, { "-q", "-F", "-I", withBirthTimes ? "256" : "128", "-E", "nodiscard", image.string() }) != 0)
    {
        reason = "mkfs.ext4 could not make a file system";
        return;
    }
    if (runProgram (*mount, { "-o", "loop", image.string(), folder.string() }) != 0)
    {
        reason = "this machine does not allow a loop mount";
        return;
    }
    mounted = folder;
}

Ext4Image::~Ext4Image()
{
    // A busy file system refuses the plain unmount; detaching takes it off the folder at once,
    // before home is destroyed.
    if (mounted.empty())
        return;
    // A mount made with "-o loop" lets go of its loop device when unmounted.
    if (::umount2 (mounted.c_str(), 0) != 0)
        ::umount2 (mounted.c_str(), MNT_DETACH);
}
}
