#include "core/AudioFileLoading.h"
#include "core/SafeSave.h"
#include "core/SafeSaveNames.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/DeepFolder.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

const LoopModel wholeLoop { 0, 100, 900, 1000 };

std::string repeated (const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

/** Whether every multi-byte sequence is whole (the names here hold no others). */
bool endsOnWholeCharacters (const std::string& text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char> (text[i]);
        const size_t length = lead < 0x80u ? 1 : (lead & 0xe0u) == 0xc0u ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char> (text[i + k]) & 0xc0u) != 0x80u)
                return false;
        i += length;
    }
    return true;
}
}

TEST (SafeSaveNames, BackupNamesFitTheFolderAndAreKnownAgain)
{
    const auto longStem = std::string (251, 'n');
    const auto accented = repeated ("\xc3\xa9", 125) + ".wav"; // 254 bytes of two-byte letters
    struct Case
    {
        std::string base;
        int n;
        size_t maxName;
        std::string expected;
    };
    const Case cases[] = {
        { "song.wav", 0, 255, "song.wav.bak" },
        { "song.wav", 42, 255, "song.wav.bak.42" },
        { std::string (247, 'n') + ".wav", 0, 255, std::string (247, 'n') + ".wav.bak" }, // just fits
        { longStem + ".wav", 0, 255, std::string (246, 'n') + "~.wav.bak" },
        { longStem + ".wav", 9999, 255, std::string (241, 'n') + "~.wav.bak.9999" },
        { accented, 0, 255, repeated ("\xc3\xa9", 123) + "~.wav.bak" }, // never half a letter
        { std::string (255, 'x'), 1, 255, std::string (248, 'x') + "~.bak.1" },
        { "." + std::string (254, 'h'), 0, 255, "." + std::string (249, 'h') + "~.bak" }, // only an extension
        { "song.wav", 0, 12, "song.wav.bak" },
        { "songs.wav", 0, 12, "songs.w~.bak" }, // too short a limit to keep the extension
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.base.substr (0, 20) + " " + std::to_string (c.n));
        const auto name = backupName (c.base, c.n, c.maxName);
        EXPECT_EQ (name, c.expected);
        EXPECT_LE (name.size(), c.maxName);
        EXPECT_TRUE (endsOnWholeCharacters (name));
        EXPECT_TRUE (isBackupNameOf (name, c.base, c.maxName)) << "a killed save's backup is known by its name";
        EXPECT_FALSE (isBackupNameOf (name, "o" + c.base, c.maxName));
    }

    // Only the name this very file gets under some number.
    const auto base = longStem + ".wav";
    EXPECT_FALSE (isBackupNameOf (base + ".bak", base, 255)) << "the long name does not fit, so never made";
    EXPECT_FALSE (isBackupNameOf (std::string (245, 'n') + "~.wav.bak", base, 255));
    EXPECT_FALSE (isBackupNameOf (std::string (246, 'n') + "~.wav.bak.0", base, 255));
    EXPECT_FALSE (isBackupNameOf (std::string (246, 'n') + "~.wav.bak.1", base, 255)) << "number 1 is cut shorter";
    EXPECT_FALSE (isBackupNameOf ("song.wav.bak.07", "song.wav", 255));
    EXPECT_FALSE (isBackupNameOf ("song.wav.bak.10000", "song.wav", 255));
    EXPECT_FALSE (isBackupNameOf ("song.wav.bak.x", "song.wav", 255));
    EXPECT_FALSE (isBackupNameOf ("song.wav", "song.wav", 255));
}

TEST (SafeSave, LongNamesAndFolderPathsAreSaved)
{
    // A 255-byte name keeps its backup under a shortened name that fits; a
    // folder path that leaves no room for the save's own names within the
    // longest path the system takes is worked in through the open folder.
    const auto longName = std::string (251, 'n') + ".wav";
    const auto accentedName = repeated ("\xc3\xa9", 125) + ".wav";
    struct Case
    {
        const char* what;
        size_t folderLength; // 0: an ordinary folder
        std::string name;    // the saved file's name
        bool overwrite;
        bool keepBackup;
        int linkRefusal;     // links refused: the backup is a copy (FAT, exFAT)
    };
    const Case cases[] = {
        { "255-byte name, linked backup", 0, longName, true, true, 0 },
        { "255-byte name, backup copy", 0, longName, true, true, EPERM },
        { "254 bytes of accented letters", 0, accentedName, true, true, 0 },
        // From about 4,050 bytes on the save's own names no longer fit.
        { "4,060-byte folder", 4060, "a.wav", true, false, 0 },
        { "4,060-byte folder, linked backup", 4060, "a.wav", true, true, 0 },
        { "4,060-byte folder, backup copy", 4060, "a.wav", true, true, ENOTSUP },
        { "4,085-byte folder, backup copy", 4085, "a.wav", true, true, EXDEV },
        { "new file beyond the longest path", 4060, std::string (200, 'w') + ".wav", false, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder folder;
        std::unique_ptr<test::DeepFolder> deep;
        if (c.folderLength > 0)
            deep = std::make_unique<test::DeepFolder> (folder.path(), c.folderLength);
        if (deep)
            ASSERT_GE (deep->path().native().size() + 1 + 43, static_cast<size_t> (PATH_MAX)) << "a temporary's path is too long";
        const auto destination = deep ? deep->path() : folder.path();
        const auto listing = [&] { return deep ? deep->listing() : test::listing (folder.path()); };
        const auto reach = [&] (const std::string& name) { return deep ? deep->reach (name) : folder / name; };

        const auto sourcePath = c.overwrite ? destination / c.name : folder / "source.wav";
        test::simpleWav().writeTo (sourcePath);
        const auto before = test::fileBytes (sourcePath);
        const auto source = loadAudioFile (sourcePath);

        test::FaultyFileSystem faulty;
        faulty.linkError = c.linkRefusal;
        test::SaveCall save;
        save.loop = wholeLoop;
        save.overwrite = c.overwrite;
        save.keepBackup = c.keepBackup;
        if (! c.overwrite)
        {
            save.target = destination / c.name;
            ASSERT_GE (save.target.native().size(), static_cast<size_t> (PATH_MAX));
        }
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }), "<no error>");

        const auto firstBackup = backupName (c.name, 0, 255);
        auto expected = std::vector<std::string> { c.name };
        if (c.keepBackup)
            expected.push_back (firstBackup);
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (listing(), expected) << "the file, its backup under a name that fits, nothing else";
        EXPECT_TRUE (loadAudioFile (reach (c.name))->embeddedLoop);
        EXPECT_EQ (test::fileBytes (sourcePath), c.overwrite ? test::fileBytes (reach (c.name)) : before);
        if (! c.keepBackup)
            continue;
        EXPECT_EQ (test::fileBytes (reach (firstBackup)), before) << "the backup holds the original's bytes";
        EXPECT_EQ (fs::hard_link_count (reach (c.name)), 1u);

        // Saved again, the next backup name fits as well.
        const auto savedOnce = test::fileBytes (reach (c.name));
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*loadAudioFile (sourcePath), faulty); }), "<no error>");
        expected.push_back (backupName (c.name, 1, 255));
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (listing(), expected);
        EXPECT_EQ (test::fileBytes (reach (backupName (c.name, 1, 255))), savedOnce);
        EXPECT_EQ (test::fileBytes (reach (firstBackup)), before);
    }
}

TEST (SafeSave, AKilledSavesShortenedBackupNameIsTakenForItsBackup)
{
    // A save killed after linking its backup leaves the original with a
    // second name; under a shortened backup name, too, the next save knows it.
    const auto name = std::string (251, 'n') + ".wav";
    constexpr const char* refused = "Refusing overwrite of a multiply-linked file; save a new copy";
    struct Case
    {
        std::string secondName;
        const char* message;
    };
    const Case cases[] = {
        { backupName (name, 0, 255), "<no error>" },
        { backupName (name, 7, 255), "<no error>" },
        { std::string (245, 'n') + "~.wav.bak", refused },   // cut elsewhere: not a name the save gives
        { std::string (243, 'n') + "~.wav.bak.7", refused }, // number 7 is cut at 244 bytes
        { std::string (246, 'n') + ".wav", refused },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.secondName.substr (240));
        test::TempFolder folder;
        const auto path = folder / name;
        test::simpleWav().writeTo (path);
        const auto before = test::fileBytes (path);
        const auto source = loadAudioFile (path);
        fs::create_hard_link (path, folder / c.secondName);

        test::SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source); }), c.message);
        EXPECT_EQ (test::fileBytes (folder / c.secondName), before);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        if (std::string (c.message) == refused)
            EXPECT_EQ (test::fileBytes (path), before);
        else
            EXPECT_EQ (test::listing (folder.path()), (std::vector<std::string> { name, c.secondName }))
                << "the name left behind is the backup: no second one";
    }
}

TEST (SafeSave, NamesAndPathsTooLongAreSaidInWords)
{
    constexpr const char* nameTooLong = "The file name is too long for this file system; choose a shorter name.";
    constexpr const char* pathTooLong =
        "The folder's path is too long for this file system; choose a folder with a shorter path.";
    struct Case
    {
        const char* what;
        size_t folderLength; // of the Save New File's destination; 0: beside the source
        std::string targetName;
        std::function<void (test::FaultyFileSystem&)> arrange;
        std::string message;
    };
    const auto none = [] (test::FaultyFileSystem&) {};
    const Case cases[] = {
        { "256-byte new name", 0, std::string (252, 'n') + ".wav", none, nameTooLong },
        { "folder path beyond the longest path", 4200, "new.wav", none, pathTooLong },
        { "temporary refused", 0, "", [] (auto& f) { f.createError = ENAMETOOLONG; },
          std::string ("Cannot create temporary output in destination folder (system error 36). ") + pathTooLong },
        { "backup copy refused", 0, "", [] (auto& f) { f.linkError = EPERM; f.moveNoReplaceError = ENAMETOOLONG; },
          std::string ("Could not create backup; original retained (system error 36). ") + pathTooLong },
        { "replacement refused", 0, "", [] (auto& f) { f.moveReplaceError = ENAMETOOLONG; },
          std::string ("Atomic replacement failed; original retained (system error 36). ") + pathTooLong },
        { "new file refused", 0, "new.wav", [] (auto& f) { f.moveNoReplaceError = ENAMETOOLONG; },
          std::string ("Could not create new file (system error 36). ") + pathTooLong },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        test::simpleWav().writeTo (path);
        const auto before = test::fileBytes (path);
        const auto source = loadAudioFile (path);
        std::unique_ptr<test::DeepFolder> deep;
        if (c.folderLength > 0)
            deep = std::make_unique<test::DeepFolder> (folder.path(), c.folderLength);

        test::FaultyFileSystem faulty;
        c.arrange (faulty);
        test::SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        if (! c.targetName.empty())
        {
            save.overwrite = false;
            save.target = (deep ? deep->path() : folder.path()) / c.targetName;
        }
        const auto message = test::errorMessageOf ([&] { save.run (*source, faulty); });
        EXPECT_EQ (message, c.message);
        EXPECT_NE (message.substr (message.size() - 1), ")") << "never an error number alone";
        EXPECT_EQ (test::fileBytes (path), before);
        const auto expected = deep ? std::vector<std::string> { "deep", "song.wav" } : std::vector<std::string> { "song.wav" };
        EXPECT_EQ (test::listing (folder.path()), expected);
        if (deep)
            EXPECT_TRUE (deep->listing().empty());
    }
}
}
