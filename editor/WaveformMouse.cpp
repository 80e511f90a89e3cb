/*
 * Turns presses, drags, wheel turns and pinches into Session operations. A press opens an edit
 * gesture and settles on one target, a marker, the crossfade handle or a new region; drags apply
 * the pointer position to that target until the release closes the gesture. Wheel and pinch change
 * only the zoom and scroll position.
 */
#include "editor/Waveform.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "editor/LoopDisplay.h"

#include <algorithm>
#include <cmath>

// The pointing side of the waveform. Hit tests use the rectangles and the view
// of the last paint, so what the user clicks is what the user saw.
namespace quillmere
{
namespace
{
bool onCrossfadeHandle (juce::Point<float> p, juce::Rectangle<float> callout, juce::Rectangle<float> handle)
{
    // The empty test matters: expanding an empty rectangle by 3 px would create a small live area
    // at the view's corner.
    return callout.contains (p) || (! handle.isEmpty() && handle.expanded (3.0f).contains (p));
}
} // namespace

void Waveform::mouseMove (const juce::MouseEvent& e)
{
    if (onCrossfadeHandle (e.position, calloutBounds, handleBounds))
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else
        setMouseCursor (regionSelect ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor);
}

void Waveform::mouseDown (const juce::MouseEvent& e)
{
    const auto s = session->snapshot();
    if (s.file == nullptr)
    {
        if (! s.busy && onOpenRequest)
            onOpenRequest();
        return;
    }
    if (s.busy)
        return;

    grabKeyboardFocus();
    dragTarget = -1;
    regionDragging = false;
    session->beginEditGesture();

    const auto p = e.position;
    const auto height = static_cast<float> (getHeight());
    const auto shown = loopDisplay (s);
    const auto& loop = shown.loop;
    const int64_t positions[] = { loop.start, loop.loopStart, loop.loopEnd, loop.end };
    const auto distance = [&] (int marker) { return std::abs (p.x - xForFrame (static_cast<double> (positions[marker]))); };
    const auto inStrips = p.y >= 60.0f && p.y < height - 30.0f;

    auto startRegion = [&]
    {
        regionDragging = true;
        regionAnchor = frameAt (p.x);
    };

    // The order sets priority. The callout lies over the strips and goes first; region selection
    // then claims the strips, leaving flags and heads above them draggable.
    if (onCrossfadeHandle (p, calloutBounds, handleBounds))
    {
        dragTarget = 4;
        // Remembers how far from the fade line the press was, so grabbing the callout does not
        // make the fade jump. With the line at x 300 and a press at 200, the offset is -100, and a
        // drag to 180 moves the line to 280.
        xfadeGrabOffset = p.x - xForFrame (static_cast<double> (loop.loopEnd - shown.crossfade.fade));
        return;
    }

    if (regionSelect && inStrips)
    {
        startRegion();
        return;
    }

    for (int i = 0; i < 4; ++i)
        if (flagBounds[static_cast<size_t> (i)].contains (p))
        {
            dragTarget = i;
            return;
        }

    if (p.y >= 37.0f && p.y < 55.0f)
        for (int i = 0; i < 4; ++i)
            if (distance (i) < 8.0f)
            {
                dragTarget = i;
                return;
            }

    // Near the feet the trim markers are grabbed, above them the loop markers;
    // of two candidates the nearer one wins.
    const auto pair = p.y >= height - 38.0f ? std::pair<int, int> { 0, 3 } : std::pair<int, int> { 1, 2 };
    // The reach is 14 px, and a tie goes to the first marker of the pair.
    auto best = 14.0f;
    if (distance (pair.first) < best)
    {
        dragTarget = pair.first;
        best = distance (pair.first);
    }
    if (distance (pair.second) < best)
        dragTarget = pair.second;

    if (dragTarget < 0 && inStrips)
        startRegion();
}

void Waveform::mouseDrag (const juce::MouseEvent& e)
{
    if (regionDragging)
    {
        // Movement of up to 3 px counts as a click and leaves the loop alone.
        if (e.getDistanceFromDragStart() > 3)
            session->setManualLoop (regionAnchor, frameAt (e.position.x));
        repaint();
        return;
    }
    if (dragTarget < 0)
        return;

    const auto pos = frameAt (dragTarget == 4 ? e.position.x - xfadeGrabOffset : e.position.x);
    const auto s = session->snapshot();
    if (s.file != nullptr)
    {
        if (dragTarget == 4)
        {
            const auto shown = loopDisplay (s);
            // The fade runs from the pointer to the loop end: 50000 - 49000 gives 1000. Dragging
            // keeps the curve but selects method 1.
            session->setCrossfade ({ shown.loop.loopEnd - pos, shown.crossfade.curve, 1 });
        }
        else
        {
            session->moveMarker (dragTarget, pos);
        }
    }
    repaint();
}

void Waveform::mouseUp (const juce::MouseEvent&)
{
    regionDragging = false;
    dragTarget = -1;
    session->endEditGesture();
}

void Waveform::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto s = session->snapshot();
    if (s.file == nullptr)
        return;

    if (e.mods.isCtrlDown())
    {
        // A deltaY of 0.25 doubles the zoom and -0.25 halves it.
        zoomAround (e.position.x, std::pow (2.0, 4.0 * static_cast<double> (wheel.deltaY)));
        return;
    }

    session->setWaveformView (s.zoom, s.viewPosition - static_cast<double> (wheel.deltaY + wheel.deltaX) * 0.15);
    repaint();
}

void Waveform::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    if (! (scaleFactor > 0.0f) || session->snapshot().file == nullptr)
        return;
    zoomAround (e.position.x, static_cast<double> (scaleFactor));
}

void Waveform::zoomAround (float x, double factor)
{
    const auto s = session->snapshot();
    if (s.file == nullptr)
        return;

    // Must be the same range paint uses, or the zoom would centre on another frame.
    const auto [from, to] = wholeFile ? std::pair<int64_t, int64_t> { 0, s.frameCount() } : s.effectiveRange();
    const auto L = static_cast<double> (to - from);
    // At least 16 frames stay visible.
    const auto zoom = std::clamp (s.zoom * factor, 1.0, std::min (std::max (L / 16.0, 1.0), 65536.0));

    const auto pw = plotWidth();
    const auto u = pw > 0.0f ? std::clamp (static_cast<double> ((x - 32.0f) / pw), 0.0, 1.0) : 0.0;
    const auto g = L / s.zoom;
    const auto f0 = std::max (L - g, 0.0) * s.viewPosition + static_cast<double> (from);
    const auto visible = L / zoom;
    // Solves paint's view formula for the scroll position. Doubling the zoom of 48000 fully
    // visible frames at mid-plot keeps frame 24000 in place: 24000 stay visible, the view starts
    // at 12000, and the position is 12000 / 24000 = 0.5. Near the ends the clamp wins and the
    // frame shifts.
    const auto position = L > visible ? std::clamp ((f0 + u * g - visible * u - static_cast<double> (from)) / (L - visible), 0.0, 1.0)
                                      : 0.0;

    session->setWaveformView (zoom, position);
    repaint();
}
} // namespace quillmere
