/*
 * Carries out the FileSystem operations with direct Linux calls and reports their failures as
 * errno values. Moves and links change the name first and flush the folders afterwards, so a
 * result can carry an error and still have `moved` set. The class keeps no state, which lets
 * posixFileSystem hand out one shared instance. Beside it stand helpers for write-back, sticky
 * folders and name lengths, and HeldFolder, which may keep a descriptor open to build short paths
 * on.
 */
#include "platform/FileSystem.h"

#include "platform/NoReplaceMove.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
constexpr const char* accessAclName = "system.posix_acl_access";

std::filesystem::path folderOf (const std::filesystem::path& path)
{
    // For a bare name such as "take.wav" parent_path is empty, and opening an empty path fails, so
    // the current folder stands in.
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path (".") : parent;
}

/** fsync of an open entry. Some file systems cannot sync a folder and say
    EINVAL; there is nothing more to make durable in that case. */
int syncPath (const std::filesystem::path& path, bool folder)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fsync (fd) != 0 && errno != EINVAL)
        error = errno;
    ::close (fd);
    return error;
}

int syncFolders (const std::filesystem::path& from, const std::filesystem::path& to)
{
    const auto toFolder = folderOf (to);
    // The folder with the new name goes first, so that name is flushed before the loss of the old
    // one.
    if (const int error = syncPath (toFolder, true))
        return error;
    const auto fromFolder = folderOf (from);
    if (fromFolder != toFolder)
        return syncPath (fromFolder, true);
    return 0;
}

uint32_t readUmask()
{
    // Linux reports the umask without changing it; umask(2) itself can only
    // be read by setting it, which briefly affects every thread.
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
    {
        if (line.rfind ("Umask:", 0) == 0)
        {
            try
            {
                // After the six characters of "Umask:" comes a tab, which stoul skips; "0022" read
                // in base 8 is 18, or 022.
                return static_cast<uint32_t> (std::stoul (line.substr (6), nullptr, 8)) & 0777u;
            }
            catch (...)
            {
                break;
            }
        }
    }

    // Without the lock a second thread could read the temporary 022 as the real mask and then put
    // that back for good.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);
    const auto mask = ::umask (022);
    ::umask (mask);
    return static_cast<uint32_t> (mask) & 0777u;
}

}

MoveResult moveNoReplaceByHand (const std::filesystem::path& from, const std::filesystem::path& to)
{
    bool moved = false;
    if (const int error = moveWithoutReplacingByHand (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), moved); error != 0)
        return { error, moved };
    return { syncFolders (from, to), true };
}

namespace
{
class PosixFileSystem final : public FileSystem
{
public:
    int createNew (const std::filesystem::path& path, int& fd) override
    {
        // O_EXCL refuses a name held by a symbolic link too, even a dangling one, so nothing is
        // created where a link points.
        fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd < 0 ? errno : 0;
    }

    int64_t write (int fd, const void* data, size_t size, int& error) override
    {
        // A short write is no error: the smaller count comes back with `error` 0, and the caller
        // has to write the rest.
        const auto n = ::write (fd, data, size);
        error = n < 0 ? errno : 0;
        return static_cast<int64_t> (n);
    }

    int flush (int fd) override { return ::fsync (fd) != 0 ? errno : 0; }

    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    int close (int fd) override { return ::close (fd) != 0 ? errno : 0; }

    int remove (const std::filesystem::path& path) override
    {
        return ::unlink (path.c_str()) != 0 ? errno : 0;
    }

    int createFolder (const std::filesystem::path& path, uint32_t mode) override
    {
        return ::mkdir (path.c_str(), static_cast<mode_t> (mode & 0777u)) != 0 ? errno : 0;
    }

    int inspect (const std::filesystem::path& path, FileInfo& info) override
    {
        struct stat st {};
        if (::lstat (path.c_str(), &st) != 0)
            return errno;
        info.isRegular = S_ISREG (st.st_mode);
        info.isSymlink = S_ISLNK (st.st_mode);
        info.isDirectory = S_ISDIR (st.st_mode);
        info.mode = static_cast<uint32_t> (st.st_mode) & 07777u;
        info.owner = static_cast<uint32_t> (st.st_uid);
        info.group = static_cast<uint32_t> (st.st_gid);
        info.linkCount = static_cast<uint64_t> (st.st_nlink);
        return 0;
    }

    int readAccessList (const std::filesystem::path& path, std::optional<std::vector<char>>& acl) override
    {
        acl.reset();
        // The first call asks for the size, the second reads. A list that grew in between gives
        // ERANGE and another try, at most four in all; one that shrank is cut to the bytes got.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const auto size = ::lgetxattr (path.c_str(), accessAclName, nullptr, 0);
            if (size < 0)
                return errno == ENODATA || errno == ENOTSUP ? 0 : errno;

            std::vector<char> bytes (static_cast<size_t> (size));
            const auto got = ::lgetxattr (path.c_str(), accessAclName, bytes.data(), bytes.size());
            if (got >= 0)
            {
                bytes.resize (static_cast<size_t> (got));
                acl = std::move (bytes);
                return 0;
            }
            if (errno == ENODATA || errno == ENOTSUP)
                return 0;
            if (errno != ERANGE) // ERANGE: the list grew between the two calls
                return errno;
        }
        return ERANGE;
    }

    int writeAccessList (const std::filesystem::path& path, const std::optional<std::vector<char>>& acl) override
    {
        if (acl)
            return ::lsetxattr (path.c_str(), accessAclName, acl->data(), acl->size(), 0) != 0 ? errno : 0;

        // A folder's default ACL may have given the new file one the source lacks.
        if (::lremovexattr (path.c_str(), accessAclName) != 0 && errno != ENODATA && errno != ENOTSUP)
            return errno;
        return 0;
    }

    int setOwner (const std::filesystem::path& path, uint32_t owner, uint32_t group) override
    {
        // Changing the owner can clear the set-user-ID and set-group-ID bits, so a mode that holds
        // them must be set afterwards.
        return ::lchown (path.c_str(), static_cast<uid_t> (owner), static_cast<gid_t> (group)) != 0 ? errno : 0;
    }

    int setMode (const std::filesystem::path& path, uint32_t mode) override
    {
        return ::chmod (path.c_str(), static_cast<mode_t> (mode & 07777u)) != 0 ? errno : 0;
    }

    // With a umask of 022 this gives 0644, with 077 it gives 0600.
    uint32_t defaultFileMode() override { return 0666u & ~readUmask(); }

    MoveResult moveNoReplace (const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        std::error_code ignored;
        // A link is not followed here, so it counts as no folder; syncPath then refuses it with
        // ELOOP and the move ends before anything changed.
        const bool folder = std::filesystem::is_directory (std::filesystem::symlink_status (from, ignored));
        if (const int error = syncPath (from, folder); error != 0 && error != EACCES)
            return { error, false }; // EACCES: unreadable now, but flushed when it was written

        bool moved = false;
        if (const int error = moveWithoutReplacing (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), moved); error != 0)
            return { error, moved };
        return { syncFolders (from, to), true };
    }

    MoveResult linkNoReplace (const std::filesystem::path& existing, const std::filesystem::path& name,
                              bool durable) override
    {
        if (::link (existing.c_str(), name.c_str()) != 0)
            return { errno, false };
        return { durable ? syncFolders (existing, name) : 0, true };
    }

    MoveResult moveReplace (const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // Unlike moveNoReplace this does not flush `from` itself: its data must have been flushed
        // before, or a crash may leave the new name with incomplete contents.
        if (::rename (from.c_str(), to.c_str()) != 0)
            return { errno, false };
        return { syncFolders (from, to), true };
    }
};
}

FileSystem& posixFileSystem()
{
    static PosixFileSystem instance;
    return instance;
}

void startWriteback (int fd, uint64_t offset, uint64_t length) noexcept
{
    // sync_file_range takes a length of 0 as everything up to the end of the file, so an empty
    // range is left out. It writes no metadata and so cannot replace a flush.
    if (fd >= 0 && length > 0)
        ::sync_file_range (fd, static_cast<off_t> (offset), static_cast<off_t> (length), SYNC_FILE_RANGE_WRITE);
}

bool mayRemoveNameIn (const std::filesystem::path& folder, uint32_t fileOwner) noexcept
{
    struct stat st {};
    if (::stat (folder.empty() ? "." : folder.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & S_ISVTX) == 0)
        return true;
    // In a root-owned folder of mode 1777, a file of user 1000 gives true for user 1000 and root,
    // false for user 1001.
    const auto user = ::geteuid();
    return user == 0 || user == st.st_uid || user == static_cast<uid_t> (fileOwner);
}

size_t maxNameBytes (const std::filesystem::path& folder) noexcept
{
    constexpr long portableMax = NAME_MAX;
    // A result of -1 means an error or no fixed limit; both fall back to 255. A reported 143 is
    // kept, a reported 765 becomes 255.
    const auto reported = ::pathconf (folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return static_cast<size_t> (reported > 0 ? std::min (reported, portableMax) : portableMax);
}

HeldFolder::HeldFolder (const std::filesystem::path& path) noexcept : folder (path)
{
    // Room for the longest name, its separator and the closing zero.
    if (folder.native().size() + 1 + NAME_MAX < PATH_MAX)
        return;
    // Reached once the path has 3840 bytes or more: 3839 + 1 + 255 is 4095, still below a PATH_MAX
    // of 4096. O_PATH asks for no read permission on the folder.
    fd = ::open (folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The same device and inode number must show that /proc leads to the folder just opened before
    // names are built on it.
    auto candidate = std::filesystem::path ("/proc/self/fd") / std::to_string (fd);
    struct stat named {}, opened {};
    // Without /proc the names stay on the folder's path, and whatever does
    // not fit fails as too long.
    if (::stat (candidate.c_str(), &named) == 0 && ::fstat (fd, &opened) == 0 && named.st_dev == opened.st_dev
        && named.st_ino == opened.st_ino)
        shortBase = std::move (candidate);
}

HeldFolder::~HeldFolder()
{
    if (fd >= 0)
        ::close (fd);
}

std::string systemErrorText (int error)
{
    return "(system error " + std::to_string (error) + ")";
}
}
