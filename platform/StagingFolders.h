#pragma once

#include "platform/FileDigest.h"
#include "platform/Withdrawal.h"
#include "platform/WorkRecord.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmere::platform
{
/** The hidden names our exports and template saves give their work in
    progress beside the output: a prefix and 32 lowercase hexadecimal digits.
    Folders for exports and Yamaha library exports, a file for a template. */
constexpr const char* exportStagingPrefix = ".Quillmere-export-";
constexpr const char* libraryStagingPrefix = ".Quillmere-library-";
constexpr const char* templateTemporaryPrefix = ".Quillmere-template-";

/** Marks a staging folder this process just created as in use, so that no
    other export takes it for the leftover of a crash: `held` receives a
    descriptor of the folder that keeps the mark (an flock) until it is
    closed. Close it only once the folder has been removed.

    Returns 0; EAGAIN when the name no longer leads to the folder, because a
    clean-up took it away in the moment between creation and marking (the
    caller tries another name); or the errno of a failure. A file system
    without locks leaves the folder unmarked, which is safe: the clean-up
    removes only folders it could lock. */
int holdStagingFolder (const std::filesystem::path& folder, int& held) noexcept;

/** The name, inside a staging folder, of the record of a folder it publishes. */
constexpr const char* publicationRecordName = ".published";

/** The text of that record, written into the staging folder `staging`
    before its folder `folderInside`, in its work folder (stagingWorkName),
    is moved out beside it as `publishedName`; `companionName` names the
    file in the work folder that is published after it, once the export is
    complete. The record tells the folder and the companion by their
    identity on the disk (FileIdentity), not by their names or numbers
    alone, the companion by the digest of its bytes, read now, and of the
    files in the folder only those the export wrote there, as its work
    record `written` tells them, each by its identity and the digest taken
    as it was written, when it is untouched since. Throws nothing; an empty text when something cannot be looked at
    (errno in `error`; EFBIG for a record past PublicationRecord::maxBytes). */
std::string publicationRecord (const std::filesystem::path& staging, const std::string& folderInside,
                               const std::string& publishedName, const std::string& companionName,
                               const WorkRecord& written, int& error);

/** Removes from `folder` what exports and template saves of ours began and
    never ended (the program was killed, the power went): staging folders and
    template temporaries named as above that nobody holds. A staging folder
    is taken only when it is a real folder owned by this user that only this
    user may change on a drive that keeps `drive` (onlyThisUserMayChange;
    one that others may change is left as it is, and said); nothing is ever
    followed through a link. A folder that an abandoned staging folder had
    published without its companion is taken back only as
    withdrawPublication proves it the export's own; a staging folder with
    something in it still undecided stays. Only what its export wrote there
    goes, name by name, and anything else goes out beside it
    (clearStagingFolder). Anything another running export holds stays.
    Removals are made durable. Returns the withdrawals the person must be
    told of (Withdrawal::mustBeTold): folders kept beside their names, put
    back without the export's files or without a proof, left beside as the
    person's, brought out of sight again, or left in a staging folder, and
    what else went out beside one; other errors are ignored: this is
    housekeeping. */
std::vector<Withdrawal> removeAbandonedStaging (const std::filesystem::path& folder, DriveModes drive) noexcept;

/** The same, for a caller that has made nothing in `folder` that tells
    what the drive keeps: the folder's kind of file system tells it
    (drivesModesOf). */
std::vector<Withdrawal> removeAbandonedStaging (const std::filesystem::path& folder) noexcept;

/** Removes the staging folder `folder` that this process made and holds
    (`held`, from holdStagingFolder), after taking back in private what it
    published without its companion (withdrawPublication). When something is
    left undecided, or something its export did not put there is found in
    it, the folder stays, with that and its record, for the clean-up of a
    later export, which tells the person where it goes. Returns what became
    of the published folder. */
Withdrawal removeHeldStaging (const std::filesystem::path& folder, int held, DriveModes drive) noexcept;

/** Removes a folder and everything in it without following any link; a
    link inside goes as a name, what it points to stays. The removal is made
    durable. Returns false when something could not be removed. */
bool removeFolderTree (const std::filesystem::path& folder) noexcept;
}
