#include "export/ExportStaging.h"

#include "core/SaveFailure.h"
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
{
    try
    {
        makeFolder (fileSystem, destination, prefix);
    }
    catch (const std::exception& failure)
    {
        // What the clean-up did is said also when the export cannot begin;
        // without a folder of its own to tell what the drive keeps, it takes
        // the strict answer.
        rethrowWithNote (failure, withdrawalsText (platform::removeAbandonedStaging (destination, drive)));
    }

    // What exports killed before their end left goes once this one's own
    // folder is held, so that the clean-up knows what the drive keeps.
    note = withdrawalsText (platform::removeAbandonedStaging (destination, drive));
}

void ExportStaging::makeFolder (platform::FileSystem& fileSystem, const fs::path& destination, const std::string& prefix)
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
        if (const int made = fileSystem.createFolder (candidate / platform::stagingWorkName, 0700); made != 0)
            failed (made);
        path = candidate;
    }
    if (path.empty())
        throw std::runtime_error ("Cannot create export staging folder.");
}

ExportStaging::~ExportStaging()
{
    // A withdrawal that was left undecided is not tried again unheard: the
    // failure that ran it has said where things are.
    if (! undecided)
        platform::removeHeldStaging (path, held, drive);
    if (held >= 0)
        ::close (held); // last: until the folder is gone it must not look abandoned
}

void ExportStaging::recordPublication (platform::FileSystem& fileSystem, const std::string& inside,
                                       const std::string& publishedName, const std::string& companionName,
                                       const platform::FileDigests& digests) const
{
    const auto record = path / platform::publicationRecordName;
    const auto failed = [&] (const char* operation, int error)
    {
        throw fs::filesystem_error (operation, record, std::error_code (error, std::system_category()));
    };

    int error = 0;
    const auto text = platform::publicationRecord (path, inside, publishedName, companionName, digests, error);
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
        return { platform::Withdrawal::Outcome::unresolved, {} };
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
using Outcome = platform::Withdrawal::Outcome;
using Refusal = platform::Withdrawal::Refusal;

/** A name as a note shows it, in quotes: a control character in it (a line
    break, an escape) is written out, so that the note stays one line and
    shows the name as it is. */
std::string quoted (const std::string& text)
{
    std::string shown = "\"";
    for (const char c : text)
    {
        const auto byte = uint8_t (c);
        if (byte >= 0x20 && byte != 0x7f)
            shown += c;
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else if (c == '\r')
            shown += "\\r";
        else
        {
            static constexpr char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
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
            case Refusal::noName: return ": nothing this user wrote tells the name it had";
            case Refusal::notThisUsers: return ": it belongs to another user";
            case Refusal::none: break;
        }
        return {};
    }
};

/** One row of the table below: when it applies, and what it says. */
struct Sentence
{
    bool (*applies) (const platform::Withdrawal&);
    std::string (*says) (const Words&);
};

/** From what became of a published folder to what the person is told; the
    first row that applies speaks. */
const Sentence sentences[] = {
    { [] (const platform::Withdrawal& w) { return w.unproven && (w.outcome == Outcome::putBack || w.outcome == Outcome::keptAside); },
      [] (const Words& s) { return "A folder that an earlier export had moved out of sight into the hidden folder " + s.staging
                                   + " cannot be proven to be that export's own; it is back beside it as " + s.placed + "."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::putBack && w.emptied; },
      [] (const Words& s) { return s.emptied + "the folder is back under its name " + s.rest + "."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::putBack && w.foundWithdrawn; },
      [] (const Words& s) { return s.found + ", which an earlier export had left in its hidden folder " + s.staging
                                   + ", is back under its name."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::keptAside && w.emptied; },
      [] (const Words& s) { return s.emptied + "its name was taken meanwhile, so the folder, " + s.rest + ", is kept as "
                                   + s.placed + " beside it."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::keptAside; },
      [] (const Words& s) { return s.found + " could not go back under its name, which was taken meanwhile; it is kept as "
                                   + s.placed + " beside it."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::removed && w.withoutProjectDigest; },
      [] (const Words& s) { return "The folder " + quoted (s.w.name) + " and the project " + quoted (s.w.companionName)
                                   + " that an unfinished export left held nothing but that export's own unchanged files; "
                                     "both are removed."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::removed && w.foundWithdrawn; },
      [] (const Words& s) { return s.found + ", which an earlier export had left in its hidden folder " + s.staging
                                   + ", held nothing but that export's own unchanged files; it is removed."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::leftBeside; },
      [] (const Words& s) { return "The folder " + s.placed + " that an unfinished export left is not as that export made it, "
                                   "so it stays as it is; removing it frees its name for a new export."; } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::hidden; },
      [] (const Words& s) { return (s.w.emptied ? s.emptied + "the folder, " + s.rest + "," : s.found) + " could not be put back"
                                   + s.whyHidden() + "; it is kept as " + quoted (platform::withdrawnName)
                                   + " in the hidden folder " + s.staging + (s.w.name.empty() ? "." : " beside where it was."); } },
    { [] (const platform::Withdrawal& w) { return w.outcome == Outcome::shared; },
      [] (const Words& s) { return "The hidden folder " + s.staging + " that an unfinished export left can be changed by others, "
                                   "so nothing in it was taken back or removed; it is left as it is."; } },
};

std::string publishedText (const platform::Withdrawal& withdrawal)
{
    const Words words { withdrawal };
    for (const auto& sentence : sentences)
        if (sentence.applies (withdrawal))
            return sentence.says (words);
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
