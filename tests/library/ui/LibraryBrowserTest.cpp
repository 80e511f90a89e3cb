/*
 * Tests the two-panel library browser and the window around it without a person: buttons are
 * triggered in code, drags are handed in as descriptions, and results are read from the panels. In
 * import mode one panel shows the instrument library; build mode adds the Yamaha panel beside it
 * and lets Performances be dragged across. Panel jobs run beside the message thread, so a test
 * starts one, pumps messages until the panel is idle and then looks. Where a busy panel is needed,
 * an atomic flag holds its job until the test releases it.
 */
#include "library/ui/BrumeLibraryBrowser.h"

#include "tests/library/ui/LibraryWindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace quillmere
{
namespace
{
using PanelButton = BrumeLibraryPanel::PanelButton;
using Details = juce::DragAndDropTarget::SourceDetails;

// Modal windows are closed after each test, so that one left open cannot be taken for a window of
// the next. The maker outlives the browsers a test body creates, since the fixture is destroyed
// after the body returns.
class LibraryBrowser : public ::testing::Test
{
protected:
    void TearDown() override { test::closeModalWindows(); }

    /** A browser in build mode over a source library of three Performances
        and an empty Yamaha library. */
    std::unique_ptr<BrumeLibraryBrowser> buildBrowser()
    {
        // The maker's numbers are Performances and samples in each, so (3, 2) gives rows 0 to 2
        // with two samples apiece. A new browser starts in import mode, where drags are refused,
        // hence the switch.
        auto browser = std::make_unique<BrumeLibraryBrowser> (maker.library (3, 2), maker.library (0, 0));
        browser->setBuildMode (true);
        return browser;
    }

    // A panel judges a drag by its source component as well as by its text, so the details name
    // the list of the panel the drag comes from.
    static Details dragFrom (BrumeLibraryPanel& panel, const juce::String& description)
    {
        return Details (description, &panel.getList(), {});
    }

    test::LibraryMaker maker;
};
} // namespace

TEST_F (LibraryBrowser, ImportModeShowsOnePanelAndBuildModeTwo)
{
    auto first = maker.library (2, 2);
    auto second = maker.library (1, 1);
    BrumeLibraryBrowser browser (first, second);
    auto& a = browser.getFirstPanel();
    auto& b = browser.getSecondPanel();

    std::vector<bool> modes;
    browser.onBuildModeChanged = [&modes] (bool build) { modes.push_back (build); };

    EXPECT_EQ (browser.getWidth(), 1050);
    EXPECT_EQ (browser.getHeight(), 680);
    EXPECT_FALSE (browser.isBuildMode());
    EXPECT_EQ (a.getLibrary(), first);
    EXPECT_EQ (b.getLibrary(), second);
    EXPECT_TRUE (a.isVisible());
    EXPECT_FALSE (b.isVisible());
    EXPECT_TRUE (a.isInstrumentLibraryRole());
    EXPECT_TRUE (b.isYamahaLibraryRole());
    EXPECT_EQ (browser.getModeButton().getButtonText(), "Build Yamaha Library...");
    EXPECT_EQ (browser.hintText(), "Select an instrument, or expand it to export a sample.");
    // 4 pixels stay free at each side, 1050 - 8 = 1042, and the panel reaches the bottom edge, 49
    // + 631 = 680.
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (4, 49, 1042, 631));
    EXPECT_TRUE (a.getButton (PanelButton::exportInstrument).isVisible());
    EXPECT_FALSE (a.getButton (PanelButton::exportYamaha).isVisible());

    // Expanding row 1 puts its two samples at rows 2 and 3, so row 2 is a sample of the second
    // Performance. Build mode collapses the list, and the selection has to fall back to row 1.
    a.toggleExpansion (1);
    a.getList().selectRow (2);
    browser.getModeButton().triggerClick();
    // triggerClick only posts the click, so the mode changes while the messages are pumped.
    test::pumpMessages();
    EXPECT_TRUE (browser.isBuildMode());
    EXPECT_EQ (modes, std::vector<bool> { true });
    EXPECT_TRUE (b.isVisible());
    EXPECT_FALSE (a.isInstrumentLibraryRole());
    EXPECT_FALSE (a.isYamahaLibraryRole());
    EXPECT_EQ (a.getExpandedIndex(), -1);
    EXPECT_EQ (a.getList().getSelectedRow(), 1) << "the sample's Performance stays selected";
    EXPECT_EQ (browser.getModeButton().getButtonText(), "Back to Import Library");
    EXPECT_EQ (browser.hintText(), "Drag a performance between libraries to copy it with all its samples.");
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (4, 49, 517, 631));
    // Two equal halves: 4 + 517 = 521, a gap of 8 up to 529, and 529 + 517 = 1046 leaves 4 at the
    // right edge of 1050.
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (529, 49, 517, 631));
    EXPECT_FALSE (a.getButton (PanelButton::exportInstrument).isVisible());
    EXPECT_FALSE (a.getButton (PanelButton::exportYamaha).isVisible());
    EXPECT_TRUE (b.getButton (PanelButton::exportYamaha).isVisible());

    browser.setBuildMode (false);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ (modes, (std::vector<bool> { true, false }));
    EXPECT_FALSE (b.isVisible());
    EXPECT_EQ (a.getLibrary()->performances.size(), 2u);
    EXPECT_EQ (b.getLibrary()->performances.size(), 1u);
}

TEST_F (LibraryBrowser, ModeStaysWhileAPanelWorks)
{
    BrumeLibraryBrowser browser (maker.library (1, 1), maker.library (0, 0));
    int changes = 0;
    browser.onBuildModeChanged = [&changes] (bool) { ++changes; };

    std::atomic<bool> release { false };
    // The job spins until released, which keeps the panel busy for as long as the checks below
    // need. The flag is atomic because the job reads it on another thread while the test writes
    // it.
    browser.getFirstPanel().runLibraryJob ([&release] (BrumeLibrary&) { while (! release) std::this_thread::yield(); },
                                           "Done.", nullptr);
    browser.getModeButton().triggerClick();
    test::pumpMessages();
    EXPECT_FALSE (browser.isBuildMode());
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (browser.getModeButton().getButtonText(), "Build Yamaha Library...");
    EXPECT_FALSE (browser.getSecondPanel().isVisible());

    release = true;
    // The panel must report idle before the second click, or that click would be ignored like the
    // first.
    ASSERT_TRUE (test::pumpUntil ([&] { return ! browser.getFirstPanel().isBusy(); }));
    browser.getModeButton().triggerClick();
    test::pumpMessages();
    EXPECT_TRUE (browser.isBuildMode());
    EXPECT_EQ (changes, 1);
}

TEST_F (LibraryBrowser, TinySizesGivePanelsNoNegativeSizes)
{
    BrumeLibraryBrowser browser (maker.library (1, 1), maker.library (0, 0));
    for (bool build : { false, true })
    {
        browser.setBuildMode (build);
        // Sizes below the fixed margins: 7 wide less two margins of 4 is -1, and 48 high less the
        // 49 above the panels is -1 too, so the layout has to stop at 0.
        for (auto size : { juce::Point<int> (7, 40), juce::Point<int> (0, 0), juce::Point<int> (300, 48) })
        {
            browser.setSize (size.x, size.y);
            for (auto* panel : { &browser.getFirstPanel(), &browser.getSecondPanel() })
            {
                EXPECT_GE (panel->getWidth(), 0);
                EXPECT_GE (panel->getHeight(), 0);
                for (int i = 0; i < (int) PanelButton::count; ++i)
                {
                    const auto bounds = panel->getButton ((PanelButton) i).getBounds();
                    EXPECT_GE (bounds.getWidth(), 0);
                    EXPECT_GE (bounds.getHeight(), 0);
                }
                EXPECT_GE (panel->getList().getHeight(), 0);
            }
        }
    }
}

TEST_F (LibraryBrowser, OnlyIdleBuildModePanelsDragPerformancesToTheOtherOne)
{
    auto browser = buildBrowser();
    auto& source = browser->getFirstPanel();
    auto& yamaha = browser->getSecondPanel();

    juce::SparseSet<int> one;
    // A range excludes its end: { 1, 2 } is row 1 alone, while { 0, 2 } is rows 0 and 1.
    one.addRange ({ 1, 2 });
    juce::SparseSet<int> two;
    two.addRange ({ 0, 2 });
    EXPECT_EQ (source.getDragSourceDescription (one).toString(), "QuillmerePerformance:1");
    EXPECT_TRUE (source.getDragSourceDescription (two).isVoid()) << "one row at a time";
    juce::SparseSet<int> beyond;
    beyond.addRange ({ 5, 6 });
    EXPECT_TRUE (source.getDragSourceDescription (beyond).isVoid());

    const auto good = dragFrom (source, "QuillmerePerformance:1");
    EXPECT_TRUE (yamaha.isInterestedInDragSource (good));
    // The Yamaha library is empty, yet a drag of its row 0 is welcome: interest depends on the
    // source and the form of the text, and a row that does not exist is dealt with at the drop.
    EXPECT_TRUE (source.isInterestedInDragSource (dragFrom (yamaha, "QuillmerePerformance:0")));
    EXPECT_FALSE (yamaha.isInterestedInDragSource (dragFrom (yamaha, "QuillmerePerformance:0"))) << "same panel";
    EXPECT_FALSE (yamaha.isInterestedInDragSource (dragFrom (source, "Performance:1"))) << "foreign description";
    // The right words are not enough: from no component, or from one outside the panels, they are
    // refused.
    EXPECT_FALSE (yamaha.isInterestedInDragSource (Details ("QuillmerePerformance:1", nullptr, {})));
    juce::Label stranger;
    EXPECT_FALSE (yamaha.isInterestedInDragSource (Details ("QuillmerePerformance:1", &stranger, {})));

    yamaha.itemDragEnter (good);
    yamaha.itemDragExit (good);

    // A panel that works refuses drags both ways.
    std::atomic<bool> release { false };
    source.runLibraryJob ([&release] (BrumeLibrary&) { while (! release) std::this_thread::yield(); }, "Done.", nullptr);
    EXPECT_TRUE (source.getDragSourceDescription (one).isVoid());
    // The same drag was accepted above and the target is idle, so this refusal comes from the
    // source's job.
    EXPECT_FALSE (yamaha.isInterestedInDragSource (good));
    EXPECT_FALSE (source.isInterestedInDragSource (dragFrom (yamaha, "QuillmerePerformance:0")));
    release = true;
    ASSERT_TRUE (test::pumpUntil ([&] { return ! source.isBusy(); }));

    // In import mode the instrument library neither gives nor takes.
    browser->setBuildMode (false);
    EXPECT_TRUE (source.getDragSourceDescription (one).isVoid());
    EXPECT_FALSE (yamaha.isInterestedInDragSource (good));
    EXPECT_FALSE (source.isInterestedInDragSource (dragFrom (yamaha, "QuillmerePerformance:0")));
}

TEST_F (LibraryBrowser, DroppingAPerformanceCopiesItWithItsSamples)
{
    auto browser = buildBrowser();
    auto& source = browser->getFirstPanel();
    auto& yamaha = browser->getSecondPanel();

    yamaha.itemDropped (dragFrom (source, "QuillmerePerformance:1"));
    // The copy is a job of the receiving panel, so its library may only be read once that panel is
    // idle again.
    EXPECT_TRUE (yamaha.isBusy());
    EXPECT_EQ (yamaha.getStatusText(), "Working...");
    ASSERT_TRUE (test::pumpUntil ([&] { return ! yamaha.isBusy(); }));
    EXPECT_EQ (yamaha.getStatusText(), "Performance copied with all samples and Yamaha data. Save this library to keep it.");

    const auto& copied = yamaha.getLibrary()->performances;
    ASSERT_EQ (copied.size(), 1u);
    EXPECT_EQ (copied[0].name, "Perf 2");
    ASSERT_EQ (copied[0].samples.size(), 2u);
    const auto folder = yamaha.getLibrary()->workingFolder();
    // Each media file lies three levels below the working folder, so three parents lead back to
    // it.
    for (const auto& sample : copied[0].samples)
        EXPECT_EQ (sample.media.parent_path().parent_path().parent_path(), folder) << "the audio lives in the target's folder";
    EXPECT_EQ (yamaha.getList().getSelectedRow(), 0);
    EXPECT_EQ (source.getLibrary()->performances.size(), 3u);

    // Again: the copy gets a free name. Out-of-range rows are ignored.
    yamaha.itemDropped (dragFrom (source, "QuillmerePerformance:1"));
    ASSERT_TRUE (test::pumpUntil ([&] { return ! yamaha.isBusy(); }));
    EXPECT_EQ (yamaha.getLibrary()->performances.back().name, "Perf 2 2");
    for (const char* bad : { "QuillmerePerformance:3", "QuillmerePerformance:-1" })
    {
        // The known text shows that a bad row neither starts a job nor writes a status. The source
        // has rows 0 to 2, so 3 is the first one past the end.
        yamaha.setStatusText ("unchanged");
        yamaha.itemDropped (dragFrom (source, bad));
        EXPECT_FALSE (yamaha.isBusy()) << bad;
        EXPECT_EQ (yamaha.getStatusText(), "unchanged") << bad;
    }
    EXPECT_EQ (yamaha.getLibrary()->performances.size(), 2u);
}

TEST_F (LibraryBrowser, WindowIsTitledByTheMode)
{
    auto browser = std::make_unique<BrumeLibraryBrowser> (maker.library (1, 1), maker.library (0, 0));
    int ownerCalls = 0;
    // The owner sets its callback before the window takes the browser. The window follows the mode
    // for its title and must still pass the news on: two switches give two owner calls.
    browser->onBuildModeChanged = [&ownerCalls] (bool) { ++ownerCalls; };
    LibraryWindow window (std::move (browser));

    EXPECT_EQ (window.getName(), "Quillmere - Import Library");
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isResizable());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    window.getBrowser().setBuildMode (true);
    EXPECT_EQ (window.getName(), "Quillmere - Build Yamaha Library");
    window.getBrowser().setBuildMode (false);
    EXPECT_EQ (window.getName(), "Quillmere - Import Library");
    EXPECT_EQ (ownerCalls, 2);

    bool closed = false;
    window.onClose = [&closed] { closed = true; };
    // The close button only tells the owner through onClose; the window itself lives on until the
    // test ends.
    window.closeButtonPressed();
    EXPECT_TRUE (closed);
}
} // namespace quillmere
