/*
 * Runs instrument exports for four targets and checks two things each time: the error text and the
 * exact names left in the destination folder. ExportScene supplies the source tones and an empty
 * destination, and its run() turns a thrown error into text, with "<no error>" standing for
 * success. CancelWhenSeen, FaultyFileSystem and YamahaStandIn place a cancel, a rival file or a
 * tool failure at a chosen moment of the export. The listing taken afterwards shows whether
 * half-made work was withdrawn and other people's files were kept.
 */
#include "export/InstrumentExport.h"

#include "core/AudioFileLoading.h"
#include "export/DecentPresetWriter.h"
#include "platform/StagingFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/YamahaStandIn.h"
#include "yamaha-tool/YsfcReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;
using Names = std::set<std::string>;

// Compared as the whole message, so a cancelled export that adds a note about something it kept
// fails these tests.
constexpr const char* cancelled = "Export cancelled. No files published.";

struct TargetCase
{
    InstrumentExportTarget target;
    const char* extension;
    // True when the export also makes a folder beside its output, named after it: "Piano.dspreset"
    // comes with "Piano_Media".
    bool media;
};

// The spelling of each extension counts, case included: "Piano.x7l" and "Piano.SF2" are refused
// further down.
const TargetCase allTargets[] = {
    { nordProjectTarget, ".nsmpproj", true },
    { soundFontTarget, ".sf2", false },
    { yamahaLibraryTarget, ".X7L", false },
    { decentSamplerTarget, ".dspreset", true },
};

// Lists one level only, hidden entries included, so a staging folder left behind shows up in the
// comparison. A set is used because directory order is unspecified. A missing folder throws.
Names namesIn (const fs::path& folder)
{
    Names names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.insert (entry.path().filename().u8string());
    return names;
}

/** Sources in their own folder, and an empty destination folder whose
    listing tells exactly what an export left there. */
struct ExportScene
{
    // Must stay the first member: `out` and `sources` are built from it, and members are
    // initialised in the order they are declared.
    test::TempFolder folder;
    fs::path out = folder / "out";
    fs::path sources = folder / "sources";

    ExportScene()
    {
        fs::create_directory (out);
        fs::create_directory (sources);
    }

    /** A looping, fully mapped tone named `name`, from its own file. */
    ExportItem item (const std::string& name, int root = 60, int low = 0, int high = 127, int64_t frames = 2000)
    {
        // The counter, not the tone's name, names the source file. Two items called "Piano" thus
        // read 0.wav and 1.wav, and neither overwrites the other.
        const auto file = sources / (std::to_string (fileCount++) + ".wav");
        test::writeTestWav (file, frames, test::steadyTone);
        auto result = test::makeMappedItem (file, root, low, high);
        result.state.name = name;
        return result;
    }

    // The key ranges meet without a gap or overlap, 0 to 59 and 60 to 127. Braced lists are
    // evaluated left to right, so "Low" gets the lower file number.
    std::vector<ExportItem> twoSamples() { return { item ("Low", 48, 0, 59), item ("High", 72, 60, 127) }; }

    // Returns the export's error message, or "<no error>". `file` is a name within `out`. A null
    // `cancel` leaves the export with no flag to watch, and passing a FaultyFileSystem lets a test
    // act between the export's own steps.
    std::string run (InstrumentExportTarget target, const std::vector<ExportItem>& items, const std::string& file,
                     const std::atomic<bool>* cancel = nullptr, platform::FileSystem& fileSystem = platform::posixFileSystem())
    {
        return errorMessageOf ([&] { exportInstrument (target, items, out / file, {}, cancel, std::nullopt, fileSystem); });
    }

private:
    int fileCount = 0;
};

/** Sets a cancel flag from another thread as soon as a file of the given
    name appears anywhere under a folder, the way a user's click lands while
    an export runs. */
class CancelWhenSeen
{
public:
    // The thread starts here and keeps a reference to `flag`, which must therefore outlive this
    // object. `root` and `name` are moved into the thread's own copy.
    CancelWhenSeen (std::atomic<bool>& flag, fs::path root, std::string name)
        : watcher ([this, &flag, root = std::move (root), name = std::move (name)]
                   {
                       while (! stop.load())
                       {
                           if (present (root, name))
                           {
                               // The cancel flag is set before `fired`, so whoever sees `fired`
                               // true knows that the cancel was already requested.
                               flag.store (true);
                               fired.store (true);
                               return;
                           }
                           std::this_thread::sleep_for (std::chrono::microseconds (100));
                       }
                   })
    {
    }

    // Without the stop flag, a thread that never saw its file would loop for ever and join() would
    // hang. Without join(), destroying the running thread would end the program.
    ~CancelWhenSeen()
    {
        stop.store (true);
        watcher.join();
    }

    // Read after the export to prove that the awaited file really appeared, rather than the export
    // ending some other way.
    std::atomic<bool> fired { false };

private:
    // Looks through the whole tree once. The export creates and removes entries during the walk,
    // so errors go to an error code: an exception leaving the thread would end the program. A walk
    // cut short returns false, and the next poll starts afresh.
    static bool present (const fs::path& root, const std::string& name)
    {
        std::error_code error;
        fs::recursive_directory_iterator it (root, error), end;
        for (; ! error && it != end; it.increment (error))
            if (it->path().filename() == name)
                return true;
        return false;
    }

    std::atomic<bool> stop { false };
    // Must stay the last member: the thread reads `stop` and writes `fired` as soon as it starts,
    // so both have to be initialised before it.
    std::thread watcher;
};
}

TEST (InstrumentExport, EachTargetPublishesOnlyItsOutputAndNeverReplacesIt)
{
    for (const auto& t : allTargets)
    {
        ExportScene scene;
        const std::string file = std::string ("Piano") + t.extension;
        ASSERT_EQ (scene.run (t.target, scene.twoSamples(), file), "<no error>") << file;

        // For the Nord target this is "Piano.nsmpproj" and "Piano_Media"; for SoundFont it is
        // "Piano.sf2" alone. Any leftover staging folder would be an extra name.
        const Names expected = t.media ? Names { file, "Piano_Media" } : Names { file };
        EXPECT_EQ (namesIn (scene.out), expected) << file;
        if (t.media)
            EXPECT_EQ (namesIn (scene.out / "Piano_Media"), (Names { "Low.wav", "High.wav" })) << file;

        // Kept for the comparison after the second export, which must leave not just the name but
        // every byte as it was.
        const auto bytes = test::readAllBytes (scene.out / file);
        // A SoundFont is a RIFF file, so it opens with that four-letter tag.
        if (t.target == soundFontTarget)
            EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "RIFF");
        // Reading the library back shows that it can be parsed, and that two samples become one
        // performance, not one each.
        if (t.target == yamahaLibraryTarget)
            EXPECT_EQ (yamaha::readYsfcLibrary (scene.out / file, false).performances.size(), 1u);

        // The same export again: refused before anything is written.
        EXPECT_EQ (scene.run (t.target, scene.twoSamples(), file),
                   "Export requires a new file. Existing files are never overwritten.") << file;
        EXPECT_EQ (namesIn (scene.out), expected) << file;
        EXPECT_EQ (test::readAllBytes (scene.out / file), bytes) << file;
    }
}

TEST (InstrumentExport, ChecksComeInOrderBeforeAnythingIsCreated)
{
    ExportScene scene;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any export looks at it.
    std::ofstream (scene.out / "Taken.SF2") << "keep";
    fs::create_directory (scene.out / "Piano_Media");
    const auto items = scene.twoSamples();

    // An item whose source is gone shows that the media folder check comes
    // before any sample is prepared.
    auto missing = items;
    missing[0].media = scene.sources / "gone.wav";

    struct Case
    {
        InstrumentExportTarget target;
        std::vector<ExportItem> items;
        fs::path output;
        std::string message;
    };
    // Most rows break more than one rule, and the message shows which check came first.
    // "/nowhere/Piano.sf2" with no target complains of the target, not the folder; "Taken.SF2"
    // exists and has the wrong case, and is refused for existing. The order is target and samples,
    // folder, existing output, extension, then media folder. The value 9 stands for no target and
    // must be refused like noInstrumentTarget. "Taken.SF2/Piano.sf2" has a file where its folder
    // should be.
    const Case cases[] = {
        { noInstrumentTarget, items, "/nowhere/Piano.sf2", "Choose an instrument export target and at least one sample." },
        { soundFontTarget, {}, "/nowhere/Piano.sf2", "Choose an instrument export target and at least one sample." },
        { static_cast<InstrumentExportTarget> (9), items, scene.out / "Piano.sf2", "Choose an instrument export target and at least one sample." },
        { soundFontTarget, items, scene.out / "missing" / "Piano.sf2", "Output folder does not exist." },
        { soundFontTarget, items, scene.out / "Taken.SF2" / "Piano.sf2", "Output folder does not exist." },
        { soundFontTarget, items, scene.out / "Taken.SF2", "Export requires a new file. Existing files are never overwritten." },
        { soundFontTarget, items, scene.out / "Piano_Media", "Export requires a new file. Existing files are never overwritten." },
        { soundFontTarget, items, scene.out / "Piano.SF2", "Choose the correct export extension." },
        { yamahaLibraryTarget, items, scene.out / "Piano.x7l", "Choose the correct export extension." },
        { nordProjectTarget, items, scene.out / "Piano.dspreset", "Choose the correct export extension." },
        { decentSamplerTarget, items, scene.out / "Piano", "Choose the correct export extension." },
        { nordProjectTarget, missing, scene.out / "Piano.nsmpproj", "Choose a new project name; its media folder already exists." },
        { decentSamplerTarget, missing, scene.out / "Piano.dspreset", "Choose a new project name; its media folder already exists." },
    };
    // Holds "Taken.SF2" and "Piano_Media". Each refused case must leave exactly these, so no case
    // can influence the next.
    const auto before = namesIn (scene.out);
    for (const auto& c : cases)
    {
        EXPECT_EQ (errorMessageOf ([&] { exportInstrument (c.target, c.items, c.output, {}, nullptr, std::nullopt); }), c.message)
            << c.output;
        EXPECT_EQ (namesIn (scene.out), before) << c.output;
    }

    // A media folder of that name is no concern of a SoundFont export.
    EXPECT_EQ (scene.run (soundFontTarget, items, "Piano.sf2"), "<no error>");
    EXPECT_EQ (namesIn (scene.out), (Names { "Taken.SF2", "Piano_Media", "Piano.sf2" }));

    // A relative output is taken from the current folder.
    const auto relative = fs::relative (scene.out / "Relative.sf2", fs::current_path());
    // Called without errorMessageOf, so a thrown error fails the test by itself.
    exportInstrument (soundFontTarget, items, relative, {}, nullptr, std::nullopt);
    EXPECT_TRUE (fs::exists (scene.out / "Relative.sf2"));
}

TEST (InstrumentExport, MediaFileNamesAreUniqueWithoutRegardToCase)
{
    ExportScene scene;
    ASSERT_EQ (scene.run (decentSamplerTarget, { scene.item ("Piano"), scene.item ("piano"), scene.item ("PIANO"),
                                                 scene.item ("Grand Piano"), scene.item ("Grand-Piano.") },
                          "Set.dspreset"),
               "<no error>");
    // Each clash keeps its own spelling and takes a number: "piano" meets "Piano" and becomes
    // "piano_2", and "PIANO" becomes "PIANO_3". Names are compared after they are made fit for
    // files: "Grand Piano" and "Grand-Piano." both come to "Grand_Piano", so the second gets "_2".
    EXPECT_EQ (namesIn (scene.out / "Set_Media"),
               (Names { "Piano.wav", "piano_2.wav", "PIANO_3.wav", "Grand_Piano.wav", "Grand_Piano_2.wav" }));

    // The preset names each file it was given.
    const auto preset = test::readAllBytes (scene.out / "Set.dspreset");
    const std::string text (preset.begin(), preset.end());
    for (const auto* name : { "Set_Media/Piano.wav", "Set_Media/piano_2.wav", "Set_Media/PIANO_3.wav" })
        EXPECT_NE (text.find (name), std::string::npos) << name;

    // Nothing of ". - _" remains once separators are taken away. One such sample refuses the whole
    // export, so the valid "Piano" beside it must leave no "Empty_Media" either.
    EXPECT_EQ (scene.run (decentSamplerTarget, { scene.item ("Piano"), scene.item (". - _") }, "Empty.dspreset"),
               "Sample name is empty.");
    EXPECT_EQ (namesIn (scene.out), (Names { "Set.dspreset", "Set_Media" }));
}

TEST (InstrumentExport, PerFormatSampleChecks)
{
    ExportScene scene;
    // Makes a tone of 2000 frames, item()'s default, with a loop of 500 frames from `loopStart`.
    // The largest start used here, 591, ends its loop at 1091, well within the tone.
    const auto loopingAt = [&] (int64_t loopStart)
    {
        auto item = scene.item ("Pad Swell");
        item.state.loop = { 0, loopStart, loopStart + 500, 2000 };
        return item;
    };

    // 91 is one frame short of the limit and 92, tried next, is just enough. The sample at fault
    // comes second, which shows that the check goes past the first item and names the right one.
    EXPECT_EQ (scene.run (nordProjectTarget, { scene.item ("First"), loopingAt (91) }, "Near.nsmpproj"),
               "Nord Sample Editor moves loops beginning within 92 samples of Start. "
               "Use WAV/AIFF or SF2 to keep this exact loop: Pad Swell");
    EXPECT_EQ (namesIn (scene.out), Names {});
    EXPECT_EQ (scene.run (nordProjectTarget, { loopingAt (92) }, "Far.nsmpproj"), "<no error>");
    // The same loop that the Nord target refuses is accepted here: the limit belongs to that
    // format alone.
    EXPECT_EQ (scene.run (soundFontTarget, { loopingAt (91) }, "Near.sf2"), "<no error>");

    // Measured from the playback start, not from the file's first frame.
    auto shifted = loopingAt (591);
    // The loop now begins 591 - 500 = 91 frames after playback starts, so it is refused. Counted
    // from the file's first frame, 591 would have passed.
    shifted.state.loop.start = 500;
    EXPECT_EQ (scene.run (nordProjectTarget, { shifted }, "Shifted.nsmpproj"),
               "Nord Sample Editor moves loops beginning within 92 samples of Start. "
               "Use WAV/AIFF or SF2 to keep this exact loop: Pad Swell");

    auto silent = scene.item ("Silent");
    // A range of 0 to 0 can never sound, since MIDI takes a note-on with velocity 0 as a note-off.
    silent.state.mapping->lowVelocity = 0;
    silent.state.mapping->highVelocity = 0;
    EXPECT_EQ (scene.run (decentSamplerTarget, { silent }, "Silent.dspreset"),
               "Decent Sampler requires mono/stereo audio and a playable velocity range.");
    EXPECT_EQ (namesIn (scene.out), (Names { "Far.nsmpproj", "Far_Media", "Near.sf2" }));
}

TEST (InstrumentExport, CancelAtAnyStageLeavesNothing)
{
    // Set before the export starts.
    for (const auto& t : allTargets)
    {
        ExportScene scene;
        std::atomic<bool> cancel { true };
        EXPECT_EQ (scene.run (t.target, scene.twoSamples(), std::string ("Early") + t.extension, &cancel), cancelled)
            << t.extension;
        EXPECT_EQ (namesIn (scene.out), Names {}) << t.extension;
    }

    // While a long sample is written: the third sample's WAV, the bank, the spool. The
    // sample is long enough for the watcher to see its file on a loaded machine.
    for (const auto& t : allTargets)
    {
        ExportScene scene;
        std::atomic<bool> cancel { false };
        const std::string file = std::string ("Long") + t.extension;
        // Each name appears only once the writing is under way. The search covers everything below
        // `out`, so the file is found even while it still lies in a working folder there.
        const auto watched = t.media ? "Third.wav" : t.target == soundFontTarget ? file : "yamaha.spool";
        // Declared after `scene` and `cancel`, so its thread is joined before either of them is
        // destroyed. It also has to be watching before the export starts.
        const CancelWhenSeen watcher (cancel, scene.out, watched);
        // The third tone has 44100 * 120 = 5,292,000 frames against 2000 in the others, which
        // makes its writing the long step.
        const std::vector<ExportItem> items { scene.item ("First"), scene.item ("Second"),
                                              scene.item ("Third", 60, 0, 127, 44100 * 120) };
        EXPECT_EQ (scene.run (t.target, items, file, &cancel), cancelled) << file;
        EXPECT_TRUE (watcher.fired.load()) << file;
        EXPECT_EQ (namesIn (scene.out), Names {}) << file;
    }

    // As the complete media folder moves into place, before the output is published.
    for (const auto& t : allTargets)
    {
        // Targets without a media folder publish with a single move, so they have no moment
        // between two moves to cancel in.
        if (! t.media)
            continue;
        ExportScene scene;
        std::atomic<bool> cancel { false };
        test::FaultyFileSystem fileSystem;
        fileSystem.onCall = [&] (const std::string& operation, const fs::path& path)
        {
            // The flag is set as the move is requested, after the samples are written. The export
            // has to notice it before publishing the project, and must not leave "Late_Media"
            // behind.
            if (operation == "moveNoReplace" && path.filename() == "Late_Media")
                cancel.store (true);
        };
        EXPECT_EQ (scene.run (t.target, scene.twoSamples(), std::string ("Late") + t.extension, &cancel, fileSystem), cancelled);
        EXPECT_EQ (namesIn (scene.out), Names {}) << t.extension;
    }

    // While QuillmereYamaha works on the spool: the tool is killed.
    // It marks that it works with a file named as its temporaries are.
    const std::string working = ".quillmere-" + std::string (32, 'a');
    // The script puts its marker in the folder of its second argument, where the watcher finds it,
    // then sleeps. The tool would go on for 30 seconds unless the cancel ended it.
    const test::YamahaStandIn slowTool ("touch \"$(dirname \"$2\")/" + working + "\"; sleep 30");
    ExportScene scene;
    std::atomic<bool> cancel { false };
    const CancelWhenSeen watcher (cancel, scene.out, working);
    EXPECT_EQ (scene.run (yamahaLibraryTarget, scene.twoSamples(), "Slow.X7L", &cancel), cancelled);
    EXPECT_EQ (namesIn (scene.out), Names {});
}

TEST (InstrumentExport, AFailingOrCrashingYamahaToolPublishesNothing)
{
    struct Case
    {
        std::string script;
        std::string message;
    };
    // The first script writes a library and then kills its own shell, so output from a tool that
    // crashed must not be published. The second shows that what the tool prints to its error
    // stream reaches the person after "Yamaha export: ". The third exits normally, yet its library
    // is refused as incomplete.
    const Case cases[] = {
        { test::standInLibrary ("2", 4096) + "kill -SEGV $$", "Yamaha export: QuillmereYamaha crashed (signal 11)." },
        { "echo 'Library exceeds 1 GiB development limit' >&2; exit 1", "Yamaha export: Library exceeds 1 GiB development limit" },
        { test::standInLibrary ("2", 128), "Yamaha helper returned an incomplete library." },
        { "", "Yamaha helper is missing from this build." },
    };
    for (const auto& c : cases)
    {
        const test::YamahaStandIn tool (c.script);
        ExportScene scene;
        EXPECT_EQ (scene.run (yamahaLibraryTarget, scene.twoSamples(), "Piano.X7L"), c.message);
        EXPECT_EQ (namesIn (scene.out), Names {}) << c.message;
    }
}

TEST (InstrumentExport, SomethingCreatedMeanwhileIsNeverTouched)
{
    // The output appears between the checks and the publishing move.
    {
        ExportScene scene;
        test::FaultyFileSystem fileSystem;
        // The hook runs before the operation it is told of. The export's own check for an existing
        // output has passed by then, so only a move that refuses to replace can save the other
        // file.
        fileSystem.onCall = [&] (const std::string& operation, const fs::path& path)
        {
            if (operation == "moveNoReplace" && path.filename() == "Race.dspreset")
                std::ofstream (scene.out / "Race.dspreset") << "theirs";
        };
        const auto message = scene.run (decentSamplerTarget, scene.twoSamples(), "Race.dspreset", nullptr, fileSystem);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the system's reason after it open.
        EXPECT_EQ (message.rfind ("Cannot create new output; existing files are preserved: ", 0), 0u) << message;
        EXPECT_EQ (namesIn (scene.out), Names { "Race.dspreset" }); // this export's media folder went too
        EXPECT_EQ (test::readAllBytes (scene.out / "Race.dspreset"), (std::vector<uint8_t> { 't', 'h', 'e', 'i', 'r', 's' }));
    }

    // The media folder appears between its check and the move that puts it in place.
    for (const bool empty : { false, true })
    {
        ExportScene scene;
        test::FaultyFileSystem fileSystem;
        fileSystem.onCall = [&] (const std::string& operation, const fs::path& path)
        {
            if (operation == "moveNoReplace" && path.filename() == "Race_Media")
            {
                // Both a filled and an empty folder are tried because a plain POSIX rename may
                // replace an empty directory: a move relying on that would pass the filled case
                // and still destroy the empty one.
                fs::create_directory (scene.out / "Race_Media");
                if (! empty)
                    std::ofstream (scene.out / "Race_Media" / "theirs.wav") << "theirs";
            }
        };
        EXPECT_EQ (scene.run (nordProjectTarget, scene.twoSamples(), "Race.nsmpproj", nullptr, fileSystem),
                   "Cannot reserve destination media folder.");
        EXPECT_EQ (namesIn (scene.out), Names { "Race_Media" });
        EXPECT_EQ (namesIn (scene.out / "Race_Media"), empty ? Names {} : Names { "theirs.wav" });
    }

    // A staging folder of the same name already there, another export's
    // that runs, is not this export's to remove.
    {
        ExportScene scene;
        test::FaultyFileSystem fileSystem;
        // Holds the descriptor of the rival's staging folder. A negative value means it has not
        // been made yet, which also keeps the hook from making a second one.
        int twin = -1;
        fileSystem.onCall = [&] (const std::string& operation, const fs::path& path)
        {
            // The name is matched by its prefix and then used whole, so the rival gets exactly the
            // path that the export is about to create.
            if (operation == "createFolder" && path.filename().u8string().rfind (".Quillmere-export-", 0) == 0
                && twin < 0)
            {
                fs::create_directory (path);
                EXPECT_EQ (platform::holdStagingFolder (path, twin), 0);
            }
        };
        EXPECT_EQ (scene.run (soundFontTarget, scene.twoSamples(), "Twin.sf2", nullptr, fileSystem),
                   "Cannot create export staging folder.");
        // An assertion that stops the test, because the next line dereferences the first name and
        // an empty set has none.
        ASSERT_EQ (namesIn (scene.out).size(), 1u);
        EXPECT_EQ (namesIn (scene.out).begin()->rfind (".Quillmere-export-", 0), 0u);
        // Closed only now, so that the folder stays held, as a running export's would be, through
        // the whole run and the checks.
        if (twin >= 0)
            ::close (twin);
    }
}

TEST (InstrumentExport, FileSystemFailuresAreSaidInWords)
{
    // A name longer than the file system takes (255 bytes on the common ones).
    {
        ExportScene scene;
        for (const auto& t : allTargets)
        {
            // 300 letters and an extension make at least 304 bytes, beyond the 255 of common file
            // systems. One scene serves all targets, since none may leave anything.
            const auto file = std::string (300, 'n') + t.extension;
            EXPECT_EQ (scene.run (t.target, { scene.item ("Low") }, file),
                       "The export name is too long for this file system; choose a shorter name.") << t.extension;
        }
        EXPECT_TRUE (namesIn (scene.out).empty());
    }

    // A folder the person may not write to. Root ignores permission bits, so
    // the export runs as an unprivileged user.
    {
        ExportScene scene;
        // The tones are written before the folder changes hands and loses its write permission;
        // the child has only to read them.
        const auto items = scene.twoSamples();
        test::giveToUnprivilegedUser (scene.folder.path());
        ::chmod (scene.out.c_str(), 0555);
        const auto message = test::runInChild ({ true }, [&] { return scene.run (soundFontTarget, items, "Piano.sf2"); });
        ::chmod (scene.out.c_str(), 0755);
        // The system's own reason ends the message, which tells a lack of permission from other
        // failures to write.
        EXPECT_EQ (message, "Cannot write the export in the output folder: Permission denied");
        EXPECT_TRUE (namesIn (scene.out).empty());
    }
}

TEST (InstrumentExport, DecentDesignArtworkMovesWithTheMedia)
{
    ExportScene scene;
    DecentTemplate design;
    design.title = "Boxed";
    // The design in the last argument is what brings the artwork: the exports above pass none, and
    // their media folders hold samples alone.
    exportInstrument (decentSamplerTarget, { scene.item ("Low") }, scene.out / "Boxed.dspreset", {}, nullptr, design);
    EXPECT_EQ (namesIn (scene.out / "Boxed_Media"), (Names { "Low.wav", decentArtworkFileName }));
}
}
