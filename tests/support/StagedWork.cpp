/*
 * Builds a staging folder on disk step by step while keeping the work record in pace with it. Each
 * entry is announced before it is made, then recorded with the identity read back from the file
 * system, and a file is marked as written after its bytes are in and it is closed. Failed steps
 * are reported as test failures without stopping the run.
 */
#include "tests/support/StagedWork.h"

#include "platform/FileIdentity.h"
#include "platform/StagingFolders.h"

#include <gtest/gtest.h>

#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::test
{
namespace fs = std::filesystem;

platform::WorkRecord stageAsAnExport (const fs::path& staging, const WorkFileList& files)
{
    fs::create_directory (staging);
    // Set explicitly, since the mode a new folder gets depends on the umask.
    fs::permissions (staging, fs::perms::owner_all);
    const auto work = staging / platform::stagingWorkName;
    fs::create_directory (work);
    fs::permissions (work, fs::perms::owner_all);

    const int stagingFd = ::open (staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int workFd = ::open (work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    platform::WorkRecordWriter record;
    EXPECT_EQ (record.start (stagingFd, workFd), 0);
    std::set<std::string> folders;
    for (const auto& [path, bytes] : files)
    {
        platform::FileIdentity identity;
        // insert() reports true for a new name, so two files in "Piano_Media" make the folder
        // once. Folders nested deeper are not made.
        if (const auto slash = path.find ('/'); slash != std::string::npos && folders.insert (path.substr (0, slash)).second)
        {
            const auto folder = path.substr (0, slash);
            EXPECT_EQ (record.willMake (folder), 0);
            EXPECT_EQ (::mkdirat (workFd, folder.c_str(), 0777), 0);
            EXPECT_EQ (platform::identifyAt (workFd, folder.c_str(), identity), 0);
            EXPECT_EQ (record.madeAs (folder, identity), 0);
        }
        EXPECT_EQ (record.willMake (path), 0);
        const int fd = ::openat (workFd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        EXPECT_GE (fd, 0) << path;
        EXPECT_EQ (platform::identifyOpen (fd, identity), 0);
        EXPECT_EQ (record.madeAs (path, identity), 0);
        EXPECT_EQ (::write (fd, bytes.data(), bytes.size()), ssize_t (bytes.size()));
        ::close (fd);
        EXPECT_EQ (record.wrote (path), 0);
    }
    auto written = record.record();
    ::close (workFd);
    ::close (stagingFd);
    return written;
}
}
