#pragma once

// What the clean-up of a staging folder proves before it removes anything
// or takes anything back: internal to the platform layer, shared by the
// take-back (Withdrawal.cpp) and the name-by-name clear (StagingClear.cpp).

#include "platform/FileIdentity.h"
#include "platform/Ownership.h"
#include "platform/PublicationRecord.h"
#include "platform/WorkRecord.h"

#include <string>
#include <vector>

namespace quillmere::platform
{
/** A descriptor closed when it goes. */
struct OpenFd
{
    int fd = -1;
    explicit OpenFd (int opened) noexcept : fd (opened) {}
    ~OpenFd();
    OpenFd (const OpenFd&) = delete;
    OpenFd& operator= (const OpenFd&) = delete;
};

/** What a clean-up knows of the drive its staging folder lies on: whether
    it keeps modes (which the caller learnt), and whether what tells a file
    apart outlives a mount (driveTraitsOf). Where it does not, the drive may
    have been unplugged and plugged in again since the record was written,
    and a proof rests on what the drive keeps: names, sizes and bytes. */
struct StagingDrive
{
    DriveModes modes = DriveModes::kept;
    bool identityLasts = true;

    static StagingDrive of (int staging, DriveModes modes) noexcept;
};

enum class Trust
{
    none,     // no record, or not one whole
    trusted,  // only this user can have written it
    untrusted // whole, but others may have written it
};

/** Whether a record that others may have written is read, only for the
    name it gives, or not at all. */
enum class RecordRead
{
    trustedOnly,
    evenUntrusted
};

/** Reads the publication record of an open staging folder. It is trusted
    when only this user can have written it: only this user may change the
    folder (onlyThisUserMayChange, the rule that lets a clean-up act in it),
    and the record is a plain file of this user's with no other name. */
Trust readRecord (int staging, PublicationRecord& record, RecordRead read, const StagingDrive& drive) noexcept;

/** Reads the work record of an open staging folder (workRecordName), when
    it is trusted as above; false when there is none that is. */
bool readWorkRecord (int staging, WorkRecord& record, const StagingDrive& drive) noexcept;

/** The staging folder's work folder, open, when it is a real folder that
    only this user may change; else -1. */
int openWorkFolder (int staging, const StagingDrive& drive) noexcept;

/** Whether `now` is the folder `recorded` was, as far as the drive can
    tell: where identities outlive a mount, isSameFolder; where they do not,
    the same within one mount (the same device), and not to be told apart
    after a remount, when only what the folder holds can say. */
bool mayBeSameFolder (const FileIdentity& recorded, const FileIdentity& now, const StagingDrive& drive) noexcept;

/** Whether the staging folder holds the very companion the record names,
    with the bytes the export wrote: only then is it the export's to remove.
    A record of the kind that keeps no digest of it can tell only that it is
    the very file, untouched in size and times. */
bool companionProven (int staging, const PublicationRecord& record, const StagingDrive& drive);

/** How the folder a record names looks where it was published. */
enum class Look
{
    likeOurs,
    changed, // the very folder, no longer as the export made it
    notOurs,
    gone,
    failed
};

/** A look in the open at the published folder, only to leave alone,
    without moving it, what is plainly not the export's folder. */
Look lookAtPublished (int parent, const PublicationRecord& record, const StagingDrive& drive);

/** Proves, in private, that the folder `name` in `staging`, open as
    `withdrawn`, is the very folder the record names, holding nothing but
    its files, each with its recorded bytes. Fills `names` with what it
    holds. */
bool proveWithdrawn (int staging, const char* name, int withdrawn, const PublicationRecord& record,
                     const StagingDrive& drive, std::vector<std::string>& names);

/** Whether `name` in the staging folder is the folder the record names. */
bool isRecordedFolder (int staging, const std::string& name, const PublicationRecord& record, const StagingDrive& drive);

/** Whether the file `name` in the open folder `folder` is proven the one
    the export made as the work record's `entry` tells. A file the export
    finished is proven by its bytes: a plain file of this user with one
    name, of the recorded size and digest, and where the drive keeps
    identities, the very file, untouched since. A file the export was
    stopped while writing has no digest: it is proven only as the very file
    the export made (its handle or birth time, recorded before a byte of it
    was written, which no file made later at its name shares), never by its
    name alone; a drive whose identities do not outlive a mount cannot prove
    it after a remount, and it then goes out beside with the leftovers. */
bool workFileProven (int folder, const std::string& name, const WorkRecord::Entry& entry, const StagingDrive& drive);
}
