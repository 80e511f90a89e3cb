// What exports and template saves killed midway leave in the output's
// folder, and what the next one there takes away (and never takes away).
#include "export/DecentTemplateFile.h"
#include "export/ExportStaging.h"
#include "export/InstrumentExport.h"

#include "platform/StagingFolders.h"
#include "platform/TemporaryFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/StagedWork.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;
using test::Names;
using test::Bytes;
using test::Scene;
using test::namesIn;
using test::contentsOf;
using test::hiddenWorkIn;
using test::personsView;
/** A staging folder left as a killed export leaves it: made, filled as
    its record says, not held. */
fs::path abandonedStaging (const fs::path& folder, const std::string& prefix)
{
    const auto staging = folder / (prefix + randomHexName());
    test::stageAsAnExport (staging, { { "Inner_Media/a.wav", "half" }, { "Inner.nsmpproj", "half" } });
    return staging;
}

bool isPattern (const std::string& name, const char* prefix)
{
    return platform::isHiddenWorkName (name.c_str(), prefix);
}

class KilledExports : public test::OnEachPlace
{
};
}

TEST_P (KilledExports, AtAnyStepLeaveNothingThatBlocksTheNextExport)
{
    // A Nord or Decent Sampler export is killed before each of its steps on
    // the file system, and just after each of its publishing moves. The next
    // export of the same name goes through (unless the killed one had
    // published its project: then that name is taken, as it should be), and
    // every export takes away what the killed one left. The sources are
    // never written.
    const auto place = test::nameOf (GetParam());
    size_t killings = 0, takenBack = 0;
    for (const auto& t : test::killedExports)
    {
        const std::string project = std::string ("Piano") + t.extension;

        // The steps of one export, and what it publishes.
        const auto steps = test::stepsOfAnExport (t.target, project);
        ASSERT_GE (steps.size(), 4u);
        std::map<std::string, Bytes> published;
        {
            Scene scene (root());
            ASSERT_EQ (scene.run (t.target, project), "<no error>");
            EXPECT_EQ (namesIn (scene.out), (Names { project, "Piano_Media" }));
            published = contentsOf (scene.out);
        }

        for (size_t k = 0; k < steps.size() + test::publishingMoves; ++k)
        {
            const bool afterMove = k >= steps.size();
            SCOPED_TRACE (place + ", " + t.extension
                          + (afterMove ? " killed after move " + std::to_string (k - steps.size() + 1)
                                       : " killed before step " + std::to_string (k + 1) + " " + steps[k]));
            Scene scene (root());
            const auto sourcesBefore = contentsOf (scene.sources);

            ASSERT_EQ (test::killExportAt (scene, t.target, project, steps.size(), k), test::killedChild);
            ++killings;
            EXPECT_EQ (contentsOf (scene.sources), sourcesBefore);

            const bool projectPublished = fs::exists (scene.out / project);
            const bool mediaLeft = fs::exists (scene.out / "Piano_Media") && ! projectPublished;
            if (k > 0)
                EXPECT_FALSE (hiddenWorkIn (scene.out).empty()) << "the killed export left its staging folder";

            // The next export of the same name, or of another once the name is taken.
            const std::string next = projectPublished ? std::string ("Other") + t.extension : project;
            EXPECT_EQ (scene.run (t.target, next), "<no error>");
            takenBack += mediaLeft ? 1 : 0;
            EXPECT_EQ (hiddenWorkIn (scene.out), Names {});
            if (projectPublished)
            {
                EXPECT_EQ (namesIn (scene.out), (Names { project, "Piano_Media", next, "Other_Media" }));
                EXPECT_EQ (test::readAllBytes (scene.out / project), published.at (project));
            }
            else
            {
                EXPECT_EQ (namesIn (scene.out), (Names { project, "Piano_Media" }));
                EXPECT_EQ (contentsOf (scene.out), published);
            }
            EXPECT_EQ (contentsOf (scene.sources), sourcesBefore);
        }
    }
    std::cout << place << ": " << killings << " exports killed, " << takenBack
              << " half-published media folders taken back by the next export\n";
}

TEST_P (KilledExports, LeaveNothingThatAPersonMakesOrKeepsToBeTakenAway)
{
    // After an export killed at any step, the person tidies the folder by
    // hand: makes a media folder of their own where the half-made one was
    // (ext4 gives it the number of the removed one), restores it from a
    // backup copy, puts a file of theirs into the half-made one, renames or
    // moves the published project. No later export or template save there
    // removes or changes anything of it.
    enum class Act { makeTheirOwn, restoreACopy, addAFile, changeASample, renameTheProject, moveTheProject, copyTheProjectOut };
    const std::pair<Act, const char*> acts[] = {
        { Act::makeTheirOwn, "makes a media folder of their own" },
        { Act::restoreACopy, "restores the media folder from a copy" },
        { Act::addAFile, "adds a file to the media folder" },
        { Act::changeASample, "changes a sample in place, at the same size" },
        { Act::renameTheProject, "renames the project" },
        { Act::moveTheProject, "moves the project" },
        { Act::copyTheProjectOut, "copies the project out of the hidden staging folder beside it" },
    };

    const auto place = test::nameOf (GetParam());
    size_t cases = 0, replaced = 0, numbersAgain = 0;
    for (const auto& t : test::killedExports)
    {
        const std::string project = std::string ("Piano") + t.extension;
        const auto steps = test::stepsOfAnExport (t.target, project);
        for (size_t k = 0; k < steps.size() + test::publishingMoves; ++k)
        {
            for (const auto& [act, what] : acts)
            {
                SCOPED_TRACE (place + ", " + t.extension + " killed at " + std::to_string (k + 1) + ", the person " + what);
                Scene scene (root());
                ASSERT_EQ (test::killExportAt (scene, t.target, project, steps.size(), k), test::killedChild);

                const auto media = scene.out / "Piano_Media";
                const bool hasMedia = fs::exists (media), hasProject = fs::exists (scene.out / project);
                switch (act)
                {
                    case Act::makeTheirOwn:
                    {
                        const auto number = test::inodeOf (media);
                        fs::remove_all (media);
                        fs::create_directory (media);
                        std::ofstream (media / "Mine.wav") << "theirs";
                        replaced += hasMedia ? 1 : 0;
                        numbersAgain += hasMedia && test::inodeOf (media) == number ? 1 : 0;
                        break;
                    }
                    case Act::restoreACopy:
                    {
                        if (! hasMedia)
                            continue;
                        // Same names, bytes and times; made in the order of
                        // their numbers, each file most likely gets its own again.
                        const auto number = test::inodeOf (media);
                        const auto copy = scene.folder / "Copy of Piano_Media";
                        fs::copy (media, copy);
                        std::map<uint64_t, fs::path> files;
                        for (const auto& entry : fs::directory_iterator (media))
                        {
                            files[test::inodeOf (entry.path())] = entry.path().filename();
                            fs::last_write_time (copy / entry.path().filename(), entry.last_write_time());
                        }
                        fs::remove_all (media);
                        fs::create_directory (media);
                        bool sameNumbers = test::inodeOf (media) == number;
                        for (const auto& [fileNumber, name] : files)
                        {
                            fs::copy_file (copy / name, media / name);
                            fs::last_write_time (media / name, fs::last_write_time (copy / name));
                            sameNumbers = sameNumbers && test::inodeOf (media / name) == fileNumber;
                        }
                        ++replaced;
                        numbersAgain += sameNumbers ? 1 : 0;
                        break;
                    }
                    case Act::addAFile:
                        if (! hasMedia)
                            continue;
                        std::ofstream (media / "Notes.txt") << "theirs";
                        break;
                    case Act::changeASample:
                {
                    if (! hasMedia)
                        continue;
                    const auto sample = fs::directory_iterator (media)->path();
                    std::fstream (sample, std::ios::binary | std::ios::in | std::ios::out) << "EDIT";
                    break;
                }
                case Act::copyTheProjectOut:
                {
                    if (hasProject)
                        continue;
                    fs::path staged;
                    for (const auto& name : hiddenWorkIn (scene.out))
                        if (fs::exists (scene.out / name / project))
                            staged = scene.out / name / project;
                    if (staged.empty())
                        continue;
                    fs::copy_file (staged, scene.out / project);
                    break;
                }
                case Act::renameTheProject:
                        if (! hasProject)
                            continue;
                        fs::rename (scene.out / project, scene.out / (std::string ("Grand Piano") + t.extension));
                        break;
                    case Act::moveTheProject:
                        if (! hasProject)
                            continue;
                        fs::create_directory (scene.out / "Elsewhere");
                        fs::rename (scene.out / project, scene.out / "Elsewhere" / project);
                        break;
                }
                ++cases;
                const auto kept = personsView (scene.out);

                EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (DecentTemplate {}, scene.out / "Design.qmtemplate"); }),
                           "<no error>");
                EXPECT_EQ (scene.run (t.target, std::string ("Other") + t.extension), "<no error>");
                const auto again = scene.run (t.target, project);
                EXPECT_TRUE (again == "Choose a new project name; its media folder already exists."
                             || again == "Export requires a new file. Existing files are never overwritten.")
                    << again;

                const auto now = personsView (scene.out);
                for (const auto& [name, content] : kept)
                {
                    const auto found = now.find (name);
                    EXPECT_TRUE (found != now.end() && found->second == content) << name << " was taken or changed";
                }
            }
        }
    }
    std::cout << place << ": " << cases << " folders tidied by hand after a killed export; of " << replaced
              << " media folders made anew, " << numbersAgain << " got the numbers of the export's folder and files\n";
    if (GetParam() != test::Place::temporaryFolder)
        EXPECT_GT (numbersAgain, 0u) << "ext4 never gave a removed folder's numbers again";
}

TEST (ExportLeftovers, TemplateSaveKilledAtAnyStepLeavesNothingBehindTheNextSave)
{
    std::vector<std::string> steps;
    {
        test::TempFolder folder;
        test::FaultyFileSystem watched;
        watched.onCall = [&] (const std::string& operation, const fs::path&) { steps.push_back (operation); };
        writeDecentTemplate (DecentTemplate {}, folder / "Design.qmtemplate", watched);
    }
    ASSERT_GE (steps.size(), 3u);

    for (size_t k = 0; k < steps.size(); ++k)
    {
        SCOPED_TRACE ("killed before step " + std::to_string (k + 1) + " " + steps[k]);
        test::TempFolder folder;
        const auto ending = test::runInChild ({}, [&]
        {
            test::FaultyFileSystem faulty;
            size_t calls = 0;
            faulty.onCall = [&] (const std::string&, const fs::path&)
            {
                if (calls++ == k)
                    ::kill (::getpid(), SIGKILL);
            };
            writeDecentTemplate (DecentTemplate {}, folder / "Design.qmtemplate", faulty);
            return std::string ("<finished>");
        });
        ASSERT_EQ (ending, test::killedChild);
        const bool published = fs::exists (folder / "Design.qmtemplate");
        if (k > 0 && ! published)
            EXPECT_FALSE (hiddenWorkIn (folder.path()).empty()) << "the killed save left its temporary file";

        const auto next = folder / (published ? "Other.qmtemplate" : "Design.qmtemplate");
        EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (DecentTemplate {}, next); }), "<no error>");
        EXPECT_EQ (hiddenWorkIn (folder.path()), Names {});
    }
}

TEST (ExportLeftovers, ACleanUpBesideNeverTakesWhatALiveSaveOrExportWrites)
{
    // Another export's clean-up runs in the output folder just before each
    // step of a template save and of an export; both go through.
    Scene scene;
    size_t cleanUps = 0;
    test::FaultyFileSystem faulty;
    faulty.onCall = [&] (const std::string&, const fs::path&)
    {
        platform::removeAbandonedStaging (scene.out, platform::DriveModes::kept);
        ++cleanUps;
    };
    EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (DecentTemplate {}, scene.out / "Design.qmtemplate", faulty); }),
               "<no error>");
    EXPECT_EQ (scene.run (decentSamplerTarget, "Piano.dspreset", faulty), "<no error>");
    EXPECT_GE (cleanUps, 10u);
    EXPECT_EQ (namesIn (scene.out), (Names { "Design.qmtemplate", "Piano.dspreset", "Piano_Media" }));
}

TEST (ExportLeftovers, EachExportAndTemplateSaveTakesOnlyAbandonedLeftoversOfOurs)
{
    // The output folder holds what killed exports and saves left, beside what
    // live ones still write and what only looks like ours. Each kind of work
    // takes the first away and leaves the rest.
    struct Work
    {
        const char* name;
        std::function<std::string (Scene&)> run;
        Names published;
    };
    const Work works[] = {
        { "SoundFont export", [] (Scene& s) { return s.run (soundFontTarget, "Bank.sf2"); }, { "Bank.sf2" } },
        { "Nord export", [] (Scene& s) { return s.run (nordProjectTarget, "Nord.nsmpproj"); }, { "Nord.nsmpproj", "Nord_Media" } },
        { "template save", [] (Scene& s)
          {
              return errorMessageOf ([&] { writeDecentTemplate (DecentTemplate {}, s.out / "Design.qmtemplate"); });
          }, { "Design.qmtemplate" } },
    };
    for (const auto& work : works)
    {
        SCOPED_TRACE (work.name);
        Scene scene;
        const auto& out = scene.out;

        // Live: a staging folder of a running export (made first: its making cleans up), a template being written.
        const ExportStaging live (platform::posixFileSystem(), out, platform::exportStagingPrefix);
        std::ofstream (live.folder() / "Live.sf2") << "being written";
        const auto liveTemplate = out / (platform::templateTemporaryPrefix + randomHexName());
        const int liveFd = ::open (liveTemplate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE (liveFd, 0);
        int liveHeld = -1;
        ASSERT_EQ (platform::holdTemporary (liveFd, liveTemplate, liveHeld), 0);
        ::close (liveFd);

        // Abandoned: taken.
        const Names abandoned { abandonedStaging (out, platform::exportStagingPrefix).filename().u8string(),
                                abandonedStaging (out, platform::libraryStagingPrefix).filename().u8string(),
                                platform::templateTemporaryPrefix + randomHexName() };
        std::ofstream (out / *abandoned.rbegin()) << "half";
        ASSERT_TRUE (isPattern (*abandoned.rbegin(), platform::templateTemporaryPrefix));

        // Only alike: names not exactly ours, a link to a folder, a file where a folder would be.
        const auto near = [&] (const std::string& name)
        {
            fs::create_directory (out / name);
            std::ofstream (out / name / "keep.wav") << "theirs";
        };
        near (std::string (platform::exportStagingPrefix) + std::string (31, 'a'));
        near (std::string (platform::exportStagingPrefix) + std::string (32, 'A'));
        near (std::string (platform::libraryStagingPrefix) + std::string (32, 'a') + "0");
        near (".quillmere-export-" + std::string (32, 'a'));
        near ("Theirs");
        fs::create_directory_symlink (out / "Theirs", out / (platform::exportStagingPrefix + randomHexName()));
        std::ofstream (out / (platform::libraryStagingPrefix + randomHexName())) << "a file";
        std::ofstream (out / "Theirs" / (platform::templateTemporaryPrefix + randomHexName())) << "a level down";

        const auto before = contentsOf (out);
        Names expected;
        for (const auto& name : namesIn (out))
            if (abandoned.count (name) == 0)
                expected.insert (name);
        for (const auto& name : work.published)
            expected.insert (name);

        ASSERT_EQ (work.run (scene), "<no error>");
        EXPECT_EQ (namesIn (out), expected);
        for (const auto& [name, bytes] : before)
            if (abandoned.count (fs::path (name).begin()->u8string()) == 0)
                EXPECT_EQ (test::readAllBytes (out / name), bytes) << name;
        ::close (liveHeld);
    }
}

TEST (ExportLeftovers, TheCleanUpNeverFollowsALinkInAStagingFolder)
{
    // Links in an abandoned staging folder, and in the media folder it
    // published, lead to a folder of the person's files. The links go with
    // the staging folder; what they lead to stays.
    Scene scene;
    const auto& out = scene.out;
    const auto theirs = scene.folder / "Recordings";
    fs::create_directories (theirs / "Takes");
    std::ofstream (theirs / "Cello.wav") << "theirs";
    std::ofstream (theirs / "Takes" / "Cello 2.wav") << "theirs too";
    const auto kept = personsView (theirs);

    const auto staging = abandonedStaging (out, platform::exportStagingPrefix);
    const auto work = staging / platform::stagingWorkName;
    fs::create_directory_symlink (theirs, work / "Recordings");
    fs::create_directory_symlink (theirs, work / "Inner_Media" / "Recordings");
    fs::create_symlink (theirs / "Cello.wav", work / "Inner_Media" / "Cello.wav");
    fs::create_directory_symlink (theirs, work / "Inner.nsmpproj.d");
    // Beside the work folder, a link is something put there: it goes out
    // beside the staging folder as the link it is.
    fs::create_directory_symlink (theirs, staging / "Recordings");

    std::string note;
    EXPECT_EQ (scene.run (soundFontTarget, "Bank.sf2", platform::posixFileSystem(), &note), "<no error>");
    EXPECT_FALSE (fs::exists (fs::symlink_status (staging)));
    EXPECT_EQ (fs::read_symlink (out / "Recordings"), theirs);
    EXPECT_NE (note.find ("is now beside it as \"Recordings\"."), std::string::npos) << note;
    EXPECT_EQ (personsView (theirs), kept);
}

TEST (ExportLeftovers, WorkInProgressOfAnotherUserIsNeverTaken)
{
    // In a folder several people write into, another user's staging folder
    // or template temporary, unheld, is theirs to take back.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder or file another user owns";
    Scene scene;
    const auto stagingFolder = abandonedStaging (scene.out, platform::exportStagingPrefix);
    test::giveToUnprivilegedUser (stagingFolder);
    const auto templateTemporary = scene.out / (platform::templateTemporaryPrefix + randomHexName());
    std::ofstream (templateTemporary) << "half";
    test::giveToUnprivilegedUser (templateTemporary);

    EXPECT_EQ (scene.run (soundFontTarget, "Bank.sf2"), "<no error>");
    EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (DecentTemplate {}, scene.out / "Design.qmtemplate"); }), "<no error>");
    EXPECT_EQ (namesIn (stagingFolder / platform::stagingWorkName), (Names { "Inner.nsmpproj", "Inner_Media" }));
    EXPECT_EQ (test::readAllBytes (templateTemporary), (Bytes { 'h', 'a', 'l', 'f' }));
}

QUILLMERE_ON_EACH_PLACE (KilledExports);
}
