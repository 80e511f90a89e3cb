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
#include "tests/support/ChildProcess.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LeftoverScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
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

/** Watches the steps of withdrawals while it lives. */
struct WithdrawalWatch
{
    explicit WithdrawalWatch (std::function<void (const std::string&)> act)
    {
        platform::watchWithdrawals ([act = std::move (act)] (const char* step) { act (step); });
    }
    ~WithdrawalWatch() { platform::watchWithdrawals ({}); }
    WithdrawalWatch (const WithdrawalWatch&) = delete;
    WithdrawalWatch& operator= (const WithdrawalWatch&) = delete;
};

/** What an export killed between its two publishing moves leaves: its
    staging folder, this user's alone, holding the project and the record of
    "Piano_Media", and that folder moved out beside it. Made here rather than
    by a killed export, so that a person's change can follow within the
    second the files were written. */
struct HalfPublished
{
    Scene scene;
    fs::path staging = scene.out / (platform::exportStagingPrefix + randomHexName());
    fs::path media = scene.out / "Piano_Media";
    fs::path record = staging / platform::publicationRecordName;

    explicit HalfPublished (const fs::path& root) : scene (root)
    {
        fs::create_directories (staging / "Piano_Media");
        fs::permissions (staging, fs::perms::owner_all);
        writeText (staging / "Piano_Media" / "Low.wav", "low audio");
        writeText (staging / "Piano_Media" / "High.wav", "high audio");
        writeText (staging / "Piano.nsmpproj", "project");
        int error = 0;
        const auto text = platform::publicationRecord (staging, "Piano_Media", "Piano_Media", "Piano.nsmpproj", {}, error);
        EXPECT_EQ (error, 0);
        writeText (record, text);
        fs::rename (staging / "Piano_Media", media);
    }

    /** The identity the record gives the file `name` of the media folder. */
    platform::FileIdentity recorded (const std::string& name) const
    {
        platform::PublicationRecord read;
        EXPECT_TRUE (platform::PublicationRecord::fromText (readText (record), read));
        for (const auto& entry : read.entries)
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
    projectWithASecondName, recordOfAnotherUser, projectOfAnotherUser, mediaFolderOfAnotherUser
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
            case Then::projectPublished: fs::rename (staging / "Piano.nsmpproj", out / "Piano.nsmpproj"); break;
            case Then::projectPublishedThenRenamed:
                fs::rename (staging / "Piano.nsmpproj", out / "Grand Piano.nsmpproj");
                break;
            case Then::projectCopiedOutBeside: fs::copy_file (staging / "Piano.nsmpproj", out / "Piano.nsmpproj"); break;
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
            case Then::projectWithASecondName: fs::create_hard_link (staging / "Piano.nsmpproj", out / "project"); break;
            case Then::recordOfAnotherUser:
            case Then::projectOfAnotherUser:
            case Then::mediaFolderOfAnotherUser:
            {
                // Only the one named is given away: only its owner can tell.
                const auto given = then == Then::recordOfAnotherUser    ? half.record
                                   : then == Then::projectOfAnotherUser ? staging / "Piano.nsmpproj"
                                                                        : half.media;
                EXPECT_EQ (::lchown (given.c_str(), test::unprivilegedUser(), test::unprivilegedGroup()), 0);
                break;
            }
        }
        if (wholeSeconds && then == Then::fileChangedInPlaceWithItsTimePutBack && ! identityAlone && attempt < 10)
            continue; // the second ended between the writing and the change
        const auto kept = personsView (out);

        const auto message = half.exportAgain();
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
            EXPECT_EQ (message, kept.count ("Piano.nsmpproj") != 0 ? "<no error>" : mediaTaken);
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
        makeTheirOwn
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
          { { "Piano_Media", "<folder>" }, { "Piano_Media/Low.wav", "their take" }, { "Piano_Media/High.wav", "high audio" } } },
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
          "The folder found at \"Piano_Media\" could not go back under its name, which was taken meanwhile; "
          "it is kept as \"Piano_Media (kept)\" beside it." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HalfPublished half (root());
        const auto& out = half.scene.out;
        std::vector<std::string> steps;
        {
            const WithdrawalWatch watch ([&] (const std::string& step)
            {
                steps.push_back (step);
                for (const auto& [moment, act] : c.moments)
                {
                    if (moment != step)
                        continue;
                    std::error_code error;
                    if (act == Act::takeOverASample)
                    {
                        writeText (out / "Take.wav", "their take");
                        fs::rename (out / "Take.wav", half.media / "Low.wav", error);
                    }
                    if (act == Act::replaceTheFolder)
                        fs::rename (half.media, out / "Elsewhere", error);
                    if (act != Act::takeOverASample && ! error && fs::create_directory (half.media, error))
                        writeText (half.media / "Mine.wav", "theirs");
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
          "Export cancelled. No files published." },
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
        const WithdrawalWatch watch ([&] (const std::string& step)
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

TEST_P (HalfPublishedMedia, WhoseRemovalWasCutShortIsFinishedLater)
{
    // The emptied half-made folder cannot be removed in that moment (here
    // something was put into it). The staging folder keeps it, with its
    // record, rather than count it done; the name is free all the same, and
    // once the stray file is gone the next export finishes the work.
    HalfPublished half (root());
    const auto& out = half.scene.out;
    const auto stray = half.staging / platform::withdrawnName / "Stray.wav";
    {
        const WithdrawalWatch watch ([&] (const std::string& step)
        {
            if (step == "remove folder")
                writeText (stray, "stray");
        });
        EXPECT_EQ (half.scene.run (nordProjectTarget, "Other.nsmpproj"), "<no error>");
    }
    EXPECT_FALSE (fs::exists (half.media));
    EXPECT_EQ (readText (stray), "stray");
    EXPECT_TRUE (fs::exists (half.record)) << "the record was dropped with the folder still there";

    fs::remove (stray);
    EXPECT_EQ (half.scene.run (nordProjectTarget, "Piano.nsmpproj"), "<no error>");
    EXPECT_EQ (test::hiddenWorkIn (out), Names {});
    EXPECT_EQ (namesIn (half.media), (Names { "High.wav", "Low.wav" }));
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

namespace
{
/** The growth of this process's resident memory, in bytes, at its highest
    while `work` runs, measured in a child of its own. */
std::string peakMemoryGrowth (const std::function<void()>& work)
{
    return test::runInChild ({}, [&]
    {
        const auto field = [] (const std::string& name)
        {
            std::ifstream status ("/proc/self/status");
            for (std::string line; std::getline (status, line);)
                if (line.rfind (name + ":", 0) == 0)
                    return std::stoll (line.substr (name.size() + 1)) * 1024;
            return -1LL;
        };
        std::ofstream ("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const auto before = field ("VmRSS");
        work();
        return std::to_string (field ("VmHWM") - before);
    });
}
}

TEST (MediaTakeBack, AHostileRecordCostsTheCleanUpFewTimesItsSize)
{
    // A record as large as the clean-up reads, written to cost it: empty
    // fields, or as many of the smallest entries as fit, the last one broken
    // so that it is refused only at its end. The clean-up's memory stays
    // within a few times the record's size, and nothing is taken.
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
    const std::pair<const char*, std::function<std::string()>> records[] = {
        { "its head line, then NUL bytes", [] { return "Quillmere publication 3\n" + std::string (size - 32, '\0'); } },
        { "the smallest entries, one more counted", [&] { return entries (true); } },
        { "the smallest entries, the last digest broken", [&] { return entries (false); } },
    };
    for (const auto& [what, make] : records)
    {
        SCOPED_TRACE (what);
        HalfPublished half ({});
        const auto text = make();
        ASSERT_LE (text.size(), size);
        ASSERT_GE (text.size(), size - 256);
        fs::remove (half.record);
        writeText (half.record, text);
        const auto kept = personsView (half.scene.out);

        const auto growth = peakMemoryGrowth ([&] { platform::removeAbandonedStaging (half.scene.out); });
        EXPECT_LT (std::stoll (growth), 6 * (long long) size) << growth << " bytes for a record of " << size;
        std::cout << what << ": the clean-up grew by " << std::stoll (growth) / (1 << 20) << " MiB for a record of "
                  << size / (1 << 20) << " MiB\n";
        test::expectKept (kept, personsView (half.scene.out));
    }
}

QUILLMERE_ON_EACH_PLACE (HalfPublishedMedia);
QUILLMERE_ON_EACH_PLACE (FailingExports);
}
