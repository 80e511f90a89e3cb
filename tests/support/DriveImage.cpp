#include "tests/support/DriveImage.h"

#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::test
{
namespace
{
namespace fs = std::filesystem;

/** The drivers and losetup live in /sbin and /usr/sbin, which a user's PATH
    often lacks. */
std::optional<fs::path> findAdministrationProgram (const std::string& name)
{
    if (auto found = findProgram (name))
        return found;
    for (const char* folder : { "/usr/sbin", "/sbin", "/usr/bin", "/bin" })
        if (::access ((fs::path (folder) / name).c_str(), X_OK) == 0)
            return fs::path (folder) / name;
    return std::nullopt;
}

/** What unmounts a FUSE file system where umount2 alone cannot. */
std::optional<fs::path> findFusermount()
{
    if (auto found = findAdministrationProgram ("fusermount3"))
        return found;
    return findAdministrationProgram ("fusermount");
}

/** Whether a file system is mounted on `folder`: its device differs from
    its parent's. */
bool isMountedOn (const fs::path& folder)
{
    struct stat self {}, parent {};
    return ::stat (folder.c_str(), &self) == 0 && ::stat (folder.parent_path().c_str(), &parent) == 0
           && self.st_dev != parent.st_dev;
}

/** Waits up to `limit` for `done`; whether it came. */
bool waitFor (const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds (10))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

/** What the keeper runs. It makes the file system, attaches the image to a
    loop device and mounts it, and says on its standard output "mounted" or
    "refused " and why. It then reads its standard input, the test process's
    end of a socket, until that says "done" or is gone with the process.
    Each "remount" read meanwhile unmounts the file system and mounts the
    image again on the same folder, as a drive unplugged and plugged in, and
    is answered "mounted", "refused " and why when the driver would not mount
    it again, or "kept " and why when the file system could not be unmounted
    (something still has a file open in it) and stays as it was.
    Either way it unmounts what is still mounted, lets go of the loop device
    it attached (no one else does: the number may already be another
    test's once it is free) and takes the image away. Being a process of its
    own, in a session of its own, it finishes this whatever becomes of the
    test process, even when that dies while a step is under way.
    $1 image, $2 folder, $3 kind, $4 mkfs, $5 driver, $6 losetup, $7 umount,
    $8 fusermount (may be empty), $9 where the tools' errors go, $10 the
    driver's -o options (may be empty). */
constexpr const char* keeperScript = R"sh(trap '' HUP INT TERM PIPE
image=$1 folder=$2 kind=$3 mkfs=$4 driver=$5 losetup=$6 umount=$7 fusermount=$8 errors=$9 options=${10}
device= up=
# The driver leaves no process of its own holding the keeper's socket: the
# socket's end is how the keeper learns that the test process is gone.
mount_image() {
    if "$driver" ${options:+-o "$options"} "$device" "$folder" </dev/null >/dev/null 2>"$errors"; then
        up=1
        echo mounted
    else
        up=
        echo "refused ${driver##*/} refused to mount the image: $(head -n 1 "$errors")"
    fi
}
if [ "$kind" = ntfs ]; then "$mkfs" -F -f -q "$image"; else "$mkfs" "$image"; fi </dev/null >/dev/null 2>"$errors"
made=$?
if [ "$made" -ne 0 ]; then
    echo "refused ${mkfs##*/} could not make a file system: $(head -n 1 "$errors")"
elif ! device=$("$losetup" -f --show "$image" </dev/null 2>"$errors"); then
    device=
    echo "refused no loop device could be attached: $(head -n 1 "$errors")"
else
    mount_image
fi
while read -r line && [ "$line" != done ]; do
    [ "$line" = remount ] || continue
    if [ -z "$device" ]; then
        echo "refused the image was never attached"
        continue
    fi
    # A file the test just closed may still be let go of by a thread of its
    # own: a busy file system is given a few seconds before it is kept.
    tries=0
    until [ -z "$up" ] || "$umount" "$folder" </dev/null >/dev/null 2>"$errors"; do
        tries=$((tries + 1))
        if [ "$tries" -ge 50 ]; then
            echo "kept the file system could not be unmounted: $(head -n 1 "$errors")"
            continue 2
        fi
        sleep 0.1
    done
    mount_image
done
exec 1>/dev/null
"$umount" "$folder" 2>/dev/null || { [ -n "$fusermount" ] && "$fusermount" -u "$folder" 2>/dev/null; } ||
    "$umount" -l "$folder" 2>/dev/null
if [ -n "$device" ]; then
    # The driver may hold the device a moment after the unmount; the kernel
    # then lets it go when the driver closes it.
    "$losetup" -d "$device" 2>/dev/null
    tries=0
    while [ -n "$("$losetup" -j "$image" 2>/dev/null)" ] && [ "$tries" -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
fi
rm -f "$image" "$errors"
rmdir "$folder" "${image%/*}" 2>/dev/null
exit 0
)sh";

/** The keeper's first line: what became of the mount. */
std::string readLine (int socket)
{
    std::string line;
    char c = 0;
    for (;;)
    {
        const auto n = ::recv (socket, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}
}

std::set<std::string> namesOnceClosed (const fs::path& folder)
{
    // Neither driver can be told to do without them: exfat-fuse hands libfuse
    // no hard_remove, and ntfs-3g, which does, then keeps a stand-in of its own.
    std::set<std::string> names;
    const auto look = [&]
    {
        names.clear();
        bool standIns = false;
        for (const auto& entry : fs::directory_iterator (folder))
        {
            auto name = entry.path().filename().u8string();
            standIns = standIns || name.rfind (".fuse_hidden", 0) == 0;
            names.insert (std::move (name));
        }
        return ! standIns;
    };
    waitFor (look, std::chrono::seconds (60));
    return names;
}

std::string nameOf (DriveKind kind)
{
    return kind == DriveKind::ntfs ? "NTFS" : "exFAT";
}

DriveImage::DriveImage (DriveKind kind) : driveKind (kind)
{
    mount();
    if (mounted.empty())
        letTheKeeperGo();
}

DriveImage::~DriveImage()
{
    if (! mounted.empty())
        unmount (mounted);
    letTheKeeperGo();
}

void DriveImage::mount()
{
    const bool ntfs = driveKind == DriveKind::ntfs;
    const auto name = nameOf (driveKind);
    if (::geteuid() != 0)
    {
        reason = "only root can attach a loop device and mount an " + name + " file system";
        return;
    }
    const int fuse = ::open ("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
    {
        reason = "/dev/fuse cannot be opened (" + std::string (std::strerror (errno)) + "), so no FUSE driver can mount "
                 + name;
        return;
    }
    ::close (fuse);

    const auto mkfs = findAdministrationProgram (ntfs ? "mkntfs" : "mkfs.exfat");
    const auto driver = findAdministrationProgram (ntfs ? "ntfs-3g" : "mount.exfat-fuse");
    const auto losetup = findAdministrationProgram ("losetup");
    const auto umount = findAdministrationProgram ("umount");
    const auto fusermount = findFusermount();
    if (! mkfs || ! driver || ! losetup || ! umount)
    {
        reason = ntfs ? "mkntfs, ntfs-3g, losetup and umount are needed (packages ntfs-3g and mount)"
                      : "mkfs.exfat, mount.exfat-fuse, losetup and umount are needed "
                        "(packages exfatprogs, exfat-fuse and mount)";
        return;
    }

    const auto image = home / "image";
    const auto folder = home / "mounted";
    fs::create_directory (folder);
    {
        // Sparse: only what the file system writes takes room.
        std::ofstream file (image, std::ios::binary);
        file.seekp ((ntfs ? (96 << 20) : (64 << 20)) - 1);
        file.put ('\0');
    }

    int ends[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        reason = std::string ("no socket for the keeper of the mount: ") + std::strerror (errno);
        return;
    }
    std::vector<std::string> words { "/bin/sh", "-c", keeperScript, "drive-image-keeper", image.string(),
                                     folder.string(), ntfs ? "ntfs" : "exfat", mkfs->string(), driver->string(),
                                     losetup->string(), umount->string(),
                                     fusermount ? fusermount->string() : std::string(), (home / "errors").string(),
                                     ntfs ? "windows_names" : "" };
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], 1);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own: an interrupt of the test's process group, or a
    // kill of it, leaves the keeper to finish.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const auto spawned = ::posix_spawn (&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (ends[1]);
    if (spawned != 0)
    {
        ::close (ends[0]);
        reason = std::string ("the keeper of the mount could not be started: ") + std::strerror (spawned);
        return;
    }
    keeper = pid;
    keeperLine = ends[0];

    const auto said = readLine (keeperLine);
    if (said.rfind ("refused ", 0) == 0)
    {
        reason = said.substr (8);
        return;
    }
    if (said != "mounted")
    {
        reason = "the keeper of the mount ended before it mounted " + name;
        return;
    }
    // The drivers return once the kernel has the mount, but a look at the
    // folder is what the tests rely on.
    if (! waitFor ([&] { return isMountedOn (folder); }))
    {
        reason = driver->filename().string() + " said it mounted the image, but no file system showed on the folder";
        return;
    }
    mounted = folder;
}

bool DriveImage::remount()
{
    if (mounted.empty() || keeperLine < 0)
    {
        reason = "nothing is mounted to mount again";
        return false;
    }
    const auto folder = mounted;
    const char ask[] = "remount\n";
    if (::send (keeperLine, ask, sizeof ask - 1, MSG_NOSIGNAL) != static_cast<ssize_t> (sizeof ask - 1))
    {
        reason = std::string ("the keeper of the mount could not be asked to mount again: ") + std::strerror (errno);
        return false;
    }
    const auto said = readLine (keeperLine);
    if (said == "mounted" && waitFor ([&] { return isMountedOn (folder); }))
        return true;
    if (said == "mounted")
        reason = "the driver said it mounted the image again, but no file system showed on the folder";
    else if (said.rfind ("kept ", 0) == 0)
        reason = said.substr (5);
    else if (said.rfind ("refused ", 0) == 0)
        reason = said.substr (8);
    else
        reason = "the keeper of the mount ended before it mounted " + nameOf (driveKind) + " again";
    if (! isMountedOn (folder))
        mounted.clear();
    return false;
}

void DriveImage::unmount (const fs::path& folder)
{
    if (! isMountedOn (folder))
        return;
    if (::umount2 (folder.c_str(), 0) == 0)
        return;
    if (errno != EBUSY)
        if (const auto fusermount = findFusermount())
            if (runProgram (*fusermount, { "-u", folder.string() }) == 0 && ! isMountedOn (folder))
                return;
    // Something still has a file open in it: detached, the file system goes
    // as soon as that lets go.
    ::umount2 (folder.c_str(), MNT_DETACH);
}

void DriveImage::letTheKeeperGo()
{
    if (keeperLine >= 0)
    {
        // Said rather than left to the socket's end: a child forked by the
        // test may still hold a copy of it.
        const char done[] = "done\n";
        ::send (keeperLine, done, sizeof done - 1, MSG_NOSIGNAL);
        ::close (keeperLine);
        keeperLine = -1;
    }
    if (keeper > 0)
    {
        int status = 0;
        while (::waitpid (keeper, &status, 0) < 0 && errno == EINTR)
        {
        }
        keeper = -1;
    }
}
}
