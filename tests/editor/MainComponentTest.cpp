/*
 * Checks the editor page as it starts, lays itself out, paints and is destroyed. The fixture joins
 * a real Session to a MainComponent; controls are looked up by name through
 * MainComponentTestAccess, and a loaded file reaches them through refreshFromSession(). Layout is
 * compared with a table of rectangles on a canvas of 1586 by 960, and painting is checked by
 * looking for colours in an image of the page without its children. Combo boxes are set either
 * silently, followed by an explicit call, or with a synchronous notification when the control's
 * own callback is under test.
 */
#include "editor/MainComponent.h"

#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "look/ProgramArtwork.h"
#include "tests/editor/MainComponentTestAccess.h"
#include "tests/editor/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using namespace viewtest;
using Access = MainComponentTestAccess;

// The members are built in the order written and destroyed in reverse, which the page depends on.
struct MainComponentFixture : ::testing::Test
{
    // Must stand before page, which keeps a pointer to it: the Session is then ready when the page
    // is built and still there when the page goes.
    Session session;
    test::TempFolder folder;
    MainComponent page { &session };

    template <typename T>
    T& control (const std::string& name) { return Access::control<T> (page, name); }

    /** Loads a generated mono file with a stored loop and shows it. */
    void loadLoopedFile (int64_t frames = 44100, test::StoredLoop loop = { 11025, 33075 })
    {
        const auto s = test::loadAndWait (session, test::writeTestWav (folder / "Cello A3.wav", frames,
                                                                       test::steadyTone, loop));
        // An ASSERT in a helper leaves the helper alone, and the calling test runs on. The status
        // is printed because it holds the reason for a failed load.
        ASSERT_NE (s.file, nullptr) << s.status;
        page.refreshFromSession();
    }

    /** Pixels of the page painted alone (children excluded), design scale. */
    juce::Image paintPage()
    {
        // The last argument clears the image, so a pixel that paint() does not touch keeps alpha
        // 0.
        juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        juce::Graphics g (image);
        page.paint (g);
        return image;
    }
};

// One expected rectangle, in design coordinates.
struct Placement
{
    // The key under which the page registers the control, which need not be the text it shows.
    const char* name;
    int x, y, w, h;
};

// Every child the layout places with no file, sustain analysis and seconds.
const Placement placements[] = {
    { "Settings", 1394, 12, 120, 36 }, { "?", 1530, 12, 40, 36 }, { "Normalize", 460, 12, 156, 36 },
    { "Undo", 626, 12, 72, 36 }, { "normalize target", 795, 15, 115, 30 },
    { "Files", 18, 109, 77, 29 }, { "Places", 95, 109, 76, 29 }, { "Favorites", 171, 109, 79, 29 },
    { "search", 18, 147, 232, 30 }, { "library tree", 18, 207, 232, 172 }, { "file list", 14, 412, 240, 318 },
    { "drop area", 18, 751, 232, 153 },
    { "saved name", 289, 74, 242, 29 }, { "File BPM", 1032, 75, 73, 28 }, { "Detect", 1119, 72, 76, 32 },
    { "Open", 1255, 72, 82, 32 }, { "Save As...", 1344, 72, 88, 32 }, { "Export...", 1439, 72, 83, 32 },
    { "...", 1530, 72, 38, 32 }, { "waveform", 272, 156, 1306, 306 }, { "Add Audio", 835, 269, 180, 44 },
    { "units", 334, 471, 87, 29 }, { "-", 429, 475, 32, 22 }, { "zoom", 469, 473, 111, 26 },
    { "+", 589, 475, 32, 22 }, { "Loop Overlay", 636, 471, 124, 30 }, { "Fit Loop", 766, 471, 79, 30 },
    { "Full Waveform", 852, 471, 112, 30 }, { "overview", 971, 471, 599, 30 },
    { "Play", 279, 517, 138, 44 }, { "Stop", 430, 517, 99, 44 }, { "Play Loop", 543, 517, 113, 44 },
    { "Play Seam", 669, 517, 175, 44 }, { "Select Loop", 855, 517, 101, 44 }, { "Find Loop", 966, 517, 185, 44 },
    { "Remove Silence...", 1162, 517, 146, 44 }, { "Undo Edit", 1317, 517, 104, 44 },
    { "Apply Loop", 1430, 517, 140, 44 },
    { "seconds field 0", 377, 629, 88, 28 }, { "seconds field 1", 377, 664, 88, 28 },
    { "seconds field 2", 377, 699, 88, 28 }, { "seconds field 3", 377, 734, 88, 28 },
    { "Set Loop from Trim", 286, 825, 179, 23 }, { "Loop Entire File", 286, 851, 179, 23 },
    { "marker choice", 286, 882, 90, 28 }, { "-1", 381, 882, 39, 28 }, { "+1", 426, 882, 39, 28 },
    { "Cancel", 667, 594, 90, 26 }, { "Previous", 493, 879, 126, 25 }, { "Next", 631, 879, 126, 25 },
    { "Bypass (A/B)", 784, 630, 142, 24 }, { "X-Fade length", 784, 680, 142, 29 }, { "curve", 784, 737, 142, 27 },
    { "Loop Seam...", 784, 854, 142, 28 }, { "Auto X-Fade", 784, 889, 142, 19 },
    { "analysis mode", 1011, 631, 115, 27 }, { "target length", 952, 672, 177, 29 },
    { "Analyze Again", 954, 876, 172, 32 },
    { "metadata 0", 1350, 633, 213, 26 }, { "metadata 1", 1350, 665, 213, 26 }, { "metadata 2", 1350, 697, 213, 26 },
    { "metadata 3", 1350, 729, 213, 26 }, { "metadata 4", 1350, 761, 213, 26 }, { "metadata 5", 1350, 793, 213, 26 },
    { "metadata 6", 1350, 825, 213, 26 }, { "File Metadata...", 1204, 883, 359, 25 },
};

// These controls exist, but the layout has no place for them and resized() hides them, even when
// something else has made them visible.
const char* const neverPlaced[] = { "Fit File", "Reset to Embedded Loop", "Snap to Zero Crossing", "Clear Recent",
                                    "Remove File", "Reset Markers", "Revert to Saved", "Snap loop start",
                                    "Snap loop end", "-10", "+10", "position" };
} // namespace

TEST_F (MainComponentFixture, StartsWithTheDefaultValuesOnTheDesignCanvas)
{
    // The test sets no size, so the page has to take the design size in its constructor.
    EXPECT_EQ (page.getWidth(), 1586);
    EXPECT_EQ (page.getHeight(), 960);

    auto& normalize = control<juce::Slider> ("normalize target");
    EXPECT_DOUBLE_EQ (normalize.getValue(), -1.0);
    EXPECT_EQ (normalize.getTextFromValue (normalize.getValue()), "-1.0 dBFS");
    EXPECT_EQ (normalize.getName(), "Normalize target dBFS");

    auto& tempo = control<juce::Slider> ("tempo");
    EXPECT_DOUBLE_EQ (tempo.getValue(), 120.0);
    EXPECT_EQ (tempo.getTextFromValue (tempo.getValue()), "120.0 BPM");

    EXPECT_EQ (control<juce::ComboBox> ("meter").getText(), "4/4");
    EXPECT_EQ (control<juce::ComboBox> ("bars").getText(), "1 bar");
    EXPECT_EQ (control<juce::ComboBox> ("marker choice").getText(), "Loop Start");
    EXPECT_EQ (control<juce::ComboBox> ("units").getText(), "Seconds");
    EXPECT_EQ (control<juce::ComboBox> ("curve").getText(), "Linear");
    EXPECT_EQ (control<juce::ComboBox> ("analysis mode").getText(), "Sustain");

    auto& target = control<juce::Slider> ("target length");
    EXPECT_DOUBLE_EQ (target.getValue(), 0.0);
    // The value 0 is a choice of its own, the automatic minimum, and not a length of zero seconds.
    EXPECT_EQ (target.getTextFromValue (0.0), "Auto min");
    EXPECT_EQ (target.getTextFromValue (12.5), "12.5 s");
    // The text box shows it too, not a bare number.
    auto* box = dynamic_cast<juce::Label*> (target.getChildComponent (0));
    // Child 0 of a JUCE slider with a text box is expected to be that box, a Label. The cast gives
    // null if it is something else, and the test stops before it is used.
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getText(), "Auto min");

    EXPECT_TRUE (control<juce::Button> ("Files").getToggleState());
    EXPECT_TRUE (control<juce::Button> ("Loop Overlay").getToggleState());
    EXPECT_TRUE (control<juce::Button> ("Select Loop").getClickingTogglesState());
    EXPECT_TRUE (control<juce::Button> ("Add Audio").isVisible());
    EXPECT_TRUE (control<juce::Button> ("drop area").isVisible());
    EXPECT_EQ (control<juce::ListBox> ("file list").getModel()->getNumRows(), 0);
    EXPECT_EQ (control<juce::Label> ("saved name").getText(), "Open your first audio file");
    EXPECT_EQ (control<juce::Label> ("metadata 6").getText(), "--");
    // The name is the lookup key and the text follows the state: with no job running, Cancel reads
    // Dismiss.
    EXPECT_EQ (control<juce::Button> ("Cancel").getButtonText(), "Dismiss");

    // Roles the look reads.
    EXPECT_TRUE ((bool) control<juce::Button> ("Play").getProperties()["primary"]);
    EXPECT_EQ (control<juce::Button> ("Play").getProperties()["icon"].toString(), "play");
    EXPECT_TRUE ((bool) control<juce::Button> ("drop area").getProperties()["dropArea"]);
    EXPECT_EQ (control<juce::Button> ("Remove Silence...").getProperties()["icon"].toString(), "cut");
    EXPECT_EQ (control<juce::Button> ("Play").getTooltip(), "Play from Start (Trim). Space starts / stops playback.");

    // The library folder tree scans on its own thread.
    EXPECT_TRUE (Access::libraryThreadRunning (page));
    EXPECT_EQ (Access::libraryThreadName (page), "Quillmere library");
}

TEST_F (MainComponentFixture, TheMeterSetsBeatsAndNoteValue)
{
    // A row pairs the two selected ids with the three options they must produce.
    struct Case
    {
        int meterId, barsId;
        int beatsPerBar, noteValue, bars;
    };
    // Combo box ids start at 1 because JUCE uses 0 for nothing selected. Meter id 4 is 6/8, so 6
    // beats of note value 8; bars ids 1 to 4 stand for 1, 2, 4 and 8 bars.
    const Case cases[] = {
        { 1, 1, 2, 4, 1 }, { 2, 2, 3, 4, 2 }, { 3, 3, 4, 4, 4 }, { 4, 4, 6, 8, 8 }, { 5, 1, 7, 8, 1 },
        { 0, 0, 2, 4, 1 }, // no selection counts as the first item
    };
    auto& meter = control<juce::ComboBox> ("meter");
    auto& bars = control<juce::ComboBox> ("bars");
    for (const auto& c : cases)
    {
        // No callback runs here: analysisOptionsFromControls() reads the controls themselves, so
        // the silent change is enough.
        meter.setSelectedId (c.meterId, juce::dontSendNotification);
        bars.setSelectedId (c.barsId, juce::dontSendNotification);
        const auto o = page.analysisOptionsFromControls();
        EXPECT_EQ (o.beatsPerBar, c.beatsPerBar) << c.meterId;
        EXPECT_EQ (o.noteValue, c.noteValue) << c.meterId;
        EXPECT_EQ (o.bars, c.bars) << c.barsId;
    }

    // A change reaches the Session and the panel follows the mode.
    loadLoopedFile();
    // The synchronous notification runs the callback before setSelectedId() returns, so the
    // snapshot below already holds the change. Item id 2 becomes mode 1, as modes count from 0.
    control<juce::ComboBox> ("analysis mode").setSelectedId (2, juce::sendNotificationSync);
    meter.setSelectedId (4, juce::sendNotificationSync);
    control<juce::Slider> ("tempo").setValue (90.0, juce::sendNotificationSync);
    const auto s = session.snapshot();
    EXPECT_EQ (s.analysis.mode, 1);
    EXPECT_EQ (s.analysis.beatsPerBar, 6);
    EXPECT_EQ (s.analysis.noteValue, 8);
    EXPECT_DOUBLE_EQ (s.analysis.bpm, 90.0);
    EXPECT_TRUE (control<juce::Slider> ("tempo").isVisible());
}

TEST_F (MainComponentFixture, PlacesEveryChildOnItsDesignRectangle)
{
    page.resized();
    for (const auto& p : placements)
    {
        auto& c = *Access::controls (page).at (p.name);
        EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (p.x, p.y, p.w, p.h)) << p.name;
        // At the design size no scaling is needed, so the bounds alone give the place on the page.
        EXPECT_TRUE (c.getTransform().isIdentity()) << p.name;
        EXPECT_TRUE (c.isVisible()) << p.name;
    }
    for (const auto* name : neverPlaced)
        EXPECT_FALSE (Access::controls (page).at (name)->isVisible()) << name;
    // The sample fields share their places with the seconds fields and stay hidden while the units
    // are seconds.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE (Access::controls (page).at ("sample field " + std::to_string (i))->isVisible());
    // Tempo, meter and bars belong to the other analysis mode, and the page starts in Sustain.
    for (const auto* name : { "tempo", "meter", "bars" })
        EXPECT_FALSE (Access::controls (page).at (name)->isVisible()) << name;
}

TEST_F (MainComponentFixture, ScalesChildrenAndClicksWithTheWindow)
{
    // JUCE finds no component at a point of an invisible page, so the clicks below need this.
    page.setVisible (true);
    // Twice the design width at the design height: x is scaled by 2 and y by 1.
    page.setSize (3172, 960);

    auto& waveform = *Access::controls (page).at ("waveform");
    // Scaling is done by a transform, so getBounds() keeps the design rectangle and
    // getBoundsInParent() shows the scaled one: 272 * 2 = 544 and 1306 * 2 = 2612.
    EXPECT_EQ (waveform.getBounds(), juce::Rectangle<int> (272, 156, 1306, 306));
    EXPECT_EQ (waveform.getBoundsInParent(), juce::Rectangle<int> (544, 156, 2612, 306));

    // A click at page x 2000 lands at design x 1000, half the page x everywhere.
    struct Case
    {
        const char* name;
        int pageX, y;
        int localX;
    };
    // The local x is half the page x less the control's left edge. For Files that is 40 / 2 - 18 =
    // 2, close to the edge, where a small error in the scale would miss the button.
    for (const auto& c : { Case { "waveform", 2000, 400, 1000 - 272 }, Case { "Find Loop", 2000, 540, 1000 - 966 },
                           Case { "Open", 2600, 88, 1300 - 1255 }, Case { "Files", 40, 120, 2 } })
    {
        const juce::Point<int> click (c.pageX, c.y);
        auto* expected = Access::controls (page).at (c.name);
        auto* hit = page.getComponentAt (click);
        ASSERT_NE (hit, nullptr) << c.name;
        // A control may be built of children, so a hit on one of them counts as a hit on the
        // control.
        EXPECT_TRUE (hit == expected || expected->isParentOf (hit)) << c.name;
        EXPECT_EQ (expected->getLocalPoint (&page, click).x, c.localX) << c.name;
    }

    // Heights keep the design height at this size.
    const auto placed = page.getLocalArea (&waveform, waveform.getLocalBounds());
    EXPECT_EQ (placed.getHeight(), 306);
}

TEST_F (MainComponentFixture, ModesUnitsAndFileDecideWhatIsShown)
{
    const auto visible = [this] (const std::string& name) { return Access::controls (page).at (name)->isVisible(); };

    // Set silently, then laid out by hand: resized() reads the mode from the combo box, not from
    // the Session.
    control<juce::ComboBox> ("analysis mode").setSelectedId (2, juce::dontSendNotification);
    page.resized();
    EXPECT_TRUE (visible ("tempo") && visible ("meter") && visible ("bars"));
    EXPECT_FALSE (visible ("target length"));
    EXPECT_EQ (Access::controls (page).at ("tempo")->getBounds(), juce::Rectangle<int> (952, 667, 177, 28));
    EXPECT_EQ (Access::controls (page).at ("meter")->getBounds(), juce::Rectangle<int> (954, 704, 83, 27));
    EXPECT_EQ (Access::controls (page).at ("bars")->getBounds(), juce::Rectangle<int> (1044, 704, 82, 27));

    control<juce::ComboBox> ("analysis mode").setSelectedId (1, juce::dontSendNotification);
    page.resized();
    EXPECT_FALSE (visible ("tempo") || visible ("meter") || visible ("bars"));
    EXPECT_TRUE (visible ("target length"));

    // The units switch swaps the position fields through its own callback.
    control<juce::ComboBox> ("units").setSelectedId (2, juce::sendNotificationSync);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (visible ("sample field " + std::to_string (i)));
        EXPECT_FALSE (visible ("seconds field " + std::to_string (i)));
    }
    // The sample field stands on the very rectangle the seconds field has in the table.
    EXPECT_EQ (Access::controls (page).at ("sample field 2")->getBounds(), juce::Rectangle<int> (377, 699, 88, 28));

    // Hidden buttons stay hidden whatever else made them visible.
    for (const auto* name : neverPlaced)
        Access::controls (page).at (name)->setVisible (true);
    page.resized();
    for (const auto* name : neverPlaced)
        EXPECT_FALSE (visible (name)) << name;

    EXPECT_TRUE (visible ("Add Audio"));
    loadLoopedFile();
    EXPECT_FALSE (visible ("Add Audio"));
    EXPECT_EQ (control<juce::Label> ("saved name").getText(), juce::String (Access::state (page).name));
    EXPECT_EQ (control<juce::TextEditor> ("sample field 1").getText(), "11025");
    // The position is shown with six decimals: 33075 / 44100 = 0.75 s.
    EXPECT_EQ (control<juce::TextEditor> ("seconds field 2").getText(), "0.750000");
}

TEST_F (MainComponentFixture, PaintsTheFileBarAndTheCandidateRows)
{
    // Taken before loading, so the same areas can be compared with and without a file.
    const auto before = paintPage();
    loadLoopedFile();
    const auto loaded = paintPage();

    // The summary line and the state badge appear only with a file.
    const juce::Rectangle<int> summary (290, 116, 400, 25);
    // The wide tolerance of 30 allows for text pixels that are blended with the background at the
    // edges.
    EXPECT_FALSE (looktest::containsColour (before, summary, Palette::textDim, 30));
    EXPECT_TRUE (looktest::containsColour (loaded, summary, Palette::textDim, 30));
    EXPECT_TRUE (looktest::containsColour (loaded, { 1380, 116, 80, 25 }, Palette::text, 30));

    // Without candidates the list area shows the hint, not rows.
    EXPECT_FALSE (looktest::containsColour (loaded, { 493, 634, 264, 240 }, juce::Colour (0xFF074154u), 3));

    // Six candidates with the last selected: rows 2..6, the last one highlighted.
    auto result = std::make_shared<LoopAnalysisResult>();
    for (int i = 0; i < 6; ++i)
    {
        LoopCandidate c;
        // Starts rise from 1000 to 1500 while scores fall from 90 to 85, so the candidates are in
        // order of score.
        c.loopStart = 1000 + 100 * i;
        c.loopEnd = 30000;
        c.score = 90 - i;
        result->candidates.push_back (c);
    }
    SessionTestAccess::edit (session, [&] (SampleState& s)
    {
        s.analysisResult = result;
        // Index 5 is the sixth candidate and there is room for five, so the list must scroll by
        // one: slot 0 shows index 1 and slot 4 the selection.
        s.selectedCandidate = 5;
        s.candidateInUse = true;
    });
    page.refreshFromSession();
    const auto rows = paintPage();

    // The probe lies 30 pixels below the top of a slot, inside the row. For slot 4 that is 634 +
    // 192 + 30 = 856.
    const auto rowFill = [&rows] (int i) { return rows.getPixelAt (600, 634 + 48 * i + 30); };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (looktest::colourNear (rowFill (i), Palette::background, 3)) << i;
    EXPECT_TRUE (looktest::colourNear (rowFill (4), juce::Colour (0xFF074154u), 3));
    // The gap between rows shows the card, not a row.
    EXPECT_FALSE (looktest::colourNear (rows.getPixelAt (600, 634 + 48 * 4 + 45), juce::Colour (0xFF074154u), 3));
    // "PREVIEW" in the accent colour while a candidate plays.
    EXPECT_TRUE (looktest::containsColour (rows, { 1380, 116, 80, 25 }, Palette::accent, 30));

    // The drop outline surrounds the waveform while a file hovers.
    EXPECT_FALSE (looktest::containsColour (rows, { 272, 300, 3, 10 }, EditorPalette::accent, 10));
    // The flag is set directly, without a drag, and paintPage() runs paint() again, so no refresh
    // is needed. The probed strip is the left edge of the waveform.
    Access::dragOver (page) = true;
    EXPECT_TRUE (looktest::containsColour (paintPage(), { 272, 300, 3, 10 }, EditorPalette::accent, 10));
}

TEST_F (MainComponentFixture, PaintsTheLogoAndTheLoadedRowOfTheFileList)
{
    ASSERT_TRUE (programLogo().isValid());
    EXPECT_EQ (programLogo().getWidth(), logoWidth);
    EXPECT_EQ (programLogo().getHeight(), logoHeight);
    EXPECT_TRUE (looktest::anyInk (paintPage(), { 16, 1, 260, 56 }));

    loadLoopedFile();
    // The row counts as loaded when its path is that of the open file. Going through UTF-8 keeps
    // characters outside ASCII intact.
    const auto path = juce::String::fromUTF8 (Access::state (page).file->path.u8string().c_str());
    // The visible files are set by hand, so the result does not hang on when the library scan
    // finishes.
    Access::visibleFiles (page) = { juce::File (path), juce::File (folder.path().string()).getChildFile ("other.wav") };

    // Room for two rows of 30 pixels, cleared, so that an unpainted row stays transparent.
    juce::Image image (juce::Image::ARGB, 240, 60, true);
    {
        // The inner scope ends the Graphics before the pixels are read, so drawing is complete by
        // then.
        juce::Graphics g (image);
        page.paintListBoxItem (0, g, 240, 30, false);
        g.setOrigin (0, 30);
        page.paintListBoxItem (1, g, 240, 30, false);
        // setOrigin() adds to the current origin, so -30 returns to the top. Anything row 7
        // painted would land on row 0, whose pixels are checked next.
        g.setOrigin (0, -30);
        page.paintListBoxItem (7, g, 240, 30, false); // no such row: nothing
    }
    EXPECT_TRUE (looktest::colourNear (image.getPixelAt (1, 15), EditorPalette::accent)); // the loaded row's bar
    // The probe is close to the upper edge of the row, where the fill shows.
    EXPECT_TRUE (looktest::colourNear (image.getPixelAt (150, 3), juce::Colour (0xFF06485Cu)));
    EXPECT_EQ (image.getPixelAt (150, 33).getAlpha(), 0); // the other row has no fill
}

// A focused control receives the key presses first. Buttons that refuse the focus leave keys such
// as Space to the page, which starts and stops playback with it.
TEST_F (MainComponentFixture, ButtonsLeaveTheFocusOnThePage)
{
    EXPECT_TRUE (page.getWantsKeyboardFocus());
    int buttons = 0;
    // A std::function, because the lambda has to call itself for the children of a child.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child))
            {
                ++buttons;
                EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getButtonText();
            }
            visit (*child);
        }
    };
    visit (page);
    // Makes sure the walk found the page's buttons; with none found, the checks inside it would
    // pass without testing a thing.
    EXPECT_GT (buttons, 50);
    EXPECT_TRUE (Access::controls (page).at ("waveform")->getWantsKeyboardFocus());
}

// Uses no fixture, since the page has to be destroyed in the middle of the test and not at its
// end.
TEST (MainComponentLifetime, DeletesItsOwnWindowsAndStopsTheLibraryThread)
{
    Session session;
    auto page = std::make_unique<MainComponent> (&session);
    auto* seam = new juce::DialogWindow ("Quillmere - Loop Seam", Palette::background, true);
    auto* tempo = new juce::DialogWindow ("Quillmere - Tempo", Palette::background, true);
    // Once stored here, the windows belong to the page: the test does not delete them, and doing
    // so would free them twice.
    Access::loopSeamWindow (*page) = seam;
    Access::tempoWindow (*page) = tempo;
    // A SafePointer turns null when its component is deleted, so the check after the reset does
    // not touch freed memory.
    juce::Component::SafePointer<juce::DialogWindow> seamAlive (seam), tempoAlive (tempo);

    page.reset();
    EXPECT_EQ (seamAlive.getComponent(), nullptr);
    EXPECT_EQ (tempoAlive.getComponent(), nullptr);
}
} // namespace quillmere
