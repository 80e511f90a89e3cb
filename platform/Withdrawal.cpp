#include "platform/Withdrawal.h"

#include "platform/FileIdentity.h"
#include "platform/NameText.h"
#include "platform/NoReplaceMove.h"
#include "platform/OpenFolders.h"
#include "platform/PublicationRecord.h"
#include "platform/StagingMoves.h"
#include "platform/StagingProofs.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The take-back of a folder that a staging folder published beside itself
// and never completed: what it decides, and the moves that carry that out.
// What it proves before it removes anything is in StagingProofs.

namespace quillmere::platform
{
namespace
{
using Outcome = Withdrawal::Outcome;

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

/** Whether anything has `name` in `parent`; a look that fails counts as yes. */
bool nameTaken (int parent, const std::string& name) noexcept
{
    struct stat info {};
    return ::fstatat (parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

/** Whether the export's companion was never published: the staging folder
    still holds the very file, and nothing has its name beside the staging
    folder (it may be the person's copy of it, finished by hand, and the
    folder then theirs), unless the export knows it failed. */
bool companionUnpublished (int parent, int staging, const PublicationRecord& record, Companion companion,
                           const StagingDrive& drive)
{
    return companion == Companion::knownUnpublished
           || (companionProven (staging, record, drive) && ! nameTaken (parent, record.companionName));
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
    return std::any_of (now.begin(), now.end(), [&names] (const std::string& name)
                        { return std::find (names.begin(), names.end(), name) == names.end(); });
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
            return Withdrawal::of (Outcome::removed);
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

/** Brings out a withdrawn folder whose record can no longer be trusted: it
    cannot be proven the export's, so it goes back as it is. Its record's
    name is used only when it is publishable and the folder is this user's;
    without a name anyone but this user can have given, it comes out beside
    under its own name made visible, as every other leftover of a staging
    folder does. The outcome always tells which name it went under. */
Withdrawal putBackUnproven (int parent, int staging, const std::string& recordedName)
{
    FileIdentity folder;
    Withdrawal result;
    if (identifyAt (staging, withdrawnName, folder) != 0 || folder.type != S_IFDIR || folder.owner != ::geteuid())
    {
        result.outcome = Outcome::hidden;
        result.refusal = Withdrawal::Refusal::notThisUsers;
    }
    else
        result = putBack (parent, staging, isPublishableName (recordedName) ? recordedName : visibleName (withdrawnName));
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

/** Moves the published folder into the staging folder, once a look in the
    open finds it like the export's, so that it is proven in private. The
    outcome is none while there is nothing to prove. */
Outcome withdrawForProof (int parent, int staging, const PublicationRecord& record, const StagingDrive& drive,
                          bool& changed)
{
    changed = false;
    switch (lookAtPublished (parent, record, drive))
    {
        case Look::likeOurs: break;
        case Look::changed: changed = true; return Outcome::leftBeside;
        case Look::failed: return Outcome::unresolved;
        case Look::notOurs:
        case Look::gone: return Outcome::none;
    }

    step ("move in");
    if (const int moved = moveWithoutReplacing (parent, record.publishedName.c_str(), staging, withdrawnName); moved != 0)
    {
        // Gone meanwhile, or a folder that cannot be moved (a mount point,
        // one the person made read-only): it stays where it is.
        const bool lasting = moved == ENOENT || moved == EXDEV || moved == EACCES || moved == EPERM || moved == EBUSY
                             || moved == ENOTDIR || moved == EISDIR;
        return lasting ? Outcome::none : Outcome::unresolved;
    }
    // On the disk before anything is decided: a crash from here on leaves
    // it in the staging folder, where the next try finds it.
    flushFolder (staging);
    flushFolder (parent);
    return Outcome::putBack; // in private now, to be proven
}

/** Proves the withdrawn folder and removes it, or puts it back. */
Withdrawal proveAndSettle (int parent, int staging, const PublicationRecord& record, Companion companion,
                           const StagingDrive& drive, bool withdrawnBefore)
{
    step ("prove");
    const OpenFd withdrawn (openFolderAt (staging, withdrawnName));
    std::vector<std::string> names;
    const bool unpublished = withdrawn.fd >= 0 && companionUnpublished (parent, staging, record, companion, drive);
    const bool proven = unpublished && proveWithdrawn (staging, withdrawnName, withdrawn.fd, record, drive, names);
    const bool veryFolder = isRecordedFolder (staging, withdrawnName, record, drive);
    auto result = proven ? removeWithdrawn (parent, staging, withdrawn.fd, names, record.publishedName)
                         : putBack (parent, staging, record.publishedName);
    // The export's very folder, back as it was found but not proven: from
    // now on it is the person's, and its name stays taken until they remove
    // it, which they are told once.
    if (unpublished && veryFolder && result.outcome == Outcome::putBack && ! result.emptied && ! withdrawnBefore)
        result = leftBeside (record);
    return result;
}

/** Everything withdrawPublication decides, but the last look at whether a
    folder is still withdrawn. */
Withdrawal decide (int parent, int staging, Companion companion, const StagingDrive& drive)
{
    // Whoever else may change the staging folder can swap what is moved out
    // of it by name, or rename what is to stay: nothing in it is touched.
    if (! onlyThisUserMayChange (staging, drive.modes))
        return Withdrawal::of (Outcome::shared);

    struct stat pending {};
    const bool withdrawnBefore = ::fstatat (staging, withdrawnName, &pending, AT_SYMLINK_NOFOLLOW) == 0;
    if (! withdrawnBefore && errno != ENOENT)
        return Withdrawal::of (Outcome::unresolved);

    PublicationRecord record;
    const auto trust = readRecord (staging, record, withdrawnBefore ? RecordRead::evenUntrusted : RecordRead::trustedOnly, drive);
    if (trust != Trust::trusted)
    {
        if (! withdrawnBefore)
            return Withdrawal::of (Outcome::none);
        // An earlier try took it out of sight, and nothing can prove it the
        // export's now: it goes back, as it is.
        auto back = putBackUnproven (parent, staging, trust == Trust::untrusted ? record.publishedName : std::string());
        back.foundWithdrawn = true;
        return back;
    }

    // The companion is moved out of the staging folder to publish it: as
    // long as the very file is still here, the export never went through.
    if (! withdrawnBefore && ! companionUnpublished (parent, staging, record, companion, drive))
        return Withdrawal::of (Outcome::none);
    if (! withdrawnBefore)
    {
        bool changed = false;
        const auto moved = withdrawForProof (parent, staging, record, drive, changed);
        if (changed)
            return leftBeside (record);
        if (moved != Outcome::putBack)
            return Withdrawal::of (moved);
    }

    auto result = proveAndSettle (parent, staging, record, companion, drive, withdrawnBefore);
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
    return isPlainName (name) && name.size() > suffix.size() && name[0] != '.'
           && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0 && ! holdsUnseenCharacter (name);
}

Withdrawal::Said Withdrawal::said() const noexcept
{
    // The first that applies is what is said: an unproven folder is said to
    // be unproven whatever else became of it, one emptied of the export's
    // files is said to be so before where it went.
    if (unproven && (outcome == Outcome::putBack || outcome == Outcome::keptAside))
        return Said::backUnproven;
    if (outcome == Outcome::putBack && emptied)
        return Said::backEmptied;
    if (outcome == Outcome::putBack && foundWithdrawn)
        return Said::backFromEarlier;
    if (outcome == Outcome::keptAside && emptied)
        return Said::keptAsideEmptied;
    if (outcome == Outcome::keptAside)
        return Said::keptAside;
    if (outcome == Outcome::removed && withoutProjectDigest)
        return Said::removedWithProject;
    if (outcome == Outcome::removed && foundWithdrawn)
        return Said::removedFromEarlier;
    if (outcome == Outcome::leftBeside)
        return Said::leftBeside;
    if (outcome == Outcome::hidden)
        return Said::hidden;
    if (outcome == Outcome::shared)
        return Said::shared;
    return Said::nothing;
}

Withdrawal withdrawPublication (int parent, int staging, const std::string& stagingName, DriveModes modes,
                                Companion companion) noexcept
{
    Withdrawal result;
    try
    {
        result = decide (parent, staging, companion, StagingDrive::of (staging, modes));
    }
    catch (...)
    {
        result = Withdrawal::of (Outcome::unresolved);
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
