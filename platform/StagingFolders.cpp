#include "platform/StagingFolders.h"

#include "platform/FileIdentity.h"
#include "platform/OpenFolders.h"
#include "platform/PublicationRecord.h"
#include "platform/StagingClear.h"
#include "platform/TemporaryFiles.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
/** Our staging folders are two levels deep; anything deeper in one was put
    there by someone else and is left. */
constexpr int maxTreeDepth = 16;

/** Empties, name by name, and removes the staging folder `name` of
    `parent`, open as `staging`, once what it published is decided. */
Withdrawal clearStaging (int parent, const char* name, int staging, Leftovers leftovers, DriveModes drive) noexcept
{
    auto withdrawal = withdrawPublication (parent, staging, name, drive);
    if (! withdrawal.settled())
        return withdrawal;
    if (clearStagingFolder (parent, staging, leftovers, drive, withdrawal.leftovers)
        && removeFolderName (parent, name, staging))
        flushFolder (parent);
    return withdrawal;
}

/** Removes one staging folder when it is ours and nobody holds it; what the
    person must hear of what it had published goes to `told`. */
void removeStagingIfAbandoned (int parent, const char* name, DriveModes drive, std::vector<Withdrawal>& told) noexcept
{
    // Another user's is theirs to clean up. One of ours that others may
    // change is looked at all the same, only to be said (Outcome::shared).
    struct stat named {};
    if (::fstatat (parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISDIR (named.st_mode) || ! isThisUsers (named))
        return;
    const int fd = openSameFolderAt (parent, name, named);
    if (fd < 0)
        return;

    struct stat again {};
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat (parent, name, &again, AT_SYMLINK_NOFOLLOW) == 0
        && isSameFile (again, named))
    {
        const auto withdrawal = clearStaging (parent, name, fd, Leftovers::moveOutBeside, drive);
        if (withdrawal.mustBeTold())
        {
            try
            {
                told.push_back (withdrawal);
            }
            catch (...)
            {
            }
        }
    }
    ::close (fd); // also lets go of the lock, after the folder is gone
}

/** The digest of the file `name` in the open folder `folder`, when it is
    still the file numbered `inode`. Returns 0 or an errno. */
int digestAt (int folder, const std::string& name, uint64_t inode, FileDigest& digest) noexcept
{
    const int file = ::openat (folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return errno;
    struct stat opened {};
    const int error = ::fstat (file, &opened) != 0 || uint64_t (opened.st_ino) != inode ? EAGAIN
                                                                                         : digestOfFile (file, 0, digest);
    ::close (file);
    return error;
}

/** The folder `path` is in, open. */
int openParentOf (const std::filesystem::path& path) noexcept
{
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path (".");
    return ::open (parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
}

int holdStagingFolder (const std::filesystem::path& folder, int& held) noexcept
{
    held = -1;
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? EAGAIN : errno;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        ::close (fd);
        return EAGAIN; // a clean-up has it and is about to remove it
    }

    // The clean-up may have removed the folder before the lock was taken.
    struct stat opened {}, named {};
    if (::fstat (fd, &opened) != 0 || ::lstat (folder.c_str(), &named) != 0 || ! isSameFile (opened, named))
    {
        ::close (fd);
        return EAGAIN;
    }
    held = fd;
    return 0;
}

std::string publicationRecord (const std::filesystem::path& staging, const std::string& folderInside,
                               const std::string& publishedName, const std::string& companionName,
                               const WorkRecord& written, int& error)
{
    error = 0;
    if (! isPlainName (folderInside) || ! isPlainName (publishedName) || ! isPlainName (companionName)
        || publishedName == companionName)
    {
        error = EINVAL;
        return {};
    }
    // The export writes everything into the work folder, and publishes from it.
    const int workFd = ::open ((staging / stagingWorkName).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (workFd < 0)
    {
        error = errno;
        return {};
    }
    PublicationRecord record;
    record.inWorkFolder = true;
    record.publishedName = publishedName;
    record.companionName = companionName;
    int folderFd = -1;
    if ((error = identifyAt (workFd, folderInside.c_str(), record.folder)) == 0
        && (error = identifyAt (workFd, companionName.c_str(), record.companion)) == 0
        && (error = digestAt (workFd, companionName, record.companion.inode, record.companionDigest)) == 0)
    {
        record.hasCompanionDigest = true;
        folderFd = openFolderAt (workFd, folderInside.c_str());
        if (folderFd < 0)
            error = errno;
    }
    ::close (workFd);

    // Only the files the export wrote into the folder, untouched since, are
    // written down: anything else in it makes it one the clean-up never
    // takes back, whatever it is and whenever it came.
    const auto prefix = folderInside + "/";
    for (auto entry = written.entries.lower_bound (prefix);
         error == 0 && entry != written.entries.end() && entry->first.compare (0, prefix.size(), prefix) == 0; ++entry)
    {
        PublicationRecord::Entry file;
        file.name = entry->first.substr (prefix.size());
        if (! entry->second.written || identifyAt (folderFd, file.name.c_str(), file.identity) != 0
            || ! isSameUntouchedFile (entry->second.writtenAs, file.identity))
            continue;
        file.digest = entry->second.digest;
        record.entries.push_back (std::move (file));
    }
    if (folderFd >= 0)
        ::close (folderFd);
    if (error != 0)
        return {};

    auto text = record.toText();
    if (text.size() > PublicationRecord::maxBytes)
    {
        error = EFBIG;
        return {};
    }
    return text;
}

std::vector<Withdrawal> removeAbandonedStaging (const std::filesystem::path& folder) noexcept
{
    const int fd = ::open (folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const auto drive = drivesModesOf (fd);
    ::close (fd);
    return removeAbandonedStaging (folder, drive);
}

std::vector<Withdrawal> removeAbandonedStaging (const std::filesystem::path& folder, DriveModes drive) noexcept
{
    std::vector<Withdrawal> told;
    const int fd = ::open (folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return told;
    std::vector<std::string> names;
    if (listNames (fd, names))
    {
        for (const auto& name : names)
        {
            if (isHiddenWorkName (name.c_str(), templateTemporaryPrefix))
                removeTemporaryIfAbandoned (fd, name.c_str());
            else if (isHiddenWorkName (name.c_str(), exportStagingPrefix)
                     || isHiddenWorkName (name.c_str(), libraryStagingPrefix))
                removeStagingIfAbandoned (fd, name.c_str(), drive, told);
        }
    }
    ::close (fd);
    return told;
}

Withdrawal removeHeldStaging (const std::filesystem::path& folder, int held, DriveModes drive) noexcept
{
    const int parent = openParentOf (folder);
    if (parent < 0 || held < 0)
    {
        if (parent >= 0)
            ::close (parent);
        return Withdrawal::of (Withdrawal::Outcome::unresolved);
    }
    // Anything else found in an export's own staging folder stays with it,
    // for the next export's clean-up, which tells the person where it went.
    const auto withdrawal = clearStaging (parent, folder.filename().c_str(), held, Leftovers::leaveInPlace, drive);
    ::close (parent);
    return withdrawal;
}

bool removeFolderTree (const std::filesystem::path& folder) noexcept
{
    const int parent = openParentOf (folder);
    if (parent < 0)
        return false;
    const auto name = folder.filename();
    struct stat named {};
    bool removed = false;
    if (::fstatat (parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (named.st_mode))
    {
        const int fd = openSameFolderAt (parent, name.c_str(), named);
        if (fd >= 0)
        {
            removed = emptyFolder (fd, maxTreeDepth) && removeFolderName (parent, name.c_str(), fd);
            ::close (fd);
            if (removed)
                flushFolder (parent);
        }
    }
    ::close (parent);
    return removed;
}
}
