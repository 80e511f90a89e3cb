#include "export/ExportStaging.h"

#include "core/SaveFailure.h"
#include "platform/FileIdentity.h"
#include "platform/NameText.h"
#include "platform/StagingFolders.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere
{
namespace fs = std::filesystem;

namespace
{
constexpr int maxNameAttempts = 100;
}

std::string randomHexName()
{
    return juce::Uuid().toString().toLowerCase().toStdString();
}

bool somethingExistsAt (const fs::path& path)
{
    std::error_code error;
    const auto status = fs::symlink_status (path, error);
    if (status.type() == fs::file_type::not_found)
        return false;
    if (error)
        throw fs::filesystem_error ("symlink_status", path, error);
    return true;
}

bool createOwnFolder (platform::FileSystem& fileSystem, const fs::path& folder)
{
    const int error = fileSystem.createFolder (folder, 0700);
    if (error == EEXIST)
        return false;
    if (error != 0)
        throw fs::filesystem_error ("create_directory", folder, std::error_code (error, std::system_category()));
    return true;
}

ExportStaging::ExportStaging (platform::FileSystem& fileSystem, const fs::path& destination, const std::string& prefix)
    : files (&fileSystem)
{
    try
    {
        makeStagingFolder (fileSystem, destination, prefix);
    }
    catch (const std::exception& failure)
    {
        // What the clean-up did is said also when the export cannot begin;
        // without a folder of its own, the drive's kind tells what it keeps.
        rethrowWithNote (failure, withdrawalsText (platform::removeAbandonedStaging (destination)));
    }

    // What exports killed before their end left goes once this one's own
    // folder is held, so that the clean-up knows what the drive keeps.
    note = withdrawalsText (platform::removeAbandonedStaging (destination, drive));
}

void ExportStaging::makeStagingFolder (platform::FileSystem& fileSystem, const fs::path& destination, const std::string& prefix)
{
    for (int attempt = 0; attempt < maxNameAttempts && path.empty(); ++attempt)
    {
        const auto candidate = destination / (prefix + randomHexName());
        if (! createOwnFolder (fileSystem, candidate))
            throw std::runtime_error ("Cannot create export staging folder.");
        const int claimed = platform::holdStagingFolder (candidate, held);
        if (claimed == EAGAIN)
            continue; // another export's clean-up took the new folder away; it removes it
        const auto failed = [&] (int error)
        {
            // A constructor that throws has no destructor to clean up after it.
            made.stop();
            if (workFolder >= 0)
                ::close (workFolder);
            workFolder = -1;
            if (held >= 0)
                ::close (held);
            held = -1;
            platform::removeFolderTree (candidate);
            throw fs::filesystem_error ("create_directory", candidate, std::error_code (error, std::system_category()));
        };
        if (claimed != 0)
            failed (claimed);
        // The folder was made for this user alone: whatever else it shows
        // is what the drive shows of every folder.
        drive = platform::drivesModes (held, 0700);
        if (const int madeWork = fileSystem.createFolder (candidate / platform::stagingWorkName, 0700); madeWork != 0)
            failed (madeWork);
        workFolder = ::openat (held, platform::stagingWorkName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (workFolder < 0)
            failed (errno);
        if (const int started = made.start (held, workFolder); started != 0)
            failed (started);
        path = candidate;
    }
    if (path.empty())
        throw std::runtime_error ("Cannot create export staging folder.");
}

ExportStaging::~ExportStaging()
{
    // A withdrawal that was left undecided is not tried again unheard: the
    // failure that ran it has said where things are.
    made.stop();
    if (workFolder >= 0)
        ::close (workFolder);
    if (! undecided)
        platform::removeHeldStaging (path, held, drive);
    if (held >= 0)
        ::close (held); // last: until the folder is gone it must not look abandoned
}

std::string ExportStaging::workPath (const fs::path& file) const
{
    auto relative = file.lexically_normal().lexically_relative (work().lexically_normal()).native();
    if (! platform::isWorkPath (relative))
        throw fs::filesystem_error ("open", file, std::error_code (EINVAL, std::system_category()));
    return relative;
}

namespace
{
void throwIfFailed (const char* operation, const fs::path& file, int error)
{
    if (error != 0)
        throw fs::filesystem_error (operation, file, std::error_code (error, std::system_category()));
}
}

void ExportStaging::makeFile (const fs::path& file)
{
    const auto named = workPath (file);
    throwIfFailed ("open", file, made.willMake (named));
    int fd = -1;
    throwIfFailed ("open", file, files->createNew (file, fd));
    // Its identity before a byte is written is what proves it this export's
    // should the export be stopped while writing it. A stop before this is
    // written down leaves it unproven: it then goes out beside, said.
    platform::FileIdentity identity;
    int error = platform::identifyOpen (fd, identity);
    if (error == 0)
        error = made.madeAs (named, identity);
    if (const int closed = files->close (fd); error == 0)
        error = closed;
    throwIfFailed ("open", file, error);
    // The person gets it, in the end, as any new file.
    throwIfFailed ("chmod", file, files->setMode (file, files->defaultFileMode()));
}

void ExportStaging::makeFolder (const fs::path& folder, uint32_t mode)
{
    const auto named = workPath (folder);
    throwIfFailed ("create_directory", folder, made.willMake (named));
    throwIfFailed ("create_directory", folder, files->createFolder (folder, mode));
    platform::FileIdentity identity;
    int error = platform::identifyAt (workFolder, named.c_str(), identity);
    if (error == 0)
        error = made.madeAs (named, identity);
    throwIfFailed ("create_directory", folder, error);
}

void ExportStaging::willMake (const fs::path& file)
{
    throwIfFailed ("open", file, made.willMake (workPath (file)));
}

void ExportStaging::wrote (const fs::path& file, const platform::FileDigest* digest)
{
    throwIfFailed ("stat", file, made.wrote (workPath (file), digest));
}

void ExportStaging::recordPublication (platform::FileSystem& fileSystem, const std::string& inside,
                                       const std::string& publishedName, const std::string& companionName) const
{
    const auto record = path / platform::publicationRecordName;
    const auto failed = [&] (const char* operation, int error)
    {
        throw fs::filesystem_error (operation, record, std::error_code (error, std::system_category()));
    };

    int error = 0;
    const auto text = platform::publicationRecord (path, inside, publishedName, companionName, made.record(), error);
    if (error == EFBIG)
        return;
    if (error != 0)
        failed ("stat", error);

    int fd = -1;
    if (const int created = fileSystem.createNew (record, fd); created != 0)
        failed ("open", created);
    int outcome = 0;
    for (size_t done = 0; outcome == 0 && done < text.size();)
    {
        const auto n = fileSystem.write (fd, text.data() + done, text.size() - done, error);
        if (n < 0 && error == EINTR)
            continue;
        if (n <= 0)
            outcome = n == 0 || error == 0 ? ENOSPC : error;
        else
            done += size_t (n);
    }
    if (outcome == 0)
        outcome = fileSystem.flush (fd);
    if (const int closed = fileSystem.close (fd); outcome == 0)
        outcome = closed;
    if (outcome != 0)
        failed ("write", outcome);

    // The record's name must be on the disk before the folder moves out.
    if (held >= 0)
        if (const int flushed = fileSystem.flush (held); flushed != 0 && flushed != EINVAL)
            failed ("fsync", flushed);
}

void ExportStaging::forgetPublication (platform::FileSystem& fileSystem) const noexcept
{
    try
    {
        if (fileSystem.remove (path / platform::publicationRecordName) == 0 && held >= 0)
            fileSystem.flush (held);
    }
    catch (...)
    {
    }
}

platform::Withdrawal ExportStaging::withdrawPublication (platform::FileSystem& fileSystem) noexcept
{
    const int parent = ::open (path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0 || held < 0)
    {
        if (parent >= 0)
            ::close (parent);
        return platform::Withdrawal::of (platform::Withdrawal::Outcome::unresolved);
    }
    const auto withdrawal = platform::withdrawPublication (parent, held, path.filename().native(), drive,
                                                           platform::Companion::knownUnpublished);
    ::close (parent);
    if (withdrawal.settled())
        forgetPublication (fileSystem);
    else
        undecided = true;
    return withdrawal;
}

std::string describeExportFileSystemFailure (const std::error_code& error, const fs::path& path)
{
    if (error.value() == ENAMETOOLONG && ! path.empty()
        && path.filename().native().size() <= platform::maxNameBytes (path.parent_path()))
        return tooLongText (path);
    if (error.value() == ENAMETOOLONG)
        return "The export name is too long for this file system; choose a shorter name.";
    return "Cannot write the export in the output folder: " + error.message();
}

namespace
{
using Refusal = platform::Withdrawal::Refusal;

/** A name as a note shows it, in quotes: a character that would not show
    as itself (a line break, an escape, a mark that reorders the text) is
    written out, so that the note stays one line and shows the name as it
    is. */
std::string quoted (const std::string& text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown = "\"";
    for (size_t at = 0; at < text.size();)
    {
        uint32_t codePoint = 0;
        const auto length = platform::unseenCharacterAt (text, at, codePoint);
        if (length == 0)
            shown += text[at++];
        else
        {
            at += length;
            if (codePoint == '\n')
                shown += "\\n";
            else if (codePoint == '\t')
                shown += "\\t";
            else if (codePoint == '\r')
                shown += "\\r";
            else if (codePoint < 0x80)
                shown += std::string ("\\x") + digits[codePoint >> 4] + digits[codePoint & 15];
            else
            {
                shown += "\\u";
                for (const int shift : { 12, 8, 4, 0 })
                    shown += digits[(codePoint >> shift) & 15];
            }
        }
    }
    return shown + "\"";
}

/** The system's words for an errno, then its number. */
std::string systemWords (int error)
{
    return std::error_code (error, std::system_category()).message() + " " + platform::systemErrorText (error);
}

/** Where anything else the staging folder held went. */
std::string leftoversText (const platform::Withdrawal& withdrawal)
{
    std::string text;
    for (const auto& leftover : withdrawal.leftovers)
    {
        text += text.empty() ? "" : " ";
        text += quoted (leftover.name) + ", found in the hidden folder " + quoted (withdrawal.stagingName)
              + " that an unfinished export left, ";
        text += leftover.error == 0 ? "is now beside it as " + quoted (leftover.placedAs) + "."
                                    : "could not be taken out of it: " + systemWords (leftover.error) + "; it stays there.";
    }
    return text;
}

/** The parts of a withdrawal's sentence, worded once. */
struct Words
{
    const platform::Withdrawal& w;
    std::string staging = quoted (w.stagingName);
    std::string placed = quoted (w.placedAs);
    // Only a record that nobody else can have written tells where the
    // folder was: without one, the note names no place it never was.
    std::string found = w.name.empty() ? "A folder that an earlier export had moved out of sight"
                                       : "The folder found at " + quoted (w.name);
    std::string emptied = w.addedTo ? "Something was put into the folder found at " + quoted (w.name)
                                          + " while the export took its own files out of it; "
                                    : "The export took its own files out of the folder found at " + quoted (w.name)
                                          + " but could not remove all of it: " + systemWords (w.removalError) + "; ";
    std::string rest = w.addedTo ? "with what was put into it" : "with what was left in it";

    std::string whyHidden() const
    {
        if (w.error != 0)
            return ": " + systemWords (w.error);
        switch (w.refusal)
        {
            case Refusal::notThisUsers: return ": it belongs to another user";
            case Refusal::none: break;
        }
        return {};
    }
};

/** What the person is told of a published folder, for each thing a
    withdrawal says (platform::Withdrawal::said, which also decides whether
    anything is told at all). */
std::string publishedText (const platform::Withdrawal& w)
{
    const Words s { w };
    using Said = platform::Withdrawal::Said;
    switch (w.said())
    {
        case Said::backUnproven:
            return "A folder that an earlier export had moved out of sight into the hidden folder " + s.staging
                   + " cannot be proven to be that export's own; it is back beside it as " + s.placed + ".";
        case Said::backEmptied: return s.emptied + "the folder is back under its name " + s.rest + ".";
        case Said::backFromEarlier:
            return s.found + ", which an earlier export had left in its hidden folder " + s.staging + ", is back under its name.";
        case Said::keptAsideEmptied:
            return s.emptied + "its name was taken meanwhile, so the folder, " + s.rest + ", is kept as " + s.placed
                   + " beside it.";
        case Said::keptAside:
            return s.found + " could not go back under its name, which was taken meanwhile; it is kept as " + s.placed
                   + " beside it.";
        case Said::removedWithProject:
            return "The folder " + quoted (w.name) + " and the project " + quoted (w.companionName)
                   + " that an unfinished export left held nothing but that export's own unchanged files; both are removed.";
        case Said::removedFromEarlier:
            return s.found + ", which an earlier export had left in its hidden folder " + s.staging
                   + ", held nothing but that export's own unchanged files; it is removed.";
        case Said::leftBeside:
            return "The folder " + s.placed + " that an unfinished export left is not as that export made it, "
                   "so it stays as it is; removing it frees its name for a new export.";
        case Said::hidden:
            return (w.emptied ? s.emptied + "the folder, " + s.rest + "," : s.found) + " could not be put back"
                   + s.whyHidden() + "; it is kept as " + quoted (platform::withdrawnName) + " in the hidden folder "
                   + s.staging + (w.name.empty() ? "." : " beside where it was.");
        case Said::shared:
            return "The hidden folder " + s.staging + " that an unfinished export left can be changed by others, "
                   "so nothing in it was taken back or removed; it is left as it is.";
        case Said::nothing: break;
    }
    return {};
}
}

std::string withdrawalText (const platform::Withdrawal& withdrawal)
{
    if (! withdrawal.mustBeTold())
        return {};
    const auto published = publishedText (withdrawal);
    const auto leftovers = leftoversText (withdrawal);
    return published.empty() || leftovers.empty() ? published + leftovers : published + " " + leftovers;
}

std::string withdrawalsText (const std::vector<platform::Withdrawal>& withdrawals)
{
    std::string text;
    for (const auto& withdrawal : withdrawals)
        if (const auto said = withdrawalText (withdrawal); ! said.empty())
            text += (text.empty() ? "" : " ") + said;
    return text;
}

std::string exportFailureText (const std::exception& failure)
{
    if (const auto* fileSystemFailure = dynamic_cast<const fs::filesystem_error*> (&failure))
        return describeExportFileSystemFailure (fileSystemFailure->code(), fileSystemFailure->path1());
    return failure.what();
}

FailureWithNote::FailureWithNote (const std::string& text, std::string note)
    : std::runtime_error (text), said (std::move (note))
{
}

void rethrowWithNote (const std::exception& failure, const std::string& note)
{
    if (note.empty())
        throw;
    auto text = exportFailureText (failure);
    if (! text.empty() && text.back() != '.')
        text += '.'; // a system's words end without one
    const auto before = noteOf (failure);
    throw FailureWithNote (text + " " + note, before.empty() ? note : before + " " + note);
}

std::string noteOf (const std::exception& failure)
{
    const auto* noted = dynamic_cast<const FailureWithNote*> (&failure);
    return noted != nullptr ? noted->note() : std::string();
}

void publishWithoutReplacing (platform::FileSystem& fileSystem, const fs::path& from, const fs::path& to)
{
    const auto moved = fileSystem.moveNoReplace (from, to);
    if (moved.error == 0)
        return;
    // Once it has landed, what lies at its name can no longer be told from
    // something put there in that moment without its bytes, which a large
    // output would cost every export to keep: it stays, and the message
    // says so.
    throw std::system_error (moved.error, std::system_category(),
                             moved.moved ? "The new output is in place but could not be made durable; "
                                           "it may be lost if the power fails now"
                                         : "Cannot create new output; existing files are preserved");
}
}
