#pragma once

#include "platform/FileDigest.h"

#include <cstdint>
#include <filesystem>

namespace quillmere
{
/** Where an export makes its files before it publishes them: its staging
    folder's work folder, which writes each file and folder down before it
    is made and each file's digest once it is written, so that a clean-up
    after a crash removes nothing but what the export made
    (platform::WorkRecord). Writers that are given one make every file
    through it; without one (a writer used on its own) they make their files
    as they are. Every call throws std::filesystem::filesystem_error on a
    failure, EEXIST when something has the name. */
class WorkFiles
{
public:
    virtual ~WorkFiles() = default;

    /** Makes the file `path`, new and empty, for the writer to fill. */
    virtual void makeFile (const std::filesystem::path& path) = 0;

    /** Makes the folder `path` with `mode`. */
    virtual void makeFolder (const std::filesystem::path& path, uint32_t mode) = 0;

    /** Tells that another program is about to make the file `path`. */
    virtual void willMake (const std::filesystem::path& path) = 0;

    /** Tells that the file `path` is written and closed; `digest`, when
        given, was taken as it was written, else it is read now. */
    virtual void wrote (const std::filesystem::path& path, const platform::FileDigest* digest = nullptr) = 0;
};
}
