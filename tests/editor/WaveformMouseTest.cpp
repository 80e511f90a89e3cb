/*
 * Drives the waveform view with synthetic mouse, wheel and pinch events and reads the outcome from
 * the session's snapshot or the view's drag state. Pixel positions come from the view's own frame
 * mapping, which follows the last paint, so a test renders again before it reads positions after a
 * zoom. Gestures run press, drag, release, and edits are checked through the session, including
 * how much one undo takes back.
 */
#include "editor/Waveform.h"

#include "tests/editor/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere
{
namespace
{
using namespace viewtest;

// The plot runs from x 32 to 1286, so 1254 pixels show the 44100 frames at zoom 1.
constexpr int viewWidth = 1306;
// The strips end at y 272; the feet of the markers lie below that.
constexpr int viewHeight = 306;

struct WaveformMouse : ::testing::Test
{
    WaveformMouse()
    {
        view.setSize (viewWidth, viewHeight);
        // Start, loop start, loop end and end, then fade length, curve and method. The gaps
        // between markers are hundreds of pixels wide, so a press can hit only the intended one.
        loaded.setLoop ({ 2000, 10000, 30000, 40000 }, { 2000, 1, 0 });
        render (view);
    }

    // Left unrounded: rounding to whole pixels could cost about 17 frames, far more than the slack
    // allows.
    float xOf (int64_t frame) const { return view.xForFrame (static_cast<double> (frame)); }
    LoopModel loop() { return effectiveLoopModel (loaded.session.snapshot()); }

    void press (juce::Point<float> p)
    {
        view.mouseDown (mouseAt (view, p, p));
    }
    void release (juce::Point<float> p)
    {
        // The release point is also passed as the press point, so this event reports no movement
        // even at the end of a longer gesture.
        view.mouseUp (mouseAt (view, p, p));
    }

    LoadedSession loaded;
    // Declared after the loaded session because it keeps a pointer into it; it is built second and
    // destroyed first.
    Waveform view { &loaded.session };
    // One pixel is about 35 frames; a drag lands within a frame of its target.
    static constexpr int64_t slack = 1;
};
} // namespace

TEST_F (WaveformMouse, MarkerDragsMoveTheMarkersAsOneUndoStep)
{
    // A loop marker by its line in the strips.
    drag (view, { xOf (10000) + 5.0f, 150.0f }, { xOf (12000), 150.0f });
    // The marker lands under the pointer: the 5 pixels by which the grab missed the line, about
    // 176 frames, are not carried along.
    EXPECT_NEAR (static_cast<double> (loop().loopStart), 12000.0, slack);

    // The start marker by its foot, through two steps in one gesture.
    loaded.setLoop ({ 2000, 10000, 30000, 40000 });
    render (view);
    const juce::Point<float> foot (xOf (2000), viewHeight - 20.0f);
    press (foot);
    view.mouseDrag (mouseAt (view, { xOf (4000), foot.y }, foot));
    view.mouseDrag (mouseAt (view, { xOf (5000), foot.y }, foot));
    release ({ xOf (5000), foot.y });
    EXPECT_NEAR (static_cast<double> (loaded.session.snapshot().loop.start), 5000.0, slack);
    EXPECT_EQ (view.getDragTarget(), -1);

    // One undo must skip the intermediate 4000 and return to 2000, which shows that both moves
    // were stored as a single edit.
    loaded.session.undoEdit();
    EXPECT_EQ (loaded.session.snapshot().loop.start, 2000);

    // Far outside the view the marker stops at the view's last frame.
    drag (view, { xOf (40000), viewHeight - 20.0f }, { 5000.0f, viewHeight - 20.0f });
    EXPECT_EQ (loaded.session.snapshot().loop.end, 44100);
}

TEST_F (WaveformMouse, PressesPickTheirTargetInOrder)
{
    struct Case
    {
        const char* what;
        bool selectMode;
        juce::Point<float> p;
        // 1 and 2 are the loop markers, 3 the end marker, 4 the crossfade handle or its callout,
        // and -1 means no marker or handle was grabbed.
        int target;
        // Tells a region drag apart from a press that hits nothing, since both leave the target at
        // -1.
        bool region;
    };
    const auto flag2 = view.getFlagBounds (2).getCentre();
    const Case cases[] = {
        { "flag of the loop end", false, flag2, 2, false },
        { "head of the loop start", false, { xOf (10000) + 6.0f, 45.0f }, 1, false },
        { "line of the loop end", false, { xOf (30000) - 10.0f, 150.0f }, 2, false },
        { "foot of the end marker", false, { xOf (40000) + 10.0f, viewHeight - 30.0f }, 3, false },
        { "trim marker is not grabbed above the feet", false, { xOf (2000), 150.0f }, -1, true },
        { "empty strip starts a region", false, { xOf (20000), 150.0f }, -1, true },
        { "callout beats everything", false, view.getCalloutBounds().getCentre(), 4, false },
        { "handle dot, grown by 3", false, view.getHandleBounds().getTopLeft() - juce::Point<float> (2.0f, 2.0f), 4, false },
        { "select mode: a line in the strips starts a region", true, { xOf (10000), 150.0f }, -1, true },
        { "select mode: the heads still grab", true, { xOf (10000), 45.0f }, 1, false },
        { "select mode: the callout still wins", true, view.getCalloutBounds().getCentre(), 4, false },
        { "nothing above the strips", false, { xOf (20000), 58.0f }, -1, false },
    };
    for (const auto& c : cases)
    {
        // Set for each case because the mode stays on the view between presses.
        view.regionSelect = c.selectMode;
        press (c.p);
        EXPECT_EQ (view.getDragTarget(), c.target) << c.what;
        EXPECT_EQ (view.isRegionDragging(), c.region) << c.what;
        release (c.p);
        EXPECT_EQ (view.getDragTarget(), -1) << c.what;
        EXPECT_FALSE (view.isRegionDragging()) << c.what;
    }
}

TEST_F (WaveformMouse, DraggingTheCrossfadeHandleSetsASustainCrossfade)
{
    // An overlap crossfade of 2000 frames with an equal-power curve: the
    // handle stands at loopEnd - 2000.
    const auto handle = view.getHandleBounds().getCentre();
    EXPECT_FLOAT_EQ (handle.x, xOf (28000));

    // Grabbed off-centre: the grab offset keeps the handle under the same spot.
    const auto grab = handle + juce::Point<float> (3.0f, 0.0f);
    drag (view, grab, grab - juce::Point<float> (100.0f, 0.0f));
    auto xf = loaded.session.snapshot().crossfade;
    // 100 pixels are about 3517 frames, so the fade grows from 2000 to about 5517. Losing the 3
    // pixel grab offset would miss this by about 105 frames.
    EXPECT_NEAR (static_cast<double> (xf.fade), 30000.0 - view.frameAt (handle.x - 100.0f), slack);
    EXPECT_EQ (xf.curve, 1);
    EXPECT_EQ (xf.method, 1); // a handle drag always makes a sustain crossfade

    // Past the loop end the fade is clamped to nothing.
    render (view);
    // The callout has moved with the handle, so its bounds are read after the new paint.
    const auto callout = view.getCalloutBounds().getCentre();
    // 400 pixels are about 14067 frames, well beyond the 5517 or so left before the loop end.
    drag (view, callout, callout + juce::Point<float> (400.0f, 0.0f));
    EXPECT_EQ (loaded.session.snapshot().crossfade.fade, 0);

    // The drag is one undo step.
    loaded.session.undoEdit();
    EXPECT_EQ (loaded.session.snapshot().crossfade.fade, xf.fade);
}

TEST_F (WaveformMouse, RegionDragsProposeAManualLoop)
{
    // Three pixels or less propose nothing.
    drag (view, { xOf (15000), 150.0f }, { xOf (15000) + 3.0f, 150.0f });
    EXPECT_EQ (loaded.session.snapshot().analysisResult, nullptr);

    // Dragged leftwards: the Session orders the ends.
    drag (view, { xOf (25000), 150.0f }, { xOf (15000), 150.0f });
    const auto s = loaded.session.snapshot();
    ASSERT_NE (s.analysisResult, nullptr);
    EXPECT_TRUE (s.analysisResult->manual);
    EXPECT_TRUE (s.candidateInUse);
    // The effective loop follows the proposed candidate while it is in use.
    EXPECT_NEAR (static_cast<double> (effectiveLoopModel (s).loopStart), 15000.0, slack);
    EXPECT_NEAR (static_cast<double> (effectiveLoopModel (s).loopEnd), 25000.0, slack);
}

TEST_F (WaveformMouse, WheelAndPinchZoomAroundThePointerOrPan)
{
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const juce::Point<float> p (400.0f, 150.0f);
    // Taken before the first zoom and compared after both, so drift would add up.
    const auto anchor = view.frameAt (p.x);

    view.mouseWheelMove (mouseAt (view, p, p, ctrl), wheel (0.0f, 0.25f)); // 2^(4 x 0.25) = 2
    auto s = loaded.session.snapshot();
    EXPECT_DOUBLE_EQ (s.zoom, 2.0);
    render (view);
    EXPECT_NEAR (static_cast<double> (view.frameAt (p.x)), static_cast<double> (anchor), slack);

    // The pinch scale multiplies the current zoom: 2 x 3 = 6.
    view.mouseMagnify (mouseAt (view, p, p), 3.0f);
    EXPECT_DOUBLE_EQ (loaded.session.snapshot().zoom, 6.0);
    render (view);
    EXPECT_NEAR (static_cast<double> (view.frameAt (p.x)), static_cast<double> (anchor), slack);
    view.mouseMagnify (mouseAt (view, p, p), 0.0f); // no scale: ignored
    EXPECT_DOUBLE_EQ (loaded.session.snapshot().zoom, 6.0);

    // At least 16 frames stay visible.
    view.mouseWheelMove (mouseAt (view, p, p, ctrl), wheel (0.0f, 100.0f));
    // The wheel asks for a factor of 2^400; the limit leaves 44100 / 2756.25 = 16 frames.
    EXPECT_DOUBLE_EQ (loaded.session.snapshot().zoom, 44100.0 / 16.0);
    view.mouseWheelMove (mouseAt (view, p, p, ctrl), wheel (0.0f, -100.0f));
    EXPECT_DOUBLE_EQ (loaded.session.snapshot().zoom, 1.0);

    // Without Ctrl the wheel pans.
    loaded.session.setWaveformView (4.0, 0.5);
    view.mouseWheelMove (mouseAt (view, p, p), wheel (0.2f, 0.3f));
    s = loaded.session.snapshot();
    EXPECT_DOUBLE_EQ (s.zoom, 4.0);
    // The position drops by 0.075 to 0.425, moving the first visible frame from 16537.5 to about
    // 14057.
    EXPECT_NEAR (s.viewPosition, 0.5 - 0.5 * 0.15, 1e-12);

    // A range shorter than 16 frames cannot be zoomed by the wheel.
    loaded.edit ([] (SampleState& st) { st.loop = { 100, 102, 108, 110 }; st.trim = true; st.zoom = 1.0; });
    view.mouseWheelMove (mouseAt (view, p, p, ctrl), wheel (0.0f, 1.0f));
    // Ten frames would give an upper limit of 10 / 16 = 0.625, below the minimum zoom of 1, so the
    // zoom has to stay at 1.
    EXPECT_DOUBLE_EQ (loaded.session.snapshot().zoom, 1.0);
}

TEST (WaveformMouseEmpty, AClickOnTheEmptyViewAsksToOpenUnlessBusy)
{
    // A session of its own, since the fixture always loads a file.
    Session session;
    Waveform view (&session);
    view.setSize (viewWidth, viewHeight);
    int requests = 0;
    view.onOpenRequest = [&] { ++requests; };

    const juce::Point<float> p (600.0f, 150.0f);
    view.mouseDown (mouseAt (view, p, p));
    view.mouseUp (mouseAt (view, p, p));
    EXPECT_EQ (requests, 1);

    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = true; });
    view.mouseDown (mouseAt (view, p, p));
    EXPECT_EQ (requests, 1);
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = false; });
}

TEST_F (WaveformMouse, ABusySessionAcceptsNoPress)
{
    loaded.edit ([] (SampleState& s) { s.busy = true; });
    const juce::Point<float> p (xOf (10000), 150.0f);
    press (p);
    EXPECT_EQ (view.getDragTarget(), -1);
    // The drag is sent although the press was refused: it must not move the marker on its own.
    view.mouseDrag (mouseAt (view, { xOf (12000), 150.0f }, p));
    release (p);
    loaded.edit ([] (SampleState& s) { s.busy = false; });
    // Compared without slack because nothing may have moved.
    EXPECT_EQ (loop().loopStart, 10000);
}
} // namespace quillmere
