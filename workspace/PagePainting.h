#pragma once

#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace quillmere::pagepaint
{
// The fixed colours of the Multisamples page beside the theme's.
inline const juce::Colour selection { 0xFF073B4Cu };
inline const juce::Colour amber { 0xFFEDBC73u }; // crossfades and duplicate warnings
inline const juce::Colour green { 0xFF65DD93u }; // exported
inline const juce::Colour red { 0xFFFF7B87u };   // errors

/** One line of text in the page's typeface; it ends with an ellipsis when it
    does not fit. */
inline void text (juce::Graphics& g, const juce::String& s, int x, int y, int w, int h, juce::Colour colour,
                  float height, juce::Justification justification = juce::Justification::centredLeft)
{
    g.setColour (colour);
    g.setFont (themeFont (height));
    g.drawText (s, x, y, w, h, justification, true);
}

inline juce::String utf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.c_str());
}
} // namespace quillmere::pagepaint
