// What exports and template saves killed midway leave in the output's
// folder, and what the next one there takes away (and never takes away).
#include "export/DecentTemplateFile.h"
#include "export/ExportStaging.h"
#include "export/InstrumentExport.h"

#include "platform/StagingFolders.h"
#include "platform/TemporaryFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/Ext4Image.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SessionFixtures.h"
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
using Names = std::set<std::string>;
using Bytes = std::vector<uint8_t>;

constexpr const char* killed = "<child killed by signal 9>";

Names namesIn (const fs::path& folder)
{
    Names names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.insert (entry.path().filename().u8string());
    return names;
}

/** Every file under `folder` with its bytes. */
std::map<std::string, Bytes> contentsOf (const fs::path& folder)
{
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
        if (entry.is_regular_file())
            contents[fs::relative (entry.path(), folder).u8string()] = test::readAllBytes (entry.path());
    return contents;
}

/** The real file system with hooks: one seen before each operation, one
    after each non-replacing move, so that a test can kill the program before
    any step or just after a publishing move. */
class WatchedFileSystem final : public platform::FileSystem
{
public:
    std::function<void (const std::string& operation)> beforeCall;
    std::function<void()> afterMove;

    int createNew (const fs::path& path, int& fd) override { return see ("createNew").createNew (path, fd); }
    int64_t write (int fd, const void* data, size_t size, int& error) override
    {
        return see ("write").write (fd, data, size, error);
    }
    int flush (int fd) override { return see ("flush").flush (fd); }
    int close (int fd) override { return see ("close").close (fd); }
    int remove (const fs::path& path) override { return see ("remove").remove (path); }
    int createFolder (const fs::path& path) override { return see ("createFolder").createFolder (path); }
    int inspect (const fs::path& path, platform::FileInfo& info) override { return see ("inspect").inspect (path, info); }
    int readAccessList (const fs::path& path, std::optional<std::vector<char>>& acl) override
    {
        return see ("readAccessList").readAccessList (path, acl);
    }
    int writeAccessList (const fs::path& path, const std::optional<std::vector<char>>& acl) override
    {
        return see ("writeAccessList").writeAccessList (path, acl);
    }
    int setOwner (const fs::path& path, uint32_t owner, uint32_t group) override
    {
        return see ("setOwner").setOwner (path, owner, group);
    }
    int setMode (const fs::path& path, uint32_t mode) override { return see ("setMode").setMode (path, mode); }
    uint32_t defaultFileMode() override { return platform::posixFileSystem().defaultFileMode(); }
    platform::MoveResult moveNoReplace (const fs::path& from, const fs::path& to) override
    {
        const auto result = see ("moveNoReplace").moveNoReplace (from, to);
        if (afterMove)
            afterMove();
        return result;
    }
    platform::MoveResult linkNoReplace (const fs::path& existing, const fs::path& name, bool durable) override
    {
        return see ("linkNoReplace").linkNoReplace (existing, name, durable);
    }
    platform::MoveResult moveReplace (const fs::path& from, const fs::path& to) override
    {
        return see ("moveReplace").moveReplace (from, to);
    }

private:
    platform::FileSystem& see (const char* operation)
    {
        if (beforeCall)
            beforeCall (operation);
        return platform::posixFileSystem();
    }
};

/** Sources in their own folder and an empty output folder, by default in
    the system's temporary folder, else a new folder in `on`. */
struct Scene
{
    test::TempFolder folder;
    fs::path out;
    fs::path sources = folder / "sources";
    std::vector<ExportItem> items;

    explicit Scene (const fs::path& on = {})
        : out (on.empty() ? folder / "out" : on / ("out-" + randomHexName()))
    {
        fs::create_directory (out);
        fs::create_directory (sources);
        items = { item ("Low", 48, 0, 59), item ("High", 72, 60, 127) };
    }

    ExportItem item (const std::string& name, int root, int low, int high)
    {
        const auto file = sources / (name + ".wav");
        test::writeTestWav (file, 2000, test::steadyTone);
        auto result = test::makeMappedItem (file, root, low, high);
        result.state.name = name;
        return result;
    }

    std::string run (InstrumentExportTarget target, const std::string& file,
                     platform::FileSystem& fileSystem = platform::posixFileSystem())
    {
        return errorMessageOf ([&] { exportInstrument (target, items, out / file, {}, nullptr, std::nullopt, fileSystem); });
    }
};

/** A staging folder left as a killed export leaves it: made, filled, not held. */
fs::path abandonedStaging (const fs::path& folder, const std::string& prefix)
{
    const auto staging = folder / (prefix + randomHexName());
    fs::create_directories (staging / "Inner_Media");
    std::ofstream (staging / "Inner_Media" / "a.wav") << "half";
    std::ofstream (staging / "Inner.nsmpproj") << "half";
    return staging;
}

bool isPattern (const std::string& name, const char* prefix)
{
    return platform::isHiddenWorkName (name.c_str(), prefix);
}

Names hiddenWorkIn (const fs::path& folder)
{
    Names names;
    for (const auto& name : namesIn (folder))
        if (name.rfind (".Quillmere-", 0) == 0)
            names.insert (name);
    return names;
}

/** Where the killed-export tests run: the system's temporary folder, and
    ext4 file systems of their own, one with birth times and one without,
    where the machine lets the test make them. ext4 gives the number of a
    removed folder or file to the next one made. */
struct Places
{
    test::Ext4Image withBirthTimes { true }, withoutBirthTimes { false };
    std::vector<std::pair<std::string, fs::path>> list;

    Places()
    {
        list.emplace_back ("the temporary folder", fs::path());
        for (const auto* image : { &withBirthTimes, &withoutBirthTimes })
        {
            const auto name = image == &withBirthTimes ? "ext4" : "ext4 without birth times";
            if (image->path().empty())
                std::cout << "Not run on " << name << ": " << image->why() << "\n";
            else
                list.emplace_back (name, image->path());
        }
    }

    bool hasExt4() const { return list.size() > 1; }
};

struct KilledExport
{
    InstrumentExportTarget target;
    const char* extension;
};
const KilledExport killedExports[] = { { nordProjectTarget, ".nsmpproj" }, { decentSamplerTarget, ".dspreset" } };

/** The file-system steps of one whole export of `project`. */
std::vector<std::string> stepsOfAnExport (InstrumentExportTarget target, const std::string& project)
{
    std::vector<std::string> steps;
    Scene scene;
    WatchedFileSystem watched;
    watched.beforeCall = [&] (const std::string& operation) { steps.push_back (operation); };
    EXPECT_EQ (scene.run (target, project, watched), "<no error>");
    return steps;
}

/** The two moves that publish: the media folder, then the project. */
constexpr size_t publishingMoves = 2;

/** Runs an export of `project` in a child killed before step `k` of
    `steps`, or for k past them just after publishing move k - steps + 1. */
std::string killExportAt (Scene& scene, InstrumentExportTarget target, const std::string& project, size_t steps, size_t k)
{
    const bool afterMove = k >= steps;
    return test::runInChild ({}, [&]
    {
        WatchedFileSystem watched;
        size_t calls = 0, movesDone = 0;
        watched.beforeCall = [&] (const std::string&)
        {
            if (! afterMove && calls++ == k)
                ::kill (::getpid(), SIGKILL);
        };
        watched.afterMove = [&]
        {
            if (afterMove && ++movesDone == k - steps + 1)
                ::kill (::getpid(), SIGKILL);
        };
        return scene.run (target, project, watched);
    });
}

/** What a person sees in `folder`, and keeps: every folder and file with its
    bytes, our hidden work in progress aside. */
std::map<std::string, std::string> personsView (const fs::path& folder)
{
    std::map<std::string, std::string> view;
    for (auto entry = fs::recursive_directory_iterator (folder); entry != fs::recursive_directory_iterator(); ++entry)
    {
        const auto name = fs::relative (entry->path(), folder).u8string();
        if (entry.depth() == 0 && name.rfind (".Quillmere-", 0) == 0)
        {
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_symlink())
            view[name] = "<link>";
        else if (entry->is_directory())
            view[name] = "<folder>";
        else
        {
            const auto bytes = test::readAllBytes (entry->path());
            view[name] = std::string (bytes.begin(), bytes.end());
        }
    }
    return view;
}

uint64_t inodeOf (const fs::path& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0 ? uint64_t (info.st_ino) : 0;
}
}

TEST (ExportLeftovers, ExportKilledAtAnyStepLeavesNothingThatBlocksTheNextExport)
{
    // A Nord or Decent Sampler export is killed before each of its steps on
    // the file system, and just after each of its publishing moves. The next
    // export of the same name goes through (unless the killed one had
    // published its project: then that name is taken, as it should be), and
    // every export takes away what the killed one left. The sources are
    // never written.
    Places places;
    for (const auto& [place, root] : places.list)
    {
        size_t killings = 0, takenBack = 0;
        for (const auto& t : killedExports)
        {
            const std::string project = std::string ("Piano") + t.extension;

            // The steps of one export, and what it publishes.
            const auto steps = stepsOfAnExport (t.target, project);
            ASSERT_GE (steps.size(), 4u);
            std::map<std::string, Bytes> published;
            {
                Scene scene (root);
                ASSERT_EQ (scene.run (t.target, project), "<no error>");
                EXPECT_EQ (namesIn (scene.out), (Names { project, "Piano_Media" }));
                published = contentsOf (scene.out);
            }

            for (size_t k = 0; k < steps.size() + publishingMoves; ++k)
            {
                const bool afterMove = k >= steps.size();
                SCOPED_TRACE (place + ", " + t.extension
                              + (afterMove ? " killed after move " + std::to_string (k - steps.size() + 1)
                                           : " killed before step " + std::to_string (k + 1) + " " + steps[k]));
                Scene scene (root);
                const auto sourcesBefore = contentsOf (scene.sources);

                ASSERT_EQ (killExportAt (scene, t.target, project, steps.size(), k), killed);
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
}

TEST (ExportLeftovers, NothingAPersonMakesOrKeepsAfterAKilledExportIsTakenAway)
{
    // After an export killed at any step, the person tidies the folder by
    // hand: makes a media folder of their own where the half-made one was
    // (ext4 gives it the number of the removed one), restores it from a
    // backup copy, puts a file of theirs into the half-made one, renames or
    // moves the published project. No later export or template save there
    // removes or changes anything of it.
    enum class Act { makeTheirOwn, restoreACopy, addAFile, renameTheProject, moveTheProject };
    const std::pair<Act, const char*> acts[] = {
        { Act::makeTheirOwn, "makes a media folder of their own" },
        { Act::restoreACopy, "restores the media folder from a copy" },
        { Act::addAFile, "adds a file to the media folder" },
        { Act::renameTheProject, "renames the project" },
        { Act::moveTheProject, "moves the project" },
    };

    Places places;
    for (const auto& [place, root] : places.list)
    {
        size_t cases = 0, replaced = 0, numbersAgain = 0;
        for (const auto& t : killedExports)
        {
            const std::string project = std::string ("Piano") + t.extension;
            const auto steps = stepsOfAnExport (t.target, project);
            for (size_t k = 0; k < steps.size() + publishingMoves; ++k)
            {
                for (const auto& [act, what] : acts)
                {
                    SCOPED_TRACE (place + ", " + t.extension + " killed at " + std::to_string (k + 1) + ", the person " + what);
                    Scene scene (root);
                    ASSERT_EQ (killExportAt (scene, t.target, project, steps.size(), k), killed);

                    const auto media = scene.out / "Piano_Media";
                    const bool hasMedia = fs::exists (media), hasProject = fs::exists (scene.out / project);
                    switch (act)
                    {
                        case Act::makeTheirOwn:
                        {
                            const auto number = inodeOf (media);
                            fs::remove_all (media);
                            fs::create_directory (media);
                            std::ofstream (media / "Mine.wav") << "theirs";
                            replaced += hasMedia ? 1 : 0;
                            numbersAgain += hasMedia && inodeOf (media) == number ? 1 : 0;
                            break;
                        }
                        case Act::restoreACopy:
                        {
                            if (! hasMedia)
                                continue;
                            // Same names, bytes and times; made in the order of
                            // their numbers, each file most likely gets its own again.
                            const auto number = inodeOf (media);
                            const auto copy = scene.folder / "Copy of Piano_Media";
                            fs::copy (media, copy);
                            std::map<uint64_t, fs::path> files;
                            for (const auto& entry : fs::directory_iterator (media))
                            {
                                files[inodeOf (entry.path())] = entry.path().filename();
                                fs::last_write_time (copy / entry.path().filename(), entry.last_write_time());
                            }
                            fs::remove_all (media);
                            fs::create_directory (media);
                            bool sameNumbers = inodeOf (media) == number;
                            for (const auto& [fileNumber, name] : files)
                            {
                                fs::copy_file (copy / name, media / name);
                                fs::last_write_time (media / name, fs::last_write_time (copy / name));
                                sameNumbers = sameNumbers && inodeOf (media / name) == fileNumber;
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
        if (! root.empty())
            EXPECT_GT (numbersAgain, 0u) << "ext4 never gave a removed folder's numbers again";
    }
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
        ASSERT_EQ (ending, killed);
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
        platform::removeAbandonedStaging (scene.out);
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

TEST (ExportLeftovers, AMediaFolderIsTakenBackOnlyWhenItIsTheOneTheKilledExportMade)
{
    // A killed export recorded that it moved "Piano_Media" out and was about
    // to publish "Piano.nsmpproj" from its staging folder. The next export
    // takes that media folder back only while the project is still in the
    // staging folder and the media folder is still the very one the export
    // made, holding nothing but the files it wrote, unchanged. Anything else
    // is the person's, or another user's.
    enum class Then
    {
        untouched, projectPublished, projectPublishedThenRenamed, replacedByTheirs, theirsUnrecorded,
        fileAdded, fileChanged, recordCutShort, recordOfAnOlderKind, ownedByAnotherUser
    };
    const std::pair<Then, const char*> cases[] = {
        { Then::untouched, "untouched" },
        { Then::projectPublished, "the project was published" },
        { Then::projectPublishedThenRenamed, "the project was published, then renamed" },
        { Then::replacedByTheirs, "the person put their own folder there" },
        { Then::theirsUnrecorded, "no record" },
        { Then::fileAdded, "the person added a file" },
        { Then::fileChanged, "the person changed a file" },
        { Then::recordCutShort, "the record is cut short" },
        { Then::recordOfAnOlderKind, "the record names the folder by its number alone" },
        { Then::ownedByAnotherUser, "the media folder belongs to another user" },
    };
    for (const auto& [then, what] : cases)
    {
        SCOPED_TRACE (what);
        if (then == Then::ownedByAnotherUser && ::geteuid() != 0)
            continue; // only root can give a folder to another user
        Scene scene;
        const auto& out = scene.out;
        const auto staging = out / (platform::exportStagingPrefix + randomHexName());
        fs::create_directories (staging / "Piano_Media");
        std::ofstream (staging / "Piano_Media" / "Low.wav") << "audio";
        std::ofstream (staging / "Piano.nsmpproj") << "project";
        if (then != Then::theirsUnrecorded)
        {
            int error = 0;
            auto record = platform::publicationRecord (staging, "Piano_Media", "Piano_Media", "Piano.nsmpproj", error);
            ASSERT_EQ (error, 0);
            if (then == Then::recordCutShort)
                record.pop_back();
            if (then == Then::recordOfAnOlderKind)
            {
                struct stat info {};
                ASSERT_EQ (::stat ((staging / "Piano_Media").c_str(), &info), 0);
                record = "Quillmere publication 1\n" + std::to_string (info.st_dev) + " " + std::to_string (info.st_ino)
                         + "\n" + std::string ("Piano_Media\0Piano.nsmpproj\0", 27);
            }
            std::ofstream (staging / platform::publicationRecordName, std::ios::binary) << record;
        }
        fs::rename (staging / "Piano_Media", out / "Piano_Media");
        const bool published = then == Then::projectPublished || then == Then::projectPublishedThenRenamed;
        if (published)
            fs::rename (staging / "Piano.nsmpproj", out / "Piano.nsmpproj");
        if (then == Then::projectPublishedThenRenamed)
            fs::rename (out / "Piano.nsmpproj", out / "Grand Piano.nsmpproj");
        if (then == Then::replacedByTheirs)
        {
            fs::rename (out / "Piano_Media", out / "Elsewhere");
            fs::create_directory (out / "Piano_Media");
            std::ofstream (out / "Piano_Media" / "Mine.wav") << "theirs";
        }
        if (then == Then::fileAdded)
            std::ofstream (out / "Piano_Media" / "Notes.txt") << "theirs";
        if (then == Then::fileChanged)
            std::ofstream (out / "Piano_Media" / "Low.wav", std::ios::app) << " edited";
        if (then == Then::ownedByAnotherUser) // the folder alone: its files are still as written
            ASSERT_EQ (::lchown ((out / "Piano_Media").c_str(), test::unprivilegedUser(), test::unprivilegedGroup()), 0);
        const auto kept = personsView (out);

        // Once the project is there, that name is taken: another export cleans up.
        const auto message = scene.run (nordProjectTarget, published ? "Other.nsmpproj" : "Piano.nsmpproj");
        EXPECT_FALSE (fs::exists (staging));
        if (then == Then::untouched)
        {
            EXPECT_EQ (message, "<no error>");
            EXPECT_EQ (namesIn (out / "Piano_Media"), (Names { "High.wav", "Low.wav" }));
            EXPECT_NE (test::readAllBytes (out / "Piano_Media" / "Low.wav"), (Bytes { 'a', 'u', 'd', 'i', 'o' }));
            continue;
        }
        EXPECT_EQ (message, published ? "<no error>" : "Choose a new project name; its media folder already exists.");
        const auto now = personsView (out);
        for (const auto& [name, content] : kept)
            EXPECT_TRUE (now.count (name) != 0 && now.at (name) == content) << name << " was taken or changed";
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
    fs::create_directory_symlink (theirs, staging / "Recordings");
    fs::create_directory_symlink (theirs, staging / "Inner_Media" / "Recordings");
    fs::create_symlink (theirs / "Cello.wav", staging / "Inner_Media" / "Cello.wav");
    fs::create_directory_symlink (theirs, staging / "Inner.nsmpproj.d");

    EXPECT_EQ (scene.run (soundFontTarget, "Bank.sf2"), "<no error>");
    EXPECT_FALSE (fs::exists (fs::symlink_status (staging)));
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
    EXPECT_EQ (namesIn (stagingFolder), (Names { "Inner.nsmpproj", "Inner_Media" }));
    EXPECT_EQ (test::readAllBytes (templateTemporary), (Bytes { 'h', 'a', 'l', 'f' }));
}
}
