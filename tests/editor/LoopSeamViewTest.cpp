#include "editor/LoopSeamView.h"

#include "core/PlaybackSnapshot.h"
#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "tests/editor/ViewTestSupport.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/ui/RepaintCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere
{
namespace
{
using namespace viewtest;

/** A tone whose period (137 frames) does not divide the loop, so the join is audible. */
float uneven (int, int64_t i)
{
    return static_cast<float> (0.6 * std::sin (2.0 * M_PI * static_cast<double> (i) / 137.0));
}

struct LoopSeamFixture : ::testing::Test
{
    LoadedSession loaded { 44100, 1, uneven };
    const velmorance::AudioAsset& audio() { return *loaded.session.snapshot().file->audio; }
};

// One frame per trace point: j - 366 frames from the join.
constexpr double framePerPointMs = 366.0 * 1000.0 / 44100.0;
} // namespace

TEST_F (LoopSeamFixture, TracesWrapAroundTheLoopTheWayItPlays)
{
    const auto& a = audio();
    const LoopModel loop { 0, 10000, 20000, 44100 };
    const auto at = [&] (const CrossfadeSettings& xf, int j)
    {
        return LoopSeamView::traceValue (a, 0, loop, xf, j, framePerPointMs);
    };

    // Dry: the join plays loopStart, the point before it loopEnd - 1.
    const CrossfadeSettings dry { 0, 0, 1 };
    EXPECT_FLOAT_EQ (at (dry, 366), a.sampleAt (0, 10000));
    EXPECT_FLOAT_EQ (at (dry, 365), a.sampleAt (0, 19999));
    EXPECT_FLOAT_EQ (at (dry, 367), a.sampleAt (0, 10001));

    // Sustain crossfade: same period, the tail is the crossfaded one.
    const CrossfadeSettings sustain { 500, 1, 1 };
    EXPECT_FLOAT_EQ (at (sustain, 366), a.sampleAt (0, 10000));
    EXPECT_FLOAT_EQ (at (sustain, 365), a.crossfadedSample (0, 19999, loop, sustain));

    // Overlap crossfade: the loop restarts after the overlap, at loopStart + fade.
    const CrossfadeSettings overlap { 500, 0, 0 };
    EXPECT_FLOAT_EQ (at (overlap, 366), a.sampleAt (0, 10500));
    EXPECT_FLOAT_EQ (at (overlap, 365), a.crossfadedSample (0, 19999, loop, overlap));

    // Between frames the trace interpolates; across the loop end it takes the
    // next frame from the loop start.
    const auto half = LoopSeamView::traceValue (a, 0, loop, dry, 365, framePerPointMs * 0.5);
    EXPECT_NEAR (half, 0.5f * (a.sampleAt (0, 19999) + a.sampleAt (0, 10000)), 1e-6f);
    // More than a loop before the join: 13230 frames back is 3230 before the
    // loop end, after one whole period.
    EXPECT_FLOAT_EQ (LoopSeamView::traceValue (a, 0, loop, dry, 0, 300.0), a.sampleAt (0, 16770));
}

TEST_F (LoopSeamFixture, PaintsBothTracesAndExplainsAMissingFade)
{
    LoopSeamView view (&loaded.session);
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 780, 390));
    EXPECT_TRUE (view.getWantsKeyboardFocus());

    const LoopModel loop { 0, 10000, 20000, 44100 };
    const CrossfadeSettings xf { 400, 0, 0 };
    loaded.setLoop (loop, xf);
    auto image = render (view);

    // The cyan trace passes through its computed points.
    const auto& a = audio();
    const auto point = [&] (int j)
    {
        const auto v = LoopSeamView::traceValue (a, 0, loop, xf, j, view.getZoomMs());
        // The mono recording's one strip fills the room of two: 108 ... 274.
        return juce::Point<float> (24.0f + static_cast<float> (j), 191.0f - v * 166.0f * 0.35f).roundToInt();
    };
    for (const int j : { 40, 300, 420, 700 })
    {
        const auto p = point (j);
        EXPECT_TRUE (looktest::containsColour (image, { p.x - 1, p.y - 1, 3, 3 }, EditorPalette::accent, 60)) << j;
    }

    // With an overlap the grey dry trace shows where the two differ.
    const auto greyPixels = [] (const juce::Image& img)
    {
        int n = 0;
        for (int y = 110; y < 272; ++y)
            for (int x = 395; x < 754; ++x)
            {
                if (y >= 189 && y < 194) // the centre line
                    continue;
                const auto c = img.getPixelAt (x, y);
                if (c.getRed() > 45 && c.getRed() < 90 && std::abs (c.getGreen() - c.getBlue()) < 25)
                    ++n;
            }
        return n;
    };
    EXPECT_GT (greyPixels (image), 50);

    if (const char* folder = std::getenv ("QUILLMERE_VIEW_SNAPSHOTS"))
        savePng (image, (std::string (folder) + "/seam.png").c_str());

    // Without a fade the traces coincide: no grey shows beside the cyan.
    loaded.setLoop (loop, { 0, 0, 0 });
    EXPECT_EQ (greyPixels (render (view)), 0);

    // A loop that does not run forward leaves only the background.
    loaded.setLoop ({ 0, 15000, 15000, 44100 });
    image = render (view);
    for (int y = 0; y < 340; y += 3)
        for (int x = 0; x < 780; x += 3)
            ASSERT_EQ (image.getPixelAt (x, y), Palette::background) << x << "," << y;
}

TEST (LoopSeamView, AMonoRecordingFillsTheRoomOfBothStrips)
{
    // The left edge of the strips, between where the two strips of a stereo
    // recording leave a gap.
    const juce::Point<int> gap (24, 190);
    const LoopModel loop { 0, 10000, 20000, 44100 };

    LoadedSession mono { 44100, 1, uneven };
    mono.setLoop (loop);
    LoopSeamView monoView (&mono.session);
    EXPECT_TRUE (looktest::colourNear (render (monoView).getPixelAt (gap.x, gap.y), Palette::outline, 24));

    LoadedSession stereo { 44100, 2, leftOnly };
    stereo.setLoop (loop);
    LoopSeamView stereoView (&stereo.session);
    const auto image = render (stereoView);
    EXPECT_EQ (image.getPixelAt (gap.x, gap.y), Palette::background);
    EXPECT_TRUE (looktest::colourNear (image.getPixelAt (24, 150), Palette::outline, 24));
    EXPECT_TRUE (looktest::colourNear (image.getPixelAt (24, 240), Palette::outline, 24));
}

TEST_F (LoopSeamFixture, WheelZoomsBetweenItsLimits)
{
    LoopSeamView view (&loaded.session);
    EXPECT_DOUBLE_EQ (view.getZoomMs(), 10.0);
    const juce::Point<float> p (300.0f, 150.0f);
    view.mouseWheelMove (mouseAt (view, p, p), wheel (0.0f, 1.0f / 3.0f)); // halves
    EXPECT_NEAR (view.getZoomMs(), 5.0, 1e-6);
    view.mouseWheelMove (mouseAt (view, p, p), wheel (0.0f, 10.0f));
    EXPECT_DOUBLE_EQ (view.getZoomMs(), 0.25);
    view.mouseWheelMove (mouseAt (view, p, p), wheel (0.0f, -10.0f));
    EXPECT_DOUBLE_EQ (view.getZoomMs(), 100.0);
}

TEST_F (LoopSeamFixture, ButtonsAuditionTheSeamAndKeysGoToTheOpener)
{
    LoopSeamView view (&loaded.session);
    loaded.setLoop ({ 0, 10000, 20000, 44100 });

    auto* play = dynamic_cast<juce::TextButton*> (view.getChildComponent (0));
    auto* stop = dynamic_cast<juce::TextButton*> (view.getChildComponent (1));
    ASSERT_NE (play, nullptr);
    ASSERT_NE (stop, nullptr);
    EXPECT_EQ (play->getButtonText(), "Play Seam");
    EXPECT_EQ (play->getBounds(), juce::Rectangle<int> (24, 350, 145, 32));
    EXPECT_EQ (stop->getButtonText(), "Stop");
    EXPECT_EQ (stop->getBounds(), juce::Rectangle<int> (181, 350, 110, 32));

    play->onClick();
    EXPECT_FALSE (SessionTestAccess::renderFromPlayStart (loaded.session, 256).empty());
    EXPECT_EQ (SessionTestAccess::playMode (loaded.session), 3);
    stop->onClick();
    SessionTestAccess::renderBlock (loaded.session, 256);
    EXPECT_FALSE (loaded.session.playing.load());

    EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    int presses = 0;
    std::vector<bool> states;
    view.onKeyPressed = [&] (const juce::KeyPress& k) { ++presses; return k == juce::KeyPress (juce::KeyPress::spaceKey); };
    view.onKeyStateChanged = [&] (bool down) { states.push_back (down); };
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (view.keyPressed (juce::KeyPress ('x')));
    EXPECT_FALSE (view.keyStateChanged (true));
    EXPECT_EQ (presses, 2);
    EXPECT_EQ (states, std::vector<bool> { true });
}
TEST_F (LoopSeamFixture, RepaintsForAnEditAndOtherwiseRests)
{
    LoopSeamView view (&loaded.session);
    view.setVisible (true);
    // The view's own 12 Hz timer runs while messages are delivered.
    const auto deliverFor = [] (double ms)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            test::pumpMessages();
    };
    test::pumpMessages(); // what showing the view posted

    const auto repaints = test::RepaintCounter::install (view);
    deliverFor (500.0);
    EXPECT_EQ (repaints->count, 0) << "nothing changed, yet the view asked to be repainted";

    loaded.setLoop ({ 0, 10000, 20000, 44100 });
    for (const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
         repaints->count == 0 && juce::Time::getMillisecondCounterHiRes() < end;)
        deliverFor (50.0);
    EXPECT_GT (repaints->count, 0) << "an edit made in the editor";
}
} // namespace quillmere
