/*
 * Draws the rounded card used as a background: a diagonal gradient from a lightened surface colour
 * at the top left to the background colour at the bottom right, with a translucent outline on top.
 */
#include "look/Cards.h"

#include "look/Palette.h"

#include <algorithm>

namespace brumeui
{
void drawCard (juce::Graphics& g, juce::Rectangle<float> area)
{
    constexpr float corner = 8.0f;

    g.setGradientFill (juce::ColourGradient (Palette::surface.brighter (0.06f), area.getTopLeft(),
                                             Palette::background, area.getBottomRight(), false));
    g.fillRoundedRectangle (area, corner);

    // Half a pixel in, so the one-pixel outline lands on whole pixels.
    const juce::Rectangle<float> edge (area.getX() + 0.5f, area.getY() + 0.5f,
                                       std::max (area.getWidth() - 1.0f, 0.0f),
                                       std::max (area.getHeight() - 1.0f, 0.0f));
    // The outline follows the fill, which would otherwise cover it.
    g.setColour (Palette::outline.withAlpha (0.75f));
    g.drawRoundedRectangle (edge, corner, 1.0f);
}
} // namespace brumeui
