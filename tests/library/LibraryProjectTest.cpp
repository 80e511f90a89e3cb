/*
 * Covers saving a library as a project and reading it back, with the refusals on both sides. A
 * rich library is built, saved and reopened, then compared value by value. The save tests check
 * that a failure leaves the earlier project, the modified flag and the folder as they were. The
 * reader tests restore one good archive before each case, edit its manifest and expect either one
 * exact error or an accepted library.
 */
#include "library/LibraryProject.h"

#include "../support/ErrorMessage.h"
#include "../support/HostileFiles.h"
#include "../support/LibraryFixtures.h"
#include "../support/SaveFixtures.h"
#include "../support/SessionFixtures.h"
#include "../support/TempFolder.h"
#include "core/AudioFileLoading.h"
#include "platform/TemporaryFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
// Binary mode keeps the bytes exact for comparing and restoring whole files. A file that cannot be
// opened gives an empty string.
std::string fileBytes (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

// The var returned refers to the same reference-counted object as the manifest, so setKey on it
// changes the manifest itself.
juce::var performanceOf (const juce::var& manifest, int p = 0)
{
    return manifest["performances"][p];
}

juce::var sampleOf (const juce::var& manifest, int p = 0, int s = 0)
{
    return performanceOf (manifest, p)["samples"][s];
}

// Needs a var that holds an object, as getDynamicObject gives null for anything else. The const
// reference does not protect the contents, because the property is set on the shared object.
void setKey (const juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// Makes a key absent, which the reader may treat differently from a key with a bad value.
void removeKey (const juce::var& object, const char* key)
{
    object.getDynamicObject()->removeProperty (key);
}

/** A library with every kind of value a project keeps. */
BrumeLibrary makeRichLibrary (const std::filesystem::path& folder)
{
    // The WAV files and the bank must exist before the items are made and the fingerprint is
    // taken.
    const auto low = test::writeLibraryWav (folder / "Low.wav");
    const auto high = test::writeTestWav (folder / "High.wav", 3000, test::steadyTone);
    // The W12 in this file name is what the reopened library turns into the group id "yamaha:12".
    const auto wave = test::writeLibraryWav (folder / "P1_W12_S3.wav");
    const auto native = folder / "bank.X7L";
    std::ofstream (native) << "native library bytes";

    // The two samples split the keyboard without overlap: keys 0 to 59 with root 48 here, and 60
    // to 127 with root 72 for the other.
    auto a = test::makeMappedItem (low, 48, 0, 59);
    a.state.name = "Low";
    a.state.sampleGroupId = "g1";
    a.state.sampleGroupName = "Group";
    // 0.5 and 120.25 are exact in binary, so the comparison after reading can use plain equality.
    a.state.normalize.gain = 0.5;
    a.state.bpm = 120.25;
    a.state.analysis.mode = 1;
    a.state.trim = true;
    a.state.loop = { 10, 100, 1000, 1900 };
    // The fade of 450 is half the distance between 100 and 1000 in the loop above. The other
    // sample uses 0 and 1 where this one has 1 and 0, so swapped fields would show up.
    a.state.crossfade = { 450, 1, 0 };
    a.state.recordedAssigned = true;
    a.state.recorded = 100;
    auto b = test::makeMappedItem (high, 72, 60, 127);
    // The second sample takes the other side of several choices: no loop, loopOn off and a level
    // of its own.
    b.state.mapping->level = 3;
    b.state.mapping->loopOn = false;
    b.state.hasLoop = false;
    b.state.crossfade = { 100, 0, 1 };

    BrumeLibrary library;
    library.name = "Rich";
    library.storePerformance ("Keys", { a, b }, -1);

    LibraryPerformance yamaha;
    yamaha.name = "Yamaha";
    yamaha.samples = { test::makeMappedItem (wave, 60, 0, 127) };
    // The part before the first underscore comes back as the group name "Pad".
    yamaha.samples[0].state.name = "Pad_C3_V1-127";
    yamaha.native = native;
    // Taken after the stream that wrote the bank has closed, so it covers the complete file. A
    // save compares the asset with it and refuses when they differ.
    yamaha.nativeSha256 = computeFileFingerprint (native);
    yamaha.nativeIndex = 7;
    yamaha.nativeVersion = "5.0.1";
    yamaha.importNotes = "Imported from a bank.";
    library.addImportedPerformance (yamaha);
    return library;
}

// Compares a reopened sample with the saved one. Full media paths differ by design, since each
// library has its own working folder, so only the file name and hash are compared.
void expectSameSample (const ExportItem& read, const ExportItem& saved)
{
    const auto& r = read.state;
    const auto& s = saved.state;
    EXPECT_EQ (read.sha256, saved.sha256);
    EXPECT_EQ (read.media.filename(), saved.media.filename());
    EXPECT_EQ (r.name, s.name);
    EXPECT_EQ (r.loop, s.loop);
    EXPECT_EQ (r.hasLoop, s.hasLoop);
    EXPECT_EQ (r.trim, s.trim);
    EXPECT_EQ (r.crossfade.fade, s.crossfade.fade);
    EXPECT_EQ (r.crossfade.curve, s.crossfade.curve);
    EXPECT_EQ (r.crossfade.method, s.crossfade.method);
    EXPECT_EQ (r.normalize.gain, s.normalize.gain);
    EXPECT_EQ (r.bpm, s.bpm);
    EXPECT_EQ (r.analysis.mode, s.analysis.mode);
    EXPECT_EQ (r.recorded, s.recorded);
    // Expected true whatever was saved; the reader marks the recorded value as assigned.
    EXPECT_TRUE (r.recordedAssigned);
    // Guards the dereferences below. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_TRUE (r.mapping && s.mapping);
    EXPECT_EQ (r.mapping->root, s.mapping->root);
    EXPECT_EQ (r.mapping->lowKey, s.mapping->lowKey);
    EXPECT_EQ (r.mapping->highKey, s.mapping->highKey);
    EXPECT_EQ (r.mapping->lowVelocity, s.mapping->lowVelocity);
    EXPECT_EQ (r.mapping->highVelocity, s.mapping->highVelocity);
    EXPECT_EQ (r.mapping->level, s.mapping->level);
    EXPECT_EQ (r.mapping->loopOn, s.mapping->loopOn);
    // These flags are expected to be set after reading and are not compared with the saved sample.
    EXPECT_TRUE (r.mapping->rootKnown && r.mapping->keyRangeSet && r.mapping->edited && r.mapping->velocityRangeSet);
}
}

TEST (LibraryProject, SavesAndReopensEveryValue)
{
    test::TempFolder folder;
    auto library = makeRichLibrary (folder.path());
    // Set by hand so that the check after the save can see it cleared.
    library.modified = true;
    const auto target = folder / "Rich.qmlibrary";
    saveLibraryProject (library, target);
    EXPECT_EQ (library.projectPath, target);
    EXPECT_FALSE (library.modified);
    // The full listing also shows that the save left no temporary file beside the project.
    EXPECT_EQ (test::listing (folder.path()),
               (std::vector<std::string> { "High.wav", "Low.wav", "P1_W12_S3.wav", "Rich.qmlibrary", "bank.X7L" }));

    const auto& keys = library.performances[0];
    const auto& yamaha = library.performances[1];
    std::vector<std::string> entryNames;
    // The archive order is fixed: audio in the order of Performances and samples, then the native
    // asset, and the manifest last.
    for (const auto& e : test::readZipEntries (target))
        entryNames.push_back (e.name);
    EXPECT_EQ (entryNames, (std::vector<std::string> {
                               "Audio/" + keys.samples[0].sha256 + "/Low.wav",
                               "Audio/" + keys.samples[1].sha256 + "/High.wav",
                               "Audio/" + yamaha.samples[0].sha256 + "/P1_W12_S3.wav",
                               "Native/" + yamaha.nativeSha256 + ".X7L",
                               "library.json" }));

    const auto read = readLibraryProject (target);
    EXPECT_EQ (read.name, "Rich");
    EXPECT_EQ (read.projectPath, target);
    EXPECT_FALSE (read.modified);
    EXPECT_NE (read.workingFolder(), library.workingFolder());
    ASSERT_EQ (read.performances.size(), 2u);
    for (size_t p = 0; p < 2; ++p)
    {
        const auto& r = read.performances[p];
        const auto& s = library.performances[p];
        EXPECT_EQ (r.name, s.name);
        // Ids are not kept in the project; each read gives its Performances new ones.
        EXPECT_NE (r.id, s.id);
        ASSERT_EQ (r.samples.size(), s.samples.size());
        for (size_t i = 0; i < r.samples.size(); ++i)
        {
            expectSameSample (r.samples[i], s.samples[i]);
            EXPECT_EQ (r.samples[i].media.parent_path().parent_path().parent_path(), read.workingFolder());
            EXPECT_EQ (computeFileFingerprint (r.samples[i].media), r.samples[i].sha256);
        }
    }
    // A Performance without a native asset keeps the group it was saved with, unlike the Yamaha
    // one further down.
    EXPECT_EQ (read.performances[0].samples[0].state.sampleGroupId, "g1");
    EXPECT_EQ (read.performances[0].samples[0].state.sampleGroupName, "Group");

    const auto& readYamaha = read.performances[1];
    EXPECT_EQ (readYamaha.nativeIndex, 7);
    EXPECT_EQ (readYamaha.nativeVersion, "5.0.1");
    EXPECT_EQ (readYamaha.importNotes, "Imported from a bank.");
    EXPECT_EQ (readYamaha.nativeSha256, yamaha.nativeSha256);
    EXPECT_EQ (readYamaha.native, read.workingFolder() / ("Native/" + yamaha.nativeSha256 + ".X7L"));
    // Samples of a native library are grouped by their waveform.
    EXPECT_EQ (readYamaha.samples[0].state.sampleGroupId, "yamaha:12");
    EXPECT_EQ (readYamaha.samples[0].state.sampleGroupName, "Pad");

    // Saving again over the project replaces it.
    library.performances.pop_back();
    // With one Performance removed the count falls from two to one, so reading the old archive
    // would be noticed.
    saveLibraryProject (library, target);
    EXPECT_EQ (readLibraryProject (target).performances.size(), 1u);
}

TEST (LibraryProject, SaveRefusesAndLeavesThePreviousProject)
{
    test::TempFolder folder;
    auto library = makeRichLibrary (folder.path());
    const auto target = folder / "Rich.qmlibrary";
    saveLibraryProject (library, target);
    // The bytes of the good project, compared at the end after all the refused saves.
    const auto before = fileBytes (target);
    // A refused save must not clear this flag, or the unsaved changes would look saved.
    library.modified = true;

    // Holds the library by reference, so each call sees the fault set up just before it.
    const auto saveError = [&] (const std::filesystem::path& path)
    { return test::errorMessageOf ([&] { saveLibraryProject (library, path); }); };

    // The extension is compared with its case, so capitals are refused like a different extension.
    EXPECT_EQ (saveError (folder / "Rich.QMLIBRARY"), "Use .qmlibrary for editable Quillmere projects.");
    EXPECT_EQ (saveError (folder / "Rich.zip"), "Use .qmlibrary for editable Quillmere projects.");
    EXPECT_EQ (saveError (folder / "missing" / "Rich.qmlibrary"), "Choose an existing output folder");

    // A folder that already has the target's name cannot be replaced by a file.
    std::filesystem::create_directory (folder / "Taken.qmlibrary");
    EXPECT_EQ (saveError (folder / "Taken.qmlibrary"), "Cannot replace the project file; previous project preserved");

    // The bytes are an accented letter in UTF-8. The name is put back afterwards so that the next
    // cases fail for their own reason.
    library.name = "Caf\xc3\xa9";
    EXPECT_EQ (saveError (target), "Use plain letters/numbers for Yamaha names.");
    library.name = "Rich";

    const auto native = library.performances[1].native;
    const auto nativeBytes = fileBytes (native);
    // One byte appended changes the fingerprint but not the path, so the save has to look at the
    // contents.
    std::ofstream (native, std::ios::app) << "x";
    EXPECT_EQ (saveError (target), "Native library asset changed");
    // Restores the asset, which leaves the changed audio as the only fault for the next case.
    std::ofstream (native, std::ios::trunc | std::ios::binary) << nativeBytes;

    std::ofstream (library.performances[0].samples[1].media, std::ios::app) << "x";
    EXPECT_EQ (saveError (target), "Library audio changed");

    EXPECT_EQ (fileBytes (target), before);
    EXPECT_TRUE (library.modified);
    // Taken.qmlibrary is the folder made above; nothing else may have been added by the failed
    // saves.
    EXPECT_EQ (test::listing (folder.path()), (std::vector<std::string> { "High.wav", "Low.wav", "P1_W12_S3.wav",
                                                                        "Rich.qmlibrary", "Taken.qmlibrary", "bank.X7L" }));
}

TEST (LibraryProject, SaveTakesAwayWhatKilledSavesLeftButNotWhatALiveOneWrites)
{
    // Temporary files as a save killed midway leaves them, and one that a
    // save running beside still writes (held, as every save holds its own).
    test::TempFolder folder;
    auto library = makeRichLibrary (folder.path());
    // Both names have the same form, a prefix and 32 characters, so only the hold on one of them
    // can tell them apart.
    const auto abandoned = folder / (".quillmere-" + std::string (32, 'a'));
    const auto live = folder / (".quillmere-" + std::string (32, 'b'));
    std::ofstream (abandoned) << "half a project";
    // O_EXCL makes sure that the file is newly created here and not one that already existed.
    const int liveFd = ::open (live.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE (liveFd, 0);
    int held = -1;
    // After this call the hold rests on the descriptor in held. The first descriptor is closed,
    // while held must stay open until the checks are done, or the file would count as abandoned.
    ASSERT_EQ (platform::holdTemporary (liveFd, live, held), 0);
    ::close (liveFd);

    // The save clears up in the folder of its target, so both files were placed there.
    saveLibraryProject (library, folder / "Rich.qmlibrary");
    EXPECT_FALSE (std::filesystem::exists (abandoned));
    EXPECT_TRUE (std::filesystem::exists (live));
    ::close (held);
}

TEST (LibraryProject, ReaderChecksEveryManifestValue)
{
    test::TempFolder folder;
    const auto base = test::writeSampleProject (folder.path());
    const auto original = fileBytes (base);

    using Edit = std::function<void (juce::var&)>;
    // Builds an edit that sets one key of the first sample. It copies the value and the key
    // pointer, which is fine for the string literals used here, since they outlive the table.
    const auto sampleKey = [] (const char* key, juce::var value) -> Edit
    { return [=] (juce::var& m) { setKey (sampleOf (m), key, value); }; };
    const auto performanceKey = [] (const char* key, juce::var value) -> Edit
    { return [=] (juce::var& m) { setKey (performanceOf (m), key, value); }; };

    // Each case breaks a good manifest in a chosen way. Types are checked as well as values: 2.0
    // is refused as a version, and 1 as a flag. Numbers often sit just outside the range, such as
    // 128 for a root, or 2147483648, one above the largest signed 32-bit value. The duplicate
    // "KEYS" beside "Keys" shows that names are compared without regard to case.
    const struct
    {
        const char* label;
        Edit edit;
        std::string error;
    } cases[] = {
        { "version 3", [] (juce::var& m) { setKey (m, "version", 3); }, "Project field out of range: version" },
        { "version 0", [] (juce::var& m) { setKey (m, "version", 0); }, "Project field out of range: version" },
        { "version 2.0", [] (juce::var& m) { setKey (m, "version", 2.0); }, "Invalid project field: version" },
        { "array", [] (juce::var& m) { m = juce::Array<juce::var> { 1, 2 }; }, "Unsupported Quillmere project" },
        { "no format", [] (juce::var& m) { removeKey (m, "format"); }, "Invalid project text" },
        { "other format", [] (juce::var& m) { setKey (m, "format", "Quillmere library"); }, "Unsupported Quillmere project" },
        { "name", [] (juce::var& m) { setKey (m, "name", "   "); }, "Enter a name." },
        { "list", [] (juce::var& m) { setKey (m, "performances", juce::var (new juce::DynamicObject())); }, "Invalid Performance list" },
        { "duplicate", [] (juce::var& m) { m["performances"].getArray()->add (performanceOf (m).clone()); setKey (performanceOf (m, 1), "name", "KEYS"); },
          "A Performance with this name already exists." },
        { "native index", performanceKey ("nativeIndex", 128), "Project field out of range: nativeIndex" },
        { "notes", performanceKey ("importNotes", 5), "Invalid project text" },
        { "no samples", performanceKey ("samples", juce::Array<juce::var>()), "Invalid sample list" },
        { "samples object", performanceKey ("samples", "none"), "Invalid sample list" },
        { "media", sampleKey ("media", "../tone.wav"), "Invalid project media path" },
        { "media case", [] (juce::var& m) { setKey (sampleOf (m), "media", sampleOf (m)["media"].toString().toUpperCase()); },
          "Invalid project media path" },
        { "sha256", sampleKey ("sha256", juce::String (test::fakeSha())), "Missing or damaged project audio" },
        { "media absent", sampleKey ("media", juce::String ("Audio/" + test::fakeSha() + "/x.wav")), "Missing or damaged project audio" },
        { "sample name", sampleKey ("name", 1), "Invalid project text" },
        { "start text", sampleKey ("start", "0"), "Invalid sample position" },
        { "start negative", sampleKey ("start", -1), "Invalid sample position" },
        { "end huge", sampleKey ("end", juce::int64 { 2147483648 }), "Invalid sample position" },
        { "flag", sampleKey ("hasLoop", 1), "Invalid project flag" },
        { "curve", sampleKey ("curve", 2), "Project field out of range: curve" },
        { "method", sampleKey ("method", 1.5), "Invalid project field: method" },
        { "gain zero", sampleKey ("gain", 0.0), "Invalid project gain/tempo" },
        { "gain absent", [] (juce::var& m) { removeKey (sampleOf (m), "gain"); }, "Invalid project gain/tempo" },
        { "bpm negative", sampleKey ("bpm", -1.0), "Invalid project gain/tempo" },
        { "root", sampleKey ("root", 128), "Project field out of range: root" },
        { "level", sampleKey ("level", 10), "Project field out of range: level" },
        { "recorded", sampleKey ("recorded", -2), "Project field out of range: recorded" },
        { "bounds", sampleKey ("end", 2001), "Invalid project sample bounds" },
        { "loop", sampleKey ("loopStart", 1000), "Invalid project sample bounds" },
        { "crossfade", sampleKey ("fade", 451), "Invalid project crossfade" },
        { "mapping", sampleKey ("low", 49), "Invalid project mapping" },
        { "native path", performanceKey ("native", "Native/x.X7L"), "Invalid native asset path" },
        { "native absent", [] (juce::var& m) { setKey (performanceOf (m), "native", juce::String ("Native/" + test::fakeSha() + ".X7L"));
                                              // The hash agrees with the path, so both are well
                                              // formed and the error comes from the asset that the
                                              // archive does not hold.
                                              setKey (performanceOf (m), "nativeSha256", juce::String (test::fakeSha())); },
          "Damaged native Yamaha asset" },
    };
    for (const auto& c : cases)
    {
        // Every case starts from the untouched archive, so edits cannot pile up and hide the error
        // being looked for.
        std::ofstream (base, std::ios::binary | std::ios::trunc) << original;
        test::editProjectManifest (base, c.edit);
        // Reads the archive in full each time; the label tells which case failed.
        EXPECT_EQ (test::errorMessageOf ([&] { readLibraryProject (base); }), c.error) << c.label;
    }
}

TEST (LibraryProject, ReaderAcceptsWhatTheFormatAllows)
{
    test::TempFolder folder;
    const auto base = test::writeSampleProject (folder.path());
    const auto original = fileBytes (base);
    // Restores the archive, applies one edit and returns the library it reads. An unexpected
    // refusal throws and fails the test.
    const auto readEdited = [&] (const std::function<void (juce::var&)>& edit)
    {
        std::ofstream (base, std::ios::binary | std::ios::trunc) << original;
        test::editProjectManifest (base, edit);
        return readLibraryProject (base);
    };

    // Version 1, no optional keys, "recorded" 0 as an empty layer, a gain written as text.
    const auto plain = readEdited ([] (juce::var& m)
    {
        setKey (m, "version", 1);
        removeKey (sampleOf (m), "sampleGroupId");
        removeKey (sampleOf (m), "sampleGroupName");
        removeKey (sampleOf (m), "bpm");
        // Text is allowed for the gain, although the test above shows a position given as text
        // being refused.
        setKey (sampleOf (m), "gain", "0.25");
        setKey (sampleOf (m), "recorded", 0);
        removeKey (performanceOf (m), "nativeIndex");
    });
    const auto& sample = plain.performances[0].samples[0].state;
    // 0 reads as no recorded value while the assigned flag stays true, so an empty layer is still
    // a known choice.
    EXPECT_FALSE (sample.recorded);
    EXPECT_TRUE (sample.recordedAssigned);
    EXPECT_EQ (sample.normalize.gain, 0.25);
    // A missing tempo reads as 0, whereas a missing gain is an error.
    EXPECT_EQ (sample.bpm, 0.0);

    // Import notes exempt a Performance from the mapping check.
    const auto noted = readEdited ([] (juce::var& m)
    {
        // The same low key without notes is refused as "Invalid project mapping" in the test
        // above.
        setKey (sampleOf (m), "low", 49);
        setKey (performanceOf (m), "importNotes", "Review before export.");
    });
    // The value is kept as written and not moved into a valid range.
    EXPECT_EQ (noted.performances[0].samples[0].state.mapping->lowKey, 49);

    // No Performances at all.
    EXPECT_TRUE (readEdited ([] (juce::var& m) { setKey (m, "performances", juce::Array<juce::var>()); }).performances.empty());
}

TEST (LibraryProject, ManyEntriesOfOneStoredFile)
{
    // The stored file holds comment chunks that once made every JUCE opening
    // of it cost a second; the entries all share it.
    test::TempFolder folder;
    // Asks for 64 samples that all refer to the same entry of the archive.
    const auto project = test::writeProjectOfOneStoredFile (folder.path(), 64);
    const auto library = readLibraryProject (project);
    ASSERT_EQ (library.performances.size(), 1u);
    const auto& samples = library.performances[0].samples;
    // Stops here on a wrong count, because index 63 is read next.
    ASSERT_EQ (samples.size(), 64u);
    EXPECT_EQ (samples[63].state.mapping->root, 93);
    // Equal paths show that the shared entry becomes one file in the working folder and not 64
    // copies.
    EXPECT_EQ (samples[0].media, samples[63].media);
}

// An empty sample list is refused in the manifest cases above, but a Performance that carries a
// native asset may have one.
TEST (LibraryProject, NativePerformanceMayHaveNoSamples)
{
    test::TempFolder folder;
    const auto native = folder / "bank.X7L";
    std::ofstream (native) << "native";
    BrumeLibrary library;
    LibraryPerformance performance;
    performance.name = "Voice";
    performance.native = native;
    // Has to match the file, or the save would stop with "Native library asset changed".
    performance.nativeSha256 = computeFileFingerprint (native);
    library.addImportedPerformance (performance);

    const auto target = folder / "native.qmlibrary";
    saveLibraryProject (library, target);
    const auto read = readLibraryProject (target);
    ASSERT_EQ (read.performances.size(), 1u);
    EXPECT_TRUE (read.performances[0].samples.empty());
    // The hash comes back unchanged, so the asset is still tied to the Performance although there
    // is no sample.
    EXPECT_EQ (read.performances[0].nativeSha256, performance.nativeSha256);
}
}
