#include "editor/Waveform.h"

#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "tests/editor/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere
{
namespace
{
using namespace viewtest;

constexpr int viewWidth = 1306; // the page's canvas size of the waveform
constexpr int viewHeight = 306;

struct WaveformFixture : ::testing::Test
{
    explicit WaveformFixture (int64_t frames = 44100, int channels = 1, float (*f) (int, int64_t) = quietTone)
        : loaded (frames, channels, f)
    {
        view.setSize (viewWidth, viewHeight);
    }

    juce::Image paint() { return render (view); }
    int xOf (int64_t frame) const { return juce::roundToInt (view.xForFrame (static_cast<double> (frame))); }

    LoadedSession loaded;
    Waveform view { &loaded.session };
};

/** Pixels of a region in the result's mint: the only ink whose green clearly
    exceeds its blue without much red (the waveform is bluer, the incoming
    audio white, the fade curves amber). */
int mintPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getGreen() > 150 && c.getGreen() > c.getBlue() + 15 && c.getRed() < 160)
                ++n;
        }
    return n;
}
} // namespace

TEST_F (WaveformFixture, MapsFramesToPixelsThroughTheLastPaint)
{
    // Before any paint the view is frames 0 .. 1.
    EXPECT_EQ (view.frameAt (32.0f), 0);
    EXPECT_EQ (view.frameAt (viewWidth - 20.0f), 1);

    loaded.setLoop ({ 0, 0, 44100, 44100 });
    paint();
    EXPECT_DOUBLE_EQ (view.getViewStart(), 0.0);
    EXPECT_DOUBLE_EQ (view.getVisibleFrames(), 44100.0);
    EXPECT_FLOAT_EQ (view.xForFrame (0.0), 32.0f);
    EXPECT_FLOAT_EQ (view.xForFrame (44100.0), viewWidth - 20.0f);
    EXPECT_EQ (view.frameAt (view.xForFrame (12345.0)), 12345);
    // Outside the plot the frame is clamped to the view's first or last frame.
    EXPECT_EQ (view.frameAt (0.0f), 0);
    EXPECT_EQ (view.frameAt (5000.0f), 44100);

    struct Case
    {
        double zoom, position;
        bool trim, wholeFile;
        double start, visible;
    };
    const Case cases[] = {
        { 1.0, 0.7, false, false, 0.0, 44100.0 },       // zoom 1 ignores the position
        { 4.0, 0.5, false, false, 16537.5, 11025.0 },
        { 4.0, 1.0, false, false, 33075.0, 11025.0 },
        { 1.0, 0.0, true, false, 1000.0, 20000.0 },     // trimmed: the effective range
        { 2.0, 1.0, true, false, 11000.0, 10000.0 },
        { 1.0, 0.0, true, true, 0.0, 44100.0 },         // the whole recording despite the trim
        { 65536.0, 0.0, false, false, 0.0, 1.0 },       // never less than one frame
    };
    for (const auto& c : cases)
    {
        loaded.edit ([&] (SampleState& s)
        {
            s.loop = { 1000, 5000, 15000, 21000 };
            s.trim = c.trim;
            s.zoom = c.zoom;
            s.viewPosition = c.position;
        });
        view.wholeFile = c.wholeFile;
        paint();
        EXPECT_DOUBLE_EQ (view.getViewStart(), c.start) << c.zoom << " " << c.position;
        EXPECT_DOUBLE_EQ (view.getVisibleFrames(), c.visible) << c.zoom << " " << c.position;
    }
}

TEST_F (WaveformFixture, PaintsTheLoopBandAndTheFourMarkers)
{
    loaded.setLoop ({ 2000, 10000, 30000, 40000 });
    const auto image = paint();

    // Loop markers in the editor's accent, trim markers in its text colour.
    EXPECT_TRUE (columnHasColour (image, xOf (10000), 90, 140, EditorPalette::accent));
    EXPECT_TRUE (columnHasColour (image, xOf (30000), 90, 140, EditorPalette::accent));
    EXPECT_TRUE (columnHasColour (image, xOf (2000), 90, 140, EditorPalette::text));
    EXPECT_TRUE (columnHasColour (image, xOf (40000), 90, 140, EditorPalette::text));
    EXPECT_FALSE (columnHasColour (image, xOf (20000) + 9, 90, 140, EditorPalette::accent, 60));

    const int64_t positions[] = { 2000, 10000, 30000, 40000 };
    for (int i = 0; i < 4; ++i)
    {
        const auto x = view.xForFrame (static_cast<double> (positions[i]));
        EXPECT_EQ (view.getFlagBounds (i), juce::Rectangle<float> (x - 45.0f, 5.0f, 90.0f, 20.0f)) << i;
    }

    // The band tints the strips between the loop markers only.
    const juce::Point<int> inside (xOf (20000) + 9, 100);
    const auto tinted = image.getPixelAt (inside.x, inside.y);
    loaded.setLoop ({ 2000, 30500, 35000, 40000 });
    const auto plain = paint().getPixelAt (inside.x, inside.y);
    EXPECT_GT (tinted.getBlue(), plain.getBlue() + 12);
    EXPECT_GT (tinted.getGreen(), plain.getGreen() + 10);
}

TEST_F (WaveformFixture, FlagsOfCloseMarkersStackOnce)
{
    // Three markers crowd the left edge: the second flag moves down, the third
    // overlaps both rows and stays in the lower one; the end flag is clamped.
    loaded.setLoop ({ 0, 100, 200, 44100 });
    paint();
    EXPECT_EQ (view.getFlagBounds (0), juce::Rectangle<float> (2.0f, 5.0f, 90.0f, 20.0f));
    EXPECT_EQ (view.getFlagBounds (1), juce::Rectangle<float> (2.0f, 24.0f, 90.0f, 20.0f));
    EXPECT_EQ (view.getFlagBounds (2), juce::Rectangle<float> (2.0f, 24.0f, 90.0f, 20.0f));
    EXPECT_EQ (view.getFlagBounds (3), juce::Rectangle<float> (viewWidth - 92.0f, 5.0f, 90.0f, 20.0f));

    // Markers outside the view have no flag.
    loaded.edit ([] (SampleState& s) { s.zoom = 4.0; s.viewPosition = 0.5; });
    paint();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (view.getFlagBounds (i).isEmpty()) << i;
}

TEST_F (WaveformFixture, CrossfadeHandleCalloutAndOverlayFollowTheBypass)
{
    const int64_t fade = 4410;
    loaded.setLoop ({ 0, 10000, 30000, 44100 }, { fade, 0, 1 });
    auto image = paint();

    const auto xh = view.xForFrame (30000.0 - fade);
    const auto bottom = viewHeight - 34.0f;
    EXPECT_EQ (view.getHandleBounds(), juce::Rectangle<float> (xh - 7.0f, bottom - 12.0f, 14.0f, 14.0f));
    EXPECT_EQ (view.getCalloutBounds(), juce::Rectangle<float> (xh - 139.0f, bottom - 49.0f, 130.0f, 35.0f));
    const auto handle = view.getHandleBounds().getCentre().roundToInt();
    EXPECT_LE (rgbDistance (image.getPixelAt (handle.x, handle.y), Waveform::crossfadeColour), 4);

    // The processed result is drawn in mint inside the crossfade window only.
    const juce::Rectangle<int> window (juce::roundToInt (xh) + 2, 62, xOf (30000) - juce::roundToInt (xh) - 4, 150);
    EXPECT_GT (mintPixels (image, window), 20);
    EXPECT_EQ (mintPixels (image, { 40, 62, 200, 150 }), 0);

    // Bypassed: the handle turns grey and no result is drawn.
    loaded.session.crossfadeBypass.store (true);
    image = paint();
    EXPECT_LE (rgbDistance (image.getPixelAt (handle.x, handle.y), EditorPalette::textDim), 4);
    EXPECT_LE (mintPixels (image, window), 2); // a stray blend of curve and wave at most
    loaded.session.crossfadeBypass.store (false);

    // Without the overlay no result either.
    view.loopOverlay = false;
    EXPECT_LE (mintPixels (paint(), window), 2); // a stray blend of curve and wave at most
    view.loopOverlay = true;

    // A crossfade of 0 puts the handle on the loop end; a fade longer than
    // the loop allows is drawn at its clamped length.
    loaded.setLoop ({ 0, 10000, 30000, 44100 }, { 0, 0, 1 });
    paint();
    EXPECT_FLOAT_EQ (view.getHandleBounds().getCentreX(), view.xForFrame (30000.0));
    loaded.setLoop ({ 0, 10000, 30000, 44100 }, { 50000, 0, 0 });
    paint();
    EXPECT_FLOAT_EQ (view.getHandleBounds().getCentreX(), view.xForFrame (20000.0));

    // Near the left edge the callout stays inside the plot.
    loaded.setLoop ({ 0, 100, 2000, 44100 }, { 0, 0, 1 });
    paint();
    EXPECT_FLOAT_EQ (view.getCalloutBounds().getX(), 34.0f);
}

TEST (Waveform, DrawsEachOfTwoChannelsInItsOwnStrip)
{
    LoadedSession loaded (44100, 2, leftOnly);
    loaded.setLoop ({ 0, 0, 44100, 44100 });
    Waveform view (&loaded.session);
    view.setSize (viewWidth, viewHeight);

    // Strips of 105 pixels: the left channel swings around y 114, the silent
    // right one stays on its centre line at y 219.
    const auto bright = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getGreen() > 120)
                    return true;
        return false;
    };
    auto image = render (view);
    EXPECT_TRUE (bright (image, { 600, 78, 20, 10 }));
    EXPECT_FALSE (bright (image, { 600, 170, 20, 45 }));
    EXPECT_FALSE (bright (image, { 600, 224, 20, 45 }));

    // Zoomed in to 100 frames every sample is a dot on its own x.
    loaded.edit ([] (SampleState& s) { s.zoom = 441.0; s.viewPosition = 0.0; });
    image = render (view);
    ASSERT_DOUBLE_EQ (view.getVisibleFrames(), 100.0);
    const auto peak = juce::Point<float> (view.xForFrame (25.0), 114.5f - 105.0f * 0.46f * 0.8f).roundToInt();
    EXPECT_TRUE (bright (image, { peak.x - 1, peak.y - 1, 3, 3 }));
    EXPECT_FALSE (bright (image, { peak.x - 1, 114 + 38, 3, 3 }));

    if (const char* folder = std::getenv ("QUILLMERE_VIEW_SNAPSHOTS"))
    {
        loaded.setLoop ({ 2000, 10000, 30000, 40000 }, { 4410, 1, 1 });
        loaded.session.setManualLoop (12000, 30000);
        loaded.session.playing.store (true);
        loaded.session.playheadFrames.store (20000.0);
        savePng (render (view), (std::string (folder) + "/waveform.png").c_str());
        loaded.session.playing.store (false);
    }
}

TEST_F (WaveformFixture, ShowsTheSelectedCandidateAndThePlayhead)
{
    loaded.setLoop ({ 0, 2000, 40000, 44100 });
    paint();
    loaded.session.setManualLoop (5000, 20000);
    // A manual selection is tinted in the accent; an analysed candidate is not.
    const juce::Point<int> inside (xOf (12000), 100);
    const auto manual = paint().getPixelAt (inside.x, inside.y);
    loaded.edit ([] (SampleState& s)
    {
        auto result = std::make_shared<LoopAnalysisResult> (*s.analysisResult);
        result->manual = false;
        s.analysisResult = result;
    });
    auto image = paint();
    const auto analysed = image.getPixelAt (inside.x, inside.y);
    EXPECT_GT (manual.getBlue(), analysed.getBlue() + 10);
    // The effective loop markers stand on the candidate's loop points.
    EXPECT_TRUE (columnHasColour (image, xOf (5000), 90, 140, EditorPalette::accent));
    EXPECT_TRUE (columnHasColour (image, xOf (20000), 90, 140, EditorPalette::accent));

    // The playhead's head, just above the strips.
    const juce::Rectangle<int> playheadColumn (xOf (23000) - 1, 50, 3, 3);
    EXPECT_FALSE (looktest::containsColour (image, playheadColumn, Palette::text, 8));
    loaded.session.playing.store (true);
    loaded.session.playheadFrames.store (23000.0);
    image = paint();
    EXPECT_TRUE (looktest::containsColour (image, playheadColumn, Palette::text, 8));
    loaded.session.playing.store (false);
}

TEST (Waveform, EmptyViewDrawsOnlyItsInvitation)
{
    Session session;
    Waveform view (&session);
    view.setSize (viewWidth, viewHeight);
    render (view);
    EXPECT_DOUBLE_EQ (view.getViewStart(), 0.0);
    EXPECT_DOUBLE_EQ (view.getVisibleFrames(), 1.0);
    EXPECT_TRUE (view.getHandleBounds().isEmpty());
    EXPECT_TRUE (view.getFlagBounds (0).isEmpty());
}
} // namespace quillmere
