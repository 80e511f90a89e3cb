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
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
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

/** Sources in their own folder and an empty output folder. */
struct Scene
{
    test::TempFolder folder;
    fs::path out = folder / "out";
    fs::path sources = folder / "sources";
    std::vector<ExportItem> items;

    Scene()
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
}

TEST (ExportLeftovers, ExportKilledAtAnyStepLeavesNothingThatBlocksTheNextExport)
{
    // A Nord or Decent Sampler export is killed before each of its steps on
    // the file system, and just after each of its publishing moves. The next
    // export of the same name goes through (unless the killed one had
    // published its project: then that name is taken, as it should be), and
    // every export takes away what the killed one left. The sources are
    // never written.
    struct Target
    {
        InstrumentExportTarget target;
        const char* extension;
    };
    for (const Target t : { Target { nordProjectTarget, ".nsmpproj" }, Target { decentSamplerTarget, ".dspreset" } })
    {
        const std::string project = std::string ("Piano") + t.extension;

        // The steps of one export, and what it publishes.
        std::vector<std::string> steps;
        std::map<std::string, Bytes> published;
        {
            Scene scene;
            WatchedFileSystem watched;
            watched.beforeCall = [&] (const std::string& operation) { steps.push_back (operation); };
            ASSERT_EQ (scene.run (t.target, project, watched), "<no error>");
            EXPECT_EQ (namesIn (scene.out), (Names { project, "Piano_Media" }));
            published = contentsOf (scene.out);
        }
        ASSERT_GE (steps.size(), 4u);

        const size_t moves = 2; // the media folder, then the project
        for (size_t k = 0; k < steps.size() + moves; ++k)
        {
            const bool afterMove = k >= steps.size();
            SCOPED_TRACE (std::string (t.extension) + (afterMove ? " killed after move " + std::to_string (k - steps.size() + 1)
                                                                 : " killed before step " + std::to_string (k + 1) + " " + steps[k]));
            Scene scene;
            const auto sourcesBefore = contentsOf (scene.sources);

            const auto ending = test::runInChild ({}, [&]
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
                    if (afterMove && ++movesDone == k - steps.size() + 1)
                        ::kill (::getpid(), SIGKILL);
                };
                return scene.run (t.target, project, watched);
            });
            ASSERT_EQ (ending, killed);
            EXPECT_EQ (contentsOf (scene.sources), sourcesBefore);

            const bool projectPublished = afterMove && k + 1 == steps.size() + moves;
            if (k > 0)
                EXPECT_FALSE (hiddenWorkIn (scene.out).empty()) << "the killed export left its staging folder";

            // The next export of the same name, or of another once the name is taken.
            const std::string next = projectPublished ? std::string ("Other") + t.extension : project;
            EXPECT_EQ (scene.run (t.target, next), "<no error>");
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
    // to publish "Piano.nsmpproj". The next export takes that media folder
    // back only while it is still the very folder the export made and the
    // project never came; any other folder of that name is the person's.
    enum class Then { untouched, projectPublished, replacedByTheirs, theirsUnrecorded };
    for (const auto then : { Then::untouched, Then::projectPublished, Then::replacedByTheirs, Then::theirsUnrecorded })
    {
        SCOPED_TRACE (int (then));
        Scene scene;
        const auto& out = scene.out;
        const auto staging = out / (platform::exportStagingPrefix + randomHexName());
        fs::create_directories (staging / "Piano_Media");
        std::ofstream (staging / "Piano_Media" / "Low.wav") << "audio";
        if (then != Then::theirsUnrecorded)
        {
            int error = 0;
            const auto record = platform::publicationRecord (staging / "Piano_Media", "Piano_Media", "Piano.nsmpproj", error);
            ASSERT_EQ (error, 0);
            std::ofstream (staging / platform::publicationRecordName, std::ios::binary) << record;
        }
        fs::rename (staging / "Piano_Media", out / "Piano_Media");
        if (then == Then::projectPublished)
            std::ofstream (out / "Piano.nsmpproj") << "project";
        if (then == Then::replacedByTheirs)
        {
            fs::rename (out / "Piano_Media", out / "Elsewhere");
            fs::create_directory (out / "Piano_Media");
            std::ofstream (out / "Piano_Media" / "Mine.wav") << "theirs";
        }

        // Once the project is there, that name is taken: another export cleans up.
        const auto message = scene.run (nordProjectTarget, then == Then::projectPublished ? "Other.nsmpproj" : "Piano.nsmpproj");
        EXPECT_FALSE (fs::exists (staging));
        switch (then)
        {
            case Then::untouched:
                EXPECT_EQ (message, "<no error>");
                EXPECT_EQ (namesIn (out / "Piano_Media"), (Names { "High.wav", "Low.wav" }));
                EXPECT_NE (test::readAllBytes (out / "Piano_Media" / "Low.wav"), (Bytes { 'a', 'u', 'd', 'i', 'o' }));
                break;
            case Then::projectPublished:
                EXPECT_EQ (message, "<no error>");
                EXPECT_EQ (namesIn (out / "Piano_Media"), Names { "Low.wav" });
                EXPECT_EQ (test::readAllBytes (out / "Piano_Media" / "Low.wav"), (Bytes { 'a', 'u', 'd', 'i', 'o' }));
                break;
            case Then::replacedByTheirs:
            case Then::theirsUnrecorded:
                EXPECT_EQ (message, "Choose a new project name; its media folder already exists.");
                EXPECT_EQ (namesIn (out / "Piano_Media"), Names { then == Then::replacedByTheirs ? "Mine.wav" : "Low.wav" });
                break;
        }
    }
}

TEST (ExportLeftovers, AStagingFolderOfAnotherUserIsNeverTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user owns";
    Scene scene;
    const auto theirs = abandonedStaging (scene.out, platform::exportStagingPrefix);
    test::giveToUnprivilegedUser (theirs);
    EXPECT_EQ (scene.run (soundFontTarget, "Bank.sf2"), "<no error>");
    EXPECT_EQ (namesIn (theirs), (Names { "Inner.nsmpproj", "Inner_Media" }));
}
}
