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
#include "platform/WorkRecord.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/StagedWork.h"
#include "yamaha-tool/ExchangeFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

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

TEST_P (StagingContents, AFilePutAnywhereInAStagingFolderComesOutBesideAndIsSaid)
{
    // A person puts a file into a staging folder: at its top, into its work
    // folder, into the media folder in the work folder, or into the
    // half-made folder a take-back holds out of sight; after an export was
    // killed, and into a running one (which is then cancelled). Afterwards
    // the file is where the person sees it, with its bytes, and a note has
    // said where.
    enum class Where { top, work, media, withdrawn };
    const std::pair<Where, const char*> places[] = {
        { Where::top, "the top" }, { Where::work, "the work folder" },
        { Where::media, "the media folder in the work folder" }, { Where::withdrawn, "the withdrawn folder" },
    };
    const auto put = [] (const fs::path& staging, Where where)
    {
        const auto work = staging / platform::stagingWorkName;
        const fs::path folder = where == Where::top     ? staging
                                : where == Where::work  ? work
                                : where == Where::media ? work / "Piano_Media"
                                                        : staging / platform::withdrawnName;
        writeText (folder / "take.wav", "their take");
    };
    for (const bool killed : { true, false })
    {
        for (const auto& place : places)
        {
            const Where where = place.first;
            SCOPED_TRACE (std::string (killed ? "after a killed export, in " : "into a running export, in ") + place.second);
            Scene scene (root());
            const auto& out = scene.out;
            std::string said;
            if (killed)
            {
                fs::path staging;
                if (where == Where::withdrawn)
                {
                    staging = test::leaveHalfPublishedMedia (out);
                    fs::rename (out / "Piano_Media", staging / platform::withdrawnName);
                }
                else
                {
                    staging = out / (std::string (platform::exportStagingPrefix) + randomHexName());
                    test::stageAsAnExport (staging, { { "Piano_Media/Low.wav", "low audio" },
                                                      { "Piano_Media/High.wav", "high audio" },
                                                      { "Piano.nsmpproj", "project" } });
                }
                put (staging, where);
            }
            else
            {
                std::atomic<bool> cancel { false };
                test::FaultyFileSystem watched;
                size_t moves = 0;
                watched.onCall = [&] (const std::string& operation, const fs::path&)
                {
                    if (operation != "moveNoReplace" || ++moves != 1)
                        return;
                    if (where != Where::withdrawn)
                        put (onlyHiddenWorkIn (out), where);
                    cancel = true;
                };
                const test::WithdrawalWatch watch ([&] (const std::string& step)
                {
                    if (step == "prove" && where == Where::withdrawn)
                        put (onlyHiddenWorkIn (out), where);
                });
                said = scene.run (nordProjectTarget, "Piano.nsmpproj", watched, nullptr, &cancel);
                EXPECT_EQ (said.rfind ("Export cancelled. No files published.", 0), 0u) << said;
            }
            std::string note;
            EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
            said += " " + note;

            std::string foundAt;
            for (const auto& [path, bytes] : test::personsView (out))
                if (bytes == "their take")
                    foundAt = path;
            ASSERT_FALSE (foundAt.empty()) << "the take is where the person sees it";
            const auto top = fs::path (foundAt).begin()->string();
            EXPECT_NE (said.find ("\"" + top + "\""), std::string::npos) << top << " is said: " << said;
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

TEST (StagingWork, OnlyWhatTheRecordNamesAndProvesGoes)
{
    // A killed export's work folder: its media folder and project as it
    // wrote them, a sample it was stopped while writing, and, put there by
    // someone, an instrument, a folder of samples, a take in the export's
    // own media folder and a changed sample of the export's. Only the
    // export's own files go, whatever the others are named; the others come
    // out beside, whole, and the export says where.
    Scene scene;
    const auto staging = scene.out / (std::string (platform::exportStagingPrefix) + randomHexName());
    const auto work = staging / platform::stagingWorkName;
    test::stageAsAnExport (staging, { { "Piano_Media/Low.wav", "low audio" }, { "Piano_Media/High.wav", "high audio" },
                                      { "Piano_Media/Mid.wav", "mid audio" }, { "Piano.nsmpproj", "project" } });
    writeText (work / "Guitar.sf2", "their instrument");
    fs::create_directory (work / "Drums_Media");
    writeText (work / "Drums_Media" / "kick.wav", "their kick");
    writeText (work / "Piano_Media" / "take.wav", "their take");
    fs::remove (work / "Piano_Media" / "Mid.wav");
    writeText (work / "Piano_Media" / "Mid.wav", "their mid");
    writeText (work / (".quillmere-" + randomHexName()), "a helper's temporary nobody holds");

    std::string note;
    EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
    const std::string from = "\", found in the hidden folder \"<staging>\" that an unfinished export left, is now beside it as \"";
    EXPECT_EQ (withoutStagingName (note, staging.filename().string()),
               "\"Drums_Media" + from + "Drums_Media\". \"Guitar.sf2" + from + "Guitar.sf2\". \"Mid.wav" + from
                   + "Mid.wav\". \"take.wav" + from + "take.wav\".");
    EXPECT_EQ (readText (scene.out / "Guitar.sf2"), "their instrument");
    EXPECT_EQ (readText (scene.out / "Drums_Media" / "kick.wav"), "their kick");
    EXPECT_EQ (readText (scene.out / "take.wav"), "their take");
    EXPECT_EQ (readText (scene.out / "Mid.wav"), "their mid");
    EXPECT_FALSE (fs::exists (scene.out / "Piano.nsmpproj"));
    EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
}

TEST (StagingWork, AFileTheExportWasStoppedWhileWritingGoesOnlyAsTheVeryFileItMade)
{
    // The export names a file, makes it and is stopped while writing it:
    // there is no digest, only the file's identity as it was made. The very
    // file goes; one put at its name after the kill comes out beside.
    for (const bool replaced : { false, true })
    {
        SCOPED_TRACE (replaced ? "replaced by a file of someone's" : "as the export left it");
        Scene scene;
        const auto staging = scene.out / (std::string (platform::exportStagingPrefix) + randomHexName());
        const auto work = staging / platform::stagingWorkName;
        test::stageAsAnExport (staging, { { "Piano_Media/Low.wav", "low audio" } });
        {
            const int stagingFd = ::open (staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int workFd = ::open (work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            platform::WorkRecordWriter record;
            // The record goes on where the killed export's stopped.
            ::unlinkat (stagingFd, platform::workRecordName, 0);
            ASSERT_EQ (record.start (stagingFd, workFd), 0);
            ASSERT_EQ (record.willMake ("Piano_Media"), 0);
            platform::FileIdentity identity;
            ASSERT_EQ (platform::identifyAt (workFd, "Piano_Media", identity), 0);
            ASSERT_EQ (record.madeAs ("Piano_Media", identity), 0);
            ASSERT_EQ (record.wrote ("Piano_Media/Low.wav"), 0);
            ASSERT_EQ (record.willMake ("Piano_Media/High.wav"), 0);
            const int fd = ::openat (workFd, "Piano_Media/High.wav", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE (fd, 0);
            ASSERT_EQ (platform::identifyOpen (fd, identity), 0);
            ASSERT_EQ (record.madeAs ("Piano_Media/High.wav", identity), 0);
            ASSERT_EQ (::write (fd, "half", 4), 4);
            ::close (fd);
            ::close (workFd);
            ::close (stagingFd);
        }
        if (replaced)
        {
            writeText (scene.out / "High.wav", "their high");
            fs::rename (scene.out / "High.wav", work / "Piano_Media" / "High.wav");
        }
        std::string note;
        EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        if (replaced)
        {
            EXPECT_NE (note.find ("is now beside it as \"High.wav\""), std::string::npos) << note;
            EXPECT_EQ (readText (scene.out / "High.wav"), "their high");
        }
        else
        {
            EXPECT_EQ (note, "");
            EXPECT_FALSE (fs::exists (scene.out / "High.wav"));
        }
        EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
    }
}

TEST (StagingWork, NothingIsTakenFromAWorkFolderOthersMayChange)
{
    // A staging folder others may only read is still this user's, but its
    // work folder, open to everyone, may hold what anybody put there under
    // any name: nothing in it is removed, and the staging folder stays.
    Scene scene;
    const auto staging = scene.out / (std::string (platform::exportStagingPrefix) + randomHexName());
    const auto work = staging / platform::stagingWorkName;
    test::stageAsAnExport (staging, { { "Piano_Media/Low.wav", "low audio" }, { "Piano.nsmpproj", "project" } });
    fs::permissions (staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                  | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions (work, fs::perms::all);

    EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj"), "<no error>");
    EXPECT_EQ (readText (work / "Piano.nsmpproj"), "project");
    EXPECT_EQ (readText (work / "Piano_Media" / "Low.wav"), "low audio");
}

TEST (StagingWork, AChangedProjectGoesOutOnlyWithItsMedia)
{
    // Killed after it wrote its record, before its media went out: the
    // project in the work folder was changed since. It is not the export's
    // to remove, and it goes out beside with the media folder it refers to,
    // whole, never alone.
    Scene scene;
    const auto staging = scene.out / (std::string (platform::exportStagingPrefix) + randomHexName());
    const auto work = staging / platform::stagingWorkName;
    const auto written = test::stageAsAnExport (staging, { { "Piano_Media/Low.wav", "low audio" },
                                                           { "Piano.nsmpproj", "project" } });
    int error = 0;
    writeText (staging / platform::publicationRecordName,
               platform::publicationRecord (staging, "Piano_Media", "Piano_Media", "Piano.nsmpproj", written, error));
    ASSERT_EQ (error, 0);
    writeText (work / "Piano.nsmpproj", "PROJECT");

    std::string note;
    EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
    const std::string from = "\", found in the hidden folder \"<staging>\" that an unfinished export left, is now beside it as \"";
    EXPECT_EQ (withoutStagingName (note, staging.filename().string()),
               "\"Piano_Media" + from + "Piano_Media\". \"Piano.nsmpproj" + from + "Piano.nsmpproj\".");
    EXPECT_EQ (readText (scene.out / "Piano.nsmpproj"), "PROJECT");
    EXPECT_EQ (readText (scene.out / "Piano_Media" / "Low.wav"), "low audio");
    EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
}

TEST (StagingNotes, ANameIsShownOnOneLineAsItIs)
{
    // A leftover's name may hold any byte but '/': a line break (U+000A,
    // U+0085, U+2028) would split the note, an escape would reach the
    // window, a mark that reorders text (U+202E) would show another name.
    Scene scene;
    const auto staging = scene.out / (std::string (platform::exportStagingPrefix) + randomHexName());
    fs::create_directory (staging);
    fs::permissions (staging, fs::perms::owner_all);
    writeText (staging / "take\n2\x1b[31m.wav", "their take");
    writeText (staging / "a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xae" "d\xc3\xa9.wav", "their other take");

    std::string note;
    EXPECT_EQ (scene.run (nordProjectTarget, "Piano.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
    EXPECT_EQ (withoutStagingName (note, staging.filename().string()),
               "\"a\\u0085b\\u2028c\\u202ed\xc3\xa9.wav\", found in the hidden folder \"<staging>\" that an unfinished "
               "export left, is now beside it as \"a_b_c_d\xc3\xa9.wav\". "
               "\"take\\n2\\x1b[31m.wav\", found in the hidden folder \"<staging>\" that an unfinished export left, "
               "is now beside it as \"take_2_[31m.wav\".");
    EXPECT_EQ (readText (scene.out / "take_2_[31m.wav"), "their take");
    EXPECT_EQ (readText (scene.out / "a_b_c_d\xc3\xa9.wav"), "their other take");
}

QUILLMERE_ON_EACH_PLACE (StagingContents);
}
