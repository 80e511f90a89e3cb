// When an export is killed, or fails, after its media folder was moved out
// beside the project it never published, that folder is taken back: only
// when it is proven, in private, to be the very folder the export made,
// holding nothing but the bytes it wrote. Whatever the person did to it, or
// made in its place, and whenever they did it, stays.
#include "export/ExportStaging.h"
#include "export/InstrumentExport.h"

#include "platform/FileIdentity.h"
#include "platform/PublicationRecord.h"
#include "platform/StagingFolders.h"
#include "platform/Withdrawal.h"
#include "export/DecentTemplateFile.h"
#include "export/YamahaLibraryExport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/StagedWork.h"
#include "tests/support/PeakMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::Names;
using test::Scene;
using test::namesIn;
using test::personsView;

constexpr const char* mediaTaken = "Choose a new project name; its media folder already exists.";
constexpr const char* projectTaken = "Export requires a new file. Existing files are never overwritten.";

void writeText (const fs::path& file, const std::string& text)
{
    std::ofstream (file, std::ios::binary) << text;
}

std::string readText (const fs::path& file)
{
    const auto bytes = test::readAllBytes (file);
    return std::string (bytes.begin(), bytes.end());
}

/** What an export killed between its two publishing moves leaves
    (test::leaveHalfPublishedMedia), in a scene of its own. */
struct HalfPublished
{
    Scene scene;
    fs::path staging = test::leaveHalfPublishedMedia (scene.out);
    fs::path media = scene.out / "Piano_Media";
    fs::path record = staging / platform::publicationRecordName;

    explicit HalfPublished (const fs::path& root) : scene (root) {}

    /** The record as it is now. */
    platform::PublicationRecord read() const
    {
        platform::PublicationRecord read;
        EXPECT_TRUE (platform::PublicationRecord::fromText (readText (record), read));
        return read;
    }

    /** Writes `changed` in place of the record, as the export writes one. */
    void rewrite (const platform::PublicationRecord& changed) const
    {
        fs::remove (record);
        writeText (record, changed.toText());
    }

    /** The identity the record gives the file `name` of the media folder. */
    platform::FileIdentity recorded (const std::string& name) const
    {
        for (const auto& entry : read().entries)
            if (entry.name == name)
                return entry.identity;
        ADD_FAILURE() << name << " is not in the record";
        return {};
    }

    /** The next export of the project's name, or of another once something has it. */
    std::string exportAgain (std::string* note = nullptr)
    {
        const bool projectThere = fs::exists (fs::symlink_status (scene.out / "Piano.nsmpproj"));
        return scene.run (nordProjectTarget, projectThere ? "Other.nsmpproj" : "Piano.nsmpproj",
                          platform::posixFileSystem(), note);
    }
};

platform::FileIdentity identityOf (const fs::path& path)
{
    platform::FileIdentity identity;
    EXPECT_EQ (platform::identifyAt (AT_FDCWD, path.c_str(), identity), 0);
    return identity;
}

/** Waits for the clock's next whole second, so that a change from then on
    shows in times kept in whole seconds. */
void waitForTheNextSecond()
{
    const auto now = [] { return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()); };
    for (const auto start = now(); now() == start;)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}

/** Runs `work` in a child as a musician, whom permission bits refuse, with
    a folder of theirs to make scenes in on the place `root` (empty for the
    temporary folder, where scenes make their own). */
std::string asMusician (const fs::path& root, const std::function<std::string (const fs::path& shared)>& work)
{
    const auto shared = root.empty() ? fs::path() : root / ("shared-" + randomHexName());
    if (! shared.empty())
    {
        // The image is mounted in a private folder of the test's: the
        // musician may pass through it to their own folder, no more.
        fs::permissions (root.parent_path(), fs::perms::others_exec, fs::perm_options::add);
        fs::create_directory (shared);
        fs::permissions (shared, fs::perms::all);
    }
    return test::runInChild ({ true }, [&] { return work (shared); });
}

/** `text` with every `name` in it said as `as`. */
std::string withNameAs (std::string text, const std::string& name, const std::string& as)
{
    for (auto at = text.find (name); at != std::string::npos; at = text.find (name, at + as.size()))
        text.replace (at, name.size(), as);
    return text;
}

class HalfPublishedMedia : public test::OnEachPlace
{
};

class FailingExports : public test::OnEachPlace
{
};
}

namespace
{
/** What is done to a half-published media folder, its staging folder or the
    project before the next export. */
enum class Then
{
    untouched, projectPublished, projectPublishedThenRenamed, projectCopiedOutBeside, replacedByTheirs,
    fileAdded, fileChangedInPlace, fileChangedInPlaceWithItsTimePutBack, fileMadeReadOnly, noRecord,
    recordCutShort, recordOfAnOlderKind, recordWithASecondName, stagingOthersMayWrite,
    projectWithASecondName, recordedBytesOtherThanTheSample, projectLinkedBeforeItsRecord,
    recordOfAnotherUser, projectOfAnotherUser, mediaFolderOfAnotherUser
};

/** Does `then`, runs the next export and expects the media folder taken back
    only when untouched, and everything else kept. Returns whether a sample
    changed in place was left with the size and times the record gives it,
    so that only its bytes told. */
bool expectTakenBackOnlyUntouched (Then then, const fs::path& root, bool wholeSeconds)
{
    // A change within the second the files were written leaves times in
    // whole seconds as they were: where it did not, the case is made again.
    for (int attempt = 0;; ++attempt)
    {
        HalfPublished half (root);
        auto& out = half.scene.out;
        const auto& staging = half.staging;
        const auto sample = half.media / "Low.wav";
        bool identityAlone = false;
        switch (then)
        {
            case Then::untouched: break;
            case Then::projectPublished: fs::rename (staging / platform::stagingWorkName / "Piano.nsmpproj", out / "Piano.nsmpproj"); break;
            case Then::projectPublishedThenRenamed:
                fs::rename (staging / platform::stagingWorkName / "Piano.nsmpproj", out / "Grand Piano.nsmpproj");
                break;
            case Then::projectCopiedOutBeside: fs::copy_file (staging / platform::stagingWorkName / "Piano.nsmpproj", out / "Piano.nsmpproj"); break;
            case Then::replacedByTheirs:
                fs::rename (half.media, out / "Elsewhere");
                fs::create_directory (half.media);
                writeText (half.media / "Mine.wav", "theirs");
                break;
            case Then::fileAdded: writeText (half.media / "Notes.txt", "theirs"); break;
            case Then::fileChangedInPlace:
            case Then::fileChangedInPlaceWithItsTimePutBack:
            {
                struct stat before {};
                EXPECT_EQ (::stat (sample.c_str(), &before), 0);
                std::fstream (sample, std::ios::binary | std::ios::in | std::ios::out) << "LOW";
                if (then == Then::fileChangedInPlaceWithItsTimePutBack)
                {
                    const struct timespec times[2] = { before.st_atim, before.st_mtim };
                    EXPECT_EQ (::utimensat (AT_FDCWD, sample.c_str(), times, 0), 0);
                }
                identityAlone = platform::isSameUntouchedFile (half.recorded ("Low.wav"), identityOf (sample));
                break;
            }
            case Then::fileMadeReadOnly:
                waitForTheNextSecond();
                fs::permissions (sample, fs::perms::owner_read);
                break;
            case Then::noRecord: fs::remove (half.record); break;
            case Then::recordCutShort:
            {
                auto text = readText (half.record);
                text.pop_back();
                fs::remove (half.record);
                writeText (half.record, text);
                break;
            }
            case Then::recordOfAnOlderKind:
            {
                // The same record without its digests, as an earlier version wrote it.
                platform::PublicationRecord read;
                EXPECT_TRUE (platform::PublicationRecord::fromText (readText (half.record), read));
                std::string text = "Quillmere publication 2\n" + read.publishedName + '\0' + read.companionName + '\0'
                                   + read.folder.toText() + '\0' + read.companion.toText() + '\0'
                                   + std::to_string (read.entries.size()) + '\0';
                for (const auto& entry : read.entries)
                    text += entry.name + '\0' + entry.identity.toText() + '\0';
                fs::remove (half.record);
                writeText (half.record, text);
                break;
            }
            case Then::recordWithASecondName: fs::create_hard_link (half.record, out / "record"); break;
            case Then::stagingOthersMayWrite: fs::permissions (staging, fs::perms::group_all, fs::perm_options::add); break;
            case Then::projectWithASecondName: fs::create_hard_link (staging / platform::stagingWorkName / "Piano.nsmpproj", out / "project"); break;
            case Then::recordedBytesOtherThanTheSample:
            {
                // As after a change within a whole second, which leaves the
                // sample's size and times as recorded: the record holds the
                // digest of other bytes of the same length, and only the
                // digest can tell.
                auto changed = half.read();
                for (auto& entry : changed.entries)
                    if (entry.name == "Low.wav")
                    {
                        platform::RunningDigest other;
                        other.add ("LOW audio", 9);
                        entry.digest.value = other.value();
                    }
                half.rewrite (changed);
                break;
            }
            case Then::projectLinkedBeforeItsRecord:
            {
                // The record is made after the project got a second name, so
                // that its times are the recorded ones: only the number of
                // its names tells.
                fs::create_hard_link (staging / platform::stagingWorkName / "Piano.nsmpproj", out / "project");
                auto changed = half.read();
                changed.companion = identityOf (staging / platform::stagingWorkName / "Piano.nsmpproj");
                half.rewrite (changed);
                break;
            }
            case Then::recordOfAnotherUser:
            case Then::projectOfAnotherUser:
            case Then::mediaFolderOfAnotherUser:
            {
                // Only the one named is given away: only its owner can tell.
                const auto given = then == Then::recordOfAnotherUser    ? half.record
                                   : then == Then::projectOfAnotherUser ? staging / platform::stagingWorkName / "Piano.nsmpproj"
                                                                        : half.media;
                EXPECT_EQ (::lchown (given.c_str(), test::unprivilegedUser(), test::unprivilegedGroup()), 0);
                break;
            }
        }
        if (wholeSeconds && then == Then::fileChangedInPlaceWithItsTimePutBack && ! identityAlone && attempt < 10)
            continue; // the second ended between the writing and the change
        const auto kept = personsView (out);

        const auto message = half.exportAgain();
        const auto stagingName = staging.filename().string();
        if (then == Then::stagingOthersMayWrite)
        {
            // Whoever else may change the staging folder could swap what is
            // moved out of it by name: it is left as it is, and said.
            EXPECT_EQ (message, std::string (mediaTaken) + " The hidden folder \"" + stagingName + "\" that an "
                                "unfinished export left can be changed by others, so nothing in it was taken back "
                                "or removed; it is left as it is.");
            EXPECT_EQ (namesIn (staging), (Names { platform::publicationRecordName, platform::workRecordName,
                                                   platform::stagingWorkName }));
            test::expectKept (kept, personsView (out));
            return identityAlone;
        }
        EXPECT_FALSE (fs::exists (staging));
        EXPECT_EQ (test::hiddenWorkIn (out), Names {});
        if (then == Then::untouched)
        {
            EXPECT_EQ (message, "<no error>");
            EXPECT_EQ (namesIn (half.media), (Names { "High.wav", "Low.wav" }));
            EXPECT_NE (readText (half.media / "Low.wav"), "low audio");
        }
        else
        {
            // A staged project that no trusted record proves the export's
            // own goes out beside, and the export says where; so the export
            // of its name cannot go on. The very media folder, no longer as
            // the export made it, stays as the person's, and they are told.
            const std::string expected = kept.count ("Piano.nsmpproj") != 0 ? "<no error>" : mediaTaken;
            const std::string projectBeside = "Export requires a new file. Existing files are never overwritten. "
                                              "\"Piano.nsmpproj\", found in the hidden folder \"" + stagingName
                                              + "\" that an unfinished export left, is now beside it as \"Piano.nsmpproj\".";
            const std::string leftBeside = expected + " The folder \"Piano_Media\" that an unfinished export left is "
                                           "not as that export made it, so it stays as it is; removing it frees its "
                                           "name for a new export.";
            if (message == projectBeside)
                EXPECT_EQ (readText (out / "Piano.nsmpproj"), "project");
            else if (message != leftBeside)
                EXPECT_EQ (message, expected);
            test::expectKept (kept, personsView (out));
        }
        return identityAlone;
    }
}
}

TEST_P (HalfPublishedMedia, IsTakenBackOnlyWhenItIsTheOneTheKilledExportMade)
{
    // The next export takes the media folder back only while the project is
    // still in the staging folder, nothing has its name beside it, the record
    // is one only this user wrote, and the media folder is the very one the
    // export made, holding nothing but the bytes it wrote. Anything else is
    // the person's.
    const std::pair<Then, const char*> cases[] = {
        { Then::untouched, "untouched" },
        { Then::projectPublished, "the project was published" },
        { Then::projectPublishedThenRenamed, "the project was published, then renamed" },
        { Then::projectCopiedOutBeside, "the person copied the project out of the staging folder beside it" },
        { Then::replacedByTheirs, "the person put their own folder there" },
        { Then::fileAdded, "the person added a file" },
        { Then::fileChangedInPlace, "the person changed a sample in place, at the same size" },
        { Then::fileChangedInPlaceWithItsTimePutBack, "the person changed a sample in place, at the same size, "
                                                      "and put its modification time back" },
        { Then::fileMadeReadOnly, "the person made a sample read-only, a second later" },
        { Then::noRecord, "no record" },
        { Then::recordCutShort, "the record is cut short" },
        { Then::recordOfAnOlderKind, "the record is of an older kind, without digests" },
        { Then::recordWithASecondName, "the record has a second name elsewhere" },
        { Then::stagingOthersMayWrite, "others may write into the staging folder" },
        { Then::projectWithASecondName, "the staged project has a second name elsewhere" },
        { Then::recordedBytesOtherThanTheSample, "a sample's bytes are not those recorded, its size and times are" },
        { Then::projectLinkedBeforeItsRecord, "the staged project had a second name before the record was made" },
    };
    size_t byBytesAlone = 0;
    for (const auto& [then, what] : cases)
    {
        SCOPED_TRACE (what);
        byBytesAlone += expectTakenBackOnlyUntouched (then, root(), GetParam() == test::Place::ext4WholeSeconds) ? 1 : 0;
    }
    // Where times are whole seconds, a change within the second the export
    // wrote the sample leaves its size and times as recorded.
    if (GetParam() == test::Place::ext4WholeSeconds)
        EXPECT_GE (byBytesAlone, 1u) << "no sample changed within the second was left to be told by its bytes alone";
}

TEST_P (HalfPublishedMedia, IsNeverTakenBackByARecordOrFolderOfAnotherUser)
{
    // In a folder several people write into: a record another user wrote (or
    // a project or media folder of theirs) takes nothing of anybody's.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file or folder to another user";
    const std::pair<Then, const char*> cases[] = {
        { Then::recordOfAnotherUser, "another user wrote the record" },
        { Then::projectOfAnotherUser, "the staged project belongs to another user" },
        { Then::mediaFolderOfAnotherUser, "the media folder belongs to another user" },
    };
    for (const auto& [then, what] : cases)
    {
        SCOPED_TRACE (what);
        expectTakenBackOnlyUntouched (then, root(), false);
    }
}

TEST_P (HalfPublishedMedia, KeepsWhatAPersonDoesWhileItIsTakenBack)
{
    // The person acts in the very moment before a step of the clean-up: puts
    // a take of theirs over a sample just before the folder is looked at in
    // private, swaps the folder for their own, makes their own once the name
    // is free, or once more when the half-made folder, not proven the
    // export's, is about to go back. Nothing of theirs is lost; a folder that
    // cannot go back under its name is kept beside it, and the export says where.
    enum class Act
    {
        takeOverASample,
        replaceTheFolder,
        replaceTheFolderByAnEmptyOne,
        makeTheirOwn,
        makeAnEmptyOne,
        writeIntoIt // from a shell sitting in the half-made folder, wherever it has gone
    };
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, Act>> moments;
        std::map<std::string, std::string> expected; // the person's view afterwards, beside the new export
        const char* note;
    } cases[] = {
        { "renames a take over a sample just before the folder is moved in",
          { { "move in", Act::takeOverASample } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Low.wav", "their take" }, { "Piano_Media/High.wav", "high audio" } },
          "The folder \"Piano_Media\" that an unfinished export left is not as that export made it, so it stays as "
          "it is; removing it frees its name for a new export." },
        { "moves the folder away and makes their own just before it is moved in",
          { { "move in", Act::replaceTheFolder } },
          { { "Elsewhere", "<folder>" }, { "Elsewhere/Low.wav", "low audio" }, { "Elsewhere/High.wav", "high audio" },
            { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" } } },
        { "makes their own folder while the half-made one is proven",
          { { "prove", Act::makeTheirOwn } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" } } },
        { "makes their own folder while the half-made one is emptied",
          { { "remove", Act::makeTheirOwn } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" } } },
        { "makes their own folder just before the emptied one is removed",
          { { "remove folder", Act::makeTheirOwn } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" } } },
        { "renames a take over a sample, then makes their own folder just before the half-made one goes back",
          { { "move in", Act::takeOverASample }, { "put back", Act::makeTheirOwn } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" }, { "Piano_Media (kept)", "<folder>" },
            { "Piano_Media (kept)/Low.wav", "their take" }, { "Piano_Media (kept)/High.wav", "high audio" } },
          test::keptBesideText },
        { "moves the folder away and makes an empty one just before it is moved in",
          { { "move in", Act::replaceTheFolderByAnEmptyOne } },
          { { "Elsewhere", "<folder>" }, { "Elsewhere/Low.wav", "low audio" }, { "Elsewhere/High.wav", "high audio" },
            { "Piano_Media", "<folder>" } } },
        { "renames a take over a sample, then makes an empty folder just before the half-made one goes back",
          { { "move in", Act::takeOverASample }, { "put back", Act::makeAnEmptyOne } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media (kept)", "<folder>" },
            { "Piano_Media (kept)/Low.wav", "their take" }, { "Piano_Media (kept)/High.wav", "high audio" } },
          test::keptBesideText },
        { "writes a file into the half-made folder just before it is removed",
          { { "remove folder", Act::writeIntoIt } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Notes.txt", "their notes" } },
          "Something was put into the folder found at \"Piano_Media\" while the export took its own files out of "
          "it; the folder is back under its name with what was put into it." },
        { "writes a file into it as it is emptied, then makes their own folder before it goes back",
          { { "remove", Act::writeIntoIt }, { "put back", Act::makeTheirOwn } },
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" }, { "Piano_Media (kept)", "<folder>" },
            { "Piano_Media (kept)/Notes.txt", "their notes" } },
          "Something was put into the folder found at \"Piano_Media\" while the export took its own files out of "
          "it; its name was taken meanwhile, so the folder, with what was put into it, is kept as "
          "\"Piano_Media (kept)\" beside it." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HalfPublished half (root());
        const auto& out = half.scene.out;
        std::vector<std::string> steps;
        {
            const test::WithdrawalWatch watch ([&] (const std::string& step)
            {
                steps.push_back (step);
                for (const auto& [moment, act] : c.moments)
                {
                    if (moment != step)
                        continue;
                    std::error_code error;
                    switch (act)
                    {
                        case Act::takeOverASample:
                            writeText (out / "Take.wav", "their take");
                            fs::rename (out / "Take.wav", half.media / "Low.wav", error);
                            break;
                        case Act::replaceTheFolder:
                        case Act::replaceTheFolderByAnEmptyOne:
                            fs::rename (half.media, out / "Elsewhere", error);
                            if (! error)
                                fs::create_directory (half.media, error);
                            if (! error && act == Act::replaceTheFolder)
                                writeText (half.media / "Mine.wav", "theirs");
                            break;
                        case Act::makeTheirOwn:
                            if (fs::create_directory (half.media, error))
                                writeText (half.media / "Mine.wav", "theirs");
                            break;
                        case Act::makeAnEmptyOne: fs::create_directory (half.media, error); break;
                        case Act::writeIntoIt: writeText (half.staging / platform::withdrawnName / "Notes.txt", "their notes"); break;
                    }
                    EXPECT_FALSE (error) << step << ": " << error.message();
                }
            });
            std::string note;
            EXPECT_EQ (half.scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
            EXPECT_EQ (note, c.note == nullptr ? "" : c.note);
        }
        for (const auto& [moment, act] : c.moments)
            EXPECT_NE (std::find (steps.begin(), steps.end(), moment), steps.end()) << "never came to " << moment;

        auto view = personsView (out);
        for (auto entry = view.begin(); entry != view.end();)
            entry = entry->first.rfind ("Other", 0) == 0 ? view.erase (entry) : std::next (entry);
        EXPECT_EQ (view, c.expected);
        EXPECT_EQ (test::hiddenWorkIn (out), Names {});
    }
}

TEST_P (FailingExports, TakeBackOnlyTheMediaFolderTheyMadeAsTheyMadeIt)
{
    // An export fails after it moved its media folder out: cancelled in that
    // moment, or its project's name taken meanwhile. What it moved out goes
    // only while it is the very folder it made, as it made it; a file the
    // person put in, or a folder they made in its place, stays, and the
    // message tells the truth about what was kept.
    enum class Failure
    {
        cancelled,
        projectNameTaken
    };
    enum class Act
    {
        nothing,
        addAFile,
        replaceTheFolder,
        takeOverASampleThenTheName // as it is moved in, and before it goes back
    };
    const struct
    {
        const char* what;
        Failure failure;
        Act act;
        const char* message;
    } cases[] = {
        { "cancelled, untouched", Failure::cancelled, Act::nothing, "Export cancelled. No files published." },
        { "the project's name taken, untouched", Failure::projectNameTaken, Act::nothing,
          "Cannot create new output; existing files are preserved: File exists" },
        { "cancelled, a file added to the media folder", Failure::cancelled, Act::addAFile,
          "Export cancelled. No files published. The folder \"Piano_Media\" that an unfinished export left is not as "
          "that export made it, so it stays as it is; removing it frees its name for a new export." },
        { "the project's name taken, the media folder swapped for the person's", Failure::projectNameTaken,
          Act::replaceTheFolder, "Cannot create new output; existing files are preserved: File exists" },
        { "cancelled, a take renamed over a sample as the folder is taken back, and the name taken before it goes back",
          Failure::cancelled, Act::takeOverASampleThenTheName,
          "Export cancelled. No files published. The folder found at \"Piano_Media\" could not go back "
          "under its name, which was taken meanwhile; it is kept as \"Piano_Media (kept)\" beside it." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Scene scene (root());
        const auto media = scene.out / "Piano_Media";
        std::atomic<bool> cancel { false };
        std::map<std::string, std::string> kept;
        test::FaultyFileSystem watched;
        int moves = 0;
        watched.afterMove = [&]
        {
            if (++moves != 1)
                return;
            ASSERT_TRUE (fs::is_directory (media));
            if (c.act == Act::addAFile)
                writeText (media / "Notes.txt", "theirs");
            if (c.act == Act::replaceTheFolder)
            {
                fs::rename (media, scene.out / "Elsewhere");
                fs::create_directory (media);
                writeText (media / "Mine.wav", "theirs");
            }
            if (c.failure == Failure::cancelled)
                cancel = true;
            else
                writeText (scene.out / "Piano.dspreset", "their project");
            kept = personsView (scene.out);
        };
        const test::WithdrawalWatch watch ([&] (const std::string& step)
        {
            if (c.act != Act::takeOverASampleThenTheName)
                return;
            if (step == "move in")
            {
                writeText (scene.out / "Take.wav", "their take");
                fs::rename (scene.out / "Take.wav", media / "Low.wav");
            }
            if (step == "put back")
            {
                fs::create_directory (media);
                writeText (media / "Mine.wav", "theirs");
            }
        });

        EXPECT_EQ (scene.run (decentSamplerTarget, "Piano.dspreset", watched, nullptr, &cancel), c.message);
        const auto now = personsView (scene.out);
        EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
        if (c.act == Act::nothing)
            EXPECT_FALSE (fs::exists (media)) << "the half-made media folder was left";
        if (c.act == Act::takeOverASampleThenTheName)
        {
            EXPECT_EQ (now.at ("Piano_Media/Mine.wav"), "theirs");
            EXPECT_EQ (now.at ("Piano_Media (kept)/Low.wav"), "their take");
            EXPECT_EQ (now.count ("Piano_Media (kept)/High.wav"), 1u);
        }
        else
        {
            if (c.act == Act::nothing)
                for (auto entry = kept.begin(); entry != kept.end();)
                    entry = entry->first.rfind ("Piano_Media", 0) == 0 ? kept.erase (entry) : std::next (entry);
            test::expectKept (kept, now);
            EXPECT_EQ (now.size(), kept.size());
        }
    }
}

TEST_P (FailingExports, LeaveAFolderTheyCouldNotPutBackToTheNextExport)
{
    // An export cancelled after its media folder went out takes it back; when
    // the folder, not proven its own, cannot go back (its folder made
    // read-only in that moment), the failure says where it is, and the export
    // does not try again unheard on its way out: the next export puts it
    // back, and says so.
    const auto report = asMusician (root(), [&] (const fs::path& shared)
    {
        Scene scene (shared);
        const auto media = scene.out / "Piano_Media";
        std::atomic<bool> cancel { false };
        test::FaultyFileSystem watched;
        watched.afterMove = [&] { cancel = true; };
        int putBacks = 0;
        std::string failed;
        {
            const test::WithdrawalWatch watch ([&] (const std::string& step)
            {
                if (step == "move in")
                {
                    writeText (scene.out / "Take.wav", "their take");
                    fs::rename (scene.out / "Take.wav", media / "Low.wav");
                }
                if (step == "put back" && ++putBacks == 1)
                    fs::permissions (scene.out, fs::perms::owner_read | fs::perms::owner_exec);
            });
            failed = scene.run (decentSamplerTarget, "Piano.dspreset", watched, nullptr, &cancel);
        }
        fs::permissions (scene.out, fs::perms::owner_all);
        const auto hidden = test::hiddenWorkIn (scene.out);
        const auto stagingName = hidden.size() == 1 ? *hidden.begin() : std::string ("<none>");
        std::string note;
        const auto next = scene.run (decentSamplerTarget, "Other.dspreset", platform::posixFileSystem(), &note);
        const auto take = fs::exists (media / "Low.wav") ? readText (media / "Low.wav") : "<none>";
        return withNameAs (failed + "\n" + std::to_string (putBacks) + "\n" + next + "\n" + note + "\n" + take,
                           stagingName, "<staging>");
    });
    EXPECT_EQ (report, "Export cancelled. No files published. The folder found at \"Piano_Media\" could not be put back: "
                       "Permission denied (system error 13); it is kept as \".withdrawn\" in the hidden folder "
                       "\"<staging>\" beside where it was.\n1\n<no error>\nThe folder found at \"Piano_Media\", which "
                       "an earlier export had left in its hidden folder \"<staging>\", is back under its name.\ntheir take");
}

TEST_P (HalfPublishedMedia, ThatCannotGoBackIsNeverLeftOutOfSightWithoutAWord)
{
    // A half-made folder that the clean-up took into its hidden staging
    // folder, and that is not proven the export's, goes back beside: under
    // its name, or under a kept name when that is taken, or, when even that
    // cannot be, the export says where it lies. Never silently hidden.
    {
        SCOPED_TRACE ("every numbered kept name is taken");
        HalfPublished half (root());
        const auto& out = half.scene.out;
        fs::create_directory (out / "Piano_Media (kept)");
        for (int n = 2; n <= 100; ++n)
            fs::create_directory (out / ("Piano_Media (kept " + std::to_string (n) + ")"));
        std::string note;
        {
            const test::WithdrawalWatch watch ([&] (const std::string& step)
            {
                if (step == "move in")
                {
                    writeText (out / "Take.wav", "their take");
                    fs::rename (out / "Take.wav", half.media / "Low.wav");
                }
                if (step == "put back")
                    fs::create_directory (half.media);
            });
            EXPECT_EQ (half.scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        }
        std::smatch kept;
        ASSERT_TRUE (std::regex_match (note, kept, std::regex ("The folder found at \"Piano_Media\" could not go back under "
                                                               "its name, which was taken meanwhile; it is kept as "
                                                               "\"(Piano_Media \\(kept [0-9a-f]{8}\\))\" beside it\\.")))
            << note;
        EXPECT_EQ (readText (out / kept[1].str() / "Low.wav"), "their take");
        EXPECT_EQ (test::hiddenWorkIn (out), Names {});
    }

    {
        SCOPED_TRACE ("the folder is made read-only just before it goes back");
        const auto report = asMusician (root(), [&] (const fs::path& shared)
        {
            HalfPublished half (shared);
            const auto& out = half.scene.out;
            std::string failed, next, note;
            {
                const test::WithdrawalWatch watch ([&] (const std::string& step)
                {
                    if (step == "move in")
                    {
                        writeText (out / "Take.wav", "their take");
                        fs::rename (out / "Take.wav", half.media / "Low.wav");
                    }
                    if (step == "put back")
                        fs::permissions (out, fs::perms::owner_read | fs::perms::owner_exec);
                });
                failed = half.scene.run (nordProjectTarget, "Other.nsmpproj");
            }
            fs::permissions (out, fs::perms::owner_all);
            const auto stagingName = half.staging.filename().string();
            if (const auto at = failed.find (stagingName); at != std::string::npos)
                failed.replace (at, stagingName.size(), "<staging>");
            const auto leftBetween = test::hiddenWorkIn (out);
            next = half.scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note);
            if (const auto at = note.find (stagingName); at != std::string::npos)
                note.replace (at, stagingName.size(), "<staging>");
            const auto view = personsView (out);
            return failed + "\n" + std::to_string (leftBetween.count (stagingName)) + "\n" + next + "\n" + note + "\n"
                   + (view.count ("Piano_Media/Low.wav") != 0 ? view.at ("Piano_Media/Low.wav") : "<none>") + "\n"
                   + std::to_string (test::hiddenWorkIn (out).size());
        });
        // The export that could not begin says where the folder is, in the
        // system's words; the next one puts it back under its name, and says
        // so, since the person was told to look in the hidden folder.
        EXPECT_EQ (report, "Cannot write the export in the output folder: Permission denied. The folder found at "
                           "\"Piano_Media\" could not be put back: Permission denied (system error 13); it is kept "
                           "as \".withdrawn\" in the hidden folder \"<staging>\" beside where it was.\n"
                           "1\n<no error>\nThe folder found at \"Piano_Media\", which an earlier export had left in "
                           "its hidden folder \"<staging>\", is back under its name.\ntheir take\n0");
    }

    {
        SCOPED_TRACE ("the staging folder is made read-only just before the emptied folder is removed");
        // The removal fails for another reason than something put in: the
        // note gives that reason, and does not say that anything was put in.
        const auto report = asMusician (root(), [&] (const fs::path& shared)
        {
            HalfPublished half (shared);
            std::string note;
            std::string message;
            {
                const test::WithdrawalWatch watch ([&] (const std::string& step)
                {
                    if (step == "remove folder")
                        fs::permissions (half.staging, fs::perms::owner_read | fs::perms::owner_exec);
                });
                message = half.scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note);
            }
            fs::permissions (half.staging, fs::perms::owner_all);
            return withNameAs (message + "\n" + note, half.staging.filename().string(), "<staging>");
        });
        EXPECT_EQ (report, "<no error>\nThe export took its own files out of the folder found at \"Piano_Media\" but could "
                           "not remove all of it: Permission denied (system error 13); the folder, with what was left "
                           "in it, could not be put back: Permission denied (system error 13); it is kept as "
                           "\".withdrawn\" in the hidden folder \"<staging>\" beside where it was.");
    }

    {
        SCOPED_TRACE ("something takes the withdrawn folder's name in the staging folder just before the move in");
        // The move in fails and nothing is decided; the last look still finds
        // a folder out of sight there, and the export says where.
        HalfPublished half (root());
        std::string note;
        {
            const test::WithdrawalWatch watch ([&] (const std::string& step)
            {
                if (step == "move in")
                    fs::create_directory (half.staging / platform::withdrawnName);
            });
            EXPECT_EQ (half.scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        }
        EXPECT_EQ (note, "A folder that an earlier export had moved out of sight could not be put back; it is kept "
                         "as \".withdrawn\" in the hidden folder \"" + half.staging.filename().string() + "\".");
        EXPECT_EQ (namesIn (half.media), (Names { "High.wav", "Low.wav" }));
    }

    // A take-back cut short, whose record can no longer be trusted (it got
    // a second name): nothing proves the folder the export's, and it goes
    // back under the record's name only when that is a plain visible name of
    // a media folder, else under its own name made visible, never without a
    // word, and only when it is this user's.
    const struct
    {
        const char* what;
        std::string recordedName;
        bool ofAnotherUser;
        const char* backAs; // else it stays out of sight, and the note says where and why
    } untrusted[] = {
        { "the record names the folder's own name", "Piano_Media", false, "Piano_Media" },
        { "the record names a name the folder never had", "Strings_Media", false, "Strings_Media" },
        { "the record names a hidden name", ".x_Media", false, "withdrawn" },
        { "the record names a name holding a line break", "x\n_Media", false, "withdrawn" },
        { "the record names a name holding a mark that reorders text", "x\xe2\x80\xae_Media", false, "withdrawn" },
        { "the record names a folder of another shape", ".config", false, "withdrawn" },
        { "the withdrawn folder is another user's", "Piano_Media", true, nullptr },
    };
    for (const auto& c : untrusted)
    {
        SCOPED_TRACE (c.what);
        if (c.ofAnotherUser && ::geteuid() != 0)
        {
            std::cout << "Not run: " << c.what << " (only root can give a folder to another user)\n";
            continue;
        }
        HalfPublished half (root());
        const auto& out = half.scene.out;
        const auto withdrawn = half.staging / platform::withdrawnName;
        const auto stagingName = half.staging.filename().string();
        fs::rename (half.media, withdrawn);
        auto changed = half.read();
        changed.publishedName = c.recordedName;
        half.rewrite (changed);
        fs::create_hard_link (half.record, out.parent_path() / ("record-" + randomHexName()));
        if (c.ofAnotherUser)
            EXPECT_EQ (::lchown (withdrawn.c_str(), test::unprivilegedUser(), test::unprivilegedGroup()), 0);
        const auto before = personsView (out);

        std::string note;
        EXPECT_EQ (half.scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        EXPECT_EQ (note.find ("found at"), std::string::npos) << "no place the folder was is known: " << note;
        auto now = personsView (out);
        for (auto entry = now.begin(); entry != now.end();)
            entry = entry->first.rfind ("Other", 0) == 0 ? now.erase (entry) : std::next (entry);
        if (c.backAs != nullptr)
        {
            const std::string back = c.backAs;
            EXPECT_EQ (note, "A folder that an earlier export had moved out of sight into the hidden folder \"" + stagingName
                             + "\" cannot be proven to be that export's own; it is back beside it as \"" + back + "\".");
            // The project in the work folder was never in the person's sight:
            // it goes with the work folder.
            EXPECT_EQ (now, (std::map<std::string, std::string> { { back, "<folder>" }, { back + "/Low.wav", "low audio" },
                                                                  { back + "/High.wav", "high audio" } }));
            EXPECT_EQ (test::hiddenWorkIn (out), Names {});
        }
        else
        {
            EXPECT_EQ (note, "A folder that an earlier export had moved out of sight could not be put back: it belongs "
                             "to another user; it is kept as \".withdrawn\" in the hidden folder \"" + stagingName + "\".");
            EXPECT_EQ (now, before);
            EXPECT_EQ (namesIn (withdrawn), (Names { "High.wav", "Low.wav" }));
        }
    }
}

TEST_P (HalfPublishedMedia, WhatIsLeftInAHiddenFolderANoteNamedGoesOutBesideIt)
{
    // A note sent the person to a staging folder where the half-made folder
    // lies as ".withdrawn". Whatever they then do there (rename it so that
    // they can see it, put a file of theirs in) no later clean-up removes:
    // it goes out beside, under a name they see, and the export says where.
    const std::string fromStaging = "\", found in the hidden folder \"<staging>\" that an unfinished export left, "
                                    "is now beside it as \"";
    const struct
    {
        const char* what;
        bool theirFolderGone;
        const char* renamedTo;
        const char* putIn;
        std::map<std::string, std::string> expected; // beside the new export
        std::string note;
    } cases[] = {
        { "renames the half-made folder to see it", false, "withdrawn", nullptr,
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" }, { "Piano_Media (kept)", "<folder>" },
            { "Piano_Media (kept)/Low.wav", "their take" }, { "Piano_Media (kept)/High.wav", "high audio" } },
          "\"withdrawn" + fromStaging + "Piano_Media (kept)\"." },
        { "renames it, having taken their own folder away", true, "withdrawn", nullptr,
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Low.wav", "their take" }, { "Piano_Media/High.wav", "high audio" } },
          "\"withdrawn" + fromStaging + "Piano_Media\"." },
        { "puts a file of theirs in beside it", false, nullptr, ".notes",
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Mine.wav", "theirs" }, { "Piano_Media (kept)", "<folder>" },
            { "Piano_Media (kept)/Low.wav", "their take" }, { "Piano_Media (kept)/High.wav", "high audio" },
            { "notes", "their notes" } },
          std::string (test::keptBesideText) + " \".notes" + fromStaging + "notes\"." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Scene scene (root());
        const auto& out = scene.out;
        const auto staging = test::leaveAFolderThatCannotGoBack (out);
        const auto stagingName = staging.filename().string();
        if (c.theirFolderGone)
            fs::remove_all (out / "Piano_Media");
        if (c.renamedTo != nullptr)
            fs::rename (staging / platform::withdrawnName, staging / c.renamedTo);
        if (c.putIn != nullptr)
            writeText (staging / c.putIn, "their notes");

        std::string note;
        EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        EXPECT_EQ (withNameAs (note, stagingName, "<staging>"), c.note);
        auto view = personsView (out);
        for (auto entry = view.begin(); entry != view.end();)
            entry = entry->first.rfind ("Other", 0) == 0 ? view.erase (entry) : std::next (entry);
        EXPECT_EQ (view, c.expected);
        EXPECT_EQ (test::hiddenWorkIn (out), Names {});
    }

    for (const bool emptied : { false, true })
    {
        SCOPED_TRACE (emptied ? "its record was emptied" : "its record is gone");
        // Nothing tells the half-made folder's name: it comes out beside
        // under its own name made visible, as anything else left in a
        // staging folder does, never to stay out of sight for good. The
        // project in the work folder, never in the person's sight, goes.
        Scene scene (root());
        const auto& out = scene.out;
        const auto staging = test::leaveAFolderThatCannotGoBack (out);
        const auto stagingName = staging.filename().string();
        if (emptied)
            std::ofstream (staging / platform::publicationRecordName, std::ios::trunc);
        else
            fs::remove (staging / platform::publicationRecordName);
        std::string note;
        EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        EXPECT_EQ (withNameAs (note, stagingName, "<staging>"),
                   "A folder that an earlier export had moved out of sight into the hidden folder \"<staging>\" cannot "
                   "be proven to be that export's own; it is back beside it as \"withdrawn\".");
        EXPECT_EQ (readText (out / "withdrawn" / "Low.wav"), "their take");
        EXPECT_FALSE (fs::exists (out / "Piano.nsmpproj"));
        EXPECT_EQ (test::hiddenWorkIn (out), Names {});
    }
}

TEST_P (HalfPublishedMedia, AStagedProjectIsRemovedOnlyWithTheBytesTheExportWrote)
{
    // An export killed after its media folder went out leaves its project
    // in its staging folder. Someone changes the project there in place, at
    // the same size, within the second, and puts its time back: where times
    // are whole seconds, only its bytes tell. The media folder is then not
    // taken back, and the project goes out beside it, never without it; the
    // export says so.
    const bool wholeSeconds = GetParam() == test::Place::ext4WholeSeconds;
    for (int attempt = 0;; ++attempt)
    {
        Scene scene (root());
        const auto& out = scene.out;
        const auto staging = out / (platform::exportStagingPrefix + randomHexName());
        const auto written = test::stageAsAnExport (staging, { { "Piano_Media/Low.wav", "low audio" },
                                                               { "Piano.nsmpproj", "project" } });
        const auto project = staging / platform::stagingWorkName / "Piano.nsmpproj";
        int error = 0;
        const auto text = platform::publicationRecord (staging, "Piano_Media", "Piano_Media", "Piano.nsmpproj", written, error);
        ASSERT_EQ (error, 0);
        writeText (staging / platform::publicationRecordName, text);
        fs::rename (staging / platform::stagingWorkName / "Piano_Media", out / "Piano_Media");
        platform::PublicationRecord record;
        ASSERT_TRUE (platform::PublicationRecord::fromText (text, record));

        struct stat before {};
        ASSERT_EQ (::stat (project.c_str(), &before), 0);
        std::fstream (project, std::ios::binary | std::ios::in | std::ios::out) << "PROJECT";
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ (::utimensat (AT_FDCWD, project.c_str(), times, 0), 0);
        const bool identityAlone = platform::isSameUntouchedFile (record.companion, identityOf (project));
        if (wholeSeconds && ! identityAlone && attempt < 10)
            continue; // the second ended between the writing and the change
        EXPECT_TRUE (identityAlone || ! wholeSeconds) << "no change within the second was left to its bytes alone";

        std::string note;
        EXPECT_EQ (scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        EXPECT_EQ (note, "\"Piano.nsmpproj\", found in the hidden folder \"" + staging.filename().string()
                         + "\" that an unfinished export left, is now beside it as \"Piano.nsmpproj\".");
        EXPECT_EQ (readText (out / "Piano.nsmpproj"), "PROJECT");
        EXPECT_EQ (readText (out / "Piano_Media" / "Low.wav"), "low audio") << "a project goes out with its media";
        EXPECT_EQ (test::hiddenWorkIn (out), Names {});
        break;
    }
}

TEST_P (HalfPublishedMedia, AStagingFolderOthersMayChangeIsLeftAsItIs)
{
    // In a staging folder its group may write, a member could rename the
    // half-made folder away, or swap a folder or link of theirs in for it as
    // it goes back. The clean-up moves nothing into or out of such a folder,
    // removes nothing of it, and says where it is.
    for (const bool renamedByAMember : { false, true })
    {
        SCOPED_TRACE (renamedByAMember ? "a member renamed the half-made folder in it" : "as a take-back cut short left it");
        HalfPublished half (root());
        const auto& out = half.scene.out;
        const auto withdrawn = half.staging / platform::withdrawnName;
        fs::rename (half.media, withdrawn);
        writeText (out / "Take.wav", "their take");
        fs::rename (out / "Take.wav", withdrawn / "Low.wav");
        fs::permissions (half.staging, fs::perms::group_write | fs::perms::group_exec, fs::perm_options::add);
        if (renamedByAMember)
            fs::rename (withdrawn, half.staging / "x");
        const auto before = test::contentsOf (half.staging);

        std::vector<std::string> steps;
        std::string note;
        {
            const test::WithdrawalWatch watch ([&] (const std::string& step)
            {
                steps.push_back (step);
                // A member's folder swapped in at the put-back, were there one.
                if (step == "put back" && fs::exists (withdrawn))
                {
                    fs::rename (withdrawn, out / "Taken away");
                    fs::create_directory (withdrawn);
                    writeText (withdrawn / "Theirs.wav", "a member's");
                }
            });
            EXPECT_EQ (half.scene.run (nordProjectTarget, "Other.nsmpproj", platform::posixFileSystem(), &note), "<no error>");
        }
        EXPECT_EQ (steps, std::vector<std::string> {});
        EXPECT_EQ (note, "The hidden folder \"" + half.staging.filename().string() + "\" that an unfinished export left "
                         "can be changed by others, so nothing in it was taken back or removed; it is left as it is.");
        EXPECT_EQ (test::contentsOf (half.staging), before);
        EXPECT_FALSE (fs::exists (fs::symlink_status (half.media)));
    }
}

TEST (MediaTakeBack, EveryCleanUpSaysWhereItKeptSomethingAlsoWhenTheWorkThenFails)
{
    // Exports, template saves and Yamaha library exports each clear up what
    // killed exports left in their folder first. Where that clean-up kept a
    // folder beside its name, the person hears of it whatever the work
    // itself then comes to.
    const std::string kept = test::keptBesideText;
    const auto said = [] (const std::function<std::string()>& work)
    {
        std::string note;
        const auto message = test::errorMessageOf ([&] { note = work(); });
        return note.empty() ? message : message + " | " + note;
    };
    const struct
    {
        const char* what;
        std::function<std::string (Scene&)> run;
        std::string expected;
    } cases[] = {
        { "an instrument export",
          [&] (Scene& scene) { return said ([&] { return exportInstrument (nordProjectTarget, scene.items, scene.out / "Other.nsmpproj",
                                                                             {}, nullptr, std::nullopt); }); },
          "<no error> | " + kept },
        { "an instrument export then refused: the media folder's name is taken",
          [&] (Scene& scene) { return scene.run (nordProjectTarget, "Piano.nsmpproj"); },
          std::string (mediaTaken) + " " + kept },
        { "an instrument export cancelled",
          [&] (Scene& scene)
          {
              const std::atomic<bool> cancel { true };
              return scene.run (decentSamplerTarget, "Other.dspreset", platform::posixFileSystem(), nullptr, &cancel);
          },
          "Export cancelled. No files published. " + kept },
        { "a template save",
          [&] (Scene& scene) { return said ([&] { return writeDecentTemplate (DecentTemplate {}, scene.out / "Design.qmdstemplate"); }); },
          "<no error> | " + kept },
        { "a template save that then fails",
          [&] (Scene& scene)
          {
              test::FaultyFileSystem faulty;
              faulty.createError = EACCES;
              return said ([&] { return writeDecentTemplate (DecentTemplate {}, scene.out / "Design.qmdstemplate", faulty); });
          },
          "Cannot save template. " + kept },
        { "a Yamaha library export",
          [&] (Scene& scene) { return said ([&] { return exportYamahaLibrary ({ test::performanceOf ("Piano", scene.items) },
                                                                              scene.out / "Piano.X7L", nullptr); }); },
          "<no error> | " + kept },
        { "a Yamaha library export cancelled",
          [&] (Scene& scene)
          {
              const std::atomic<bool> cancel { true };
              return said ([&] { return exportYamahaLibrary ({ test::performanceOf ("Piano", scene.items) },
                                                             scene.out / "Piano.X7L", &cancel); });
          },
          "Export cancelled. No files published. " + kept },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Scene scene;
        test::leaveAFolderThatCannotGoBack (scene.out);
        EXPECT_EQ (c.run (scene), c.expected);
        const auto view = personsView (scene.out);
        EXPECT_EQ (view.at ("Piano_Media/Mine.wav"), "theirs");
        EXPECT_EQ (view.at ("Piano_Media (kept)/Low.wav"), "their take");
        EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
    }
}

TEST (MediaTakeBack, StagingFoldersAreTheirUsersAloneWhateverTheUmask)
{
    // Under a umask that lets the group write, or in a folder a group shares,
    // nobody but this user may write into an export's staging folder, where
    // its record lies.
    const auto umask = ::umask (002);
    Scene scene;
    std::set<uint32_t> modes;
    test::FaultyFileSystem watched;
    watched.onCall = [&] (const std::string&, const fs::path&)
    {
        for (const auto& name : test::hiddenWorkIn (scene.out))
            modes.insert (uint32_t (fs::symlink_status (scene.out / name).permissions()));
    };
    EXPECT_EQ (scene.run (decentSamplerTarget, "Piano.dspreset", watched), "<no error>");
    ::umask (umask);
    EXPECT_EQ (modes, std::set<uint32_t> { 0700 });
    EXPECT_EQ (fs::status (scene.out / "Piano_Media").permissions(), fs::perms (0775)) << "the media folder is the person's";
}

TEST_P (FailingExports, LeaveAProjectThatLandedButCouldNotBeMadeDurableInPlace)
{
    // The project's move lands, but its folder cannot be flushed. What lies
    // at the project's name could be told from a file put there in that
    // moment only by its bytes: the project and its media stay, and the
    // message says that they may not survive a power failure. When it was
    // the person's file that lay there, the media folder, proven the
    // export's own, is taken back.
    for (const bool replacedByTheirs : { false, true })
    {
        SCOPED_TRACE (replacedByTheirs ? "the person put their own file at the project's name" : "untouched");
        Scene scene (root());
        const auto project = scene.out / "Piano.dspreset";
        test::FaultyFileSystem faulty;
        int moves = 0;
        faulty.onCall = [&] (const std::string& operation, const fs::path&)
        {
            if (operation == "moveNoReplace")
                faulty.folderFlushErrorAfterMove = ++moves == 2 ? EIO : 0; // the project's move
        };
        faulty.afterMove = [&]
        {
            if (moves == 2 && replacedByTheirs)
            {
                writeText (scene.out / "Theirs.dspreset", "their project");
                fs::rename (scene.out / "Theirs.dspreset", project);
            }
        };
        EXPECT_EQ (scene.run (decentSamplerTarget, "Piano.dspreset", faulty),
                   "The new output is in place but could not be made durable; it may be lost if the power fails "
                   "now: Input/output error");
        EXPECT_EQ (test::hiddenWorkIn (scene.out), Names {});
        if (replacedByTheirs)
            EXPECT_EQ (personsView (scene.out), (std::map<std::string, std::string> { { "Piano.dspreset", "their project" } }));
        else
            EXPECT_EQ (namesIn (scene.out), (Names { "Piano.dspreset", "Piano_Media" }));
    }
}

TEST (MediaTakeBack, AHostileRecordCostsTheCleanUpFewTimesItsSize)
{
    // A record as large as the clean-up reads, written to cost it: empty
    // fields, or as many of the smallest entries as fit, the last one broken
    // so that it is refused only at its end. The clean-up's memory stays
    // within a few times the record's size, and nothing is taken. One byte
    // more, and a record, whatever it holds, is refused unread.
    constexpr size_t size = platform::PublicationRecord::maxBytes;
    const auto entries = [] (bool cutShort)
    {
        platform::PublicationRecord record;
        record.publishedName = "Piano_Media";
        record.companionName = "Piano.nsmpproj";
        std::string text = record.toText();
        text.resize (text.rfind ('\0', text.size() - 2) + 1); // without the count
        const std::string entry = std::string ("\0", 1) + platform::FileIdentity().toText() + '\0' + platform::FileDigest().toText() + '\0';
        const size_t count = (size - text.size() - 16) / (8 + entry.size());
        text += std::to_string (cutShort ? count + 1 : count) + '\0';
        char name[16];
        for (size_t i = 0; i < count; ++i)
        {
            std::snprintf (name, sizeof (name), "%08zx", i);
            text += name + entry;
        }
        if (cutShort)
            return text + "last";
        text[text.size() - 2] = 'x'; // a digest that is none
        return text;
    };
    const struct
    {
        const char* what;
        std::function<std::string (const HalfPublished&)> make;
        long long mostGrowth;
    } records[] = {
        { "its head line, then NUL bytes", [] (auto&) { return "Quillmere publication 3\n" + std::string (size - 32, '\0'); },
          6 * (long long) size },
        { "the smallest entries, one more counted", [&] (auto&) { return entries (true); }, 6 * (long long) size },
        { "the smallest entries, the last digest broken", [&] (auto&) { return entries (false); }, 6 * (long long) size },
        { "the whole record, then more than the bound",
          [] (const HalfPublished& half)
          {
              auto text = readText (half.record);
              text.resize (size + 1, '\0');
              return text;
          },
          (long long) size / 8 },
    };
    for (const auto& [what, make, mostGrowth] : records)
    {
        SCOPED_TRACE (what);
        HalfPublished half ({});
        const auto text = make (half);
        ASSERT_LE (text.size(), size + 1);
        ASSERT_GE (text.size(), size - 256);
        fs::remove (half.record);
        writeText (half.record, text);
        const auto kept = personsView (half.scene.out);

        const auto growth = test::peakMemoryGrowth ([&] { platform::removeAbandonedStaging (half.scene.out, platform::DriveModes::kept); });
        ASSERT_NE (growth.rfind ("<child", 0), 0u) << growth;
        EXPECT_LT (std::stoll (growth), mostGrowth) << growth << " bytes for a record of " << text.size();
        std::cout << what << ": the clean-up grew by " << std::stoll (growth) / (1 << 20) << " MiB for a record of "
                  << (text.size() + (1 << 19)) / (1 << 20) << " MiB (" << test::peakMemoryMeasure() << ")\n";
        test::expectKept (kept, personsView (half.scene.out));
    }
}

QUILLMERE_ON_EACH_PLACE (HalfPublishedMedia);
QUILLMERE_ON_EACH_PLACE (FailingExports);
}
