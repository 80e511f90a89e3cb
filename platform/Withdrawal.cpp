#include "platform/Withdrawal.h"

#include "platform/FileIdentity.h"
#include "platform/OpenFolders.h"
#include "platform/PublicationRecord.h"
#include "platform/StagingFolders.h"
#include "platform/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
using Outcome = Withdrawal::Outcome;
using RecordedFiles = std::map<std::string, const PublicationRecord::Entry*>;

/** How many numbered names beside the published one a folder that cannot
    go back is offered, and then how many names with a random part, which
    nobody can have taken all of beforehand. */
constexpr int maxKeptNames = 100;
constexpr int maxRandomKeptNames = 16;

std::function<void (const char*)>& watcher()
{
    static std::function<void (const char*)> watching;
    return watching;
}

void step (const char* name)
{
    if (const auto& watching = watcher())
        watching (name);
}

/** A descriptor closed when it goes. */
struct OpenFd
{
    int fd = -1;
    explicit OpenFd (int opened) noexcept : fd (opened) {}
    ~OpenFd()
    {
        if (fd >= 0)
            ::close (fd);
    }
    OpenFd (const OpenFd&) = delete;
    OpenFd& operator= (const OpenFd&) = delete;
};

enum class Trust
{
    none,     // no record, or not one whole
    trusted,  // only this user can have written it
    untrusted // whole, but others may have written it
};

/** Reads the record of an open staging folder. It is trusted when only this
    user can have written it: only this user may change the folder
    (onlyThisUserMayChange, the same rule that lets a clean-up act in it),
    and the record is a plain file of this user's with no other name. A
    record that is not is read only when `evenUntrusted` asks for it, and
    then only for a name. */
Trust readRecord (int staging, PublicationRecord& record, bool evenUntrusted, DriveModes drive) noexcept
{
    struct stat folder {};
    if (::fstat (staging, &folder) != 0)
        return Trust::none;
    const bool folderOurs = onlyThisUserMayChange (folder, drive);
    if (! folderOurs && ! evenUntrusted)
        return Trust::none;

    const OpenFd file (::openat (staging, publicationRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0
        || uint64_t (info.st_size) > PublicationRecord::maxBytes)
        return Trust::none;
    const bool trusted = folderOurs && info.st_uid == ::geteuid() && info.st_nlink == 1;
    if (! trusted && ! evenUntrusted)
        return Trust::none;

    std::string text;
    try
    {
        text.resize (size_t (info.st_size) + 1); // one more: a file grown since the look is refused
    }
    catch (...)
    {
        return Trust::none;
    }
    size_t size = 0;
    while (size < text.size())
    {
        const auto n = ::read (file.fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Trust::none;
        if (n == 0)
            break;
        size += size_t (n);
    }
    if (size != uint64_t (info.st_size))
        return Trust::none;
    text.resize (size);
    if (! PublicationRecord::fromText (text, record))
        return Trust::none;
    return trusted ? Trust::trusted : Trust::untrusted;
}

/** The folder the record's companion lies in, open: the staging folder's
    work folder, a real folder of this user's, for a record of the kind
    that says so, else the staging folder itself. */
int openCompanionFolder (int staging, const PublicationRecord& record) noexcept
{
    if (! record.inWorkFolder)
        return ::fcntl (staging, F_DUPFD_CLOEXEC, 0);
    const int work = openFolderAt (staging, stagingWorkName);
    struct stat info {};
    if (work >= 0 && (::fstat (work, &info) != 0 || info.st_uid != ::geteuid()))
    {
        ::close (work);
        return -1;
    }
    return work;
}

/** Whether the staging folder still holds the very companion the record
    names, as it was written, a plain file of this user's with one name. */
bool stillHoldsCompanion (int staging, const PublicationRecord& record) noexcept
{
    const OpenFd folder (openCompanionFolder (staging, record));
    FileIdentity now;
    struct stat info {};
    return folder.fd >= 0 && identifyAt (folder.fd, record.companionName.c_str(), now) == 0 && now.type == S_IFREG
           && now.owner == ::geteuid() && isSameUntouchedFile (record.companion, now)
           && ::fstatat (folder.fd, record.companionName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
           && info.st_nlink == 1 && uint64_t (info.st_ino) == now.inode;
}

/** Whether anything has `name` in `parent`; a look that fails counts as yes. */
bool nameTaken (int parent, const std::string& name) noexcept
{
    struct stat info {};
    return ::fstatat (parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

/** Whether `name` in the open folder `fd` is a plain file of this user that
    the record names, as far as its identity tells: the same file, unchanged
    in size and times. Its bytes are another question. */
const PublicationRecord::Entry* recordedFile (int fd, const std::string& name, const RecordedFiles& recorded) noexcept
{
    FileIdentity now;
    const auto found = recorded.find (name);
    if (found == recorded.end() || identifyAt (fd, name.c_str(), now) != 0 || now.type != S_IFREG
        || now.owner != ::geteuid() || ! isSameUntouchedFile (found->second->identity, now))
        return nullptr;
    return found->second;
}

bool companionProven (int staging, const PublicationRecord& record);

/** Whether the export's companion was never published: the staging folder
    still holds the very file, and nothing has its name beside the staging
    folder (it may be the person's copy of it, finished by hand, and the
    folder then theirs), unless the export knows it failed. */
bool companionUnpublished (int parent, int staging, const PublicationRecord& record, Companion companion) noexcept
{
    return companion == Companion::knownUnpublished
           || (companionProven (staging, record) && ! nameTaken (parent, record.companionName));
}

RecordedFiles recordedFilesOf (const PublicationRecord& record)
{
    RecordedFiles recorded;
    for (const auto& entry : record.entries)
        recorded.emplace (entry.name, &entry);
    return recorded;
}

enum class Look
{
    likeOurs,
    changed, // the very folder, no longer as the export made it
    notOurs,
    gone,
    failed
};

/** Whether `names`, what a folder holds, are all the record's files. Where
    the drive tells no incarnation of a folder, only the number that a later
    folder may get again, a folder holding less than the export wrote is not
    taken for its own either. */
bool holdsRecordedNames (const std::vector<std::string>& names, const PublicationRecord& record)
{
    return record.folder.tellsIncarnation() || names.size() == record.entries.size();
}

/** A look in the open at the published folder, only to leave alone, without
    moving it, what is plainly not the export's folder. */
Look lookAtPublished (int parent, const PublicationRecord& record)
{
    FileIdentity published;
    if (const int looked = identifyAt (parent, record.publishedName.c_str(), published); looked != 0)
        return looked == ENOENT ? Look::gone : Look::failed;
    if (published.type != S_IFDIR || published.owner != ::geteuid() || ! isSameFolder (record.folder, published))
        return Look::notOurs;

    const OpenFd folder (openFolderAt (parent, record.publishedName.c_str()));
    std::vector<std::string> names;
    if (folder.fd < 0 || ! listNames (folder.fd, names))
        return Look::failed;
    const auto recorded = recordedFilesOf (record);
    for (const auto& name : names)
        if (recordedFile (folder.fd, name, recorded) == nullptr)
            return Look::changed;
    return holdsRecordedNames (names, record) ? Look::likeOurs : Look::changed;
}

/** renameat2 with RENAME_NOREPLACE; where the file system lacks it (FUSE
    drives such as exFAT and NTFS), a look and a plain rename. That leaves
    open the instant between the two: a file made at the name in it is
    replaced, and a folder made there is replaced while it is empty. Such a
    drive offers nothing narrower: it refuses hard links too. */
int moveWithoutReplacing (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (::renameat2 (fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    struct stat existing {};
    if (::fstatat (toFolder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    if (::renameat (fromFolder, from, toFolder, to) != 0)
        return errno == ENOTEMPTY ? EEXIST : errno;
    return 0;
}

/** Whether `name` in the open folder `folder` is the very plain file
    `identity` tells, holding the bytes `digest` was taken of. */
bool holdsRecordedBytes (int folder, const std::string& name, const FileIdentity& identity, const FileDigest& digest)
{
    const OpenFd file (::openat (folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    FileDigest now;
    return file.fd >= 0 && ::fstat (file.fd, &info) == 0 && S_ISREG (info.st_mode)
           && uint64_t (info.st_dev) == identity.device && uint64_t (info.st_ino) == identity.inode
           && digestOfFile (file.fd, digest.from, now) == 0 && now == digest;
}

/** Proves, in private, that the folder `name` in `staging`, open as
    `withdrawn`, is the very folder the record names, holding nothing but its
    files, each the very file with its recorded bytes. Fills `names` with
    what it holds. */
bool proveWithdrawn (int staging, const char* name, int withdrawn, const PublicationRecord& record,
                     std::vector<std::string>& names)
{
    FileIdentity folder;
    struct stat opened {};
    if (identifyAt (staging, name, folder) != 0 || folder.type != S_IFDIR || folder.owner != ::geteuid()
        || ! isSameFolder (record.folder, folder) || ::fstat (withdrawn, &opened) != 0
        || uint64_t (opened.st_dev) != folder.device || uint64_t (opened.st_ino) != folder.inode
        || ! listNames (withdrawn, names) || ! holdsRecordedNames (names, record))
        return false;

    const auto recorded = recordedFilesOf (record);
    for (const auto& name : names)
    {
        const auto* entry = recordedFile (withdrawn, name, recorded);
        if (entry == nullptr || ! holdsRecordedBytes (withdrawn, name, entry->identity, entry->digest))
            return false;
    }
    return true;
}

/** Whether the staging folder holds the very companion the record names,
    with the bytes the export wrote: only then is it the export's to remove.
    A record of the kind that keeps no digest of it can tell only that it is
    the very file, untouched in size and times; the clean-up says what went
    by that. */
bool companionProven (int staging, const PublicationRecord& record)
{
    if (! stillHoldsCompanion (staging, record))
        return false;
    if (! record.hasCompanionDigest)
        return true;
    const OpenFd folder (openCompanionFolder (staging, record));
    return folder.fd >= 0 && holdsRecordedBytes (folder.fd, record.companionName, record.companion, record.companionDigest);
}

/** Eight random hexadecimal digits. */
std::string randomTag()
{
    uint32_t value = 0;
    if (::getrandom (&value, sizeof (value), 0) != sizeof (value))
    {
        struct timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        value = uint32_t (now.tv_nsec) ^ uint32_t (::getpid()) * 2654435761u;
    }
    char text[9];
    std::snprintf (text, sizeof (text), "%08x", value);
    return text;
}

/** Moves `from`, in the staging folder, out beside it as `name`, or, when
    that is taken, as a kept name beside that (keptName). Returns 0 and the
    name it got in `placedAs`, or the errno of the last move tried. */
int moveBeside (int parent, int staging, const char* from, const std::string& name, std::string& placedAs)
{
    int moved = moveWithoutReplacing (staging, from, parent, name.c_str());
    if (moved == 0)
        placedAs = name;

    const auto reported = ::fpathconf (parent, _PC_NAME_MAX);
    const size_t limit = reported > 0 ? std::min<size_t> (size_t (reported), NAME_MAX) : NAME_MAX;
    for (int n = 1; moved == EEXIST && n <= maxKeptNames + maxRandomKeptNames; ++n)
    {
        const auto tag = n == 1 ? std::string ("kept")
                         : n <= maxKeptNames ? "kept " + std::to_string (n)
                                             : "kept " + randomTag();
        const auto kept = keptName (name, tag, limit);
        moved = moveWithoutReplacing (staging, from, parent, kept.c_str());
        if (moved == 0)
            placedAs = kept;
    }
    if (moved == 0)
    {
        flushFolder (parent);
        flushFolder (staging);
    }
    return moved;
}

/** Puts the withdrawn folder back where it was, or, when its name has been
    taken meanwhile, beside it under a new one. What cannot go back stays
    withdrawn, and the outcome says so. */
Withdrawal putBack (int parent, int staging, const std::string& publishedName)
{
    step ("put back");
    Withdrawal result;
    if (const int moved = moveBeside (parent, staging, withdrawnName, publishedName, result.placedAs); moved != 0)
    {
        result.outcome = Outcome::hidden; // it stays in the staging folder, which stays
        result.error = moved;
    }
    else
        result.outcome = result.placedAs == publishedName ? Outcome::putBack : Outcome::keptAside;
    return result;
}

/** Removes the files `names` from the open folder `folder`, stopping at the
    first that cannot go. Returns 0, or that errno; `removedAny` tells
    whether any went. */
int removeFiles (int folder, const std::vector<std::string>& names, bool& removedAny)
{
    removedAny = false;
    for (const auto& name : names)
    {
        if (::unlinkat (folder, name.c_str(), 0) == 0)
            removedAny = true;
        else if (errno != ENOENT)
            return errno;
    }
    return 0;
}

/** Whether the open folder holds anything but `names`: what someone put
    into it meanwhile. A look that fails counts as no. */
bool holdsMoreThan (int folder, const std::vector<std::string>& names)
{
    std::vector<std::string> now;
    if (! listNames (folder, now))
        return false;
    for (const auto& name : now)
        if (std::find (names.begin(), names.end(), name) == names.end())
            return true;
    return false;
}

/** Removes the proven folder and what it holds from the staging folder.
    When something has been put into it meanwhile, or a file of it cannot
    go, what is left is not the export's to remove: it goes back. */
Withdrawal removeWithdrawn (int parent, int staging, int withdrawn, const std::vector<std::string>& names,
                            const std::string& publishedName)
{
    step ("remove");
    bool emptied = false;
    int failed = removeFiles (withdrawn, names, emptied);
    if (failed == 0)
    {
        step ("remove folder");
        if (removeFolderName (staging, withdrawnName, withdrawn))
        {
            flushFolder (staging);
            Withdrawal removed;
            removed.outcome = Outcome::removed;
            return removed;
        }
        failed = errno;
    }
    // Only what is there now tells whether someone put something in: a
    // removal refused for another reason is said as that.
    const bool addedTo = holdsMoreThan (withdrawn, names);
    auto back = putBack (parent, staging, publishedName);
    back.emptied = emptied;
    back.addedTo = addedTo;
    back.removalError = addedTo ? 0 : failed;
    return back;
}

/** Puts back a withdrawn folder whose record can no longer be trusted: it
    cannot be proven the export's, and its record's name is used only when
    it is publishable and the folder is this user's. The outcome always
    tells which name it went back under. */
Withdrawal putBackUnproven (int parent, int staging, const std::string& recordedName)
{
    FileIdentity folder;
    Withdrawal result;
    if (! isPublishableName (recordedName))
    {
        result.outcome = Outcome::hidden;
        result.refusal = Withdrawal::Refusal::noName;
    }
    else if (identifyAt (staging, withdrawnName, folder) != 0 || folder.type != S_IFDIR || folder.owner != ::geteuid())
    {
        result.outcome = Outcome::hidden;
        result.refusal = Withdrawal::Refusal::notThisUsers;
    }
    else
        result = putBack (parent, staging, recordedName);
    result.unproven = true;
    return result;
}

/** The very folder the record names, found beside, but not as the export
    made it: it stays there as it is. */
Withdrawal leftBeside (const PublicationRecord& record)
{
    Withdrawal result;
    result.outcome = Outcome::leftBeside;
    result.name = record.publishedName;
    result.placedAs = record.publishedName;
    return result;
}

/** Everything withdrawPublication decides, but the last look at whether a
    folder is still withdrawn. */
Withdrawal decide (int parent, int staging, Companion companion, DriveModes drive)
{
    // Whoever else may change the staging folder can swap what is moved out
    // of it by name, or rename what is to stay: nothing in it is touched.
    if (! onlyThisUserMayChange (staging, drive))
        return { Outcome::shared, {} };

    struct stat pending {};
    const bool withdrawnBefore = ::fstatat (staging, withdrawnName, &pending, AT_SYMLINK_NOFOLLOW) == 0;
    if (! withdrawnBefore && errno != ENOENT)
        return { Outcome::unresolved, {} };

    PublicationRecord record;
    const auto trust = readRecord (staging, record, withdrawnBefore, drive);
    if (trust != Trust::trusted)
    {
        if (! withdrawnBefore)
            return { Outcome::none, {} };
        // An earlier try took it out of sight, and nothing can prove it the
        // export's now: it goes back, as it is.
        auto back = putBackUnproven (parent, staging, trust == Trust::untrusted ? record.publishedName : std::string());
        back.foundWithdrawn = true;
        return back;
    }

    if (! withdrawnBefore)
    {
        // The companion is moved out of the staging folder to publish it:
        // as long as the very file is still here, the export never went
        // through.
        if (! companionUnpublished (parent, staging, record, companion))
            return { Outcome::none, {} };
        switch (lookAtPublished (parent, record))
        {
            case Look::likeOurs: break;
            case Look::changed: return leftBeside (record);
            case Look::failed: return { Outcome::unresolved, {} };
            case Look::notOurs:
            case Look::gone: return { Outcome::none, {} };
        }

        step ("move in");
        if (const int moved = moveWithoutReplacing (parent, record.publishedName.c_str(), staging, withdrawnName);
            moved != 0)
        {
            // Gone meanwhile, or a folder that cannot be moved (a mount
            // point, one the person made read-only): it stays where it is.
            const bool lasting = moved == ENOENT || moved == EXDEV || moved == EACCES || moved == EPERM
                                 || moved == EBUSY || moved == ENOTDIR || moved == EISDIR;
            return { lasting ? Outcome::none : Outcome::unresolved, {} };
        }
        // On the disk before anything is decided: a crash from here on
        // leaves it in the staging folder, where the next try finds it.
        flushFolder (staging);
        flushFolder (parent);
    }

    step ("prove");
    const OpenFd withdrawn (openFolderAt (staging, withdrawnName));
    std::vector<std::string> names;
    const bool unpublished = withdrawn.fd >= 0 && companionUnpublished (parent, staging, record, companion);
    const bool proven = unpublished && proveWithdrawn (staging, withdrawnName, withdrawn.fd, record, names);
    FileIdentity found;
    const bool veryFolder = identifyAt (staging, withdrawnName, found) == 0 && found.type == S_IFDIR
                            && isSameFolder (record.folder, found);
    auto result = proven ? removeWithdrawn (parent, staging, withdrawn.fd, names, record.publishedName)
                         : putBack (parent, staging, record.publishedName);
    // The export's very folder, back as it was found but not proven: from
    // now on it is the person's, and its name stays taken until they remove
    // it, which they are told once.
    if (unpublished && veryFolder && result.outcome == Outcome::putBack && ! result.emptied && ! withdrawnBefore)
        result = leftBeside (record);
    if (result.outcome == Outcome::removed && ! record.hasCompanionDigest)
    {
        result.withoutProjectDigest = true;
        result.companionName = record.companionName;
    }
    result.name = record.publishedName;
    result.foundWithdrawn = withdrawnBefore;
    return result;
}
}

bool isPublishableName (const std::string& name) noexcept
{
    const std::string suffix = publishedFolderSuffix;
    if (! isPlainName (name) || name.size() <= suffix.size() || name[0] == '.'
        || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return std::none_of (name.begin(), name.end(), [] (char c) { return uint8_t (c) < 0x20 || c == 0x7f; });
}

bool isWorkFileName (const std::string& name) noexcept
{
    const auto endsWith = [&name] (const char* suffix)
    {
        const size_t length = std::strlen (suffix);
        return name.size() > length && name.compare (name.size() - length, length, suffix) == 0;
    };
    static constexpr const char* instruments[] = { ".nsmpproj", ".dspreset", ".sf2", ".X7L", ".X8L" };
    return std::any_of (std::begin (instruments), std::end (instruments), endsWith) || name == "yamaha.spool"
           || name == "merge.bin" || isHiddenWorkName (name.c_str(), ".quillmere-");
}

bool isMediaFileName (const std::string& name) noexcept
{
    return (name.size() > 4 && name.compare (name.size() - 4, 4, ".wav") == 0) || name.rfind ("existing_", 0) == 0
           || name == "Quillmere_Design.png";
}

namespace
{
/** The name something found in a staging folder goes out under: its own,
    without leading dots and with every control character as '_', so that
    the person sees it where the note says it is. */
std::string visibleName (const std::string& name)
{
    auto visible = name.substr (std::min (name.find_first_not_of ('.'), name.size()));
    for (auto& c : visible)
        if (uint8_t (c) < 0x20 || c == 0x7f)
            c = '_';
    return visible.empty() ? std::string ("Leftover") : visible;
}

/** Removes the folder `name` of the staging folder when it is the very
    folder the record names, proven the export's own. */
bool removeIfProven (int staging, const std::string& name, const PublicationRecord& record)
{
    const OpenFd folder (openFolderAt (staging, name.c_str()));
    std::vector<std::string> names;
    bool removedAny = false;
    if (folder.fd < 0 || ! proveWithdrawn (staging, name.c_str(), folder.fd, record, names)
        || removeFiles (folder.fd, names, removedAny) != 0)
        return false;
    return removeFolderName (staging, name.c_str(), folder.fd);
}

/** Whether `name` in the staging folder is the very folder the record names. */
bool isRecordedFolder (int staging, const std::string& name, const PublicationRecord& record)
{
    FileIdentity found;
    return identifyAt (staging, name.c_str(), found) == 0 && found.type == S_IFDIR && isSameFolder (record.folder, found);
}

/** Brings something the export did not write out beside the staging
    folder, under `outside` or a kept name beside that, and tells where in
    `found`; or, with Leftovers::leaveInPlace, leaves it where it is.
    Returns whether it is out. */
bool moveOutLeftover (int parent, int from, const std::string& name, const std::string& outside, Leftovers leftovers,
                      std::vector<Leftover>& found)
{
    if (leftovers == Leftovers::leaveInPlace)
        return false;
    Leftover leftover;
    leftover.name = name;
    leftover.error = moveBeside (parent, from, name.c_str(), outside, leftover.placedAs);
    const bool out = leftover.error == 0;
    found.push_back (std::move (leftover));
    return out;
}

/** Removes the media folder `name` of the work folder with the files an
    export writes into one; anything else keeps it there. */
bool removeMediaFolder (int work, const std::string& name, const struct stat& info)
{
    const OpenFd media (openSameFolderAt (work, name.c_str(), info));
    std::vector<std::string> names;
    if (media.fd < 0 || ! listNames (media.fd, names))
        return false;
    for (const auto& file : names)
    {
        struct stat entry {};
        if (::fstatat (media.fd, file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (entry.st_mode)
            && isMediaFileName (file))
            ::unlinkat (media.fd, file.c_str(), 0);
    }
    return removeFolderName (work, name.c_str(), media.fd);
}

/** Clears the work folder of the staging folder, when it is a real folder
    only this user may change, name by name: the files an export writes
    there (isWorkFileName) and its media folders with their media files go;
    anything else is a leftover. A record that names its companion there
    proves it the export's first: a companion changed since it was written
    goes out beside its published media as a leftover. */
bool clearWorkFolder (int parent, int staging, const PublicationRecord* record, Leftovers leftovers,
                      DriveModes drive, std::vector<Leftover>& found)
{
    struct stat info {};
    if (::fstatat (staging, stagingWorkName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (! S_ISDIR (info.st_mode) || ! onlyThisUserMayChange (info, drive))
        return false; // what others may put into it is not the export's to remove
    const OpenFd work (openSameFolderAt (staging, stagingWorkName, info));
    std::vector<std::string> names;
    if (work.fd < 0 || ! listNames (work.fd, names))
        return false;
    std::sort (names.begin(), names.end()); // the note tells them in this order

    // A project goes out only with its media: while the media folder is
    // still in the work folder, nothing of the export was ever published.
    struct stat companion {}, media {};
    bool clear = true;
    std::string changedCompanion;
    if (record != nullptr && record->inWorkFolder
        && ::fstatat (work.fd, record->companionName.c_str(), &companion, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstatat (work.fd, record->publishedName.c_str(), &media, AT_SYMLINK_NOFOLLOW) != 0
        && ! companionProven (staging, *record))
    {
        changedCompanion = record->companionName;
        clear = moveOutLeftover (parent, work.fd, changedCompanion, visibleName (changedCompanion), leftovers, found);
    }

    for (const auto& name : names)
    {
        if (name == changedCompanion)
            continue; // out beside, or where it was when it could not go

        struct stat entry {};
        if (::fstatat (work.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        {
            clear = clear && errno == ENOENT;
            continue;
        }
        if (S_ISREG (entry.st_mode) && entry.st_uid == ::geteuid() && isWorkFileName (name))
        {
            if (::unlinkat (work.fd, name.c_str(), 0) != 0 && errno != ENOENT)
                clear = false;
            continue;
        }
        if (S_ISDIR (entry.st_mode) && entry.st_uid == ::geteuid() && isPublishableName (name)
            && removeMediaFolder (work.fd, name, entry))
            continue;
        clear = moveOutLeftover (parent, work.fd, name, visibleName (name), leftovers, found) && clear;
    }
    return clear && removeFolderName (staging, stagingWorkName, work.fd);
}

// The staging folder is cleared name by name. Each name is one of the few
// its export writes there, and goes only as that: what an export writes
// into the work folder, whose contents nobody ever saw; the record, last;
// and, in a staging folder an earlier version laid out without a work
// folder, the companion and the media folder the record names, each only
// once proven the export's own.
// Everything else was put or renamed there by someone, most likely by the
// person after a note sent them to the folder: it is never removed, only
// moved out where they see it, or left where it is for a clean-up that can
// tell them.
bool clearContents (int parent, int staging, Leftovers leftovers, DriveModes drive, std::vector<Leftover>& found)
{
    PublicationRecord record;
    const bool trusted = readRecord (staging, record, false, drive) == Trust::trusted;
    const bool earlierLayout = trusted && ! record.inWorkFolder;
    std::vector<std::string> names;
    if (! listNames (staging, names))
        return false;
    std::sort (names.begin(), names.end()); // the note tells them in this order

    bool clear = true;
    for (const auto& name : names)
    {
        struct stat info {};
        if (::fstatat (staging, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            clear = clear && errno == ENOENT;
            continue;
        }
        if (name == publicationRecordName && S_ISREG (info.st_mode))
            continue; // last, once nothing else is left
        if (name == stagingWorkName && S_ISDIR (info.st_mode))
        {
            clear = clearWorkFolder (parent, staging, trusted ? &record : nullptr, leftovers, drive, found) && clear;
            continue;
        }
        if (earlierLayout && name == record.companionName && companionProven (staging, record))
        {
            if (::unlinkat (staging, name.c_str(), 0) != 0 && errno != ENOENT)
                clear = false;
            continue;
        }
        if (earlierLayout && name == record.publishedName && removeIfProven (staging, name, record))
            continue;

        const auto outside = trusted && isRecordedFolder (staging, name, record) ? record.publishedName : visibleName (name);
        clear = moveOutLeftover (parent, staging, name, outside, leftovers, found) && clear;
    }

    // Something put in meanwhile stays with the record, for a later look.
    std::vector<std::string> left;
    if (! clear || ! listNames (staging, left)
        || (! left.empty() && (left.size() != 1 || left[0] != publicationRecordName)))
        return false;
    if (! left.empty() && ::unlinkat (staging, publicationRecordName, 0) != 0 && errno != ENOENT)
        return false;
    flushFolder (staging);
    return true;
}
}

bool clearStagingFolder (int parent, int staging, Leftovers leftovers, DriveModes drive,
                         std::vector<Leftover>& found) noexcept
{
    try
    {
        return onlyThisUserMayChange (staging, drive) && clearContents (parent, staging, leftovers, drive, found);
    }
    catch (...)
    {
        return false;
    }
}

std::string keptName (const std::string& name, const std::string& tag, size_t limit)
{
    const std::string suffix = " (" + tag + ")";
    auto cut = std::min (name.size(), limit > suffix.size() ? limit - suffix.size() : size_t (0));
    while (cut > 0 && cut < name.size() && (uint8_t (name[cut]) & 0xc0) == 0x80)
        --cut;
    return name.substr (0, cut) + suffix;
}

Withdrawal withdrawPublication (int parent, int staging, const std::string& stagingName, DriveModes drive,
                                Companion companion) noexcept
{
    Withdrawal result;
    try
    {
        result = decide (parent, staging, companion, drive);
    }
    catch (...)
    {
        result = { Outcome::unresolved, {} };
    }

    // Whatever came of it, a folder still withdrawn is out of the person's
    // sight: the outcome says so, and where.
    struct stat left {};
    if (result.outcome != Outcome::shared && ::fstatat (staging, withdrawnName, &left, AT_SYMLINK_NOFOLLOW) == 0)
        result.outcome = Outcome::hidden;
    try
    {
        result.stagingName = stagingName;
    }
    catch (...)
    {
    }
    return result;
}

void watchWithdrawals (std::function<void (const char* step)> watching)
{
    watcher() = std::move (watching);
}
}
