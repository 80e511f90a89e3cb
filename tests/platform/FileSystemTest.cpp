#include "platform/FileSystem.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
void writeText (const std::filesystem::path& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

std::string readText (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

uint32_t modeOf (const std::filesystem::path& path)
{
    struct stat st {};
    ::stat (path.c_str(), &st);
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
    EXPECT_FALSE (info.isRegular);

    ASSERT_EQ (fs.inspect (folder / "dir", info), 0);
    EXPECT_TRUE (info.isDirectory);
    EXPECT_FALSE (info.isRegular);

    EXPECT_EQ (fs.inspect (folder / "missing", info), ENOENT);

    ::chmod ((folder / "file").c_str(), 0640);
    ASSERT_EQ (fs.inspect (folder / "file", info), 0);
    EXPECT_FALSE (info.readOnly());
    EXPECT_EQ (info.mode, 0640u);
}

TEST (PosixFileSystem, MoveNoReplaceRefusesExistingNames)
{
    test::TempFolder folder;
    auto& fs = posixFileSystem();
    writeText (folder / "a", "new");
    writeText (folder / "b", "old");

    auto result = fs.moveNoReplace (folder / "a", folder / "b");
    EXPECT_EQ (result.error, EEXIST);
    EXPECT_FALSE (result.moved);
    EXPECT_EQ (readText (folder / "a"), "new");
    EXPECT_EQ (readText (folder / "b"), "old");

    result = fs.moveNoReplace (folder / "a", folder / "c");
    EXPECT_EQ (result.error, 0);
    EXPECT_TRUE (result.moved);
    EXPECT_FALSE (std::filesystem::exists (folder / "a"));
    EXPECT_EQ (readText (folder / "c"), "new");

    // Exporters publish whole staging folders the same way.
    std::filesystem::create_directories (folder / "stage" / "inner");
    writeText (folder / "stage" / "inner" / "f", "x");
    result = fs.moveNoReplace (folder / "stage", folder / "published");
    EXPECT_EQ (result.error, 0);
    EXPECT_EQ (readText (folder / "published" / "inner" / "f"), "x");
}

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

    EXPECT_EQ (fs.setOwner (path, static_cast<uint32_t> (::geteuid()), static_cast<uint32_t> (::getegid())), 0);
    EXPECT_EQ (fs.setMode (path, 0604), 0);
    EXPECT_EQ (modeOf (path), 0604u);

    // A plain file has no access ACL; clearing one that is absent is no error.
    std::optional<std::vector<char>> acl;
    EXPECT_EQ (fs.readAccessList (path, acl), 0);
    EXPECT_FALSE (acl.has_value());
    EXPECT_EQ (fs.writeAccessList (path, std::nullopt), 0);
    EXPECT_EQ (modeOf (path), 0604u);

    const auto mask = ::umask (027);
    EXPECT_EQ (fs.defaultFileMode(), 0640u);
    ::umask (mask);
    EXPECT_EQ (fs.defaultFileMode(), 0666u & ~static_cast<uint32_t> (mask));

    EXPECT_EQ (systemErrorText (13), "(system error 13)");
}
}
