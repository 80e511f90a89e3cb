/*
 * Checks the library panel's list, buttons and background jobs without playing sound. The list
 * shows Performances as rows, and the samples of the one expanded Performance are inserted below
 * it, so row numbers shift and must be mapped back to a Performance and a sample. That selection,
 * the panel's role and its busy state together decide which controls are enabled. Jobs started
 * with runLibraryJob work on a copy of the library, and the result is taken over, or the error
 * shown, once messages are pumped. Tests therefore hold a job back with a flag or pump until the
 * panel is idle before they compare anything.
 */
#include "library/ui/BrumeLibraryPanel.h"

#include "look/BrumeLook.h"
#include "tests/library/ui/LibraryWindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quillmere
{
namespace
{
using PanelButton = BrumeLibraryPanel::PanelButton;

/** The enabled state of every control the enabling rules name. */
struct Enabled
{
    // The order matters: the tests fill this struct by position. `Enabled {}` means that
    // everything is disabled, which is the state expected during a job.
    bool fileButtons, nameAndList, performanceEdits, openInMultisamples, preview, exportButton, yamaha, importDetails;

    bool operator== (const Enabled& o) const
    {
        return fileButtons == o.fileButtons && nameAndList == o.nameAndList && performanceEdits == o.performanceEdits
            && openInMultisamples == o.openInMultisamples && preview == o.preview && exportButton == o.exportButton
            && yamaha == o.yamaha && importDetails == o.importDetails;
    }
};

// GoogleTest uses this to print both sides of a failed comparison by name instead of as raw bytes.
std::ostream& operator<< (std::ostream& out, const Enabled& e)
{
    return out << "{file " << e.fileButtons << ", name/list " << e.nameAndList << ", edits " << e.performanceEdits
               << ", multisamples " << e.openInMultisamples << ", preview " << e.preview << ", export "
               << e.exportButton << ", yamaha " << e.yamaha << ", details " << e.importDetails << "}";
}

// Reads the live controls and folds the buttons that belong together into one flag. It also checks
// that each group agrees, so calling it adds expectations to the test.
Enabled enabledOf (BrumeLibraryPanel& panel)
{
    auto on = [&panel] (PanelButton b) { return panel.getButton (b).isEnabled(); };
    const bool file = on (PanelButton::newLibrary) && on (PanelButton::open) && on (PanelButton::save)
                   && on (PanelButton::saveAs) && on (PanelButton::addCurrent);
    // "All on" and "any on" differ exactly when a group is split. With four file buttons on and
    // one off, `file` is false and `anyFile` is true, and the check below fails.
    const bool anyFile = on (PanelButton::newLibrary) || on (PanelButton::open) || on (PanelButton::save)
                      || on (PanelButton::saveAs) || on (PanelButton::addCurrent);
    EXPECT_EQ (file, anyFile) << "the file buttons go together";
    const bool edits = on (PanelButton::replaceWithCurrent) && on (PanelButton::rename) && on (PanelButton::remove);
    const bool anyEdit = on (PanelButton::replaceWithCurrent) || on (PanelButton::rename) || on (PanelButton::remove);
    EXPECT_EQ (edits, anyEdit) << "the Performance edits go together";
    // The name editor and the list share one flag in the result, so they have to agree here.
    EXPECT_EQ (panel.getNameEditor().isEnabled(), panel.getList().isEnabled());
    return { file,
             panel.getNameEditor().isEnabled(),
             edits,
             on (PanelButton::openInMultisamples),
             on (PanelButton::preview),
             on (PanelButton::exportInstrument),
             on (PanelButton::exportYamaha),
             on (PanelButton::importDetails) };
}

bool isPrimary (juce::Button& b)
{
    // A button without the property yields an empty var, which converts to false, so an unmarked
    // button counts as not primary.
    return (bool) b.getProperties()[brumeui::LookRole::primary];
}

class LibraryPanel : public ::testing::Test
{
protected:
    void TearDown() override { test::closeModalWindows(); }

    std::unique_ptr<BrumeLibraryPanel> instrumentPanel (std::shared_ptr<BrumeLibrary> library)
    {
        auto panel = std::make_unique<BrumeLibraryPanel> (std::move (library));
        // The first flag selects the instrument library, the role in which rows can be expanded.
        // The .X7L and .X8L label test sets the second flag instead.
        panel->setRole (true, false);
        return panel;
    }

    test::LibraryMaker maker;
};
} // namespace

TEST_F (LibraryPanel, ExpandedPerformanceListsItsSamplesBelowItsRow)
{
    // Four Performances with three samples each. While the list is collapsed, row and Performance
    // index are the same and no row is a sample.
    auto panel = instrumentPanel (maker.library (4, 3));
    ASSERT_EQ (panel->getNumRows(), 4);
    for (int row = 0; row < 4; ++row)
    {
        EXPECT_EQ (panel->rowToPerformance (row), row);
        EXPECT_EQ (panel->rowToSample (row), -1);
    }
    EXPECT_EQ (panel->getNameForRow (1), "Perf 2 - collapsed");

    panel->toggleExpansion (2);
    ASSERT_EQ (panel->getExpandedIndex(), 2);
    // Four Performance rows plus the three samples of the expanded one.
    ASSERT_EQ (panel->getNumRows(), 7);
    EXPECT_EQ (panel->getList().getSelectedRow(), 2);

    // Row 7 is one past the end. It has to give -1 from both mappings, like the negative row
    // checked below, because a list can ask about rows that no longer exist.
    const int performances[] = { 0, 1, 2, 2, 2, 2, 3, -1 };
    const int samples[] = { -1, -1, -1, 0, 1, 2, -1, -1 };
    for (int row = 0; row < 8; ++row)
    {
        EXPECT_EQ (panel->rowToPerformance (row), performances[row]) << "row " << row;
        EXPECT_EQ (panel->rowToSample (row), samples[row]) << "row " << row;
    }
    EXPECT_EQ (panel->rowToPerformance (-1), -1);
    EXPECT_EQ (panel->getNameForRow (2), "Perf 3 - expanded");
    EXPECT_EQ (panel->getNameForRow (6), "Perf 4 - collapsed");
    EXPECT_EQ (panel->getNameForRow (4), "tone.wav");
    EXPECT_EQ (panel->getNameForRow (7), "");

    // A sample row selected is that sample; collapsing from it selects the Performance.
    panel->getList().selectRow (4);
    ASSERT_NE (panel->selectedSample(), nullptr);
    // Row 4 is sample 4 - 2 - 1 = 1 of Performance 2. The pointer has to be the library's own
    // element, not a copy.
    EXPECT_EQ (panel->selectedSample(), &panel->getLibrary()->performances[2].samples[1]);
    EXPECT_EQ (panel->selectedPerformance(), 2);

    // Row 4 disappears or changes its meaning when the list collapses, so the selection has to
    // move to the owning Performance at row 2.
    panel->toggleExpansion (2);
    EXPECT_EQ (panel->getExpandedIndex(), -1);
    EXPECT_EQ (panel->getNumRows(), 4);
    EXPECT_EQ (panel->getList().getSelectedRow(), 2);
}

TEST_F (LibraryPanel, OnlyTheInstrumentLibraryExpandsAndOnlyPerformancesWithSamples)
{
    auto library = maker.library (2, 2);
    library->addImportedPerformance (maker.performance ("Empty", 0));
    auto panel = instrumentPanel (library);

    // The argument is a row. With the list collapsed, row 2 is the Performance "Empty".
    panel->toggleExpansion (2);
    EXPECT_EQ (panel->getExpandedIndex(), -1) << "a Performance without samples has nothing to list";

    panel->toggleExpansion (1);
    ASSERT_EQ (panel->getExpandedIndex(), 1);
    // With Performance 1 expanded, its samples take rows 2 and 3 and "Empty" has moved to row 4.
    // The same number now means a sample, so nothing toggles.
    panel->toggleExpansion (2); // a sample row
    EXPECT_EQ (panel->getExpandedIndex(), 1);

    // A role change collapses and keeps the selected Performance.
    panel->getList().selectRow (3); // Perf 2's second sample
    // Row 3 is about to vanish. The selection has to become row 1, the Performance that owned the
    // sample, and not whatever ends up at row 3.
    panel->setRole (false, false);
    EXPECT_EQ (panel->getExpandedIndex(), -1);
    EXPECT_EQ (panel->getList().getSelectedRow(), 1);
    EXPECT_EQ (panel->getNameForRow (1), "Perf 2") << "no expansion word outside the instrument library";
    panel->toggleExpansion (0);
    EXPECT_EQ (panel->getExpandedIndex(), -1);
}

TEST_F (LibraryPanel, ClicksLeftOfTheTextToggleDoubleClicksOnTheTextDo)
{
    auto panel = instrumentPanel (maker.library (4, 3));

    // The text starts at x = 42, so 41 is the last position that toggles. The two clicks test the
    // boundary from both sides.
    panel->listBoxItemClicked (1, test::rowClick (*panel, 42));
    EXPECT_EQ (panel->getExpandedIndex(), -1) << "a click on the name only selects";
    panel->listBoxItemClicked (1, test::rowClick (*panel, 41));
    EXPECT_EQ (panel->getExpandedIndex(), 1);
    panel->listBoxItemClicked (1, test::rowClick (*panel, 41, 1, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (panel->getExpandedIndex(), 1) << "a right click never toggles";
    // A double-click sends two clicks. If the second one toggled as well, a double-click beside
    // the text would expand and collapse at once.
    panel->listBoxItemClicked (1, test::rowClick (*panel, 41, 2));
    EXPECT_EQ (panel->getExpandedIndex(), 1) << "the second click of a double-click does not toggle again";

    // The double-click event follows the rule from the other side: left of the text the first
    // click has already toggled, so it does nothing, while on the text it is what toggles.
    panel->listBoxItemDoubleClicked (1, test::rowClick (*panel, 41, 2));
    EXPECT_EQ (panel->getExpandedIndex(), 1);
    panel->listBoxItemDoubleClicked (1, test::rowClick (*panel, 42, 2));
    EXPECT_EQ (panel->getExpandedIndex(), -1);

    panel->returnKeyPressed (3);
    EXPECT_EQ (panel->getExpandedIndex(), 3);
    int previews = 0;
    // Replacing the handler counts the requests without starting a preview.
    panel->getButton (PanelButton::preview).onClick = [&previews] { ++previews; };
    // With Performance 3 expanded, rows 4 to 6 are its samples, so both requests hit a sample and
    // the expansion must stay as it is.
    panel->returnKeyPressed (5); // a sample row of Perf 4
    panel->listBoxItemDoubleClicked (6, test::rowClick (*panel, 80, 2));
    test::pumpMessages();
    EXPECT_EQ (previews, 2) << "Return and a double-click on a sample row preview it";
    EXPECT_EQ (panel->getExpandedIndex(), 3);
}

TEST_F (LibraryPanel, ControlsAreEnabledByWhatIsSelectedAndWhetherThePanelIsIdle)
{
    // Starts empty so that the three Performances, added by hand, get the indices 0, 1 and 2 that
    // the table uses as rows.
    auto library = maker.library (0, 0);
    library->addImportedPerformance (maker.performance ("Keys", 3));
    library->addImportedPerformance (maker.performance ("Imported", 2, "4.0.5", "Native programming retained."));
    library->addImportedPerformance (maker.performance ("Empty", 0));
    auto panel = instrumentPanel (library);

    // Fresh panels select their first row.
    EXPECT_EQ (panel->getList().getSelectedRow(), 0);

    const struct
    {
        const char* what;
        int row;
        Enabled expected;
        const char* previewText;
        const char* exportText;
    } cases[] = {
        { "no selection", -1, { true, true, false, false, false, false, true, false }, "Preview / Samples", "Export Instrument..." },
        { "Performance with samples", 0, { true, true, true, true, true, true, true, false }, "Preview / Samples", "Export Instrument..." },
        { "Performance with import notes", 1, { true, true, true, true, true, true, true, true }, "Preview / Samples", "Export Instrument..." },
        { "Performance without samples", 2, { true, true, true, false, false, false, true, false }, "Preview / Samples", "Export Instrument..." },
    };
    for (const auto& c : cases)
    {
        panel->getList().selectRow (c.row);
        // -1 is not a row, so the selection left by the panel or an earlier case is cleared
        // explicitly.
        if (c.row < 0)
            panel->getList().deselectAllRows();
        EXPECT_EQ (enabledOf (*panel), c.expected) << c.what;
        EXPECT_EQ (panel->getButton (PanelButton::preview).getButtonText(), c.previewText) << c.what;
        EXPECT_EQ (panel->getButton (PanelButton::exportInstrument).getButtonText(), c.exportText) << c.what;
        // The instrument export is highlighted just while it can be used. The library export keeps
        // its highlight in every case here because it depends on the library having content, not
        // on the selection.
        EXPECT_EQ (isPrimary (panel->getButton (PanelButton::exportInstrument)), c.expected.exportButton) << c.what;
        EXPECT_TRUE (isPrimary (panel->getButton (PanelButton::exportYamaha))) << c.what;
    }

    // A sample row: preview and export work on the sample; the Performance edits wait.
    panel->toggleExpansion (1);
    // Row 2 is the first sample of "Imported". Import details stay enabled because the owning
    // Performance has notes, while the edits and Open in Multisamples need a Performance row.
    panel->getList().selectRow (2);
    EXPECT_EQ (enabledOf (*panel), (Enabled { true, true, false, false, true, true, true, true }));
    EXPECT_EQ (panel->getButton (PanelButton::preview).getButtonText(), "Preview Sample");
    EXPECT_EQ (panel->getButton (PanelButton::exportInstrument).getButtonText(), "Export Sample...");

    // While a job runs nothing that changes the library is enabled.
    std::atomic<bool> release { false };
    panel->runLibraryJob ([&release] (BrumeLibrary&) { while (! release) std::this_thread::yield(); }, "Done.", nullptr);
    EXPECT_EQ (enabledOf (*panel), (Enabled {}));
    EXPECT_FALSE (isPrimary (panel->getButton (PanelButton::exportYamaha)));
    release = true;
    ASSERT_TRUE (test::pumpUntil ([&] { return ! panel->isBusy(); }));
    EXPECT_EQ (panel->getStatusText(), "Done.");
}

TEST_F (LibraryPanel, AnEmptyLibraryOffersOnlyTheLibraryActions)
{
    // An empty library can still be named, opened, saved and added to, but there is nothing to
    // export.
    auto panel = instrumentPanel (maker.library (0, 0));
    EXPECT_EQ (panel->getNumRows(), 0);
    EXPECT_EQ (panel->getList().getSelectedRow(), -1);
    EXPECT_EQ (enabledOf (*panel), (Enabled { true, true, false, false, false, false, false, false }));
    EXPECT_FALSE (isPrimary (panel->getButton (PanelButton::exportYamaha)));
    EXPECT_EQ (panel->getButton (PanelButton::exportYamaha).getButtonText(), "Export Yamaha Library (.X7L)...");
    EXPECT_EQ (panel->getStatusText(), "Open a library, then select an instrument or expand it to select a sample.");
}

TEST_F (LibraryPanel, YamahaExportNamesTheFormatOfTheFirstPerformancesInstrument)
{
    // The test is for the leading "5." with its dot: "5." selects .X8L, but a bare "5" does not.
    // An empty version falls back to .X7L as well.
    const struct
    {
        const char* version;
        const char* text;
    } cases[] = {
        { "5.0.1", "Export Yamaha Library (.X8L)..." },
        { "5.", "Export Yamaha Library (.X8L)..." },
        { "4.0", "Export Yamaha Library (.X7L)..." },
        { "5", "Export Yamaha Library (.X7L)..." },
        { "", "Export Yamaha Library (.X7L)..." },
    };
    for (const auto& c : cases)
    {
        auto library = maker.library (0, 0);
        library->addImportedPerformance (maker.performance ("First", 1, c.version));
        // The second Performance has a 5.0.1 version each time, so the .X7L cases show that it has
        // no say in the label.
        library->addImportedPerformance (maker.performance ("Second", 1, "5.0.1"));
        BrumeLibraryPanel panel (library);
        panel.setRole (false, true);
        EXPECT_EQ (panel.getButton (PanelButton::exportYamaha).getButtonText(), c.text) << c.version;
    }
}

TEST_F (LibraryPanel, RemovingPerformancesKeepsASensibleSelection)
{
    auto panel = instrumentPanel (maker.library (3, 1));
    panel->toggleExpansion (2);
    // Row 2 is the expanded Performance itself, the last of three. Removing it has to drop the
    // expansion too, since that index no longer exists.
    panel->getList().selectRow (2);
    panel->removeSelectedPerformance();
    EXPECT_EQ (panel->getLibrary()->performances.size(), 2u);
    EXPECT_TRUE (panel->getLibrary()->modified);
    EXPECT_EQ (panel->getExpandedIndex(), -1);
    EXPECT_EQ (panel->getList().getSelectedRow(), 1) << "the row above takes the place of the last one";
    EXPECT_EQ (panel->getStatusText(), "Performance removed from this project. Save to keep the change.");

    panel->getList().selectRow (0);
    // The selection stays at row 0, where "Perf 2" has moved up, so the next removal works on that
    // one without a new click.
    panel->removeSelectedPerformance();
    EXPECT_EQ (panel->getLibrary()->performances[0].name, "Perf 2");
    EXPECT_EQ (panel->getList().getSelectedRow(), 0);

    panel->removeSelectedPerformance();
    EXPECT_EQ (panel->getNumRows(), 0);
    EXPECT_EQ (panel->getList().getSelectedRow(), -1);
    EXPECT_EQ (panel->getStatusText(), "Performance removed from this project. Save to keep the change.");

    // The marker text shows that a call without a selection returns without touching the status.
    panel->setStatusText ("unchanged");
    panel->removeSelectedPerformance();
    EXPECT_EQ (panel->getStatusText(), "unchanged") << "nothing to remove without a selection";
}

TEST_F (LibraryPanel, OpenInMultisamplesAndExportHandTheSelectedPerformanceToTheOwner)
{
    auto panel = instrumentPanel (maker.library (3, 2));
    std::vector<size_t> opened, exported;
    juce::Component* anchor = nullptr;
    panel->openInMultisamples = [&opened] (size_t i) { opened.push_back (i); };
    panel->onExportInstrument = [&] (size_t i, juce::Component& c) { exported.push_back (i); anchor = &c; };

    panel->getList().selectRow (2);
    panel->getButton (PanelButton::openInMultisamples).triggerClick();
    panel->getButton (PanelButton::exportInstrument).triggerClick();
    // triggerClick posts a message instead of calling the handler directly, so nothing has been
    // recorded before this pump.
    test::pumpMessages();
    EXPECT_EQ (opened, std::vector<size_t> { 2 });
    EXPECT_EQ (exported, std::vector<size_t> { 2 });
    // The owner receives the button itself along with the index, so it has a component to attach
    // its own window or menu to.
    EXPECT_EQ (anchor, &panel->getButton (PanelButton::exportInstrument));

    // A sample row's export is not the instrument's.
    panel->toggleExpansion (0);
    // Row 1 is now the first sample of Performance 0. The count must stay at one, because
    // onExportInstrument is for whole Performances.
    panel->getList().selectRow (1);
    panel->getButton (PanelButton::exportInstrument).triggerClick();
    test::pumpMessages();
    EXPECT_EQ (exported.size(), 1u);
}

TEST_F (LibraryPanel, NameEditorRenamesTheLibraryAndMarksItModified)
{
    auto library = maker.library (1, 1);
    library->name = "Strings";
    library->modified = false;
    auto panel = instrumentPanel (library);
    EXPECT_EQ (panel->getNameEditor().getText(), "Strings");
    // A text editor reports changes through a message. Pumping first makes sure that a late report
    // from showing the name would be noticed.
    test::pumpMessages();
    EXPECT_FALSE (library->modified) << "showing the name is no change";

    // The second argument asks for the change notification, so this acts like typing into the
    // field.
    panel->getNameEditor().setText ("Strings 2", true);
    test::pumpMessages();
    EXPECT_EQ (library->name, "Strings 2");
    EXPECT_TRUE (library->modified);
}

TEST_F (LibraryPanel, AFinishedJobReplacesTheLibraryContentInTheSameObject)
{
    auto library = maker.library (2, 1);
    // Kept to compare addresses later: other holders of the shared pointer must see the new
    // content, so the job may not swap in another object.
    auto* object = library.get();
    const auto folder = library->workingFolder();
    auto panel = instrumentPanel (library);
    // A fresh panel selects its first row. Clearing that shows that the selection at the end comes
    // from the finished job.
    panel->getList().deselectAllRows();

    std::vector<juce::String> completions;
    panel->runLibraryJob (
        [] (BrumeLibrary& copy) {
            copy.name = "Renamed";
            copy.removePerformance (0);
        },
        "Job done.", [&completions] (juce::String error) { completions.push_back (error); });
    // Checked before any message is pumped. The result is taken over on the message thread, so the
    // library still has both Performances even if the job has already run.
    EXPECT_TRUE (panel->isBusy());
    EXPECT_EQ (panel->getStatusText(), "Working...");
    EXPECT_EQ (library->performances.size(), 2u) << "the job works on a copy";

    ASSERT_TRUE (test::pumpUntil ([&] { return ! panel->isBusy(); }));
    EXPECT_EQ (panel->getLibrary().get(), object);
    EXPECT_EQ (library->name, "Renamed");
    EXPECT_EQ (library->performances.size(), 1u);
    EXPECT_EQ (library->workingFolder(), folder) << "the copy shared the working folder";
    EXPECT_EQ (panel->getNameEditor().getText(), "Renamed");
    EXPECT_EQ (panel->getStatusText(), "Job done.");
    EXPECT_EQ (panel->getList().getSelectedRow(), 0) << "a successful job selects the first row when none is";
    // A single entry means that the completion ran exactly once.
    EXPECT_EQ (completions, std::vector<juce::String> { "" });
}

TEST_F (LibraryPanel, AFailedJobLeavesLibraryNameAndSelectionAsTheyWere)
{
    auto library = maker.library (3, 2);
    library->name = "Before";
    auto panel = instrumentPanel (library);
    panel->getNameEditor().setText ("Before", juce::dontSendNotification);
    panel->toggleExpansion (1);
    // With Performance 1 expanded, row 3 is its second sample. A sample selection is the hardest
    // to keep, since it depends on both the expansion and the row.
    panel->getList().selectRow (3);

    std::vector<juce::String> completions;
    panel->runLibraryJob (
        [] (BrumeLibrary& copy) {
            copy.name = "After";
            copy.removePerformance (0);
            // Thrown after the copy has been changed, so the test also shows that a half-done job
            // leaves nothing behind. The message of the exception becomes the status text and the
            // argument of the completion.
            throw std::runtime_error ("Disk full while copying.");
        },
        "Never shown.", [&completions] (juce::String error) { completions.push_back (error); });
    ASSERT_TRUE (test::pumpUntil ([&] { return ! panel->isBusy(); }));

    EXPECT_EQ (library->name, "Before");
    EXPECT_EQ (library->performances.size(), 3u);
    EXPECT_EQ (panel->getNameEditor().getText(), "Before");
    EXPECT_EQ (panel->getExpandedIndex(), 1);
    EXPECT_EQ (panel->getList().getSelectedRow(), 3);
    // The selected sample still points into the original library, whose elements were not
    // replaced.
    EXPECT_EQ (panel->selectedSample(), &library->performances[1].samples[1]);
    EXPECT_EQ (panel->getStatusText(), "Disk full while copying.");
    EXPECT_EQ (completions, std::vector<juce::String> { "Disk full while copying." });
}

TEST_F (LibraryPanel, RequestsWhileBusyAreDroppedAndAClosedPanelDropsItsResult)
{
    auto library = maker.library (1, 1);
    auto panel = instrumentPanel (library);

    // Holds the first job so that the second request is certain to arrive while the panel is busy.
    std::atomic<bool> release { false };
    int completions = 0;
    panel->runLibraryJob ([&release] (BrumeLibrary& copy) {
        while (! release)
            std::this_thread::yield();
        copy.name = "From the job";
    }, "First.", [&completions] (juce::String) { ++completions; });
    bool secondRan = false;
    // A request during a job is not queued: neither its work nor its completion ever runs.
    panel->runLibraryJob ([&secondRan] (BrumeLibrary&) { secondRan = true; }, "Second.",
                          [&completions] (juce::String) { ++completions; });

    // Closing waits for the job; its result then finds no panel.
    release = true;
    panel.reset();
    test::pumpMessages();
    EXPECT_FALSE (secondRan);
    // Neither completion runs: the second request was dropped, and the first job's result arrived
    // after its panel was gone.
    EXPECT_EQ (completions, 0);
    // The job did set a new name, but on its copy, which is discarded along with the result.
    EXPECT_EQ (library->name, "My Library");
}
} // namespace quillmere
