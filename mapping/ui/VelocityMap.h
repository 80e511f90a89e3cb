#pragma once

#include "mapping/VelocityMapGeometry.h"
#include "mapping/ui/SoundFontVelocityPreview.h"

#include <limits>
#include <vector>

namespace quillmere
{
/** The key × velocity map of the preview: one rectangle per zone of the
    sample group on show, over a key axis and a velocity axis, with a small
    keyboard underneath. A press selects a zone, a drag moves the edge under
    the pointer (the whole drag is one undo step), a right press offers the
    zone's menu, and a press on the keyboard plays the zone under that key at
    the test velocity until the button is released.

    It keeps no mapping and no layout of its own: every paint and mouse event
    reads the dialog afresh and changes the mapping only through the dialog's
    operations. */
class SoundFontVelocityPreview::VelocityMap : public juce::Component,
                                              public juce::SettableTooltipClient
{
public:
    static constexpr size_t none = std::numeric_limits<size_t>::max();

    explicit VelocityMap (SoundFontVelocityPreview& owner);

    /** The pixel layout for the component's current size and the keys the
        dialog's view shows. */
    VelocityMapGeometry geometry() const;
    KeySpan visibleKeyRange() const;
    /** Entry i's rectangle; empty when it is not on show or its ranges are
        not valid. */
    MapRect zoneBounds (size_t entry, const VelocityMapGeometry& g) const;
    /** Looks for a zone edge within reach of the point and remembers it as
        the hover handle (none when there is none). */
    void findHandle (juce::Point<float> position);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    friend struct VelocityPreviewTestAccess;

    std::vector<MapRect> allZoneBounds (const VelocityMapGeometry& g) const;
    /** The topmost (highest-index) zone of the group on show under a point. */
    size_t zoneAt (juce::Point<float> position, const VelocityMapGeometry& g) const;
    juce::String tooltipFor (juce::Point<float> position, const VelocityMapGeometry& g) const;

    void paintGrid (juce::Graphics&, const VelocityMapGeometry&) const;
    void paintLegend (juce::Graphics&, const VelocityMapGeometry&) const;
    void paintZone (juce::Graphics&, size_t entry, const VelocityMapGeometry&) const;
    void paintKeyboard (juce::Graphics&, const VelocityMapGeometry&) const;
    void paintViewNote (juce::Graphics&, const VelocityMapGeometry&) const;
    void paintHover (juce::Graphics&, const VelocityMapGeometry&) const;

    SoundFontVelocityPreview* owner = nullptr;
    size_t dragEntry = none;
    bool dragUpperEdge = false;
    bool dragVelocityAxis = false;
    bool keyHeld = false;
    bool hoverUpperEdge = false;
    bool hoverVelocityAxis = false;
    size_t hoverEntry = none;
};
} // namespace quillmere
