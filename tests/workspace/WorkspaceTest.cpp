/*
 * Drives a Workspace the way a user would, by calling its controls' callbacks, key presses, list
 * clicks and file drops, then checks the rows, list lines, status text and Session state that
 * result. Most tests share one fixture, which owns the Session, a temporary folder and the
 * Workspace. A typical test clicks "Multisamples", writes small recordings, scans them and reads
 * the outcome back through the access struct. Jobs run on a worker thread, so a test has to finish
 * the job before it looks at rows or status. Where a busy page is wanted, it is faked with a
 * blocked job or with the library-saving flag.
 */
#include "workspace/Workspace.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "library/BrumeLibrary.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/ThreadStartFault.h"
#include "tests/workspace/WorkspacePageFixture.h"
#include "tests/workspace/WorkspaceTestAccess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <tuple>

namespace quillmere
{
namespace
{
using Access = WorkspaceTestAccess;
using Entries = std::vector<BatchListEntry>;

using test::toFile;

// The stream closes on return, so the file is complete on disk before a scan can open it. Binary
// mode keeps the bytes as given.
void writeBytes (const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out << bytes;
}

// Adds a known sample folder to the page fixture. Row numbers and list lines in the tests below
// depend on these exact file names, so adding or renaming a file here shifts the indices they use.
struct WorkspaceFixture : test::WorkspacePageFixture
{
    /** The generated folder of the scan tests: two piano layers of C3 (one in
        a subfolder), an AIFF bass, an upper-case ".WAV" whose sampler chunk
        names C3, a recording without a note, a text file and a WAV that is
        not audio. Scanned, the rows are (by full path): 0 Bass_E1.aif,
        1 Pad.WAV, 2 Piano_C3_V1.wav, 3 Texture.wav, 4 broken.wav,
        5 soft/Piano_C3_V2.wav; the list shows {0, 40}, the C3 header, 3, 4. */
    std::filesystem::path makeSampleFolder()
    {
        // Later tests reach the folder again as folder / "samples", so the name has to stay the
        // same.
        const auto samples = folder / "samples";
        std::filesystem::create_directories (samples / "soft");
        test::writeTestWav (samples / "Piano_C3_V1.wav", 4410, test::steadyTone);
        test::writeTestWav (samples / "soft" / "Piano_C3_V2.wav", 4410, test::steadyTone);
        test::writeTestAiff (samples / "Bass_E1.aif", 4410, test::steadyTone);
        // No note in the name and a stored loop of 1000 to 3000 within 4410 frames: this is the
        // one recording that shows root key and loop being read from the file itself.
        test::writeTestWav (samples / "Pad.WAV", 4410, test::steadyTone, test::StoredLoop { 1000, 3000 });
        test::writeTestWav (samples / "Texture.wav", 4410, test::steadyTone);
        writeBytes (samples / "junk.txt", "not audio");
        // The extension gets it into the scan and decoding then fails, which is how the tests
        // obtain a row with an error status.
        writeBytes (samples / "broken.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk");
        return samples;
    }

    // Returns bare file names in row order, without folders, so a recording in "soft" looks like
    // one at the top level.
    std::vector<std::string> rowNames()
    {
        std::vector<std::string> names;
        for (const auto& row : Access::rows (workspace))
            names.push_back (row.file.getFileName().toStdString());
        return names;
    }
};
} // namespace

// Nothing is clicked first: this is the state right after construction, when the editor covers the
// whole page and the batch controls exist but are hidden.
TEST_F (WorkspaceFixture, StartsOnTheSinglePage)
{
    EXPECT_FALSE (Access::multisamplesShown (workspace));
    EXPECT_TRUE (control ("editor").isVisible());
    EXPECT_EQ (control ("editor").getBounds(), workspace.getLocalBounds());
    EXPECT_TRUE (control ("Multisamples").isVisible());
    EXPECT_FALSE (control ("Single").isVisible());
    EXPECT_FALSE (control ("Previous").isVisible());
    for (const auto* name : { "Import Library...", "Add Files...", "Analyze All", "rows", "destination", "Play" })
        EXPECT_FALSE (control (name).isVisible()) << name;
    EXPECT_EQ (Access::status (workspace),
               "Add files or drop a folder. Analyze proposes changes; export writes new copies.");

    // "Multisamples" sits on the editor's top bar and scales with it.
    EXPECT_EQ (control ("Multisamples").getBounds(), juce::Rectangle<int> (1270, 12, 105, 36));
    workspace.setSize (1280, 800);
    // The two axes scale separately. Across, 1280 / 1586 is about 0.807, so 1270 becomes 1024 and
    // 105 becomes 84. Down, 12 becomes 10 and 36 becomes 30, a factor of 800 / 960.
    EXPECT_EQ (control ("Multisamples").getBounds(), juce::Rectangle<int> (1024, 10, 84, 30));
    EXPECT_EQ (control<juce::Button> ("Multisamples").getButtonText(), "Multisamples");
}

TEST_F (WorkspaceFixture, SwitchesPages)
{
    // Loaded before the switch, so that the way back to Single has a sample to restore.
    test::loadAndWait (session, test::writeTestWav (folder / "Single.wav", 4410, test::steadyTone));
    click ("Multisamples");
    ASSERT_TRUE (Access::multisamplesShown (workspace));
    EXPECT_FALSE (control ("editor").isVisible());
    for (const auto* name : { "Single", "Multisamples", "Import Library...", "Add Files...", "Add Folder...",
                              "Analyze All", "rows", "destination", "Play", "min loop", "Normalize All" })
        EXPECT_TRUE (control (name).isVisible()) << name;
    // Tempo, meter and bars stay hidden because the loop mode is not yet Rhythm.
    for (const auto* name : { "tempo", "meter", "bars", "Previous", "Next", "Save & Return to Library" })
        EXPECT_FALSE (control (name).isVisible()) << name;
    EXPECT_EQ (control ("Multisamples").getBounds(), juce::Rectangle<int> (1586 - 225, 16, 190, 32));
    EXPECT_EQ (control ("Single").getBounds(), juce::Rectangle<int> (1586 - 340, 16, 105, 32));
    // The "primary" property marks the button of the page being shown, and it has to move to the
    // other button on each switch.
    EXPECT_TRUE ((bool) control ("Multisamples").getProperties()["primary"]);
    EXPECT_FALSE ((bool) control ("Single").getProperties()["primary"]);

    // The list stretches with the window.
    EXPECT_EQ (control ("rows").getBounds(), juce::Rectangle<int> (28, 342, 1530, 406));
    workspace.setSize (1280, 800);
    // The list keeps its side margins of 28 pixels: 1586 - 56 = 1530 and 1280 - 56 = 1224. Its
    // height gives up exactly what the window loses, 406 - 160 = 246.
    EXPECT_EQ (control ("rows").getBounds().getWidth(), 1224);
    EXPECT_EQ (control ("rows").getBounds().getHeight(), 246);
    EXPECT_EQ (control ("Export All...").getBounds(), juce::Rectangle<int> (1280 - 255, 800 - 78, 227, 36));

    // Rhythm shows tempo, meter and bars, the tempo where the minimum loop was.
    auto& mode = control<juce::ComboBox> ("loop mode");
    // Selecting without a notification and then calling onChange by hand runs the handler once, at
    // a known point, instead of leaving it to the message loop.
    mode.setSelectedId (2, juce::dontSendNotification);
    mode.onChange();
    EXPECT_TRUE (control ("tempo").isVisible());
    EXPECT_TRUE (control ("meter").isVisible());
    EXPECT_TRUE (control ("bars").isVisible());
    EXPECT_FALSE (control ("min loop").isVisible());
    EXPECT_EQ (control ("tempo").getBounds(), control ("min loop").getBounds());
    mode.setSelectedId (1, juce::dontSendNotification);
    mode.onChange();
    EXPECT_FALSE (control ("tempo").isVisible());
    EXPECT_TRUE (control ("min loop").isVisible());

    // Back on Single, the editor gets its own sample back.
    session.replaceState (SampleState());
    // The Session was emptied just above, so "Single.wav" can come back only from the state the
    // Workspace put aside when it left the Single page.
    click ("Single");
    EXPECT_FALSE (Access::multisamplesShown (workspace));
    EXPECT_TRUE (control ("editor").isVisible());
    EXPECT_FALSE (control ("Single").isVisible());
    EXPECT_TRUE ((bool) control ("Single").getProperties()["primary"]);
    const auto back = session.snapshot();
    ASSERT_NE (back.file, nullptr);
    EXPECT_EQ (back.file->path.filename(), "Single.wav");

    // "Single" again changes nothing in the Session.
    const auto revision = back.revision;
    click ("Single");
    // An unchanged revision shows that the second click did not install the kept state again,
    // which would overwrite whatever the Session holds by then.
    EXPECT_EQ (session.snapshot().revision, revision);
}

TEST_F (WorkspaceFixture, AnalysisOptionsFromTheControls)
{
    auto& meter = control<juce::ComboBox> ("meter");
    auto& bars = control<juce::ComboBox> ("bars");
    struct Case { int meterId, beats, noteValue, barsId, barCount; };
    // Bars ids 1 to 4 stand for 1, 2, 4 and 8 bars. Id 0 leaves a combo box without a selection,
    // and the options then fall back to one bar, or to 2/4 for the meter.
    const Case cases[] = { { 1, 2, 4, 1, 1 }, { 2, 3, 4, 2, 2 }, { 3, 4, 4, 3, 4 }, { 4, 6, 8, 4, 8 },
                           { 5, 7, 8, 0, 1 }, { 0, 2, 4, 1, 1 } };
    for (const auto& c : cases)
    {
        // No callback is needed, because currentAnalysisOptions reads the controls at the moment
        // it is called.
        meter.setSelectedId (c.meterId, juce::dontSendNotification);
        bars.setSelectedId (c.barsId, juce::dontSendNotification);
        const auto o = workspace.currentAnalysisOptions();
        EXPECT_EQ (o.analysis.beatsPerBar, c.beats) << c.meterId;
        EXPECT_EQ (o.analysis.noteValue, c.noteValue) << c.meterId;
        EXPECT_EQ (o.analysis.bars, c.barCount) << c.barsId;
    }

    auto o = workspace.currentAnalysisOptions();
    EXPECT_TRUE (o.trim);
    EXPECT_TRUE (o.findLoop);
    EXPECT_TRUE (o.bounds.gate);
    EXPECT_EQ (o.bounds.gateThresholdDb, -45.0);
    EXPECT_EQ (o.bounds.minimumSilenceMs, 80.0);
    // The mode is the combo box id less one: the default id 1 gives 0, and Rhythm, id 2, gives 1
    // further down.
    EXPECT_EQ (o.analysis.mode, 0);
    EXPECT_EQ (o.analysis.bpm, 120.0);
    EXPECT_EQ (o.analysis.targetLoopSeconds, 0.0);

    control<juce::ToggleButton> ("Remove Silence").setToggleState (false, juce::dontSendNotification);
    control<juce::ToggleButton> ("Find Loop").setToggleState (false, juce::dontSendNotification);
    control<juce::ComboBox> ("loop mode").setSelectedId (2, juce::dontSendNotification);
    control<juce::Slider> ("tempo").setValue (90.5, juce::dontSendNotification);
    control<juce::Slider> ("min loop").setValue (2.5, juce::dontSendNotification);
    o = workspace.currentAnalysisOptions();
    EXPECT_FALSE (o.trim);
    EXPECT_FALSE (o.findLoop);
    EXPECT_FALSE (o.bounds.gate);
    EXPECT_EQ (o.analysis.mode, 1);
    EXPECT_EQ (o.analysis.bpm, 90.5);
    // The minimum loop is passed on even in Rhythm mode, where its slider is hidden; the options
    // carry both values whatever the mode.
    EXPECT_EQ (o.analysis.targetLoopSeconds, 2.5);

    // Zero is a value with a meaning of its own here, an automatic minimum, so the slider shows
    // words instead of "0.0 s".
    EXPECT_EQ (control<juce::Slider> ("min loop").getTextFromValue (0.0), "Auto min");
    EXPECT_EQ (control<juce::Slider> ("min loop").getTextFromValue (2.5), "2.5 s");
}

TEST_F (WorkspaceFixture, ScansAFolderIntoGroupedRows)
{
    click ("Multisamples");
    const auto samples = makeSampleFolder();
    scan ({ samples });

    // Sorted by path (upper case first), each once; the text file is ignored.
    ASSERT_EQ (rowNames(), (std::vector<std::string> { "Bass_E1.aif", "Pad.WAV", "Piano_C3_V1.wav", "Texture.wav",
                                                        "broken.wav", "Piano_C3_V2.wav" }));
    const auto rows = Access::rows (workspace);
    // Row 4 is left out because broken.wav could not be decoded; its fields are checked separately
    // below.
    for (size_t i : { 0u, 1u, 2u, 3u, 5u })
    {
        EXPECT_EQ (rows[i].status, "Not analyzed") << i;
        EXPECT_EQ (rows[i].sampleRate, 44100.0) << i;
        EXPECT_EQ (rows[i].lengthFrames, 4410) << i;
        // A SHA-256 is 32 bytes, so 64 hexadecimal digits.
        EXPECT_EQ (rows[i].sourceSha256.size(), 64u) << i;
        EXPECT_EQ (rows[i].overview.size(), 768u) << i;
        EXPECT_GT (rows[i].peakLevel, 0.0) << i;
        EXPECT_EQ (rows[i].state.file, nullptr) << i; // rows keep no decoded audio
        EXPECT_TRUE (rows[i].checked) << i;
        EXPECT_FALSE (rows[i].hasResult) << i;
        EXPECT_EQ (rows[i].state.name, rows[i].file.getFileNameWithoutExtension().toStdString()) << i;
    }
    EXPECT_EQ (rows[0].formatName, "AIFF");
    // Notes are counted with C3 as 60. E1 lies two octaves lower and four semitones up: 60 - 24 +
    // 4 = 40.
    EXPECT_EQ (rows[0].hints.rootKey, 40);
    EXPECT_EQ (rows[2].hints.rootKey, 60);
    EXPECT_EQ (rows[2].hints.velocityLayer, 1);
    EXPECT_EQ (rows[5].hints.velocityLayer, 2);
    EXPECT_EQ (rows[1].hints.rootKey, 60); // from the sampler chunk
    EXPECT_FALSE (rows[3].hints.rootKey.has_value());
    // What the file stores is read; nothing is searched or trimmed.
    EXPECT_TRUE (rows[1].hasEmbeddedLoop);
    EXPECT_TRUE (rows[1].state.hasLoop);
    EXPECT_EQ (rows[1].state.loop.loopStart, 1000);
    EXPECT_FALSE (rows[1].state.trim);
    EXPECT_EQ (rows[1].state.analysisResult, nullptr);

    EXPECT_EQ (rows[4].status.rfind ("Error: ", 0), 0u) << rows[4].status;
    // "Error: " is seven characters long, so a longer status proves that a reason follows the
    // prefix.
    EXPECT_GT (rows[4].status.size(), 7u);
    EXPECT_EQ (rows[4].sampleRate, 0.0);
    EXPECT_TRUE (rows[4].sourceSha256.empty());

    // The broken file counts towards the job, since it was tried and got a row. The text file was
    // dropped before counting.
    EXPECT_EQ (Access::jobDone (workspace), 6);
    EXPECT_EQ (Access::jobTotal (workspace), 6);
    // An entry is a row index and a root key. Row index -1 marks a group header and root key -1 a
    // recording without a note. Rows 1, 2 and 5 share key 60 and are folded into one header, while
    // the lone E1 gets no header, so six rows make four lines.
    EXPECT_EQ (Access::entries (workspace), (Entries { { 0, 40 }, { -1, 60 }, { 3, -1 }, { 4, -1 } }));
    EXPECT_EQ (Access::selectedRow (workspace), 0); // the first line is selected for the new rows
    EXPECT_EQ (Access::status (workspace), "Ready. Select a sample and press Space, or click a waveform to review.");
    EXPECT_EQ (workspace.getNumRows(), 4);
    EXPECT_EQ (workspace.getNameForRow (1), "C3 sample group - click to expand or collapse");
    EXPECT_EQ (workspace.getNameForRow (0), "Bass_E1.aif - Not analyzed");
    // A line past the end gives an empty name, so a caller with an outdated line number gets an
    // answer and no failure.
    EXPECT_EQ (workspace.getNameForRow (9), "");
    EXPECT_TRUE (workspace.hasUnexportedResults() == false);

    // A file already listed adds nothing but still counts; an upper-case
    // path is another file on this system.
    scan ({ samples / "Pad.WAV", samples / "Bass_E1.aif", samples / "Bass_E1.aif" });
    EXPECT_EQ (Access::rows (workspace).size(), 6u);
    // Three paths were given, but the repeated one is merged before counting, so the total is 2.
    EXPECT_EQ (Access::jobDone (workspace), 2);
    EXPECT_EQ (Access::jobTotal (workspace), 2);

    std::filesystem::copy_file (samples / "Pad.WAV", samples / "PAD.WAV");
    scan ({ samples / "PAD.WAV", samples / "junk.txt", folder / "missing.wav" });
    EXPECT_EQ (rowNames().size(), 7u);
    // New rows go to the end and the list as a whole is not sorted again: by path, "PAD.WAV" would
    // come before "Pad.WAV". The text file and the missing file add no row.
    EXPECT_EQ (rowNames().back(), "PAD.WAV");
}

TEST_F (WorkspaceFixture, CompletionTextIsWrittenOncePerJob)
{
    click ("Multisamples");
    // A scan of nothing still runs as a job, and so ends with the usual completion text.
    scan ({});
    EXPECT_EQ (Access::status (workspace), "Ready. Select a sample and press Space, or click a waveform to review.");
    EXPECT_TRUE (Access::rows (workspace).empty());

    // A later tick leaves a status of someone else alone.
    workspace.addFiles ({}); // starts a job
    Access::finishJob (workspace);
    Access::startJob (workspace, [] {});
    Access::finishJob (workspace);
    EXPECT_EQ (Access::status (workspace), "Ready. Select a sample and press Space, or click a waveform to review.");

    // A job's own message replaces the completion text in the same tick.
    Access::startJob (workspace, [] { throw std::runtime_error ("Disk on fire"); });
    // An exception that leaves the job is caught on the worker, and its text becomes the status at
    // the next tick.
    Access::finishJob (workspace);
    EXPECT_EQ (Access::status (workspace), "Disk on fire");
    // One more tick, to show that the completion text does not arrive late and cover the error.
    workspace.timerCallback();
    EXPECT_EQ (Access::status (workspace), "Disk on fire");

    // Starting right after the previous job ended joins its thread first.
    Access::startJob (workspace, [] {});
    // Whether the first job has already ended at this point depends on timing, so only the end
    // state is checked.
    Access::startJob (workspace, [] {});
    Access::finishJob (workspace);
    EXPECT_FALSE (workspace.isBusy());
}

TEST_F (WorkspaceFixture, CancelKeepsWhatWasDone)
{
    click ("Multisamples");
    // Holds the job open until the test lets go, which makes the busy state certain instead of a
    // race. The worker reads this local by reference, so the job must be finished before the test
    // returns; an ASSERT in between could return too early.
    std::atomic<bool> release { false };
    Access::startJob (workspace, [&release] { while (! release) std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
    // The tick brings the enabled states of the controls in line with the running job.
    workspace.timerCallback();
    EXPECT_TRUE (workspace.isBusy());
    EXPECT_TRUE (control ("Cancel").isEnabled());
    EXPECT_FALSE (control ("Add Files...").isEnabled());
    EXPECT_FALSE (control ("Single").isEnabled());
    EXPECT_FALSE (workspace.isInterestedInFileDrag ({ "/tmp/a.wav" }));

    // Commands are refused silently while busy.
    workspace.addFiles ({ toFile (makeSampleFolder()) });
    click ("Cancel");
    // Released only after Cancel was clicked, so the request reaches a job that is still running.
    // The job never looks at the request, yet the page reports it as cancelled when it ends.
    release = true;
    Access::finishJob (workspace);
    EXPECT_EQ (Access::status (workspace), "Cancelled. Completed results remain available.");
    // Also shows that the addFiles call made while busy was refused and not queued for later.
    EXPECT_TRUE (Access::rows (workspace).empty());
    EXPECT_FALSE (control ("Cancel").isEnabled());
    EXPECT_TRUE (control ("Add Files...").isEnabled());

    // A scan cancelled before it starts adds nothing.
    Access::cancel (workspace);
    Access::scanHere (workspace, { toFile (folder / "samples") });
    // The folder does exist, written by makeSampleFolder above, so the empty list is due to the
    // cancel.
    EXPECT_TRUE (Access::rows (workspace).empty());
}

TEST_F (WorkspaceFixture, FolderWalkErrorStopsTheScan)
{
    // A folder nested deeper than the system's longest path: the walk cannot
    // open it, which is no permission problem and so no folder to skip.
    const auto top = folder / "deep";
    std::filesystem::create_directories (top);
    test::writeTestWav (top / "A_C3.wav", 441, test::steadyTone);
    // Each name is within the usual limit of 255 bytes, but 25 levels of 200 characters and a
    // separator come to 5025, more than Linux's 4096 for a path.
    const std::string segment (200, 'd');
    int fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (fd, 0);
    for (int i = 0; i < 25; ++i)
    {
        // Created and opened relative to the parent's descriptor, because a full path would hit
        // the very limit the test is after.
        ASSERT_EQ (::mkdirat (fd, segment.c_str(), 0700), 0);
        const int next = ::openat (fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
        ::close (fd);
        ASSERT_GE (next, 0);
        fd = next;
    }
    ::close (fd);

    click ("Multisamples");
    scan ({ top });
    EXPECT_TRUE (Access::status (workspace).startsWith ("Folder scan stopped: ")) << Access::status (workspace);
    // A_C3.wav at the top is readable, yet it is not listed either: a stopped walk adds no rows at
    // all.
    EXPECT_TRUE (Access::rows (workspace).empty());

    // The nest is too deep for the usual removal.
    fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY);
    // Keeps a descriptor for each level, since the deep folders cannot be named by a path when
    // they are removed.
    std::vector<int> chain { fd };
    for (int i = 0; i < 25; ++i)
        chain.push_back (::openat (chain.back(), segment.c_str(), O_RDONLY | O_DIRECTORY));
    // Works from the deepest level up, because a directory must be empty to be removed. Each step
    // closes the child's descriptor and then removes the child through its parent; the top
    // descriptor is closed last.
    for (int i = 24; i >= 0; --i)
    {
        ::close (chain[(size_t) i + 1]);
        ::unlinkat (chain[(size_t) i], segment.c_str(), AT_REMOVEDIR);
    }
    ::close (fd);
}

TEST_F (WorkspaceFixture, ArrowKeysMoveTheSelection)
{
    click ("Multisamples");
    // An empty list: the key is used and nothing happens.
    EXPECT_TRUE (Access::press (workspace, juce::KeyPress (juce::KeyPress::downKey), &workspace));
    EXPECT_TRUE (Access::press (workspace, juce::KeyPress (juce::KeyPress::upKey), &workspace));
    EXPECT_EQ (control<juce::ListBox> ("rows").getSelectedRow (0), -1);

    scan ({ makeSampleFolder() });
    auto& list = control<juce::ListBox> ("rows");
    // The scan selects the first line by itself, so the selection is cleared to see where the
    // first Down lands.
    list.deselectAllRows();
    Access::pressDown (workspace);
    EXPECT_EQ (list.getSelectedRow (0), 0);
    Access::pressUp (workspace);
    EXPECT_EQ (list.getSelectedRow (0), 0);
    for (int i = 0; i < 6; ++i)
        Access::pressDown (workspace);
    EXPECT_EQ (list.getSelectedRow (0), 3);
    EXPECT_EQ (list.getNumSelectedRows(), 1);

    // Fields that step with the arrows keep them; modifiers are not ours.
    EXPECT_FALSE (Access::press (workspace, juce::KeyPress (juce::KeyPress::upKey), &control ("tempo")));
    EXPECT_FALSE (Access::press (workspace, juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0),
                                 &workspace));
    EXPECT_EQ (list.getSelectedRow (0), 3);
    EXPECT_FALSE (Access::press (workspace, juce::KeyPress ('a'), &workspace));
}

TEST_F (WorkspaceFixture, ListClicksExpandGroupsAndToggleChecks)
{
    click ("Multisamples");
    scan ({ makeSampleFolder() });
    auto& list = control<juce::ListBox> ("rows");
    const auto clickAt = [&] (int line, int x, int y)
    {
        // Built by hand because no real mouse is involved. The page decides from the position what
        // was hit: in the calls below, x = 20 is on the check box and x = 100 is beside it.
        const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, (float) y },
                                             juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                             &list, &list, juce::Time(), { (float) x, (float) y }, juce::Time(), 1, false);
        workspace.listBoxItemClicked (line, event);
    };

    clickAt (1, 200, 40); // the C3 header
    // Layers V1 and V2, then the recording whose layer is unknown.
    EXPECT_EQ (Access::entries (workspace),
               (Entries { { 0, 40 }, { -1, 60 }, { 2, 60 }, { 5, 60 }, { 1, 60 }, { 3, -1 }, { 4, -1 } }));
    clickAt (1, 10, 40);
    // A second click on the header folds the group again, even at the far left, where a
    // recording's line has its check box.
    EXPECT_EQ (Access::entries (workspace).size(), 4u);

    // Skip, then the check box restores the status.
    list.selectRow (0);
    click ("Skip");
    auto rows = Access::rows (workspace);
    EXPECT_TRUE (rows[0].skipped);
    EXPECT_FALSE (rows[0].checked);
    EXPECT_EQ (rows[0].status, "Skipped");
    clickAt (0, 20, 45);
    rows = Access::rows (workspace);
    EXPECT_TRUE (rows[0].checked);
    EXPECT_FALSE (rows[0].skipped);
    // The status from before the skip is worked out again from the row, which has no result and so
    // reads "Not analyzed".
    EXPECT_EQ (rows[0].status, "Not analyzed");
    clickAt (0, 20, 45); // unchecking leaves the status
    rows = Access::rows (workspace);
    EXPECT_FALSE (rows[0].checked);
    EXPECT_EQ (rows[0].status, "Not analyzed");

    // Clicks elsewhere in the info column only select.
    clickAt (0, 100, 45);
    EXPECT_FALSE (Access::rows (workspace)[0].checked);

    // Busy: clicks are dropped.
    Access::setLibrarySaving (workspace, true);
    // The library-saving flag makes the page busy without a thread, so the click can be tested
    // with nothing running.
    clickAt (1, 200, 40);
    EXPECT_EQ (Access::entries (workspace).size(), 4u);
    Access::setLibrarySaving (workspace, false);
}

TEST_F (WorkspaceFixture, BatchCommandsWithoutAJob)
{
    click ("Multisamples");
    scan ({ makeSampleFolder() });

    // Skip a row, give another a result; Analyze All leaves the skipped one out.
    auto& list = control<juce::ListBox> ("rows");
    list.selectRow (2); // Texture.wav
    ASSERT_EQ (Access::selectedRow (workspace), 3);
    click ("Skip");
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        // The skipped row gets a result so that un-skipping it later has to derive a status from
        // that result and not just fall back to "Not analyzed".
        rows[3].hasResult = true;
        rows[3].state.analysisResult = std::make_shared<LoopAnalysisResult> (LoopAnalysisResult { {}, "", false, true });
        rows[2].checked = false;
    });
    click ("Analyze All");
    Access::finishJob (workspace);
    auto rows = Access::rows (workspace);
    EXPECT_FALSE (rows[3].checked);
    // Row 2 was unchecked but not skipped, so Analyze All checks it again. Row 3 stays out because
    // of the skip.
    EXPECT_TRUE (rows[2].checked);

    // Select All un-skips with the row's analysis status; Select None clears.
    click ("Select All");
    rows = Access::rows (workspace);
    EXPECT_TRUE (rows[3].checked);
    EXPECT_FALSE (rows[3].skipped);
    EXPECT_EQ (rows[3].status, "Manual loop");
    EXPECT_TRUE (workspace.hasUnexportedResults());
    click ("Select None");
    for (const auto& row : Access::rows (workspace))
        EXPECT_FALSE (row.checked);

    // Remove Selected with nothing checked still empties the editor and the
    // normalize undo, and selects the first row.
    Access::normalizeUndoGains (workspace) = { 1.0 };
    list.deselectAllRows();
    click ("Remove Selected");
    EXPECT_EQ (Access::rows (workspace).size(), 6u);
    EXPECT_TRUE (Access::normalizeUndoGains (workspace).empty());
    // This is the status of a Session without a sample, which shows that the editor was emptied.
    EXPECT_EQ (session.snapshot().status, "Open or drop a WAV / AIFF file");
    EXPECT_EQ (Access::selectedRow (workspace), 0);

    // Checked rows go, the others keep their order.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        rows[0].checked = true;
        rows[2].checked = true;
    });
    click ("Remove Selected");
    // The former rows 1, 3, 4 and 5 move up to 0, 1, 2 and 3. Anything that held a row index
    // across a removal now points to another recording.
    EXPECT_EQ (rowNames(), (std::vector<std::string> { "Pad.WAV", "Texture.wav", "broken.wav", "Piano_C3_V2.wav" }));
    // The first row is revealed: its group opens.
    EXPECT_EQ (Access::entries (workspace), (Entries { { -1, 60 }, { 3, 60 }, { 0, 60 }, { 1, -1 }, { 2, -1 } }));
    EXPECT_EQ (Access::selectedRow (workspace), 0);
}

TEST_F (WorkspaceFixture, QuitCheck)
{
    EXPECT_FALSE (workspace.hasUnexportedResults());

    // A modified library counts even without rows.
    Access::instrumentLibrary (workspace).modified = true;
    EXPECT_TRUE (workspace.hasUnexportedResults());
    // Each source of unsaved work is reset before the next is tried, so that every check rests on
    // one cause.
    Access::instrumentLibrary (workspace).modified = false;
    Access::yamahaLibrary (workspace).modified = true;
    EXPECT_TRUE (workspace.hasUnexportedResults());
    Access::yamahaLibrary (workspace).modified = false;

    SampleState edited;
    edited.unsaved = true;
    Access::setSingleState (workspace, edited);
    EXPECT_TRUE (workspace.hasUnexportedResults());
    Access::setSingleState (workspace, SampleState());

    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        rows.resize (2);
        rows[0].file = juce::File ("/tmp/a.wav");
        rows[1].file = juce::File ("/tmp/b.wav");
        // Neither row counts: the first has a result but is exported, the second is edited but has
        // no result. It takes a result without an export, as set below, to hold up quitting.
        rows[0].hasResult = true;
        rows[0].status = "Exported: a.wav";
        rows[1].status = "Edited";
    });
    EXPECT_FALSE (workspace.hasUnexportedResults());
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[1].hasResult = true; });
    EXPECT_TRUE (workspace.hasUnexportedResults());
}

TEST_F (WorkspaceFixture, DropsGoToTheShownPage)
{
    // The Single page asks the editor: one audio file at a time.
    EXPECT_TRUE (workspace.isInterestedInFileDrag ({ "/tmp/a.wav" }));
    EXPECT_FALSE (workspace.isInterestedInFileDrag ({ "/tmp/a.wav", "/tmp/b.wav" }));

    click ("Multisamples");
    EXPECT_TRUE (workspace.isInterestedInFileDrag ({ "/tmp/a.wav", "/tmp/folder" }));
    EXPECT_FALSE (workspace.isInterestedInFileDrag ({}));
    Access::setLibrarySaving (workspace, true);
    EXPECT_FALSE (workspace.isInterestedInFileDrag ({ "/tmp/a.wav" }));
    Access::setLibrarySaving (workspace, false);

    const auto samples = makeSampleFolder();
    // A file and a folder are dropped together; the folder is walked, which brings in the second
    // piano layer.
    workspace.filesDropped ({ toFile (samples / "Piano_C3_V1.wav").getFullPathName(),
                              toFile (samples / "soft").getFullPathName() },
                            400, 400);
    Access::finishJob (workspace);
    EXPECT_EQ (rowNames(), (std::vector<std::string> { "Piano_C3_V1.wav", "Piano_C3_V2.wav" }));
}

// Does without the fixture, because the Workspace has to be destroyed while the Session and the
// folder are still alive. The inner block ends its life first.
TEST (Workspace, DestroyingItDuringAScanWaitsForTheWorker)
{
    test::TempFolder folder;
    // Forty recordings of one second each give the worker enough to do that the Workspace is
    // destroyed in the middle of the scan.
    for (int i = 0; i < 40; ++i)
        test::writeTestWav (folder / ("Tone_" + std::to_string (i) + ".wav"), 44100, test::steadyTone);

    Session session;
    {
        Workspace workspace (&session);
        workspace.addFiles ({ toFile (folder.path()) });
        EXPECT_TRUE (workspace.isBusy());
    }
    // Getting here without a crash or a hang is the result being tested.
    SUCCEED();
}

// Skipped unless the environment names a target, so a normal run renders nothing. It serves for
// looking at the page, and checks little beyond the picture being written.
TEST_F (WorkspaceFixture, WritesASnapshotOfTheMultisamplesPageWhenAsked)
{
    const char* target = std::getenv ("QUILLMERE_WORKSPACE_SNAPSHOT");
    if (target == nullptr)
        GTEST_SKIP() << "set QUILLMERE_WORKSPACE_SNAPSHOT=/path/to/page.png (and optionally "
                        "QUILLMERE_WORKSPACE_FOLDER=/folder/to/scan) to render the Multisamples page";

    std::filesystem::path source;
    if (const char* chosen = std::getenv ("QUILLMERE_WORKSPACE_FOLDER"))
        source = std::filesystem::u8path (chosen);
    else
        source = makeSampleFolder();

    workspace.setVisible (true);
    click ("Multisamples");
    scan ({ source });
    // Analysed and normalised, the first group open and its first recording
    // selected, as a musician would leave the set after a look.
    click ("Analyze All");
    Access::finishJob (workspace);
    click ("Normalize All");
    // Opens the first group header and leaves the loop at once, because expanding changes the list
    // being walked.
    for (const auto& entry : Access::entries (workspace))
        if (entry.rowIndex < 0)
        {
            Access::expand (workspace, entry.rootKey);
            break;
        }
    const auto& entries = Access::entries (workspace);
    for (size_t line = 0; line < entries.size(); ++line)
        if (entries[line].rowIndex >= 0 && line > 0 && entries[line - 1].rowIndex < 0)
        {
            control<juce::ListBox> ("rows").selectRow ((int) line);
            break;
        }
    // One tick brings the controls up to date, since no timer runs between here and the picture.
    workspace.timerCallback();
    ASSERT_TRUE (test::writeSnapshot (workspace, target));

    // The selected recording open for review in the editor, when asked for.
    if (const char* review = std::getenv ("QUILLMERE_WORKSPACE_REVIEW_SNAPSHOT"))
    {
        click ("Review Selected");
        Access::finishJob (workspace);
        workspace.timerCallback();
        ASSERT_TRUE (test::writeSnapshot (workspace, review));
    }
}
} // namespace quillmere

namespace quillmere
{
TEST_F (WorkspaceFixture, ButtonsLeaveFocusAndKeysToThePage)
{
    // Every button outside the editor gives the keys back to the page.
    for (const auto& [name, c] : Access::controls (workspace))
        if (auto* button = dynamic_cast<juce::Button*> (c))
            EXPECT_FALSE (button->getWantsKeyboardFocus()) << name;
    // The page itself must be able to take the focus, or the keys the buttons give up would reach
    // nobody.
    EXPECT_TRUE (workspace.getWantsKeyboardFocus());

    click ("Multisamples");
    // Space is the page's, once per press; a text field keeps it.
    const juce::KeyPress space (juce::KeyPress::spaceKey);
    EXPECT_TRUE (Access::press (workspace, space, &workspace));
    EXPECT_TRUE (Access::press (workspace, space, &workspace)); // auto-repeat
    // Reports that the key was let go, which ends the auto-repeat; a later Space is then a new
    // press.
    workspace.keyStateChanged (false);
    juce::TextEditor field;
    EXPECT_FALSE (Access::press (workspace, space, &field));
    EXPECT_FALSE (Access::press (workspace, juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0),
                                 &workspace));

    // On the Single page the editor decides.
    click ("Single");
    EXPECT_FALSE (Access::press (workspace, juce::KeyPress (juce::KeyPress::downKey), &workspace));
}
} // namespace quillmere

namespace quillmere
{
TEST_F (WorkspaceFixture, AJobWhoseThreadCannotStartLeavesThePageFree)
{
    click ("Multisamples");
    test::refuseThreadStarts = true;
    workspace.addFiles ({ toFile (makeSampleFolder()) });
    // The switch is shared by the whole test program, so it is turned off straight after the one
    // call that needs it. Left on, it would stop the jobs of later tests too.
    test::refuseThreadStarts = false;

    // A start that fails has to take back the busy state. Otherwise no job would ever end it, and
    // the page would refuse commands for good.
    EXPECT_FALSE (workspace.isBusy());
    EXPECT_TRUE (Access::status (workspace).startsWith ("Could not start the batch job: ")) << Access::status (workspace);
    // A tick must not treat the failed start as a finished job and write the completion text over
    // the message.
    workspace.timerCallback();
    EXPECT_TRUE (Access::status (workspace).startsWith ("Could not start the batch job: "));
    EXPECT_TRUE (control ("Add Files...").isEnabled());

    // The next try works.
    scan ({ folder / "samples" });
    // The recordings were written while the refused call's argument was evaluated, so the second
    // scan finds the complete folder.
    EXPECT_EQ (Access::rows (workspace).size(), 6u);
}
} // namespace quillmere
