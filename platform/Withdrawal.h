#pragma once

#include "platform/Ownership.h"

#include <functional>
#include <string>
#include <vector>

namespace quillmere::platform
{
/** The name, inside a staging folder, under which a folder it published is
    looked at in private before it is taken back. */
constexpr const char* withdrawnName = ".withdrawn";

/** The folder, inside a staging folder, that its export writes everything
    into, and publishes from; what it makes there is written down in the
    work record (WorkRecord.h). A note may send the person into a staging
    folder, and this folder is right there: what it holds is the export's
    only as far as that record proves it. */
constexpr const char* stagingWorkName = ".work";

/** Every folder a staging folder publishes beside itself is an export's
    media folder, named so. A record that cannot be trusted still names the
    folder its staging folder took out of sight; a withdrawn folder goes
    back under that name only when it has this shape and is a plain visible
    name (publishableName), so that a record someone else wrote can never
    make a folder of any other name appear (a hidden settings folder, say). */
constexpr const char* publishedFolderSuffix = "_Media";

/** Whether `name` is one a folder may be put back under without a proof:
    a plain name ending in publishedFolderSuffix that the person sees as it
    is, without a leading dot or any character that does not show as itself
    (NameText.h). */
bool isPublishableName (const std::string& name) noexcept;

/** Something found in a staging folder that its export did not put there
    (a folder the person renamed in it, say), and where it went. */
struct Leftover
{
    std::string name;     // its name in the staging folder
    std::string placedAs; // its name beside the staging folder now; empty when it stays in it
    int error = 0;        // why it stays
};

/** What became of the folder that a staging folder published beside itself
    and was to take back, and of anything else the staging folder held. */
struct Withdrawal
{
    enum class Outcome
    {
        none,       // nothing to take back: no record of ours, the export went through, or not its folder
        removed,    // proven the export's own, and removed
        putBack,    // back beside, as `placedAs`
        keptAside,  // its name was taken meanwhile: kept beside it as `placedAs`
        leftBeside, // the very folder, but not as the export made it: it stays beside, as the person's now
        hidden,     // it could not go back: it stays in the staging folder as withdrawnName, and so does the record
        unresolved, // something failed before it was moved: the staging folder must stay, with its record, for a later try
        shared,     // others may change the staging folder: nothing in it was looked at or moved, and it stays
    };

    /** Why a folder that had to go back without a proof could not. */
    enum class Refusal
    {
        none,
        notThisUsers, // it is another user's
    };

    /** A withdrawal that came to `outcome`, and to nothing more. */
    static Withdrawal of (Outcome outcome) noexcept
    {
        Withdrawal withdrawal;
        withdrawal.outcome = outcome;
        return withdrawal;
    }

    Outcome outcome = Outcome::none;
    /** The name the published folder was found under, when a record only
        this user can have written tells it; empty when nothing does. */
    std::string name;
    std::string placedAs; // putBack, keptAside and leftBeside: its name beside the staging folder now
    /** putBack, keptAside and hidden: the export's own files were taken out
        of it, and what is left in it is what someone put there meanwhile
        (`addedTo`) or what could not be removed (`removalError`). */
    bool emptied = false;
    bool addedTo = false;
    int removalError = 0;
    /** It went back without a proof: its record can no longer be trusted,
        so the name it went back under is one the record gave. */
    bool unproven = false;
    Refusal refusal = Refusal::none; // hidden after an unproven try: why it stayed
    /** An earlier clean-up had taken it out of sight, and may have said so. */
    bool foundWithdrawn = false;
    /** removed: its record is of the kind that keeps no digest of the
        project, which is then proven by its identity alone and goes with
        it; the person is told what went (`companionName`). */
    bool withoutProjectDigest = false;
    std::string companionName;
    int error = 0;           // hidden: the errno of the move that could not put it back
    std::string stagingName; // the name of the staging folder
    std::vector<Leftover> leftovers; // what else the staging folder held

    /** Whether nothing of the record's is left to decide, so that the
        staging folder may go. */
    bool settled() const noexcept
    {
        return outcome != Outcome::unresolved && outcome != Outcome::hidden && outcome != Outcome::shared;
    }

    /** What the person is told of the folder: where it went when that is
        anywhere but back, as it was, under its own name, or out of the
        sight an earlier clean-up had left it in; that it stays as theirs;
        what went by a weaker proof. Each is one sentence of the export's
        note. */
    enum class Said
    {
        nothing,
        backUnproven,       // putBack or keptAside without a proof
        backEmptied,        // putBack after the export's files were taken out of it
        backFromEarlier,    // putBack, found withdrawn
        keptAsideEmptied,
        keptAside,
        removedWithProject, // removed, with a project proven by its identity alone
        removedFromEarlier, // removed, found withdrawn
        leftBeside,
        hidden,
        shared,
    };
    Said said() const noexcept;

    /** Whether the person must be told anything: of the folder, or of where
        anything else of the staging folder went. */
    bool mustBeTold() const noexcept { return said() != Said::nothing || ! leftovers.empty(); }
};

/** Whether the export must be proven never to have gone through (its
    companion still in the staging folder, and nothing of its name beside
    it), or the export that runs knows it failed without publishing it. */
enum class Companion
{
    mustBeStaged,
    knownUnpublished
};

/** Takes back the folder that the staging folder `stagingName` (open as
    `staging`, held by this process) published beside itself in `parent`, as
    the staging folder's record says (PublicationRecord), when the export
    never published its companion.

    Nothing is decided in the open. When the record is one this user wrote
    alone (a plain file of this user with one link, in a folder nobody else
    may write), the companion is still in the staging folder and nothing has
    its name beside it (a copy the person finished by hand; unless `companion`
    says the export knows it failed), and the folder looks like the one the
    export made, the folder is moved into the staging folder (withdrawnName), with a
    move that never replaces. Only there is it proven the export's own: the
    very folder the record names, holding nothing but the files it names
    (where the drive's identities do not outlive a mount, DriveTraits.h,
    every one of them, told by its size and bytes alone),
    each the very file with its recorded bytes. Then it is removed. What is
    not proven goes back under its name, or, when something took that name
    meanwhile, beside it under a new one that the outcome tells; it is never
    removed. So does what is left when something was put into a proven
    folder while it was being removed. A staging folder that still holds a
    withdrawn folder from an earlier try that was cut short is decided the
    same way; when its record can no longer be trusted, the folder goes back
    without a proof, under the name the record gives when that is
    publishable (isPublishableName), else under its own name made visible.
    Whatever cannot go back (another user's folder, a move that fails)
    stays in the staging folder, and the outcome (hidden) says so. The very folder that
    is found beside, no longer as the export made it (a take put into it),
    stays there as the person's (leftBeside), and the outcome says so once:
    the record goes with this clean-up. A staging folder that anyone but
    this user may change (onlyThisUserMayChange) is left as it is (shared):
    a move by name out of it could take what someone else put there.
    Throws nothing. */
Withdrawal withdrawPublication (int parent, int staging, const std::string& stagingName, DriveModes drive,
                                Companion companion = Companion::mustBeStaged) noexcept;

/** Whether what a clean-up finds in a staging folder that its export did
    not put there goes out beside it, or stays in it: an export's own
    clean-up has nobody to tell, and leaves it to the next export's. */
enum class Leftovers
{
    moveOutBeside,
    leaveInPlace
};

/** A name under which something that cannot go back to `name` is kept
    beside it: "name (kept)" for `tag` "kept", "name (kept 2)" for "kept 2"
    and so on, the name cut where needed, never within a UTF-8 sequence, to
    fit `limit` bytes. */
std::string keptName (const std::string& name, const std::string& tag, size_t limit);

/** For tests: `watcher` is called with the name of each step of a
    withdrawal ("move in", "prove", "remove", "remove folder", "put back")
    just before it is taken, so that a test can act as a person would in
    that very moment. An empty function stops watching. Not for use while a
    withdrawal runs. */
void watchWithdrawals (std::function<void (const char* step)> watcher);
}
