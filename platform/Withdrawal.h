#pragma once

#include <functional>
#include <string>

namespace quillmere::platform
{
/** The name, inside a staging folder, under which a folder it published is
    looked at in private before it is taken back. */
constexpr const char* withdrawnName = ".withdrawn";

/** What became of the folder that a staging folder published beside itself
    and was to take back. */
struct Withdrawal
{
    enum class Outcome
    {
        none,       // nothing to take back: no record of ours, the export went through, or not its folder
        removed,    // proven the export's own, and removed
        putBack,    // not proven the export's own: back under its name, as it was
        keptAside,  // not proven, and its name was taken meanwhile: kept beside it as `keptAs`
        unresolved, // something failed: the staging folder must stay, with its record, for a later try
    };
    Outcome outcome = Outcome::none;
    std::string name;   // the published folder's, when the record was read
    std::string keptAs; // keptAside: a name beside it

    /** Whether nothing of the record's is left to decide, so that the
        staging folder may go. */
    bool settled() const noexcept { return outcome != Outcome::unresolved; }
};

/** Whether the export must be proven never to have gone through (its
    companion still in the staging folder, and nothing of its name beside
    it), or the export that runs knows it failed without publishing it. */
enum class Companion
{
    mustBeStaged,
    knownUnpublished
};

/** Takes back the folder that the staging folder `staging` published beside
    itself in `parent` (both open; `staging` held by this process), as the
    staging folder's record says (PublicationRecord), when the export never
    published its companion.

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
    removed. A staging folder that still holds a withdrawn folder from an
    earlier try that was cut short is decided the same way. Throws nothing. */
Withdrawal withdrawPublication (int parent, int staging, Companion companion = Companion::mustBeStaged) noexcept;

/** The `n`th name (from 1) under which something that cannot go back to
    `name` is kept beside it: "name (kept)", "name (kept 2)" and so on, the
    name cut where needed, never within a UTF-8 sequence, to fit `limit`
    bytes. */
std::string keptName (const std::string& name, int n, size_t limit);

/** For tests: `watcher` is called with the name of each step of a
    withdrawal ("move in", "prove", "remove", "remove folder", "put back")
    just before it is taken, so that a test can act as a person would in
    that very moment. An empty function stops watching. Not for use while a
    withdrawal runs. */
void watchWithdrawals (std::function<void (const char* step)> watcher);
}
