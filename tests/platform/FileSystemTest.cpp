/*
 * Checks the POSIX file operations against real files: exclusive creation, inspection that stops
 * at a link, moves and links that refuse a taken name, replacement, and access rights. The tests
 * compare the error number returned with what is then on disk, which they read mostly through the
 * standard library and stat rather than through the interface under test. The move test takes its
 * place as a parameter and runs one table of cases in a temporary folder and on drive images.
 * Helpers reduce a file or a whole folder to one string, so that before and after can be compared
 * in a single step.
 */
#include "platform/FileSystem.h"
#include "tests/support/DriveImage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
// The stream is a temporary, flushed and closed at the end of the statement, so a read on the next
// line already sees the whole text. A file that exists is emptied first.
void writeText (const std::filesystem::path& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

std::string readText (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    // A file that cannot be opened gives the same empty string as an empty file, so absence has to
    // be checked separately.
    return { std::istreambuf_iterator<char> (in), {} };
}

enum class Entry
{
    file,
    emptyFolder,
    fullFolder
};

// Puts the text one folder down, in inner/f, so that a full folder checks that a move carries a
// whole tree and not just its top. An empty folder ignores the text.
void make (const std::filesystem::path& path, Entry entry, const std::string& text)
{
    if (entry == Entry::file)
        return writeText (path, text);
    std::filesystem::create_directory (path);
    if (entry == Entry::fullFolder)
    {
        std::filesystem::create_directory (path / "inner");
        writeText (path / "inner" / "f", text);
    }
}

/** Every name under `path` with the text of each file, in order. */
std::string contentsOf (const std::filesystem::path& path)
{
    // What is no folder still gets a text of its own, so a comparison also notices a folder
    // replaced by a file or gone altogether.
    if (! std::filesystem::is_directory (path))
        return std::filesystem::exists (path) ? "file " + readText (path) : "nothing";
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (path))
    {
        // Names are relative to the folder, so its text stays the same after a move: a full folder
        // made with "new" reads "folder inner/ inner/f=new" under either name, and an empty one
        // just "folder".
        const auto name = std::filesystem::relative (entry.path(), path).string();
        entries.push_back (entry.is_directory() ? name + "/" : name + "=" + readText (entry.path()));
    }
    // The iterator promises no order, so without sorting two equal folders could give different
    // texts.
    std::sort (entries.begin(), entries.end());
    std::string text = "folder";
    for (const auto& entry : entries)
        text += " " + entry;
    return text;
}

uint32_t modeOf (const std::filesystem::path& path)
{
    struct stat st {};
    ::stat (path.c_str(), &st);
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100600 becomes 0600.
    return static_cast<uint32_t> (st.st_mode) & 07777u;
}
}

TEST (PosixFileSystem, CreateNewIsExclusiveAndPrivate)
{
    test::TempFolder folder;
    auto& fs = posixFileSystem();
    const auto path = folder / "new";

    int fd = -1;
    ASSERT_EQ (fs.createNew (path, fd), 0);
    int error = 0;
    EXPECT_EQ (fs.write (fd, "abc", 3, error), 3);
    EXPECT_EQ (fs.flush (fd), 0);
    EXPECT_EQ (fs.close (fd), 0);
    EXPECT_EQ (modeOf (path), 0600u);
    EXPECT_EQ (readText (path), "abc");

    // A refused creation must hand out no descriptor and must not empty the file that holds the
    // name.
    int second = -1;
    EXPECT_EQ (fs.createNew (path, second), EEXIST);
    EXPECT_EQ (second, -1);
    EXPECT_EQ (readText (path), "abc");
}

TEST (PosixFileSystem, InspectDoesNotFollowLinks)
{
    test::TempFolder folder;
    auto& fs = posixFileSystem();
    writeText (folder / "file", "x");
    std::filesystem::create_symlink (folder / "file", folder / "link");
    // A hard link counts as a name of the file and a symbolic link does not, hence the link count
    // of 2 below.
    std::filesystem::create_hard_link (folder / "file", folder / "hard");
    std::filesystem::create_directory (folder / "dir");
    ::chmod ((folder / "file").c_str(), 0444);

    FileInfo info;
    ASSERT_EQ (fs.inspect (folder / "file", info), 0);
    EXPECT_TRUE (info.isRegular);
    EXPECT_TRUE (info.readOnly());
    EXPECT_EQ (info.linkCount, 2u);
    EXPECT_EQ (info.owner, static_cast<uint32_t> (::geteuid()));

    ASSERT_EQ (fs.inspect (folder / "link", info), 0);
    EXPECT_TRUE (info.isSymlink);
    // The same struct is filled again for each path, so this also shows that the flag set by the
    // regular file before was overwritten.
    EXPECT_FALSE (info.isRegular);

    ASSERT_EQ (fs.inspect (folder / "dir", info), 0);
    EXPECT_TRUE (info.isDirectory);
    EXPECT_FALSE (info.isRegular);

    EXPECT_EQ (fs.inspect (folder / "missing", info), ENOENT);

    ::chmod ((folder / "file").c_str(), 0640);
    // 0444 had no write bit and 0640 has the owner's, which is what turns readOnly() off. The mode
    // comes without the file type bits.
    ASSERT_EQ (fs.inspect (folder / "file", info), 0);
    EXPECT_FALSE (info.readOnly());
    EXPECT_EQ (info.mode, 0640u);
}

namespace
{
/** Where a move runs: the system's temporary folder, where the kernel
    refuses a taken name itself (RENAME_NOREPLACE), or a drive image whose
    driver cannot, so that the move's fallback must: link(2) on NTFS, a look
    and then a rename on exFAT, which has no links either. */
class PosixFileSystemOn : public ::testing::TestWithParam<std::optional<test::DriveKind>>
{
protected:
    void SetUp() override
    {
        if (! GetParam())
            return;
        // An empty path means that there is no drive to use. Skipping in SetUp keeps the test body
        // from running, and the message carries the reason.
        drive = std::make_unique<test::DriveImage> (*GetParam());
        if (drive->path().empty())
            GTEST_SKIP() << "Not run on " << test::nameOf (*GetParam()) << ": " << drive->why();
    }

    // Lets the test body name its files the same way in every place; without a drive they go to
    // the temporary folder.
    std::filesystem::path operator/ (const std::string& name) const
    {
        return drive ? drive->path() / name : temporary / name;
    }

private:
    test::TempFolder temporary;
    std::unique_ptr<test::DriveImage> drive;
};

std::string placeName (const ::testing::TestParamInfo<std::optional<test::DriveKind>>& info)
{
    // googletest accepts only letters, digits and underscores in such a name, and each must be
    // unique.
    return info.param ? test::nameOf (*info.param) : "TemporaryFolder";
}
}

TEST_P (PosixFileSystemOn, MoveNoReplaceRefusesExistingNames)
{
    // Every move twice: through moveNoReplace, and through the move by hand
    // that it falls back on where the file system lacks RENAME_NOREPLACE.
    // There the kernel refuses a name it knows is taken before it asks the
    // driver, so only a name taken in the instant between reaches the move
    // by hand; here it is given taken names directly.
    using Move = MoveResult (*) (const std::filesystem::path&, const std::filesystem::path&);
    const struct
    {
        const char* what;
        // A lambda without captures converts to a plain function pointer, so a member call and a
        // free function fit in one table.
        Move move;
    } moves[] = {
        { "moveNoReplace", [] (const std::filesystem::path& from, const std::filesystem::path& to)
          { return posixFileSystem().moveNoReplace (from, to); } },
        { "moveNoReplaceByHand", moveNoReplaceByHand },
    };
    // What is moved and what takes the name: a file (saves, backups) or a
    // folder (exporters publish whole staging folders), and rename(2) alone
    // would replace a file by a file and a folder by an empty folder.
    const struct
    {
        const char* what;
        bool movesFolder;
        Entry taken;
    } cases[] = {
        { "a file onto a file", false, Entry::file },
        { "a file onto an empty folder", false, Entry::emptyFolder },
        { "a folder onto an empty folder", true, Entry::emptyFolder },
        { "a folder onto a folder with a file in it", true, Entry::fullFolder },
        { "a folder onto a file", true, Entry::file },
    };
    // Counts on across both loops, so the two moves and five cases get folders 1 to 10 and none
    // sees what another left.
    int n = 0;
    for (const auto& move : moves)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (move.what) + ": " + c.what);
            const auto folder = *this / std::to_string (++n);
            std::filesystem::create_directory (folder);
            make (folder / "from", c.movesFolder ? Entry::fullFolder : Entry::file, "new");
            make (folder / "to", c.taken, "old");
            const auto from = contentsOf (folder / "from");
            const auto to = contentsOf (folder / "to");

            auto result = move.move (folder / "from", folder / "to");
            // The answer is the same for every pair of kinds, where a plain rename(2) would give
            // EISDIR for a file onto a folder and ENOTDIR for a folder onto a file.
            EXPECT_EQ (result.error, EEXIST);
            EXPECT_FALSE (result.moved);
            EXPECT_EQ (contentsOf (folder / "from"), from);
            EXPECT_EQ (contentsOf (folder / "to"), to);

            // The refused source is moved again, now to a free name, which shows that the refusal
            // left it whole and movable.
            result = move.move (folder / "from", folder / "free");
            EXPECT_EQ (result.error, 0);
            EXPECT_TRUE (result.moved);
            EXPECT_FALSE (std::filesystem::exists (folder / "from"));
            EXPECT_EQ (contentsOf (folder / "free"), from);
            EXPECT_EQ (contentsOf (folder / "to"), to);
        }
}

INSTANTIATE_TEST_SUITE_P (, PosixFileSystemOn,
                          ::testing::Values (std::nullopt, test::DriveKind::ntfs, test::DriveKind::exfat), placeName);

TEST (PosixFileSystem, LinkNoReplaceGivesTheSameFileANewName)
{
    test::TempFolder folder;
    auto& fs = posixFileSystem();
    writeText (folder / "a", "same");
    writeText (folder / "b", "old");

    auto result = fs.linkNoReplace (folder / "a", folder / "b");
    EXPECT_EQ (result.error, EEXIST);
    EXPECT_FALSE (result.moved);
    EXPECT_EQ (readText (folder / "b"), "old");

    for (const bool durable : { true, false })
    {
        const auto name = folder / (durable ? "c" : "d");
        result = fs.linkNoReplace (folder / "a", name, durable);
        EXPECT_EQ (result.error, 0);
        EXPECT_TRUE (result.moved);
        EXPECT_TRUE (std::filesystem::equivalent (folder / "a", name));
    }
    // The names are a, c and d; the refused link onto b added none.
    EXPECT_EQ (std::filesystem::hard_link_count (folder / "a"), 3u);

    result = fs.linkNoReplace (folder / "missing", folder / "e");
    EXPECT_EQ (result.error, ENOENT);
    EXPECT_FALSE (std::filesystem::exists (folder / "e"));
}

TEST (PosixFileSystem, MoveReplaceSwapsTheFile)
{
    test::TempFolder folder;
    auto& fs = posixFileSystem();
    writeText (folder / "a", "new");
    writeText (folder / "b", "old");

    const auto result = fs.moveReplace (folder / "a", folder / "b");
    EXPECT_EQ (result.error, 0);
    EXPECT_TRUE (result.moved);
    EXPECT_EQ (readText (folder / "b"), "new");

    // A source that is missing must fail without costing the target its contents.
    const auto missing = fs.moveReplace (folder / "gone", folder / "b");
    EXPECT_EQ (missing.error, ENOENT);
    EXPECT_FALSE (missing.moved);
    EXPECT_EQ (readText (folder / "b"), "new");
}

TEST (PosixFileSystem, AccessRightsAndDefaultMode)
{
    test::TempFolder folder;
    auto& fs = posixFileSystem();
    const auto path = folder / "f";
    writeText (path, "x");

    // Giving a file to the user and group it can already belong to needs no privilege, so this
    // runs without root.
    EXPECT_EQ (fs.setOwner (path, static_cast<uint32_t> (::geteuid()), static_cast<uint32_t> (::getegid())), 0);
    EXPECT_EQ (fs.setMode (path, 0604), 0);
    EXPECT_EQ (modeOf (path), 0604u);

    // A plain file has no access ACL; clearing one that is absent is no error.
    std::optional<std::vector<char>> acl;
    EXPECT_EQ (fs.readAccessList (path, acl), 0);
    EXPECT_FALSE (acl.has_value());
    EXPECT_EQ (fs.writeAccessList (path, std::nullopt), 0);
    EXPECT_EQ (modeOf (path), 0604u);

    // umask can only be read by setting it, and it holds for the whole process, so the old value
    // is put back below. With 027 the default is 0666 less the group's write bit and all of the
    // others' bits: 0640.
    const auto mask = ::umask (027);
    EXPECT_EQ (fs.defaultFileMode(), 0640u);
    ::umask (mask);
    // Asking again after the change shows that the mode follows the current umask and is not
    // remembered from the first call.
    EXPECT_EQ (fs.defaultFileMode(), 0666u & ~static_cast<uint32_t> (mask));

    EXPECT_EQ (systemErrorText (13), "(system error 13)");
}
}
