#pragma once

#include "core/SampleState.h"

#include <exception>
#include <filesystem>
#include <string>

namespace quillmere
{
/** The message of a save or export whose opened file is gone. */
std::string sourceMissingMessage (const std::filesystem::path& source);

/** Whether nothing is found at `path` any more (links followed). A path that
    cannot be looked at for another reason is not called missing. */
bool isMissingFile (const std::filesystem::path& path);

/** Which of the two a file system found too long (ENAMETOOLONG) for `path`,
    in a sentence of its own: the file's name, when it is longer than the
    folder's file system takes, or else the folder's path. */
std::string tooLongText (const std::filesystem::path& path);

/** `lead`, then the error as "(system error N)", and for a name or path too
    long the reason in words (tooLongText of `path`). */
std::string withSystemError (const std::string& lead, int error, const std::filesystem::path& path);

/** A failed save or export in words a musician can act on. */
struct SaveFailureReport
{
    std::string message;
    SaveFailureCause cause = SaveFailureCause::other;
};

/** Words the failure of a save or an export of the file `source` to `target`.
    The causes a person can act on come first, told in a sentence of their
    own, whatever the failing step reported: the opened file is missing, or
    the target's folder refuses new files (its own message follows). A bare
    file-system error (the library's "filesystem error: ..." text) is said as
    what happened to which path; every other message stays as it is. */
SaveFailureReport describeSaveFailure (const std::exception_ptr& failure, const std::filesystem::path& source,
                                       const std::filesystem::path& target);
}
