#pragma once

#include "mapping/ui/NordMappingPreview.h"

#include <cstdint>

namespace quillmere
{
/** The 88-key strip under the rows: the keys 21..108 in one row, each zone
    as a coloured bar with its root marked across the keys, markers over
    uncovered and doubly covered keys, and draggable zone edges. */
class NordMappingPreview::Keyboard final : public juce::Component
{
public:
    explicit Keyboard (NordMappingPreview& owner);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Left edge of key k. */
    float keyX (int64_t key) const noexcept;
    /** The key under x (21 plus whole key widths from the left margin). */
    int keyAt (float x) const noexcept;

private:
    friend struct NordMappingPreviewTestAccess;

    void pressAt (juce::Point<float> position);
    void dragTo (juce::Point<float> position);

    NordMappingPreview* owner = nullptr;
    int64_t dragRow = -1;
    bool dragHighEdge = false;
};

/** The zone colours, by row index modulo 8. */
extern const juce::Colour nordZoneColours[8];
}
