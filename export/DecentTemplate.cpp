/*
 * Paints a preset's panel picture from a design and holds the design shared between exports.
 * Painting runs from back to front, each layer covering what lies under it: colour, background
 * picture, logo, then the texts. Positions are fixed pixels for an 812 x 240 panel, so a change of
 * size means moving them too.
 */
#include "export/DecentTemplate.h"

namespace quillmere
{
DecentTemplate sharedDecentTemplate;

juce::Image renderDecentTemplate (const DecentTemplate& design, const juce::String& instrumentName)
{
    juce::Image image (juce::Image::ARGB, decentArtworkWidth, decentArtworkHeight, true);
    juce::Graphics g (image);

    g.fillAll (design.background);

    if (design.backgroundImage.isValid())
        g.drawImage (design.backgroundImage,
                     juce::Rectangle<float> (0.0f, 0.0f, (float) decentArtworkWidth, (float) decentArtworkHeight),
                     juce::RectanglePlacement::fillDestination);

    // The logo's box starts at x = 628, so the title is narrowed to end at 24 + 580 = 604; without
    // a logo it may run to 788.
    const bool hasLogo = design.logo.isValid();
    if (hasLogo)
        g.drawImage (design.logo, juce::Rectangle<float> (628.0f, 24.0f, 160.0f, 100.0f),
                     juce::RectanglePlacement::centred);

    g.setColour (design.text);
    g.setFont (juce::Font (30.0f));
    g.drawFittedText (design.title.isNotEmpty() ? design.title : instrumentName,
                      juce::Rectangle<int> (24, 26, hasLogo ? 580 : 764, 68),
                      juce::Justification::centredLeft, 2, 0.0f);

    g.setFont (juce::Font (16.0f));
    g.drawFittedText (design.description, juce::Rectangle<int> (24, 108, 764, 72),
                      juce::Justification::topLeft, 3, 0.0f);

    g.setColour (design.accent);
    g.setFont (juce::Font (13.0f));
    g.drawFittedText (design.credit, juce::Rectangle<int> (24, 202, 764, 22),
                      juce::Justification::centredLeft, 1, 0.0f);

    return image;
}
}
