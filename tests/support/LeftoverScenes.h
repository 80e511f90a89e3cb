#pragma once

#include "core/SampleState.h"
#include "export/InstrumentExport.h"
#include "platform/FileSystem.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/Ext4Image.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillmere::test
{
/** What tests of killed exports and of what the next export takes back
    share: the scenes, the exports killed at a chosen step, and the file
    systems they run on. */

using Names = std::set<std::string>;

/** What runInChild returns for a child that was killed. */
constexpr const char* killedChild = "<child killed by signal 9>";

Names namesIn (const std::filesystem::path& folder);

/** Every file under `folder` with its bytes. */
std::map<std::string, Bytes> contentsOf (const std::filesystem::path& folder);

/** Our hidden work in progress in `folder`: names starting ".Quillmere-". */
Names hiddenWorkIn (const std::filesystem::path& folder);

/** What a person sees in `folder`, and keeps: every folder and file with its
    bytes, our hidden work in progress aside. */
std::map<std::string, std::string> personsView (const std::filesystem::path& folder);

/** Expects every entry of `kept` to be in `now`, unchanged. */
void expectKept (const std::map<std::string, std::string>& kept, const std::map<std::string, std::string>& now);

uint64_t inodeOf (const std::filesystem::path& path);

/** Sources in their own folder and an empty output folder, by default in
    the system's temporary folder, else a new folder in `on`. */
struct Scene
{
    TempFolder folder;
    std::filesystem::path out;
    std::filesystem::path sources = folder / "sources";
    std::vector<ExportItem> items;

    explicit Scene (const std::filesystem::path& on = {});

    ExportItem item (const std::string& name, int root, int low, int high);

    /** Exports the items as `file` in the output folder: "<no error>" or the
        message; `note` receives what the export returned. */
    std::string run (InstrumentExportTarget target, const std::string& file,
                     platform::FileSystem& fileSystem = platform::posixFileSystem(), std::string* note = nullptr,
                     const std::atomic<bool>* cancel = nullptr);
};

/** What an export killed between its two publishing moves leaves in
    `folder`: its staging folder (returned), this user's alone, holding the
    project "Piano.nsmpproj" in its work folder and the record of
    "Piano_Media", and that
    folder, holding "Low.wav" ("low audio") and "High.wav" ("high audio"),
    moved out beside it. Made here rather than by a killed export, so that a
    person's change can follow within the second the files were written. */
std::filesystem::path leaveHalfPublishedMedia (const std::filesystem::path& folder);

/** What a take-back cut short leaves in `folder` when the person had put a
    take of theirs over a sample of the half-made "Piano_Media" and then
    made a folder of their own of that name: the staging folder still
    holding the half-made one, which nothing can prove the export's. The
    next clean-up there keeps it as "Piano_Media (kept)" and says so, in
    keptBesideText. Returns the staging folder. */
std::filesystem::path leaveAFolderThatCannotGoBack (const std::filesystem::path& folder);
constexpr const char* keptBesideText = "The folder found at \"Piano_Media\" could not go back under its name, "
                                       "which was taken meanwhile; it is kept as \"Piano_Media (kept)\" beside it.";

/** Watches the steps of withdrawals while it lives (platform::watchWithdrawals),
    so that a test can act as a person would in the very moment of one. */
struct WithdrawalWatch
{
    explicit WithdrawalWatch (std::function<void (const std::string&)> act);
    ~WithdrawalWatch();
    WithdrawalWatch (const WithdrawalWatch&) = delete;
    WithdrawalWatch& operator= (const WithdrawalWatch&) = delete;
};

struct KilledExport
{
    InstrumentExportTarget target;
    const char* extension;
};
extern const KilledExport killedExports[2];

/** The file-system steps of one whole export of `project`. */
std::vector<std::string> stepsOfAnExport (InstrumentExportTarget target, const std::string& project);

/** The two moves that publish: the media folder, then the project. */
constexpr size_t publishingMoves = 2;

/** Runs an export of `project` in a child killed before step `k` of its
    `steps` steps, or for k past them just after publishing move k - steps + 1. */
std::string killExportAt (Scene& scene, InstrumentExportTarget target, const std::string& project, size_t steps, size_t k);

/** The file systems the tests of leftovers run on: the system's temporary
    folder, and ext4 file systems of their own, one with birth times and
    nanoseconds and one with whole seconds and no birth times (128-byte
    inodes), where the machine lets the test make them. ext4 gives the
    number of a removed folder or file to the next one made. */
enum class Place
{
    temporaryFolder,
    ext4,
    ext4WholeSeconds
};

std::string nameOf (Place place);

/** A test run once on each Place; skipped, saying why, where the place
    cannot be made (ext4 images need root and a loop device). */
class OnEachPlace : public ::testing::TestWithParam<Place>
{
protected:
    void SetUp() override;

    /** Where scenes are made: empty for the temporary folder. */
    std::filesystem::path root() const;

private:
    std::unique_ptr<Ext4Image> image;
};

/** Test names for the places: "temporaryFolder", "ext4", "ext4WholeSeconds". */
std::string placeParamName (const ::testing::TestParamInfo<Place>& info);
}

#define QUILLMERE_ON_EACH_PLACE(fixture)                                                                          \
    INSTANTIATE_TEST_SUITE_P (, fixture,                                                                          \
                              ::testing::Values (::quillmere::test::Place::temporaryFolder,                      \
                                                 ::quillmere::test::Place::ext4,                                 \
                                                 ::quillmere::test::Place::ext4WholeSeconds),                    \
                              ::quillmere::test::placeParamName)
