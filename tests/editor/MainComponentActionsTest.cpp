/*
 * Drives the editor page through its buttons, menus and text fields and checks what arrives in the
 * Session. A test usually loads a generated WAV, operates a control found by its name, then
 * compares a session snapshot or the page's own copy of the state. That copy can lag behind, so a
 * test that edits the Session directly calls refreshFromSession() before it looks at the controls.
 * Clicks that travel as messages need pumpMessages(), and background jobs need waitForJob(). Where
 * nothing may happen, the Session's revision is compared before and after. The two
 * EditorFieldRules tests check the parsing of typed text without a page.
 */
#include "analysis/AudibleBounds.h"
#include "core/PlaybackSnapshot.h"
#include "editor/EditorFieldRules.h"
#include "tests/editor/EditorPageFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillmere
{
namespace
{
using Access = MainComponentTestAccess;

// One menu item reduced to the properties the tests compare, copied out so that it outlives the
// menu and its iterator.
struct MenuEntry
{
    int id = 0;
    juce::String text;
    bool enabled = false;
    bool separator = false;
    bool header = false;
};

// Flattens the top level of a menu in display order. The iterator is not asked to search
// recursively, so the items of a submenu would not be listed.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.itemID, item.text, item.isEnabled, item.isSeparator, item.isSectionHeader });
    }
    return entries;
}

/** Clicks a button the way the actions menu does, and lets the click arrive. */
void clickLater (juce::Button& b)
{
    // triggerClick() only posts the click, so the messages must be pumped before its effect can be
    // checked. Unlike a direct call of onClick(), it also flips a toggle button and is ignored by
    // a disabled one.
    b.triggerClick();
    test::pumpMessages();
}

/** The steady tone crosses zero every 50 frames: a snapped marker sits on
    the crossing or right after it. */
bool nearZeroCrossing (int64_t frame)
{
    // Remainders 0 and 1 pass, 49 does not. The tests start from frames that fail, such as 33086
    // (remainder 36) or 11033 (remainder 33), so a snap that does nothing is noticed.
    return frame % 50 <= 1;
}

/** A mono 16-bit WAV at 48 kHz. */
std::filesystem::path write48kWav (const std::filesystem::path& path, int64_t frames)
{
    // The rate differs from the 44.1 kHz of the other recordings, so a conversion with a fixed
    // rate would show: 1.5 s is frame 72000 here, not 66150.
    auto writer = test::ChunkWriter::wav();
    writer.chunk ("fmt ", test::wavFormat (1, 48000, 16));
    writer.chunk ("data", test::pcmFrames (1, frames, 16, false, false, test::steadyTone));
    return writer.writeTo (path);
}

/** One second of a loud tone, half a second at about -47.5 dBFS (heard by a
    -50 dBFS gate, not by a -45 dBFS one), then half a second of silence. */
float loudThenQuiet (int, int64_t i)
{
    const double cycle = std::sin (2.0 * M_PI * static_cast<double> (i % 100) / 100.0);
    if (i < 44100)
        return static_cast<float> (0.5 * cycle);
    // An amplitude of 0.005964 peaks at about -44.5 dBFS, and the RMS level of a sine is 3 dB
    // lower, at -47.5 dBFS. A gate that went by sample peaks would therefore hear this part at -45
    // dBFS too.
    if (i < 66150)
        return static_cast<float> (0.005964 * cycle);
    return 0.0f;
}
} // namespace

// Walks all controls the page reports and skips those that are not buttons, so a button added to
// that list is covered without a change here. The name in the message tells which one lacks its
// action.
TEST_F (MainComponentFixture, EveryButtonHasAnAction)
{
    for (const auto& [name, component] : Access::controls (page))
        if (auto* button = dynamic_cast<juce::Button*> (component))
            EXPECT_NE (button->onClick, nullptr) << name;
}

TEST_F (MainComponentFixture, TransportButtonsPostTheirPlaybackCommands)
{
    loadLoopedFile();
    // Takes out whatever loading may have queued, so the first comparison sees only the command of
    // its own click.
    SessionTestAccess::takeCommandTypes (session);

    const std::pair<const char*, int> cases[] = {
        { "Play", TransportCommand::playOnce },
        { "Stop", TransportCommand::stop },
        { "Play Loop", TransportCommand::toggleLoop },
        { "Play Seam", TransportCommand::seamAudition },
    };
    for (const auto& [name, type] : cases)
    {
        control<juce::Button> (name).onClick();
        // Comparing the whole list also catches a click that posts a second command. Taking the
        // commands leaves the queue empty for the next button.
        EXPECT_EQ (SessionTestAccess::takeCommandTypes (session), std::vector<int> { type }) << name;
    }
}

// The rows stand in menu order, separators included, since they are matched to the entries by
// index. Each item is compared with the control it follows, then the enabled ids with a fixed
// list.
TEST_F (MainComponentFixture, ActionsMenuItemsFollowTheirControls)
{
    // id, text, the control whose enabled state the item copies (empty: a
    // file is loaded; "always": enabled in every state).
    struct Row
    {
        int id;
        const char* text;
        const char* control;
    };
    const Row rows[] = {
        { 1, "Reset markers / cancel trim", "Reset Markers" },
        { 2, "Reset to embedded loop", "Reset to Embedded Loop" },
        { 3, "Revert to saved", "Revert to Saved" },
        { 0, "", nullptr },
        { 5, "Add / remove current favorite", "" },
        { 6, "Clear recent files", "always" },
        { 7, "Remove current file", "Remove File" },
        { 0, "", nullptr },
        { 13, "Fit sample", "" },
        { 9, "Fit loop in waveform", "" },
        { 10, "Snap selected loop marker to zero crossing", "Snap to Zero Crossing" },
        { 11, "Nudge selected marker -10 samples", "-10" },
        { 12, "Nudge selected marker +10 samples", "+10" },
    };

    const auto check = [&] (const std::string& stateName, std::vector<int> expectedEnabled)
    {
        SCOPED_TRACE (stateName);
        const auto entries = entriesOf (Access::actionsMenu (page));
        // Keeps rows[i] within its bounds below. A failure here leaves only the lambda, so the
        // later states are still checked.
        ASSERT_EQ (entries.size(), std::size (rows));
        const bool loaded = Access::state (page).file != nullptr;
        std::vector<int> enabled;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& row = rows[i];
            const auto& entry = entries[i];
            if (row.control == nullptr)
            {
                EXPECT_TRUE (entry.separator) << i;
                continue;
            }
            EXPECT_EQ (entry.id, row.id);
            EXPECT_EQ (entry.text, row.text);
            const std::string control (row.control);
            const bool expected = control == "always" ? true
                                : control.empty()     ? loaded
                                                      : this->control<juce::Component> (control).isEnabled();
            EXPECT_EQ (entry.enabled, expected) << row.text;
            if (entry.enabled)
                enabled.push_back (entry.id);
        }
        // The comparison with the controls alone would pass if an item and its button were wrong
        // in the same way; the written-out ids catch that.
        EXPECT_EQ (enabled, expectedEnabled);
    };

    check ("no file", { 6 });

    loadLoopedFile();
    check ("loaded", { 1, 2, 3, 5, 6, 7, 13, 9, 10, 11, 12 });
    // The choice ids are the marker index plus one, so 1 is Start. Snapping works on the two loop
    // markers only, which is why item 10 drops out.
    control<juce::ComboBox> ("marker choice").setSelectedId (1, juce::sendNotificationSync);
    check ("loaded, Start chosen", { 1, 2, 3, 5, 6, 7, 13, 9, 11, 12 });
    control<juce::ComboBox> ("marker choice").setSelectedId (2, juce::sendNotificationSync);

    // The edit goes straight into the Session, and the page learns of it only through the refresh.
    // A running analysis leaves all items as they were.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.jobRunning = true; });
    page.refreshFromSession();
    check ("analysing", { 1, 2, 3, 5, 6, 7, 13, 9, 10, 11, 12 });

    SessionTestAccess::edit (session, [] (SampleState& s) { s.jobRunning = false; s.busy = true; });
    page.refreshFromSession();
    // While busy, the items that copy a button go off. Items 5, 13 and 9 ask only for a loaded
    // file, and item 6 asks for nothing.
    check ("loading or saving", { 5, 6, 13, 9 });
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = false; });

    session.moveMarker (0, 400);
    Access::saveAsCopy (page, file ("Cello A3 copy.wav"), session.snapshot().file);
    settle();
    // Makes sure the page has really moved on to the saved copy, as the check below would
    // otherwise describe the old file.
    ASSERT_EQ (Access::state (page).file->path, folder / "Cello A3 copy.wav");
    check ("saved", { 1, 2, 3, 5, 6, 7, 13, 9, 10, 11, 12 });
}

// Choices that belong to a button arrive as a posted click and need pumpMessages(), while the
// favorite is switched at once. The steps build on each other: the reset to 11025 is the starting
// point of the later nudge.
TEST_F (MainComponentFixture, ActionsMenuChoicesClickTheirButtons)
{
    loadLoopedFile (44100, { 11025, 33075 });
    const auto current = filerules::toFile (Access::state (page).file->path);

    // The loop moved away from the stored one and applied.
    session.setManualLoop (15000, 30000);
    session.applyLoop();
    page.refreshFromSession();

    // A click that its button's own guard refuses changes nothing.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = true; });
    page.refreshFromSession();
    // Item 2 resets to the stored loop. If the click got through, loopStart would return to 11025
    // instead of staying at 15000.
    Access::chooseAction (page, 2);
    test::pumpMessages();
    EXPECT_EQ (session.snapshot().loop.loopStart, 15000);
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = false; });
    page.refreshFromSession();

    // The choice runs later, through the button.
    Access::chooseAction (page, 2);
    EXPECT_EQ (session.snapshot().loop.loopStart, 15000);
    test::pumpMessages();
    EXPECT_EQ (session.snapshot().loop.loopStart, 11025);
    EXPECT_EQ (session.snapshot().loop.loopEnd, 33075);

    // The same choice adds the file and then removes it. No messages are pumped in between, so
    // both must take effect within the call.
    Access::chooseAction (page, 5);
    EXPECT_EQ (Access::favoriteFiles (page), std::vector<juce::File> { current });
    Access::chooseAction (page, 5);
    EXPECT_TRUE (Access::favoriteFiles (page).empty());

    page.refreshFromSession();
    Access::chooseAction (page, 11); // Loop Start is the chosen marker
    test::pumpMessages();
    // The nudge of -10 samples starts at the restored loop start: 11025 - 10 = 11015.
    EXPECT_EQ (effectiveLoopModel (session.snapshot()).loopStart, 11015);

    Access::chooseAction (page, 13);
    test::pumpMessages();
    EXPECT_TRUE (Access::wholeFileView (page));

    const auto before = SessionTestAccess::revision (session);
    // A menu that is dismissed reports 0, and 4 is an id the menu does not use. Clearing the
    // recent files is looked at separately because that list is not part of the sample state.
    Access::chooseAction (page, 0);
    Access::chooseAction (page, 4);
    test::pumpMessages();
    EXPECT_EQ (SessionTestAccess::revision (session), before);
    EXPECT_EQ (Access::recentFiles (page).size(), 1u);

    Access::chooseAction (page, 6);
    test::pumpMessages();
    EXPECT_TRUE (Access::recentFiles (page).empty());

    // On screen, both buttons open their menu; dismissing one chooses nothing.
    page.setVisible (true);
    page.addToDesktop (0);
    const auto unchanged = SessionTestAccess::revision (session);
    for (const char* button : { "...", "Remove Silence..." })
    {
        // Called directly rather than with clickLater(), because the menu must be open when the
        // next line looks for it.
        control<juce::Button> (button).onClick();
        // The click builds the menu window at once. Looked for later, it may
        // already be gone: a menu closes itself when no window of the program
        // has the focus, which a busy virtual display is slow to give.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << button;
        test::pumpMessages();
    }
    EXPECT_EQ (SessionTestAccess::revision (session), unchanged);
    page.removeFromDesktop();
}

// First compares the menu's texts, then runs each preset on a recording whose quiet part separates
// the gates. The silences last at least half a second, well over the longest minimum of 120 ms, so
// only the threshold decides where the sound ends.
TEST_F (MainComponentFixture, RemoveSilencePresetsStartTheDetectionWithTheirGate)
{
    const auto entries = entriesOf (Access::removeSilenceMenu (page));
    ASSERT_EQ (entries.size(), 4u);
    EXPECT_TRUE (entries[0].header);
    EXPECT_EQ (entries[0].text, "Remove Silence - threshold / minimum silence");
    const char* texts[] = { "Balanced  -45 dBFS / 80 ms", "Gentle  -50 dBFS / 120 ms", "Strong  -35 dBFS / 60 ms" };
    for (int i = 0; i < 3; ++i)
    {
        // Entry 0 is the header, so preset i + 1 stands at index i + 1.
        EXPECT_EQ (entries[(size_t) i + 1].id, i + 1);
        EXPECT_EQ (entries[(size_t) i + 1].text, texts[i]);
        EXPECT_TRUE (entries[(size_t) i + 1].enabled);
    }

    const auto source = test::writeTestWav (folder / "Pad.wav", 88200, loudThenQuiet);
    struct Case
    {
        int preset;
        double db, ms;
        int64_t end; // where the kept sound ends
    };
    // Only the -50 dBFS gate hears the quiet half second.
    const Case cases[] = { { 1, -45.0, 80.0, 44100 }, { 2, -50.0, 120.0, 66150 }, { 3, -35.0, 60.0, 44100 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        // Loads the file afresh, since the trim left by the preset before would already have cut
        // the end.
        load (source);
        Access::chooseRemoveSilencePreset (page, c.preset);
        // The settings are checked before the job is waited for: the choice stores them at once,
        // and only the detection runs in the background.
        EXPECT_EQ (Access::silenceThresholdDb (page), c.db);
        EXPECT_EQ (Access::silenceMinMs (page), c.ms);
        const auto s = test::waitForJob (session);
        EXPECT_TRUE (s.trim) << s.status;
        // 600 frames are about 14 ms of tolerance for the detection, far less than the 22050
        // frames between the two possible ends.
        EXPECT_NEAR ((double) s.loop.end, (double) c.end, 600.0);
        EXPECT_LT (s.loop.start, 100);
    }

    // Anything else is no choice.
    load (source);
    const auto before = SessionTestAccess::revision (session);
    Access::chooseRemoveSilencePreset (page, 0);
    Access::chooseRemoveSilencePreset (page, 4);
    EXPECT_EQ (SessionTestAccess::revision (session), before);
    // The value is still that of preset 3, the last valid choice.
    EXPECT_EQ (Access::silenceThresholdDb (page), -35.0);
}

// The field numbers are marker indexes: 0 start, 1 loop start, 2 loop end, 3 end. Each marker has
// a field in seconds and one in samples, and a commit through either is expected to show the
// position really reached, not the typed text.
TEST_F (MainComponentFixture, TypedMarkerPositionsMoveTheMarkers)
{
    // Without a file nothing happens.
    control<juce::TextEditor> ("seconds field 2").setText ("1.5", false);
    Access::commitMarkerField (page, 2, true);
    EXPECT_EQ (SessionTestAccess::revision (session), 0u);

    load (write48kWav (folder / "Strings 48k.wav", 96000));
    session.setLoopToBounds (true);
    page.refreshFromSession();

    const auto type = [this] (const std::string& field, const juce::String& text, bool returnKey = true)
    {
        auto& editor = control<juce::TextEditor> (field);
        // Passing false sends no change message, so the value is committed only by the callback
        // called below, as Return or as loss of focus.
        editor.setText (text, false);
        if (returnKey)
            editor.onReturnKey();
        else
            editor.onFocusLost();
    };
    const auto shown = [this] { return effectiveLoopModel (session.snapshot()); };

    type ("seconds field 2", "1.5");
    // 1.5 s * 48000 = 72000, which the sample field must show as well.
    EXPECT_EQ (shown().loopEnd, 72000);
    EXPECT_EQ (control<juce::TextEditor> ("sample field 2").getText(), "72000");
    EXPECT_EQ (control<juce::TextEditor> ("seconds field 2").getText(), "1.500000");

    // Beyond the end: the last position.
    type ("seconds field 2", "5", false);
    EXPECT_EQ (shown().loopEnd, 96000);
    EXPECT_EQ (control<juce::TextEditor> ("seconds field 2").getText(), "2.000000");

    type ("sample field 0", "4800");
    EXPECT_EQ (session.snapshot().loop.start, 4800);

    // No number: position 0, kept in order by the Session.
    type ("sample field 1", "");
    EXPECT_EQ (shown().loopStart, 4800);
    EXPECT_EQ (control<juce::TextEditor> ("sample field 1").getText(), "4800");
    type ("seconds field 0", "", false);
    EXPECT_EQ (session.snapshot().loop.start, 0);
    // Also gives 0, and this time it is reached, because the start marker has just gone back to 0.
    type ("sample field 1", "abc");
    EXPECT_EQ (shown().loopStart, 0);

    // Clamping a typed value to a marker that is already there leaves the
    // state alone and still shows the real position.
    const auto before = SessionTestAccess::revision (session);
    type ("sample field 3", "999999999");
    EXPECT_EQ (SessionTestAccess::revision (session), before);
    EXPECT_EQ (control<juce::TextEditor> ("sample field 3").getText(), "96000");
}

TEST (EditorFieldRules, MarkerPositionsAreClampedAndRounded)
{
    struct Case
    {
        const char* text;
        bool seconds;
        int64_t expected;
    };
    // The large number taken as seconds makes about 4.8e19 frames, more than int64_t can hold, so
    // a clamp after the conversion to an integer would come too late.
    const Case cases[] = {
        { "1.5", true, 72000 },      { "0.00001", true, 0 },   { "0.00002", true, 1 }, // 0.48 and 0.96 frames
        { "5", true, 96000 },        { "", true, 0 },          { ".", true, 0 },
        { "72000", false, 72000 },   { "", false, 0 },         { "abc", false, 0 },
        { "999999999999999", false, 96000 }, { "999999999999999", true, 96000 }, { "-5", false, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fieldrules::markerPosition (c.text, c.seconds, 48000.0, 96000), c.expected) << c.text;
}

// Three outcomes are told apart: a tempo, 0.0 for an empty or blank text (no tempo), and nullopt
// for a refusal. A typed "0" is therefore refused, although clearing the field yields the same
// number.
TEST (EditorFieldRules, FileTempoAcceptsOneToNineHundredNinetyNine)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        { "120", 120.0 }, { "97.5", 97.5 }, { "120.", 120.0 }, { "", 0.0 }, { "  ", 0.0 }, { " 1 ", 1.0 },
        { "999", 999.0 }, { "0", std::nullopt }, { "1000", std::nullopt }, { "1.2.3", std::nullopt },
        { "12a", std::nullopt }, { "-5", std::nullopt }, { ".", std::nullopt }, { "0.5", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (fieldrules::fileTempo (text), expected) << '"' << text << '"';
}

TEST_F (MainComponentFixture, TheFileBpmFieldCommitsValidTemposAndPutsBackTheRest)
{
    loadLoopedFile();
    auto& field = control<juce::TextEditor> ("File BPM");

    struct Case
    {
        const char* typed;
        double tempo; // the file tempo afterwards
        const char* shown;
    };
    // The order matters: 128.125 is the last valid tempo, and the refused entries after it must
    // leave it in place and bring its text back.
    const Case cases[] = {
        { "120", 120.0, "120" }, { "97.5", 97.5, "97.5" }, { "120.", 120.0, "120" }, { "", 0.0, "" },
        { "128.125", 128.125, "128.125" }, { "0", 128.125, "128.125" }, { "1000", 128.125, "128.125" },
        { "1.2.3", 128.125, "128.125" }, { "12a", 128.125, "128.125" },
    };
    for (const auto& c : cases)
    {
        field.setText (c.typed, false);
        field.onReturnKey();
        EXPECT_EQ (session.snapshot().bpm, c.tempo) << c.typed;
        EXPECT_EQ (field.getText(), c.shown) << c.typed;
    }

    // Rejected with no tempo at all: the field is emptied.
    field.setText ("", false);
    field.onFocusLost();
    field.setText ("abc", false);
    field.onFocusLost();
    EXPECT_EQ (session.snapshot().bpm, 0.0);
    EXPECT_EQ (field.getText(), "");
}

// The view position is a fraction of the room left to scroll, the shown length minus the window.
// The checks multiply it out again to get the window's first frame.
TEST_F (MainComponentFixture, ViewButtonsZoomAndFitTheLoop)
{
    // Ten seconds with a one-second loop from 4 s.
    load (test::writeTestWav (folder / "Long.wav", 441000, test::steadyTone, test::StoredLoop { 176400, 220500 }));

    const auto click = [this] (const char* name) { control<juce::Button> (name).onClick(); };
    click ("+");
    click ("+");
    // Each "+" doubles the zoom, 1 to 2 to 4, and "-" halves it.
    EXPECT_EQ (session.snapshot().zoom, 4.0);
    click ("-");
    EXPECT_EQ (session.snapshot().zoom, 2.0);

    // Without the whole-file view the fit works within the trimmed range.
    SessionTestAccess::edit (session, [] (SampleState& st)
    {
        st.loop.start = 44100;
        st.loop.end = 396900;
        st.trim = true;
    });
    page.refreshFromSession();
    click ("Fit Loop");
    auto s = session.snapshot();
    const double trimmed = 396900 - 44100;
    // The window is the loop plus 8 % on each side: 44100 * 1.16 = 51156 frames. The trimmed range
    // holds 352800 frames, so the zoom is about 6.9.
    const double window = 44100 * 1.16;
    EXPECT_NEAR (s.zoom, trimmed / window, 1e-9);
    // The loop starts 132300 frames into the trimmed range. Less the margin of 3528 frames, 8 % of
    // the loop, the window begins at 128772.
    EXPECT_NEAR (s.viewPosition * (trimmed - window), 176400 - 44100 - 3528, 1e-6);

    click ("Full Waveform");
    s = session.snapshot();
    EXPECT_TRUE (Access::wholeFileView (page));
    EXPECT_EQ (s.zoom, 1.0);
    EXPECT_EQ (s.viewPosition, 0.0);

    // The whole recording: a window of 1.16 s from 3.92 s.
    click ("Fit Loop");
    s = session.snapshot();
    EXPECT_NEAR (441000.0 / s.zoom / 44100.0, 1.16, 1e-9);
    // Counted from the start of the file, the loop begins at 4 s and the margin is 0.08 s, hence
    // 3.92 s.
    EXPECT_NEAR (s.viewPosition * (441000.0 - 441000.0 / s.zoom) / 44100.0, 3.92, 1e-9);

    // A loop wider than the recording shows all of it.
    session.setLoopToBounds (true);
    // With its margins this loop would need 1.16 times the recording, so the zoom stops at 1.
    click ("Fit Loop");
    EXPECT_EQ (session.snapshot().zoom, 1.0);
    EXPECT_EQ (session.snapshot().viewPosition, 0.0);

    // A new file leaves the whole-file view.
    loadLoopedFile();
    EXPECT_FALSE (Access::wholeFileView (page));
    control<juce::Slider> ("zoom").setValue (8.0, juce::sendNotificationSync);
    EXPECT_EQ (session.snapshot().zoom, 8.0);
}

// Works through one loaded file, so each step starts from the markers the one before left. Where
// only one marker is meant to change, the others are checked or put back first.
TEST_F (MainComponentFixture, LoopAndMarkerButtonsEditThroughTheSession)
{
    loadLoopedFile (44100, { 11025, 33075 });
    auto& selectLoop = control<juce::Button> ("Select Loop");
    auto& waveform = control<Waveform> ("waveform");

    // Select Loop is a toggle: it needs a real click, as calling onClick() would not change its
    // state. Setting the loop by another button must switch both it and the waveform's selection
    // mode off again.
    clickLater (selectLoop);
    EXPECT_TRUE (waveform.regionSelect);
    control<juce::Button> ("Loop Entire File").onClick();
    auto s = session.snapshot();
    EXPECT_EQ (s.loop.loopStart, 0);
    EXPECT_EQ (s.loop.loopEnd, 44100);
    EXPECT_FALSE (selectLoop.getToggleState());
    EXPECT_FALSE (waveform.regionSelect);

    control<juce::Button> ("Undo Edit").onClick();
    // Reads the page's copy without a refresh in between, so the button itself has to bring the
    // page up to date.
    EXPECT_EQ (Access::state (page).loop.loopStart, 11025); // shown at once

    session.moveMarker (0, 1000);
    control<juce::Button> ("Set Loop from Trim").onClick();
    s = session.snapshot();
    EXPECT_EQ (s.loop.loopStart, 1000);
    EXPECT_EQ (s.loop.loopEnd, 44100);
    // Undo takes back the loop alone. The trim start moved before it stays at 1000, so the two
    // edits are separate steps.
    control<juce::Button> ("Undo Edit").onClick();
    s = session.snapshot();
    EXPECT_EQ (s.loop.start, 1000);
    EXPECT_EQ (s.loop.loopStart, 11025);
    session.moveMarker (0, 0);
    page.refreshFromSession();

    // Nudges and snaps act on the chosen marker.
    auto& choice = control<juce::ComboBox> ("marker choice");
    choice.setSelectedId (3, juce::sendNotificationSync);
    control<juce::Button> ("+1").onClick();
    control<juce::Button> ("+10").onClick();
    // Choice 3 is the loop end: 33075 + 1 + 10 = 33086, which is not near a crossing and gives the
    // snap something to do.
    EXPECT_EQ (effectiveLoopModel (session.snapshot()).loopEnd, 33086);
    control<juce::Button> ("Snap to Zero Crossing").onClick();
    EXPECT_TRUE (nearZeroCrossing (effectiveLoopModel (session.snapshot()).loopEnd));

    // Start or End chosen: "Snap to Zero Crossing" is off and does nothing.
    choice.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (control<juce::Button> ("Snap to Zero Crossing").isEnabled());
    control<juce::Button> ("-1").onClick();
    EXPECT_EQ (session.snapshot().loop.start, 0); // clamped at the first frame
    auto before = SessionTestAccess::revision (session);
    // onClick() runs even on a disabled button, so this reaches the action's own guard. The
    // unchanged revision shows that it holds for Start and, after the next choice, for End.
    control<juce::Button> ("Snap to Zero Crossing").onClick();
    choice.setSelectedId (4, juce::sendNotificationSync);
    control<juce::Button> ("Snap to Zero Crossing").onClick();
    EXPECT_EQ (SessionTestAccess::revision (session), before);
    control<juce::Button> ("-10").onClick();
    EXPECT_EQ (session.snapshot().loop.end, 44090);
    choice.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (control<juce::Button> ("Snap to Zero Crossing").isEnabled());

    // Frame 11033 lies 33 frames after a crossing, so the loop start has to move for the check to
    // pass.
    session.moveMarker (1, 11033);
    control<juce::Button> ("Snap loop start").onClick();
    EXPECT_TRUE (nearZeroCrossing (effectiveLoopModel (session.snapshot()).loopStart));

    control<juce::Button> ("Reset Markers").onClick();
    s = session.snapshot();
    EXPECT_EQ (s.loop.start, 0);
    EXPECT_EQ (s.loop.end, 44100);
    EXPECT_FALSE (s.hasLoop);
    // Resetting the markers cleared hasLoop, yet the loop stored in the file can still be brought
    // back.
    control<juce::Button> ("Reset to Embedded Loop").onClick();
    EXPECT_EQ (session.snapshot().loop.loopStart, 11025);
}

TEST_F (MainComponentFixture, AnalysisAndCandidateButtonsReachTheSession)
{
    loadLoopedFile();
    // Three candidates with index 1 in use, so there is one to step to on either side.
    previewCandidates (3, 1);
    page.refreshFromSession();
    control<juce::Button> ("Next").onClick();
    EXPECT_EQ (session.snapshot().selectedCandidate, 2);
    control<juce::Button> ("Previous").onClick();
    EXPECT_EQ (session.snapshot().selectedCandidate, 1);
    control<juce::Button> ("Cancel").onClick();
    EXPECT_FALSE (session.snapshot().candidateInUse);

    control<juce::Button> ("Analyze Again").onClick();
    // The job may already be finished when this line runs, so either a running job or its result
    // proves the start.
    EXPECT_TRUE (session.snapshot().jobRunning || session.snapshot().analysisResult != nullptr);
    auto s = test::waitForJob (session);
    ASSERT_NE (s.analysisResult, nullptr) << s.status;

    control<juce::Button> ("Auto X-Fade").onClick();
    s = test::waitForJob (session);
    // rfind() with position 0 tests for a prefix. The test only rules out the failure message and
    // accepts any other outcome.
    EXPECT_EQ (s.status.rfind ("Crossfade suggestion failed", 0), std::string::npos) << s.status;
}

TEST_F (MainComponentFixture, LevelCrossfadeAndNameControlsReachTheSession)
{
    loadLoopedFile (44100, { 11025, 33075 });

    control<juce::Slider> ("normalize target").setValue (-6.0, juce::sendNotificationSync);
    EXPECT_EQ (session.snapshot().normalize.targetDb, -6.0);
    control<juce::Button> ("Normalize").onClick();
    // The page's copy is read without a refresh; a gain other than 1.0 means that the preview is
    // on.
    EXPECT_NE (Access::state (page).normalize.previewGain, 1.0); // shown at once
    control<juce::Button> ("Undo").onClick();
    EXPECT_EQ (Access::state (page).normalize.previewGain, 1.0);

    // 10 ms at 44.1 kHz, then the other curve.
    control<juce::Slider> ("X-Fade length").setValue (10.0, juce::sendNotificationSync);
    auto crossfade = session.snapshot().crossfade;
    // 10 ms * 44.1 frames = 441. The curve and method that follow are those the crossfade had
    // without being chosen.
    EXPECT_EQ (crossfade.fade, 441);
    EXPECT_EQ (crossfade.curve, 0);
    EXPECT_EQ (crossfade.method, 1);
    control<juce::ComboBox> ("curve").setSelectedId (2, juce::sendNotificationSync);
    // The list ids start at 1 and the curves at 0, so id 2 is curve 1.
    EXPECT_EQ (session.snapshot().crossfade.curve, 1);

    // Values written by the refresh are not sent back.
    const auto before = SessionTestAccess::revision (session);
    // Makes the remembered revision differ from the Session's, so the refresh writes its controls
    // again. A control that reported this as user input would raise the revision.
    page.lastRevision = -1;
    page.refreshFromSession();
    test::pumpMessages();
    EXPECT_EQ (SessionTestAccess::revision (session), before);

    page.refreshFromSession();
    auto& bypass = control<juce::Button> ("Bypass (A/B)");
    // A disabled button would swallow the posted click, and the checks below would fail for the
    // wrong reason.
    ASSERT_TRUE (bypass.isEnabled());
    clickLater (bypass);
    EXPECT_TRUE (session.crossfadeBypass.load());
    clickLater (bypass);
    EXPECT_FALSE (session.crossfadeBypass.load());

    clickLater (control<juce::Button> ("Loop Overlay"));
    // The overlay is on at first, so the first click hides it and the second brings it back.
    EXPECT_FALSE (control<Waveform> ("waveform").loopOverlay);
    clickLater (control<juce::Button> ("Loop Overlay"));
    EXPECT_TRUE (control<Waveform> ("waveform").loopOverlay);

    auto& name = control<juce::Label> ("saved name");
    // The outer spaces go, and so do ":" and "/", while the space inside stays. The label is
    // checked too, as it must show the cleaned name rather than the typed one.
    name.setText ("  Cello: Sus/tain  ", juce::sendNotificationSync);
    EXPECT_EQ (session.snapshot().name, "Cello Sustain");
    EXPECT_EQ (name.getText(), "Cello Sustain");
    name.setText ("???", juce::sendNotificationSync); // nothing left of it: refused
    EXPECT_EQ (session.snapshot().name, "Cello Sustain");
    EXPECT_EQ (name.getText(), "Cello Sustain");
}
} // namespace quillmere
