#pragma once

#include "look/ThemeFont.h"

#include <juce_graphics/juce_graphics.h>

namespace quillmere
{
/** One line of dialog text: left-aligned and vertically centred in `area`,
    squeezed horizontally down to `minimumScale` before it is cut. */
inline void paintTextLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                           float height, float minimumScale = 0.75f)
{
    g.setColour (colour);
    g.setFont (themeFont (height));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1, minimumScale);
}
}
