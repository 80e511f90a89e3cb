/*
 * Checks how audio enters a library: by inspecting a file, storing a Performance from edited
 * items, adding an imported one, and copying one between libraries. Each item carries the hash of
 * its source, and the file is placed in the working folder under a path made from that hash and
 * its file name. The hash is compared with the bytes on the way, so a source that changed is
 * refused. A call that succeeds adds or replaces an entry and sets modified, while a refused one
 * must leave both the list and the flag as they were.
 */
#include "library/LibraryAudioStore.h"

#include "../support/ChunkWriter.h"
#include "../support/ErrorMessage.h"
#include "../support/LibraryFixtures.h"
#include "../support/SessionFixtures.h"
#include "../support/TempFolder.h"
#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere
{
namespace
{
const std::string noError = "<no error>";

// Compares the paths as text, without touching the disk. For /a/b/x against /a/c the relative path
// is ../b/x, so its first part gives it away; an empty result means the two cannot be related.
bool isInside (const std::filesystem::path& file, const std::filesystem::path& folder)
{
    const auto relative = file.lexically_relative (folder);
    return ! relative.empty() && *relative.begin() != "..";
}

/** A keyboard of `count` one-key zones (one per sample), all backed by one file. */
std::vector<ExportItem> keyboard (const std::filesystem::path& wav, int count)
{
    std::vector<ExportItem> items;
    // Sample k takes key 40 + k alone, so a count of 2 gives keys 40 and 41 side by side with no
    // overlap.
    for (int k = 0; k < count; ++k)
        items.push_back (test::makeMappedItem (wav, 40 + k, 40 + k, 40 + k));
    return items;
}
}

TEST (LibraryAudioInspection, ProvesAFileWholeOrNamesWhatIsWrong)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    const auto info = inspectLibraryAudio (wav);
    EXPECT_EQ (info.sha256, computeFileFingerprint (wav));
    EXPECT_EQ (info.frames, 2000);

    // The loop covers frames 100 to 899, and the cases below place Start and End around it.
    const auto loop = test::wavSampler ({ { 0, 100, 899, 0 } });
    // In "excluded.wav" Start is 101, one frame after the loop begins. In "long.wav" there is no
    // loop, but End is 1001 in a file of 1000 frames. A file with no frames counts as damaged.
    const struct
    {
        std::filesystem::path file;
        std::string error;
    } cases[] = {
        { folder / "missing.wav", "Cannot read source file" },
        { test::simpleWav (1000, 3).writeTo (folder / "three.wav"), "Unsupported or damaged library audio" },
        { test::simpleWav (0).writeTo (folder / "empty.wav"), "Unsupported or damaged library audio" },
        { test::simpleWav (1000).chunk ("smpl", loop).chunk ("qmlr", test::ownChunkBody (2, 0, 0, 101, 1000))
              .writeTo (folder / "excluded.wav"),
          "Quillmere Start/End do not enclose the loop within this file" },
        { test::simpleWav (1000).chunk ("qmlr", test::ownChunkBody (2, 0, 0, 0, 1001)).writeTo (folder / "long.wav"),
          "Quillmere Start/End do not enclose the loop within this file" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (test::errorMessageOf ([&] { inspectLibraryAudio (c.file); }), c.error) << c.file;

    // The tightest range that still passes: Start is the loop's first frame, and End is 900, one
    // past its last frame.
    const auto enclosing = test::simpleWav (1000).chunk ("smpl", loop).chunk ("qmlr", test::ownChunkBody (2, 0, 0, 100, 900))
                               .writeTo (folder / "enclosing.wav");
    EXPECT_EQ (inspectLibraryAudio (enclosing).frames, 1000);
}

TEST (LibraryAudioInspection, CacheInspectsEachPathOnceAndCachesNoFailure)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    LibraryAudioInfoCache cache;
    const auto& first = cachedLibraryAudioInfo (cache, wav);
    EXPECT_EQ (first.frames, 2000);

    // Once cached, the file is not looked at again within the operation.
    std::filesystem::remove (wav);
    // The same address means the same cache entry came back. With the file deleted, a second
    // inspection would have failed.
    EXPECT_EQ (&cachedLibraryAudioInfo (cache, wav), &first);

    EXPECT_EQ (test::errorMessageOf ([&] { cachedLibraryAudioInfo (cache, folder / "gone.wav"); }), "Cannot read source file");
    // Only the good file is held. The failed path left no entry, so asking for it again would
    // inspect it again.
    EXPECT_EQ (cache.size(), 1u);
}

TEST (LibraryStorePerformance, CopiesVerifiedAudioAndSettlesEachSample)
{
    test::TempFolder folder;
    const auto low = test::writeLibraryWav (folder / "Low.wav");
    const auto high = test::writeTestWav (folder / "High_V100.wav", 3000, test::steadyTone);

    auto first = test::makeMappedItem (low, 48, 40, 59);
    // With no name of its own, the sample is expected to be stored as "Low", after its file.
    first.state.name.clear();
    first.state.envelope = { 1.0, 2.0, 0.5, 3.0 };
    first.state.unsaved = true;
    first.state.file = loadAudioFile (low);
    // The two crossfades differ so that the result tells which one was taken: a candidate is in
    // use, so its fade of 40 must win over 10.
    first.state.crossfade = { 10, 0, 0 };
    first.state.candidateCrossfade = { 40, 1, 1 };
    // Candidate 1 is the selected one and the only one given loop points, so taking candidate 0 by
    // mistake would show.
    auto analysis = std::make_shared<LoopAnalysisResult>();
    analysis->candidates.resize (2);
    analysis->candidates[1].loopStart = 300;
    analysis->candidates[1].loopEnd = 700;
    first.state.analysisResult = analysis;
    first.state.selectedCandidate = 1;
    first.state.candidateInUse = true;
    // The sample has no loop of its own, so the stored loop can come only from the candidate.
    first.state.hasLoop = false;

    // With keys 60-127 here, 40-59 in the first and 0-39 in the third, the zones fill the keyboard
    // without overlapping, which storing requires.
    auto second = test::makeMappedItem (high, 72, 60, 127);
    auto third = test::makeMappedItem (low, 36, 0, 39); // the same file again, stored once
    third.state.name = "Again";

    BrumeLibrary library;
    library.storePerformance ("Keys", { first, second, third }, -1);
    EXPECT_TRUE (library.modified);
    ASSERT_EQ (library.performances.size(), 1u);
    const auto& stored = library.performances[0];
    EXPECT_EQ (stored.name, "Keys");
    ASSERT_EQ (stored.samples.size(), 3u);

    for (const auto& item : stored.samples)
    {
        EXPECT_TRUE (isInside (item.media, library.workingFolder())) << item.media;
        EXPECT_EQ (computeFileFingerprint (item.media), item.sha256);
        // The hash in the path is the one the item carries, so a stored file can be checked
        // against its own location.
        EXPECT_EQ (item.media.lexically_relative (library.workingFolder()).generic_string(),
                   "Audio/" + item.sha256 + "/" + item.media.filename().string());
        // Decoded audio and analysis results are dropped; the stored item keeps the path and hash
        // of its file instead.
        EXPECT_EQ (item.state.file, nullptr);
        EXPECT_EQ (item.state.analysisResult, nullptr);
        // The candidate's loop has been written into the sample itself, so it must no longer be
        // marked as in use.
        EXPECT_FALSE (item.state.candidateInUse || item.state.unsaved || item.state.busy);
        ASSERT_TRUE (item.state.mapping);
        EXPECT_TRUE (item.state.mapping->velocityRangeSet);
        EXPECT_TRUE (item.state.recordedAssigned);
    }
    // Equal content under an equal file name leads to the same path, so both samples point to one
    // file.
    EXPECT_EQ (stored.samples[0].media, stored.samples[2].media);
    EXPECT_EQ (stored.samples[0].sha256, first.sha256);

    const auto& settled = stored.samples[0].state;
    EXPECT_EQ (settled.name, "Low");
    // The edited envelope, with attack 1.0 and sustain 0.5, is not kept: the stored one starts at
    // full level and holds it.
    EXPECT_EQ (settled.envelope.attack, 0.0);
    EXPECT_EQ (settled.envelope.sustain, 1.0);
    EXPECT_TRUE (settled.hasLoop);
    EXPECT_EQ (settled.loop.loopStart, 300);
    EXPECT_EQ (settled.loop.loopEnd, 700);
    EXPECT_EQ (settled.crossfade.fade, 40);
    EXPECT_EQ (settled.crossfade.method, 1);
    // "Low.wav" names no velocity, so none is recorded, although the sample still counts as
    // assigned. "High_V100.wav" gives 100.
    EXPECT_FALSE (settled.recorded);
    EXPECT_EQ (stored.samples[1].state.recorded, 100); // from the file name
    EXPECT_EQ (stored.samples[2].state.name, "Again");

    // The user's files are left where they were.
    EXPECT_TRUE (std::filesystem::exists (low));
}

TEST (LibraryStorePerformance, RefusesBeforeTouchingAnything)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    BrumeLibrary library;
    library.storePerformance ("Taken", keyboard (wav, 1), -1);
    // Cleared after the one good store, so that a refused call which sets the flag is noticed.
    library.modified = false;

    auto busy = keyboard (wav, 2);
    // Only the second sample is busy, so the check has to look beyond the first.
    busy[1].state.busy = true;
    auto running = keyboard (wav, 1);
    running[0].state.jobRunning = true;
    auto pending = keyboard (wav, 1);
    pending[0].state.normalize.pending = true;
    auto noHash = keyboard (wav, 1);
    noHash[0].sha256.clear();
    auto wrongHash = keyboard (wav, 1);
    wrongHash[0].sha256 = test::fakeSha();
    auto badName = keyboard (wav, 1);
    badName[0].media = folder / "a\\b.wav";
    // The copy exists under the odd name and its hash matches, which leaves the name as the only
    // reason to refuse it.
    std::filesystem::copy_file (wav, badName[0].media);
    auto overlapping = keyboard (wav, 2);
    // The second zone was key 41 alone. It now covers 40-41 and meets the first zone on key 40.
    overlapping[1].state.mapping->lowKey = 40;
    auto nineLayers = std::vector<ExportItem>();
    // Layers are 14 velocities wide: 0-13, 14-27 and so on, with the ninth running from 112 to
    // 127. They adjoin without overlapping, so only their number is wrong.
    for (int layer = 0; layer < 9; ++layer)
        nineLayers.push_back (test::makeMappedItem (wav, 60, 60, 60, layer * 14, layer == 8 ? 127 : layer * 14 + 13));

    // Index -1 appends, and any other index must name an existing entry, which here is only 0. The
    // 1025 samples of "too many" all lie on one key, yet the count is what gets reported, so it is
    // checked before overlaps.
    const struct
    {
        const char* label;
        std::string name;
        std::vector<ExportItem> items;
        int32_t index;
        std::string error;
    } cases[] = {
        { "index", "New", keyboard (wav, 1), 1, "Select a Performance to replace" },
        { "negative index", "New", keyboard (wav, 1), -2, "Select a Performance to replace" },
        { "name", "TAKEN", keyboard (wav, 1), -1, "A Performance with this name already exists." },
        { "bad name", "", keyboard (wav, 1), -1, "Use a name of 1-20 plain characters." },
        { "none", "New", {}, -1, "Add 1-1024 samples per Performance." },
        { "too many", "New", std::vector<ExportItem> (1025, keyboard (wav, 1)[0]), -1, "Add 1-1024 samples per Performance." },
        { "overlap", "New", overlapping, -1, "Review keys and velocity layers before adding this Performance." },
        { "layers", "New", nineLayers, -1, "Use at most 8 velocity layers per Performance." },
        { "file name", "New", badName, -1, "Invalid source filename" },
        { "busy", "New", busy, -1, "Finish editing and apply Normalize first." },
        { "job", "New", running, -1, "Finish editing and apply Normalize first." },
        { "normalize", "New", pending, -1, "Finish editing and apply Normalize first." },
        { "no hash", "New", noHash, -1, "Source changed; analyze it again." },
        { "changed", "New", wrongHash, -1, "Source changed; analyze it again." },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (test::errorMessageOf ([&] { library.storePerformance (c.name, c.items, c.index); }), c.error) << c.label;
        EXPECT_EQ (library.performances.size(), 1u) << c.label;
        EXPECT_FALSE (library.modified) << c.label;
    }
}

TEST (LibraryStorePerformance, TakesTheLargestPerformanceAndEightVelocityLayers)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");

    // 128 keys by 8 velocity layers: 1024 zones without a gap or an overlap.
    std::vector<ExportItem> items;
    // Layers are 16 velocities wide, from 0-15 up to 112-127, so 128 x 8 = 1024 samples reach both
    // limits exactly.
    for (int key = 0; key < 128; ++key)
        for (int layer = 0; layer < 8; ++layer)
            items.push_back (test::makeMappedItem (wav, key, key, key, layer * 16, layer * 16 + 15));

    BrumeLibrary library;
    library.storePerformance ("Full", items, -1);
    ASSERT_EQ (library.performances[0].samples.size(), 1024u);
}

TEST (LibraryStorePerformance, ReplacesWholeAndKeepsTheLibraryLimit)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    BrumeLibrary library;
    // Filled directly, which reaches the limit without storing audio 4096 times.
    for (int i = 0; i < 4096; ++i)
    {
        LibraryPerformance p;
        p.name = "P" + std::to_string (i);
        library.performances.push_back (p);
    }
    // These fields belong to the entry about to be replaced. Left in place, they would tie the new
    // samples to a native file they did not come from.
    library.performances[5].native = folder / "x.X7L";
    library.performances[5].nativeSha256 = test::fakeSha();
    library.performances[5].importNotes = "notes";
    const auto oldId = library.performances[5].id;

    EXPECT_EQ (test::errorMessageOf ([&] { library.storePerformance ("Extra", keyboard (wav, 1), -1); }),
               "Maximum 4096 Performances in this project.");

    // Replacing works in a full library because the count does not grow. "p5" differs from the old
    // "P5" only in case, which is allowed because the replaced entry is left out of the name
    // comparison.
    library.storePerformance ("p5", keyboard (wav, 2), 5);
    ASSERT_EQ (library.performances.size(), 4096u);
    const auto& replaced = library.performances[5];
    EXPECT_EQ (replaced.name, "p5");
    EXPECT_EQ (replaced.samples.size(), 2u);
    EXPECT_TRUE (replaced.native.empty());
    EXPECT_TRUE (replaced.nativeSha256.empty());
    EXPECT_TRUE (replaced.importNotes.empty());
    // The new content counts as a new Performance, so the old id is not carried over.
    EXPECT_NE (replaced.id, oldId);
}

TEST (LibraryStorePerformance, AStoredFileThatNoLongerMatchesIsRefused)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    const auto items = keyboard (wav, 1);
    BrumeLibrary library;
    // This is the very path the store would choose for the file, already occupied by other bytes.
    // A file found there must be checked by its hash and not accepted for its name.
    const auto slot = library.workingFolder() / ("Audio/" + items[0].sha256 + "/tone.wav");
    std::filesystem::create_directories (slot.parent_path());
    std::ofstream (slot) << "not the audio";

    EXPECT_EQ (test::errorMessageOf ([&] { library.storePerformance ("New", items, -1); }),
               "Sample changed while being copied");
    // The entry is added only after its audio has been verified, so the failure leaves no
    // half-stored Performance.
    EXPECT_TRUE (library.performances.empty());
}

TEST (LibraryImportedPerformance, StoresSamplesAndNativeFileKeepingTheId)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    const auto native = folder / "bank.X7L";
    // A short text will do as the native file, since the call accepts it with a matching hash.
    std::ofstream (native) << "YAMAHA-YSFC native bytes";

    LibraryPerformance performance;
    performance.name = "Imported";
    performance.samples = keyboard (wav, 2);
    performance.samples[0].state.file = loadAudioFile (wav);
    performance.native = native;
    performance.nativeSha256 = computeFileFingerprint (native);
    performance.importNotes = "From a bank";
    const auto id = performance.id;

    BrumeLibrary library;
    library.addImportedPerformance (performance);
    ASSERT_EQ (library.performances.size(), 1u);
    const auto& added = library.performances[0];
    // An import keeps the id it arrived with, unlike a replacement through storePerformance.
    EXPECT_EQ (added.id, id);
    EXPECT_TRUE (library.modified);
    EXPECT_EQ (added.samples[0].state.file, nullptr);
    EXPECT_EQ (added.samples[0].state.mapping, performance.samples[0].state.mapping);
    EXPECT_TRUE (isInside (added.samples[0].media, library.workingFolder()));
    // The native file is renamed after its hash, so its own name, "bank", does not survive.
    EXPECT_EQ (added.native, library.workingFolder() / ("Native/" + performance.nativeSha256 + ".X7L"));
    EXPECT_EQ (computeFileFingerprint (added.native), added.nativeSha256);
    EXPECT_EQ (added.importNotes, "From a bank");

    // A Performance without samples is allowed in when it has a native file.
    auto nativeOnly = performance;
    nativeOnly.name = "Native only";
    nativeOnly.samples.clear();
    library.addImportedPerformance (nativeOnly);
    EXPECT_EQ (library.performances.size(), 2u);
}

TEST (LibraryImportedPerformance, RefusesChangedSourcesAndLimits)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    const auto native = folder / "bank.X7L";
    std::ofstream (native) << "native";

    // Each case starts from a fresh, valid Performance and spoils one thing, so the message can
    // have only one cause.
    const auto base = [&]
    {
        LibraryPerformance p;
        p.name = "Imported";
        p.samples = keyboard (wav, 1);
        return p;
    };
    auto changedAudio = base();
    changedAudio.samples[0].sha256 = test::fakeSha();
    auto noHash = base();
    noHash.samples[0].sha256.clear();
    // A backslash is a plain character in a file name here, but no entry name may hold one.
    auto badName = base();
    badName.samples[0].media = folder / "a\\b.wav";
    std::filesystem::copy_file (wav, badName.samples[0].media);
    auto changedNative = base();
    // The samples are sound here; only the native file's hash is off, and that alone must refuse
    // the whole import.
    changedNative.native = native;
    changedNative.nativeSha256 = test::fakeSha();
    auto tooMany = base();
    tooMany.samples.assign (1025, tooMany.samples[0]);

    const struct
    {
        LibraryPerformance performance;
        std::string error;
    } cases[] = {
        { changedAudio, "Imported audio changed" },
        { noHash, "Imported audio changed" },
        { badName, "Invalid imported audio filename" },
        { changedNative, "Native Yamaha asset changed" },
        { tooMany, "Library import exceeds limits" },
    };
    for (const auto& c : cases)
    {
        // A new library for each case, so that nothing added by one could hide in the next.
        BrumeLibrary library;
        EXPECT_EQ (test::errorMessageOf ([&] { library.addImportedPerformance (c.performance); }), c.error);
        EXPECT_TRUE (library.performances.empty());
        EXPECT_FALSE (library.modified);
    }

    BrumeLibrary full;
    // 4096 entries is the limit itself, so one more valid import is refused for the count alone.
    full.performances.resize (4096);
    EXPECT_EQ (test::errorMessageOf ([&] { full.addImportedPerformance (base()); }), "Library import exceeds limits");
}

TEST (LibraryCopyBetweenLibraries, CopiesIntoTheTargetFolderUnderAFreeName)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    BrumeLibrary source;
    source.storePerformance ("Strings", keyboard (wav, 2), -1);
    // This name is exactly 20 characters long, which leaves no room for a number to be added.
    source.storePerformance (std::string ("Twenty characters!!!"), keyboard (wav, 1), -1);

    BrumeLibrary target;
    target.performances.resize (2);
    // Both "Strings" and "Strings 2" are taken in another letter case, so the first free name is
    // "Strings 3".
    target.performances[0].name = "STRINGS";
    target.performances[1].name = "strings 2";

    EXPECT_EQ (copyPerformanceBetweenLibraries (target, source, 0), "Strings 3");
    ASSERT_EQ (target.performances.size(), 3u);
    const auto& copy = target.performances[2];
    // The copy is a Performance of its own, so it must not share an id with its source.
    EXPECT_NE (copy.id, source.performances[0].id);
    EXPECT_TRUE (target.modified);
    for (const auto& item : copy.samples)
    {
        EXPECT_TRUE (isInside (item.media, target.workingFolder()));
        EXPECT_TRUE (std::filesystem::exists (item.media));
    }

    EXPECT_EQ (copyPerformanceBetweenLibraries (target, source, 1), "Twenty characters!!!");
    // The name is cut to 18 characters before " 2" is added, which brings it back to exactly 20.
    EXPECT_EQ (copyPerformanceBetweenLibraries (target, source, 1), "Twenty characters! 2");
    EXPECT_EQ (target.performances.back().name.size(), 20u);

    // Once the source is removed, the target's copy still has its audio.
    const auto sourceFolder = source.workingFolder();
    { BrumeLibrary drop (std::move (source)); }
    // The library was moved into one that ended with its block. That was the folder's last owner,
    // so the folder is gone although the variable source still exists.
    EXPECT_FALSE (std::filesystem::exists (sourceFolder));
    EXPECT_TRUE (std::filesystem::exists (target.performances[2].samples[0].media));
}

TEST (LibraryCopyBetweenLibraries, LeavesTheTargetAsItWasOnFailure)
{
    test::TempFolder folder;
    const auto wav = test::writeLibraryWav (folder / "tone.wav");
    BrumeLibrary source;
    source.storePerformance ("Strings", keyboard (wav, 1), -1);
    BrumeLibrary target;

    // Source and target are the same object. Index 0 is valid, so only that can be the reason.
    EXPECT_EQ (test::errorMessageOf ([&] { copyPerformanceBetweenLibraries (source, source, 0); }), "Drag to the other library");
    EXPECT_EQ (test::errorMessageOf ([&] { copyPerformanceBetweenLibraries (target, source, 1); }),
               "Source Performance no longer exists");

    // The damage goes into the source library's stored copy, not the user's file. Copying
    // therefore has to check the bytes against the recorded hash again, even though they were
    // verified when stored.
    std::ofstream (source.performances[0].samples[0].media, std::ios::app) << "damage";
    EXPECT_EQ (test::errorMessageOf ([&] { copyPerformanceBetweenLibraries (target, source, 0); }), "Imported audio changed");
    EXPECT_TRUE (target.performances.empty());
    EXPECT_FALSE (target.modified);
}
}
