/*
 * Drives the export flow of a Workspace from the press on Export All to the files on disk,
 * answering each dialog in place of a person. The fixture writes WAVs into a temporary folder,
 * scans them into rows and reaches the page's inner steps through the test access classes. A test
 * first prepares an export, then starts it with a file or folder (an empty one means cancelled),
 * lets the job finish and reads statuses and files. The later tests compare what a preview wrote
 * into the rows before and after it was left, failed or exported, and when quitting has to ask.
 */
#include "workspace/Workspace.h"

#include "app/QuillmereApp.h"
#include "core/AudioContainer.h"
#include "core/LoopMetadata.h"
#include "core/Session.h"
#include "import/SoundFontImport.h"
#include "mapping/ui/ExportNamingPreview.h"
#include "mapping/ui/NordMappingPreview.h"
#include "mapping/ui/SoundFontVelocityPreview.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/mapping/ui/VelocityPreviewTestSupport.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/ThreadStartFault.h"
#include "tests/workspace/WorkspaceExportTestAccess.h"
#include "tests/workspace/WorkspaceTestAccess.h"
#include "workspace/BatchExport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <functional>
#include <thread>
#include <tuple>

namespace quillmere
{
namespace
{
using Access = WorkspaceTestAccess;
using Export = WorkspaceExportTestAccess;

// The duplicate takes test compares the whole status with this text, so new wording on the page
// has to be repeated here.
const char* const duplicateText = "Choice needed: same note and velocity. Listen to each recording, then click Use "
                                  "this recording. Right-click to correct its assignment.";

// Passes the path on as UTF-8, so names outside ASCII do not depend on the narrow encoding of the
// platform.
juce::File toFile (const std::filesystem::path& p)
{
    return juce::File (juce::String::fromUTF8 (p.u8string().c_str()));
}

// Reads the loop back from the file on disk rather than from a row, so a test sees what the export
// really stored. The container is scanned first because the metadata reader works from that scan.
// Empty when the file holds no loop.
std::optional<EmbeddedLoop> storedLoop (const juce::File& file)
{
    const auto path = toStdPath (file);
    return readLoopMetadata (path, scanAudioContainer (path)).embeddedLoop;
}

struct WorkspaceExportFixture : ::testing::Test
{
    // Members are destroyed in reverse order, so the workspace goes first, while the session it
    // points to and the folder with its recordings still exist. Keep the session above the
    // workspace.
    Session session;
    test::TempFolder folder;
    Workspace workspace { &session };

    // Runs before the members are destroyed, so a dialog that a failed test left open is closed
    // while the workspace behind it is still alive.
    void TearDown() override { test::closeModalWindows(); }

    /** Writes mono WAVs into "src" (`frames` long, or per name where
        `lengths` says; with `looped` a stored loop 1000..3000, which also
        stores the root C3) and scans them; the rows come in file name order. */
    std::vector<std::filesystem::path> addRecordings (const std::vector<std::string>& names, bool looped = false,
                                                      const std::map<std::string, int64_t>& lengths = {})
    {
        // Succeeds too when "src" is there already.
        std::filesystem::create_directories (folder / "src");
        std::vector<std::filesystem::path> paths;
        juce::Array<juce::File> files;
        for (const auto& name : names)
        {
            // The map is const, so the name is looked up before at() is used; at() would throw for
            // a name without a length of its own.
            const auto length = lengths.count (name) != 0 ? lengths.at (name) : int64_t (4410);
            paths.push_back (test::writeTestWav (folder / "src" / name, length, test::steadyTone,
                                                 looped ? std::optional<test::StoredLoop> ({ 1000, 3000 })
                                                        : std::nullopt));
            files.add (toFile (paths.back()));
        }
        // The rows are in the list when this returns, so a test can read or edit them at once. The
        // returned paths keep the order of `names`, which need not be the order of the rows.
        Access::scanHere (workspace, files);
        return paths;
    }

    // Creates the folder below the temporary one, apart from "src", so a count of its files tells
    // what an export wrote.
    juce::File outputFolder (const std::string& name)
    {
        const auto out = toFile (folder / name);
        out.createDirectory();
        return out;
    }

    // Finds the topmost modal dialog of the wanted type. Throwing, unlike an assertion in a
    // helper, ends the whole test, and the page's status in the message usually tells why the
    // dialog did not open. The reference is good only while the dialog is open, so fetch it again
    // for each new dialog.
    template <typename Dialog>
    Dialog& dialog()
    {
        auto* d = test::topModal<Dialog>();
        if (d == nullptr)
            throw std::logic_error ("the expected dialog is not open; the page says: " + status());
        return *d;
    }

    /** Continue in the naming dialog with the names it proposes. */
    void continueNaming()
    {
        // Accepting closes the dialog, and what follows from it arrives through the message queue.
        // Without the pump the next check would run before the flow has moved on.
        dialog<ExportNamingPreview>().acceptNames();
        test::pumpMessages();
    }

    // The texts come in row order, which is the order of the file names. Expected lists must be
    // written in that order, not in the one passed to addRecordings().
    std::vector<std::string> statuses()
    {
        std::vector<std::string> texts;
        for (const auto& row : Access::rows (workspace))
            texts.push_back (row.status);
        return texts;
    }

    std::string status() { return Access::status (workspace).toStdString(); }

    /** "Export All..." up to the destination chooser of an audio destination. */
    void prepareFilesExport (int destination = wavAiffDestination)
    {
        // The destination has to be set before the press: it decides which rows are taken and
        // which dialogs follow.
        Export::setDestination (workspace, destination);
        Export::exportAll (workspace);
        continueNaming();
        // A failed assertion here leaves only this helper, and the test goes on; the status in the
        // message then explains the failures after it.
        ASSERT_TRUE (Export::exportPending (workspace)) << status();
    }

    /** "Export All..." through the naming dialog and the velocity preview's
        export, up to the instrument file chooser. */
    void prepareVelocityExport (int destination)
    {
        Export::setDestination (workspace, destination);
        Export::exportAll (workspace);
        continueNaming();
        // The preview has its own export step, and only after it is the preparation pending. A
        // destination without a velocity preview would make dialog() throw here.
        dialog<SoundFontVelocityPreview>().requestExport();
        test::pumpMessages();
        ASSERT_TRUE (Export::exportPending (workspace)) << status();
    }
};
} // namespace

//==============================================================================
TEST_F (WorkspaceExportFixture, FilesJobReportsExportedFailedAndCancelledRows)
{
    // The fourth row is long, so the cancel lands while it is written.
    const auto paths = addRecordings ({ "Flute Breath.wav", "Flute Edge.wav", "Flute Growl.wav", "Flute Long.wav",
                                        "Flute Soft.wav" },
                                      true, { { "Flute Long.wav", 44100 * 20 } });
    // The checks below address rows by index. Were the long recording not row 3, the loop would
    // wait for the wrong one, so count and place are asserted first.
    ASSERT_EQ (Access::rows (workspace).size(), 5u);
    // Sorted: Breath, Edge, Growl, Long, Soft.
    ASSERT_EQ (Access::rows (workspace)[3].file.getFileName(), "Flute Long.wav");

    prepareFilesExport();
    EXPECT_EQ (status(), "Choose a folder for 5 samples.");
    EXPECT_TRUE (Export::hasChooser (workspace));
    // Kind 0 means audio files. The instrument tests below see 1 for a Nord project, 2 for a
    // SoundFont and 3 for a Yamaha library; these are not the destination ids.
    EXPECT_EQ (Export::exportKind (workspace), 0);

    // The second recording changes on disk after it was listed.
    test::writeTestWav (paths[1], 5000, test::steadyTone);

    const auto out = outputFolder ("out");
    Export::startExport (workspace, out);
    bool cancelledDuringFourth = false;
    // The deadline turns a job that hangs into a failed test. It uses the steady clock, which a
    // change of the system time does not move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (Access::jobRunning (workspace) && std::chrono::steady_clock::now() < deadline)
    {
        // The rows are fetched anew on each turn because the job changes their statuses as it
        // goes. The loop does not sleep, since "Exporting..." may show for a short time only.
        const auto rows = Access::rows (workspace);
        if (rows[3].status == "Exporting...")
        {
            Access::cancel (workspace);
            cancelledDuringFourth = true;
            break;
        }
    }
    ASSERT_TRUE (cancelledDuringFourth) << "the fourth row was never seen being written";
    // Waits for the job to end before anything is read. The row being written when the cancel came
    // is still completed, so row 3 counts as exported and row 4 is not begun.
    Access::finishJob (workspace);

    const auto rows = Access::rows (workspace);
    for (size_t i : { 0u, 2u, 3u })
    {
        const auto written = out.getChildFile (juce::String (rows[i].state.name) + ".wav");
        EXPECT_EQ (rows[i].status, "Exported: " + written.getFileName().toStdString());
        EXPECT_TRUE (written.existsAsFile()) << written.getFullPathName();
    }
    // Row 1 now has 5000 frames where the scan saw 4410. The export has to notice this and fail
    // that row alone, with the rows after it still written.
    EXPECT_EQ (rows[1].status, "Error: Source changed; analyze again.");
    // A row the cancel kept from starting shows the status it had before the job; that it was
    // cancelled is told in the page's summary.
    EXPECT_EQ (rows[4].status, "Not analyzed");
    // The three figures have to add up to the rows taken: 3 exported + 1 failed + 1 cancelled = 5.
    EXPECT_EQ (status(), "Exported 3 of 5 samples; 1 failed (see row status); 1 cancelled. Folder: "
                             + out.getFullPathName().toStdString());
    // Exactly three files also shows that neither the failed nor the cancelled row left a partial
    // one behind.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 3);
    EXPECT_FALSE (workspace.isBusy());
}

TEST_F (WorkspaceExportFixture, FilesJobNeverOverwritesAndKeepsLoops)
{
    addRecordings ({ "Oboe.wav", "Oboe Low.wav", "Oboe Mid.wav", "().wav", "(1).wav" }, true);
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        // Sorted: (), (1), Oboe Low, Oboe Mid, Oboe.
        rows[0].state.name = "()";      // keeps nothing, nor does its file's name
        rows[1].state.name = "()";      // its file's name keeps "1"
        rows[2].state.name = "Reed";
        rows[3].state.name = "Reed";    // the same name twice
        rows[4].state.name.clear();     // no name: the recording's own
    });
    const auto out = outputFolder ("out");
    // This file stands in the folder before the job and takes the name that row 4 would get.
    out.getChildFile ("Oboe.wav").replaceWithText ("someone else's file");

    // The naming dialog would make the names unique; these come from elsewhere.
    Export::confirmNames (workspace);
    // With the names confirmed beforehand, prepare() goes straight to the pending state and the
    // raw names above reach the job as they are.
    Export::prepare (workspace);
    ASSERT_TRUE (Export::exportPending (workspace)) << status();
    Export::startExport (workspace, out);
    Access::finishJob (workspace);

    // A name is stripped first, then made unique. "()" is left empty and falls back to its file's
    // name: "(1)" yields 1, while "()" yields nothing and ends as Sample_1. The second Reed meets
    // the first and becomes Reed(2); Oboe meets the file already on disk and becomes Oboe(2). So
    // names used earlier in the job and files in the folder both count as taken.
    EXPECT_EQ (statuses(), (std::vector<std::string> { "Exported: Sample_1.wav", "Exported: 1.wav",
                                                       "Exported: Reed.wav", "Exported: Reed(2).wav",
                                                       "Exported: Oboe(2).wav" }));
    // The file that was there first keeps its content, which a check of the new names alone would
    // not show.
    EXPECT_EQ (out.getChildFile ("Oboe.wav").loadFileAsString(), "someone else's file");
    for (const auto* name : { "Sample_1.wav", "1.wav", "Reed.wav", "Reed(2).wav", "Oboe(2).wav" })
    {
        // The loop must survive in each written file, including those whose name was changed on
        // the way.
        const auto loop = storedLoop (out.getChildFile (name));
        ASSERT_TRUE (loop.has_value()) << name;
        EXPECT_EQ (loop->start, 1000) << name;
        EXPECT_EQ (loop->end, 3000) << name;
    }
    EXPECT_EQ (status(), "Exported 5 of 5 samples. Folder: " + out.getFullPathName().toStdString());
}

TEST_F (WorkspaceExportFixture, FilesJobFailsARowThatNeverLoaded)
{
    addRecordings ({ "Harp.wav", "Horn.wav" });
    // An empty hash marks a row whose source was not loaded. The WAV itself is still on disk and
    // readable, so the failure below comes from the row and not from the file.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[0].sourceSha256.clear(); });
    Export::confirmNames (workspace);
    Export::prepare (workspace);
    const auto out = outputFolder ("out");
    Export::startExport (workspace, out);
    Access::finishJob (workspace);

    // A row that fails does not stop the job: Horn comes after it and is still written.
    EXPECT_EQ (statuses(), (std::vector<std::string> { "Error: Source could not be loaded; analyze again.",
                                                       "Exported: Horn.wav" }));
    EXPECT_EQ (status(), "Exported 1 of 2 samples; 1 failed (see row status). Folder: "
                             + out.getFullPathName().toStdString());
}

TEST_F (WorkspaceExportFixture, ACancelledChooserWritesNothingAndAStarterActsOnce)
{
    addRecordings ({ "Harp.wav", "Horn.wav" });
    prepareFilesExport();
    // The workspace counts as busy from the moment the export is prepared, with no job running
    // yet.
    EXPECT_TRUE (workspace.isBusy());

    // An empty juce::File is how a chooser closed without a choice arrives. It has to release
    // everything the preparation held: the pending mark, the collected rows and the busy state.
    Export::startExport (workspace, juce::File());
    EXPECT_EQ (status(), "Export cancelled. No files written.");
    EXPECT_FALSE (Export::exportPending (workspace));
    EXPECT_EQ (Export::exportRowCount (workspace), 0u);
    EXPECT_FALSE (workspace.isBusy());

    // A second answer for the same preparation does nothing.
    const auto out = outputFolder ("out");
    // The first answer used up the preparation. Both starters, the one for a folder and the one
    // for an instrument file, must see that nothing is pending and return without starting a job.
    Export::startExport (workspace, out);
    Export::startExportAll (workspace, out.getChildFile ("Bank.sf2"));
    EXPECT_FALSE (Access::jobRunning (workspace));
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 0);

    // A file instead of a folder cancels too.
    prepareFilesExport();
    // The WAV exists but is not a directory, so it cannot take the files; the flow ends with the
    // same text as an empty choice.
    Export::startExport (workspace, toFile (folder / "src" / "Harp.wav"));
    EXPECT_EQ (status(), "Export cancelled. No files written.");
    EXPECT_FALSE (workspace.isBusy());
}

//==============================================================================
TEST_F (WorkspaceExportFixture, DuplicateTakesBlockEveryInstrumentDestinationOnly)
{
    // Rows 0 and 2 clash although their names differ, since both are C3 in layer V1. Piano_E3 in
    // between shares neither note nor take and stays out of it.
    addRecordings ({ "Piano_C3_V1.wav", "Piano_E3_V1.wav", "Upright_C3_V1.wav" });
    for (const auto& d : batchExportDestinations)
    {
        SCOPED_TRACE (d.label);
        Export::setDestination (workspace, d.id);
        Export::exportAll (workspace);
        if (d.instrument)
        {
            // An instrument needs one recording for each note and velocity, so the press stops
            // before any dialog and selects row 0, the first of the clashing rows. Audio files
            // have no such limit and go on to the naming dialog.
            EXPECT_EQ (status(), duplicateText);
            EXPECT_EQ (Access::selectedRow (workspace), 0);
            EXPECT_EQ (test::topModal<ExportNamingPreview>(), nullptr);
            EXPECT_FALSE (Export::hasChooser (workspace));
        }
        else
            EXPECT_NE (test::topModal<ExportNamingPreview>(), nullptr);
        // Holds on both paths: a refused press leaves nothing pending, and an open naming dialog
        // is not yet a finished preparation.
        EXPECT_FALSE (Export::exportPending (workspace));
        // The next destination has to start without a dialog, or topModal() would find the one
        // left from this turn.
        test::closeModalWindows();
    }

    // Marking one take not used lets the instrument through to the naming dialog.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[2].usedInInstrument = false; });
    Export::setDestination (workspace, soundFontDestination);
    Export::exportAll (workspace);
    ASSERT_NE (test::topModal<ExportNamingPreview>(), nullptr);
    // Row 2 is out of the instrument, so the export holds rows 0 and 1 and the clash is gone.
    EXPECT_EQ (Export::exportRowIndices (workspace), (std::vector<size_t> { 0, 1 }));
}

TEST_F (WorkspaceExportFixture, RefusesWhenNothingIsUsedOrANormalizeIsPending)
{
    // Called on an empty list, without the press on the button, so the refusal has to come from
    // the preparation itself.
    Export::prepare (workspace);
    EXPECT_EQ (status(), "Add samples to export.");

    addRecordings ({ "Harp.wav", "Horn.wav" });
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        // Rows without use in an instrument are the same as no rows for an instrument destination,
        // and it gives the same text as the empty list.
        for (auto& row : rows)
            row.usedInInstrument = false;
    });
    Export::setDestination (workspace, nordProjectDestination);
    Export::exportAll (workspace);
    EXPECT_EQ (status(), "Add samples to export.");
    EXPECT_EQ (test::topModal<ExportNamingPreview>(), nullptr);

    // Audio files take every row, used or not.
    Export::setDestination (workspace, sampleRobotDestination);
    Export::exportAll (workspace);
    // Both rows are counted although neither is used.
    EXPECT_EQ (Export::exportRowCount (workspace), 2u);
    EXPECT_NE (test::topModal<ExportNamingPreview>(), nullptr);
    test::closeModalWindows();

    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        // Row 1 is used again so that the instrument destinations have a row to take. Without it
        // they would stop at "Add samples to export." and the check of the pending normalize would
        // not be reached.
        rows[1].usedInInstrument = true;
        rows[1].state.normalize.pending = true;
    });
    for (const auto& d : batchExportDestinations)
    {
        Export::setDestination (workspace, d.id);
        Export::exportAll (workspace);
        EXPECT_EQ (status(), "Apply Normalize or switch its preview Off before Export All.") << d.label;
        // The press before left two rows collected. A refusal has to clear them, or a later step
        // could work on rows from another press.
        EXPECT_EQ (Export::exportRowCount (workspace), 0u) << d.label;
        EXPECT_EQ (test::topModal<ExportNamingPreview>(), nullptr) << d.label;
        EXPECT_FALSE (workspace.isBusy()) << d.label;
    }
}

TEST_F (WorkspaceExportFixture, DestinationHintsAndProposedInstrumentFiles)
{
    // The numbers are destination ids. They differ from the export kinds in the table below:
    // SoundFont is id 3 here but kind 2 there.
    const std::pair<int, const char*> hints[] = {
        { 2, "Nord: review sample names, then edit the key mapping before exporting a new .nsmpproj." },
        { 4, "Nord update: choose an existing .nsmpproj, review its mapping, then save a separate copy." },
        { 3, "Export destination: SoundFont 2" },
        { 7, "Export destination: Yamaha MONTAGE / MODX" },
        { 1, "Export destination: WAV / AIFF" },
    };
    for (const auto& [id, text] : hints)
    {
        Export::setDestination (workspace, id);
        EXPECT_EQ (status(), text);
    }

    const auto first = toFile (folder / "src" / "Piano_C3.wav");
    // Each entry holds a typed name, an export kind and the file name expected. Characters that a
    // file name cannot hold are dropped, so "Grand: "Live"?" becomes Grand Live. Where nothing is
    // left, as with "" or "...", the general name steps in. "../Grand" loses its path part, so a
    // name cannot lead out of the folder.
    const std::tuple<std::string, int, const char*> proposals[] = {
        { "", 2, "Quillmere Samples.sf2" },
        { "Grand", 1, "Grand.nsmpproj" },
        { "Grand", 3, "Grand.X7L" },
        { "Grand", 4, "Grand.dspreset" },
        { "Grand", 0, "Grand.sf2" },
        { "Grand: \"Live\"?", 2, "Grand Live.sf2" },
        { "...", 2, "Quillmere Samples.sf2" },
        { "../Grand", 2, "Grand.sf2" },
    };
    for (const auto& [name, kind, expected] : proposals)
    {
        // The recording is not created in this test; the proposal takes nothing but the parent
        // folder from its path.
        const auto proposal = instrumentFileProposal (name, first, kind);
        EXPECT_EQ (proposal.getFileName(), expected) << name;
        EXPECT_EQ (proposal.getParentDirectory(), first.getParentDirectory()) << name;
    }
}

//==============================================================================
TEST_F (WorkspaceExportFixture, SoundFontExportOfThreeRowsImportsBack)
{
    // The note is read from the file name, with C3 as key 60. C2, C3 and C4 therefore have to come
    // back as 48, 60 and 72.
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    prepareVelocityExport (soundFontDestination);
    EXPECT_EQ (status(), "Choose a new export file for all 3 samples.");
    EXPECT_EQ (Export::exportKind (workspace), 2);
    // The preview's mappings are in the rows.
    for (const auto& row : Access::rows (workspace))
        ASSERT_TRUE (row.state.mapping.has_value() && row.state.mapping->rootKnown) << row.file.getFileName();

    const auto target = toFile (folder / "Grand.sf2");
    Export::startExportAll (workspace, target);
    Access::finishJob (workspace);

    // One file holds all samples, so each of the three rows names the same file.
    EXPECT_EQ (statuses(), std::vector<std::string> (3, "Exported: Grand.sf2"));
    EXPECT_EQ (status(), "Exported all 3 samples: " + target.getFullPathName().toStdString());
    const auto bank = importSoundFont (toStdPath (target), -1);
    ASSERT_EQ (bank.performances.size(), 1u);
    std::vector<int> roots;
    // A sample that lost its mapping gives -1, which makes the comparison below fail with a
    // readable list instead of reading an empty optional.
    for (const auto& item : bank.performances[0].samples)
        roots.push_back (item.state.mapping.has_value() ? item.state.mapping->root : -1);
    // The order of the samples in the bank is not part of what is tested, so the roots are sorted
    // before they are compared.
    std::sort (roots.begin(), roots.end());
    EXPECT_EQ (roots, (std::vector<int> { 48, 60, 72 }));
    EXPECT_FALSE (workspace.isBusy());
    // The mappings from the preview are now in a file, so there is nothing left that quitting
    // would lose.
    EXPECT_FALSE (workspace.hasUnexportedResults());
}

TEST_F (WorkspaceExportFixture, AnExportSaysWhereItsCleanUpKeptAFolderInAWindow)
{
    // The export first clears up after exports killed in its folder; where
    // that kept a half-made media folder beside its name, the page's status
    // line would cut the words: a window says them whole.
    test::leaveAFolderThatCannotGoBack (folder.path());
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    prepareVelocityExport (soundFontDestination);
    const auto target = toFile (folder / "Grand.sf2");
    Export::startExportAll (workspace, target);
    Access::finishJob (workspace);
    // The window is looked for after the queued messages have run; without the pump it might not
    // be open yet.
    test::pumpMessages();

    // The export itself succeeded, so the kept folder is added behind the success text and does
    // not replace it.
    EXPECT_EQ (status(), "Exported all 3 samples: " + target.getFullPathName().toStdString() + " " + test::keptBesideText);
    auto* told = test::topModal<juce::AlertWindow>();
    ASSERT_NE (told, nullptr);
    EXPECT_EQ (told->getDescription(), juce::String ("Export All. ") + test::keptBesideText);
    // The clean-up moved the folder aside with its content; the sample inside shows that nothing
    // of it was deleted.
    EXPECT_TRUE (std::filesystem::exists (folder / "Piano_Media (kept)" / "Low.wav"));
}

TEST_F (WorkspaceExportFixture, AFailedExportSaysWhereItsCleanUpKeptAFolderInAWindow)
{
    // The clean-up runs before the export reads its sources; where it kept a
    // folder is said whole also when the export then fails.
    test::leaveAFolderThatCannotGoBack (folder.path());
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    prepareVelocityExport (soundFontDestination);
    // The recording goes away after the preview and before the start. The preparation is thus
    // complete, and it is the running export that fails.
    ASSERT_TRUE (std::filesystem::remove (folder / "src" / "Piano_C3_V1.wav"));
    const auto target = toFile (folder / "Grand.sf2");
    Export::startExportAll (workspace, target);
    Access::finishJob (workspace);
    test::pumpMessages();

    const std::string kept = test::keptBesideText;
    // rfind with position 0 can match at the start only, which makes it a test for the prefix. The
    // middle of the message, the reason for the failure, is left open.
    EXPECT_EQ (status().rfind ("Error: ", 0), 0u) << status();
    // Guards the subtraction below: with a shorter status the unsigned difference would wrap round
    // and substr() would throw.
    ASSERT_GE (status().size(), kept.size());
    EXPECT_EQ (status().substr (status().size() - kept.size()), kept);
    EXPECT_FALSE (target.exists());
    auto* told = test::topModal<juce::AlertWindow>();
    ASSERT_NE (told, nullptr);
    // The window holds the words about the folder alone; the error stays in the status line.
    EXPECT_EQ (told->getDescription(), juce::String ("Export All. ") + test::keptBesideText);
    EXPECT_TRUE (std::filesystem::exists (folder / "Piano_Media (kept)" / "Low.wav"));
}

TEST_F (WorkspaceExportFixture, YamahaLibraryExportWritesItsLibrary)
{
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    prepareVelocityExport (yamahaDestination);
    EXPECT_EQ (Export::exportKind (workspace), 3);
    const auto target = toFile (folder / "Grand.X7L");
    Export::startExportAll (workspace, target);
    Access::finishJob (workspace);
    // The kind alone shows which writer was picked. Statuses and file together show that it also
    // got through to the end.
    EXPECT_EQ (statuses(), std::vector<std::string> (3, "Exported: Grand.X7L")) << status();
    EXPECT_TRUE (target.existsAsFile());
}

TEST_F (WorkspaceExportFixture, ACancelledInstrumentExportPublishesNothing)
{
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    prepareVelocityExport (soundFontDestination);
    const auto target = toFile (folder / "Grand.sf2");
    // Runs the export within this call, with the last argument making it a cancelled one. That
    // leaves no race between a cancel and a job on another thread, and no finishJob() is needed
    // before the checks.
    Export::runExportAllHere (workspace, target, true);

    // A single file for three rows cannot be partly done, so the cancel counts for each of them.
    EXPECT_EQ (statuses(), std::vector<std::string> (3, "Error: Export cancelled. No files published."));
    EXPECT_EQ (status(), "Error: Export cancelled. No files published.");
    // The key zones the preview settled went back with the export that
    // wrote nothing, so nothing is left to lose.
    for (const auto& row : Access::rows (workspace))
        EXPECT_FALSE (row.state.mapping.has_value()) << row.file.getFileName();
    EXPECT_FALSE (workspace.hasUnexportedResults());
    EXPECT_FALSE (target.exists());
    // Folders are counted too, so a media folder or temporary file left in plain sight would raise
    // the number.
    EXPECT_EQ (toFile (folder.path()).getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                 | juce::File::ignoreHiddenFiles),
               1); // "src" alone
}

TEST_F (WorkspaceExportFixture, VelocityPreviewThatLeavesSamplesOutExportsTheRest)
{
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    Export::setDestination (workspace, yamahaDestination);
    Export::exportAll (workspace);
    continueNaming();
    auto& preview = dialog<SoundFontVelocityPreview>();
    EXPECT_EQ (preview.findParentComponentOfClass<juce::DialogWindow>()->getName(), "Yamaha Library Preview");

    // Its export keeps the first and the last sample.
    preview.onExportSamples ({ 0, 2, 7 });
    EXPECT_EQ (Export::includedExportItems (workspace), (std::optional<std::vector<size_t>> ({ 0, 2 })));
    EXPECT_TRUE (Export::exportPending (workspace));
    EXPECT_EQ (Export::exportRowCount (workspace), 2u);
    EXPECT_EQ (status(), "Choose a new export file for all 2 samples.");
    EXPECT_EQ (Export::exportKind (workspace), 3);
    // The empty file answers the chooser and ends this export, so the next press starts from a
    // clean state.
    Export::startExportAll (workspace, {});
    test::closeModalWindows();

    // A new press offers every used row again.
    Export::exportAll (workspace);
    // The choice of samples belongs to one preparation. Had it stayed, this press would again
    // offer two rows.
    EXPECT_EQ (Export::exportRowCount (workspace), 3u);
}

TEST_F (WorkspaceExportFixture, DecentSamplerPreviewStoresTheDesignAndSoundFontDoesNot)
{
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav" });
    Export::setDestination (workspace, soundFontDestination);
    Export::exportAll (workspace);
    continueNaming();
    // The callback is left unset for SoundFont, which has no design to store. A preview can tell
    // from the empty function that it need not ask for one.
    EXPECT_EQ (dialog<SoundFontVelocityPreview>().onDecentTemplate, nullptr);
    test::closeModalWindows();

    Export::setDestination (workspace, decentSamplerDestination);
    Export::exportAll (workspace);
    continueNaming();
    auto& preview = dialog<SoundFontVelocityPreview>();
    EXPECT_EQ (preview.findParentComponentOfClass<juce::DialogWindow>()->getName(), "Decent Sampler Preview");
    ASSERT_NE (preview.onDecentTemplate, nullptr);
    DecentTemplate design;
    design.title = "Grand";
    // The design is kept with the pending work, before the samples are chosen. onExportSamples has
    // to come after it, since that call completes the preparation.
    preview.onDecentTemplate (design);
    ASSERT_TRUE (Export::exportTemplate (workspace).has_value());
    EXPECT_EQ (Export::exportTemplate (workspace)->title, "Grand");
    preview.onExportSamples ({ 0, 1 });

    // The design travels with the export: the preset gets the artwork.
    const auto target = toFile (folder / "Grand.dspreset");
    Export::startExportAll (workspace, target);
    Access::finishJob (workspace);
    ASSERT_TRUE (target.existsAsFile()) << status();
    // The attribute for the background picture is the trace of the design in the preset file.
    EXPECT_TRUE (target.loadFileAsString().contains ("bgImage="));
}

TEST_F (WorkspaceExportFixture, VelocityPreviewCallbacksWriteTheRows)
{
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav" });
    // Leaving out row 0 makes item and row numbers differ, so a callback that used the item number
    // as a row number would be caught: it would write to Piano_C2 instead of Piano_C3.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[0].usedInInstrument = false; });
    Export::setDestination (workspace, soundFontDestination);
    Export::exportAll (workspace);
    continueNaming();
    auto& preview = dialog<SoundFontVelocityPreview>();

    // Item 0 is row 1: the preview's mapping edits reach that row only.
    SampleMapping mapping;
    mapping.root = 61;
    mapping.rootKnown = true;
    preview.onMappingChanged (0, mapping);
    // There is one item, so number 5 has to be ignored. The comparison after it also shows that
    // this empty mapping did not replace the one just written.
    preview.onMappingChanged (5, SampleMapping {});
    EXPECT_EQ (Access::rows (workspace)[1].state.mapping, mapping);
    EXPECT_TRUE (Access::rows (workspace)[1].state.unsaved);

    // The envelope belongs to the whole instrument: every row takes it.
    preview.onEnvelope (InstrumentEnvelope { 0.5, 0.0, 1.0, 0.25 });
    for (const auto& row : Access::rows (workspace))
        EXPECT_DOUBLE_EQ (row.state.envelope.release, 0.25);

    // Play reveals the row of the item.
    preview.onPlaySample (0);
    // Item 0 once more has to be translated, here into row 1.
    EXPECT_EQ (Access::selectedRow (workspace), 1);
}

TEST_F (WorkspaceExportFixture, NamingContinueWritesNamesAndRootsIntoTheRows)
{
    addRecordings ({ "Harp.wav", "Horn.wav", "Lute.wav" });
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        // Row 2 starts with a mapping of its own, while rows 0 and 1 have none. This covers both
        // ways a root can be written: into a new mapping and into an existing one.
        SampleMapping m;
        m.lowKey = 40;
        m.level = 3;
        rows[2].state.mapping = m;
    });
    Export::setDestination (workspace, logicSamplerDestination);
    // The lists are matched by position: index 0 of the names and roots belongs to row 0, index 1
    // to row 2. Row 1 is not listed and has to stay as it is.
    Export::onNamingContinue (workspace, { 0, 2 }, 1, "Strings", { "Harp C3", "Lute D3" }, { 60, 62 });

    const auto rows = Access::rows (workspace);
    EXPECT_EQ (rows[0].state.name, "Harp C3");
    EXPECT_EQ (rows[0].state.mapping, (SampleMapping { 60, 0, 127, 0, 127, 0, true, false, false, true, false }));
    EXPECT_EQ (rows[1].state.name, "Horn");
    EXPECT_FALSE (rows[1].state.mapping.has_value());
    EXPECT_EQ (rows[2].state.name, "Lute D3");
    // In a row that had a mapping the root changes to 62 and is marked as known, while its low key
    // 40 and level 3 stay.
    EXPECT_EQ (rows[2].state.mapping, (SampleMapping { 62, 40, 60, 0, 127, 3, true, false, false, true, false }));
    EXPECT_EQ (Export::exportName (workspace), "Strings");
    // The preparation went on: an audio destination needs no preview.
    EXPECT_TRUE (Export::exportPending (workspace));
    // Ends the pending preparation, so that the check after the next call cannot pass on a state
    // left from this one.
    Export::startExport (workspace, {});

    // Names without notes leave the mappings alone; rows that went away end
    // the callback where they are.
    Export::onNamingContinue (workspace, { 1, 9 }, 0, "Other", { "Brass", "Gone" }, { -1, -1 });
    EXPECT_EQ (Access::rows (workspace)[1].state.name, "Brass");
    EXPECT_FALSE (Access::rows (workspace)[1].state.mapping.has_value());
    EXPECT_EQ (Export::exportName (workspace), "Strings");
    EXPECT_FALSE (Export::exportPending (workspace));
}

//==============================================================================
namespace
{
/** What a preview may write into a row. */
struct RowMark
{
    // Names and statuses are left out on purpose of the comparison: the flow changes them for
    // other reasons. Of the envelope only the release is held, so an envelope edit in these tests
    // has to change the release to be noticed.
    std::optional<SampleMapping> mapping;
    double release = 0.0;
    bool unsaved = false;
    bool corrected = false;

    bool operator== (const RowMark& o) const
    {
        // The release is compared exactly. Rows that are put back get the stored value again and
        // not a computed one, so no tolerance is needed.
        return mapping == o.mapping && release == o.release && unsaved == o.unsaved && corrected == o.corrected;
    }
};

// Copies the values out of the rows, so a list taken earlier stays as it was while the previews go
// on writing.
std::vector<RowMark> marksOf (const std::vector<BatchRow>& rows)
{
    std::vector<RowMark> marks;
    for (const auto& row : rows)
        marks.push_back ({ row.state.mapping, row.state.envelope.release, row.state.unsaved, row.corrected });
    return marks;
}

/** Six notes, each recorded in two velocity layers: "Piano_C2_V64.wav", "Piano_C2_V127.wav", ... */
std::vector<std::string> twoLayerNames()
{
    // Gives 6 * 2 = 12 names. They are in the order of the notes, while the rows will be sorted by
    // file name and start with A2.
    std::vector<std::string> names;
    for (const auto* note : { "C2", "D2", "E2", "F2", "G2", "A2" })
        for (const auto* layer : { "V64", "V127" })
            names.push_back (std::string ("Piano_") + note + "_" + layer + ".wav");
    return names;
}

/** A zone as the velocity preview holds it: root, velocities, and its marks. */
using VelocityZone = std::tuple<int, int, int, bool, bool>;

std::vector<VelocityZone> velocityZones (SoundFontVelocityPreview& preview)
{
    // The values are copied, so the result can still be compared after its preview has been closed
    // and another one opened.
    std::vector<VelocityZone> zones;
    for (const auto& e : VelocityPreviewTestAccess::entries (preview))
        zones.emplace_back (e.mapping.root, e.mapping.lowVelocity, e.mapping.highVelocity, e.suggestedVelocityRange,
                            e.unresolvedTake);
    return zones;
}

void pressEscape (juce::Component& content)
{
    // The key goes to the window around the content, since that is what closes on Escape.
    auto* window = content.findParentComponentOfClass<juce::DialogWindow>();
    ASSERT_NE (window, nullptr);
    // The call goes through Component, and virtual dispatch still reaches the window's own
    // handling. A true result means the key was used. After the pump the dialog is gone, so
    // callers must not touch the content again.
    EXPECT_TRUE (static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    test::pumpMessages();
}
} // namespace

TEST_F (WorkspaceExportFixture, APreviewLeftWithoutExportLeavesTheRowsAsTheyWere)
{
    addRecordings (twoLayerNames());
    const auto before = marksOf (Access::rows (workspace));
    ASSERT_EQ (before.size(), 12u);

    // The naming dialog is not part of this: it writes names, not mappings.
    const auto openPreview = [this] (int destination)
    {
        Export::setDestination (workspace, destination);
        // Confirming comes before preparing: with the names settled, prepare() opens the mapping
        // preview directly.
        Export::confirmNames (workspace);
        Export::prepare (workspace);
    };

    // The Nord preview publishes its filled-in key ranges as it opens...
    openPreview (nordProjectDestination);
    auto& nord = dialog<NordMappingPreview>();
    // Shows that the preview really wrote into the rows. Without this the comparison after Escape
    // would also pass for a preview that wrote nothing.
    for (const auto& row : Access::rows (workspace))
        ASSERT_TRUE (row.state.mapping.has_value() && row.state.mapping->keyRangeSet) << row.file.getFileName();
    // ...and Escape takes them back.
    pressEscape (nord);
    ASSERT_EQ (test::topModal<NordMappingPreview>(), nullptr);
    EXPECT_TRUE (marksOf (Access::rows (workspace)) == before);
    // Leaving by Escape must not count as having reviewed the mapping, or a later export could
    // take it as settled.
    EXPECT_FALSE (Export::nordReviewed (workspace));

    // So the SoundFont preview suggests the layers as on a fresh list:
    // 0-95 and 96-127, none of them an unresolved take.
    openPreview (soundFontDestination);
    // A pointer, because it is set to a new preview several times below. After each closing it is
    // stale until dialog() is called again.
    auto* velocity = &dialog<SoundFontVelocityPreview>();
    const auto suggested = velocityZones (*velocity);
    ASSERT_EQ (suggested.size(), 12u);
    for (const auto& [root, low, high, isSuggested, unresolved] : suggested)
    {
        // Reads as: a zone from 0 must end at 95, and any other must be 96 to 127. The border lies
        // midway between the layers 64 and 127, as 191 / 2 rounded down is 95.
        EXPECT_TRUE (low == 0 ? high == 95 : low == 96 && high == 127) << root << ": " << low << ".." << high;
        EXPECT_TRUE (isSuggested) << root;
        EXPECT_FALSE (unresolved) << root;
    }
    EXPECT_TRUE (VelocityPreviewTestAccess::exportReady (*velocity));
    EXPECT_TRUE (VelocityPreviewTestAccess::status (*velocity).contains ("unresolved takes 0  /  invalid 0  /  12 suggested"))
        << VelocityPreviewTestAccess::status (*velocity);

    // Cancel: the mappings it published while open go again, and the Yamaha
    // preview that follows suggests the same.
    VelocityPreviewTestAccess::cancelButton (*velocity).onClick();
    test::pumpMessages();
    ASSERT_EQ (test::topModal<SoundFontVelocityPreview>(), nullptr);
    EXPECT_TRUE (marksOf (Access::rows (workspace)) == before);
    openPreview (yamahaDestination);
    velocity = &dialog<SoundFontVelocityPreview>();
    // The tuples are equal only if roots, velocities and both marks agree. A mapping left over
    // from the SoundFont preview would make the zones count as set and not as suggested.
    EXPECT_EQ (velocityZones (*velocity), suggested);
    pressEscape (*velocity);
    EXPECT_TRUE (marksOf (Access::rows (workspace)) == before);

    // A Decent Sampler export whose design is declined has already written the
    // envelope and the export's mappings; the preview then closed without an
    // export leaves nothing of it either.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        for (auto& row : rows)
            row.state.envelope.release = 0.25;
    });
    const auto withRelease = marksOf (Access::rows (workspace));
    openPreview (decentSamplerDestination);
    velocity = &dialog<SoundFontVelocityPreview>();
    // This chooser returns without calling its callback, which is how a declined design looks. The
    // export request has written to the rows by then, but gets no further, and the preview stays
    // open.
    velocity->chooseDecentDesign = [] (const juce::String&, std::function<void (DecentTemplate)>) {};
    velocity->requestExport();
    test::pumpMessages();
    ASSERT_EQ (test::topModal<SoundFontVelocityPreview>(), velocity);
    // Proof that the envelope was overwritten, 0.25 to 0.0, before the window is closed.
    EXPECT_DOUBLE_EQ (Access::rows (workspace)[0].state.envelope.release, 0.0);
    // The third way out, by the close button of the window. The rows go back to the state with the
    // release, not to the one from the start of the test.
    velocity->findParentComponentOfClass<juce::DialogWindow>()->closeButtonPressed();
    test::pumpMessages();
    EXPECT_TRUE (marksOf (Access::rows (workspace)) == withRelease);

    // An accepted export keeps what the preview settled on.
    openPreview (soundFontDestination);
    dialog<SoundFontVelocityPreview>().requestExport();
    test::pumpMessages();
    ASSERT_TRUE (Export::exportPending (workspace)) << status();
    for (const auto& row : Access::rows (workspace))
        EXPECT_TRUE (row.state.mapping.has_value() && row.state.mapping->keyRangeSet && row.state.unsaved)
            << row.file.getFileName();
    // Answers the open chooser with no file, so the test does not end with an export still
    // pending.
    Export::startExportAll (workspace, {});
}

TEST_F (WorkspaceExportFixture, APreviewWhoseExportWritesNothingLeavesTheRowsAsTheyWere)
{
    addRecordings (twoLayerNames());
    // A copy from before any preview. The removal loop below takes its indexes and file names from
    // it, so they do not shift while the preview drops rows.
    const auto rowsAtStart = Access::rows (workspace);
    const auto before = marksOf (rowsAtStart);
    ASSERT_EQ (before.size(), 12u);

    const auto openPreview = [this] (int destination)
    {
        Export::setDestination (workspace, destination);
        Export::confirmNames (workspace);
        Export::prepare (workspace);
    };

    /** The previews' Export, after the edits the case makes in them. */
    const struct
    {
        // Two previews are combined with three endings, six runs in all, on the same rows. Each
        // run relies on the one before having put the rows back.
        const char* what;
        int destination;
        const char* extension;
        std::function<void()> review;
    } previews[] = {
        { "Nord preview without the V64 takes", nordProjectDestination, ".nsmpproj", [&]
          {
              auto& nord = dialog<NordMappingPreview>();
              // From the last row up, so that the rows before keep their place.
              for (size_t i = rowsAtStart.size(); i-- > 0;)
                  if (rowsAtStart[i].file.getFileName().contains ("_V64"))
                  {
                      nord.askRemoveRow (i);
                      // The preview asks before it removes a row. Result 1 is the consent, and the
                      // pump lets the removal happen before the next index is used.
                      dialog<juce::AlertWindow>().exitModalState (1);
                      test::pumpMessages();
                  }
              ASSERT_TRUE (nord.isExportReady());
              nord.requestExport();
          } },
        { "velocity preview with a zone and the envelope edited", soundFontDestination, ".sf2", [this]
          {
              auto& preview = dialog<SoundFontVelocityPreview>();
              // The preview filled in a mapping when it opened, so the optional holds a value
              // here. The copy is changed and handed back as the preview itself would do it.
              auto moved = *Access::rows (workspace)[0].state.mapping;
              moved.lowKey = 30;
              moved.edited = true;
              preview.onMappingChanged (0, moved);
              preview.onEnvelope (InstrumentEnvelope { 0.5, 0.0, 1.0, 0.25 });
              preview.requestExport();
          } },
    };

    /** What follows the preview's Export, each writing no file. */
    const struct
    {
        // The endings cover three different points: before a job exists, inside the running job,
        // and at the moment its thread should start.
        const char* what;
        std::function<void (const juce::File& target)> end;
    } endings[] = {
        { "the chooser cancelled", [this] (const juce::File&)
          {
              Export::startExportAll (workspace, {});
              EXPECT_EQ (status(), "Export cancelled. No files written.");
          } },
        { "the export refused before it writes", [this] (const juce::File& target)
          {
              // An instrument export wants a new file. With one already at the target it has to
              // refuse, and the person's text has to be unchanged afterwards.
              ASSERT_TRUE (target.replaceWithText ("the person's own file"));
              Export::startExportAll (workspace, target);
              Access::finishJob (workspace);
              EXPECT_EQ (status().rfind ("Error: ", 0), 0u) << status();
              EXPECT_EQ (target.loadFileAsString(), "the person's own file");
              // The next ending uses the same name and expects no file there, so this one has to
              // go.
              ASSERT_TRUE (target.deleteFile());
          } },
        { "the export job not started", [this] (const juce::File& target)
          {
              // The flag is up for this one call. Left set, it would make each later thread start
              // fail too, including the export at the end of the test.
              test::refuseThreadStarts = true;
              Export::startExportAll (workspace, target);
              test::refuseThreadStarts = false;
              EXPECT_EQ (status().rfind ("Could not start the batch job: ", 0), 0u) << status();
              EXPECT_FALSE (target.exists());
          } },
    };

    for (const auto& preview : previews)
        for (const auto& ending : endings)
        {
            SCOPED_TRACE (std::string (preview.what) + ", " + ending.what);
            openPreview (preview.destination);
            preview.review();
            test::pumpMessages();
            ASSERT_TRUE (Export::exportPending (workspace)) << status();
            // Makes sure the preview and its edits left marks on the rows; otherwise the check
            // that they are gone would prove nothing.
            ASSERT_FALSE (marksOf (Access::rows (workspace)) == before);

            // The extension belongs to the kind of export, so it comes from the table with the
            // preview.
            ending.end (toFile (folder / (std::string ("Grand") + preview.extension)));
            test::closeModalWindows(); // the chooser
            ASSERT_FALSE (Export::exportPending (workspace));
            EXPECT_TRUE (marksOf (Access::rows (workspace)) == before);
            // The rows can look restored and still be counted as changed, so the workspace is
            // asked as well.
            EXPECT_FALSE (workspace.hasUnexportedResults());

            // So the SoundFont preview suggests the two layers as on a fresh
            // list, with no unresolved take to block its export.
            openPreview (soundFontDestination);
            auto& velocity = dialog<SoundFontVelocityPreview>();
            for (const auto& [root, low, high, isSuggested, unresolved] : velocityZones (velocity))
            {
                EXPECT_TRUE (low == 0 ? high == 95 : low == 96 && high == 127) << root << ": " << low << ".." << high;
                EXPECT_TRUE (isSuggested) << root;
                EXPECT_FALSE (unresolved) << root;
            }
            EXPECT_TRUE (VelocityPreviewTestAccess::exportReady (velocity));
            EXPECT_TRUE (VelocityPreviewTestAccess::status (velocity).contains ("unresolved takes 0"))
                << VelocityPreviewTestAccess::status (velocity);
            pressEscape (velocity);
            // An assertion rather than an expectation, because the next run would start from wrong
            // rows and report misleading failures.
            ASSERT_TRUE (marksOf (Access::rows (workspace)) == before);
        }

    // An export that writes keeps what the preview published on the rows it wrote.
    openPreview (nordProjectDestination);
    // Repeats the Nord case from the table, so this export holds the V127 takes and leaves the V64
    // ones out.
    previews[0].review();
    test::pumpMessages();
    ASSERT_TRUE (Export::exportPending (workspace)) << status();
    const auto project = toFile (folder / "Grand.nsmpproj");
    Export::startExportAll (workspace, project);
    Access::finishJob (workspace);
    ASSERT_TRUE (project.existsAsFile()) << status();
    // The check is limited to rows that were written. The V64 takes were removed from the export,
    // and what becomes of their mappings is not tested here.
    for (const auto& row : Access::rows (workspace))
        if (row.file.getFileName().contains ("_V127"))
            EXPECT_TRUE (row.state.mapping.has_value() && row.state.mapping->keyRangeSet) << row.file.getFileName();
}

namespace
{
juce::Button& buttonTexted (juce::Component& parent, const juce::String& text)
{
    // Looks at direct children only and returns the first match. Children of other types give a
    // null pointer and are passed over, so a label with the same words is not taken for the
    // button.
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return *button;
    throw std::logic_error ("no button " + text.toStdString());
}
} // namespace

TEST_F (WorkspaceExportFixture, ANordMappingAppliedBeforeThePreviewIsLeftStays)
{
    addRecordings ({ "Harp_C2.wav", "Harp_E2.wav", "Harp_G2.wav", "Harp_C3.wav" });
    const auto before = marksOf (Access::rows (workspace));
    ASSERT_EQ (before.size(), 4u);
    Export::setDestination (workspace, nordProjectDestination);
    Export::confirmNames (workspace);
    Export::prepare (workspace);
    auto& nord = dialog<NordMappingPreview>();

    // The last row leaves this export before the distribution is applied.
    nord.askRemoveRow (3);
    auto* question = test::topModal<juce::AlertWindow>();
    ASSERT_NE (question, nullptr);
    question->exitModalState (1);
    test::pumpMessages();
    ASSERT_EQ (test::topModal<juce::AlertWindow>(), nullptr);

    // One trigger key every three keys from C1, applied: published to the
    // three rows still in the export.
    ASSERT_TRUE (nord.previewDistribution (true, 36, 3));
    buttonTexted (nord, "Apply Mapping").onClick();
    test::pumpMessages();
    const auto applied = marksOf (Access::rows (workspace));
    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (applied[i].mapping.has_value()) << i;
        // Equal low and high keys mean a single trigger key, which tells the applied distribution
        // from the ranges the preview filled in as it opened.
        EXPECT_EQ (applied[i].mapping->lowKey, applied[i].mapping->highKey) << i;
        EXPECT_TRUE (applied[i].unsaved) << i;
        EXPECT_FALSE (applied[i] == before[i]) << i;
    }

    // An edit after applying is published too, but was not applied.
    ASSERT_TRUE (nord.distributeKeyRanges());
    ASSERT_FALSE (marksOf (Access::rows (workspace)) == applied);

    // Escape: the applied rows keep what was applied, and the row removed
    // before it (whose opening mapping was never applied) is as before.
    pressEscape (nord);
    ASSERT_EQ (test::topModal<NordMappingPreview>(), nullptr);
    const auto after = marksOf (Access::rows (workspace));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (after[i] == applied[i]) << i;
    EXPECT_TRUE (after[3] == before[3]);

    // A preview opened again and left without applying leaves the applied rows.
    Export::confirmNames (workspace);
    Export::prepare (workspace);
    pressEscape (dialog<NordMappingPreview>());
    // Leaving goes back to the rows as this second preview found them, with the applied mappings
    // in place, and not to the state from before the first one.
    EXPECT_TRUE (marksOf (Access::rows (workspace)) == after);
}

//==============================================================================
TEST_F (WorkspaceExportFixture, EveryCorrectionMakesQuittingAskUntilAnExportWritesIt)
{
    using D = QuillmereApp::QuitDecision;
    addRecordings ({ "Harp_C3.wav", "Harp_C3 take 2.wav" });
    // Two takes of one note and velocity, so that one can be chosen.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        for (auto& row : rows)
            row.hints.velocityLayer = 100;
    });
    // Asks anew on each call with the current session, so the answer follows the rows. The session
    // itself holds no unsaved work in this test, so a change of the answer comes from the
    // workspace.
    const auto closeRequest = [this] { return QuillmereApp::decideQuit (session.snapshot(), &workspace); };
    ASSERT_EQ (closeRequest(), D::quitNow);

    /** Opens the mapping preview of `destination` with the names taken as they are. */
    const auto openPreview = [this] (int destination)
    {
        Export::setDestination (workspace, destination);
        Export::confirmNames (workspace);
        Export::prepare (workspace);
    };
    SampleMapping moved;
    moved.root = 50;
    // The edited mark makes this a correction by hand, unlike the ranges a preview fills in.
    moved.rootKnown = moved.edited = true;

    const struct
    {
        const char* what;
        std::function<void()> correct;
        // False unless a case sets it, so cases made on the page itself can leave it out. It
        // decides below whether closing the dialogs takes the correction back.
        bool inAPreview = false;
    } cases[] = {
        { "Use this recording", [this]
          {
              // Choosing take 0 puts take 1 out of use. This case comes first, so the preview
              // cases after it work with one take of the note and no clash.
              Access::chooseRecording (workspace, 0);
              ASSERT_FALSE (Access::rows (workspace)[1].usedInInstrument);
          } },
        { "Sample assignment", [this]
          {
              Access::editSampleAssignment (workspace, 0);
              auto& assignment = dialog<juce::AlertWindow>();
              // With C3 as key 60, D3 has to arrive as root 62.
              assignment.getTextEditor ("root")->setText ("D3");
              assignment.exitModalState (1);
              test::pumpMessages();
              ASSERT_EQ (Access::rows (workspace)[0].state.mapping->root, 62);
          } },
        { "a key zone edited in the velocity preview", [&]
          {
              openPreview (soundFontDestination);
              auto& preview = dialog<SoundFontVelocityPreview>();
              // What the preview publishes as it opens is no correction.
              EXPECT_EQ (closeRequest(), D::quitNow);
              preview.onMappingChanged (0, moved);
          },
          true },
        { "the instrument envelope", [&]
          {
              openPreview (yamahaDestination);
              dialog<SoundFontVelocityPreview>().onEnvelope (InstrumentEnvelope { 0.5, 0.0, 1.0, 0.25 });
          },
          true },
        { "a zone edited in the Nord preview", [&]
          {
              openPreview (nordProjectDestination);
              auto& preview = dialog<NordMappingPreview>();
              EXPECT_EQ (closeRequest(), D::quitNow);
              // Changes the shared mapping to a root that no earlier case has used.
              moved.root = 52;
              preview.onMappingChanged (0, moved);
          },
          true },
        { "export names confirmed", [this]
          {
              Export::setDestination (workspace, wavAiffDestination);
              // Goes to an audio destination, which has no preview, so this leaves an export
              // pending. The loop has to expect that.
              Export::onNamingContinue (workspace, { 0, 1 }, 0, "Harp", { "Harp soft", "Harp soft 2" }, { -1, -1 });
          } },
    };

    const auto out = outputFolder ("out");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.correct();
        if (c.inAPreview)
        {
            // While the preview is open its edits are on the rows...
            EXPECT_EQ (closeRequest(), D::confirm);
            // ...and leaving it without its export takes them back, so
            // nothing is left to lose.
            test::closeModalWindows();
            EXPECT_EQ (closeRequest(), D::quitNow);
            // No export follows for a preview case: its edits are gone, and there is nothing to
            // write.
            continue;
        }
        test::closeModalWindows();
        // From the second case on every row says "Exported:": a correction
        // made after an export counts all the same.
        EXPECT_EQ (closeRequest(), D::confirm);
        EXPECT_EQ (QuillmereApp::quitAlert (closeRequest()).getTitle(), "Discard unexported edits and batch proposals?");

        // An export that writes the rows takes the question away.
        if (! Export::exportPending (workspace))
        {
            Export::setDestination (workspace, wavAiffDestination);
            Export::confirmNames (workspace);
            Export::prepare (workspace);
        }
        ASSERT_TRUE (Export::exportPending (workspace)) << status();
        Export::startExport (workspace, out);
        Access::finishJob (workspace);
        // The prefix is enough: all cases write to the same folder, where names already taken get
        // a number.
        ASSERT_EQ (statuses()[0].rfind ("Exported:", 0), 0u) << statuses()[0];
        EXPECT_EQ (closeRequest(), D::quitNow);
    }
}

TEST_F (WorkspaceExportFixture, AnInstrumentNameChangedInTheNamingDialogMakesQuittingAskUntilAnExportWritesIt)
{
    using D = QuillmereApp::QuitDecision;
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    const auto closeRequest = [this] { return QuillmereApp::decideQuit (session.snapshot(), &workspace); };
    ASSERT_EQ (closeRequest(), D::quitNow);

    /** "Export All..." up to the velocity preview, with the instrument name
        typed into the naming dialog (none: as proposed). */
    const auto nameAndPreview = [this] (const char* typed)
    {
        // Uses the real press and the naming dialog, not confirmNames(), because a name typed by
        // the person is what is being tested.
        Export::exportAll (workspace);
        auto& naming = dialog<ExportNamingPreview>();
        if (typed != nullptr)
        {
            juce::TextEditor* project = nullptr;
            for (auto* child : naming.getChildren())
                if (auto* editor = dynamic_cast<juce::TextEditor*> (child); editor != nullptr
                                                                           && editor->getName() == "Export project name")
                    project = editor;
            // Leaves the lambda only. The naming dialog then stays open, and the checks after the
            // call fail as well.
            ASSERT_NE (project, nullptr);
            project->setText (typed);
        }
        naming.acceptNames();
        test::pumpMessages();
        ASSERT_NE (test::topModal<SoundFontVelocityPreview>(), nullptr) << status();
    };

    // The proposed name taken as it is: nothing to ask about.
    Export::setDestination (workspace, soundFontDestination);
    nameAndPreview (nullptr);
    test::closeModalWindows();
    EXPECT_EQ (closeRequest(), D::quitNow);

    // A name of the person's own is in no file yet: leaving the preview, or
    // cancelling the chooser, keeps the question.
    nameAndPreview ("Grand Piano");
    EXPECT_EQ (Export::exportName (workspace), "Grand Piano");
    EXPECT_EQ (closeRequest(), D::confirm);
    test::closeModalWindows();
    // A name differs from the mappings here: leaving the preview takes mappings back, but the
    // typed name stays with the workspace and is still in no file.
    EXPECT_EQ (closeRequest(), D::confirm);
    EXPECT_EQ (QuillmereApp::quitAlert (closeRequest()).getTitle(), "Discard unexported edits and batch proposals?");

    nameAndPreview ("Grand Piano");
    dialog<SoundFontVelocityPreview>().requestExport();
    test::pumpMessages();
    ASSERT_TRUE (Export::exportPending (workspace)) << status();
    // Takes the flow one step further than before. The cancelled chooser must not count as having
    // written the name.
    Export::startExportAll (workspace, {});
    test::closeModalWindows();
    EXPECT_EQ (closeRequest(), D::confirm);

    // An export that writes it takes the question away.
    nameAndPreview ("Grand Piano");
    dialog<SoundFontVelocityPreview>().requestExport();
    test::pumpMessages();
    ASSERT_TRUE (Export::exportPending (workspace)) << status();
    const auto target = toFile (folder / "Grand Piano.sf2");
    // The same steps as above, now with a file. The name goes into it, and the question ends with
    // the job, not with the start.
    Export::startExportAll (workspace, target);
    Access::finishJob (workspace);
    test::closeModalWindows();
    ASSERT_TRUE (target.existsAsFile()) << status();
    EXPECT_EQ (closeRequest(), D::quitNow);
}

//==============================================================================
TEST_F (WorkspaceExportFixture, NordProjectAndItsUpdate)
{
    addRecordings ({ "Piano_C2_V1.wav", "Piano_C3_V1.wav", "Piano_C4_V1.wav" });
    Export::setDestination (workspace, nordProjectDestination);
    Export::exportAll (workspace);
    continueNaming();
    auto& preview = dialog<NordMappingPreview>();
    EXPECT_EQ (preview.findParentComponentOfClass<juce::DialogWindow>()->getName(), "Nord Export - Mapping Preview");
    // The key ranges are distributed before readiness is checked, because the preview exports only
    // a mapping that is complete.
    ASSERT_TRUE (preview.distributeKeyRanges());
    ASSERT_TRUE (preview.isExportReady());
    preview.requestExport();
    test::pumpMessages();
    ASSERT_TRUE (Export::exportPending (workspace)) << status();
    EXPECT_EQ (Export::exportKind (workspace), 1);

    const auto project = toFile (folder / "Grand.nsmpproj");
    Export::startExportAll (workspace, project);
    Access::finishJob (workspace);
    ASSERT_TRUE (project.existsAsFile()) << status();
    EXPECT_EQ (statuses(), std::vector<std::string> (3, "Exported: Grand.nsmpproj"));

    // Updating asks for the project first; a path that is not a file ends the flow.
    Export::setDestination (workspace, nordUpdateDestination);
    Export::exportAll (workspace);
    EXPECT_TRUE (Export::hasChooser (workspace));
    EXPECT_EQ (test::topModal<ExportNamingPreview>(), nullptr);
    // The path has no file behind it, so neither a dialog nor a pending export may follow.
    Export::onNordProjectChosen (workspace, toFile (folder / "missing.nsmpproj"));
    test::pumpMessages();
    EXPECT_EQ (test::topModal<ExportNamingPreview>(), nullptr);
    EXPECT_FALSE (Export::exportPending (workspace));

    Export::onNordProjectChosen (workspace, project);
    test::pumpMessages();
    // The chosen project is remembered before the naming dialog is answered, as the later steps
    // need it to build the update.
    EXPECT_EQ (Export::existingProject (workspace), project);
    continueNaming();
    // This time nothing is distributed first. The rows kept the mapping of the export that was
    // written above.
    dialog<NordMappingPreview>().requestExport();
    test::pumpMessages();
    ASSERT_TRUE (Export::exportPending (workspace)) << status();
    const auto copy = toFile (folder / "Grand copy.nsmpproj");
    Export::startExportAll (workspace, copy);
    Access::finishJob (workspace);
    // The update goes to a file of its own. The project it was based on remains the chosen one.
    EXPECT_TRUE (copy.existsAsFile()) << status();
    EXPECT_EQ (Export::existingProject (workspace), project);

    // Changing the destination keeps the chosen project; an export elsewhere drops it.
    Export::setDestination (workspace, wavAiffDestination);
    EXPECT_EQ (Export::existingProject (workspace), project);
    // The switch of the destination alone is harmless to the choice, as a person may switch back.
    // The press on Export All for another destination is what clears it.
    prepareFilesExport();
    EXPECT_EQ (Export::existingProject (workspace), juce::File());
}

TEST_F (WorkspaceExportFixture, WritesSnapshotsOfTheExportDialogsWhenAsked)
{
    const char* folderPath = std::getenv ("QUILLMERE_EXPORT_SNAPSHOTS");
    // GTEST_SKIP returns from the test, so nothing below runs with a null path. In a normal run
    // this counts as skipped, not failed.
    if (folderPath == nullptr)
        GTEST_SKIP() << "set QUILLMERE_EXPORT_SNAPSHOTS=/folder to render the Export All dialogs";
    const juce::File out (juce::String::fromUTF8 (folderPath));
    out.createDirectory();
    const auto snap = [&out] (juce::Component& c, const juce::String& name)
    {
        // The text behind toRawUTF8() belongs to a temporary that lives until the end of this
        // call, so writeSnapshot() gets a valid pointer for its own duration.
        EXPECT_TRUE (test::writeSnapshot (c, out.getChildFile (name + ".png").getFullPathName().toRawUTF8()));
    };

    // C3 is there in two velocity layers, so the previews have a split to show as well as single
    // zones.
    addRecordings ({ "Grand Piano_C2_V1.wav", "Grand Piano_C3_V1.wav", "Grand Piano_C4_V1.wav",
                     "Grand Piano_C3_V2.wav" });
    workspace.setVisible (true);
    Access::showMultisamples (workspace);

    // The instrument file chooser, before any preview has written mappings.
    prepareVelocityExport (soundFontDestination);
    test::pumpMessages();
    // JUCE's own chooser is a component and can be drawn. Where the desktop shows a native one
    // there is no such component, and the picture is left out without a failure.
    if (auto* chooser = test::topModal<juce::FileChooserDialogBox>())
        snap (*chooser, "batch-chooser-instrument");
    // Cancelling takes the preview's mappings back, so the pictures below show the dialogs as on a
    // fresh list.
    Export::startExportAll (workspace, {});
    test::closeModalWindows();

    for (const auto& d : batchExportDestinations)
    {
        // Updating a project asks for an existing file before the naming dialog, so dialog() would
        // throw here.
        if (d.id == nordUpdateDestination)
            continue;
        Export::setDestination (workspace, d.id);
        Export::exportAll (workspace);
        // The id goes into the file name as a number, which keeps the pictures of the destinations
        // apart.
        const auto name = juce::String (d.id);
        snap (dialog<ExportNamingPreview>(), "batch-" + name + "-naming");
        continueNaming();
        // Audio destinations have neither preview and get the picture of the naming dialog alone.
        if (d.preview == DestinationPreview::nord)
            snap (dialog<NordMappingPreview>(), "batch-" + name + "-nord");
        else if (d.preview == DestinationPreview::velocity)
            snap (dialog<SoundFontVelocityPreview>(), "batch-" + name + "-velocity");
        test::closeModalWindows();
    }

    // The folder chooser (JUCE's own where the desktop offers none) and the
    // page after a files export.
    prepareFilesExport();
    test::pumpMessages();
    if (auto* chooser = test::topModal<juce::FileChooserDialogBox>())
        snap (*chooser, "batch-chooser-folder");
    // The files go to the temporary folder, not to the one with the pictures. The job has to
    // finish before the last picture, so that the page shows its final statuses.
    Export::startExport (workspace, outputFolder ("exported"));
    Access::finishJob (workspace);
    snap (workspace, "batch-page-after-export");
}
} // namespace quillmere
