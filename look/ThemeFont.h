#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brumeui
{
/** The default typeface at a given height. Every painter of the program asks
    for its fonts here, so the way a font is made lives in one place. */
inline juce::Font themeFont (float height, int styleFlags = juce::Font::plain)
{
    return juce::Font (height, styleFlags);
}
} // namespace brumeui

namespace quillmere
{
using brumeui::themeFont;
}
