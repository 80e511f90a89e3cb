#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brumeui
{
/** Paints a card: a rounded panel with a diagonal gradient from the lifted
    surface colour to the background and a soft outline. Shared by the looks,
    the pages and the waveform views so that every card matches. */
void drawCard (juce::Graphics& g, juce::Rectangle<float> area);
} // namespace brumeui

namespace quillmere
{
using brumeui::drawCard;
}
