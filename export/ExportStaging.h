#pragma once

#include "export/WorkFiles.h"
#include "platform/FileSystem.h"
#include "platform/WorkRecord.h"
#include "platform/StagingFolders.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillmere
{
/** The 32 lowercase hexadecimal digits of a new random 128-bit id: a name
    part no other export picks at the same time. */
std::string randomHexName();

/** True when anything at all, a dangling link included, has the name `path`.
    A look-up that fails for another reason than a missing name throws its
    std::filesystem::filesystem_error. */
bool somethingExistsAt (const std::filesystem::path& path);

/** Creates one folder through `fileSystem` that only this user may enter
    (0700). Returns false when the name is already taken; any other failure
    throws std::filesystem::filesystem_error naming "create_directory". A
    true result means this call made the folder. */
bool createOwnFolder (platform::FileSystem& fileSystem, const std::filesystem::path& folder);

/** A fresh private folder in an output's folder that holds everything an
    export writes until it is published; only this user may enter it. The
    folder and all that is left in it go when the object goes, whatever the
    outcome, after what it published without its companion has been taken
    back in private (platform::withdrawPublication); errors of that clean-up
    are ignored, and a folder with something still undecided in it stays for
    a later export's clean-up (which tells the person where it is). While the
    object lives the folder is held (an flock), so that no other export takes
    it for the leftover of a crash; what exports killed before their end left
    in the output's folder is removed once it is held. Every file and folder
    the export makes in it is made through it (WorkFiles), so that a later
    clean-up knows them for the export's. */
class ExportStaging final : public WorkFiles
{
public:
    /** Creates `destination` / (`prefix` + randomHexName()). Throws the
        file-system error of the creation, or "Cannot create export staging
        folder." when the name exists (and then removes nothing). */
    ExportStaging (platform::FileSystem& fileSystem, const std::filesystem::path& destination, const std::string& prefix);
    ~ExportStaging() override;
    ExportStaging (const ExportStaging&) = delete;
    ExportStaging& operator= (const ExportStaging&) = delete;

    const std::filesystem::path& folder() const noexcept { return path; }

    /** The folder inside it that the export writes everything into, and
        publishes from (platform::stagingWorkName). */
    std::filesystem::path work() const { return path / platform::stagingWorkName; }

    /** What the person must be told of the clean-up before this export
    (platform::removeAbandonedStaging): where it kept folders it could not
    put back as they were. Empty almost always. */
    const std::string& cleanUpNote() const noexcept { return note; }

    void makeFile (const std::filesystem::path& path) override;
    void makeFolder (const std::filesystem::path& path, uint32_t mode) override;
    void willMake (const std::filesystem::path& path) override;
    void wrote (const std::filesystem::path& path, const platform::FileDigest* digest = nullptr) override;

    /** Records, durably, that `inside` (the name of a folder in the work
        folder) is about to be moved out beside the staging folder as
        `publishedName`, and that the export is complete once the file
        `companionName`, in the work folder too, is published there as well.
        An export killed between the two moves leaves a folder the person
        never saw finished; the record lets the next export in this folder
        take it back, as long as it holds nothing but what this export wrote
        into it (wrote), untouched. Failures throw
        std::filesystem::filesystem_error. An export of so many files that
        their record would pass its bound writes none: its folder is then
        never taken back. */
    void recordPublication (platform::FileSystem& fileSystem, const std::string& inside,
                            const std::string& publishedName, const std::string& companionName) const;

    /** Takes back, in private, the folder recorded by recordPublication
        when the export fails after moving it out (platform::withdrawPublication),
        and drops the record once that is decided. When it is not, the
        staging folder stays as it is, for a later export's clean-up. */
    platform::Withdrawal withdrawPublication (platform::FileSystem& fileSystem) noexcept;

    /** Takes the record back, durably, once the companion is published: from
        then on the published folder is the person's, whatever they do with
        the companion. Errors are ignored: the companion is no longer in the
        staging folder, which alone keeps any clean-up from the folder. */
    void forgetPublication (platform::FileSystem& fileSystem) const noexcept;

private:
    /** Makes and holds the staging folder and its work folder, and learns
        from it what the drive keeps. */
    void makeStagingFolder (platform::FileSystem& fileSystem, const std::filesystem::path& destination, const std::string& prefix);

    /** The path of `file` in the work folder, as the work record names it;
        throws EINVAL for one outside it. */
    std::string workPath (const std::filesystem::path& file) const;

    platform::FileSystem* files; // what the work is made through
    std::filesystem::path path;
    int held = -1; // keeps the in-use mark; closed after the folder is gone
    int workFolder = -1;
    platform::WorkRecordWriter made;
    std::string note;
    platform::DriveModes drive = platform::DriveModes::kept;
    bool undecided = false; // a withdrawal left something to decide: the folder stays
};

/** What an export says when a standard file-system operation fails, instead
    of the library's text (which names a system call and repeats the path):
    a name too long for the file system asks for a shorter one, and a folder
    path too long for it (`path`, the entry the operation failed on, has a
    name that fits) for a shorter folder path; any other failure says that
    the export could not be written there, with the system's description of
    the cause. */
std::string describeExportFileSystemFailure (const std::error_code& error, const std::filesystem::path& path = {});

/** Runs `work`, an export, and rethrows a std::filesystem::filesystem_error
    from it as a std::runtime_error in the words above; everything else passes
    unchanged. */
template <typename Work>
void withWordedFileSystemFailures (Work&& work)
{
    try
    {
        work();
    }
    catch (const std::filesystem::filesystem_error& e)
    {
        throw std::runtime_error (describeExportFileSystemFailure (e.code(), e.path1()));
    }
}

/** What a message adds about a withdrawal the person must be told of
    (platform::Withdrawal::mustBeTold): where the folder went, and why; empty
    for any other. */
std::string withdrawalText (const platform::Withdrawal& withdrawal);

/** The texts of those of `withdrawals` the person must be told of, one
    after the other. */
std::string withdrawalsText (const std::vector<platform::Withdrawal>& withdrawals);

/** The words of a failed export, as the export functions pass them on: a
    file-system error in words (describeExportFileSystemFailure), anything
    else as it says itself. */
std::string exportFailureText (const std::exception& failure);

/** A failure whose words end with what the person must be told of a
    clean-up (rethrowWithNote); `note` holds that part alone, for a window
    that shows it whole where a status line would cut it. */
class FailureWithNote : public std::runtime_error
{
public:
    FailureWithNote (const std::string& text, std::string note);
    const std::string& note() const noexcept { return said; }

private:
    std::string said;
};

/** For a catch block: rethrows the failure it handles unchanged when `note`
    is empty, else as a FailureWithNote with `note` after its words (and
    after any note it carried already), so that what a clean-up did is said
    also when the work then fails. */
[[noreturn]] void rethrowWithNote (const std::exception& failure, const std::string& note);

/** The note a failure carries (FailureWithNote), else empty. */
std::string noteOf (const std::exception& failure);

/** Moves a finished file or folder `from`, in a staging folder, to `to`
    without ever replacing anything, made durable on the way. A failure
    throws std::system_error with the errno and "Cannot create new output;
    existing files are preserved"; a move that landed but could not be made
    durable stays in place and throws with "The new output is in place but
    could not be made durable; it may be lost if the power fails now". */
void publishWithoutReplacing (platform::FileSystem& fileSystem, const std::filesystem::path& from,
                              const std::filesystem::path& to);
}
