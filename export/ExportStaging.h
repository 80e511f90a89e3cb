#pragma once

#include "platform/FileSystem.h"

#include <filesystem>
#include <string>

namespace quillmere
{
/** The 32 lowercase hexadecimal digits of a new random 128-bit id: a name
    part no other export picks at the same time. */
std::string randomHexName();

/** True when anything at all, a dangling link included, has the name `path`.
    A look-up that fails for another reason than a missing name throws its
    std::filesystem::filesystem_error. */
bool somethingExistsAt (const std::filesystem::path& path);

/** Creates one folder through `fileSystem`. Returns false when the name is
    already taken; any other failure throws std::filesystem::filesystem_error
    naming "create_directory". A true result means this call made the folder. */
bool createOwnFolder (platform::FileSystem& fileSystem, const std::filesystem::path& folder);

/** A fresh private folder in an output's folder that holds everything an
    export writes until it is published. The folder and all that is left in
    it go when the object goes, whatever the outcome; errors of that clean-up
    are ignored. */
class ExportStaging
{
public:
    /** Creates `destination` / (`prefix` + randomHexName()). Throws the
        file-system error of the creation, or "Cannot create export staging
        folder." when the name exists (and then removes nothing). */
    ExportStaging (platform::FileSystem& fileSystem, const std::filesystem::path& destination, const std::string& prefix);
    ~ExportStaging();
    ExportStaging (const ExportStaging&) = delete;
    ExportStaging& operator= (const ExportStaging&) = delete;

    const std::filesystem::path& folder() const noexcept { return path; }

private:
    std::filesystem::path path;
};

/** Moves a finished file or folder to `to` without ever replacing anything,
    made durable on the way. A failure throws std::system_error with the
    errno and "Cannot create new output; existing files are preserved"; a
    move that landed but could not be made durable is taken back first, so a
    failure never leaves the new name behind. */
void publishWithoutReplacing (platform::FileSystem& fileSystem, const std::filesystem::path& from,
                              const std::filesystem::path& to);
}
