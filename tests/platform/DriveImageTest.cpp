// The drive images that the removable-drive tests run on: a drive unplugged
// and plugged in again keeps what was written on it, and nothing is left
// mounted or attached whatever becomes of the test process.
#include "tests/support/ChildProcess.h"
#include "tests/support/DriveImage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::DriveKind;

std::vector<char> bytesOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

void write (const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream (path, std::ios::binary).write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
}

/** Bytes that tell a misplaced or zeroed block from the right one. */
std::vector<char> patternOf (size_t size, unsigned seed)
{
    std::vector<char> bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char> ((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return bytes;
}

/** mountinfo writes a space, tab, newline or backslash in a path as \ooo. */
std::string unescapeMountPath (const std::string& field)
{
    std::string path;
    for (size_t i = 0; i < field.size(); ++i)
    {
        if (field[i] == '\\' && i + 3 < field.size())
        {
            path += static_cast<char> (std::stoi (field.substr (i + 1, 3), nullptr, 8));
            i += 3;
        }
        else
        {
            path += field[i];
        }
    }
    return path;
}

/** The id the kernel gave the mount on `folder`, new for every mount; none
    when nothing is mounted there. */
std::optional<long> mountIdOn (const fs::path& folder)
{
    std::ifstream info ("/proc/self/mountinfo");
    std::optional<long> id;
    for (std::string line; std::getline (info, line);)
    {
        std::istringstream fields (line);
        long mountId = 0, parentId = 0;
        std::string device, root, point;
        if ((fields >> mountId >> parentId >> device >> root >> point) && unescapeMountPath (point) == folder.string())
            id = mountId; // the last one listed is the one on top
    }
    return id;
}

/** The handle by which the kernel would find the file at `path` again
    (name_to_handle_at). FUSE builds it of the node id that the driver gave
    the file when it was first looked up in this mount. */
std::optional<std::string> handleOf (const fs::path& path)
{
    std::vector<char> space (sizeof (file_handle) + MAX_HANDLE_SZ);
    auto* handle = reinterpret_cast<file_handle*> (space.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at (AT_FDCWD, path.c_str(), handle, &mountId, 0) != 0)
        return std::nullopt;
    return std::to_string (handle->handle_type) + ":"
           + std::string (reinterpret_cast<const char*> (handle->f_handle), handle->handle_bytes);
}

/** Whether a loop device is attached to a file in `folder`. */
bool loopDeviceAttachedIn (const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator it ("/sys/block", error), end; ! error && it != end; it.increment (error))
    {
        std::ifstream backing (it->path() / "loop" / "backing_file");
        std::string file;
        if (std::getline (backing, file) && file.rfind (folder.string() + "/", 0) == 0)
            return true;
    }
    return false;
}

class DriveImages : public ::testing::TestWithParam<DriveKind>
{
protected:
    void SetUp() override
    {
        drive = std::make_unique<test::DriveImage> (GetParam());
        if (drive->path().empty())
            GTEST_SKIP() << "Not run on " << test::nameOf (GetParam()) << ": " << drive->why();
    }

    std::unique_ptr<test::DriveImage> drive;
};

std::string driveParamName (const ::testing::TestParamInfo<DriveKind>& info)
{
    return test::nameOf (info.param);
}
}

TEST_P (DriveImages, ARemountKeepsWhatWasWrittenOnTheSameFolder)
{
    const auto folder = drive->path();
    const auto take = patternOf (300000, 1);
    write (folder / "take.wav", take);
    fs::create_directory (folder / "Kit");
    const auto snare = patternOf (5000, 2);
    write (folder / "Kit" / "snare.wav", snare);
    const auto handle = handleOf (folder / "take.wav");
    ASSERT_TRUE (handle.has_value()) << std::strerror (errno);

    ASSERT_TRUE (drive->remount()) << drive->why();
    EXPECT_EQ (drive->path(), folder);
    // Looked up in another order than they were made, the files get other
    // node ids from a driver that starts afresh, and so other handles.
    EXPECT_TRUE (bytesOf (folder / "Kit" / "snare.wav") == snare);
    EXPECT_TRUE (bytesOf (folder / "take.wav") == take);
    EXPECT_NE (handleOf (folder / "take.wav"), handle) << "unmounted and mounted anew, not left as it was";

    // Written after one remount, there after the next.
    const auto loop = patternOf (7000, 3);
    write (drive->path() / "Kit" / "loop.wav", loop);
    ASSERT_TRUE (drive->remount()) << drive->why();
    EXPECT_TRUE (bytesOf (drive->path() / "Kit" / "loop.wav") == loop);
    EXPECT_TRUE (bytesOf (drive->path() / "take.wav") == take);
}

TEST_P (DriveImages, ARemountWhileAFileIsOpenKeepsTheDriveMounted)
{
    const auto folder = drive->path();
    const auto take = patternOf (4096, 4);
    write (folder / "take.wav", take);
    const auto before = mountIdOn (folder);

    const int open = ::open ((folder / "take.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (open, 0);
    EXPECT_FALSE (drive->remount());
    EXPECT_NE (drive->why(), "");
    EXPECT_EQ (drive->path(), folder);
    EXPECT_EQ (mountIdOn (folder), before) << "the same mount, untouched";
    std::vector<char> read (take.size());
    EXPECT_EQ (::pread (open, read.data(), read.size(), 0), static_cast<ssize_t> (take.size()));
    EXPECT_TRUE (read == take);
    ::close (open);

    ASSERT_TRUE (drive->remount()) << drive->why();
    EXPECT_TRUE (bytesOf (folder / "take.wav") == take);
}

TEST_P (DriveImages, NothingIsLeftMountedOrAttachedWhenTheTestProcessDiesAfterARemount)
{
    // The drive of this test only shows that one can be made here; the one
    // that is left behind is a child's.
    drive.reset();
    test::TempFolder said;
    const auto whereFile = said / "mounted";
    const auto result = test::runInChild ({}, [&]() -> std::string
    {
        test::DriveImage left (GetParam());
        if (left.path().empty() || ! left.remount())
            return "<no drive: " + left.why() + ">";
        std::ofstream (whereFile) << left.path().string();
        ::raise (SIGKILL);
        return "<not killed>";
    });
    ASSERT_EQ (result, "<child killed by signal 9>");
    std::string where;
    std::getline (std::ifstream (whereFile), where);
    ASSERT_FALSE (where.empty());
    const fs::path folder (where);
    const auto home = folder.parent_path();

    // The keeper takes the image's folder away last of all.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (1);
    while (fs::exists (home) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (fs::exists (home));
    EXPECT_FALSE (mountIdOn (folder).has_value());
    EXPECT_FALSE (loopDeviceAttachedIn (home));
}

INSTANTIATE_TEST_SUITE_P (, DriveImages, ::testing::Values (DriveKind::ntfs, DriveKind::exfat), driveParamName);
}
