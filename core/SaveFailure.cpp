/*
 * Turns the exception of a failed save or export into a message and a cause. describeSaveFailure
 * asks the file system about the present state first, source before target folder, and uses the
 * exception's own text where neither explains the failure or as an addition to the folder message.
 * The small helpers keep the wording for missing files and overlong names in one place.
 */
#include "core/SaveFailure.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

std::string messageOf (const std::exception_ptr& failure)
{
    try
    {
        // Rethrowing is how the type behind an exception_ptr is reached. The file-system handler
        // has to stand before the std::exception one, which would also match and pass on the
        // library's raw text.
        std::rethrow_exception (failure);
    }
    catch (const fs::filesystem_error& e)
    {
        // The library's own text ("filesystem error: cannot make canonical
        // path: ...") names an operation, not what went wrong for the person.
        const auto& path = e.path1().u8string();
        const auto reason = " (" + e.code().message() + ")";
        const auto code = e.code();
        if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory)
            return "A file or folder is missing: " + path + reason;
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
            return "Access was refused to " + path + reason;
        if (code == std::errc::read_only_file_system)
            return "The disk is read-only: " + path + reason;
        if (code == std::errc::no_space_on_device)
            return "The disk is full" + reason;
        if (code == std::errc::filename_too_long)
            return "The file name or folder path is too long: " + path + reason;
        return "The file system could not handle " + path + reason;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "Unexpected error";
    }
}

/** Whether `folder` exists but this program may not create files in it. */
bool refusesNewFiles (const fs::path& folder)
{
    std::error_code error;
    // A missing folder is not a refusal: false here leaves the failure to its own message.
    if (folder.empty() || ! fs::is_directory (folder, error))
        return false;
    // Creating an entry needs both write and search permission on the folder. The call can fail
    // for other reasons too, so errno decides below.
    if (::access (folder.c_str(), W_OK | X_OK) == 0)
        return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}
}

std::string sourceMissingMessage (const fs::path& source)
{
    return "Source file is missing. It was moved, renamed or deleted after it was opened: " + source.u8string();
}

bool isMissingFile (const fs::path& path)
{
    std::error_code error;
    if (fs::exists (path, error))
        return false;
    // exists gives false both for a path that is not there and for a lookup that failed, and the
    // error code tells them apart. A lookup refused for lack of permission is therefore not
    // reported as missing.
    return ! error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::string tooLongText (const fs::path& path)
{
    if (path.filename().native().size() > platform::maxNameBytes (path.parent_path()))
        return "The file name is too long for this file system; choose a shorter name.";
    return "The folder's path is too long for this file system; choose a folder with a shorter path.";
}

std::string withSystemError (const std::string& lead, int error, const fs::path& path)
{
    auto text = lead + " " + platform::systemErrorText (error);
    if (error == ENAMETOOLONG)
        text += ". " + tooLongText (path);
    return text;
}

SaveFailureReport describeSaveFailure (const std::exception_ptr& failure, const fs::path& source, const fs::path& target)
{
    // A save or export reads the opened file first of all; while it is gone,
    // nothing else can succeed, whichever step noticed.
    if (! source.empty() && isMissingFile (source))
        return { sourceMissingMessage (source), SaveFailureCause::sourceMissing };

    auto message = messageOf (failure);
    std::error_code error;
    // A bare name such as take.wav has no parent path; made absolute first, it yields the current
    // folder. If that conversion fails, the folder check is skipped.
    const auto folder = target.empty() ? fs::path() : fs::absolute (target, error).parent_path();
    if (! error && refusesNewFiles (folder))
        return { "The folder cannot be written: " + folder.u8string() + ". " + message,
                 SaveFailureCause::folderNotWritable };
    return { std::move (message), SaveFailureCause::other };
}
}
