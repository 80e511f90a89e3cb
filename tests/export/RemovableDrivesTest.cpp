// Musicians carry their exports on NTFS and exFAT drives, mounted through
// ntfs-3g and exfat-fuse. Those keep no Unix modes (every folder shows 0777
// and chmod changes nothing), neither driver has RENAME_NOREPLACE, and
// exfat-fuse has no hard links either. Saves and exports there must still go
// through, tell the person only what concerns them, and leave none of our
// hidden work behind.
#include "core/AudioFileLoading.h"
#include "core/SafeSave.h"
#include "export/DecentTemplateFile.h"
#include "export/InstrumentExport.h"
#include "export/YamahaLibraryExport.h"
#include "platform/DriveTraits.h"
#include "platform/StagingFolders.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/DriveImage.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SaveFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <regex>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::DriveKind;
using test::Names;
using test::Scene;
using test::hiddenWorkIn;
using test::namesIn;
using test::personsView;

/** A test run once on a fresh image of each kind of drive; skipped, saying
    why, where the machine cannot mount one. */
class RemovableDrives : public ::testing::TestWithParam<DriveKind>
{
protected:
    void SetUp() override
    {
        drive = std::make_unique<test::DriveImage> (GetParam());
        if (drive->path().empty())
            GTEST_SKIP() << "Not run on " << test::nameOf (GetParam()) << ": " << drive->why();
    }

    const fs::path& root() const { return drive->path(); }
    const test::DriveImage& image() const { return *drive; }

    /** Unplugs the drive and plugs it in again. */
    bool remount() { return drive->remount(); }
    std::string why() const { return drive->why(); }

private:
    std::unique_ptr<test::DriveImage> drive;
};

std::string driveParamName (const ::testing::TestParamInfo<DriveKind>& info)
{
    return test::nameOf (info.param);
}

/** What one export or save said: "<no error>" or its message, and its note. */
struct Outcome
{
    std::string message;
    std::string note;
};

/** Every name of our hidden work that `note` points the person to. */
Names hiddenNamesIn (const std::string& note)
{
    Names names;
    static const std::regex hidden (R"(\.Quillmere-[^"/\s]*)");
    for (auto match = std::sregex_iterator (note.begin(), note.end(), hidden); match != std::sregex_iterator(); ++match)
        names.insert (match->str());
    return names;
}

/** A 16-bit mono WAV with a foreign chunk before the audio, as recorders
    write them, loaded. */
std::shared_ptr<const AudioFileModel> recording (const fs::path& path)
{
    test::Bytes list;
    test::appendText (list, "INFOICMT");
    test::appendLE (list, 6, 4);
    test::appendText (list, "a take");
    auto writer = test::ChunkWriter::wav();
    writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
    writer.chunk ("LIST", list);
    writer.chunk ("data", test::pcmFrames (1, 1000, 16, false));
    writer.writeTo (path);
    return loadAudioFile (path);
}

/** "song.wav", a recording as above, in a new folder `folder`, loaded. */
std::shared_ptr<const AudioFileModel> recordingIn (const fs::path& folder)
{
    fs::create_directory (folder);
    return recording (folder / "song.wav");
}

/** Names of a save's temporary files and of an export's staging, in any case. */
Names workLeftIn (const fs::path& folder)
{
    Names names;
    for (const auto& name : namesIn (folder))
    {
        std::string start = name.substr (0, 11);
        std::transform (start.begin(), start.end(), start.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
        if (start == ".quillmere-")
            names.insert (name);
    }
    return names;
}
}

TEST_P (RemovableDrives, ExportsAndTemplateSavesEndCleanly)
{
    // One after another in one folder of the drive, as a musician fills it:
    // each publishes what it should, says nothing more, and leaves no hidden
    // work for the next one to find.
    Scene scene (root());
    const auto& out = scene.out;
    const auto exportAs = [&] (InstrumentExportTarget target, const char* file)
    {
        return [&scene, target, file]
        {
            Outcome said;
            said.message = scene.run (target, file, platform::posixFileSystem(), &said.note);
            return said;
        };
    };
    const struct
    {
        const char* what;
        std::function<Outcome()> run;
        Names published;
    } works[] = {
        { "a Nord export", exportAs (nordProjectTarget, "Piano.nsmpproj"), { "Piano.nsmpproj", "Piano_Media" } },
        { "a Decent Sampler export", exportAs (decentSamplerTarget, "Strings.dspreset"),
          { "Strings.dspreset", "Strings_Media" } },
        { "a second Nord export", exportAs (nordProjectTarget, "Organ.nsmpproj"), { "Organ.nsmpproj", "Organ_Media" } },
        { "a Yamaha library export",
          [&]
          {
              Outcome said;
              said.message = test::errorMessageOf ([&]
              {
                  said.note = exportYamahaLibrary ({ test::performanceOf ("Piano", scene.items) }, out / "Keys.X7L", nullptr);
              });
              return said;
          },
          { "Keys.X7L" } },
        { "a Decent template save",
          [&]
          {
              Outcome said;
              said.message = test::errorMessageOf ([&]
              {
                  said.note = writeDecentTemplate (DecentTemplate {}, out / (std::string ("Design") + decentTemplateExtension));
              });
              return said;
          },
          { std::string ("Design") + decentTemplateExtension } },
    };

    Names expected;
    for (const auto& work : works)
    {
        SCOPED_TRACE (work.what);
        const auto said = work.run();
        EXPECT_EQ (said.message, "<no error>");
        EXPECT_EQ (said.note, "");
        EXPECT_EQ (hiddenWorkIn (out), Names {});
        expected.insert (work.published.begin(), work.published.end());
        auto visible = namesIn (out);
        for (const auto& name : hiddenWorkIn (out))
            visible.erase (name);
        EXPECT_EQ (visible, expected);
    }
}

TEST_P (RemovableDrives, AKilledExportsMediaFolderWithATakeInItOutlivesTheNextExports)
{
    // An export is killed just after moving its media folder out beside the
    // project it never published, and the person records a take into that
    // folder. The two exports that follow, of other names, go through; the
    // folder, the take and everything else the person sees stay; the first
    // says once what was left and that removing it frees the name, pointing
    // at nothing hidden but the killed export's own staging folder, and the
    // second has nothing left to say.
    const auto steps = test::stepsOfAnExport (nordProjectTarget, "Piano.nsmpproj");
    ASSERT_GE (steps.size(), 4u);

    Scene scene (root());
    const auto& out = scene.out;
    ASSERT_EQ (test::killExportAt (scene, nordProjectTarget, "Piano.nsmpproj", steps.size(), steps.size()), test::killedChild);
    ASSERT_TRUE (fs::is_directory (out / "Piano_Media")) << "killed after the media folder was moved out";
    ASSERT_FALSE (fs::exists (out / "Piano.nsmpproj"));
    const auto leftBefore = hiddenWorkIn (out);
    ASSERT_EQ (leftBefore.size(), 1u) << "the killed export's staging folder alone";
    const auto staging = *leftBefore.begin();
    ASSERT_EQ (staging.rfind (platform::exportStagingPrefix, 0), 0u) << staging;

    test::writeText (out / "Piano_Media" / "My take.wav", "RIFF my take");
    const auto kept = personsView (out);

    Outcome first, second;
    first.message = scene.run (decentSamplerTarget, "Strings.dspreset", platform::posixFileSystem(), &first.note);
    second.message = scene.run (nordProjectTarget, "Organ.nsmpproj", platform::posixFileSystem(), &second.note);

    EXPECT_EQ (first.message, "<no error>");
    EXPECT_EQ (second.message, "<no error>");
    const auto now = personsView (out);
    test::expectKept (kept, now);
    EXPECT_EQ (now.count ("Piano_Media/My take.wav"), 1u);
    for (const auto* name : { "Strings.dspreset", "Strings_Media", "Organ.nsmpproj", "Organ_Media" })
        EXPECT_EQ (now.count (name), 1u) << name << " was not published";

    EXPECT_NE (first.note.find ("Piano_Media"), std::string::npos) << "the note: " << first.note;
    for (const auto& note : { first.note, second.note })
        for (const auto& name : hiddenNamesIn (note))
            EXPECT_EQ (name, staging) << "the note: " << note;
    EXPECT_EQ (second.note, "");
    EXPECT_EQ (hiddenWorkIn (out), Names {});
}

TEST_P (RemovableDrives, LoopSavesInPlaceWithABackupAndSaveAsGoThrough)
{
    // A loop saved over the recording, its backup kept beside it, then saved
    // again as a new file. Neither driver can refuse a move onto a taken
    // name (RENAME_NOREPLACE), and exFAT cannot link the backup to the old
    // file; both saves go through all the same. The replaced recording is
    // closed by a thread of its own after the save returns; until then the
    // driver keeps it under a stand-in name, which the listings wait out.
    const auto folder = root() / "Samples";
    const auto path = folder / "song.wav";
    const auto source = recordingIn (folder);
    ASSERT_TRUE (source != nullptr);
    const auto original = test::fileBytes (path);

    [&]
    {
        SCOPED_TRACE ("saved in place, keeping a backup");
        test::SaveCall save;
        save.loop = { 0, 100, 900, 1000 };
        save.keepBackup = true;
        ASSERT_EQ (test::errorMessageOf ([&] { save.run (*source); }), "<no error>");
        EXPECT_TRUE (test::fileBytes (folder / "song.wav.bak") == original) << "the backup holds the recording as it was";
        const auto saved = loadAudioFile (path);
        ASSERT_TRUE (saved != nullptr && saved->embeddedLoop);
        EXPECT_EQ (saved->embeddedLoop->start, 100);
        EXPECT_EQ (saved->embeddedLoop->end, 900);
        EXPECT_EQ (workLeftIn (folder), Names {});
        EXPECT_EQ (test::namesOnceClosed (folder), (Names { "song.wav", "song.wav.bak" }));
    }();
    [&]
    {
        SCOPED_TRACE ("saved as a new file");
        const auto current = loadAudioFile (path);
        ASSERT_TRUE (current != nullptr);
        const auto before = test::fileBytes (path);
        const auto namesBefore = test::namesOnceClosed (folder);
        test::SaveCall save;
        save.loop = { 0, 200, 800, 1000 };
        save.overwrite = false;
        save.target = folder / "song loop.wav";
        ASSERT_EQ (test::errorMessageOf ([&] { save.run (*current); }), "<no error>");
        EXPECT_TRUE (test::fileBytes (path) == before) << "Save As leaves the file it was made from as it was";
        const auto copy = loadAudioFile (save.target);
        ASSERT_TRUE (copy != nullptr && copy->embeddedLoop);
        EXPECT_EQ (copy->embeddedLoop->start, 200);
        EXPECT_EQ (copy->embeddedLoop->end, 800);
        EXPECT_EQ (workLeftIn (folder), Names {});
        auto expected = namesBefore;
        expected.insert ("song loop.wav");
        EXPECT_EQ (test::namesOnceClosed (folder), expected);
    }();
}

TEST_P (RemovableDrives, SaveAsToANameTheDriveRefusesSaysSoAndLeavesNothing)
{
    // Drives made for Windows refuse some names that Linux takes. The save
    // must say that it was the name, not that something may already be
    // there, and leave the folder as it found it.
    const auto folder = root() / "Samples";
    const auto path = folder / "song.wav";
    const auto source = recordingIn (folder);
    ASSERT_TRUE (source != nullptr);
    const auto original = test::fileBytes (path);

    const struct
    {
        const char* name;
        bool deviceName;
    } names[] = { { "a:b.wav", false }, { "a?.wav", false }, { "con.wav", true } };
    for (const auto& refused : names)
    {
        SCOPED_TRACE (refused.name);
        if (refused.deviceName && ! image().refusesDeviceNames())
            continue; // this drive takes the names Windows keeps for devices

        test::SaveCall save;
        save.loop = { 0, 100, 900, 1000 };
        save.overwrite = false;
        save.target = folder / refused.name;
        const auto message = test::errorMessageOf ([&] { save.run (*source); });
        EXPECT_EQ (message.rfind ("Could not create new file: the drive refuses the name \"" + std::string (refused.name)
                                      + "\" (system error ",
                                  0),
                   0u)
            << message;
        EXPECT_EQ (message.find ("may already exist"), std::string::npos) << message;
        EXPECT_TRUE (test::fileBytes (path) == original);
        EXPECT_EQ (test::namesOnceClosed (folder), Names { "song.wav" });
    }
}


TEST_P (RemovableDrives, TellTheirKindWithoutModesOrLastingIdentities)
{
    const auto traitsOf = [] (const fs::path& folder)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto traits = platform::driveTraitsOf (fd);
        ::close (fd);
        return traits;
    };
    const auto here = traitsOf (root());
    EXPECT_FALSE (here.keepsModes);
    EXPECT_FALSE (here.identityOutlivesMount);
    const test::TempFolder local;
    const auto there = traitsOf (local.path());
    EXPECT_TRUE (there.keepsModes);
    EXPECT_TRUE (there.identityOutlivesMount);
}

TEST_P (RemovableDrives, AKilledExportIsCleanedUpAfterARemountAsOnOneMount)
{
    // An export is killed just after moving its media folder out, and the
    // drive is unplugged and plugged in again before the next export of the
    // same name: file handles, device and inode numbers are new. What the
    // next export does and says is what it does and says on one mount:
    // untouched, the half-made folder goes without a word and the name
    // exports again; with a take in it, it stays as the person's, said
    // once, and the name is refused.
    const auto steps = test::stepsOfAnExport (nordProjectTarget, "Piano.nsmpproj");
    ASSERT_GE (steps.size(), 4u);
    for (const bool withTake : { false, true })
    {
        std::string onOneMount;
        for (const bool remounted : { false, true })
        {
            SCOPED_TRACE (std::string (withTake ? "with a take in the media folder" : "untouched")
                          + (remounted ? ", remounted" : ", on one mount"));
            Scene scene (root());
            const auto& out = scene.out;
            ASSERT_EQ (test::killExportAt (scene, nordProjectTarget, "Piano.nsmpproj", steps.size(), steps.size()),
                       test::killedChild);
            ASSERT_TRUE (fs::is_directory (out / "Piano_Media"));
            const auto left = hiddenWorkIn (out);
            ASSERT_EQ (left.size(), 1u);
            if (withTake)
                test::writeText (out / "Piano_Media" / "My take.wav", "RIFF my take");
            if (remounted)
                ASSERT_TRUE (remount()) << why();

            Outcome next;
            next.message = scene.run (nordProjectTarget, "Piano.nsmpproj", platform::posixFileSystem(), &next.note);
            auto said = next.message + " | " + next.note;
            for (auto at = said.find (*left.begin()); at != std::string::npos; at = said.find (*left.begin()))
                said.replace (at, left.begin()->size(), "<staging>");
            if (remounted)
                EXPECT_EQ (said, onOneMount);
            else
                onOneMount = said;

            if (withTake)
            {
                EXPECT_EQ (next.message, "Choose a new project name; its media folder already exists. The folder "
                                         "\"Piano_Media\" that an unfinished export left is not as that export made it, "
                                         "so it stays as it is; removing it frees its name for a new export.");
                EXPECT_EQ (test::readText (out / "Piano_Media" / "My take.wav"), "RIFF my take");
                EXPECT_FALSE (fs::exists (out / "Piano.nsmpproj"));
            }
            else
            {
                EXPECT_EQ (next.message, "<no error>");
                EXPECT_EQ (next.note, "");
                EXPECT_EQ (namesIn (out), (Names { "Piano.nsmpproj", "Piano_Media" }));
            }
            EXPECT_EQ (hiddenWorkIn (out), Names {});
        }
    }
}

TEST_P (RemovableDrives, WorkThatMakesNoFolderOfItsOwnKnowsTheDriveFromItsKind)
{
    // A template save has nothing of its own that tells what the drive
    // keeps but a file, which exFAT may show with a mask of its own; an
    // export on a full or read-only drive cannot make its staging folder at
    // all. Both learn the drive from its kind: after a killed export they
    // take back the half-made folder as any export would, and never say
    // that others may change the staging folder.
    const auto steps = test::stepsOfAnExport (nordProjectTarget, "Piano.nsmpproj");
    for (const bool templateSave : { true, false })
    {
        SCOPED_TRACE (templateSave ? "a template save" : "an export that cannot make its staging folder");
        Scene scene (root());
        const auto& out = scene.out;
        ASSERT_EQ (test::killExportAt (scene, nordProjectTarget, "Piano.nsmpproj", steps.size(), steps.size()),
                   test::killedChild);
        Outcome said;
        if (templateSave)
            said.message = test::errorMessageOf ([&]
            { said.note = writeDecentTemplate (DecentTemplate {}, out / (std::string ("Design") + decentTemplateExtension)); });
        else
        {
            test::FaultyFileSystem full;
            full.createFolderError = ENOSPC;
            said.message = scene.run (nordProjectTarget, "Other.nsmpproj", full, &said.note);
        }
        EXPECT_EQ (said.message, templateSave ? "<no error>" : "Cannot write the export in the output folder: No space left on device");
        EXPECT_EQ (said.note, "");
        EXPECT_EQ (hiddenWorkIn (out), Names {});
        EXPECT_FALSE (fs::exists (out / "Piano_Media"));
    }
}

INSTANTIATE_TEST_SUITE_P (, RemovableDrives, ::testing::Values (DriveKind::ntfs, DriveKind::exfat), driveParamName);
}
