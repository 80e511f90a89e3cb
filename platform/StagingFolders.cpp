#include "platform/StagingFolders.h"

#include "platform/FileIdentity.h"
#include "platform/PublicationRecord.h"
#include "platform/TemporaryFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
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

bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** Opens a folder entry of `parent` itself, never what a link points to. */
int openFolderAt (int parent, const char* name) noexcept
{
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

/** Opens `name` in `parent` when it is still the folder `expected`. */
int openSameFolderAt (int parent, const char* name, const struct stat& expected) noexcept
{
    const int fd = openFolderAt (parent, name);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (::fstat (fd, &opened) != 0 || ! isSameFile (opened, expected))
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** Removes the name `name` from `parent` when it still leads to the open folder `fd`. */
bool removeFolderName (int parent, const char* name, int fd) noexcept
{
    struct stat opened {}, named {};
    return ::fstat (fd, &opened) == 0 && ::fstatat (parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && isSameFile (opened, named) && ::unlinkat (parent, name, AT_REMOVEDIR) == 0;
}

/** The names in an open folder but "." and "..". */
bool listNames (int folder, std::vector<std::string>& names) noexcept
{
    // A description of its own, so that reading the folder moves no position of `folder`.
    const int listingFd = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0)
        return false;
    DIR* listing = ::fdopendir (listingFd);
    if (listing == nullptr)
    {
        ::close (listingFd);
        return false;
    }
    bool listed = true;
    try
    {
        while (const auto* entry = ::readdir (listing))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
    }
    catch (...)
    {
        listed = false;
    }
    ::closedir (listing);
    return listed;
}

/** Empties an open folder: files, links and the like go as names; folders
    are emptied and removed in turn. */
bool emptyFolder (int folder, int depth) noexcept
{
    if (depth > maxTreeDepth)
        return false;
    std::vector<std::string> names;
    if (! listNames (folder, names))
        return false;

    bool complete = true;
    for (const auto& name : names)
    {
        struct stat info {};
        if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            complete = complete && errno == ENOENT;
            continue;
        }
        if (! S_ISDIR (info.st_mode))
        {
            if (::unlinkat (folder, name.c_str(), 0) != 0 && errno != ENOENT)
                complete = false;
            continue;
        }
        const int child = openSameFolderAt (folder, name.c_str(), info);
        const bool removed = child >= 0 && emptyFolder (child, depth + 1) && removeFolderName (folder, name.c_str(), child);
        if (child >= 0)
            ::close (child);
        complete = complete && removed;
    }
    return complete;
}

/** Reads the publication record of an open staging folder. False when there
    is none or it is not one of ours, whole. */
bool readPublication (int staging, PublicationRecord& record) noexcept
{
    const int fd = ::openat (staging, publicationRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    struct stat info {};
    bool readable = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
                    && uint64_t (info.st_size) <= PublicationRecord::maxBytes;
    try
    {
        if (readable)
            text.resize (size_t (info.st_size) + 1); // one more: a file grown since the look is refused
    }
    catch (...)
    {
        readable = false;
    }
    size_t size = 0;
    while (readable && size < text.size())
    {
        const auto n = ::read (fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            readable = n == 0;
            break;
        }
        size += size_t (n);
    }
    ::close (fd);
    if (! readable || size != uint64_t (info.st_size))
        return false;
    text.resize (size);
    return PublicationRecord::fromText (text, record);
}

using RecordedFiles = std::map<std::string, const FileIdentity*>;

/** Whether `name` in the open folder `fd` is a plain file of this user that
    the record names, as the export left it. */
bool isRecordedFile (int fd, const std::string& name, const RecordedFiles& recorded) noexcept
{
    FileIdentity now;
    const auto found = recorded.find (name);
    return found != recorded.end() && identifyAt (fd, name.c_str(), now) == 0 && now.type == S_IFREG
           && now.owner == ::geteuid() && isSameUntouchedFile (*found->second, now);
}

/** Removes the files `names` from the open folder `fd` and then the folder
    itself (`name` in `parent`), each only while it is still the one the
    record names. False when something that should have gone is left. */
bool removeRecordedFolder (int parent, const char* name, int fd, const std::vector<std::string>& names,
                           const RecordedFiles& recorded) noexcept
{
    for (const auto& entry : names)
    {
        if (! isRecordedFile (fd, entry, recorded))
            return true; // changed in this moment: it, and the folder, stay
        if (::unlinkat (fd, entry.c_str(), 0) != 0 && errno != ENOENT)
            return false;
    }
    // Anything put in meanwhile keeps the folder: it cannot be removed while
    // not empty, and then it is somebody's.
    if (removeFolderName (parent, name, fd))
        ::fsync (parent); // a removal a crash undid would leave the name taken
    return true;
}

/** Takes back the folder that an abandoned export published from the open
    staging folder `staging` when the export never published its companion.
    Only what the record proves the export made goes: the folder must be the
    very one it moved out and hold nothing but files it wrote, unchanged.
    False when such a folder is left that should have gone: the staging
    folder, with its record, then stays for a later clean-up. */
bool withdrawUnfinishedPublication (int parent, int staging) noexcept
{
    try
    {
        PublicationRecord record;
        if (! readPublication (staging, record))
            return true;

        // The companion is moved out of the staging folder to publish it: as
        // long as the very file is still here, the export never went through,
        // whatever has become of names beside the staging folder since.
        FileIdentity companion;
        const int lookedAtCompanion = identifyAt (staging, record.companionName.c_str(), companion);
        if (lookedAtCompanion != 0)
            return lookedAtCompanion == ENOENT;
        if (companion.type != S_IFREG || ! isSameUntouchedFile (record.companion, companion))
            return true;

        FileIdentity published;
        const int lookedAtFolder = identifyAt (parent, record.publishedName.c_str(), published);
        if (lookedAtFolder != 0)
            return lookedAtFolder == ENOENT;
        if (published.type != S_IFDIR || published.owner != ::geteuid() || ! isSameFolder (record.folder, published))
            return true; // never moved out, or not the folder the export made

        const int fd = openFolderAt (parent, record.publishedName.c_str());
        if (fd < 0)
            return false;
        struct stat opened {};
        std::vector<std::string> names;
        if (::fstat (fd, &opened) != 0 || uint64_t (opened.st_dev) != published.device
            || uint64_t (opened.st_ino) != published.inode || ! listNames (fd, names))
        {
            ::close (fd);
            return false;
        }

        // Anything in it that the export did not write, or that was changed
        // since, is somebody's: then the folder and all in it stay.
        RecordedFiles recorded;
        for (const auto& entry : record.entries)
            recorded.emplace (entry.name, &entry.identity);
        bool onlyOurs = true;
        for (const auto& name : names)
            onlyOurs = onlyOurs && isRecordedFile (fd, name, recorded);
        const bool removed = ! onlyOurs || removeRecordedFolder (parent, record.publishedName.c_str(), fd, names, recorded);
        ::close (fd);
        return removed;
    }
    catch (...)
    {
        return false;
    }
}

/** Removes one staging folder when it is ours and nobody holds it. */
void removeStagingIfAbandoned (int parent, const char* name) noexcept
{
    struct stat named {};
    if (::fstatat (parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISDIR (named.st_mode)
        || named.st_uid != ::geteuid())
        return;
    const int fd = openSameFolderAt (parent, name, named);
    if (fd < 0)
        return;

    struct stat again {};
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat (parent, name, &again, AT_SYMLINK_NOFOLLOW) == 0
        && isSameFile (again, named) && withdrawUnfinishedPublication (parent, fd) && emptyFolder (fd, 1)
        && removeFolderName (parent, name, fd))
        ::fsync (parent);
    ::close (fd); // also lets go of the lock, after the folder is gone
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
                               const std::string& publishedName, const std::string& companionName, int& error)
{
    error = 0;
    if (! isPlainName (folderInside) || ! isPlainName (publishedName) || ! isPlainName (companionName)
        || publishedName == companionName)
    {
        error = EINVAL;
        return {};
    }
    const int stagingFd = ::open (staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (stagingFd < 0)
    {
        error = errno;
        return {};
    }
    PublicationRecord record;
    record.publishedName = publishedName;
    record.companionName = companionName;
    int folderFd = -1;
    std::vector<std::string> names;
    if ((error = identifyAt (stagingFd, folderInside.c_str(), record.folder)) == 0
        && (error = identifyAt (stagingFd, companionName.c_str(), record.companion)) == 0)
    {
        folderFd = openFolderAt (stagingFd, folderInside.c_str());
        if (folderFd < 0 || ! listNames (folderFd, names))
            error = folderFd < 0 ? errno : EIO;
    }
    ::close (stagingFd);

    // Only plain files are written down: anything else in the folder makes
    // it one the clean-up never takes back.
    for (const auto& name : names)
    {
        if (error != 0)
            break;
        PublicationRecord::Entry entry;
        entry.name = name;
        error = identifyAt (folderFd, name.c_str(), entry.identity);
        if (error == 0 && entry.identity.type == S_IFREG)
            record.entries.push_back (std::move (entry));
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

void removeAbandonedStaging (const std::filesystem::path& folder) noexcept
{
    const int fd = ::open (folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<std::string> names;
    if (listNames (fd, names))
    {
        for (const auto& name : names)
        {
            if (isHiddenWorkName (name.c_str(), templateTemporaryPrefix))
                removeTemporaryIfAbandoned (fd, name.c_str());
            else if (isHiddenWorkName (name.c_str(), exportStagingPrefix)
                     || isHiddenWorkName (name.c_str(), libraryStagingPrefix))
                removeStagingIfAbandoned (fd, name.c_str());
        }
    }
    ::close (fd);
}

bool removeFolderTree (const std::filesystem::path& folder) noexcept
{
    const auto parentPath = folder.has_parent_path() ? folder.parent_path() : std::filesystem::path (".");
    const int parent = ::open (parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
            removed = emptyFolder (fd, 1) && removeFolderName (parent, name.c_str(), fd);
            ::close (fd);
            if (removed)
                ::fsync (parent);
        }
    }
    ::close (parent);
    return removed;
}
}
