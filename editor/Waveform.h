#pragma once

#include "core/SampleState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmorance
{
struct AudioAsset;
}

namespace quillmere
{
class Session;

/** The large waveform of the editor page: the visible part of the sample as
    one strip per channel (at most two) with the loop, the crossfade, the four
    markers, the selected candidate, the X-Fade handle, a time ruler, a legend
    and the playhead.

    It holds no edit state: every paint and every gesture reads a fresh
    Session::snapshot, and every change is a Session operation. What it keeps
    are display flags set by the page, the geometry of its last paint (which
    the mouse handling hit-tests against) and a column cache.

    Geometry: the plot runs from x 32 to width - 20, the strips from y 62 to
    height - 34. */
class Waveform : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    explicit Waveform (Session* session);
    ~Waveform() override;

    /** Called when the empty view (no file) is clicked; the page opens its chooser. */
    std::function<void()> onOpenRequest;

    // Flags written by the page, which repaints after changing them.
    bool regionSelect = false; ///< "Select Loop": a press on the strips starts a region drag
    bool loopOverlay = true;   ///< draw the incoming audio and the result in the crossfade window
    bool wholeFile = false;    ///< show the whole recording instead of the effective range

    void paint (juce::Graphics&) override;

    /** Repaints when the values the view reads live rather than from the
        Session's state (the playhead while playing, the A/B bypass) differ
        from the last call's; the page's timer calls it every tick. */
    void repaintIfLiveValuesChanged();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;

    /** The frame under x, from the view of the last paint, clamped to the plot. */
    int64_t frameAt (float x) const noexcept;

    /** The x of a (fractional) frame in the view of the last paint. */
    float xForFrame (double frame) const noexcept;

    // The view and hit rectangles of the last paint.
    double getViewStart() const noexcept { return viewStart; }
    double getVisibleFrames() const noexcept { return visibleFrames; }
    juce::Rectangle<float> getFlagBounds (int marker) const noexcept { return flagBounds[static_cast<size_t> (marker)]; }
    juce::Rectangle<float> getHandleBounds() const noexcept { return handleBounds; }
    juce::Rectangle<float> getCalloutBounds() const noexcept { return calloutBounds; }

    /** What the current press drags: -1 nothing, 0..3 a marker, 4 the X-Fade handle. */
    int32_t getDragTarget() const noexcept { return dragTarget; }
    bool isRegionDragging() const noexcept { return regionDragging; }

    // Colours of this view beyond the palettes.
    static inline const juce::Colour loopBandColour { 0xFF00536Au };
    static inline const juce::Colour waveColour { 0xFF42BFE7u };
    static inline const juce::Colour crossfadeColour { 0xFFEDBC73u };
    static inline const juce::Colour resultColour { 0xFF64DDBBu };
    static inline const juce::Colour candidateColour { 0xFFE7C77Fu };

private:
    struct Frame; // the values one paint derives from a snapshot

    float plotWidth() const noexcept { return static_cast<float> (getWidth() - 52); }
    float stripBottom() const noexcept { return static_cast<float> (getHeight() - 34); }

    void updateColumns (const velmorance::AudioAsset& audio, const std::shared_ptr<const velmorance::AudioAsset>& owner,
                        int strips, int64_t from, int64_t to);
    void fillBand (juce::Graphics&, double a, double b, juce::Colour) const;
    void drawRuler (juce::Graphics&, double rate) const;
    void drawStrips (juce::Graphics&, const Frame&) const;
    void drawOverlay (juce::Graphics&, const Frame&) const;
    void drawFadeCurves (juce::Graphics&, const Frame&) const;
    void drawCandidate (juce::Graphics&, const SampleState&) const;
    void drawMarkers (juce::Graphics&, const Frame&);
    void drawCrossfadeHandle (juce::Graphics&, const Frame&);
    void drawLegend (juce::Graphics&, const Frame&) const;
    void drawPlayhead (juce::Graphics&) const;

    /** Min/max envelope of frames [a, b) per pixel column, read through `sample`. */
    void drawEnvelopeColumns (juce::Graphics&, const Frame&, int strip, int64_t a, int64_t b, juce::Colour,
                              const std::function<float (int64_t)>& sample) const;

    /** Zoom by `factor` keeping the frame under x where it is. */
    void zoomAround (float x, double factor);

    Session* session;
    int32_t dragTarget = -1;
    float xfadeGrabOffset = 0.0f;
    bool regionDragging = false;
    juce::Rectangle<float> calloutBounds;
    juce::Rectangle<float> handleBounds;
    int64_t regionAnchor = 0;
    double viewStart = 0.0;
    double visibleFrames = 1.0;
    std::array<juce::Rectangle<float>, 4> flagBounds;

    // The live values of the last repaintIfLiveValuesChanged().
    bool livePlaying = false;
    double livePlayhead = 0.0;
    bool liveBypass = false;

    // Column cache and its key. The asset is watched, not owned: a weak
    // reference cannot mistake a new file at a recycled address for the old one.
    std::weak_ptr<const velmorance::AudioAsset> cachedAsset;
    double cachedViewStart = -1.0;
    double cachedVisibleFrames = -1.0;
    int32_t cachedColumnCount = 0;
    std::array<std::vector<std::pair<float, float>>, 2> columns;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Waveform)
};
} // namespace quillmere
