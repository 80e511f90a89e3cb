/*
 * Drives a TempoPanel the way a user and its timer would, without running a message loop. A test
 * writes a click track, loads it into a Session and opens the panel, whose detection runs on
 * another thread. The test waits for that thread's done flag and then calls timerCallback()
 * itself, which is when the panel takes over the result; calling it earlier would find nothing to
 * take. Previews run through the Session, with audio blocks rendered by hand where a device would
 * ask for them. The checks cover the panel's texts and enabled states, what reaches the Session,
 * and how often the panel asks to be closed.
 */
#include "editor/TempoPanel.h"

#include "core/Session.h"
#include "look/BrumeLook.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace quillmere
{
/** The tests' hands and eyes on the panel: its controls, its flags, and the
    detection hand-over, which they wait for instead of the 20 Hz timer. */
struct TempoPanelTestAccess
{
    // The control accessors return references into the panel, so they must not be kept once the
    // panel has been replaced or reset.
    static juce::ComboBox& suggestions (TempoPanel& p) { return p.suggestionsBox; }
    static juce::ComboBox& rangeChoice (TempoPanel& p) { return p.rangeChoice; }
    static juce::TextEditor& beats (TempoPanel& p) { return p.beatsEditor; }
    static juce::TextEditor& bpm (TempoPanel& p) { return p.bpmEditor; }
    static juce::TextButton& detectMode (TempoPanel& p) { return p.detectModeButton; }
    static juce::TextButton& lengthMode (TempoPanel& p) { return p.lengthModeButton; }
    static juce::TextButton& detectAgain (TempoPanel& p) { return p.detectAgainButton; }
    static juce::TextButton& half (TempoPanel& p) { return p.halfButton; }
    static juce::TextButton& twice (TempoPanel& p) { return p.doubleButton; }
    static juce::TextButton& preview (TempoPanel& p) { return p.previewButton; }
    static juce::TextButton& stop (TempoPanel& p) { return p.stopButton; }
    static juce::TextButton& cancel (TempoPanel& p) { return p.cancelButton; }
    static juce::TextButton& use (TempoPanel& p) { return p.useButton; }
    static juce::String title (TempoPanel& p) { return p.titleLabel.getText(); }
    static juce::String titleTooltip (TempoPanel& p) { return p.titleLabel.getTooltip(); }
    static juce::String status (TempoPanel& p) { return p.statusLabel.getText(); }
    static juce::String range (TempoPanel& p) { return p.rangeLabel.getText(); }
    static juce::String currentBpm (TempoPanel& p) { return p.currentBpmLabel.getText(); }
    static bool detecting (TempoPanel& p) { return p.detecting; }
    static bool stale (TempoPanel& p) { return p.stale; }
    static bool previewing (TempoPanel& p) { return p.previewing; }
    static bool cancelRequested (TempoPanel& p) { return p.cancelFlag.load(); }
    static double previewDownbeat (TempoPanel& p) { return p.previewDownbeat; }

    /** Waits until the detection thread has stored its result. */
    static bool waitForDetection (TempoPanel& p)
    {
        // The limit makes a stuck thread fail the test instead of hanging the run. The steady
        // clock keeps it independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! p.doneFlag.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        // Reads the flag once more, so a result that arrives right at the deadline still counts.
        return p.doneFlag.load();
    }

    /** Lets the running detection finish, then hands the timer `r` in place of
        its result, as if the detection had found it. */
    static void deliver (TempoPanel& p, const TempoDetectionResult& r)
    {
        // Waiting comes first because a thread still at work would later overwrite the result
        // planted below. On a timeout the assertion leaves this function only, and the calling
        // test goes on.
        ASSERT_TRUE (waitForDetection (p));
        {
            // The inner block releases the mutex before timerCallback() runs, so the callback is
            // free to lock it. Locking a std::mutex twice from one thread is undefined behaviour.
            const std::lock_guard<std::mutex> lock (p.resultMutex);
            p.pendingResult = r;
        }
        p.timerCallback();
    }
};

namespace
{
using A = TempoPanelTestAccess;
using test::TempFolder;

constexpr int64_t rate = 44100;
// 22050 frames are 0.5 s at this rate, and 60 / 0.5 gives the 120 BPM that the tests expect.
constexpr int64_t beat = rate / 2;         // 120 BPM
constexpr int64_t firstClick = rate / 4;   // 0.25 s
constexpr int64_t frames = 8 * rate;

// Turns an index into repeatable noise by mixing its bits, so each run gets the same audio without
// a random generator or a seed. The results lie from -1 up to, but not including, 1.
double noiseAt (uint64_t i)
{
    i = (i ^ (i >> 33)) * 0xff51afd7ed558ccdULL;
    i = (i ^ (i >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    i ^= i >> 33;
    // The shift keeps the top 53 bits, which a double holds exactly. Dividing by 2^52 gives 0 up
    // to just under 2, and subtracting 1 centres the range on zero.
    return static_cast<double> (i >> 11) / 4503599627370496.0 - 1.0;
}

// A noise click on every beat at 120 BPM from 0.25 s on, silence before.
float clickTrack (int, int64_t i)
{
    if (i < firstClick)
        return 0.0f;
    // `t` is the time in seconds since the latest click began. 441 frames after a click it is
    // 0.01, so the envelope is 0.6 x exp(-2), about 0.08. By the next beat, at 0.5 s, the sound
    // has long died away, so each click stands alone.
    const auto t = static_cast<double> ((i - firstClick) % beat) / static_cast<double> (rate);
    return static_cast<float> (0.6 * std::exp (-t * 200.0) * noiseAt (static_cast<uint64_t> (i)));
}

// Clicks the way a user does: only an enabled button reacts.
void click (juce::Button& b)
{
    // A failed ASSERT returns from this helper only, so the test continues without the click
    // having happened.
    ASSERT_TRUE (b.isEnabled()) << b.getButtonText();
    // Calls the handler directly, so JUCE's own click handling does not run. Any toggle state a
    // test sees afterwards was set by the panel's code.
    b.onClick();
}

// Typing ends in the editor's change notification, which JUCE delivers later
// on the message loop; the tests deliver it at once.
void type (juce::TextEditor& editor, const juce::String& text)
{
    // Passing false suppresses JUCE's own change message, so the handler runs exactly once,
    // through the direct call below.
    editor.setText (text, false);
    ASSERT_TRUE (editor.onTextChange != nullptr);
    editor.onTextChange();
}

// Builds a successful result with the suggestions in the given order. The order matters, as the
// panel proposes the first one.
TempoDetectionResult suggestionsOf (std::initializer_list<TempoSuggestion> list)
{
    TempoDetectionResult r;
    r.suggestions = list;
    r.message = "Tempo suggestions \u2014 audition before using";
    return r;
}

/** Renders audio blocks until the Session's playing flag reaches `wanted`. */
bool renderUntilPlaying (Session& session, bool wanted)
{
    // The playing flag is expected to change while blocks are rendered, so the loop renders before
    // each check. After 60 s it gives up and returns false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        SessionTestAccess::renderBlock (session, 256);
        if (session.playing.load() == wanted)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

// Members are destroyed in reverse order: the panel goes before the Session it points to, and the
// Session before the folder holding its file. Keep this order when adding members.
class TempoPanelTest : public ::testing::Test
{
protected:
    // The stored loop: two seconds, from 1 s to 3 s.
    void load (bool withLoop = true)
    {
        std::optional<test::StoredLoop> loop;
        // The loop runs from frame 44100 to frame 132300, which makes 2 s. At 4 beats that is
        // again 120 BPM, so the length mode and the detection agree on this file.
        if (withLoop)
            loop = test::StoredLoop { static_cast<uint32_t> (rate), static_cast<uint32_t> (3 * rate) };
        path = test::writeTestWav (folder / "Click Track.wav", frames, clickTrack, loop);
        const auto s = test::loadAndWait (session, path);
        ASSERT_NE (s.file, nullptr) << s.status;
        ASSERT_EQ (s.hasLoop, withLoop);
    }

    TempoPanel& open()
    {
        // The new panel is constructed before the assignment destroys the old one, so for a moment
        // two panels share the Session. References to the old panel dangle afterwards.
        panel = std::make_unique<TempoPanel> (&session);
        // The callback only counts and does not destroy the panel, so tests can go on using a
        // panel that has asked to be closed. The count carries over when open() is called again.
        panel->onClose = [this] { ++closeCalls; };
        return *panel;
    }

    TempoPanel& openAndDetect()
    {
        auto& p = open();
        // EXPECT is used because a googletest ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_TRUE (A::waitForDetection (p));
        p.timerCallback();
        return p;
    }

    TempFolder folder;
    std::filesystem::path path;
    Session session;
    std::unique_ptr<TempoPanel> panel;
    int closeCalls = 0;
};

//==============================================================================
TEST (TempoPanelText, ParseAndFormat)
{
    struct Parse { const char* text; double value; };
    // A value of 0 means that the text is no tempo. Parsing does not apply the 1 to 999 limits:
    // "0.5" and "1000" come through as numbers, and formatting and the panel's buttons enforce the
    // range. Signs, exponents and inner spaces are rejected, outer spaces are ignored.
    const Parse parses[] = {
        { "120", 120.0 }, { " 98.5 ", 98.5 }, { "0.5", 0.5 }, { ".5", 0.5 }, { "1000", 1000.0 },
        { "", 0.0 }, { "   ", 0.0 }, { ".", 0.0 }, { "0", 0.0 }, { "12.5.0", 0.0 }, { "-5", 0.0 },
        { "1e3", 0.0 }, { "12 0", 0.0 }, { "abc", 0.0 },
    };
    for (const auto& c : parses)
        EXPECT_DOUBLE_EQ (TempoPanel::parseBpmText (c.text), c.value) << c.text;

    struct Format { double value; const char* text; };
    // At most three decimals are kept and trailing zeros are dropped, so 119.6004 becomes "119.6".
    // Values outside 1 to 999 give an empty text instead of being clamped or rounded in: 0.999
    // does not become "1". NaN and infinity are empty too.
    const Format formats[] = {
        { 120.0, "120" }, { 120.5, "120.5" }, { 98.125, "98.125" }, { 1.0, "1" }, { 999.0, "999" },
        { 119.6004, "119.6" }, { 100.0, "100" }, { 0.999, "" }, { 999.5, "" }, { 0.0, "" },
        { std::nan (""), "" }, { HUGE_VAL, "" },
    };
    for (const auto& c : formats)
        EXPECT_EQ (TempoPanel::formatBpm (c.value), juce::String (c.text)) << c.value;
}

//==============================================================================
TEST_F (TempoPanelTest, OpensDetectingWithItsControlsAndTexts)
{
    load();
    auto& p = open();

    EXPECT_EQ (p.getName(), "Tempo");
    EXPECT_EQ (p.getWidth(), 744);
    EXPECT_EQ (p.getHeight(), 600);
    EXPECT_TRUE (p.getWantsKeyboardFocus());
    // A button that does not want the focus leaves it where it was when clicked, so the panel
    // keeps receiving Space and Escape.
    for (auto* b : { &A::detectMode (p), &A::lengthMode (p), &A::detectAgain (p), &A::half (p), &A::twice (p),
                     &A::preview (p), &A::stop (p), &A::cancel (p), &A::use (p) })
        EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getButtonText();
    EXPECT_TRUE (static_cast<bool> (A::use (p).getProperties()["primary"]));
    EXPECT_EQ (A::stop (p).getProperties()["icon"].toString(), "stop");

    EXPECT_EQ (A::title (p), "Click Track.wav");
    EXPECT_EQ (A::titleTooltip (p), juce::String (path.string()));
    // 352800 frames at 44100 per second make 8 s, so an untouched trim range covers the whole
    // file.
    EXPECT_EQ (A::range (p), "Trim range: 8.000 s");
    EXPECT_EQ (A::currentBpm (p), "Current BPM: unset. Changes only when you choose Use BPM.");

    // Detecting: only the cancel and the mode switches are offered.
    ASSERT_TRUE (A::detecting (p));
    EXPECT_EQ (A::status (p), "Listening for a steady pulse in the trim range...");
    EXPECT_EQ (A::detectAgain (p).getButtonText(), "Cancel detection");
    EXPECT_TRUE (A::detectAgain (p).isEnabled());
    EXPECT_TRUE (A::detectMode (p).getToggleState());
    EXPECT_FALSE (A::lengthMode (p).getToggleState());
    EXPECT_FALSE (A::suggestions (p).isEnabled());
    EXPECT_FALSE (A::bpm (p).isEnabled());
    EXPECT_FALSE (A::preview (p).isEnabled());
    EXPECT_FALSE (A::use (p).isEnabled());
    EXPECT_FALSE (A::stop (p).isEnabled());
    EXPECT_TRUE (A::cancel (p).isEnabled());
    EXPECT_TRUE (A::suggestions (p).isVisible());
    EXPECT_FALSE (A::rangeChoice (p).isVisible());
    EXPECT_FALSE (A::beats (p).isVisible());
    EXPECT_TRUE (A::bpm (p).getText().isEmpty());
    EXPECT_EQ (A::bpm (p).getTextToShowWhenEmpty(), "--");
}

TEST_F (TempoPanelTest, DetectedSuggestionIsChosenAndUseBpmConfirmsIt)
{
    load();
    auto& p = openAndDetect();

    ASSERT_FALSE (A::detecting (p));
    auto& box = A::suggestions (p);
    ASSERT_GE (box.getNumItems(), 1) << A::status (p);
    EXPECT_EQ (box.getItemText (0), "120 BPM");
    // Item indexes start at 0 but ids start at 1, since JUCE reserves id 0 for no selection. Id 1
    // is therefore the first item, and id 2 below belongs to index 1.
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_TRUE (box.isEnabled());
    EXPECT_EQ (A::bpm (p).getText(), "120");
    EXPECT_TRUE (A::status (p).startsWith ("Tempo suggestions")) << A::status (p);
    EXPECT_EQ (A::detectAgain (p).getButtonText(), "Detect again");
    // The first click sounds at 0.25 s. The 20 ms tolerance is small against the 0.5 s beat, so a
    // downbeat placed one beat off would fail.
    EXPECT_NEAR (A::previewDownbeat (p), 0.25, 0.02);
    for (auto* b : std::initializer_list<juce::Component*> { &A::bpm (p), &A::preview (p), &A::use (p), &A::half (p),
                                                             &A::twice (p) })
        EXPECT_TRUE (b->isEnabled()) << b->getName();

    // Detection alone changes nothing in the sample.
    EXPECT_EQ (session.snapshot().bpm, 0.0);

    // Choosing another suggestion proposes it.
    if (box.getNumItems() > 1)
    {
        // The synchronous notification runs the panel's handler inside this call. An asynchronous
        // one would wait for a message loop that is not running.
        box.setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (A::bpm (p).getText() + " BPM", box.getItemText (1));
    }

    // A typed tempo is what Use BPM stores, and the panel closes once.
    type (A::bpm (p), "126.5");
    click (A::use (p));
    const auto s = session.snapshot();
    EXPECT_DOUBLE_EQ (s.bpm, 126.5);
    EXPECT_DOUBLE_EQ (s.analysis.bpm, 126.5);
    EXPECT_TRUE (s.unsaved);
    EXPECT_EQ (closeCalls, 1);
    EXPECT_FALSE (A::use (p).isEnabled());
    // Skips click() because the button is disabled by now. The handler itself must ignore a second
    // use, and so must the Escape key, or the panel would ask twice to be closed.
    A::use (p).onClick();
    p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (closeCalls, 1);
}

TEST_F (TempoPanelTest, SuggestionsAreRoundedToWholeBpmAndHalfOrDoubleScaleTheProposal)
{
    load();
    auto& p = open();
    // Each pair is a tempo and its downbeat in seconds. The first pair supplies the initial
    // proposal, so 119.6 shows as "120" and the preview starts from 0.5 s.
    A::deliver (p, suggestionsOf ({ { 119.6, 0.5 }, { 59.8, 1.0 } }));

    EXPECT_EQ (A::suggestions (p).getItemText (0), "120 BPM");
    EXPECT_EQ (A::suggestions (p).getItemText (1), "60 BPM");
    EXPECT_EQ (A::bpm (p).getText(), "120");
    EXPECT_DOUBLE_EQ (A::previewDownbeat (p), 0.5);
    EXPECT_EQ (A::status (p), juce::String::fromUTF8 ("Tempo suggestions \u2014 audition before using"));

    A::suggestions (p).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (A::bpm (p).getText(), "60");
    EXPECT_DOUBLE_EQ (A::previewDownbeat (p), 1.0);

    click (A::twice (p));
    EXPECT_EQ (A::bpm (p).getText(), "120"); // 59.8 x 2 = 119.6
    click (A::half (p));
    click (A::half (p));
    EXPECT_EQ (A::bpm (p).getText(), "30"); // 29.9

    // The Session's tempo stays until Use BPM.
    EXPECT_EQ (session.snapshot().bpm, 0.0);
}

TEST_F (TempoPanelTest, TypedTempoDecidesWhatIsEnabled)
{
    load();
    auto& p = openAndDetect();

    struct Case { const char* text; bool half, twice, previewAndUse; };
    // Half and Double are offered only if their result stays within 1 to 999. 2 / 2 = 1 is allowed
    // but 1.5 / 2 = 0.75 is not; 499.5 x 2 = 999 is allowed but 499.6 x 2 = 999.2 is not. Preview
    // and Use need just the typed tempo itself to be in range.
    const Case cases[] = {
        { "12.5.0", false, false, false },
        { "1000", false, false, false },
        { "0", false, false, false },
        { "", false, false, false },
        { "1.5", false, true, true },
        { "2", true, true, true },
        { "499.5", true, true, true },
        { "499.6", true, false, true },
        { "999", true, false, true },
        { "120", true, true, true },
    };
    for (const auto& c : cases)
    {
        type (A::bpm (p), c.text);
        EXPECT_EQ (A::half (p).isEnabled(), c.half) << c.text;
        EXPECT_EQ (A::twice (p).isEnabled(), c.twice) << c.text;
        EXPECT_EQ (A::preview (p).isEnabled(), c.previewAndUse) << c.text;
        EXPECT_EQ (A::use (p).isEnabled(), c.previewAndUse) << c.text;
    }

    // An invalid tempo is never stored, whatever reaches Use BPM.
    type (A::bpm (p), "1000");
    // The direct call gets past the disabled button, which proves that the handler checks the
    // tempo again.
    A::use (p).onClick();
    EXPECT_EQ (session.snapshot().bpm, 0.0);
    EXPECT_EQ (closeCalls, 0);
}

//==============================================================================
TEST_F (TempoPanelTest, BpmFromLengthOverTheLoopAndTheTrimRange)
{
    load();
    auto& p = openAndDetect();

    auto& choice = A::rangeChoice (p);
    ASSERT_EQ (choice.getNumItems(), 2);
    EXPECT_EQ (choice.getItemText (0), "Trim range");
    EXPECT_EQ (choice.getItemText (1), "Loop range");
    // A usable loop is preselected over the trim range, which has id 1.
    EXPECT_EQ (choice.getSelectedId(), 2);

    click (A::lengthMode (p));
    EXPECT_TRUE (A::lengthMode (p).getToggleState());
    EXPECT_FALSE (A::detectMode (p).getToggleState());
    EXPECT_TRUE (choice.isVisible());
    EXPECT_TRUE (A::beats (p).isVisible());
    EXPECT_FALSE (A::suggestions (p).isVisible());
    EXPECT_FALSE (A::detectAgain (p).isVisible());
    EXPECT_TRUE (A::bpm (p).isReadOnly());

    // 4 beats over the two-second loop.
    EXPECT_EQ (A::beats (p).getText(), "4");
    // 4 beats / 2 s x 60 = 120.
    EXPECT_EQ (A::bpm (p).getText(), "120");
    EXPECT_EQ (A::status (p), "4.000 quarter-note beats / 2.000 s x 60, rounded to 120 BPM.\n"
                              "Example: one bar of 4/4 = 4 quarter-note beats.");
    // The preview counts from the start of the chosen range: 1 s for the loop here, 0 s for the
    // trim range below.
    EXPECT_DOUBLE_EQ (A::previewDownbeat (p), 1.0);

    // Over the eight-second trim range.
    choice.setSelectedId (1, juce::sendNotificationSync);
    // The beat count stays at 4, so 4 / 8 s x 60 = 30.
    EXPECT_EQ (A::bpm (p).getText(), "30");
    EXPECT_DOUBLE_EQ (A::previewDownbeat (p), 0.0);
    choice.setSelectedId (2, juce::sendNotificationSync);

    // Half and Double change the beat count; the tempo follows.
    click (A::half (p));
    // A computed beat count is written with six decimals, unlike the plain "4" at the start. 2 / 2
    // s x 60 = 60, and doubling twice gives 8 beats and 240.
    EXPECT_EQ (A::beats (p).getText(), "2.000000");
    EXPECT_EQ (A::bpm (p).getText(), "60");
    click (A::twice (p));
    click (A::twice (p));
    EXPECT_EQ (A::bpm (p).getText(), "240");

    // No usable beat count, no tempo.
    for (const char* bad : { "0", "", "1.2.3", "10000" })
    {
        type (A::beats (p), bad);
        EXPECT_TRUE (A::bpm (p).getText().isEmpty()) << bad;
        EXPECT_EQ (A::status (p), "Enter a positive beat count that gives a tempo from 1 to 999 BPM.\n"
                                  "Example: one bar of 4/4 = 4 quarter-note beats.") << bad;
        EXPECT_FALSE (A::use (p).isEnabled()) << bad;
        EXPECT_FALSE (A::preview (p).isEnabled()) << bad;
    }

    type (A::beats (p), "8");
    click (A::use (p));
    EXPECT_DOUBLE_EQ (session.snapshot().bpm, 240.0);
    EXPECT_EQ (closeCalls, 1);
}

TEST_F (TempoPanelTest, LoopRangeIsOfferedOnlyForALoopInsideTheSampleRange)
{
    struct Case { bool fileLoop; bool loopPastEnd; int items; };
    // The last case lowers loop.end to 3000, below the stored loop's end at 5000. The loop range
    // must then disappear although the file has a loop.
    for (const auto c : { Case { true, false, 2 }, Case { false, false, 1 }, Case { true, true, 1 } })
    {
        TempFolder own;
        Session s;
        const auto file = test::writeTestWav (own / "a.wav", frames, clickTrack,
                                              c.fileLoop ? std::optional<test::StoredLoop> (test::StoredLoop { 1000, 5000 })
                                                         : std::nullopt);
        ASSERT_NE (test::loadAndWait (s, file).file, nullptr);
        if (c.loopPastEnd)
            SessionTestAccess::edit (s, [] (SampleState& st) { st.loop.end = 3000; });

        TempoPanel p (&s);
        EXPECT_EQ (A::rangeChoice (p).getNumItems(), c.items) << c.fileLoop << c.loopPastEnd;
        // The expected count doubles as the expected id: with two items the loop range, id 2, is
        // selected, and with one item the trim range, id 1.
        EXPECT_EQ (A::rangeChoice (p).getSelectedId(), c.items) << c.fileLoop << c.loopPastEnd;
    }
}

TEST_F (TempoPanelTest, ChoosingLengthModeCancelsARunningDetection)
{
    load();
    auto& p = open();
    ASSERT_TRUE (A::detecting (p));
    click (A::lengthMode (p));
    EXPECT_TRUE (A::cancelRequested (p));
    // Length mode works while the detection winds down.
    EXPECT_EQ (A::bpm (p).getText(), "120");
    EXPECT_TRUE (A::use (p).isEnabled());

    // A cancelled detection still sets the done flag, so this wait ends. The thread may even have
    // finished before the cancel came; the outcome expected below is the same.
    ASSERT_TRUE (A::waitForDetection (p));
    p.timerCallback();
    EXPECT_FALSE (A::detecting (p));
    EXPECT_EQ (A::bpm (p).getText(), "120"); // a result never overwrites the length tempo

    click (A::detectMode (p));
    EXPECT_EQ (A::status (p), "Detection cancelled. Use Detect again to retry.");
    EXPECT_EQ (A::suggestions (p).getNumItems(), 0);
    EXPECT_FALSE (A::suggestions (p).isEnabled());
    EXPECT_TRUE (A::bpm (p).getText().isEmpty());

    click (A::detectAgain (p));
    EXPECT_TRUE (A::detecting (p));
    // A restart has to clear the cancel flag, or the new run would count as cancelled at once. It
    // must also clear the done flag, on which the next wait depends.
    EXPECT_FALSE (A::cancelRequested (p));
    ASSERT_TRUE (A::waitForDetection (p));
    p.timerCallback();
    EXPECT_GE (A::suggestions (p).getNumItems(), 1);
    EXPECT_EQ (A::bpm (p).getText(), "120");
}

TEST_F (TempoPanelTest, DetectAgainWhileDetectingCancels)
{
    load();
    auto& p = open();
    // While a detection runs, this button is the cancel button.
    click (A::detectAgain (p));
    EXPECT_EQ (A::status (p), "Cancelling tempo detection...");
    EXPECT_TRUE (A::detecting (p)); // until the thread has answered

    ASSERT_TRUE (A::waitForDetection (p));
    p.timerCallback();
    EXPECT_EQ (A::status (p), "Detection cancelled. Use Detect again to retry.");
    EXPECT_EQ (A::detectAgain (p).getButtonText(), "Detect again");
    EXPECT_FALSE (A::preview (p).isEnabled());
}

TEST_F (TempoPanelTest, DetectionFailureShowsItsMessage)
{
    load();
    auto& p = open();
    TempoDetectionResult failed;
    // With no suggestions in the result, the message is all the panel has to show.
    failed.message = "No reliable tempo found: rhythmic pulse is unclear";
    A::deliver (p, failed);
    EXPECT_EQ (A::status (p), "No reliable tempo found: rhythmic pulse is unclear");
    EXPECT_FALSE (A::suggestions (p).isEnabled());
    EXPECT_TRUE (A::bpm (p).isEnabled()); // a tempo can still be typed
    type (A::bpm (p), "100");
    EXPECT_TRUE (A::use (p).isEnabled());
}

//==============================================================================
TEST_F (TempoPanelTest, PreviewStartsAndStopsThroughTheSession)
{
    load();
    auto& p = openAndDetect();
    ASSERT_EQ (A::bpm (p).getText(), "120");

    const auto before = SessionTestAccess::revision (session);
    click (A::preview (p));
    ASSERT_TRUE (A::previewing (p));
    EXPECT_GT (SessionTestAccess::revision (session), before);
    EXPECT_EQ (A::preview (p).getButtonText(), "Stop preview");
    EXPECT_EQ (A::preview (p).getProperties()["icon"].toString(), "stop");
    EXPECT_TRUE (A::stop (p).isEnabled());
    // Previewing is the panel's own flag and is set by the click. The Session's playing flag
    // follows as blocks are rendered, so the two are checked separately.
    EXPECT_TRUE (renderUntilPlaying (session, true));

    click (A::stop (p));
    EXPECT_FALSE (A::previewing (p));
    EXPECT_EQ (A::preview (p).getButtonText(), "Preview with click");
    EXPECT_EQ (A::preview (p).getProperties()["icon"].toString(), "play");
    EXPECT_FALSE (A::stop (p).isEnabled());
    EXPECT_TRUE (renderUntilPlaying (session, false));

    // The preview button toggles too.
    click (A::preview (p));
    ASSERT_TRUE (A::previewing (p));
    click (A::preview (p));
    EXPECT_FALSE (A::previewing (p));

    // Previewing never changes the sample.
    EXPECT_EQ (session.snapshot().bpm, 0.0);
    EXPECT_FALSE (session.snapshot().unsaved);
}

TEST_F (TempoPanelTest, PreviewEndsWhenTheSessionStopsPlaying)
{
    load();
    auto& p = openAndDetect();
    click (A::preview (p));
    ASSERT_TRUE (renderUntilPlaying (session, true));
    // Lets the panel observe the running playback before it is stopped from outside.
    p.timerCallback();

    session.stopTempoPreview(); // e.g. the editor's own Stop
    ASSERT_TRUE (renderUntilPlaying (session, false));
    // The panel is not told about this stop and has to notice it in its timer. It may need more
    // than one tick, so up to eight are allowed.
    for (int tick = 0; tick < 8 && A::previewing (p); ++tick)
        p.timerCallback();
    EXPECT_FALSE (A::previewing (p));
    EXPECT_FALSE (A::stop (p).isEnabled());
}

TEST_F (TempoPanelTest, RefusedPreviewRestartSaysSoAndLeavesNothingPlaying)
{
    load();
    auto& p = openAndDetect();
    click (A::preview (p));
    ASSERT_TRUE (renderUntilPlaying (session, true));
    // This comes after the first preview on purpose: something must be playing already for the
    // refused restart to stop. With a device present the refusal cannot be provoked, so the test
    // is skipped.
    if (session.enableAudio())
        GTEST_SKIP() << "this machine has an output device, so the Session accepts every preview";

    type (A::bpm (p), "100"); // the restart at the new tempo finds no output device
    // A refused start must not be mistaken for a changed sample, which would lock the panel. The
    // next click can still try again.
    EXPECT_FALSE (A::stale (p));
    EXPECT_FALSE (A::previewing (p));
    EXPECT_TRUE (renderUntilPlaying (session, false)); // the earlier preview does not play on
    EXPECT_FALSE (A::stop (p).isEnabled());

    click (A::preview (p));
    EXPECT_FALSE (A::previewing (p));
    EXPECT_EQ (A::status (p), "Audio preview could not start. Check Audio Settings.");
    EXPECT_EQ (A::preview (p).getButtonText(), "Preview with click");
}

TEST_F (TempoPanelTest, ClosingStopsThePreviewAndDestroyingStopsItToo)
{
    load();
    auto& p = openAndDetect();
    click (A::preview (p));
    ASSERT_TRUE (renderUntilPlaying (session, true));
    click (A::cancel (p));
    EXPECT_EQ (closeCalls, 1);
    EXPECT_FALSE (A::previewing (p));
    EXPECT_TRUE (renderUntilPlaying (session, false));

    auto& q = openAndDetect(); // replaces the first panel
    click (A::preview (q));
    ASSERT_TRUE (renderUntilPlaying (session, true));
    // Destroys the panel without closing it first, so the destructor alone has to end the preview.
    panel.reset();
    EXPECT_TRUE (renderUntilPlaying (session, false));
}

TEST_F (TempoPanelTest, SpaceTogglesThePreviewOncePerPressAndEscapeCloses)
{
    load();
    auto& p = openAndDetect();
    const juce::KeyPress space (juce::KeyPress::spaceKey);

    EXPECT_TRUE (p.keyPressed (space));
    EXPECT_TRUE (A::previewing (p));
    EXPECT_TRUE (p.keyPressed (space)); // key repeat while held
    EXPECT_TRUE (A::previewing (p));
    // No key is really held down here, so this call tells the panel that Space is up, and the next
    // press counts as a new one. It returns false, leaving the event unclaimed.
    EXPECT_FALSE (p.keyStateChanged (false)); // released
    // This overload also names the component where the key press began, which is how the panel can
    // treat Space in a text field differently.
    EXPECT_TRUE (p.keyPressed (space, &A::preview (p)));
    EXPECT_FALSE (A::previewing (p));
    EXPECT_FALSE (p.keyPressed (juce::KeyPress ('a')));

    // Real key events through the window: the panel hears them from whichever
    // child has the focus, except Space in a text field, which the field keeps.
    juce::Component window;
    window.setSize (p.getWidth(), p.getHeight());
    window.addAndMakeVisible (p);
    // The window needs a native peer to receive key events and to give a child the focus, so it
    // goes on the desktop.
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    A::suggestions (p).grabKeyboardFocus();
    ASSERT_TRUE (A::suggestions (p).hasKeyboardFocus (false));
    // The last press above was never released. Without this call the panel would take the next
    // Space for a key repeat and ignore it. The same call precedes each later press for that
    // reason.
    p.keyStateChanged (false);
    EXPECT_TRUE (peer->handleKeyPress (space));
    EXPECT_TRUE (A::previewing (p));
    p.keyStateChanged (false);
    EXPECT_TRUE (peer->handleKeyPress (space));
    EXPECT_FALSE (A::previewing (p));

    A::bpm (p).grabKeyboardFocus();
    ASSERT_TRUE (A::bpm (p).hasKeyboardFocus (false));
    p.keyStateChanged (false);
    // False leaves the key to the text field. The event sent through the peer below must not start
    // a preview either.
    EXPECT_FALSE (p.keyPressed (space, &A::bpm (p)));
    peer->handleKeyPress (space);
    EXPECT_FALSE (A::previewing (p));
    EXPECT_EQ (A::bpm (p).getText(), "120"); // the field's filter drops the space

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (closeCalls, 1);
    // The fixture owns the panel, not `window`, so it is detached before the local window is
    // destroyed.
    window.removeChildComponent (&p);
    window.removeFromDesktop();
}

//==============================================================================
TEST_F (TempoPanelTest, ChangedEditMakesThePanelStale)
{
    load();
    auto& p = openAndDetect();
    click (A::preview (p));
    ASSERT_TRUE (A::previewing (p));

    session.moveMarker (1, 2 * rate); // the loop changes in the editor
    // The panel compares the edit with the one it opened on in its timer, so the change shows only
    // after this tick.
    p.timerCallback();
    EXPECT_TRUE (A::stale (p));
    EXPECT_FALSE (A::previewing (p));
    EXPECT_EQ (A::status (p), "The sample or range changed. Close this window and reopen Tempo to continue.");
    for (auto* c : std::initializer_list<juce::Component*> { &A::bpm (p), &A::suggestions (p), &A::detectAgain (p),
                                                             &A::half (p), &A::twice (p), &A::preview (p),
                                                             &A::stop (p), &A::use (p) })
        EXPECT_FALSE (c->isEnabled()) << c->getName();
    // Closing stays possible as the way out of a stale panel.
    EXPECT_TRUE (A::cancel (p).isEnabled());
    EXPECT_TRUE (A::detectMode (p).isEnabled());

    // Both calls bypass the disabled buttons. A stale panel must neither store a tempo nor start a
    // preview, whichever way the request arrives.
    A::use (p).onClick();
    p.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (session.snapshot().bpm, 0.0);
    EXPECT_FALSE (A::previewing (p));
    EXPECT_EQ (closeCalls, 0);

    click (A::cancel (p));
    EXPECT_EQ (closeCalls, 1);
}

TEST_F (TempoPanelTest, UseBpmRefusedForAChangedEditMarksStale)
{
    load();
    auto& p = openAndDetect();
    // No tick follows, so the panel still looks current and Use stays enabled. The change is
    // caught when the tempo is handed over, which closes the gap between two timer ticks.
    session.moveMarker (1, 2 * rate); // before the timer has noticed
    click (A::use (p));
    EXPECT_TRUE (A::stale (p));
    EXPECT_EQ (session.snapshot().bpm, 0.0);
    EXPECT_EQ (closeCalls, 0);
}

TEST_F (TempoPanelTest, OpensStaleWhenBusyOrWithoutAFile)
{
    {
        // Nothing has been loaded into the Session yet, so the panel has no sample to work on.
        auto& p = open();
        EXPECT_EQ (A::title (p), "Open a sample first.");
        EXPECT_TRUE (A::stale (p));
        EXPECT_FALSE (A::detecting (p));
        EXPECT_FALSE (A::detectAgain (p).isEnabled());
    }

    load();
    // Marks the loaded sample as busy. The panel then opens stale and starts no detection,
    // although a file is there.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.jobRunning = true; });
    auto& p = open();
    EXPECT_TRUE (A::stale (p));
    EXPECT_FALSE (A::detecting (p));
    EXPECT_EQ (A::status (p), "The sample or range changed. Close this window and reopen Tempo to continue.");
    EXPECT_FALSE (A::use (p).isEnabled());
}

TEST_F (TempoPanelTest, DestroyingDuringDetectionJoinsTheThread)
{
    load();
    // Repeating this lets the destructor meet the thread at different points of its work.
    for (int i = 0; i < 5; ++i)
    {
        auto& p = open();
        ASSERT_TRUE (A::detecting (p));
        panel.reset(); // a joinable thread left behind would terminate the process
    }

    // Closed during a detection: cancelled, and the timer no longer acts.
    auto& p = open();
    click (A::cancel (p));
    EXPECT_TRUE (A::cancelRequested (p));
    ASSERT_TRUE (A::waitForDetection (p));
    p.timerCallback();
    // The result is ready, yet the flag stays set: after closing, the callback no longer takes
    // results over.
    EXPECT_TRUE (A::detecting (p));
    panel.reset();
    // Destroying a closed panel must not report a second close.
    EXPECT_EQ (closeCalls, 1);
}

// Writes the panel to the PNG named by QUILLMERE_TEMPO_SNAPSHOT, for a human
// to look at after changing the panel. Skipped otherwise.
TEST_F (TempoPanelTest, WritesASnapshotWhenAsked)
{
    const char* target = std::getenv ("QUILLMERE_TEMPO_SNAPSHOT");
    if (target == nullptr)
        GTEST_SKIP() << "set QUILLMERE_TEMPO_SNAPSHOT=/path/to/panel.png to render the panel";

    load();
    auto& p = openAndDetect();
    // The mode is chosen by the path itself: "length" anywhere in it, folder names included,
    // renders the length mode instead of the detection.
    const bool lengthMode = juce::String (target).contains ("length");
    if (lengthMode)
        click (A::lengthMode (p));
    const auto image = p.createComponentSnapshot (p.getLocalBounds());
    juce::File file (target);
    // JUCE's FileOutputStream appends to an existing file, so an old picture has to go first or
    // the new one would be written behind it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace
} // namespace quillmere
