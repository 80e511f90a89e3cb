/*
 * Tests what a library panel does through choosers, alerts and the mapping review: opening and
 * saving projects, importing SoundFonts, naming Performances, and exporting samples and Yamaha
 * libraries. The file choosers are skipped by calling the panel's handler with the path a person
 * would have picked, and alerts are found by title and answered in code. Work then runs as a panel
 * job, so a test waits for the panel to be idle before it reads the status, the library or the
 * files. The test and the panel share one library object, which is how changes made by either are
 * seen by the other.
 */
#include "library/ui/BrumeLibraryPanel.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "import/SoundFontBank.h"
#include "library/LibraryProject.h"
#include "mapping/ui/SoundFontVelocityPreview.h"
#include "tests/library/ui/LibraryWindowTestSupport.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/Sf2TestWriter.h"
#include "tests/support/YamahaStandIn.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using PanelButton = BrumeLibraryPanel::PanelButton;

// Goes through UTF-8 on both sides, so that a folder with characters outside ASCII survives the
// change from path to File.
juce::File toFile (const fs::path& path)
{
    return juce::File (juce::String::fromUTF8 (path.u8string().c_str()));
}

/** The alert on top, when its title is `title`. */
juce::AlertWindow* alertTitled (const juce::String& title)
{
    // Only the topmost modal window is looked at, so an alert covered by another one counts as not
    // up.
    auto* alert = test::topModal<juce::AlertWindow>();
    return alert != nullptr && alert->getName() == title ? alert : nullptr;
}

/** Answers the alert titled `title` with `result`; false when it is not up. */
bool answer (const juce::String& title, int result)
{
    auto* alert = alertTitled (title);
    if (alert == nullptr)
        return false;
    // Ends the alert with a result directly instead of pressing a button: 0 stands for cancelling,
    // 1 for going on. The panel's reaction arrives as a message, so without the pump a caller
    // would look too early.
    alert->exitModalState (result);
    test::pumpMessages();
    return true;
}

/** Types `name` into the name prompt titled `title` and presses OK. */
bool answerName (const juce::String& title, const juce::String& name)
{
    auto* prompt = alertTitled (title);
    // An alert may have the right title and yet no field called "name"; that is reported as false
    // too, before the field is used.
    if (prompt == nullptr || prompt->getTextEditor ("name") == nullptr)
        return false;
    prompt->getTextEditor ("name")->setText (name);
    return answer (title, 1);
}

// The names come in library order, so comparing the lists checks the order of the Performances
// along with their names.
std::vector<std::string> namesOf (const BrumeLibrary& library)
{
    std::vector<std::string> names;
    for (const auto& p : library.performances)
        names.push_back (p.name);
    return names;
}

// Each test gets its own maker, whose folder takes the banks, projects and exports the tests
// write. Dialogs still open at the end are closed in TearDown, so a test may stop with a prompt
// up.
class LibraryPanelDialogs : public ::testing::Test
{
protected:
    void TearDown() override { test::closeModalWindows(); }

    static std::unique_ptr<BrumeLibraryPanel> instrumentPanel (std::shared_ptr<BrumeLibrary> library)
    {
        return test::instrumentPanel (std::move (library));
    }

    // Pumps messages until the panel's job is over. Callers wrap it in ASSERT_TRUE, because the
    // checks that follow read results that do not exist while the job still runs.
    static bool finish (BrumeLibraryPanel& panel)
    {
        return test::pumpUntil ([&] { return ! panel.isBusy(); });
    }

    /** A bank of two presets, "Piano" and "Organ", over one sample. */
    fs::path writeBank (const std::string& name)
    {
        auto bank = test::Sf2Bank::minimal();
        bank.presets[0].name = "Piano";
        // A copy, taken after the renaming, so the changes below leave "Piano" alone. Program 1
        // instead of 0 tells the two presets apart in the import dialog, and both play the same
        // sample.
        auto organ = bank.presets[0];
        organ.name = "Organ";
        organ.preset = 1;
        bank.presets.push_back (organ);
        return test::writeSf2 (maker.folder / name, bank);
    }

    test::LibraryMaker maker;
};
} // namespace

TEST_F (LibraryPanelDialogs, OpensAProjectSavesItAndTheSavedFileReadsBack)
{
    const auto project = test::writeSampleProject (maker.folder.path());
    auto library = maker.library (2, 1);
    // The panel has to fill the library it was given rather than swap in another, since others
    // hold the same pointer. The address is kept to check that after the opening.
    auto* object = library.get();
    auto panel = instrumentPanel (library);

    // Cancelling the chooser changes nothing.
    panel->fileChosen ({}, false, true);
    EXPECT_EQ (library->performances.size(), 2u);

    // The flags choose what happens with the file: the first means a Yamaha export, the second
    // means opening. With both false the project is saved under the chosen name. An empty file is
    // a cancelled chooser.
    panel->fileChosen (toFile (project), false, true);
    EXPECT_EQ (panel->getStatusText(), "Working...");
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Library opened. Select an instrument or expand it to select a sample.");
    EXPECT_EQ (panel->getLibrary().get(), object);
    EXPECT_EQ (library->name, "Sample Library");
    EXPECT_EQ (namesOf (*library), std::vector<std::string> { "Keys" });
    // Opening also records where the project came from, and the plain save below relies on that
    // path.
    EXPECT_EQ (library->projectPath, project);
    EXPECT_EQ (panel->getNameEditor().getText(), "Sample Library");
    EXPECT_EQ (panel->getList().getSelectedRow(), 0);

    // "Save" writes to the project's own file without asking.
    library->modified = true;
    // The flag was set by hand just above, so that its clearing by the save can be seen. No
    // chooser may open here, as the project already has a file.
    panel->saveLibrary();
    EXPECT_FALSE (panel->hasDialogOpen());
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Project saved - includes all source audio and edits.");
    EXPECT_FALSE (library->modified);

    // "Save As...": a name typed without extension gets it.
    panel->getNameEditor().setText ("Renamed Set", true);
    // The editor reports the new text as a message. Only after the pump does the library carry the
    // name that the save writes.
    test::pumpMessages();
    panel->fileChosen (toFile (maker.folder / "copy"), false, false);
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Project saved with all samples and edits.");
    const auto copy = maker.folder / "copy.qmlibrary";
    EXPECT_EQ (library->projectPath, copy);
    EXPECT_FALSE (library->modified);
    // The file is read back without the panel, so the checks see what is on disk and not what is
    // still in memory.
    const auto readBack = readLibraryProject (copy);
    EXPECT_EQ (readBack.name, "Renamed Set");
    ASSERT_EQ (namesOf (readBack), std::vector<std::string> { "Keys" });
    ASSERT_EQ (readBack.performances[0].samples.size(), 2u);
    EXPECT_EQ (readBack.performances[0].samples[1].state.mapping->root, 72);

    // That completion never replaces a file the chooser did not warn about.
    const auto before = test::readText (copy);
    // With another name the project's contents would differ, so a file written by mistake could
    // not pass the comparison below.
    library->name = "Other";
    panel->fileChosen (toFile (maker.folder / "copy"), false, false);
    // The refusal comes before a job is started, so there is nothing to wait for. The person
    // confirmed "copy", while the file at risk is "copy.qmlibrary".
    EXPECT_FALSE (panel->isBusy());
    EXPECT_EQ (panel->getStatusText(),
               "A file named copy.qmlibrary exists already. Choose it to replace it, or type another name.");
    EXPECT_EQ (test::readText (copy), before);

    // A file that is no project leaves the library as it was.
    test::writeText (maker.folder / "broken.qmlibrary", "not a zip");
    panel->fileChosen (toFile (maker.folder / "broken.qmlibrary"), false, true);
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Not a Quillmere library project");
    // The file is read completely before the library is touched, so a failed opening keeps the
    // Performances of the project opened before.
    EXPECT_EQ (namesOf (*library), std::vector<std::string> { "Keys" });
}

TEST_F (LibraryPanelDialogs, OpeningASoundFontAsksForAPresetFirst)
{
    // One answer to the preset dialog and what must follow. Item ids start at 1, one above the
    // position in the box: 1 is all presets, 2 is "Piano" and 3 is "Organ".
    struct Case
    {
        int item;                          // the combo item chosen, 0 to cancel
        std::vector<std::string> imported; // the Performances afterwards
        const char* status;
    };
    const char* imported = "SoundFont imported. Preview / Samples to listen; Open in Multisamples to adjust. Import "
                           "Details lists conversion limits.";
    const Case cases[] = {
        { 1, { "Piano", "Organ" }, imported },
        { 2, { "Piano" }, imported },
        { 3, { "Organ" }, imported },
        { 0, { "Perf 1" }, "SoundFont import cancelled. Library unchanged." },
    };
    // The extension is in capitals here and in small letters further down; both have to be taken
    // for a SoundFont.
    const auto bank = writeBank ("BANK.SF2");
    for (const auto& c : cases)
    {
        // A fresh library for each case, since a successful import replaces "Perf 1" and a
        // cancelled one must still find it.
        auto library = maker.library (1, 1);
        auto panel = instrumentPanel (library);
        panel->fileChosen (toFile (bank), false, true);
        EXPECT_EQ (panel->getStatusText(), "Reading SoundFont presets...") << c.item;
        EXPECT_TRUE (panel->isBusy());
        // Listing the presets is a job of its own, and the dialog opens when that job is done. The
        // import is a second job, started by the answer.
        ASSERT_TRUE (test::pumpUntil ([] { return alertTitled ("Import SoundFont") != nullptr; })) << c.item;
        EXPECT_FALSE (panel->isBusy());
        EXPECT_TRUE (panel->hasDialogOpen());
        // The panel is idle while the dialog waits, so the open dialog itself must block another
        // opening. Otherwise a second file could be chosen before the first is answered.
        EXPECT_FALSE (panel->getButton (PanelButton::open).isEnabled());

        auto* dialog = alertTitled ("Import SoundFont");
        auto* box = dialog->getComboBoxComponent ("preset");
        ASSERT_NE (box, nullptr);
        ASSERT_EQ (box->getNumItems(), 3);
        EXPECT_EQ (box->getSelectedId(), 1);
        EXPECT_EQ (box->getItemText (0), "All presets (2)");
        // fromUTF8 is needed because a String made from a plain literal expects ASCII.
        EXPECT_EQ (box->getItemText (1), juce::String::fromUTF8 ("Piano \xE2\x80\x94 bank 0, program 0"));
        EXPECT_EQ (box->getItemText (2), juce::String::fromUTF8 ("Organ \xE2\x80\x94 bank 0, program 1"));
        if (c.item > 0)
            box->setSelectedId (c.item);
        // When cancelling, the box still stands on item 1, all presets. Nothing may be imported
        // all the same: the result 0 counts, not the item.
        ASSERT_TRUE (answer ("Import SoundFont", c.item > 0 ? 1 : 0));
        EXPECT_FALSE (panel->hasDialogOpen());
        ASSERT_TRUE (finish (*panel));
        EXPECT_EQ (panel->getStatusText(), c.status) << c.item;
        EXPECT_EQ (namesOf (*library), c.imported) << c.item;
    }

    // The whole bank, saved as a project, reads back with its notes.
    {
        auto library = maker.library (0, 0);
        auto panel = instrumentPanel (library);
        panel->fileChosen (toFile (bank), false, true);
        ASSERT_TRUE (test::pumpUntil ([] { return alertTitled ("Import SoundFont") != nullptr; }));
        ASSERT_TRUE (answer ("Import SoundFont", 1));
        ASSERT_TRUE (finish (*panel));
        panel->fileChosen (toFile (maker.folder / "Bank Project.qmlibrary"), false, false);
        ASSERT_TRUE (finish (*panel));
        const auto readBack = readLibraryProject (maker.folder / "Bank Project.qmlibrary");
        EXPECT_EQ (namesOf (readBack), (std::vector<std::string> { "Piano", "Organ" }));
        ASSERT_EQ (readBack.performances.size(), 2u);
        EXPECT_EQ (readBack.performances[1].importNotes, library->performances[1].importNotes);
        // Two empty notes would also be equal, so the comparison above only means something when
        // there are notes.
        EXPECT_FALSE (readBack.performances[1].importNotes.empty());
        EXPECT_EQ (readBack.performances[1].samples.size(), library->performances[1].samples.size());
    }

    // A bank that changes between the listing and the import is refused.
    auto library = maker.library (1, 1);
    auto panel = instrumentPanel (library);
    panel->fileChosen (toFile (bank), false, true);
    ASSERT_TRUE (test::pumpUntil ([] { return alertTitled ("Import SoundFont") != nullptr; }));
    // The stream is a temporary and closes at the end of the statement, so the longer file is on
    // disk before the dialog is answered. The panel listed the shorter one and has to notice the
    // difference.
    std::ofstream (bank, std::ios::app) << "more";
    ASSERT_TRUE (answer ("Import SoundFont", 1));
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "SoundFont changed after preset selection. Open it again.");
    EXPECT_EQ (namesOf (*library), std::vector<std::string> { "Perf 1" });

    // A bank that changes while its presets are listed is refused without a dialog.
    setSoundFontBankReadHook ([] (const fs::path& read) { std::ofstream (read, std::ios::app) << "more"; });
    panel->fileChosen (toFile (writeBank ("Changing.sf2")), false, true);
    // The outcome is kept instead of asserted at once. The hook is set outside this test's own
    // objects, and an ASSERT that returned early would leave it to change the banks of later
    // tests.
    const bool listed = finish (*panel);
    setSoundFontBankReadHook ({});
    ASSERT_TRUE (listed);
    EXPECT_EQ (panel->getStatusText(), "SoundFont changed while reading. Open it again.");
    EXPECT_EQ (alertTitled ("Import SoundFont"), nullptr);
    EXPECT_FALSE (panel->hasDialogOpen());
    EXPECT_EQ (namesOf (*library), std::vector<std::string> { "Perf 1" });

    // A bank that does not read shows its error and no dialog.
    test::writeText (maker.folder / "empty.sf2", "RIFF");
    panel->fileChosen (toFile (maker.folder / "empty.sf2"), false, true);
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (alertTitled ("Import SoundFont"), nullptr);
    // Only the start of the text is compared: it shows that the SoundFont reader's error reached
    // the status line, whatever its wording.
    EXPECT_TRUE (panel->getStatusText().startsWith ("SF2: ")) << panel->getStatusText();
    EXPECT_FALSE (panel->hasDialogOpen());
}

TEST_F (LibraryPanelDialogs, UnsavedChangesAreOnlyDiscardedWhenThePersonSaysSo)
{
    auto library = maker.library (2, 1);
    // A new library must not go on using the old one's folder, so the path is noted before the
    // library is emptied.
    const auto folder = library->workingFolder();
    auto panel = instrumentPanel (library);

    library->modified = false;
    panel->newLibrary();
    EXPECT_EQ (alertTitled ("Unsaved library changes"), nullptr) << "nothing to lose: no question";
    EXPECT_TRUE (library->performances.empty());
    EXPECT_NE (library->workingFolder(), folder);
    EXPECT_EQ (library->name, "My Library");

    library->addImportedPerformance (maker.performance ("Kept", 1));
    // The Performance was added behind the panel's back, so the panel is told to catch up before a
    // row is selected.
    panel->updateControls();
    // The rest depends on the question being asked, and it is asked only for a library with
    // unsaved changes.
    ASSERT_TRUE (library->modified);
    panel->getList().selectRow (0);
    panel->newLibrary();
    ASSERT_TRUE (answer ("Unsaved library changes", 0));
    EXPECT_EQ (namesOf (*library), std::vector<std::string> { "Kept" });

    panel->newLibrary();
    ASSERT_TRUE (answer ("Unsaved library changes", 1));
    EXPECT_TRUE (library->performances.empty());
    EXPECT_FALSE (library->modified);
    // The selected row went away with its Performance. A selection left at 0 would point into an
    // empty library.
    EXPECT_EQ (panel->getList().getSelectedRow(), -1);
    EXPECT_EQ (panel->getNameEditor().getText(), "My Library");

    // "Open..." asks the same question first.
    library->addImportedPerformance (maker.performance ("Kept", 1));
    bool continued = false;
    panel->confirmDiscardChanges ([&continued] { continued = true; });
    // Nothing may go on before the question is answered, and after an answer of 0 the callback
    // must not run at all. It would run only after a yes.
    EXPECT_FALSE (continued);
    ASSERT_TRUE (answer ("Unsaved library changes", 0));
    EXPECT_FALSE (continued);
}

TEST_F (LibraryPanelDialogs, RenameTakesTheTrimmedNameAndShowsARefusal)
{
    auto library = maker.library (2, 1);
    auto panel = instrumentPanel (library);
    panel->getList().selectRow (1);

    panel->renameSelectedPerformance();
    auto* prompt = alertTitled ("Rename Performance");
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getTextEditorContents ("name"), "Perf 2");
    ASSERT_TRUE (answerName ("Rename Performance", "   Warm Pad  "));
    EXPECT_EQ (namesOf (*library), (std::vector<std::string> { "Perf 1", "Warm Pad" }));

    panel->renameSelectedPerformance();
    // Names are compared without regard to letter case, so "perf 1" collides with "Perf 1".
    // answerName ends the prompt without its OK button, which is why the refusal is looked for in
    // the status line; pressed by button, OK keeps the prompt open instead, as a later test shows.
    ASSERT_TRUE (answerName ("Rename Performance", "perf 1"));
    EXPECT_EQ (namesOf (*library), (std::vector<std::string> { "Perf 1", "Warm Pad" }));
    EXPECT_FALSE (panel->getStatusText().isEmpty());
    // The idle hint would also be a text that is not empty, so it is ruled out: the status has to
    // be about the refusal.
    EXPECT_NE (panel->getStatusText(), "Open a library, then select an instrument or expand it to select a sample.");

    panel->renameSelectedPerformance();
    ASSERT_TRUE (answer ("Rename Performance", 0));
    EXPECT_EQ (namesOf (*library), (std::vector<std::string> { "Perf 1", "Warm Pad" }));
}

TEST_F (LibraryPanelDialogs, MultisamplesBecomeAPerformanceThroughTheReviewAndTheNamePrompt)
{
    auto library = maker.library (1, 1);
    auto panel = instrumentPanel (library);

    // Without Multisamples rows nothing opens.
    std::vector<ExportItem> rows;
    // The rows are captured by reference and copied on each call, so filling them later changes
    // what the panel gets without a new callback.
    panel->currentMultisamples = [&rows] { return rows; };
    panel->addOrReplacePerformance (false);
    EXPECT_EQ (panel->getStatusText(), "Add samples in Multisamples first.");
    EXPECT_EQ (panel->getReviewDialog(), nullptr);

    // The owner may be unable to give its rows and throws. The panel has to catch that and show
    // the text as its status, with no review opened.
    panel->currentMultisamples = [] () -> std::vector<ExportItem> {
        throw std::runtime_error ("Wait for the current operation to finish.");
    };
    panel->addOrReplacePerformance (false);
    EXPECT_EQ (panel->getStatusText(), "Wait for the current operation to finish.");
    EXPECT_EQ (panel->getReviewDialog(), nullptr);

    // Add: the review, then the name.
    rows = { test::makeMappedItem (maker.folder / "tone.wav", 48, 0, 59),
             test::makeMappedItem (maker.folder / "tone.wav", 72, 60, 127) };
    // Replaces the throwing callback. The two rows use the same audio file for 0 to 59 and 60 to
    // 127, which meet without overlap.
    panel->currentMultisamples = [&rows] { return rows; };
    panel->addOrReplacePerformance (false);
    auto* review = panel->getReviewDialog();
    ASSERT_NE (review, nullptr);
    // The review is the content of a dialog window, so the title belongs to a parent component.
    EXPECT_EQ (review->findParentComponentOfClass<juce::DialogWindow>()->getName(), "Review Performance Mapping");
    EXPECT_TRUE (panel->hasDialogOpen());
    // Accepting the review closes it, and the name prompt follows once the messages are pumped.
    // Nothing is stored until that prompt is answered too.
    review->requestExport();
    test::pumpMessages();
    EXPECT_EQ (panel->getReviewDialog(), nullptr);
    auto* prompt = alertTitled ("Add Performance");
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getTextEditorContents ("name"), "New Performance");
    ASSERT_TRUE (answerName ("Add Performance", "Layered"));
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Performance stored in the library. Save the project to keep it.");
    ASSERT_EQ (namesOf (*library), (std::vector<std::string> { "Perf 1", "Layered" }));
    for (const auto& sample : library->performances[1].samples)
    {
        // Asserted, not just expected, because the next line reads through the optional.
        ASSERT_TRUE (sample.state.mapping.has_value());
        EXPECT_TRUE (sample.state.mapping->velocityRangeSet);
    }

    // Replace: the selected Performance's name is proposed; the stored one is new.
    panel->getList().selectRow (0);
    // A copy of the id, since the entry it comes from is about to be replaced. The new Performance
    // takes over the place and the name but not the id, so an old id no longer finds it.
    const auto oldId = library->performances[0].id;
    panel->addOrReplacePerformance (true);
    review = panel->getReviewDialog();
    ASSERT_NE (review, nullptr);
    review->requestExport();
    test::pumpMessages();
    prompt = alertTitled ("Replace Performance");
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getTextEditorContents ("name"), "Perf 1");
    // The proposed name is accepted as it stands: the Performance being replaced does not count as
    // a clash with itself.
    ASSERT_TRUE (answer ("Replace Performance", 1));
    ASSERT_TRUE (finish (*panel));
    ASSERT_EQ (namesOf (*library), (std::vector<std::string> { "Perf 1", "Layered" }));
    EXPECT_NE (library->performances[0].id, oldId);
    // It had one sample before; two show that the rows of the review were stored.
    EXPECT_EQ (library->performances[0].samples.size(), 2u);

    // A review closed without export stores nothing.
    panel->addOrReplacePerformance (false);
    review = panel->getReviewDialog();
    ASSERT_NE (review, nullptr);
    // Closes the window the way its title bar button does. Without an accepted review there is no
    // name prompt, and so nothing to store.
    review->findParentComponentOfClass<juce::DialogWindow>()->closeButtonPressed();
    test::pumpMessages();
    EXPECT_EQ (alertTitled ("Add Performance"), nullptr);
    EXPECT_FALSE (panel->hasDialogOpen());
    EXPECT_EQ (library->performances.size(), 2u);
}

TEST_F (LibraryPanelDialogs, TheNamePromptTakesNoMoreThanALibraryAccepts)
{
    auto library = maker.library (1, 1);
    auto panel = instrumentPanel (library);
    const std::vector<ExportItem> rows { test::makeMappedItem (maker.folder / "tone.wav", 48, 0, 59),
                                         test::makeMappedItem (maker.folder / "tone.wav", 72, 60, 127) };
    panel->currentMultisamples = [&rows] { return rows; };

    // Typed or pasted text (both arrive at the caret): the field keeps the
    // first 20 plain characters, so OK adds the Performance instead of
    // closing on a refusal that only the status line would tell.
    const std::pair<juce::String, std::string> typed[] = {
        { "Grand Piano Layers Velocity", "Grand Piano Layers V" },
        { juce::String::fromUTF8 ("Caf\xc3\xa9 Upright"), "Caf Upright" },
        { "Exactly Twenty Chars", "Exactly Twenty Chars" },
    };
    // All cases add to the same library, so the expected list grows by one name with each round.
    auto expected = namesOf (*library);
    for (const auto& [text, kept] : typed)
    {
        SCOPED_TRACE (text);
        panel->addOrReplacePerformance (false);
        auto* review = panel->getReviewDialog();
        ASSERT_NE (review, nullptr);
        review->requestExport();
        test::pumpMessages();

        auto* prompt = alertTitled ("Add Performance");
        ASSERT_NE (prompt, nullptr);
        auto* field = prompt->getTextEditor ("name");
        ASSERT_NE (field, nullptr);
        // Selecting first makes the insertion replace the proposed "New Performance", which would
        // otherwise take up 15 of the 20 characters. The insertion at the caret goes through the
        // field's input limits, as typing does.
        field->selectAll();
        field->insertTextAtCaret (text);
        EXPECT_EQ (field->getText().toStdString(), kept);

        ASSERT_TRUE (answer ("Add Performance", 1));
        ASSERT_TRUE (finish (*panel));
        EXPECT_EQ (panel->getStatusText(), "Performance stored in the library. Save the project to keep it.");
        expected.push_back (kept);
        EXPECT_EQ (namesOf (*library), expected);
    }

    // Rename uses the same prompt.
    panel->getList().selectRow (0);
    panel->renameSelectedPerformance();
    auto* prompt = alertTitled ("Rename Performance");
    ASSERT_NE (prompt, nullptr);
    prompt->getTextEditor ("name")->selectAll();
    prompt->getTextEditor ("name")->insertTextAtCaret ("Twenty One Characters");
    // 21 characters go in and 20 stay. The prompt is left unanswered here and closed by TearDown.
    EXPECT_EQ (prompt->getTextEditorContents ("name"), "Twenty One Character");
}

TEST_F (LibraryPanelDialogs, ARefusedNameKeepsThePromptWithItsTextAndSaysWhy)
{
    auto library = maker.library (2, 1);
    auto panel = instrumentPanel (library);
    const std::vector<ExportItem> rows { test::makeMappedItem (maker.folder / "tone.wav", 48, 0, 59),
                                         test::makeMappedItem (maker.folder / "tone.wav", 72, 60, 127) };
    panel->currentMultisamples = [&rows] { return rows; };
    const auto names = namesOf (*library);
    ASSERT_EQ (names, (std::vector<std::string> { "Perf 1", "Perf 2" }));

    // OK by the button or by Return, as a person presses it.
    const auto pressOk = [] (juce::AlertWindow& prompt, bool byReturn)
    {
        // keyPressed is called through Component, where it is public; being virtual, it still
        // reaches the alert's own handling of Return. Both ways have to meet the same check of the
        // name.
        if (byReturn)
            EXPECT_TRUE (static_cast<juce::Component&> (prompt).keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        else
            prompt.triggerButtonClick ("OK");
        test::pumpMessages();
    };
    struct Refused
    {
        const char* typed;
        const char* reason;
    };
    // A clash that differs only in letter case, a name of nothing but spaces, which is empty once
    // trimmed, and an empty one.
    const Refused refused[] = {
        { "perf 2", "A Performance with this name already exists." },
        { "   ", "Enter a name." },
        { "", "Enter a name." },
    };

    // Add: the review is done, and a refused name must not lose it.
    panel->addOrReplacePerformance (false);
    ASSERT_NE (panel->getReviewDialog(), nullptr);
    panel->getReviewDialog()->requestExport();
    test::pumpMessages();
    auto* prompt = alertTitled ("Add Performance");
    ASSERT_NE (prompt, nullptr);
    bool byReturn = false;
    for (const auto& [typed, reason] : refused)
    {
        SCOPED_TRACE (typed);
        prompt->getTextEditor ("name")->setText (typed);
        // The flag is flipped in the call, so the three cases go by Return, by button and by
        // Return again.
        pressOk (*prompt, byReturn = ! byReturn);
        // The pointers are compared because the same prompt has to stay up; a new one under the
        // same title would have lost what was typed.
        ASSERT_EQ (alertTitled ("Add Performance"), prompt);
        // The text is kept as typed, spaces included, even though the check looks at it trimmed.
        EXPECT_EQ (prompt->getTextEditorContents ("name"), typed);
        // An alert's description is its title, a full stop and its message, so this reads the
        // reason the person sees in the prompt.
        EXPECT_EQ (prompt->getDescription(), juce::String ("Add Performance. ") + reason);
        EXPECT_FALSE (panel->isBusy());
        EXPECT_EQ (namesOf (*library), names);
    }
    // Corrected, the add goes on with the reviewed samples.
    prompt->getTextEditor ("name")->setText ("Perf 3");
    pressOk (*prompt, true);
    EXPECT_EQ (alertTitled ("Add Performance"), nullptr);
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Performance stored in the library. Save the project to keep it.");
    ASSERT_EQ (namesOf (*library), (std::vector<std::string> { "Perf 1", "Perf 2", "Perf 3" }));
    // Both reviewed rows arrived, so the three refusals before did not cost the review.
    EXPECT_EQ (library->performances[2].samples.size(), 2u);

    // Rename and replace: another Performance's name is refused, the
    // Performance's own name (in any letter case) is not.
    panel->getList().selectRow (0);
    panel->renameSelectedPerformance();
    prompt = alertTitled ("Rename Performance");
    ASSERT_NE (prompt, nullptr);
    prompt->getTextEditor ("name")->setText ("PERF 3");
    pressOk (*prompt, false);
    ASSERT_EQ (alertTitled ("Rename Performance"), prompt);
    EXPECT_EQ (prompt->getDescription(), "Rename Performance. A Performance with this name already exists.");
    // The name differs from the Performance's present one only in letter case. The clash check has
    // to leave out the Performance being renamed, or a change of case would be impossible.
    prompt->getTextEditor ("name")->setText ("PERF 1");
    pressOk (*prompt, false);
    EXPECT_EQ (alertTitled ("Rename Performance"), nullptr);
    EXPECT_EQ (namesOf (*library), (std::vector<std::string> { "PERF 1", "Perf 2", "Perf 3" }));

    panel->getList().selectRow (1);
    panel->addOrReplacePerformance (true);
    ASSERT_NE (panel->getReviewDialog(), nullptr);
    panel->getReviewDialog()->requestExport();
    test::pumpMessages();
    prompt = alertTitled ("Replace Performance");
    ASSERT_NE (prompt, nullptr);
    prompt->getTextEditor ("name")->setText ("perf 3");
    pressOk (*prompt, true);
    ASSERT_EQ (alertTitled ("Replace Performance"), prompt);
    EXPECT_EQ (prompt->getDescription(), "Replace Performance. A Performance with this name already exists.");
    // The same exception for replacing: the second Performance may keep its name while its samples
    // are exchanged.
    prompt->getTextEditor ("name")->setText ("Perf 2");
    pressOk (*prompt, true);
    EXPECT_EQ (alertTitled ("Replace Performance"), nullptr);
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (namesOf (*library), (std::vector<std::string> { "PERF 1", "Perf 2", "Perf 3" }));
    // Two samples instead of the maker's one show that the replacement took place although the
    // list of names looks the same.
    EXPECT_EQ (library->performances[1].samples.size(), 2u);
}

TEST_F (LibraryPanelDialogs, ASampleIsExportedAsWavOrAiffWithTheLoopItsZoneUses)
{
    // Format 1 is WAV and 2 is AIFF. The chosen format decides the extension: "Two" gets .aiff
    // added, and "Three.aif" exported as WAV becomes "Three.wav".
    struct Case
    {
        int choice;
        bool loopOn;
        const char* typed;
        const char* written;
    };
    const Case cases[] = {
        { 1, true, "One.wav", "One.wav" },
        { 2, true, "Two", "Two.aiff" },
        { 1, false, "Three.aif", "Three.wav" },
        { 2, false, "Four.aiff", "Four.aiff" },
    };
    for (const auto& c : cases)
    {
        auto p = maker.performance ("Keys", 1);
        p.samples[0].state.mapping->loopOn = c.loopOn;
        auto library = std::make_shared<BrumeLibrary>();
        library->addImportedPerformance (std::move (p));
        auto panel = instrumentPanel (library);
        panel->toggleExpansion (0);
        // With the only Performance expanded, row 0 is the Performance and row 1 its sample.
        panel->getList().selectRow (1);
        // Reads through the result without a check, which needs a sample row to be selected, and
        // keeps a copy for the export.
        const auto item = *panel->selectedSample();

        panel->sampleExportChosen (toFile (maker.folder / c.typed), c.choice == 2 ? ".aiff" : ".wav", c.choice == 2, item);
        ASSERT_TRUE (finish (*panel));
        const auto written = maker.folder / c.written;
        EXPECT_EQ (panel->getStatusText(), juce::String ("Exported sample: ") + c.written);
        ASSERT_TRUE (fs::exists (written)) << c.written;
        const auto model = loadAudioFile (written);
        // A kind of 0 is expected for WAV and another for AIFF, so the contents must match the
        // extension.
        EXPECT_EQ (model->kind == 0, c.choice == 1) << c.written;
        // The loop is written only when the zone has it switched on. With loopOn false the
        // exported file must carry none, although the sample is otherwise made alike.
        EXPECT_EQ (model->embeddedLoop.has_value(), c.loopOn) << c.written;
        if (c.loopOn)
        {
            EXPECT_EQ (model->embeddedLoop->start, 100);
            EXPECT_EQ (model->embeddedLoop->end, 1000);
        }
    }

    // A sample whose stored file changed is refused; a cancelled chooser does nothing.
    auto library = maker.library (1, 1);
    auto panel = instrumentPanel (library);
    auto item = library->performances[0].samples[0];
    // Only the copied item gets another hash; the stored file stays as it is. To the export this
    // looks the same as a file that changed after it was added.
    item.sha256 = test::fakeSha();
    panel->sampleExportChosen ({}, ".wav", false, item);
    EXPECT_FALSE (panel->isBusy());
    panel->sampleExportChosen (toFile (maker.folder / "changed.wav"), ".wav", false, item);
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Library sample changed. Reopen the library.");
    // The hash is checked before the target is written, so a refusal leaves no file behind.
    EXPECT_FALSE (fs::exists (maker.folder / "changed.wav"));

    // The menu's "none" and a Performance row export nothing.
    panel->exportLibrarySample (0);
    // Row 0 is a Performance, so there is no sample to export even though a real format is asked
    // for.
    panel->getList().selectRow (0);
    panel->exportLibrarySample (1);
    EXPECT_FALSE (panel->hasDialogOpen());
}

TEST_F (LibraryPanelDialogs, ImportDetailsShowTheNotesOfTheSelectedPerformance)
{
    auto library = maker.library (0, 0);
    library->addImportedPerformance (maker.performance ("Strings", 1, {}, "SFZ sample mapping imported."));
    auto panel = instrumentPanel (library);
    panel->getList().selectRow (0);
    ASSERT_TRUE (panel->getButton (PanelButton::importDetails).isEnabled());
    panel->getButton (PanelButton::importDetails).triggerClick();
    test::pumpMessages();
    auto* details = alertTitled ("Import Details - Strings");
    ASSERT_NE (details, nullptr);
    EXPECT_EQ (details->getDescription(), "Import Details - Strings. SFZ sample mapping imported.");
    // The alert only informs, so a single button to close it is enough.
    EXPECT_EQ (details->getNumButtons(), 1);
}

TEST_F (LibraryPanelDialogs, YamahaExportCompletesTheNameAndWritesTheLibrary)
{
    // Takes the place of the Yamaha tool for as long as the object lives, so it has to stay in
    // scope through both exports. Its library is 200 bytes long, the size checked at the end.
    const test::YamahaStandIn tool (test::standInLibrary ("2", 200));
    auto library = maker.library (2, 2);
    auto panel = std::make_unique<BrumeLibraryPanel> (library);
    // The same role the browser gives its second panel: not the instrument library but the Yamaha
    // one.
    panel->setRole (false, true);

    panel->fileChosen (toFile (maker.folder / "Stage"), true, false);
    ASSERT_TRUE (finish (*panel));
    EXPECT_EQ (panel->getStatusText(), "Yamaha library exported. Save the .qmlibrary project to keep editing later.");
    EXPECT_TRUE (fs::exists (maker.folder / "Stage.X7L"));

    // An existing library is never replaced.
    panel->fileChosen (toFile (maker.folder / "Stage.X7L"), true, false);
    ASSERT_TRUE (finish (*panel));
    EXPECT_NE (panel->getStatusText(), "Yamaha library exported. Save the .qmlibrary project to keep editing later.");
    // The size is that of the first export: the second call reported something else than success
    // and left the file in place.
    EXPECT_EQ (fs::file_size (maker.folder / "Stage.X7L"), 200u);
}
TEST_F (LibraryPanelDialogs, YamahaExportSaysWhereItsCleanUpKeptAFolder)
{
    // The export first clears up after exports killed in its folder; a
    // half-made media folder that could not go back under its name is kept
    // beside it, and the panel says where: after the usual words, and whole
    // in a window, since the status shows two lines at most.
    auto library = maker.library (2, 2);
    auto panel = std::make_unique<BrumeLibraryPanel> (library);
    panel->setRole (false, true);
    {
        const test::YamahaStandIn tool (test::standInLibrary ("2", 200));
        // Has to be there before the export starts, because the clearing up is the export's first
        // step.
        test::leaveAFolderThatCannotGoBack (maker.folder.path());
        panel->fileChosen (toFile (maker.folder / "Stage"), true, false);
        ASSERT_TRUE (finish (*panel));
        EXPECT_EQ (panel->getStatusText(), juce::String ("Yamaha library exported. Save the .qmlibrary project to keep "
                                                         "editing later. ") + test::keptBesideText);
        // The window is opened by a message of its own after the job, so an idle panel does not
        // mean it is up yet.
        test::pumpMessages();
        auto* told = alertTitled ("Yamaha Library Export");
        ASSERT_NE (told, nullptr);
        EXPECT_EQ (told->getDescription(), juce::String ("Yamaha Library Export. ") + test::keptBesideText);
        EXPECT_TRUE (fs::exists (maker.folder / "Stage.X7L"));
        // The folder was moved aside with its contents: the audio inside must still be there.
        EXPECT_TRUE (fs::exists (maker.folder / "Piano_Media (kept)" / "Low.wav"));
        // Both halves look for an alert with the same title. The first has to go, or it could be
        // taken for the second one.
        test::closeModalWindows();
    }

    // Also when the export then fails: here the tool writes no library.
    const test::YamahaStandIn failing ("exit 3");
    // A folder of its own, since the first export left a library and a kept folder behind that
    // would spoil the checks below.
    const auto again = maker.folder / "again";
    fs::create_directory (again);
    test::leaveAFolderThatCannotGoBack (again);
    panel->fileChosen (toFile (again / "Stage"), true, false);
    ASSERT_TRUE (finish (*panel));
    // The words before it are those of the failure, so only the end is compared. The kept folder
    // has to be named even though the export did not succeed.
    EXPECT_TRUE (panel->getStatusText().endsWith (test::keptBesideText)) << panel->getStatusText();
    test::pumpMessages();
    auto* told = alertTitled ("Yamaha Library Export");
    ASSERT_NE (told, nullptr);
    EXPECT_EQ (told->getDescription(), juce::String ("Yamaha Library Export. ") + test::keptBesideText);
    // No library was written, yet the clearing up had already happened, which is why the kept
    // folder exists all the same.
    EXPECT_FALSE (fs::exists (again / "Stage.X7L"));
    EXPECT_TRUE (fs::exists (again / "Piano_Media (kept)" / "Low.wav"));
}
} // namespace quillmere
