#include "export/ExportStaging.h"

#include "core/SaveFailure.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quillmere
{
namespace fs = std::filesystem;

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
    const int error = fileSystem.createFolder (folder);
    if (error == EEXIST)
        return false;
    if (error != 0)
        throw fs::filesystem_error ("create_directory", folder, std::error_code (error, std::system_category()));
    return true;
}

ExportStaging::ExportStaging (platform::FileSystem& fileSystem, const fs::path& destination, const std::string& prefix)
{
    const auto candidate = destination / (prefix + randomHexName());
    if (! createOwnFolder (fileSystem, candidate))
        throw std::runtime_error ("Cannot create export staging folder.");
    path = candidate;
}

ExportStaging::~ExportStaging()
{
    std::error_code ignored;
    fs::remove_all (path, ignored);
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

void publishWithoutReplacing (platform::FileSystem& fileSystem, const fs::path& from, const fs::path& to)
{
    const auto moved = fileSystem.moveNoReplace (from, to);
    if (moved.error == 0)
        return;
    if (moved.moved)
    {
        // In place but not made durable: take back what this export put
        // there rather than report a failure and leave it behind.
        std::error_code ignored;
        fs::remove_all (to, ignored);
    }
    throw std::system_error (moved.error, std::system_category(), "Cannot create new output; existing files are preserved");
}
}
