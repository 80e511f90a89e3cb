/*
 * Drives the hand-over between the library window and the Multisamples rows in both directions. An
 * open turns a Performance's samples into batch rows through a page job and remembers where they
 * came from; a save sends the rows back through a panel job and moves that origin to the newly
 * stored Performance. The tests share one fixture, which has the window open over "Keys" before
 * each body runs. Opens, saves and alerts finish asynchronously, so a test must end the job, wait
 * or pump messages before it checks the outcome. Refused, cancelled and failed hand-overs are
 * checked for what they leave untouched as well as for the text they show.
 */
#include "workspace/Workspace.h"

#include "core/AudioFileModel.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "library/BrumeLibrary.h"
#include "library/LibraryProject.h"
#include "library/ui/BrumeLibraryBrowser.h"
#include "mapping/ui/ExportNamingPreview.h"
#include "tests/library/ui/LibraryWindowTestSupport.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/Sf2TestWriter.h"
#include "tests/workspace/WorkspaceExportTestAccess.h"
#include "tests/workspace/WorkspacePageFixture.h"
#include "workspace/BatchExport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quillmere
{
namespace
{
using Access = WorkspaceTestAccess;

// Serves as a lookup key as well as text: alert() compares it with the window's name, so a
// reworded title makes answer() fail with "no alert" in each test that replaces rows.
const char* const openQuestion = "Open in Multisamples";
// Expected only after an open that can be saved back. An open made for an export ends with the
// shorter "Loaded Keys." and leaves no origin.
const char* const keysLoaded = "Loaded Keys. Use Save & Return to Library to keep your edits.";

/** The Workspace with the library window open over an instrument library of
    one Performance "Keys" (three samples of one tone over three key zones). */
struct LibraryHandOverFixture : test::WorkspacePageFixture
{
    // As a member of the derived fixture it is destroyed before the base fixture's members, so
    // jobs that still read its sample files have to be over by the end of TearDown.
    test::LibraryMaker maker;

    // The Performance goes into the library before the window is first opened. The assertion is
    // fatal on purpose: googletest skips the test body when SetUp fails fatally, so the tests can
    // use window() without a null check of their own.
    void SetUp() override
    {
        instrumentLibrary().addImportedPerformance (maker.performance ("Keys", 3));
        click ("Multisamples");
        click ("Import Library...");
        ASSERT_NE (window(), nullptr);
    }

    // Runs even when a test stopped at a failed ASSERT, so an alert, menu or naming dialog may
    // still be open here. Those are closed first, then both panels are waited for, because a test
    // may have left a job running in either.
    void TearDown() override
    {
        test::closeModalWindows();
        // The panels' jobs end before the test's folders go.
        test::pumpUntil ([this] { return ! firstPanel().isBusy() && ! secondPanel().isBusy(); });
    }

    BrumeLibrary& instrumentLibrary() { return Access::instrumentLibrary (workspace); }
    BrumeLibrary& yamahaLibrary() { return Access::yamahaLibrary (workspace); }
    LibraryWindow* window() { return Access::libraryWindow (workspace); }
    // Dereferences window() unchecked, which holds because SetUp has already insisted on a window
    // and closing it only hides it.
    BrumeLibraryBrowser& browser() { return window()->getBrowser(); }
    BrumeLibraryPanel& firstPanel() { return browser().getFirstPanel(); }
    BrumeLibraryPanel& secondPanel() { return browser().getSecondPanel(); }

    std::string status() { return Access::status (workspace).toStdString(); }
    // Copies the row texts in row order. Comparing the whole vector therefore checks the number of
    // rows and their order together with the wording.
    std::vector<std::string> statuses()
    {
        std::vector<std::string> texts;
        for (const auto& row : Access::rows (workspace))
            texts.push_back (row.status);
        return texts;
    }

    /** The open alert titled `title`, or null. */
    static juce::AlertWindow* alert (const juce::String& title)
    {
        // Looks only at the alert that topModal returns, so null can mean that another alert is in
        // front as well as that none is open.
        auto* shown = test::topModal<juce::AlertWindow>();
        return shown != nullptr && shown->getName() == title ? shown : nullptr;
    }

    /** The message of the open alert titled `title` (JUCE keeps it only in
        the alert's accessible description, after the title). */
    static std::string message (const juce::String& title)
    {
        // For a description such as "Could not save instrument. Wait for the library operation to
        // finish." this returns the part from "Wait" on. The "no alert" text lets a comparison
        // fail readably where a null pointer would end the run.
        auto* shown = alert (title);
        return shown == nullptr ? std::string ("no alert")
                                : shown->getDescription().fromFirstOccurrenceOf (title + ". ", false, false).toStdString();
    }

    /** Answers the open alert titled `title` as its first (1) or last (0) button would. */
    static void answer (const juce::String& title, int result)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
        // alert unanswered. The checks after a call must therefore not depend on the answer having
        // been given.
        auto* shown = alert (title);
        ASSERT_NE (shown, nullptr) << "no alert " << title;
        // JUCE delivers the result to the alert's callback from the message loop, not from within
        // this call. Without the pumping below, the caller would look at the page before the
        // answer had taken effect.
        shown->exitModalState (result);
        test::pumpMessages();
    }

    /** Opens Performance `index` of the instrument library as its button would. */
    void openFromFirstPanel (size_t index = 0) { firstPanel().openInMultisamples (index); }

    /** Waits until the library panels and the page are free again. */
    void waitForSave()
    {
        // A save runs as a job of the library panel, not as the page's own job, so
        // Access::finishJob is not the thing to wait with here. The page counts as busy from the
        // click until the panel reports back.
        ASSERT_TRUE (test::pumpUntil ([this] { return ! workspace.isBusy(); }));
    }

    /** Presses "Export Instrument..." on Performance 0 of the first panel, as
        its button would, and returns the menu once it is up (null if never). */
    juce::Component* openExportMenu()
    {
        // The callback is given the real button of the panel, as a click would do, and the menu
        // comes up later from the message loop.
        firstPanel().onExportInstrument (0, firstPanel().getButton (BrumeLibraryPanel::PanelButton::exportInstrument));
        juce::Component* menu = nullptr;
        test::pumpUntil ([&menu]
        {
            auto& modal = *juce::ModalComponentManager::getInstance();
            // Index 0 is the frontmost modal component, whatever its type. A dialog left open
            // earlier would be taken for the menu, so callers must have closed the others first.
            menu = modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
            return menu != nullptr;
        });
        return menu;
    }

    /** Scans one recording of the Single page's own into the batch. */
    void scanOwnRecording()
    {
        // The tone is 8820 frames long with a stored loop from 2000 to 6000, which leaves room to
        // move the loop start and see the difference. The size check also requires that the batch
        // was empty before.
        scan ({ test::writeTestWav (folder / "Own_C3.wav", 8820, test::steadyTone, test::StoredLoop { 2000, 6000 }) });
        ASSERT_EQ (Access::rows (workspace).size(), 1u);
    }
};

//==============================================================================
TEST_F (LibraryHandOverFixture, TheWindowIsMadeOnceAndShownAgain)
{
    // The name doubles as the sign of the mode the window is in, which is why later checks compare
    // it after build mode is switched.
    EXPECT_EQ (window()->getName(), "Quillmere - Import Library");
    EXPECT_TRUE (window()->isVisible());
    EXPECT_TRUE (window()->isResizable());
    EXPECT_TRUE (window()->isUsingNativeTitleBar());
    const auto* limits = window()->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1040);
    EXPECT_EQ (limits->getMinimumHeight(), 620);
    EXPECT_EQ (limits->getMaximumWidth(), 1800);
    EXPECT_EQ (limits->getMaximumHeight(), 1100);
    EXPECT_LE (window()->getWidth(), 1100);
    // The height bound allows for the title bar on top of the 720 of the content, since the
    // window's own height may include it.
    EXPECT_LE (window()->getHeight(), 720 + window()->getTitleBarHeight());

    // Build mode retitles the window, and closing it only hides it.
    browser().setBuildMode (true);
    EXPECT_EQ (window()->getName(), "Quillmere - Build Yamaha Library");
    browser().setBuildMode (false);
    EXPECT_EQ (window()->getName(), "Quillmere - Import Library");
    auto* first = window();
    first->closeButtonPressed();
    EXPECT_FALSE (first->isVisible());
    click ("Import Library...");
    // The same pointer means the same window object, so its browser and both panels, with their
    // selection and any running job, outlive a close.
    EXPECT_EQ (window(), first);
    EXPECT_TRUE (first->isVisible());

    // Refused while the page is busy.
    first->setVisible (false);
    // Sets the busy state directly, with no real save behind it. It has to be taken back at the
    // end, as nothing else would clear it.
    Access::setLibrarySaving (workspace, true);
    click ("Import Library...");
    EXPECT_FALSE (first->isVisible());
    Access::setLibrarySaving (workspace, false);
}

TEST_F (LibraryHandOverFixture, OpeningAPerformanceMakesItsSamplesRows)
{
    openFromFirstPanel();
    // Nothing to replace and no native library: nothing is asked.
    EXPECT_EQ (test::topModal<juce::AlertWindow>(), nullptr);
    // The window is hidden as soon as the open is accepted, before the job has delivered any rows.
    // A load that fails later therefore also leaves it hidden.
    EXPECT_FALSE (window()->isVisible());
    Access::finishJob (workspace);

    EXPECT_EQ (statuses(), (std::vector<std::string> { "From Library", "From Library", "From Library" }));
    EXPECT_EQ (status(), keysLoaded);
    for (const auto& row : Access::rows (workspace))
    {
        EXPECT_TRUE (row.hasResult);
        EXPECT_EQ (row.state.file, nullptr); // rows keep no decoded audio
        EXPECT_EQ (row.lengthFrames, 2000);
        EXPECT_FALSE (row.sourceSha256.empty());
        EXPECT_GT (row.peakLevel, 0.0);
        ASSERT_TRUE (row.state.mapping.has_value());
    }
    // Key 72 is the C4 of this program's naming, in which 60 is C3. Row 2 is the highest of the
    // three zones; the lowest has root 48.
    EXPECT_EQ (Access::rows (workspace)[2].state.mapping->root, 72);
    EXPECT_TRUE (Access::multisamplesShown (workspace));
    EXPECT_TRUE (control ("Save & Return to Library").isVisible());
    EXPECT_GE (Access::selectedRow (workspace), 0);
    EXPECT_EQ (Access::openInstrumentName (workspace), "Keys");
    // The origin holds the id of the Performance and is what a later save uses to find the one to
    // replace.
    const auto origin = Access::libraryOrigin (workspace);
    ASSERT_TRUE (origin.has_value());
    EXPECT_EQ (origin->performanceId, instrumentLibrary().performances[0].id);

    // The rows go back to the library as they are.
    const auto items = Access::currentExportItems (workspace);
    ASSERT_EQ (items.size(), 3u);
    // Equal hashes show that the untouched row still names the very recording that the library
    // stored.
    EXPECT_EQ (items[0].sha256, instrumentLibrary().performances[0].samples[0].sha256);

    // A second open replaces them, after asking.
    openFromFirstPanel();
    EXPECT_NE (alert (openQuestion), nullptr);
    answer (openQuestion, 0);
    // Answer 0 must not start a job, so the rows loaded before stay as they are.
    EXPECT_FALSE (Access::jobRunning (workspace));
    openFromFirstPanel();
    answer (openQuestion, 1);
    Access::finishJob (workspace);
    // Three rows, not six: the accepted open replaces the earlier rows and does not append to
    // them.
    EXPECT_EQ (Access::rows (workspace).size(), 3u);
}

//==============================================================================
// "Keys" plays one recording over three zones: its rows share one file.

TEST_F (LibraryHandOverFixture, SampleAssignmentCorrectsTheRowThatWasClicked)
{
    openFromFirstPanel();
    Access::finishJob (workspace);
    // Kept as a copy, because the comparisons below need the mappings from before the edit. The
    // equal files are the point of the test: a lookup by file would find three rows and could
    // change the wrong one.
    const auto before = Access::rows (workspace);
    ASSERT_EQ (before.size(), 3u);
    ASSERT_EQ (before[0].file, before[2].file);
    ASSERT_EQ (before[1].file, before[2].file);

    // Fills in the dialog that is already open and confirms it with result 1. The pumping lets the
    // page apply the values before the lambda returns.
    const auto assign = [] (const char* root, const char* velocity)
    {
        auto* dialog = test::topModal<juce::AlertWindow>();
        ASSERT_NE (dialog, nullptr);
        dialog->getTextEditor ("root")->setText (root);
        dialog->getTextEditor ("velocity")->setText (velocity);
        dialog->exitModalState (1);
        test::pumpMessages();
    };

    Access::editSampleAssignment (workspace, 2);
    EXPECT_EQ (test::topModal<juce::AlertWindow>()->getTextEditorContents ("root"), "C4");
    // F#4 lies six semitones above C4, so the root becomes 72 + 6 = 78. The row's key range
    // shrinks to that one key, and 99 is stored as its recorded velocity.
    assign ("F#4", "99");
    auto rows = Access::rows (workspace);
    for (size_t i : { 0u, 1u })
    {
        EXPECT_EQ (rows[i].state.mapping, before[i].state.mapping) << i;
        EXPECT_FALSE (rows[i].state.recordedAssigned) << i;
    }
    ASSERT_TRUE (rows[2].state.mapping.has_value());
    EXPECT_EQ (rows[2].state.mapping->root, 78);
    EXPECT_EQ (rows[2].state.mapping->lowKey, 78);
    EXPECT_EQ (rows[2].state.mapping->highKey, 78);
    EXPECT_EQ (rows[2].state.recorded, 99);

    // A row that plays another file by the time the dialog answers is left
    // alone, and so is every other row of the file it had.
    Access::editSampleAssignment (workspace, 1);
    const auto other = test::writeTestWav (folder / "Other.wav", 2000, test::steadyTone);
    Access::editRows (workspace, [&other] (std::vector<BatchRow>& r) { r[1].file = test::toFile (other); });
    assign ("G2", "");
    const auto after = Access::rows (workspace);
    // Compares with `rows`, taken after the first assignment, so row 2 has to keep its 78 while
    // the late answer for row 1 changes nothing.
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ (after[i].state.mapping, rows[i].state.mapping) << i;
        EXPECT_EQ (after[i].state.recordedAssigned, rows[i].state.recordedAssigned) << i;
    }
}

TEST_F (LibraryHandOverFixture, AddingTheReviewedRowUpdatesThatRow)
{
    openFromFirstPanel();
    Access::finishJob (workspace);
    const auto before = Access::rows (workspace);
    // Loads row 2 into the session. The job must end before the row number is checked and before
    // the current sample is added back.
    Access::review (workspace, 2);
    Access::finishJob (workspace);
    ASSERT_EQ (Access::reviewRow (workspace), 2);

    Access::addCurrentSample (workspace);
    EXPECT_EQ (status(), "Updated current sample in Multisamples.");
    const auto rows = Access::rows (workspace);
    // Adding back must update row 2 in place. A fourth row would mean the sample was taken for a
    // new one, and a changed status on row 0 or 1 would mean the row was found by its shared file.
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (statuses(), (std::vector<std::string> { "From Library", "From Library", "Added from Single" }));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ (rows[i].state.mapping, before[i].state.mapping) << i;
}

TEST_F (LibraryHandOverFixture, ExportsMarkEachRowOfASharedFileWithItsOwnStatus)
{
    openFromFirstPanel();
    Access::finishJob (workspace);

    // Files: the second zone fails, the first and the third are written.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[1].sourceSha256.clear(); });
    // Names are confirmed before prepare, and exportPending then shows that the export got as far
    // as waiting for a place to write to.
    WorkspaceExportTestAccess::confirmNames (workspace);
    WorkspaceExportTestAccess::prepare (workspace);
    ASSERT_TRUE (WorkspaceExportTestAccess::exportPending (workspace)) << status();
    const auto out = test::toFile (folder / "out");
    ASSERT_TRUE (out.createDirectory());
    WorkspaceExportTestAccess::startExport (workspace, out);
    Access::finishJob (workspace);
    // The names end in the root key, 48 and 72. The failed middle zone keeps its own error and
    // does not stop the third file.
    EXPECT_EQ (statuses(), (std::vector<std::string> { "Exported: Tone_48.wav",
                                                       "Error: Source could not be loaded; analyze again.",
                                                       "Exported: Tone_72.wav" }));
    EXPECT_TRUE (out.getChildFile ("Tone_48.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("Tone_72.wav").existsAsFile());

    // An instrument of the first zone alone marks that zone only.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        for (auto& row : rows)
            row.status = "From Library";
    });
    WorkspaceExportTestAccess::setDestination (workspace, soundFontDestination);
    Access::setExportFlags (workspace, true); // names and mapping reviewed, the first zone kept
    WorkspaceExportTestAccess::prepare (workspace);
    ASSERT_TRUE (WorkspaceExportTestAccess::exportPending (workspace)) << status();
    WorkspaceExportTestAccess::runExportAllHere (workspace, test::toFile (folder / "Low.sf2"), false);
    // Only the zone that went into the instrument is marked, although rows 1 and 2 share its file.
    EXPECT_EQ (statuses(), (std::vector<std::string> { "Exported: Low.sf2", "From Library", "From Library" }));
}

TEST_F (LibraryHandOverFixture, TheRowsAreRefusedToTheLibraryWithAReason)
{
    // Turns the outcome into text: the message of the exception when the rows are refused, or
    // "taken" when the call returns. Each step below can then be checked with one comparison.
    const auto refusal = [this]
    {
        try
        {
            Access::currentExportItems (workspace);
        }
        catch (const std::exception& e)
        {
            return std::string (e.what());
        }
        return std::string ("taken");
    };

    scanOwnRecording();
    EXPECT_EQ (refusal(), "taken");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the scan reads it.
    std::ofstream (folder / "Broken.wav") << "RIFF junk";
    scan ({ folder / "Broken.wav" });
    EXPECT_EQ (refusal(), "A sample failed to load. Remove or reload it first.");
    // A recording not used in the instrument plays no part.
    const auto isBroken = [] (const BatchRow& row) { return row.file.getFileName() == "Broken.wav"; };
    Access::editRows (workspace, [&isBroken] (std::vector<BatchRow>& rows)
    {
        for (auto& row : rows)
            if (isBroken (row))
                row.usedInInstrument = false;
    });
    EXPECT_EQ (refusal(), "taken");

    // A second valid recording is added so that two used takes exist once the broken row is erased
    // below.
    scan ({ test::writeTestWav (folder / "Own_C3_2.wav", 8820, test::steadyTone) });
    Access::editRows (workspace, [&isBroken] (std::vector<BatchRow>& rows)
    {
        rows.erase (std::remove_if (rows.begin(), rows.end(), isBroken), rows.end());
        for (auto& row : rows)
        {
            row.usedInInstrument = true;
            // Gives both takes root 60 and layer 100. The range is cleared because a take with a
            // velocity range forms a group of its own and would not count as a duplicate of the
            // other.
            row.hints.rootKey = 60;
            row.hints.velocityLayer = 100;
            row.hints.velocityRange.reset();
        }
    });
    EXPECT_EQ (refusal(), "Choose one recording for each duplicate note and velocity first.");

    // The duplicate is still unresolved here, so this also fixes the order of the checks: being
    // busy is reported before anything about the rows.
    Access::setLibrarySaving (workspace, true);
    EXPECT_EQ (refusal(), "Wait for the current operation to finish.");
    Access::setLibrarySaving (workspace, false);

    // The panel shows the refusal when it asks for the rows.
    firstPanel().addOrReplacePerformance (false);
    EXPECT_EQ (firstPanel().getStatusText(), "Choose one recording for each duplicate note and velocity first.");
}

TEST_F (LibraryHandOverFixture, AChangedLibrarySampleKeepsTheRowsAndTheReviewedEdit)
{
    scanOwnRecording();
    Access::review (workspace, 0);
    Access::finishJob (workspace);
    ASSERT_EQ (Access::reviewRow (workspace), 0);
    // Moves the loop start from 2000 to 3000 in the session only. The row does not have this edit
    // yet, so opening the Performance must store it there before the session is given up.
    session.moveMarker (1, 3000);

    // The sample on disk is no longer what the library stored.
    const auto media = instrumentLibrary().performances[0].samples[0].media;
    std::filesystem::remove (media);
    // A loop of 100 to 900 changes the file's bytes, so its hash no longer matches the one kept in
    // the library, while the file itself stays readable.
    test::writeTestWav (media, 2000, test::steadyTone, test::StoredLoop { 100, 900 });

    openFromFirstPanel();
    answer (openQuestion, 1);
    Access::finishJob (workspace);

    EXPECT_EQ (status(), "Library sample changed");
    // The load failed, yet the row reads "Edited" and has the loop start 3000: the session's edit
    // was written into the row before the load began, and the failure did not undo that.
    EXPECT_EQ (statuses(), (std::vector<std::string> { "Edited" }));
    EXPECT_EQ (effectiveLoopModel (Access::rows (workspace)[0].state).loopStart, 3000);
    EXPECT_FALSE (Access::libraryOrigin (workspace).has_value());
    EXPECT_FALSE (control ("Save & Return to Library").isVisible());
    EXPECT_TRUE (Access::multisamplesShown (workspace));
    // The session is emptied even though no new rows arrived. From here on the edit exists only in
    // the row.
    EXPECT_EQ (Access::reviewRow (workspace), -1);
    EXPECT_EQ (session.snapshot().file, nullptr);
    EXPECT_FALSE (window()->isVisible());
}

TEST_F (LibraryHandOverFixture, OpeningKeepsTheSinglePagesOwnEdit)
{
    const auto own = test::writeTestWav (folder / "Own.wav", 8820, test::steadyTone, test::StoredLoop { 2000, 6000 });
    click ("Single");
    test::loadAndWait (session, own);
    // The edit belongs to a file that is in no batch row, so it cannot be kept by writing it into
    // one. The page has to hold it aside while Multisamples is shown.
    session.moveMarker (1, 2500);
    {
        // Checks the starting point, so that a marker move refused by the session fails here with
        // its state printed and not at the end as a lost edit. The braces let go of this snapshot
        // before the open.
        const auto s = session.snapshot();
        ASSERT_NE (s.file, nullptr) << s.status;
        ASSERT_EQ (effectiveLoopModel (s).loopStart, 2500) << s.status << " busy " << s.busy << " job " << s.jobRunning;
    }

    // The window stays open beside the Single page.
    openFromFirstPanel();
    Access::finishJob (workspace);
    EXPECT_EQ (status(), keysLoaded);
    EXPECT_TRUE (Access::multisamplesShown (workspace));
    EXPECT_TRUE (workspace.hasUnexportedResults());

    click ("Single");
    const auto back = session.snapshot();
    ASSERT_NE (back.file, nullptr);
    EXPECT_EQ (back.file->path, own);
    // A loop start of 2000 would mean that the file was loaded afresh from disk; 2500 shows that
    // the edit itself came back.
    EXPECT_EQ (effectiveLoopModel (back).loopStart, 2500);
}

TEST_F (LibraryHandOverFixture, OpeningWaitsForTheSinglePagesSave)
{
    const auto own = test::writeTestWav (folder / "Own.wav", 8820, test::steadyTone);
    click ("Single");
    test::loadAndWait (session, own);
    // The save runs in the background and may be over before the next line. The test is then
    // skipped, because there would be nothing left to wait for.
    session.requestSave (folder / "Own copy.wav", false);
    if (! session.snapshot().busy)
        GTEST_SKIP() << "the save ended before the open could be tried";

    openFromFirstPanel();
    // Refused before any job starts. The reason goes to the panel, and the window stays visible so
    // that it can be read there.
    EXPECT_FALSE (Access::jobRunning (workspace));
    EXPECT_EQ (firstPanel().getStatusText(), "Wait for the current operation to finish.");
    EXPECT_TRUE (window()->isVisible());
    // Lets the background save finish writing before the fixture and its folder are torn down.
    test::waitUntilIdle (session);
}

TEST_F (LibraryHandOverFixture, CancellingALoadKeepsThePreviousRows)
{
    scanOwnRecording();
    // A long Performance: one long recording many times over.
    const auto longTone = test::writeTestWav (folder / "Long.wav", 44100 * 20, test::steadyTone);
    auto item = test::makeMappedItem (longTone, 60, 0, 127);
    // Added behind "Keys", which SetUp put at index 0, hence index 1 in the open below.
    instrumentLibrary().performances.push_back (test::performanceOf ("Long", std::vector<ExportItem> (400, item)));

    firstPanel().openInMultisamples (1);
    answer (openQuestion, 1);
    ASSERT_TRUE (Access::jobRunning (workspace));
    click ("Cancel");
    Access::finishJob (workspace);

    EXPECT_EQ (status(), "Loading cancelled; previous Multisamples kept.");
    // Fewer than 400 items done proves that the loop stopped early. A load that ran to its end and
    // was then thrown away would pass the other checks.
    EXPECT_LT (Access::jobDone (workspace), 400);
    ASSERT_EQ (Access::rows (workspace).size(), 1u);
    EXPECT_EQ (Access::rows (workspace)[0].file.getFileName(), "Own_C3.wav");
    EXPECT_FALSE (Access::libraryOrigin (workspace).has_value());
    EXPECT_FALSE (window()->isVisible());
}

TEST_F (LibraryHandOverFixture, SaveAndReturnReplacesThePerformance)
{
    openFromFirstPanel();
    Access::finishJob (workspace);
    const auto before = instrumentLibrary().performances[0].id;
    // Stands in for an edit made on the page; 150 is the value looked for in the library after the
    // save.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[1].state.loop.loopStart = 150; });

    click ("Save & Return to Library");
    // The page is busy from the click on, which keeps a second save or open out while the panel
    // job still reads the rows.
    EXPECT_TRUE (workspace.isBusy());
    EXPECT_FALSE (window()->isVisible());
    EXPECT_EQ (status(), "Saving Keys to the library...");
    waitForSave();

    ASSERT_EQ (instrumentLibrary().performances.size(), 1u);
    // A reference into the library's vector, so it is not to be read after the next save or
    // removal, which may replace or move that element.
    const auto& saved = instrumentLibrary().performances[0];
    // A replaced Performance gets a new id. The page's origin has to follow it, or the next save
    // would look for an id that no longer exists.
    EXPECT_NE (saved.id, before);
    EXPECT_EQ (saved.name, "Keys");
    EXPECT_EQ (saved.samples[1].state.loop.loopStart, 150);
    EXPECT_TRUE (instrumentLibrary().modified);
    EXPECT_EQ (status(), "Saved Keys to the library.");
    EXPECT_EQ (firstPanel().getStatusText(), "Instrument updated. Use Save to write the library project.");
    EXPECT_TRUE (window()->isVisible());
    EXPECT_EQ (firstPanel().selectedPerformance(), 0);
    EXPECT_EQ (firstPanel().getExpandedIndex(), -1);
    ASSERT_TRUE (Access::libraryOrigin (workspace).has_value());
    EXPECT_EQ (Access::libraryOrigin (workspace)->performanceId, saved.id);

    // The origin moved with it: saving again replaces it again.
    click ("Save & Return to Library");
    waitForSave();
    EXPECT_EQ (instrumentLibrary().performances.size(), 1u);
    EXPECT_NE (instrumentLibrary().performances[0].id, Access::libraryOrigin (workspace)->performanceId == before
                                                           ? juce::Uuid()
                                                           : before);
    EXPECT_EQ (status(), "Saved Keys to the library.");

    // Gone from the library: nothing is replaced, and the alert says what to do.
    firstPanel().selectPerformance (0);
    // Takes away the Performance the origin points to, while the origin itself stays set. The save
    // then finds no match, and it neither adds the rows as new nor starts a job.
    firstPanel().removeSelectedPerformance();
    click ("Save & Return to Library");
    ASSERT_NE (alert ("Could not save instrument"), nullptr);
    EXPECT_EQ (message ("Could not save instrument"),
               "The original library instrument was removed or replaced. Use Add Current Multisamples to keep your "
               "edits as a new instrument.");
    EXPECT_FALSE (workspace.isBusy());
    answer ("Could not save instrument", 0);
    EXPECT_TRUE (instrumentLibrary().performances.empty());
}

TEST_F (LibraryHandOverFixture, ABankAndAProjectOpenedInTheWindowGoThroughMultisamplesAndBack)
{
    const auto waitForPanel = [this] { return test::pumpUntil ([this] { return ! firstPanel().isBusy(); }); };

    // A SoundFont chosen in the window's panel, its "Piano" preset imported.
    auto bank = test::Sf2Bank::minimal();
    // A copy of the first preset under another name and number gives the dialog a real choice
    // between two presets.
    auto organ = bank.presets[0];
    organ.name = "Organ";
    organ.preset = 1;
    bank.presets.push_back (organ);
    const auto bankFile = test::writeSf2 (folder / "Bank.sf2", bank);
    // The last argument picks the direction: true opens the file, while the call with false
    // further down saves to it.
    firstPanel().fileChosen (test::toFile (bankFile), false, true);
    ASSERT_TRUE (test::pumpUntil ([] { return alert ("Import SoundFont") != nullptr; }));
    alert ("Import SoundFont")->getComboBoxComponent ("preset")->setSelectedId (2);
    answer ("Import SoundFont", 1);
    ASSERT_TRUE (waitForPanel());
    ASSERT_EQ (instrumentLibrary().performances.size(), 1u);
    ASSERT_EQ (instrumentLibrary().performances[0].name, "Piano");
    // The count is taken from the import, not written as a number, and has to stay the same
    // through the rows, the save and the project file.
    const auto samples = instrumentLibrary().performances[0].samples.size();
    ASSERT_GT (samples, 0u);

    // Into Multisamples, edited there, and back over the same Performance.
    openFromFirstPanel();
    Access::finishJob (workspace);
    EXPECT_EQ (status(), "Loaded Piano. Use Save & Return to Library to keep your edits.");
    ASSERT_EQ (Access::rows (workspace).size(), samples);
    EXPECT_EQ (statuses().front(), "From Library");
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[0].state.loop.loopStart = 3; });
    click ("Save & Return to Library");
    waitForSave();
    EXPECT_EQ (status(), "Saved Piano to the library.");
    EXPECT_TRUE (window()->isVisible());

    // Saved as a project through the panel, the edit reads back.
    const auto project = folder / "Edited.qmlibrary";
    // The name is given without an extension, and the project is read back from
    // "Edited.qmlibrary": the panel adds the ending.
    firstPanel().fileChosen (test::toFile (folder / "Edited"), false, false);
    ASSERT_TRUE (waitForPanel());
    EXPECT_EQ (firstPanel().getStatusText(), "Project saved with all samples and edits.");
    // Reads the file directly, past the panel and its library in memory, so the loop start of 3
    // must really have been written to disk.
    const auto readBack = readLibraryProject (project);
    ASSERT_EQ (readBack.performances.size(), 1u);
    EXPECT_EQ (readBack.performances[0].name, "Piano");
    ASSERT_EQ (readBack.performances[0].samples.size(), samples);
    EXPECT_EQ (readBack.performances[0].samples[0].state.loop.loopStart, 3);

    // That project opened again in the window goes to Multisamples as it was saved.
    firstPanel().fileChosen (test::toFile (project), false, true);
    ASSERT_TRUE (waitForPanel());
    EXPECT_EQ (firstPanel().getStatusText(), "Library opened. Select an instrument or expand it to select a sample.");
    openFromFirstPanel();
    // The rows from the first round are still on the page, so this open asks before it replaces
    // them, unlike the first.
    answer (openQuestion, 1);
    Access::finishJob (workspace);
    EXPECT_EQ (status(), "Loaded Piano. Use Save & Return to Library to keep your edits.");
    ASSERT_EQ (Access::rows (workspace).size(), samples);
    EXPECT_EQ (Access::rows (workspace)[0].state.loop.loopStart, 3);
}

TEST_F (LibraryHandOverFixture, SaveRefusesWhatTheLibraryCannotTake)
{
    openFromFirstPanel();
    Access::finishJob (workspace);

    // Every recording marked not used leaves nothing to save.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        for (auto& row : rows)
            row.usedInInstrument = false;
    });
    click ("Save & Return to Library");
    ASSERT_NE (alert ("Could not save instrument"), nullptr);
    EXPECT_EQ (message ("Could not save instrument"),
               "Keep at least one sample in the instrument before saving.");
    answer ("Could not save instrument", 0);

    // Two zones over the same keys: the library's own check fails in its job.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        for (auto& row : rows)
            row.usedInInstrument = true;
        // Stretches row 1 downwards to key 0, across the zone of row 0 with root 48. The mappings
        // are valid one by one, so the clash is found only when they are checked together in the
        // job.
        rows[1].state.mapping->lowKey = 0;
    });
    const auto before = instrumentLibrary().performances[0].id;
    click ("Save & Return to Library");
    waitForSave();
    // A failure inside the job has to show in the status line and in an alert, and the old
    // Performance must still be there under its old id.
    EXPECT_EQ (status(), "Review keys and velocity layers before adding this Performance.");
    EXPECT_NE (alert ("Could not save instrument"), nullptr);
    EXPECT_EQ (instrumentLibrary().performances[0].id, before);
    answer ("Could not save instrument", 0);

    // A panel with a job of its own running refuses without leaving the page busy.
    firstPanel().runLibraryJob ([] (BrumeLibrary&) { juce::Thread::sleep (300); }, "Done", nullptr);
    click ("Save & Return to Library");
    ASSERT_NE (alert ("Could not save instrument"), nullptr);
    EXPECT_EQ (message ("Could not save instrument"), "Wait for the library operation to finish.");
    // The page must drop its busy state when the panel turns the save down, or each later action
    // would be refused.
    EXPECT_FALSE (workspace.isBusy());
}

TEST_F (LibraryHandOverFixture, AYamahaPerformanceIsReplacedOnlyAfterAsking)
{
    yamahaLibrary().addImportedPerformance (maker.performance ("Voice", 2));
    // A non-empty path is what counts as a native library here. Replacing the Performance clears
    // it, so that step needs its own consent.
    yamahaLibrary().performances[0].native = maker.folder / "kept.X7L";
    ASSERT_FALSE (browser().isBuildMode());

    // Keeping a native library asks even with no rows to replace.
    secondPanel().openInMultisamples (0);
    answer (openQuestion, 1);
    Access::finishJob (workspace);
    EXPECT_EQ (status(), "Loaded Voice. Use Save & Return to Library to keep your edits.");

    click ("Save & Return to Library");
    ASSERT_NE (alert ("Replace Yamaha Performance?"), nullptr);
    // The question comes before the save begins: the page is free while it is open, and answer 0
    // leaves the native path in place.
    EXPECT_FALSE (workspace.isBusy());
    answer ("Replace Yamaha Performance?", 0);
    EXPECT_FALSE (yamahaLibrary().performances[0].native.empty());

    click ("Save & Return to Library");
    answer ("Replace Yamaha Performance?", 1);
    waitForSave();
    EXPECT_TRUE (yamahaLibrary().performances[0].native.empty());
    EXPECT_EQ (status(), "Saved Voice to the library.");
    // The Yamaha library is shown, so the window went into build mode.
    EXPECT_TRUE (browser().isBuildMode());
    EXPECT_EQ (window()->getName(), "Quillmere - Build Yamaha Library");
    EXPECT_TRUE (secondPanel().isVisible());
    EXPECT_EQ (secondPanel().selectedPerformance(), 0);
    EXPECT_EQ (instrumentLibrary().performances[0].name, "Keys"); // untouched
}

TEST_F (LibraryHandOverFixture, ExportInstrumentOpensThePerformanceAndStartsTheExport)
{
    auto* menu = openExportMenu();
    ASSERT_NE (menu, nullptr);

    // The page's destinations, less the update of an existing Nord project.
    juce::StringArray items;
    // The menu exposes its entries' texts through their accessibility handlers. Children without a
    // handler are passed over.
    for (auto* child : menu->getChildren())
        if (auto* handler = child->getAccessibilityHandler())
            items.add (handler->getTitle());
    EXPECT_EQ (items.joinIntoString ("|"), "WAV / AIFF|Nord Sample Editor|SoundFont 2|MainStage / Logic "
                                           "Sampler|SampleRobot|Yamaha MONTAGE / MODX|Decent Sampler");

    // The menu's item ids are the destination values themselves, so ending it with
    // soundFontDestination is the same as choosing that entry.
    menu->exitModalState (soundFontDestination);
    test::pumpMessages();
    Access::finishJob (workspace);

    EXPECT_EQ (Access::destination (workspace), soundFontDestination);
    EXPECT_EQ (Access::rows (workspace).size(), 3u);
    // The naming dialog appears by itself once the load has ended; the menu choice carries on
    // through the job into the export.
    auto* naming = test::topModal<ExportNamingPreview>();
    ASSERT_NE (naming, nullptr) << status();
    EXPECT_EQ (status(), "Loaded Keys.");
    // Opened to export: there is nothing to save back.
    EXPECT_FALSE (Access::libraryOrigin (workspace).has_value());
    EXPECT_FALSE (control ("Save & Return to Library").isVisible());

    // The naming dialog proposes the instrument's name.
    naming->acceptNames();
    test::pumpMessages();
    EXPECT_EQ (WorkspaceExportTestAccess::exportName (workspace), "Keys");
    // Closes whatever accepting the names opened. Otherwise openExportMenu would find that
    // component at index 0 and return it as the menu.
    test::closeModalWindows();

    // Dismissing the menu does nothing.
    ASSERT_NE (openExportMenu(), nullptr);
    // Returns true only if a menu was open, so this also confirms that the component found above
    // really was one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    test::pumpMessages();
    EXPECT_EQ (test::topModal<juce::AlertWindow>(), nullptr);
    EXPECT_FALSE (Access::jobRunning (workspace));
    EXPECT_FALSE (workspace.isBusy());
}

// Renders the walk from the library window through Multisamples to the export
// naming dialog, for a person to look at.
TEST_F (LibraryHandOverFixture, WritesSnapshotsOfTheHandOverWhenAsked)
{
    // Normal runs are skipped here, since the images are meant for viewing and are compared with
    // nothing.
    const char* folderPath = std::getenv ("QUILLMERE_HANDOVER_SNAPSHOTS");
    if (folderPath == nullptr)
        GTEST_SKIP() << "set QUILLMERE_HANDOVER_SNAPSHOTS=/folder to render the library hand-over";
    const juce::File out (juce::String::fromUTF8 (folderPath));
    out.createDirectory();
    // Each image goes to the given folder under a numbered name, so that sorting by name follows
    // the walk. A failed write is reported but does not stop the rest.
    const auto snap = [&out] (juce::Component& c, const juce::String& name)
    {
        EXPECT_TRUE (test::writeSnapshot (c, out.getChildFile (name + ".png").getFullPathName().toRawUTF8()));
    };

    instrumentLibrary().addImportedPerformance (maker.performance ("Strings", 2));
    // The library was changed directly, without the panel knowing, so the panel is refreshed
    // before a row is selected and drawn.
    firstPanel().updateControls();
    firstPanel().selectPerformance (0);
    test::pumpMessages();
    snap (browser(), "1-library");

    workspace.setSize (1586, 960);
    workspace.setVisible (true);
    openFromFirstPanel();
    Access::finishJob (workspace);
    // Calls the page's periodic refresh by hand, so that the image shows the finished state
    // without waiting for the timer.
    workspace.timerCallback();
    snap (workspace, "2-multisamples");

    click ("Save & Return to Library");
    waitForSave();
    workspace.timerCallback();
    snap (browser(), "3-library-after-save");

    auto* menu = openExportMenu();
    ASSERT_NE (menu, nullptr);
    snap (*menu, "4-export-menu");
    menu->exitModalState (soundFontDestination);
    test::pumpMessages();
    // The question is answered if it comes up, but the walk does not require it: the point here is
    // the picture, and other tests check when it is asked.
    if (auto* question = alert (openQuestion))
    {
        snap (*question, "5-open-question");
        answer (openQuestion, 1);
    }
    Access::finishJob (workspace);
    auto* naming = test::topModal<ExportNamingPreview>();
    ASSERT_NE (naming, nullptr) << status();
    snap (*naming, "6-naming");
    // The naming dialog is closed first so that the last image shows the page as it is left when
    // the export goes no further.
    test::closeModalWindows();
    workspace.timerCallback();
    snap (workspace, "7-multisamples-after-export-menu");
}
} // namespace
} // namespace quillmere
