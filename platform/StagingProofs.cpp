#include "platform/StagingProofs.h"

#include "platform/DriveTraits.h"
#include "platform/FileDigest.h"
#include "platform/OpenFolders.h"
#include "platform/StagingFolders.h"
#include "platform/Withdrawal.h"

#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
using RecordedFiles = std::map<std::string, const PublicationRecord::Entry*>;

RecordedFiles recordedFilesOf (const PublicationRecord& record)
{
    RecordedFiles recorded;
    for (const auto& entry : record.entries)
        recorded.emplace (entry.name, &entry);
    return recorded;
}

/** Reads a whole record file `name` of the open staging folder into `text`
    when it is a plain file of no more than `maxBytes`; `trusted` tells
    whether only this user can have written it. */
bool readRecordFile (int staging, const char* name, size_t maxBytes, bool folderOurs, std::string& text, bool& trusted) noexcept
{
    const OpenFd file (::openat (staging, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0
        || uint64_t (info.st_size) > maxBytes)
        return false;
    trusted = folderOurs && info.st_uid == ::geteuid() && info.st_nlink == 1;
    try
    {
        text.resize (size_t (info.st_size) + 1); // one more: a file grown since the look is refused
    }
    catch (...)
    {
        return false;
    }
    size_t size = 0;
    while (size < text.size())
    {
        const auto n = ::read (file.fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        size += size_t (n);
    }
    if (size != uint64_t (info.st_size))
        return false;
    text.resize (size);
    return true;
}

/** Whether a plain file of this user, `now`, is the recorded one as far as
    the drive tells without reading its bytes: the very file, untouched,
    where identities last; of the recorded size where they may not. */
bool looksRecorded (const FileIdentity& recorded, const FileIdentity& now, const StagingDrive& drive) noexcept
{
    if (now.type != S_IFREG || now.owner != ::geteuid())
        return false;
    return drive.identityLasts ? isSameUntouchedFile (recorded, now) : recorded.size == now.size;
}

/** Whether `name` in the open folder `folder` is a plain file the record
    names, as far as looksRecorded tells. Its bytes are another question. */
const PublicationRecord::Entry* recordedFile (int folder, const std::string& name, const RecordedFiles& recorded,
                                              const StagingDrive& drive) noexcept
{
    FileIdentity now;
    const auto found = recorded.find (name);
    if (found == recorded.end() || identifyAt (folder, name.c_str(), now) != 0
        || ! looksRecorded (found->second->identity, now, drive))
        return nullptr;
    return found->second;
}

/** Whether the plain file `name` of the open folder, open on its own, holds
    the bytes `digest` was taken of, and is the file looked at: the recorded
    one where identities last, else one of the recorded size. */
bool holdsRecordedBytes (int folder, const std::string& name, const FileIdentity& identity, const FileDigest& digest,
                         const StagingDrive& drive)
{
    const OpenFd file (::openat (folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    FileDigest now;
    if (file.fd < 0 || ::fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    const bool same = drive.identityLasts
                          ? uint64_t (info.st_dev) == identity.device && uint64_t (info.st_ino) == identity.inode
                          : uint64_t (info.st_size) == identity.size;
    return same && digestOfFile (file.fd, digest.from, now) == 0 && now == digest;
}

/** Whether `names`, what a folder holds, are all the record's files. Where
    the drive tells no incarnation of a folder that lasts, only what it
    holds can say it is the export's, and a folder holding less than the
    export wrote is not taken for its own either. */
bool holdsRecordedNames (const std::vector<std::string>& names, const PublicationRecord& record,
                         const StagingDrive& drive) noexcept
{
    return (drive.identityLasts && record.folder.tellsIncarnation()) || names.size() == record.entries.size();
}

/** Whether a folder, open as `folder`, holds every file the record names,
    as looksRecorded tells; `others` tells whether it holds anything else. */
bool holdsEveryRecordedFile (int folder, const PublicationRecord& record, const StagingDrive& drive, bool& others)
{
    std::vector<std::string> names;
    if (! listNames (folder, names))
        return false;
    const auto recorded = recordedFilesOf (record);
    size_t found = 0;
    others = false;
    for (const auto& name : names)
    {
        if (recordedFile (folder, name, recorded, drive) != nullptr)
            ++found;
        else
            others = true;
    }
    return found == record.entries.size();
}

/** Whether the staging folder still holds the very companion the record
    names, as it was written, a plain file of this user's with one name. */
bool stillHoldsCompanion (int companionFolder, const PublicationRecord& record, const StagingDrive& drive) noexcept
{
    FileIdentity now;
    struct stat info {};
    // A companion without a digest has nothing but its identity to prove it.
    const bool byIdentity = drive.identityLasts || ! record.hasCompanionDigest;
    return identifyAt (companionFolder, record.companionName.c_str(), now) == 0 && now.type == S_IFREG
           && now.owner == ::geteuid()
           && (byIdentity ? isSameUntouchedFile (record.companion, now) : record.companion.size == now.size)
           && ::fstatat (companionFolder, record.companionName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
           && info.st_nlink == 1 && uint64_t (info.st_ino) == now.inode;
}

/** The folder the record's companion lies in, open: the work folder for a
    record of the kind that says so, else the staging folder itself. */
int openCompanionFolder (int staging, const PublicationRecord& record, const StagingDrive& drive) noexcept
{
    return record.inWorkFolder ? openWorkFolder (staging, drive) : ::fcntl (staging, F_DUPFD_CLOEXEC, 0);
}
}

OpenFd::~OpenFd()
{
    if (fd >= 0)
        ::close (fd);
}

StagingDrive StagingDrive::of (int staging, DriveModes modes) noexcept
{
    return { modes, driveTraitsOf (staging).identityOutlivesMount };
}

Trust readRecord (int staging, PublicationRecord& record, RecordRead read, const StagingDrive& drive) noexcept
{
    struct stat folder {};
    if (::fstat (staging, &folder) != 0)
        return Trust::none;
    const bool folderOurs = onlyThisUserMayChange (folder, drive.modes);
    if (! folderOurs && read == RecordRead::trustedOnly)
        return Trust::none;
    std::string text;
    bool trusted = false;
    if (! readRecordFile (staging, publicationRecordName, PublicationRecord::maxBytes, folderOurs, text, trusted)
        || (! trusted && read == RecordRead::trustedOnly) || ! PublicationRecord::fromText (text, record))
        return Trust::none;
    return trusted ? Trust::trusted : Trust::untrusted;
}

bool readWorkRecord (int staging, WorkRecord& record, const StagingDrive& drive) noexcept
{
    std::string text;
    bool trusted = false;
    return onlyThisUserMayChange (staging, drive.modes)
           && readRecordFile (staging, workRecordName, WorkRecord::maxBytes, true, text, trusted) && trusted
           && WorkRecord::fromText (text, record);
}

int openWorkFolder (int staging, const StagingDrive& drive) noexcept
{
    const int work = openFolderAt (staging, stagingWorkName);
    if (work >= 0 && ! onlyThisUserMayChange (work, drive.modes))
    {
        ::close (work);
        return -1;
    }
    return work;
}

bool mayBeSameFolder (const FileIdentity& recorded, const FileIdentity& now, const StagingDrive& drive) noexcept
{
    if (now.type != S_IFDIR || now.owner != ::geteuid())
        return false;
    // Without identities that last (exfat-fuse also renumbers a folder it
    // let go of while mounted), only what the folder holds can tell.
    return ! drive.identityLasts || isSameFolder (recorded, now);
}

bool companionProven (int staging, const PublicationRecord& record, const StagingDrive& drive)
{
    const OpenFd folder (openCompanionFolder (staging, record, drive));
    if (folder.fd < 0 || ! stillHoldsCompanion (folder.fd, record, drive))
        return false;
    return ! record.hasCompanionDigest
           || holdsRecordedBytes (folder.fd, record.companionName, record.companion, record.companionDigest, drive);
}

Look lookAtPublished (int parent, const PublicationRecord& record, const StagingDrive& drive)
{
    FileIdentity published;
    if (const int looked = identifyAt (parent, record.publishedName.c_str(), published); looked != 0)
        return looked == ENOENT ? Look::gone : Look::failed;
    if (! mayBeSameFolder (record.folder, published, drive))
        return Look::notOurs;

    const OpenFd folder (openFolderAt (parent, record.publishedName.c_str()));
    bool others = false;
    if (folder.fd < 0)
        return Look::failed;
    const bool holdsEvery = holdsEveryRecordedFile (folder.fd, record, drive, others);
    if (! drive.identityLasts)
        // Only the files the export wrote tell its folder: one without them
        // all is a folder the person made at the name.
        return ! holdsEvery ? Look::notOurs : others ? Look::changed : Look::likeOurs;
    if (others)
        return Look::changed;
    std::vector<std::string> names;
    if (! listNames (folder.fd, names))
        return Look::failed;
    return holdsRecordedNames (names, record, drive) ? Look::likeOurs : Look::changed;
}

bool proveWithdrawn (int staging, const char* name, int withdrawn, const PublicationRecord& record,
                     const StagingDrive& drive, std::vector<std::string>& names)
{
    FileIdentity folder;
    struct stat opened {};
    if (identifyAt (staging, name, folder) != 0 || ! mayBeSameFolder (record.folder, folder, drive)
        || ::fstat (withdrawn, &opened) != 0 || uint64_t (opened.st_dev) != folder.device
        || uint64_t (opened.st_ino) != folder.inode || ! listNames (withdrawn, names)
        || ! holdsRecordedNames (names, record, drive))
        return false;

    const auto recorded = recordedFilesOf (record);
    for (const auto& file : names)
    {
        const auto* entry = recordedFile (withdrawn, file, recorded, drive);
        if (entry == nullptr || ! holdsRecordedBytes (withdrawn, file, entry->identity, entry->digest, drive))
            return false;
    }
    return true;
}

bool isRecordedFolder (int staging, const std::string& name, const PublicationRecord& record, const StagingDrive& drive)
{
    FileIdentity found;
    if (identifyAt (staging, name.c_str(), found) != 0 || ! mayBeSameFolder (record.folder, found, drive))
        return false;
    if (drive.identityLasts)
        return true;
    const OpenFd folder (openFolderAt (staging, name.c_str()));
    bool others = false;
    return folder.fd >= 0 && holdsEveryRecordedFile (folder.fd, record, drive, others);
}

bool workFileProven (int folder, const std::string& name, const WorkRecord::Entry& entry, const StagingDrive& drive)
{
    FileIdentity now;
    if (identifyAt (folder, name.c_str(), now) != 0 || now.type != S_IFREG || now.owner != ::geteuid())
        return false;
    if (entry.written)
        return looksRecorded (entry.writtenAs, now, drive)
               && holdsRecordedBytes (folder, name, entry.writtenAs, entry.digest, drive);
    // Stopped while it was written: nothing but the incarnation the export
    // made can tell it, and only one that outlives a later file at its name
    // (a handle, which carries the inode's generation, or a birth time).
    return entry.made && entry.madeAs.tellsIncarnation() && isSameFolder (entry.madeAs, now);
}
}
