#include "platform/TemporaryFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmere::platform
{
TEST (TemporaryFiles, ANameTakenByACleanUpIsGivenUp)
{
    // Between creating a temporary file and marking it, another save's
    // clean-up may find it unmarked and remove it; the creator must then
    // take another name rather than write into a file without a name.
    test::TempFolder folder;
    const auto path = folder / (".quillmere-" + std::string (32, 'c'));
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);

    // The clean-up holds it, about to remove it.
    const int cleanUp = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ (::flock (cleanUp, LOCK_EX | LOCK_NB), 0);
    int held = 7;
    EXPECT_EQ (holdTemporary (fd, path, held), EAGAIN);
    EXPECT_EQ (held, -1);

    // It has removed it.
    ::unlink (path.c_str());
    ::close (cleanUp);
    EXPECT_EQ (holdTemporary (fd, path, held), EAGAIN);
    ::close (fd);

    // Untouched, the file is held until the second descriptor goes, also
    // after the first one was closed.
    const int fresh = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_EQ (holdTemporary (fresh, path, held), 0);
    ASSERT_GE (held, 0);
    ::close (fresh);
    removeAbandonedTemporaries (folder.path());
    EXPECT_EQ (::access (path.c_str(), F_OK), 0);
    ::close (held);
    removeAbandonedTemporaries (folder.path());
    EXPECT_NE (::access (path.c_str(), F_OK), 0);
}
}

namespace quillmere::platform
{
TEST (TemporaryFiles, AFolderIsCleanedOnceInARun)
{
    // A program that writes thousands of files into one folder scans it for
    // leftovers before the first only: a scan for each would cost time
    // growing with the square of their number. The folder is known by what
    // it is, not by how it is named.
    test::TempFolder folder;
    std::filesystem::create_directory (folder / "one");
    std::filesystem::create_directory (folder / "two");
    std::filesystem::create_directory_symlink (folder / "one", folder / "link");
    const auto leftover = [] (const std::filesystem::path& in, char digit)
    {
        const auto path = in / (".quillmere-" + std::string (32, digit));
        ::close (::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        return path;
    };

    const auto first = leftover (folder / "one", 'a');
    removeAbandonedTemporariesOnce (folder / "one");
    EXPECT_NE (::access (first.c_str(), F_OK), 0) << "the first time cleans";

    const auto later = leftover (folder / "one", 'b');
    removeAbandonedTemporariesOnce (folder / "one");
    removeAbandonedTemporariesOnce (folder / "link");
    removeAbandonedTemporariesOnce (folder / "one" / ".." / "one");
    EXPECT_EQ (::access (later.c_str(), F_OK), 0) << "the same folder is not scanned again";

    const auto elsewhere = leftover (folder / "two", 'c');
    removeAbandonedTemporariesOnce (folder / "two");
    EXPECT_NE (::access (elsewhere.c_str(), F_OK), 0) << "another folder is cleaned in its turn";
}
}
