/*
 * Checks a library's name rules, the life of its working folder on disk, the clean-up of folders
 * left behind, and the exact shape of entry names. Refusals are read as text through
 * test::errorMessageOf, which gives "<no error>" for a call that succeeds, so both outcomes fit
 * one table. A working folder is made at the first workingFolder() call, so a
 * ScopedTemporaryFolder has to be in place before that call to catch it. Inner blocks end a
 * library's life at a chosen point, and the checks after them look at what its destruction left.
 */
#include "library/BrumeLibrary.h"

#include "../support/ChildProcess.h"
#include "../support/ErrorMessage.h"
#include "../support/ImportFixtures.h"
#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

namespace quillmere
{
namespace
{
std::string nameError (const std::string& name)
{
    return test::errorMessageOf ([&] { validateLibraryName (name); });
}

// Such an entry goes straight into the performances list, which skips the name checks and leaves
// modified unset.
LibraryPerformance performanceNamed (const std::string& name)
{
    LibraryPerformance p;
    p.name = name;
    return p;
}
}

TEST (BrumeLibraryNames, AcceptPlainNamesOfOneToTwentyBytes)
{
    const std::string plain = "Use a name of 1-20 plain characters.";
    const std::string ascii = "Use plain letters/numbers for Yamaha names.";
    // Twenty bytes pass and 21 fail. Three spaces fit the length but hold no text, so they get
    // their own message, while spaces around text are kept. Tab (0x09) and Del (0x7f) lie just
    // outside the range from space to '~'.
    const struct
    {
        // A std::string keeps the zero byte of the last case: built with length 5 it holds "Nul",
        // the zero and "x", where a plain literal would end at "Nul" and be accepted.
        std::string name;
        std::string error;
    } cases[] = {
        { "A", "<no error>" },
        { "Grand Piano 1 ~{}|!", "<no error>" },
        { std::string (20, 'x'), "<no error>" },
        { " padded ", "<no error>" },
        { std::string (21, 'x'), plain },
        { "", plain },
        { "   ", "Enter a name." },
        { "Caf\xc3\xa9", ascii },
        { "Tab\there", ascii },
        { "Del\x7f", ascii },
        { std::string ("Nul\0x", 5), ascii },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nameError (c.name), c.error) << c.name;
}

TEST (BrumeLibraryNames, PerformanceNamesAreUniqueInAnyLetterCase)
{
    BrumeLibrary library;
    library.performances = { performanceNamed ("Piano"), performanceNamed ("Strings") };

    const std::string taken = "A Performance with this name already exists.";
    // Index -1 leaves no entry out of the comparison, so "PIANO" meets "Piano".
    EXPECT_EQ (test::errorMessageOf ([&] { library.requireUniquePerformanceName ("PIANO", -1); }), taken);
    // Index 0 leaves out the entry being renamed, so it may keep its own name or change only its
    // case.
    EXPECT_EQ (test::errorMessageOf ([&] { library.requireUniquePerformanceName ("piano", 0); }), "<no error>");
    EXPECT_EQ (test::errorMessageOf ([&] { library.requireUniquePerformanceName ("", 0); }),
               "Use a name of 1-20 plain characters.");

    library.renamePerformance (0, "PIANO");
    EXPECT_EQ (library.performances[0].name, "PIANO");
    EXPECT_TRUE (library.modified);

    EXPECT_EQ (test::errorMessageOf ([&] { library.renamePerformance (1, "piano"); }), taken);
    EXPECT_EQ (library.performances[1].name, "Strings");
}

TEST (BrumeLibraryNames, RemoveAndRenameRefuseIndicesOutOfRange)
{
    BrumeLibrary library;
    library.performances = { performanceNamed ("A"), performanceNamed ("B"), performanceNamed ("C") };
    const auto idOfC = library.performances[2].id;

    EXPECT_EQ (test::errorMessageOf ([&] { library.removePerformance (3); }), "Select a Performance");
    // This is the largest size_t. A bounds test that added one to it would wrap to 0 and let it
    // through.
    EXPECT_EQ (test::errorMessageOf ([&] { library.removePerformance (static_cast<size_t> (-1)); }), "Select a Performance");
    EXPECT_EQ (test::errorMessageOf ([&] { library.renamePerformance (3, "D"); }), "Select a Performance");
    EXPECT_FALSE (library.modified);

    library.removePerformance (1);
    ASSERT_EQ (library.performances.size(), 2u);
    EXPECT_EQ (library.performances[1].name, "C");
    // The id shows that the third entry itself moved from index 2 to 1.
    EXPECT_EQ (library.performances[1].id, idOfC);
    EXPECT_TRUE (library.modified);
}

TEST (BrumeLibraryAssets, WorkingFolderLivesWithItsLastOwner)
{
    std::filesystem::path folder;
    {
        auto original = std::make_unique<BrumeLibrary>();
        folder = original->workingFolder();
        EXPECT_EQ (folder.filename().string().rfind ("Quillmere-library-", 0), 0u);
        // The prefix has 18 characters, followed by 32 more that tell folders apart.
        EXPECT_EQ (folder.filename().string().size(), 18u + 32u);
        ASSERT_TRUE (std::filesystem::is_directory (folder));

        struct stat info {};
        ASSERT_EQ (::stat (folder.c_str(), &info), 0);
        // The mask drops the file type bits; what remains gives access to the owner alone.
        EXPECT_EQ (info.st_mode & 0777, 0700u);

        original->performances.push_back (performanceNamed ("Kept"));
        BrumeLibrary copy (*original);
        EXPECT_EQ (copy.workingFolder(), folder);
        EXPECT_EQ (copy.performances[0].id, original->performances[0].id);

        // The copy still holds the folder, so losing the library that made it must not delete it.
        // The file written next means the final removal has to cope with a folder that isn't
        // empty.
        original.reset();
        EXPECT_TRUE (std::filesystem::is_directory (folder));
        std::ofstream (folder / "file.bin") << "x";
    }
    EXPECT_FALSE (std::filesystem::exists (folder));
}

TEST (BrumeLibraryAssets, TheWorkingFolderIsMadeWhenFirstNeeded)
{
    test::TempFolder temporary;
    {
        test::ScopedTemporaryFolder scope (temporary.path());
        BrumeLibrary library;
        // Copied before any folder exists, so the two must share the later making of it, not just
        // a path already known.
        BrumeLibrary copy (library);
        BrumeLibrary other;
        other = std::move (copy);
        other.performances.push_back (performanceNamed ("Kept"));
        other.renamePerformance (0, "Held");
        EXPECT_EQ (test::treeOf (temporary.path()), std::vector<std::string> {});

        // Asked for through either library, it is the one folder they share.
        const auto folder = other.workingFolder();
        EXPECT_EQ (folder.parent_path(), temporary.path());
        EXPECT_TRUE (std::filesystem::is_directory (folder));
        EXPECT_EQ (library.workingFolder(), folder);
        EXPECT_EQ (test::treeOf (temporary.path()), std::vector<std::string> { folder.filename().string() });
    }
    EXPECT_EQ (test::treeOf (temporary.path()), std::vector<std::string> {});

    // A temporary folder that cannot hold folders fails the first use, not the library.
    const auto blocked = temporary / "not a folder";
    // A regular file stands where the temporary folder should be, so no directory can be created
    // beneath it.
    std::ofstream (blocked) << "x";
    test::ScopedTemporaryFolder scope (blocked);
    BrumeLibrary library;
    EXPECT_EQ (test::errorMessageOf ([&] { library.workingFolder(); }), "Cannot create library working folder");
}

TEST (BrumeLibraryAssets, MoveAssignmentReleasesThePreviousFolder)
{
    BrumeLibrary target;
    const auto oldFolder = target.workingFolder();
    BrumeLibrary source;
    const auto newFolder = source.workingFolder();

    // The target was the only owner of its old folder, so the assignment itself must delete it,
    // without waiting for the target to be destroyed.
    target = std::move (source);
    EXPECT_FALSE (std::filesystem::exists (oldFolder));
    EXPECT_EQ (target.workingFolder(), newFolder);
    EXPECT_TRUE (std::filesystem::is_directory (newFolder));
}

TEST (BrumeLibraryAssets, DeletingTheFolderNeverFollowsLinks)
{
    BrumeLibrary outside;
    const auto precious = outside.workingFolder() / "precious.txt";
    std::ofstream (precious) << "keep";
    {
        BrumeLibrary library;
        // Recursive removal has to delete the link as an entry and leave the folder it points to
        // alone.
        std::filesystem::create_directory_symlink (outside.workingFolder(), library.workingFolder() / "link");
    }
    EXPECT_TRUE (std::filesystem::exists (precious));
}

TEST (BrumeLibraryAssets, AStartRemovesOnlyWorkingFoldersThatNoRunningProgramHolds)
{
    // What a program ended by the system leaves, beside what must stay: the
    // folder of a library that still lives (its program runs), names that
    // only look alike, a link of that name, and, as root, another user's folder.
    namespace fs = std::filesystem;
    test::TempFolder temporary, outside;
    const test::ScopedTemporaryFolder scope (temporary.path());
    // Builds a well-formed folder name: the prefix and 32 copies of one digit.
    const auto id = [] (char digit) { return "Quillmere-library-" + std::string (32, digit); };
    std::ofstream (outside / "precious.txt") << "keep";

    const auto abandoned = temporary / id ('a');
    fs::create_directories (abandoned / "Audio" / "x");
    std::ofstream (abandoned / "Audio" / "x" / "tone.wav") << "RIFF";
    fs::create_directory_symlink (outside.path(), abandoned / "link");

    BrumeLibrary live;
    const auto held = live.workingFolder();
    std::ofstream (held / "in use.wav") << "RIFF";

    fs::create_directory_symlink (outside.path(), temporary / id ('b'));
    std::ofstream (temporary / id ('c')) << "a file";
    // Each name misses the shape in one way: 31 digits, capital letters, a character too many, a
    // leading dot, and a letter beyond 'f'.
    const std::vector<std::string> lookAlikes {
        "Quillmere-library-" + std::string (31, 'd'), "Quillmere-library-" + std::string (32, 'D'),
        id ('e') + "x", "." + id ('f'), "Quillmere-library-" + std::string (32, 'g'),
    };
    for (const auto& name : lookAlikes)
        fs::create_directory (temporary / name);
    // Only root may give a folder to another user. Otherwise the case is left out, and the
    // expected list, read from disk, follows by itself.
    if (::geteuid() == 0)
    {
        fs::create_directory (temporary / id ('1'));
        ASSERT_EQ (::chown ((temporary / id ('1')).c_str(), test::unprivilegedUser(), test::unprivilegedGroup()), 0);
    }

    const auto names = [&]
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator (temporary.path()))
            found.push_back (entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before lists are
        // compared.
        std::sort (found.begin(), found.end());
        return found;
    };
    auto expected = names();
    expected.erase (std::find (expected.begin(), expected.end(), id ('a')));

    EXPECT_EQ (removeAbandonedWorkingFolders (temporary.path()), 1u);
    EXPECT_EQ (names(), expected);
    EXPECT_TRUE (fs::is_symlink (temporary / id ('b')));
    // symlink_status looks at the name itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE (fs::exists (fs::symlink_status (abandoned)));
    EXPECT_TRUE (fs::exists (held / "in use.wav"));
    EXPECT_TRUE (fs::exists (outside / "precious.txt"));

    // Once its library is gone, nothing is left for a later start.
    live = BrumeLibrary();
    EXPECT_FALSE (fs::exists (held));
    EXPECT_EQ (removeAbandonedWorkingFolders (temporary.path()), 0u);
}

TEST (BrumeLibraryAssets, AStartingProgramNeverTakesTheFolderARunningOneIsMaking)
{
    // Other Quillmeres starting over and over, their clean-up meeting each new
    // folder at any moment of its making: every making still succeeds, the
    // folders it makes stay while their libraries hold them, and nothing is
    // left once they go.
    namespace fs = std::filesystem;
    test::TempFolder temporary;
    const test::ScopedTemporaryFolder scope (temporary.path());

    std::atomic<bool> stop { false };
    std::vector<std::thread> starts;
    for (int i = 0; i < 2; ++i)
        starts.emplace_back ([&]
        {
            while (! stop.load())
                removeAbandonedWorkingFolders (temporary.path());
        });

    // This makes 500 x 8 = 4000 folders while both threads keep cleaning.
    constexpr int rounds = 500, librariesPerRound = 8;
    int failures = 0, lost = 0;
    std::string firstError;
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<BrumeLibrary> libraries (librariesPerRound);
        std::vector<fs::path> folders;
        for (auto& library : libraries)
        {
            // Failures are counted, not asserted: leaving the test here would destroy threads that
            // are still joinable, which ends the whole program.
            const auto error = test::errorMessageOf ([&] { folders.push_back (library.workingFolder()); });
            if (error != "<no error>")
            {
                ++failures;
                if (firstError.empty())
                    firstError = error;
            }
        }
        for (const auto& folder : folders)
            std::ofstream (folder / "held.wav") << "RIFF";
        // A folder taken away at any point since its making shows here, since its file is gone or
        // could never be written.
        for (const auto& folder : folders)
            if (! fs::exists (folder / "held.wav"))
                ++lost;
    }
    // The threads use stop and temporary by reference, so they must be joined before either goes
    // out of scope, and before the last listing.
    stop = true;
    for (auto& start : starts)
        start.join();

    EXPECT_EQ (failures, 0) << firstError;
    EXPECT_EQ (lost, 0);
    EXPECT_EQ (test::treeOf (temporary.path()), std::vector<std::string> {});
}

TEST (BrumeLibraryEntryNames, AudioAndNativeNamesHaveOneExactShape)
{
    const auto hex = std::string (64, 'a');
    // An audio name is "Audio/", 64 lowercase hex digits and one file name. "." and ".." are
    // refused because they name folders, but "..." is an ordinary name. The lone byte 0xf3 is not
    // valid UTF-8, while 0xc3 0xb3 is. A native name ends in exactly ".X7L" right after the
    // digits.
    const struct
    {
        std::string name;
        bool audio;
        bool native;
    } cases[] = {
        { "Audio/" + hex + "/Piano C3.wav", true, false },
        { "Audio/" + std::string (32, '0') + std::string (32, 'f') + "/x", true, false },
        { "Audio/" + hex + "/..", false, false },
        { "Audio/" + hex + "/.", false, false },
        { "Audio/" + hex + "/...", true, false },
        { "Audio/" + std::string (63, 'a') + "A/x.wav", false, false },
        { "Audio/" + std::string (63, 'a') + "/x.wav", false, false },
        { "Audio/" + hex + "/a\\b.wav", false, false },
        { "Audio/" + hex + "/a/b.wav", false, false },
        { "Audio/" + hex + "/", false, false },
        { "Audio/" + hex + "/a" + std::string (1, '\0') + ".wav", false, false },
        { "Audio/" + hex + "/Pian\xf3.wav", false, false },
        { "Audio/" + hex + "/Pian\xc3\xb3.wav", true, false },
        { "audio/" + hex + "/x.wav", false, false },
        { "/Audio/" + hex + "/x.wav", false, false },
        { "Native/" + hex + ".X7L", false, true },
        { "Native/" + hex + ".x7l", false, false },
        { "Native/" + hex + ".X7LL", false, false },
        { "Native/" + std::string (64, 'G') + ".X7L", false, false },
        { "Native/" + hex + "/.X7L", false, false },
        { "library.json", false, false },
    };
    // Every name goes through both checks, so a name of one kind must also be refused as the
    // other.
    for (const auto& c : cases)
    {
        EXPECT_EQ (isAudioEntryName (c.name), c.audio) << c.name;
        EXPECT_EQ (isNativeEntryName (c.name), c.native) << c.name;
    }
}
}
