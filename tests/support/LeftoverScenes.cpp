/*
 * Sets up and examines the states that exports leave behind when they are killed or stopped half
 * way. A scene holds sources and an output folder and runs exports through a given file system; a
 * first run records the operations, and later runs in child processes die at a chosen one. Other
 * helpers build half-published folders by hand, and the folder views let a test compare what a
 * person would find before and after. The test fixture at the end repeats this on different file
 * systems.
 */
#include "tests/support/LeftoverScenes.h"

#include "export/ExportStaging.h"
#include "platform/PublicationRecord.h"
#include "platform/StagingFolders.h"
#include "platform/Withdrawal.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/StagedWork.h"

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::test
{
namespace fs = std::filesystem;

Names namesIn (const fs::path& folder)
{
    Names names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.insert (entry.path().filename().u8string());
    return names;
}

std::map<std::string, Bytes> contentsOf (const fs::path& folder)
{
    std::map<std::string, Bytes> contents;
    // Folders are left out, so an empty one does not show in the result.
    for (const auto& entry : fs::recursive_directory_iterator (folder))
        if (entry.is_regular_file())
            contents[fs::relative (entry.path(), folder).u8string()] = readAllBytes (entry.path());
    return contents;
}

Names hiddenWorkIn (const fs::path& folder)
{
    Names names;
    for (const auto& name : namesIn (folder))
        if (name.rfind (".Quillmere-", 0) == 0)
            names.insert (name);
    return names;
}

std::map<std::string, std::string> personsView (const fs::path& folder)
{
    std::map<std::string, std::string> view;
    // The iterator is kept by hand because disable_recursion_pending has to be called on it. Work
    // folders are passed over only at the top level; the same prefix deeper down is shown.
    for (auto entry = fs::recursive_directory_iterator (folder); entry != fs::recursive_directory_iterator(); ++entry)
    {
        const auto name = fs::relative (entry->path(), folder).u8string();
        if (entry.depth() == 0 && name.rfind (".Quillmere-", 0) == 0)
        {
            entry.disable_recursion_pending();
            continue;
        }
        // Links are tested first, since is_directory follows them and would report a link to a
        // folder as a folder.
        if (entry->is_symlink())
            view[name] = "<link>";
        else if (entry->is_directory())
            view[name] = "<folder>";
        else
        {
            const auto bytes = readAllBytes (entry->path());
            view[name] = std::string (bytes.begin(), bytes.end());
        }
    }
    return view;
}

// Checks one way: names that appear only in `now` are accepted.
void expectKept (const std::map<std::string, std::string>& kept, const std::map<std::string, std::string>& now)
{
    for (const auto& [name, content] : kept)
    {
        const auto found = now.find (name);
        EXPECT_TRUE (found != now.end() && found->second == content) << name << " was taken or changed";
    }
}

// Uses lstat, so a link gives its own inode, not its target's. A path that cannot be read gives 0.
uint64_t inodeOf (const fs::path& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0 ? uint64_t (info.st_ino) : 0;
}

// On a given place the output folder gets a random name, so scenes that share the place do not
// meet. The folders must exist before the items, because making an item writes its WAV into the
// sources.
Scene::Scene (const fs::path& on) : out (on.empty() ? folder / "out" : on / ("out-" + randomHexName()))
{
    fs::create_directory (out);
    fs::create_directory (sources);
    items = { item ("Low", 48, 0, 59), item ("High", 72, 60, 127) };
}

ExportItem Scene::item (const std::string& name, int root, int low, int high)
{
    const auto file = sources / (name + ".wav");
    writeTestWav (file, 2000, steadyTone);
    auto result = makeMappedItem (file, root, low, high);
    result.state.name = name;
    return result;
}

// Returns the error's message, or "<no error>" after a clean export. The note is set only when the
// export returns, so after an exception it keeps its old value.
std::string Scene::run (InstrumentExportTarget target, const std::string& file, platform::FileSystem& fileSystem,
                        std::string* note, const std::atomic<bool>* cancel)
{
    return errorMessageOf ([&]
    {
        const auto said = exportInstrument (target, items, out / file, {}, cancel, std::nullopt, fileSystem);
        if (note != nullptr)
            *note = said;
    });
}

// Leaves the state of an export stopped between its two publishing moves. The record is written
// while everything still lies in staging; then the media folder alone moves out, and the project
// file stays in the work folder.
fs::path leaveHalfPublishedMedia (const fs::path& folder)
{
    const auto staging = folder / (platform::exportStagingPrefix + randomHexName());
    const auto work = staging / platform::stagingWorkName;
    const auto written = stageAsAnExport (staging, { { "Piano_Media/Low.wav", "low audio" },
                                                     { "Piano_Media/High.wav", "high audio" },
                                                     { "Piano.nsmpproj", "project" } });
    int error = 0;
    const auto text = platform::publicationRecord (staging, "Piano_Media", "Piano_Media", "Piano.nsmpproj", written, error);
    EXPECT_EQ (error, 0);
    writeText (staging / platform::publicationRecordName, text);
    fs::rename (work / "Piano_Media", folder / "Piano_Media");
    return staging;
}

// Goes on from a half-published export to a withdrawal that is stuck: the media folder has been
// taken back into staging, but a new folder with a person's file now holds its old name.
fs::path leaveAFolderThatCannotGoBack (const fs::path& folder)
{
    const auto staging = leaveHalfPublishedMedia (folder);
    const auto withdrawn = staging / platform::withdrawnName;
    fs::rename (folder / "Piano_Media", withdrawn);
    writeText (folder / "Take.wav", "their take");
    // Renamed over the old file rather than written into it, so the withdrawn folder holds a
    // different file under the same name.
    fs::rename (folder / "Take.wav", withdrawn / "Low.wav");
    fs::create_directory (folder / "Piano_Media");
    writeText (folder / "Piano_Media" / "Mine.wav", "theirs");
    return staging;
}

// The watcher is set for the whole process, and the destructor clears it instead of restoring an
// earlier one, so watches should not overlap.
WithdrawalWatch::WithdrawalWatch (std::function<void (const std::string&)> act)
{
    platform::watchWithdrawals ([act = std::move (act)] (const char* step) { act (step); });
}

WithdrawalWatch::~WithdrawalWatch()
{
    platform::watchWithdrawals ({});
}

const KilledExport killedExports[2] = { { nordProjectTarget, ".nsmpproj" }, { decentSamplerTarget, ".dspreset" } };

// An operation's index in this list is the `k` that makes killExportAt stop just before it,
// provided both exports make the same calls.
std::vector<std::string> stepsOfAnExport (InstrumentExportTarget target, const std::string& project)
{
    std::vector<std::string> steps;
    Scene scene;
    FaultyFileSystem watched;
    watched.onCall = [&] (const std::string& operation, const fs::path&) { steps.push_back (operation); };
    // A failed export would give a shorter list, and later steps would go untested.
    EXPECT_EQ (scene.run (target, project, watched), "<no error>");
    return steps;
}

// Values of `k` below `steps` kill before operation k; higher ones kill just after a non-replacing
// move. With 20 steps, 0 dies before the first operation, 19 before the last, 20 after the first
// such move and 21 after the second. If there are fewer moves than that, the export runs to its
// end.
std::string killExportAt (Scene& scene, InstrumentExportTarget target, const std::string& project, size_t steps, size_t k)
{
    const bool afterMove = k >= steps;
    // SIGKILL cannot be caught, so no destructor tidies up and the leftovers stay as they were;
    // the child process keeps the test itself alive.
    return runInChild ({}, [&]
    {
        FaultyFileSystem watched;
        size_t calls = 0, movesDone = 0;
        watched.onCall = [&] (const std::string&, const fs::path&)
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

std::string nameOf (Place place)
{
    switch (place)
    {
        case Place::temporaryFolder: return "the temporary folder";
        case Place::ext4: return "ext4";
        case Place::ext4WholeSeconds: return "ext4 with whole seconds and no birth times";
    }
    return {};
}

// On the temporary folder no image is made. Elsewhere, an image that cannot be had skips the test
// with its reason instead of failing it.
void OnEachPlace::SetUp()
{
    if (GetParam() == Place::temporaryFolder)
        return;
    image = std::make_unique<Ext4Image> (GetParam() == Place::ext4);
    if (image->path().empty())
        GTEST_SKIP() << "Not run on " << nameOf (GetParam()) << ": " << image->why();
}

// The empty path makes a Scene use its own folder.
fs::path OnEachPlace::root() const
{
    return image != nullptr ? image->path() : fs::path();
}

// GoogleTest accepts only letters, digits and underscores in these names, so the wording of nameOf
// cannot serve here.
std::string placeParamName (const ::testing::TestParamInfo<Place>& info)
{
    switch (info.param)
    {
        case Place::temporaryFolder: return "temporaryFolder";
        case Place::ext4: return "ext4";
        case Place::ext4WholeSeconds: return "ext4WholeSeconds";
    }
    return "unknown";
}
}
