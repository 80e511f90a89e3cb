#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brumeui
{
/** Draws the small vector icon called `name` scaled into `area`, in `colour`.

    Known names (compared case-sensitively): "play", "stop", "folder", "wave",
    "check", "close", "loop", "settings", "reset", "upload". Any other name,
    the empty one included, draws a fallback: a circle with a vertical bar, so
    a mistyped name shows up on screen instead of leaving a blank button.

    The graphics context keeps `colour` as its current colour afterwards. */
void drawNamedIcon (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour);
} // namespace brumeui

namespace quillmere
{
using brumeui::drawNamedIcon;
}
