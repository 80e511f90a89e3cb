#include "platform/StagingClear.h"

#include "platform/OpenFolders.h"
#include "platform/StagingFolders.h"
#include "platform/StagingMoves.h"
#include "platform/StagingProofs.h"
#include "platform/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every removal here follows the proof that the export made what it
// removes: a name alone never decides. What cannot be proven is moved out
// beside the staging folder, where the person sees it, and said; or, in an
// export's own clean-up, which has nobody to tell, left where it is for the
// next export's.

namespace quillmere::platform
{
namespace
{
/** One clear of one staging folder. */
class Clear
{
public:
    Clear (int parent, int staging, Leftovers leftovers, const StagingDrive& drive, std::vector<Leftover>& found)
        : parent (parent), staging (staging), leftovers (leftovers), drive (drive), found (found)
    {
    }

    bool contents();

private:
    int parent, staging;
    Leftovers leftovers;
    const StagingDrive& drive;
    std::vector<Leftover>& found;
    PublicationRecord record;
    bool trusted = false;
    WorkRecord made;
    bool madeKnown = false;

    /** Brings `name` of the open folder `from` out beside the staging
        folder whole, under `outside` or a kept name beside that, and tells
        where; or, with Leftovers::leaveInPlace, leaves it. Whether it is out. */
    bool moveOut (int from, const std::string& name, const std::string& outside)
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

    /** The work record's entry of `path`, when it names it. */
    const WorkRecord::Entry* entryOf (const std::string& path) const
    {
        if (! madeKnown)
            return nullptr;
        const auto entry = made.entries.find (path);
        return entry == made.entries.end() ? nullptr : &entry->second;
    }

    /** Removes the file `name` of `folder` (at `path` in the work folder)
        once proven the export's; anything else goes out. */
    bool clearFile (int folder, const std::string& name, const std::string& path)
    {
        if (const auto* entry = entryOf (path); entry != nullptr && workFileProven (folder, name, *entry, drive))
            return ::unlinkat (folder, name.c_str(), 0) == 0 || errno == ENOENT;
        return moveOut (folder, name, visibleName (name));
    }

    bool workEntry (int work, const std::string& name);
    bool workSubfolder (int work, const std::string& name, const struct stat& info, const WorkRecord::Entry& entry);
    bool projectWithoutItsBytes (int work, std::set<std::string>& handled);
    bool workFolder();
};

bool Clear::workSubfolder (int work, const std::string& name, const struct stat& info, const WorkRecord::Entry& entry)
{
    // A folder the export did not make, put at the name of one it made,
    // goes out whole, as anything else the person put there.
    FileIdentity now;
    if (! entry.made || identifyAt (work, name.c_str(), now) != 0
        || ! mayBeSameFolder (entry.madeAs, now, drive))
        return moveOut (work, name, visibleName (name));

    const OpenFd folder (openSameFolderAt (work, name.c_str(), info));
    std::vector<std::string> names;
    if (folder.fd < 0 || ! listNames (folder.fd, names))
        return false;
    std::sort (names.begin(), names.end()); // the note tells them in this order
    bool clear = true;
    for (const auto& file : names)
    {
        struct stat entryInfo {};
        if (::fstatat (folder.fd, file.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0)
        {
            clear = clear && errno == ENOENT;
            continue;
        }
        clear = (S_ISREG (entryInfo.st_mode) ? clearFile (folder.fd, file, name + "/" + file)
                                              : moveOut (folder.fd, file, visibleName (file)))
                && clear;
    }
    // An empty folder loses nothing; one that is not stays.
    return clear && removeFolderName (work, name.c_str(), folder.fd);
}

bool Clear::workEntry (int work, const std::string& name)
{
    struct stat info {};
    if (::fstatat (work, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const auto* entry = entryOf (name);
    if (S_ISREG (info.st_mode) && entry == nullptr && isHiddenWorkName (name.c_str(), ".quillmere-"))
    {
        // The export's helper program writes through temporaries of its
        // own, held while written; one nobody holds is removed as every
        // save's clean-up removes it.
        removeTemporaryIfAbandoned (work, name.c_str());
        return ::fstatat (work, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }
    if (S_ISREG (info.st_mode))
        return clearFile (work, name, name);
    if (S_ISDIR (info.st_mode) && entry != nullptr)
        return workSubfolder (work, name, info, *entry);
    return moveOut (work, name, visibleName (name));
}

bool Clear::projectWithoutItsBytes (int work, std::set<std::string>& handled)
{
    // While the project is in the work folder, the export never went
    // through. One that no longer holds the bytes the export wrote is not
    // the export's to remove, and it goes out only with the media it
    // refers to: its media folder first, whole, when that is still here.
    struct stat companion {}, media {};
    if (! trusted || ! record.inWorkFolder
        || ::fstatat (work, record.companionName.c_str(), &companion, AT_SYMLINK_NOFOLLOW) != 0
        || companionProven (staging, record, drive))
        return true;
    bool clear = true;
    if (::fstatat (work, record.publishedName.c_str(), &media, AT_SYMLINK_NOFOLLOW) == 0)
    {
        handled.insert (record.publishedName);
        clear = moveOut (work, record.publishedName, record.publishedName);
        if (! clear)
        {
            handled.insert (record.companionName); // stays with it
            return false;
        }
    }
    handled.insert (record.companionName);
    return moveOut (work, record.companionName, visibleName (record.companionName)) && clear;
}

bool Clear::workFolder()
{
    struct stat info {};
    if (::fstatat (staging, stagingWorkName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const OpenFd work (openWorkFolder (staging, drive));
    if (work.fd < 0)
        return false; // what others may put into it is not the export's to remove
    std::vector<std::string> names;
    if (! listNames (work.fd, names))
        return false;
    std::sort (names.begin(), names.end()); // the note tells them in this order

    std::set<std::string> handled;
    bool clear = projectWithoutItsBytes (work.fd, handled);
    for (const auto& name : names)
        if (handled.count (name) == 0)
            clear = workEntry (work.fd, name) && clear;
    return clear && removeFolderName (staging, stagingWorkName, work.fd);
}

bool Clear::contents()
{
    trusted = readRecord (staging, record, RecordRead::trustedOnly, drive) == Trust::trusted;
    madeKnown = readWorkRecord (staging, made, drive);
    const bool earlierLayout = trusted && ! record.inWorkFolder;
    std::vector<std::string> names;
    if (! listNames (staging, names))
        return false;
    std::sort (names.begin(), names.end()); // the note tells them in this order

    const auto isRecordFile = [] (const std::string& name, const struct stat& info)
    { return (name == publicationRecordName || name == workRecordName) && S_ISREG (info.st_mode); };

    bool clear = true;
    for (const auto& name : names)
    {
        struct stat info {};
        if (::fstatat (staging, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            clear = clear && errno == ENOENT;
            continue;
        }
        if (isRecordFile (name, info))
            continue; // last, once nothing else is left
        if (name == stagingWorkName && S_ISDIR (info.st_mode))
        {
            clear = workFolder() && clear;
            continue;
        }
        if (earlierLayout && name == record.companionName && companionProven (staging, record, drive))
        {
            clear = (::unlinkat (staging, name.c_str(), 0) == 0 || errno == ENOENT) && clear;
            continue;
        }
        if (earlierLayout && name == record.publishedName)
        {
            const OpenFd folder (openFolderAt (staging, name.c_str()));
            std::vector<std::string> files;
            if (folder.fd >= 0 && proveWithdrawn (staging, name.c_str(), folder.fd, record, drive, files))
            {
                bool removed = true;
                for (const auto& file : files)
                    removed = (::unlinkat (folder.fd, file.c_str(), 0) == 0 || errno == ENOENT) && removed;
                if (removed && removeFolderName (staging, name.c_str(), folder.fd))
                    continue;
            }
        }
        const auto outside = trusted && isRecordedFolder (staging, name, record, drive) ? record.publishedName
                                                                                        : visibleName (name);
        clear = moveOut (staging, name, outside) && clear;
    }

    // Something put in meanwhile stays with the records, for a later look.
    std::vector<std::string> left;
    if (! clear || ! listNames (staging, left))
        return false;
    for (const auto& name : left)
    {
        struct stat info {};
        if (::fstatat (staging, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || ! isRecordFile (name, info))
            return false;
    }
    for (const auto& name : left)
        if (::unlinkat (staging, name.c_str(), 0) != 0 && errno != ENOENT)
            return false;
    flushFolder (staging);
    return true;
}
}

bool clearStagingFolder (int parent, int staging, Leftovers leftovers, DriveModes modes,
                         std::vector<Leftover>& found) noexcept
{
    try
    {
        const auto drive = StagingDrive::of (staging, modes);
        return onlyThisUserMayChange (staging, modes) && Clear (parent, staging, leftovers, drive, found).contents();
    }
    catch (...)
    {
        return false;
    }
}
}
