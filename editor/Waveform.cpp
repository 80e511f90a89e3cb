/*
 * Paints the editor's waveform view and keeps what later hit tests need. Each paint takes one
 * Session snapshot, derives the visible range from its zoom and scroll position, and stores it in
 * viewStart and visibleFrames; xForFrame and frameAt then convert between frames and pixels
 * through those two members, so they must be set before anything positioned by frame is drawn. The
 * values of one paint travel to the drawing steps in a Frame, while the marker flags, handle and
 * callout rectangles stay in members for the mouse code. Playback position and bypass are read
 * live from the Session, outside the snapshot.
 */
#include "editor/Waveform.h"

#include "core/AudioAsset.h"
#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "editor/LoopDisplay.h"
#include "look/Cards.h"
#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quillmere
{
namespace
{
// These two margins appear as bare numbers elsewhere: plotWidth() subtracts 52 (32 left, 20
// right), and drawEnvelopeColumns and zoomAround use 32 directly. Change them together or drawing
// and hit tests drift apart.
constexpr float plotLeft = 32.0f;
constexpr float stripTop = 62.0f;

// Indexed by marker number, in the same order as the positions arrays of drawMarkers and
// mouseDown.
const char* const markerLabels[] = { "Start (Trim)", "Loop Start", "Loop End", "End (Trim)" };
} // namespace

// Lives for a single paint, so every drawing step works from the same state, range and bypass
// value.
struct Waveform::Frame
{
    SampleState state;
    // Borrowed: the shared pointer held by paint keeps the audio alive while the Frame is in use.
    const velmorance::AudioAsset* audio = nullptr;
    int64_t from = 0;
    int64_t to = 0;
    LoopDisplay shown;
    int strips = 1;
    float lh = 0.0f;
    bool bypass = false;
    juce::Colour fadeColour;
    float width = 0.0f;

    // With strips 200 px high, strip 0 is centred at y 162 and strip 1 at y 362.
    float centre (int k) const noexcept { return (static_cast<float> (k) + 0.5f) * lh + stripTop; }
    // A full-scale sample at gain 1 reaches 46% of the strip height from the centre, which leaves
    // 4% free at each edge.
    float amplitude() const noexcept { return lh * 0.46f; }
};

Waveform::Waveform (Session* s) : session (s) {}

Waveform::~Waveform() = default;

// Linear and not clamped: frames outside the view give an x outside the plot, so callers clamp or
// skip. With viewStart 1000, visibleFrames 2000 and a 800 px plot, frame 2000 lands at 0.5 * 800 +
// 32 = 432. Paint keeps visibleFrames at 1 or more, so the divisor is not zero.
float Waveform::xForFrame (double frame) const noexcept
{
    return static_cast<float> ((frame - viewStart) / visibleFrames) * plotWidth() + plotLeft;
}

// Inverse of xForFrame, but limited to the plot and rounded to a whole frame. The right edge
// yields viewStart + visibleFrames, one past the last visible frame, which suits an exclusive end.
int64_t Waveform::frameAt (float x) const noexcept
{
    const auto pw = plotWidth();
    // A view narrower than its margins has no plot; everything maps to its first frame.
    const double u = pw > 0.0f ? std::clamp (static_cast<double> ((x - plotLeft) / pw), 0.0, 1.0) : 0.0;
    return static_cast<int64_t> (std::nearbyint (u * visibleFrames + viewStart));
}

void Waveform::fillBand (juce::Graphics& g, double a, double b, juce::Colour colour) const
{
    const auto right = static_cast<float> (getWidth()) - 20.0f;
    const auto x1 = std::clamp (xForFrame (a), plotLeft, right);
    const auto x2 = std::clamp (xForFrame (b), plotLeft, right);
    // A band entirely to one side of the plot has both edges clamped to the same x and ends here;
    // one that is partly visible is cut at the plot edge.
    if (! (x2 > x1))
        return;
    g.setColour (colour);
    g.fillRect (juce::Rectangle<float> (x1, stripTop, x2 - x1, stripBottom() - stripTop));
}

//==============================================================================
void Waveform::paint (juce::Graphics& g)
{
    const auto width = static_cast<float> (getWidth());
    const auto height = getHeight();
    const auto pw = plotWidth();
    const auto bottom = stripBottom();

    drawCard (g, getLocalBounds().toFloat());
    // Cleared before the early returns below, so a view without audio leaves no handle or callout
    // to grab.
    calloutBounds = {};
    handleBounds = {};

    for (int i = 0; i <= 64; ++i)
    {
        const auto x = pw * static_cast<float> (i) / 64.0f + plotLeft;
        g.setColour (Palette::outline.withAlpha (i % 8 == 0 ? 0.32f : 0.1f));
        g.drawLine (x, 30.0f, x, bottom, 0.7f);
    }

    Frame f;
    // Taken once per paint; a second snapshot further down could disagree with this one.
    f.state = session->snapshot();
    const auto& s = f.state;
    if (s.file == nullptr)
    {
        g.setColour (Palette::textDim);
        g.setFont (themeFont (14.0f));
        g.drawText ("Drop an audio file here or click Add Audio", juce::Rectangle<int> (0, height / 2 + 38, getWidth(), 24),
                    juce::Justification::centred, true);
        return;
    }
    // This shared pointer must outlive every use of f.audio, which is only a raw pointer to the
    // same asset.
    const auto asset = s.file->audio;
    if (asset == nullptr || asset->numChannels() == 0 || asset->frameCount() <= 0)
        return;

    f.audio = asset.get();
    const auto& audio = *asset;
    // The range is half-open: from is the first frame shown and to is one past the last.
    std::tie (f.from, f.to) = wholeFile ? std::pair<int64_t, int64_t> { 0, audio.frameCount() } : s.effectiveRange();
    const auto len = f.to - f.from;
    f.shown = loopDisplay (s);
    f.strips = std::min (audio.numChannels(), 2);
    f.lh = (bottom - stripTop) / static_cast<float> (f.strips);
    // Loaded once so that the curve colour, the result overlay and the legend agree even if the
    // switch changes during the paint.
    f.bypass = session->crossfadeBypass.load();
    f.fadeColour = f.bypass ? EditorPalette::textDim : crossfadeColour;
    f.width = width;

    // The scroll position is a fraction of the hidden part, not of the whole range. For 48000
    // frames at zoom 4 and position 0.5, 12000 frames are visible, 36000 are hidden, and the view
    // starts 18000 frames after from. At zoom 1 nothing is hidden and the position has no effect.
    visibleFrames = std::max (static_cast<double> (len) / s.zoom, 1.0);
    viewStart = std::max (static_cast<double> (len) - visibleFrames, 0.0) * s.viewPosition + static_cast<double> (f.from);

    const auto& loop = f.shown.loop;
    const auto P = f.shown.crossfade.fade;
    fillBand (g, static_cast<double> (loop.loopStart), static_cast<double> (loop.loopEnd), loopBandColour.withAlpha (0.27f));

    drawRuler (g, audio.sampleRate);
    // Needs the view computed above and must run before drawStrips, which reads the columns it
    // fills.
    updateColumns (audio, asset, f.strips, f.from, f.to);

    {
        // The clip ends with this block. Marker flags, strip letters and the playhead's triangle
        // lie outside the strips and have to be drawn after it.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (static_cast<int> (plotLeft), static_cast<int> (stripTop), static_cast<int> (pw),
                            static_cast<int> (bottom - stripTop));

        drawStrips (g, f);

        if (P > 0)
        {
            const auto method = f.shown.crossfade.method;
            // Marks where the incoming audio comes from. With loopStart 10000 and a fade of 1000,
            // method 1 takes frames 9000 to 10000, just before the loop, and otherwise frames
            // 10000 to 11000 are marked. The second band is the window at the loop end where the
            // fade happens.
            const auto q = method == 1 ? loop.loopStart - P : loop.loopStart;
            fillBand (g, static_cast<double> (q), static_cast<double> (q + P), EditorPalette::text.withAlpha (0.06f));
            fillBand (g, static_cast<double> (loop.loopEnd - P), static_cast<double> (loop.loopEnd),
                      crossfadeColour.withAlpha (f.bypass ? 0.05f : 0.12f));
            if (loopOverlay)
                drawOverlay (g, f);
            drawFadeCurves (g, f);
        }

        // Painted over the finished strips, so audio outside the trim stays visible but darkened.
        if (wholeFile && s.trim)
        {
            const auto right = width - 20.0f;
            const auto x1 = std::clamp (xForFrame (static_cast<double> (s.loop.start)), plotLeft, right);
            const auto x2 = std::clamp (xForFrame (static_cast<double> (s.loop.end)), plotLeft, right);
            g.setColour (Palette::background.withAlpha (0.62f));
            g.fillRect (juce::Rectangle<float> (plotLeft, stripTop, std::max (x1 - plotLeft, 0.0f), bottom - stripTop));
            g.fillRect (juce::Rectangle<float> (x2, stripTop, std::max (right - x2, 0.0f), bottom - stripTop));
        }
    }

    drawCandidate (g, s);

    g.setFont (themeFont (11.0f));
    g.setColour (EditorPalette::textDim);
    for (int k = 0; k < f.strips; ++k)
    {
        const auto text = f.strips == 1 ? "M" : (k == 0 ? "L" : "R");
        g.drawText (text, juce::Rectangle<int> (14, static_cast<int> (f.centre (k)) - 8, 14, 16),
                    juce::Justification::centredLeft, true);
    }

    // Later steps cover earlier ones: the callout's background lies over the marker lines, and the
    // playhead ends up on top.
    drawMarkers (g, f);
    drawCrossfadeHandle (g, f);
    drawLegend (g, f);
    drawPlayhead (g);
}

//==============================================================================
void Waveform::drawRuler (juce::Graphics& g, double rate) const
{
    if (! (rate > 0.0))
        return;

    const auto sv = visibleFrames / rate;
    // The base is a power of ten chosen so that the view spans 8 to 80 of them; the loop takes the
    // first multiple that gives at most ten steps. For 3 visible seconds the base is 0.1, factors
    // 1 and 2 would give 30 and 15 steps, and 5 gives 6, so ticks come every 0.5 s. Factor 10
    // leaves at most 8 steps, so a choice is found.
    const auto base = std::pow (10.0, std::floor (std::log10 (sv * 0.125)));
    double step = base * 10.0;
    for (const double m : { 1.0, 2.0, 5.0, 10.0 })
        if (sv / (base * m) <= 10.0)
        {
            step = base * m;
            break;
        }
    // A zero step would never advance the tick loop, and a non-finite one has no usable multiples.
    if (! (step > 0.0) || ! std::isfinite (step))
        return;

    const auto width = getWidth();
    // Tick times count from frame 0 of the recording, not from the left edge, so labels stay
    // attached to their audio while scrolling.
    const auto last = (viewStart + visibleFrames) / rate;
    g.setFont (themeFont (10.0f));
    // The step keeps the count near ten; the bound only guards against rounding.
    int ticks = 0;
    for (auto t = std::ceil (viewStart / rate / step) * step; last >= t && ticks < 64; t += step, ++ticks)
    {
        juce::String label;
        if (step >= 1.0)
        {
            // 75 s reads 1:15. Minutes are not folded into hours, so 3725 s reads 62:05.
            const auto n = static_cast<int64_t> (std::llround (t));
            label = juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2);
        }
        else
        {
            label = juce::String (t, 3) + "s";
        }

        const auto xi = static_cast<int> (xForFrame (t * rate));
        // The label starts 4 px left of its tick but is held between x 4 and width - 58, so its 55
        // px box stays inside the component.
        const auto lx = xi - 4 < 4 ? 4 : std::min (xi - 4, width - 58);
        g.setColour (EditorPalette::textDim);
        g.drawText (label, juce::Rectangle<int> (lx, 35, 55, 18), juce::Justification::centredLeft, true);
        g.setColour (Palette::outline);
        g.drawLine (static_cast<float> (xi), 53.0f, static_cast<float> (xi), 61.0f, 0.8f);
    }
}

// Rebuilds the minimum and maximum per column only when the asset, view or column count differs
// from the last build. Samples are stored without the display gain, so a gain change needs no
// rebuild. The range must hold at least one frame.
void Waveform::updateColumns (const velmorance::AudioAsset& audio, const std::shared_ptr<const velmorance::AudioAsset>& owner,
                              int strips, int64_t from, int64_t to)
{
    // Two columns per pixel, matching the half-pixel spacing in drawStrips.
    const auto n = static_cast<int32_t> (std::max (2.0f * plotWidth(), 0.0f));
    // An asset that has been freed locks to null and so cannot match the current one. Exact
    // comparison of the doubles is enough, because an unchanged view computes identical values.
    if (cachedAsset.lock() == owner && cachedViewStart == viewStart && cachedVisibleFrames == visibleFrames
        && cachedColumnCount == n)
        return;

    cachedAsset = owner;
    cachedViewStart = viewStart;
    cachedVisibleFrames = visibleFrames;
    cachedColumnCount = n;

    for (int k = 0; k < 2; ++k)
    {
        auto& cache = columns[static_cast<size_t> (k)];
        if (k >= strips)
        {
            // Drops the second channel of an earlier stereo file when the new one is mono.
            cache.clear();
            continue;
        }
        cache.assign (static_cast<size_t> (n), { 1.0f, -1.0f });
        const auto& channel = audio.channels[static_cast<size_t> (k)];
        for (int32_t j = 0; j < n; ++j)
        {
            const auto lo = std::clamp (static_cast<int64_t> (j * visibleFrames / n + viewStart), from, to - 1);
            // The extra frame makes neighbouring columns overlap, so no peak falls between them.
            // With 12000 frames over 1600 columns from frame 0, each spans 7.5 frames: column 0
            // reads 0 to 7 and column 1 reads 7 to 15. The lower bound lo + 1 gives each column at
            // least one sample, even when several columns share a frame.
            const auto hi = std::clamp (static_cast<int64_t> ((j + 1) * visibleFrames / n + viewStart) + 1, lo + 1, to);
            auto mn = 1.0f;
            auto mx = -1.0f;
            for (auto i = lo; i < hi; ++i)
            {
                const auto v = channel[static_cast<size_t> (i)];
                mn = std::min (mn, v);
                mx = std::max (mx, v);
            }
            cache[static_cast<size_t> (j)] = { mn, mx };
        }
    }
}

void Waveform::drawStrips (juce::Graphics& g, const Frame& f) const
{
    const auto pw = plotWidth();
    const auto gain = static_cast<float> (f.shown.gain);
    const auto a = f.amplitude();
    // Below 2 frames per pixel the samples are joined by a line, since column bars would look like
    // steps; below 0.15 each sample also gets a dot. On an 800 px plot that means under 1600 and
    // under 120 visible frames.
    const auto zoomedIn = visibleFrames / pw < 2.0;
    const auto dots = visibleFrames / pw < 0.15;

    for (int k = 0; k < f.strips; ++k)
    {
        const auto cy = f.centre (k);
        g.setColour (Palette::outline.withAlpha (0.65f));
        g.drawLine (plotLeft, cy, f.width - 20.0f, cy, 0.65f);

        g.setColour (waveColour.withAlpha (0.86f));
        if (zoomedIn)
        {
            juce::Path path;
            const auto first = static_cast<int64_t> (viewStart);
            // Starts at the frame at or before the left edge and runs past the right one, so the
            // line reaches both plot edges and the clip region trims it.
            const auto limit = std::min (static_cast<int64_t> (viewStart + visibleFrames) + 2, f.to);
            for (auto i = first; i < limit; ++i)
            {
                const juce::Point<float> p (xForFrame (static_cast<double> (i)), cy - a * f.audio->sampleAt (k, i) * gain);
                if (i == first)
                    path.startNewSubPath (p);
                else
                    path.lineTo (p);
                if (dots)
                    g.fillEllipse (p.x - 1.7f, p.y - 1.7f, 3.4f, 3.4f);
            }
            g.strokePath (path, juce::PathStrokeType (1.1f));
        }
        else
        {
            const auto& cache = columns[static_cast<size_t> (k)];
            for (size_t j = 0; j < cache.size(); ++j)
            {
                const auto x = static_cast<float> (j) * 0.5f + plotLeft;
                // The added 0.35 px keeps a column whose minimum equals its maximum, such as
                // silence, visible as a thin line.
                g.drawLine (x, cy - a * cache[j].second * gain, x, cy - a * cache[j].first * gain + 0.35f, 0.55f);
            }
        }
    }
}

// Walks whole pixels instead of using the column cache, because the samples come from a callback
// that may shift or mix the audio. Each pixel gets a faint bar, and the tops and bottoms are
// joined into two outlines.
void Waveform::drawEnvelopeColumns (juce::Graphics& g, const Frame& f, int strip, int64_t a, int64_t b, juce::Colour colour,
                                    const std::function<float (int64_t)>& sample) const
{
    const auto pw = static_cast<double> (plotWidth());
    if (! (pw > 0.0) || ! (a < b))
        return;

    const auto cy = f.centre (strip);
    const auto amp = f.amplitude();
    const auto gain = static_cast<float> (f.shown.gain);
    const auto firstX = std::max (static_cast<int> (std::floor (xForFrame (static_cast<double> (a)))), static_cast<int> (plotLeft));
    const auto lastX = std::min (static_cast<int> (std::ceil (xForFrame (static_cast<double> (b)))), getWidth() - 20);

    juce::Path top, bottom;
    bool started = false;
    for (int x = firstX; x <= lastX; ++x)
    {
        // Pixel x covers the plot from x - 32 to x - 31. Rounding outwards gives a pixel at least
        // one frame when frames are wider than pixels, and the limits a and b keep the callback
        // inside the requested range.
        const auto lo = std::max (static_cast<int64_t> (std::floor ((x - 32) * visibleFrames / pw + viewStart)), a);
        const auto hi = std::min (static_cast<int64_t> (std::ceil ((x - 31) * visibleFrames / pw + viewStart)), b);
        if (! (lo < hi))
            continue;

        const auto span = hi - lo;
        // Limits the callback to fewer than 128 strided reads per pixel: 6400 frames are read
        // every 100th, making 64 reads. The envelope is therefore approximate when zoomed far out.
        const auto step = std::max<int64_t> (span / 64, 1);
        // Seeded with the last frame, which the stride may skip.
        auto mn = sample (hi - 1);
        auto mx = mn;
        for (auto i = lo; i < hi; i += step)
        {
            const auto v = sample (i);
            mn = std::min (mn, v);
            mx = std::max (mx, v);
        }

        const auto px = static_cast<float> (x);
        const auto yTop = cy - mx * amp * gain;
        const auto yBottom = cy - mn * amp * gain;
        g.setColour (colour.withAlpha (0.1f));
        g.drawLine (px, yTop, px, yBottom, 1.0f);
        if (! started)
        {
            top.startNewSubPath (px, yTop);
            bottom.startNewSubPath (px, yBottom);
            started = true;
        }
        else
        {
            top.lineTo (px, yTop);
            bottom.lineTo (px, yBottom);
        }
    }

    g.setColour (colour);
    g.strokePath (top, juce::PathStrokeType (1.0f));
    g.strokePath (bottom, juce::PathStrokeType (1.0f));
}

// Draws the incoming audio moved into the crossfade window, then the mixed result over it unless
// the bypass is on. With a loop from 10000 to 50000 and a fade of 1000, the offset is 39000 for
// method 0 and 40000 for method 1, so window frame 49000 shows frame 10000 or 9000.
void Waveform::drawOverlay (juce::Graphics& g, const Frame& f) const
{
    const auto& loop = f.shown.loop;
    const auto& xf = f.shown.crossfade;
    const auto P = xf.fade;
    // The incoming audio lines up with the crossfade window through this offset.
    const auto o = loop.loopEnd - (loop.loopStart + (xf.method == 0 ? P : 0));
    const auto channels = f.audio->numChannels();

    for (int k = 0; k < f.strips; ++k)
    {
        const auto channel = std::min (k, channels - 1);
        // Starting no earlier than the offset keeps i - o from going negative when the fade is
        // longer than the audio before the loop start.
        drawEnvelopeColumns (g, f, k, std::max (loop.loopEnd - P, o), loop.loopEnd, EditorPalette::text.withAlpha (0.75f),
                             [&] (int64_t i) { return f.audio->sampleAt (channel, i - o); });
        if (! f.bypass)
            drawEnvelopeColumns (g, f, k, loop.loopEnd - P, loop.loopEnd, resultColour,
                                 [&] (int64_t i) { return f.audio->crossfadedSample (k, i, loop, xf); });
    }
}

void Waveform::drawFadeCurves (juce::Graphics& g, const Frame& f) const
{
    const auto& loop = f.shown.loop;
    const auto& xf = f.shown.crossfade;
    const auto left = xForFrame (static_cast<double> (loop.loopEnd - xf.fade));
    const auto boxWidth = xForFrame (static_cast<double> (loop.loopEnd)) - left;

    g.setColour (f.fadeColour.withAlpha (0.8f));
    for (int k = 0; k < f.strips; ++k)
    {
        // Insets the curve box by 4 px at the top and bottom of the strip (62 + 4 = 66, height
        // less 8).
        const auto top = static_cast<float> (k) * f.lh + 66.0f;
        const auto boxHeight = f.lh - 8.0f;
        for (const bool fadeIn : { false, true })
        {
            juce::Path curve;
            for (int m = 0; m <= 64; ++m)
            {
                const auto t = static_cast<double> (m) / 64.0;
                // Curve 1 uses sine and cosine, whose squares add up to 1, so both gains are about
                // 0.707 halfway. The other case is linear, with both at 0.5 there and a sum of 1
                // throughout.
                const auto gain = xf.curve == 1 ? (fadeIn ? std::sin (t * juce::MathConstants<double>::halfPi)
                                                          : std::cos (t * juce::MathConstants<double>::halfPi))
                                                : (fadeIn ? t : 1.0 - t);
                const juce::Point<float> p (left + static_cast<float> (m) * boxWidth / 64.0f,
                                            top + static_cast<float> (1.0 - gain) * boxHeight);
                if (m == 0)
                    curve.startNewSubPath (p);
                else
                    curve.lineTo (p);
            }
            g.strokePath (curve, juce::PathStrokeType (1.1f));
        }
    }
}

void Waveform::drawCandidate (juce::Graphics& g, const SampleState& s) const
{
    const auto& result = s.analysisResult;
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    if (! s.candidateInUse || result == nullptr || s.selectedCandidate < 0
        || static_cast<size_t> (s.selectedCandidate) >= result->candidates.size())
        return;

    const auto& candidate = result->candidates[static_cast<size_t> (s.selectedCandidate)];
    if (result->manual)
        fillBand (g, static_cast<double> (candidate.loopStart), static_cast<double> (candidate.loopEnd),
                  Palette::accent.withAlpha (0.15f));

    const float dashes[] = { 3.0f, 4.0f };
    g.setColour (candidateColour.withAlpha (0.85f));
    for (const auto frame : { candidate.loopStart, candidate.loopEnd })
    {
        const auto x = xForFrame (static_cast<double> (frame));
        // A boundary outside the plot is skipped rather than clamped, which would show it at a
        // wrong frame.
        if (x >= plotLeft && x <= static_cast<float> (getWidth()) - 20.0f)
            g.drawDashedLine (juce::Line<float> (x, stripTop, x, stripBottom()), dashes, 2, 1.0f);
    }
}

void Waveform::drawMarkers (juce::Graphics& g, const Frame& f)
{
    const auto& loop = f.shown.loop;
    // The index doubles as the drag target that mouseDown stores and passes on to moveMarker, so
    // this order must match there.
    const int64_t positions[] = { loop.start, loop.loopStart, loop.loopEnd, loop.end };
    const auto width = f.width;
    const auto bottom = stripBottom();

    // Markers outside the view keep an empty flag, which no click can hit.
    flagBounds = {};
    for (size_t i = 0; i < 4; ++i)
    {
        const auto x = xForFrame (static_cast<double> (positions[i]));
        if (! (x >= 31.0f && x <= width - 19.0f))
            continue;

        const auto colour = (i == 1 || i == 2) ? EditorPalette::accent : EditorPalette::text;
        juce::Rectangle<float> flag (std::clamp (x - 45.0f, 2.0f, std::max (width - 92.0f, 2.0f)), 5.0f, 90.0f, 20.0f);
        // A flag that overlaps an earlier one moves to a second row. Markers at x 200 and 250 have
        // flags from 155 to 245 and from 205 to 295, so the second drops to y 24.
        for (size_t j = 0; j < i; ++j)
            if (! flagBounds[j].isEmpty() && ! flag.getIntersection (flagBounds[j]).isEmpty())
            {
                flag.setY (24.0f);
                break;
            }
        flagBounds[i] = flag;

        g.setColour (colour);
        g.setFont (themeFont (12.0f, juce::Font::bold));
        g.drawText (markerLabels[i], flag, juce::Justification::centred, true);
        g.drawLine (x, 52.0f, x, bottom, 1.8f);

        // The head spans y 37 to 55, the same band in which mouseDown looks for marker heads.
        juce::Path head;
        head.startNewSubPath (x - 7.0f, 37.0f);
        head.lineTo (x + 7.0f, 37.0f);
        head.lineTo (x + 7.0f, 49.0f);
        head.lineTo (x, 55.0f);
        head.lineTo (x - 7.0f, 49.0f);
        head.closeSubPath();
        g.fillPath (head);

        juce::Path foot;
        foot.addTriangle (x, bottom - 5.0f, x - 7.0f, bottom + 6.0f, x + 7.0f, bottom + 6.0f);
        g.fillPath (foot);
    }
}

// With no crossfade the handle sits on the loop end, where it can be dragged left to create one.
void Waveform::drawCrossfadeHandle (juce::Graphics& g, const Frame& f)
{
    const auto& loop = f.shown.loop;
    const auto P = f.shown.crossfade.fade;
    const auto width = f.width;
    const auto bottom = stripBottom();
    const auto xh = xForFrame (static_cast<double> (loop.loopEnd - P));
    // Returning here leaves the rectangles empty, as paint cleared them, so a handle scrolled out
    // of view cannot be grabbed.
    if (! (xh >= plotLeft && xh <= width - 20.0f))
        return;

    const auto c = f.fadeColour;
    const float dashes[] = { 4.0f, 3.0f };
    g.setColour (c);
    g.drawDashedLine (juce::Line<float> (xh, stripTop, xh, bottom), dashes, 2, 1.2f);
    handleBounds = { xh - 7.0f, bottom - 12.0f, 14.0f, 14.0f };
    g.fillEllipse (handleBounds);

    // The callout is 130 px wide and normally ends 9 px left of the handle. Near the left edge it
    // stops at x 34 and may cover the handle line.
    const auto calloutX = std::min (std::max (xh - 139.0f, 34.0f), width - 155.0f);
    calloutBounds = { calloutX, bottom - 49.0f, 130.0f, 35.0f };
    g.setColour (Palette::background.withAlpha (0.93f));
    g.fillRoundedRectangle (calloutBounds, 3.0f);
    g.setColour (c);
    g.drawRoundedRectangle (calloutBounds, 3.0f, 1.0f);

    const auto box = calloutBounds.toNearestInt();
    const auto rate = f.audio->sampleRate;
    // 480 frames at 48000 Hz read 10.00 ms.
    const auto first = P == 0 ? juce::String ("X-Fade off / drag left")
                              : "X-Fade  " + juce::String (static_cast<double> (P) * 1000.0 / rate, 2) + " ms";
    g.setFont (themeFont (11.0f));
    g.drawText (first, juce::Rectangle<int> (box.getX() + 7, box.getY(), std::max (box.getWidth() - 7, 0), 18),
                juce::Justification::centredLeft, true);

    g.setColour (EditorPalette::textDim);
    g.setFont (themeFont (9.0f));
    g.drawText ("@" + juce::String (loop.loopEnd - P) + "  /  " + juce::String (P) + " samples",
                juce::Rectangle<int> (box.getX() + 7, box.getY() + 17, box.getWidth(), 15),
                juce::Justification::centredLeft, true);
    g.drawLine (calloutBounds.getRight(), calloutBounds.getCentreY(), xh, bottom - 5.0f, 0.8f);
}

void Waveform::drawLegend (juce::Graphics& g, const Frame& f) const
{
    const auto height = static_cast<float> (getHeight());
    const auto P = f.shown.crossfade.fade;
    float x = 36.0f;
    g.setFont (themeFont (10.0f));
    // Each entry moves x on by its label width plus 35, so entries must be added from left to
    // right.
    const auto item = [&] (const char* label, juce::Colour colour, float w)
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x, height - 18.0f, 12.0f, 2.0f));
        g.drawText (label, juce::Rectangle<float> (x + 18.0f, height - 26.0f, w, 18.0f), juce::Justification::centredLeft, true);
        x += w + 35.0f;
    };

    item ("Original", EditorPalette::accent, 58.0f);
    if (loopOverlay && P > 0)
    {
        item ("Incoming X-Fade audio", EditorPalette::text, 137.0f);
        if (! f.bypass)
            item ("Result", resultColour, 45.0f);
    }

    const auto hint = P == 0 ? "Crossfade off / exact loop length / no audio added"
                             : (f.shown.crossfade.method == 1 ? "X-Fade uses audio before Loop Start / loop duration preserved"
                                                              : "Existing overlap / repeat shortened by fade");
    // With all three entries the legend ends at x 381, so starting at 395 or beyond keeps the hint
    // clear of it.
    g.setColour (EditorPalette::textDim);
    g.drawText (hint, juce::Rectangle<int> (std::max (getWidth() - 530, 395), getHeight() - 26, 500, 18),
                juce::Justification::centredLeft, true);
}

void Waveform::repaintIfLiveValuesChanged()
{
    const bool playing = session->playing.load();
    // A stopped playhead counts as 0, so changes to its stored position cause no repaints.
    // Stopping still changes the playing flag and gives the one repaint that removes the line.
    const double playhead = playing ? session->playheadFrames.load() : 0.0;
    const bool bypass = session->crossfadeBypass.load();
    if (playing == livePlaying && playhead == livePlayhead && bypass == liveBypass)
        return;

    livePlaying = playing;
    livePlayhead = playhead;
    liveBypass = bypass;
    repaint();
}

void Waveform::drawPlayhead (juce::Graphics& g) const
{
    if (! session->playing.load())
        return;

    const auto x = xForFrame (session->playheadFrames.load());
    if (! (x >= plotLeft && x <= static_cast<float> (getWidth()) - 20.0f))
        return;

    g.setColour (Palette::text);
    g.drawLine (x, stripTop, x, stripBottom(), 1.2f);
    juce::Path head;
    head.addTriangle (x - 4.0f, 50.0f, x + 4.0f, 50.0f, x, 56.0f);
    g.fillPath (head);
}
} // namespace quillmere
