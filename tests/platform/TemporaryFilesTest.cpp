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
