#pragma once

#include <functional>
#include <string>

namespace quillmere::platform
{
/** The name, inside a staging folder, under which a folder it published is
    looked at in private before it is taken back. */
constexpr const char* withdrawnName = ".withdrawn";

/** Every folder a staging folder publishes beside itself is an export's
    media folder, named so. A record that cannot be trusted still names the
    folder its staging folder took out of sight; a withdrawn folder goes
    back under that name only when it has this shape, so that a record
    someone else wrote can never make a folder of any other name appear
    (a hidden settings folder, say). */
constexpr const char* publishedFolderSuffix = "_Media";

/** What became of the folder that a staging folder published beside itself
    and was to take back. */
struct Withdrawal
{
    enum class Outcome
    {
        none,       // nothing to take back: no record of ours, the export went through, or not its folder
        removed,    // proven the export's own, and removed
        putBack,    // back under its name
        keptAside,  // its name was taken meanwhile: kept beside it as `keptAs`
        hidden,     // it could not go back: it stays in the staging folder as withdrawnName, and so does the record
        unresolved, // something failed before it was moved: the staging folder must stay, with its record, for a later try
    };
    Outcome outcome = Outcome::none;
    std::string name;   // the published folder's, when a record told it
    std::string keptAs; // keptAside: a name beside it
    /** putBack, keptAside and hidden: the export's own files were taken out
        of it, and what is left in it is what someone put there meanwhile. */
    bool emptied = false;
    int error = 0;      // hidden: the errno of the move that could not put it back
    std::string stagingName; // hidden: the name of the staging folder that holds it

    /** Whether nothing of the record's is left to decide, so that the
        staging folder may go. */
    bool settled() const noexcept { return outcome != Outcome::unresolved && outcome != Outcome::hidden; }

    /** Whether the person must be told where the folder went: anywhere but
        back, as it was, under its own name. */
    bool mustBeTold() const noexcept
    {
        return outcome == Outcome::keptAside || outcome == Outcome::hidden || (outcome == Outcome::putBack && emptied);
    }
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
    very folder the record names, holding nothing but the files it names,
    each the very file with its recorded bytes. Then it is removed. What is
    not proven goes back under its name, or, when something took that name
    meanwhile, beside it under a new one that the outcome tells; it is never
    removed. So does what is left when something was put into a proven
    folder while it was being removed. A staging folder that still holds a
    withdrawn folder from an earlier try that was cut short is decided the
    same way; when its record can no longer be trusted, the folder goes back
    without a proof, under the name the record gives when that has the shape
    of a published folder. Whatever cannot go back stays in the staging
    folder, and the outcome (hidden) says so. Throws nothing. */
Withdrawal withdrawPublication (int parent, int staging, const std::string& stagingName,
                                Companion companion = Companion::mustBeStaged) noexcept;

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
