/*
 * Follows a temporary output through its life: created under a hidden random name, written,
 * committed, then either handed over by clearing its path or deleted when the object is destroyed.
 * FaultyFileSystem injects errors and counts calls, and messageOf turns a thrown failure into
 * text, so the exact wording is part of what is checked. Blocks end each output before the folder
 * is counted, since deletion happens in the destructor. Later tests cover access rights, leftovers
 * of killed processes, and the link probe made before a backup.
 */
#include "core/TemporaryOutput.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
std::string readText (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    // Reads to the end of the file. A file that cannot be opened gives an empty string, not an
    // error.
    return { std::istreambuf_iterator<char> (in), {} };
}

size_t entriesIn (const std::filesystem::path& folder)
{
    // Counts direct entries of any kind, hidden files, folders and links included, so a forgotten
    // temporary file shows up in the number.
    return static_cast<size_t> (std::distance (std::filesystem::directory_iterator (folder), {}));
}

uint32_t modeOf (const std::filesystem::path& path)
{
    // Zeroed first, so a failed stat yields mode 0 instead of stray memory.
    struct stat st {};
    ::stat (path.c_str(), &st);
    // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and sticky.
    return static_cast<uint32_t> (st.st_mode) & 07777u;
}

/** A POSIX access ACL in its extended-attribute form, granting one named user
    read access beside the owner, group and others of `mode`. */
std::vector<char> aclWithNamedUser (uint32_t mode, uint32_t user)
{
    // Layout: a 4-byte version, then entries of 8 bytes each (tag, permissions, id). Five entries
    // make 44 bytes.
    std::vector<char> bytes;
    auto put = [&bytes] (uint32_t value, int width)
    {
        // Lowest byte first, whatever the host's order: 12345 is 0x3039 and becomes 39 30 00 00.
        for (int i = 0; i < width; ++i)
            bytes.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
    };
    auto entry = [&put] (uint32_t tag, uint32_t perm, uint32_t id)
    {
        put (tag, 2);
        put (perm, 2);
        put (id, 4);
    };
    put (2, 4); // version
    // Entries must stay in ascending tag order, or the kernel rejects the list. Entries that name
    // no particular user carry the id 0xffffffff. Mode 0640 gives the owner 6, the group 4 and
    // others 0.
    entry (0x01, (mode >> 6) & 7, 0xffffffffu);
    entry (0x02, 4, user);
    entry (0x04, (mode >> 3) & 7, 0xffffffffu);
    // The mask caps what the named user and the group get, and it appears as the group bits of the
    // file's mode. For 0640 it is 4 | 4 = 4, so the mode still reads 0640 once the list is set.
    entry (0x10, 4 | ((mode >> 3) & 7), 0xffffffffu);
    entry (0x20, mode & 7, 0xffffffffu);
    return bytes;
}

template <typename F>
std::string messageOf (F&& f)
{
    // Only runtime_error and its subclasses become text; another exception type escapes and fails
    // the test.
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "(no failure)";
}
}

TEST (TemporaryOutput, NamedWrittenCommittedAndDiscarded)
{
    test::TempFolder folder;
    std::filesystem::path kept;
    {
        auto output = createTemporaryOutput (folder.path(), false);
        EXPECT_EQ (output.path.parent_path(), folder.path());
        EXPECT_TRUE (std::regex_match (output.path.filename().string(), std::regex (R"(\.quillmere-[0-9a-f]{32})")));
        writeAllToFd (output, "hello", 5);
        commitTemporaryOutput (output);
        EXPECT_EQ (output.fd, -1);
        EXPECT_EQ (readText (output.path), "hello");
        // Copied before the block ends, because the path is gone with the object.
        kept = output.path;
    }
    EXPECT_FALSE (std::filesystem::exists (kept)) << "destruction deletes the file";

    {
        auto output = createTemporaryOutput (folder.path(), false);
        commitTemporaryOutput (output);
        kept = output.path;
        // An empty path tells the destructor that there is nothing left to delete.
        output.path.clear(); // handed over
    }
    EXPECT_TRUE (std::filesystem::exists (kept));

    // A copy that was already made read-only is still removed.
    {
        auto output = createTemporaryOutput (folder.path(), false);
        commitTemporaryOutput (output);
        ::chmod (output.path.c_str(), 0444);
        discardTemporaryOutput (output);
        EXPECT_TRUE (output.path.empty());
        // A second discard finds an empty path and must do nothing.
        discardTemporaryOutput (output);
    }
    // The one entry left is the file that was handed over.
    EXPECT_EQ (entriesIn (folder.path()), 1u);
}

TEST (TemporaryOutput, CreationRetriesTakenNamesOnly)
{
    test::TempFolder folder;
    test::FaultyFileSystem fs;

    // The first 99 names are reported as taken, so the 100th attempt is the last one allowed and
    // succeeds.
    fs.createExistsTimes = 99;
    {
        auto output = createTemporaryOutput (folder.path(), false, fs);
        EXPECT_EQ (fs.createCalls, 100);
    }

    fs.createCalls = 0;
    fs.createExistsTimes = 100;
    // With 100 taken names the attempts run out, and the call count shows that no 101st is made.
    EXPECT_EQ (messageOf ([&] { createTemporaryOutput (folder.path(), false, fs); }),
               "Cannot allocate an unused temporary output name");
    EXPECT_EQ (fs.createCalls, 100);

    fs.createCalls = 0;
    // An error other than a taken name would not go away with a new name, so it ends the search
    // after one call. System error 13 is EACCES.
    fs.createError = EACCES;
    EXPECT_EQ (messageOf ([&] { createTemporaryOutput (folder.path(), false, fs); }),
               "Cannot create temporary output in destination folder (system error 13)");
    EXPECT_EQ (fs.createCalls, 1);

    // Asking for encryption fails outright here, and the empty folder below shows that no file was
    // made on the way.
    EXPECT_EQ (messageOf ([&] { createTemporaryOutput (folder.path(), true); }),
               "Destination cannot preserve source encryption; choose an encrypted-capable folder");
    EXPECT_EQ (entriesIn (folder.path()), 0u);
}

TEST (TemporaryOutput, RefusedFolderFailsAtOnce)
{
    // Root ignores permission bits, so this runs as an unprivileged user.
    test::TempFolder folder;
    // The child must own the folder: mode 0500 then lets it list and enter the folder but not add
    // a name.
    test::giveToUnprivilegedUser (folder.path());
    ::chmod (folder.path().c_str(), 0500);
    // No fault is set; it serves only to count calls.
    test::FaultyFileSystem counting;
    // The count travels back inside the text, since the child process increments its own copy of
    // the counter and the parent's stays at zero.
    const auto message = test::runInChild ({ true }, [&]
    {
        const auto text = messageOf ([&] { createTemporaryOutput (folder.path(), false, counting); });
        return text + " after " + std::to_string (counting.createCalls) + " attempt(s)";
    });
    ::chmod (folder.path().c_str(), 0700);
    EXPECT_EQ (message, "Cannot create temporary output in destination folder (system error 13) after 1 attempt(s)");
    EXPECT_EQ (entriesIn (folder.path()), 0u);
}

TEST (TemporaryOutput, WritesSurviveInterruptionsAndReportFullDisk)
{
    test::TempFolder folder;
    test::FaultyFileSystem fs;
    const std::string text (200000, 'q');

    {
        fs.interruptEveryOtherWrite = true;
        fs.maxWriteSize = 777;
        auto output = createTemporaryOutput (folder.path(), false, fs);
        writeAllToFd (output, text.data(), text.size());
        commitTemporaryOutput (output);
        EXPECT_EQ (readText (output.path), text);
        // 200000 / 777 is 257 whole pieces and a rest, so 258 writes carry data. With every other
        // call interrupted the total passes 514, which proves that both faults really took place.
        EXPECT_GT (fs.writeCalls, 2 * static_cast<int> (text.size() / 777));
    }

    // Starts again without faults; the output that used the old settings is already destroyed.
    fs = test::FaultyFileSystem();
    // The disk fills up partway: some pieces are accepted before the failure.
    fs.writeBudget = 1000;
    {
        auto output = createTemporaryOutput (folder.path(), false, fs);
        EXPECT_EQ (messageOf ([&] { writeAllToFd (output, text.data(), text.size()); }),
                   "Temporary file write failed: No space left on device");
    }
    fs.writeBudget = 0;
    // A write that returns 0 sets no error and would repeat forever if simply retried, so it is
    // reported as a full disk.
    fs.writeError = 0; // a write that accepts nothing
    {
        auto output = createTemporaryOutput (folder.path(), false, fs);
        EXPECT_EQ (messageOf ([&] { writeAllToFd (output, "x", 1); }),
                   "Temporary file write failed: No space left on device");
    }
    fs.writeBudget = 0;
    // Other errors keep their own text and are not passed off as a full disk.
    fs.writeError = EIO;
    {
        auto output = createTemporaryOutput (folder.path(), false, fs);
        EXPECT_EQ (messageOf ([&] { writeAllToFd (output, "x", 1); }),
                   "Temporary file write failed: Input/output error");
    }
    // Each failed output was deleted when its block ended.
    EXPECT_EQ (entriesIn (folder.path()), 0u);
}

TEST (TemporaryOutput, FailedFlushLeavesTheFileForDestruction)
{
    test::TempFolder folder;
    test::FaultyFileSystem fs;
    fs.flushError = EIO;
    {
        auto output = createTemporaryOutput (folder.path(), false, fs);
        // The failed commit throws but keeps the path, so the destructor still knows which file to
        // delete.
        EXPECT_EQ (messageOf ([&] { commitTemporaryOutput (output); }), "Could not flush temporary output to disk");
        EXPECT_TRUE (std::filesystem::exists (output.path));
    }
    EXPECT_EQ (entriesIn (folder.path()), 0u);
}

TEST (TemporaryOutput, CopyFileRangeStreamsExactBytes)
{
    test::TempFolder folder;
    std::string source (300000, '\0');
    // The bytes repeat only after 256 steps, because 7 is odd. A copy that starts a few bytes off
    // therefore differs from the expected text.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char> (i * 7 + 3);
    std::istringstream stream (source);

    auto output = createTemporaryOutput (folder.path(), false);
    copyFileRange (stream, output, 12345, 200000);
    // Goes back to the start after a later range, so the copy has to seek by itself and not read
    // on from where the stream stands. The output is appended to.
    copyFileRange (stream, output, 0, 10);
    commitTemporaryOutput (output);
    EXPECT_EQ (readText (output.path), source.substr (12345, 200000) + source.substr (0, 10));

    auto another = createTemporaryOutput (folder.path(), false);
    // 299990 + 11 is one byte past the end of the 300000-byte source. A short range must throw and
    // not give a short copy.
    EXPECT_EQ (messageOf ([&] { copyFileRange (stream, another, 299990, 11); }),
               "Truncated or unreadable audio container");
}

TEST (TemporaryOutput, AccessRightsFollowTheSource)
{
    test::TempFolder folder;
    auto& fs = platform::posixFileSystem();
    const auto source = folder / "source.wav";
    std::ofstream (source) << "x";
    const auto target = folder / "target";
    std::ofstream (target) << "y";
    ::chmod (target.c_str(), 0600);

    platform::FileInfo info;
    ::chmod (source.c_str(), 0444);
    ASSERT_EQ (fs.inspect (source, info), 0);
    copySourceAttributes (fs, target, info);
    // The source's mode 0444 is not copied. Only its being read-only carries over, which takes the
    // write bits off the default mode.
    EXPECT_EQ (modeOf (target), fs.defaultFileMode() & ~0222u);

    ::chmod (source.c_str(), 0664);
    ASSERT_EQ (fs.inspect (source, info), 0);
    copySourceAttributes (fs, target, info);
    // A writable source gives the plain default mode, even though the source has 0664.
    EXPECT_EQ (modeOf (target), fs.defaultFileMode());

    ::chmod (source.c_str(), 0640);
    copySourceDacl (fs, source, target);
    // Unlike the attribute copy, this one takes over the exact mode.
    EXPECT_EQ (modeOf (target), 0640u);

    test::FaultyFileSystem faulty;
    faulty.setModeError = EPERM;
    EXPECT_EQ (messageOf ([&] { copySourceAttributes (faulty, target, info); }), "Cannot preserve source file attributes");
    // Pointers to members let one loop fail each of the three steps in turn, with a fresh object
    // so that one fault is active at a time. The access list step is reached even though this
    // source has no list of its own.
    for (auto field : { &test::FaultyFileSystem::setOwnerError, &test::FaultyFileSystem::setModeError,
                        &test::FaultyFileSystem::writeAccessListError })
    {
        test::FaultyFileSystem failing;
        failing.*field = EPERM;
        EXPECT_EQ (messageOf ([&] { copySourceDacl (failing, source, target); }),
                   "Cannot preserve source access controls; original retained");
    }
    EXPECT_EQ (messageOf ([&] { copySourceDacl (fs, folder / "missing", target); }),
               "Cannot read source access controls; original retained");
}

TEST (TemporaryOutput, AccessListTravelsWithTheSource)
{
    test::TempFolder folder;
    auto& fs = platform::posixFileSystem();
    const auto source = folder / "source.wav";
    const auto target = folder / "target";
    std::ofstream (source) << "x";
    std::ofstream (target) << "y";
    ::chmod (source.c_str(), 0640);

    // The user id needs no matching account, as the list stores bare numbers.
    const auto acl = aclWithNamedUser (0640, 12345);
    if (fs.writeAccessList (source, acl) != 0)
        GTEST_SKIP() << "this file system keeps no access ACLs";

    copySourceDacl (fs, source, target);
    std::optional<std::vector<char>> copied;
    // The return value tells errors apart from absence: a file without a list reads as 0 with an
    // empty optional.
    ASSERT_EQ (fs.readAccessList (target, copied), 0);
    ASSERT_TRUE (copied.has_value());
    EXPECT_EQ (*copied, acl);

    // A target that carries an ACL the source lacks loses it.
    const auto plain = folder / "plain.wav";
    std::ofstream (plain) << "z";
    ::chmod (plain.c_str(), 0600);
    copySourceDacl (fs, plain, target);
    // The optional still holds the earlier list, so the read has to clear it for the next check to
    // pass.
    ASSERT_EQ (fs.readAccessList (target, copied), 0);
    EXPECT_FALSE (copied.has_value());
    EXPECT_EQ (modeOf (target), 0600u);
}
}

namespace quillmere
{
namespace
{
/** A save in another process that has created its temporary file and goes
    on writing it until it is killed. */
class SaveInAnotherProcess
{
public:
    // Returns once the child has sent its file's path and closed the pipe, so the file is already
    // created and written by then. If the fork or the save fails, the path stays empty and the
    // test must check for that.
    explicit SaveInAnotherProcess (const std::filesystem::path& folder)
    {
        // toParent carries the path. toChild never carries data; the child merely blocks on it.
        int toParent[2], toChild[2];
        if (::pipe (toParent) != 0 || ::pipe (toChild) != 0)
            throw std::runtime_error ("pipe");
        pid = ::fork();
        if (pid == 0)
        {
            ::close (toParent[0]);
            ::close (toChild[1]);
            std::string name;
            try
            {
                // Lives until the child leaves this block, so its descriptor stays open while the
                // child waits.
                auto output = createTemporaryOutput (folder, false);
                writeAllToFd (output, "still writing", 13);
                name = output.path.string();
                const bool told = ::write (toParent[1], name.data(), name.size()) == static_cast<ssize_t> (name.size());
                ::close (toParent[1]);
                char end = 0;
                // When the parent's end closes, read returns 0 and the loop ends, so the child
                // does not outlive a test that died.
                while (told && ::read (toChild[0], &end, 1) < 0 && errno == EINTR) // until killed, or the test is gone
                {
                }
            }
            catch (...)
            {
            }
            ::_exit (0);
        }
        ::close (toParent[1]);
        ::close (toChild[0]);
        keepWaiting = toChild[1];
        char buffer[4096];
        // Ends when the last writing end is closed, which is why the parent closed its own copy
        // first.
        for (ssize_t n; (n = ::read (toParent[0], buffer, sizeof buffer)) > 0;)
            path.append (buffer, static_cast<size_t> (n));
        ::close (toParent[0]);
    }

    ~SaveInAnotherProcess()
    {
        // Must come before the pipe is closed: otherwise the child would wake up and delete its
        // file in the normal way.
        kill();
        ::close (keepWaiting);
    }

    /** Ends it as the system would: no clean-up of its own. */
    void kill()
    {
        // Covers a second call and a failed fork. With pid -1 the system call would signal every
        // process it is allowed to reach.
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, its descriptors closed, so a clean-up that follows
        // cannot find it still running.
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        pid = -1;
    }

    std::string path;

private:
    pid_t pid = -1;
    int keepWaiting = -1;
};
}

TEST (TemporaryOutput, OnlyAbandonedTemporaryFilesAreRemoved)
{
    namespace fs = std::filesystem;
    test::TempFolder folder;
    // Thirty-two equal digits fit the pattern of a real temporary name.
    const auto temporary = [&] (char digit) { return folder / (".quillmere-" + std::string (32, digit)); };

    // Declared after the folder, so the child is killed before the folder goes.
    SaveInAnotherProcess other (folder.path());
    ASSERT_FALSE (other.path.empty());
    auto mine = createTemporaryOutput (folder.path(), false);
    writeAllToFd (mine, "mine", 4);
    commitTemporaryOutput (mine); // closed, not yet moved into place: still in use

    // What killed saves left: a file, and a second name of someone's file.
    std::ofstream (temporary ('1')) << "left by a killed save";
    std::ofstream (folder / "song.wav") << "audio";
    fs::create_hard_link (folder / "song.wav", temporary ('2'));
    // Names that are no temporary file of ours.
    fs::create_directory (temporary ('3'));
    fs::create_symlink (folder / "song.wav", temporary ('4'));
    std::ofstream (folder / ".quillmere-notours") << "x";
    // These two miss the pattern narrowly: capital hex letters, and 31 digits instead of 32.
    std::ofstream (folder / (".quillmere-" + std::string (32, 'A'))) << "x";
    std::ofstream (folder / (".quillmere-" + std::string (31, '5'))) << "x";

    removeAbandonedTemporaryOutputs (folder.path());
    EXPECT_FALSE (fs::exists (temporary ('1')));
    EXPECT_FALSE (fs::exists (temporary ('2')));
    EXPECT_EQ (readText (folder / "song.wav"), "audio");
    // Removing the leftover took away one name of the song, not its contents.
    EXPECT_EQ (std::filesystem::hard_link_count (folder / "song.wav"), 1u);
    EXPECT_EQ (readText (other.path), "still writing") << "another running save keeps its file";
    EXPECT_EQ (readText (mine.path), "mine");
    EXPECT_TRUE (fs::is_directory (temporary ('3')));
    EXPECT_TRUE (fs::is_symlink (temporary ('4')));
    // The song, the two files in use, the folder, the link and the three near misses.
    EXPECT_EQ (entriesIn (folder.path()), 8u);

    // Killed, its file is a leftover like any other.
    other.kill();
    ASSERT_TRUE (fs::exists (other.path));
    removeAbandonedTemporaryOutputs (folder.path());
    EXPECT_FALSE (fs::exists (other.path));
    // Committing closed its descriptor, yet the file still counts as in use while this process
    // holds the output.
    EXPECT_TRUE (fs::exists (mine.path));
}

TEST (TemporaryOutput, LinkProbeMustBeTakenBack)
{
    // The probe links a file of the save's own first: in a folder that lets
    // no name go again (append-only), only that file keeps a second name.
    struct Case
    {
        // Zero in either error field means that the call really takes place.
        int removeError;
        int linkError;
        const char* message;
        // -1 stands for a call that threw, as the variable then keeps its starting value.
        // Otherwise 0 means links work and a positive number is the error that linking gave.
        int result;
    };
    const Case cases[] = {
        { 0, 0, "(no failure)", 0 },
        { ENOENT, 0, "(no failure)", 0 }, // already removed beside as a leftover: gone all the same
        { EPERM, 0, "Could not create backup; original retained (system error 1). "
                    "This folder does not let a name be removed again once it was given.", -1 },
        { 0, EPERM, "(no failure)", EPERM }, // no links here: the backup will be a copy
        { 0, EXDEV, "(no failure)", EXDEV },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.removeError) + " " + std::to_string (c.linkError));
        test::TempFolder folder;
        const auto file = folder / "song.wav";
        std::ofstream (file) << "audio";
        // The probe's first link goes to this file, so a name that cannot be removed stays on it
        // and the song is never touched.
        auto own = createTemporaryOutput (folder.path(), false);
        test::FaultyFileSystem faulty;
        faulty.removeError = c.removeError;
        faulty.linkError = c.linkError;
        int result = -1;
        EXPECT_EQ (messageOf ([&] { result = tryLinking (file, folder.path(), own.path, faulty); }), c.message);
        EXPECT_EQ (result, c.result);
        if (c.removeError != ENOENT) // (here "gone already" removes nothing)
            EXPECT_EQ (std::filesystem::hard_link_count (file), 1u) << "the person's file never keeps a second name";
        // The two entries are the song and the save's own file.
        if (c.removeError == 0)
            EXPECT_EQ (entriesIn (folder.path()), 2u) << "the probe's names are gone";
    }
}

TEST (TemporaryOutput, LinkProbeInAnAppendOnlyFolderLeavesTheFileOneName)
{
    // A real append-only folder: names can be added, never removed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a folder append-only needs the tests to run as root";
    test::TempFolder folder;
    // The flag goes on a subfolder, so the temporary folder itself stays removable.
    const auto shelf = folder / "shelf";
    std::filesystem::create_directory (shelf);
    const auto file = shelf / "song.wav";
    std::ofstream (file) << "audio";
    const auto flags = [&] (const char* change)
    { return std::system (("chattr " + std::string (change) + " '" + shelf.string() + "' 2>/dev/null").c_str()); };
    if (flags ("+a") != 0)
        GTEST_SKIP() << "this file system keeps no append-only flag";

    std::string message;
    {
        // Destroyed while the flag is still on, so its file cannot be deleted yet and stays until
        // the folder goes.
        auto own = createTemporaryOutput (shelf, false);
        message = messageOf ([&] { tryLinking (file, shelf, own.path); });
    }
    // Read before the flag is lifted, then checked afterwards. The flag has to come off in any
    // case, or the folder could not be emptied.
    const auto links = std::filesystem::hard_link_count (file);
    flags ("-a");
    EXPECT_EQ (message, "Could not create backup; original retained (system error 1). "
                        "This folder does not let a name be removed again once it was given.");
    EXPECT_EQ (links, 1u);
}
}
