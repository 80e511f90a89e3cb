/*
 * Draws buttons as rounded vertical gradients and text fields as rounded boxes, with fixed colours
 * set up in the constructor. JUCE paints a button in two steps, background then text, and both
 * steps read the button's properties to choose their variant. A button without these properties
 * gets the gradient and the base look's text.
 */
#include "look/LibraryLook.h"

#include "look/Palette.h"

#include <algorithm>

namespace quillmere
{
namespace
{
// The half-pixel inset centres a 1-pixel outline inside the component: a field 100 wide gives
// edges at 0.5 and 99.5, so the stroke covers 0 to 100 and is not clipped.
juce::Rectangle<float> roundedFieldArea (int width, int height)
{
    return { 0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f };
}
} // namespace

LibraryLook::LibraryLook()
{
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF101B22u));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFF365260u));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF101B22u));
}

void LibraryLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool highlighted, bool down)
{
    // A property that was not set reads as false, so ordinary buttons go on to the gradient.
    if ((bool) button.getProperties()[tabRole])
        return;

    const juce::Rectangle<float> r (0.5f, 0.5f, (float) std::max (button.getWidth() - 1, 0),
                                    (float) std::max (button.getHeight() - 1, 0));

    const bool primary = brumeui::isPrimary (button);
    auto top = juce::Colour (primary ? 0xFF20C8E4u : 0xFF1B303Bu);
    auto bottom = juce::Colour (primary ? 0xFF08A8CEu : 0xFF101C24u);
    auto edge = juce::Colour (primary ? 0xFF54DEF1u : 0xFF365260u);

    if (highlighted)
    {
        top = top.brighter (0.1f);
        bottom = bottom.brighter (0.1f);
    }
    // This comes after the highlight step, so a pressed button is flat in the bottom colour,
    // brightened if the mouse is over it.
    if (down)
        top = bottom;

    // Fading comes last so that it acts on the final fill and edge colours alike.
    const float opacity = button.isEnabled() ? 1.0f : 0.4f;
    top = top.withMultipliedAlpha (opacity);
    bottom = bottom.withMultipliedAlpha (opacity);
    edge = edge.withMultipliedAlpha (opacity);

    g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, bottom, r.getBottom()));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (edge);
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
}

void LibraryLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto transport = button.getProperties()[transportRole].toString();
    if (transport.isEmpty())
    {
        BrumeLook::drawButtonText (g, button, highlighted, down);
        return;
    }

    const auto centre = button.getLocalBounds().toFloat().getCentre();
    g.setColour (Palette::text);
    if (transport == "stop")
    {
        g.fillRoundedRectangle (centre.x - 6.0f, centre.y - 6.0f, 12.0f, 12.0f, 1.0f);
        return;
    }

    juce::Path play;
    // The triangle reaches 5 to the left and 8 to the right of the centre, which puts its centre
    // of mass near the button's middle: (-5 - 5 + 8) / 3 is about -0.7.
    play.addTriangle (centre.x - 5.0f, centre.y - 8.0f, centre.x - 5.0f, centre.y + 8.0f, centre.x + 8.0f, centre.y);
    g.fillPath (play);
}

void LibraryLook::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (roundedFieldArea (width, height), 5.0f);
}

void LibraryLook::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Passing true also counts focus held by a child of the editor.
    const auto id = editor.hasKeyboardFocus (true) ? juce::TextEditor::focusedOutlineColourId
                                                   : juce::TextEditor::outlineColourId;
    g.setColour (editor.findColour (id));
    g.drawRoundedRectangle (roundedFieldArea (width, height), 5.0f, 1.0f);
}
} // namespace quillmere
