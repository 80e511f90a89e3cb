// A clean-up decides by what a staging folder holds: only the names its
// export writes there go, and one rule says whose the folder is. Whatever a
// person does in a staging folder a note sent them to, and whatever lands
// in a running export's, stays theirs.
#include "export/DecentPresetWriter.h"
#include "export/ExportStaging.h"
#include "export/InstrumentExport.h"
#include "export/YamahaLibraryExport.h"
#include "platform/FileIdentity.h"
#include "platform/PublicationRecord.h"
#include "platform/StagingFolders.h"
#include "platform/Withdrawal.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LeftoverScenes.h"
#include "yamaha-tool/ExchangeFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::Names;
using test::Scene;
using test::namesIn;
using test::readText;
using test::writeText;

class StagingContents : public test::OnEachPlace
{
};

fs::path onlyHiddenWorkIn (const fs::path& folder)
{
    const auto hidden = test::hiddenWorkIn (folder);
    EXPECT_EQ (hidden.size(), 1u);
    return hidden.empty() ? fs::path() : folder / *hidden.begin();
}

std::string withoutStagingName (std::string text, const std::string& name)
{
    for (auto at = text.find (name); at != std::string::npos; at = text.find (name))
        text.replace (at, name.size(), "<staging>");
    return text;
}
}

TEST_P (StagingContents, AStagingFolderOthersMayOnlyReadIsStillTrusted)
{
    // A staging folder at 0755 (exFAT or FAT with umask=022, a chmod -R 755
    // of the export folder): nobody else can write into it, so its record is
    // the export's, and the killed export's untouched work goes; its name is
    // free again.
    Scene scene (root());
    const auto staging = test::leaveHalfPublishedMedia (scene.out);
    fs::permissions (staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                  | fs::perms::others_read | fs::perms::others_exec);
    std::string note;
    EXPECT_EQ (scene.run (nordProjectTarget, "Piano.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
    EXPECT_EQ (note, "");
    EXPECT_NE (readText (scene.out / "Piano_Media" / "Low.wav"), "low audio") << "the export's own media is new";
    EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
}

TEST_P (StagingContents, WhatAPersonDoesInAStagingFolderANoteNamedIsNeverLost)
{
    // A note named a staging folder holding the half-made folder as
    // ".withdrawn" and a take of theirs in it. The person makes the folder
    // private again, renames ".withdrawn" to see it, and deletes the record:
    // no mark tells the clean-up anything, only what the folder holds. Their
    // folder goes out beside, the export says where, and the project the
    // person never saw goes with the work folder.
    for (const bool toTheMediaName : { false, true })
    {
        SCOPED_TRACE (toTheMediaName ? "renamed to the media folder's name" : "renamed to a name of theirs");
        Scene scene (root());
        const auto& out = scene.out;
        const auto staging = test::leaveAFolderThatCannotGoBack (out);
        const auto stagingName = staging.filename().string();
        fs::permissions (staging, fs::perms::owner_all | fs::perms::group_all);
        std::string note;
        EXPECT_EQ (scene.run (nordProjectTarget, "First.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        EXPECT_NE (note.find ("can be changed by others"), std::string::npos) << note;

        fs::permissions (staging, fs::perms::owner_all);
        const std::string renamed = toTheMediaName ? "Piano_Media" : "My takes";
        fs::rename (staging / platform::withdrawnName, staging / renamed);
        fs::remove (staging / platform::publicationRecordName);

        EXPECT_EQ (scene.run (nordProjectTarget, "Second.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        const std::string placedAs = toTheMediaName ? "Piano_Media (kept)" : "My takes";
        EXPECT_EQ (withoutStagingName (note, stagingName),
                   "\"" + renamed + "\", found in the hidden folder \"<staging>\" that an unfinished export left, "
                   "is now beside it as \"" + placedAs + "\".");
        EXPECT_EQ (readText (out / placedAs / "Low.wav"), "their take");
        EXPECT_EQ (readText (out / placedAs / "High.wav"), "high audio");
        EXPECT_EQ (readText (out / "Piano_Media" / "Mine.wav"), "theirs");
        EXPECT_FALSE (fs::exists (out / "Piano.nsmpproj"));
        EXPECT_EQ (test::hiddenWorkIn (out), Names {});
    }
}

TEST_P (StagingContents, AFilePutIntoARunningExportsStagingFolderIsNeverDeleted)
{
    // While an export runs, a file lands in its staging folder: before its
    // media folder goes out, and after it. The export ends as it would have,
    // without a word (nobody would hear it), and leaves the file where it
    // is; the next export brings it out and says so.
    for (const std::string moment : { "first move", "last move" })
    {
        for (const bool cancelled : { false, true })
        {
            SCOPED_TRACE (moment + (cancelled ? ", then the export is cancelled" : ""));
            Scene scene (root());
            const auto& out = scene.out;
            std::atomic<bool> cancel { false };
            test::FaultyFileSystem watched;
            size_t moves = 0;
            fs::path staging;
            watched.onCall = [&] (const std::string& operation, const fs::path& path)
            {
                if (operation != "moveNoReplace" || ++moves != (moment == "first move" ? 1u : 2u))
                    return;
                staging = onlyHiddenWorkIn (out);
                writeText (staging / "Notes.txt", "their notes");
                if (cancelled)
                    cancel = true;
                (void) path;
            };
            const auto message = scene.run (nordProjectTarget, "Piano.nsmpproj", watched, nullptr, &cancel);
            if (cancelled && moment == "first move")
                EXPECT_EQ (message, "Export cancelled. No files published.");
            else if (! cancelled)
                EXPECT_EQ (message, "<no error>");
            ASSERT_FALSE (staging.empty()) << "the export never moved anything";
            EXPECT_EQ (readText (staging / "Notes.txt"), "their notes");

            std::string note;
            EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
            EXPECT_EQ (withoutStagingName (note, staging.filename().string()),
                       "\"Notes.txt\", found in the hidden folder \"<staging>\" that an unfinished export left, "
                       "is now beside it as \"Notes.txt\".");
            EXPECT_EQ (readText (out / "Notes.txt"), "their notes");
            EXPECT_EQ (test::hiddenWorkIn (out), Names {});
        }
    }
}

TEST_P (StagingContents, AnUntouchedExportOfAnEarlierKindGoesWholeAndIsSaid)
{
    // A staging folder an earlier version left: its project beside the
    // record, which keeps no digest of it. The untouched media folder and
    // project go together, and the export says what went; the export of
    // the same name then goes through.
    Scene scene (root());
    const auto& out = scene.out;
    const auto staging = test::leaveHalfPublishedMedia (out);
    const auto project = staging / "Piano.nsmpproj";
    fs::rename (staging / platform::stagingWorkName / "Piano.nsmpproj", project);
    fs::remove (staging / platform::stagingWorkName);
    const auto recordPath = staging / platform::publicationRecordName;
    platform::PublicationRecord record;
    ASSERT_TRUE (platform::PublicationRecord::fromText (readText (recordPath), record));
    record.inWorkFolder = false;
    record.hasCompanionDigest = false;
    ASSERT_EQ (platform::identifyAt (AT_FDCWD, project.c_str(), record.companion), 0);
    fs::remove (recordPath);
    writeText (recordPath, record.toText());
    ASSERT_EQ (readText (recordPath).rfind ("Quillmere publication 3\n", 0), 0u);

    std::string note;
    EXPECT_EQ (scene.run (nordProjectTarget, "Piano.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
    EXPECT_EQ (note, "The folder \"Piano_Media\" and the project \"Piano.nsmpproj\" that an unfinished export left held "
                     "nothing but that export's own unchanged files; both are removed.");
    EXPECT_NE (readText (out / "Piano.nsmpproj"), "project");
    EXPECT_EQ (test::hiddenWorkIn (out), Names {});
}

TEST (StagingWork, EveryNameAnExportWritesIsKnownForItsOwn)
{
    // The clean-up removes from a work folder only the names exports write
    // there: a new kind of output that it did not know would be left behind.
    for (const auto target : { nordProjectTarget, soundFontTarget, yamahaLibraryTarget, decentSamplerTarget })
        EXPECT_TRUE (platform::isWorkFileName (std::string ("Piano") + instrumentExportExtension (target))) << target;
    for (const char* version : { "2.00", "5.00" })
        EXPECT_TRUE (platform::isWorkFileName ("Keys" + yamahaExtensionFor (version))) << version;
    EXPECT_TRUE (platform::isWorkFileName (yamaha::YamahaSampleSpool::fileName));
    EXPECT_TRUE (platform::isWorkFileName (yamaha::YamahaMergeManifest::fileName));
    EXPECT_TRUE (platform::isWorkFileName (".quillmere-" + randomHexName()));
    for (const char* theirs : { "Notes.txt", "Piano.wav", ".quillmere-short", "sf2", ".published" })
        EXPECT_FALSE (platform::isWorkFileName (theirs)) << theirs;
    for (const char* media : { "Low C2.wav", "existing_4.aif", decentArtworkFileName })
        EXPECT_TRUE (platform::isMediaFileName (media)) << media;
    EXPECT_FALSE (platform::isMediaFileName ("Mine.aif"));
}

TEST (StagingWork, WhatSomeoneMovedIntoAWorkFolderGoesOutBeside)
{
    // A killed export's work folder, half written, with a file someone
    // moved into it and one into its media folder: the export's own files
    // go, the others come out beside, and the export says where.
    Scene scene;
    const auto staging = scene.out / (std::string (platform::exportStagingPrefix) + randomHexName());
    const auto work = staging / platform::stagingWorkName;
    fs::create_directories (work / "Piano_Media");
    fs::permissions (staging, fs::perms::owner_all);
    writeText (work / "Piano_Media" / "Low.wav", "low audio");
    writeText (work / "Piano_Media" / "Mine.aif", "their take");
    writeText (work / "Piano.nsmpproj", "half");
    writeText (work / yamaha::YamahaSampleSpool::fileName, "spool");
    writeText (work / (".quillmere-" + randomHexName()), "temporary");
    writeText (work / "Notes.txt", "their notes");

    std::string note;
    EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
    const std::string from = "\", found in the hidden folder \"<staging>\" that an unfinished export left, is now beside it as \"";
    EXPECT_EQ (withoutStagingName (note, staging.filename().string()),
               "\"Notes.txt" + from + "Notes.txt\". \"Piano_Media" + from + "Piano_Media\".");
    EXPECT_EQ (readText (scene.out / "Notes.txt"), "their notes");
    EXPECT_EQ (namesIn (scene.out / "Piano_Media"), Names { "Mine.aif" });
    EXPECT_FALSE (fs::exists (scene.out / "Piano.nsmpproj"));
    EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
}

TEST (StagingNotes, ANameIsShownOnOneLineAsItIs)
{
    // A leftover's name may hold any byte but '/': a line break would split
    // the note, an escape would reach the window.
    Scene scene;
    const auto staging = scene.out / (std::string (platform::exportStagingPrefix) + randomHexName());
    fs::create_directory (staging);
    fs::permissions (staging, fs::perms::owner_all);
    writeText (staging / "take\n2\x1b[31m.wav", "their take");

    std::string note;
    EXPECT_EQ (scene.run (nordProjectTarget, "Piano.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
    EXPECT_EQ (withoutStagingName (note, staging.filename().string()),
               "\"take\\n2\\x1b[31m.wav\", found in the hidden folder \"<staging>\" that an unfinished export left, "
               "is now beside it as \"take_2_[31m.wav\".");
    EXPECT_EQ (readText (scene.out / "take_2_[31m.wav"), "their take");
}

QUILLMERE_ON_EACH_PLACE (StagingContents);
}
