/*
 * Paints the program's controls in two layers. The brumeui look draws the common shapes, and the
 * quillmere look derived from it handles a few special button faces and the file rows, passing
 * other button text back to its base. What a button looks like is decided at paint time from its
 * component properties, its toggle state and, in one case, its parent slider, so nothing is cached
 * here. A button's background is painted separately from its text, and both must agree on the drop
 * area role.
 */
#include "look/BrumeLook.h"

#include "look/Cards.h"
#include "look/NamedIcons.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <algorithm>

namespace brumeui
{
namespace
{
const juce::Colour sliderThumb { 0xFF53DDF7u };

// Moves the outline to pixel centres so that a one-pixel stroke covers whole pixels. A 100 by 30
// button gives 0.5, 0.5, 99, 29, and the stroke then reaches exactly from 0 to 100. An empty
// component gives size 0 rather than -1.
juce::Rectangle<float> halfPixelInset (const juce::Component& c)
{
    return { 0.5f, 0.5f, (float) std::max (c.getWidth() - 1, 0), (float) std::max (c.getHeight() - 1, 0) };
}

juce::PathStrokeType thinStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
}
} // namespace

// Scales the height by the ratio of available to needed width. At height 14, minimum 12 and width
// 100, a text needing 110 gets about 12.7; one needing 140 would get 10 and is held at 12, so it
// is still too wide and the caller must squash or cut it.
juce::Font fittedFont (const juce::String& text, float height, float minimumHeight, float width)
{
    auto font = themeFont (height);
    const float needed = font.getStringWidthFloat (text);
    if (needed > width && needed > 0.0f)
        font = themeFont (std::max (minimumHeight, height * width / needed));
    return font;
}

bool isPrimary (const juce::Component& c)
{
    // A property that was never set reads as a void var, which converts to false, so controls
    // without a role need no setup.
    return (bool) c.getProperties()[LookRole::primary];
}

bool isDropArea (const juce::Component& c)
{
    return (bool) c.getProperties()[LookRole::dropArea];
}

juce::String iconName (const juce::Component& c)
{
    // Without the property this is an empty string, which drawButtonText takes as no icon.
    return c.getProperties()[LookRole::icon].toString();
}

// These are defaults for widgets that look their colours up by id; a colour set on a single
// component still takes precedence over them.
BrumeLook::BrumeLook()
{
    setColour (juce::TextEditor::backgroundColourId, Palette::background);
    setColour (juce::TextEditor::textColourId, Palette::text);
    setColour (juce::TextEditor::outlineColourId, Palette::outline.withAlpha (0.55f));
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::Label::textColourId, Palette::text);
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    setColour (juce::Slider::textBoxBackgroundColourId, Palette::background);
    setColour (juce::Slider::textBoxOutlineColourId, Palette::outline);
    setColour (juce::PopupMenu::backgroundColourId, Palette::surface);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::panel);
}

// The colour JUCE passes in is ignored, so setting a button's own background colour has no effect
// under this look. The fill depends on role, toggle state and mouse state alone.
void BrumeLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                      bool highlighted, bool down)
{
    const auto r = halfPixelInset (button);

    if (isDropArea (button))
    {
        drawCard (g, r);
        // Keyboard focus counts like hovering, so the drop area can be found without a mouse. A
        // disabled one shows just the plain card.
        const bool engaged = highlighted || down || button.hasKeyboardFocus (true);
        if (! button.isEnabled() || ! engaged)
            return;

        g.setColour (Palette::accent.withAlpha (down ? 0.12f : 0.06f));
        g.fillRoundedRectangle (r, 8.0f);
        g.setColour (Palette::accent.withAlpha (0.75f));
        g.drawRoundedRectangle (r, 8.0f, 1.0f);
        return;
    }

    const bool emphasised = isPrimary (button) || button.getToggleState();
    auto base = emphasised ? Palette::primaryFill : Palette::panel;
    // The adjustments build on one another: a pressed button under the mouse is first brightened,
    // then darkened. Fading comes last, so it applies to whichever colour resulted.
    if (highlighted)
        base = base.brighter (0.17f);
    if (down)
        base = base.darker (0.2f);
    if (! button.isEnabled())
        base = base.withMultipliedAlpha (0.4f);

    g.setGradientFill (juce::ColourGradient::vertical (base, r.getY(), base.darker (0.3f), r.getBottom()));
    g.fillRoundedRectangle (r, 5.0f);

    const auto edge = emphasised ? Palette::accent : Palette::outline;
    g.setColour (edge.withAlpha (button.isEnabled() ? 0.9f : 0.45f));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
}

void BrumeLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool enabled = button.isEnabled();
    const auto textColour = enabled ? Palette::text : Palette::textDim.withAlpha (0.48f);
    // Ten pixels stay free on each side, so a button 100 wide leaves 80 for text. An icon fills x
    // 13 to 31 and takes 30 more off the left, which makes the text start at 40 and centre in the
    // remaining 50.
    juce::Rectangle<int> textArea (10, 0, std::max (button.getWidth() - 20, 0), button.getHeight());

    const auto icon = iconName (button);
    if (icon.isNotEmpty())
    {
        // On a primary button the icon sits on the blue fill, where accent would vanish.
        const auto iconColour = isPrimary (button) ? textColour : Palette::accent.withAlpha (enabled ? 1.0f : 0.4f);
        drawNamedIcon (g, icon, { 13.0f, (float) (button.getHeight() / 2 - 9), 18.0f, 18.0f }, iconColour);
        textArea.removeFromLeft (std::min (30, textArea.getWidth()));
    }

    g.setColour (textColour);
    g.setFont (themeFont (button.getHeight() < 36 ? 12.0f : 14.0f));
    g.drawText (button.getButtonText(), textArea, juce::Justification::centred, true);
}

void BrumeLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    // The box is 14 pixels square and centred vertically: at height 24 it spans 5 to 19. The 10 by
    // 8 tick is offset by 2 and 3 pixels to sit in its middle, and the label starts 6 pixels right
    // of the box.
    const int boxTop = button.getHeight() / 2 - 7;

    g.setColour (on ? Palette::accent : Palette::panel);
    g.fillRoundedRectangle (2.0f, (float) boxTop, 14.0f, 14.0f, 2.0f);
    if (on)
        drawNamedIcon (g, "check", { 4.0f, (float) (boxTop + 3), 10.0f, 8.0f }, Palette::text);

    g.setColour (Palette::text);
    g.setFont (themeFont (11.5f));
    g.drawText (button.getButtonText(),
                juce::Rectangle<int> (22, 0, std::max (button.getWidth() - 22, 0), button.getHeight()),
                juce::Justification::centredLeft, true);
}

void BrumeLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                              juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (Palette::background);
    g.fillRoundedRectangle (r, 3.0f);
    // A box whose owner set its own outline colour (a red mark on a wrong
    // entry) keeps it even while focused.
    const bool marked = box.isColourSpecified (juce::ComboBox::outlineColourId)
                     && box.findColour (juce::ComboBox::outlineColourId) != Palette::outline;
    // The order is mark, focus, plain outline. A box explicitly set to the plain outline colour
    // does not count as marked, so an owner can clear a mark that way and the focus colour shows
    // again.
    g.setColour (marked ? box.findColour (juce::ComboBox::outlineColourId)
                        : (box.hasKeyboardFocus (true) ? Palette::accent : Palette::outline));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    // The arrow is placed from the right edge, not from the button rectangle JUCE supplies. In a
    // box of 120 by 28 it runs from (100, 12) down to (105, 17) and up to (110, 12).
    const float h2 = (float) (height / 2);
    const float w = (float) width;
    juce::Path arrow;
    arrow.startNewSubPath (w - 20.0f, h2 - 2.0f);
    arrow.lineTo (w - 15.0f, h2 + 3.0f);
    arrow.lineTo (w - 10.0f, h2 - 2.0f);
    g.setColour (Palette::textDim);
    g.strokePath (arrow, thinStroke (1.3f));
}

juce::Font BrumeLook::getComboBoxFont (juce::ComboBox&)
{
    return themeFont (13.0f);
}

// The style and the minimum and maximum positions are ignored: each slider is drawn as a
// horizontal bar with one thumb. sliderPos is a pixel position, so with x 10 and sliderPos 60 the
// accent part is 50 wide. The thumb is painted last to cover the end of that part.
void BrumeLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                  float sliderPos, float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float) y + (float) height * 0.5f;
    const float alpha = slider.isEnabled() ? 1.0f : 0.35f;
    const float left = (float) x;

    g.setColour (Palette::outline.withAlpha (alpha));
    g.fillRoundedRectangle (left, cy - 2.0f, (float) width, 4.0f, 2.0f);

    g.setColour (Palette::accent.withAlpha (alpha));
    g.fillRoundedRectangle (left, cy - 2.0f, std::max (sliderPos - left, 0.0f), 4.0f, 2.0f);

    g.setColour (sliderThumb.withAlpha (alpha));
    g.fillEllipse (sliderPos - 7.0f, cy - 7.0f, 14.0f, 14.0f);
}
} // namespace brumeui

namespace quillmere
{
namespace
{
// The step buttons are recognised by their parent, a slider whose component name contains this
// text. Renaming that slider makes its buttons fall back to the ordinary face.
bool isNormalizeStepButton (const juce::Component& button)
{
    const auto* slider = dynamic_cast<const juce::Slider*> (button.getParentComponent());
    return slider != nullptr && slider->getName().contains ("Normalize target");
}

juce::Colour buttonTextColour (bool enabled, float disabledAlpha)
{
    return enabled ? Palette::text : Palette::textDim.withAlpha (disabledAlpha);
}

void drawScissorsButtonText (juce::Graphics& g, juce::TextButton& button)
{
    const bool enabled = button.isEnabled();
    // The scissors are mirrored about this centre line. At height 40 it is 20, the rings span 10
    // to 17 and 23 to 30, and the blades cross between x 23 and 37, clear of the label that starts
    // at 45.
    const float c = (float) button.getHeight() * 0.5f;

    g.setColour (Palette::accent.withAlpha (enabled ? 1.0f : 0.4f));
    g.drawEllipse (17.0f, c - 10.0f, 7.0f, 7.0f, 1.4f);
    g.drawEllipse (17.0f, c + 3.0f, 7.0f, 7.0f, 1.4f);
    g.drawLine (23.0f, c - 5.0f, 37.0f, c + 10.0f, 1.4f);
    g.drawLine (23.0f, c + 5.0f, 37.0f, c - 10.0f, 1.4f);

    // A label too long for the button first shrinks and narrows a little, so
    // that "Remove Silence..." reads whole on the editor's button; only then is it cut.
    const juce::Rectangle<int> area (45, 0, std::max (button.getWidth() - 55, 0), button.getHeight());
    g.setColour (buttonTextColour (enabled, 0.48f));
    // For example, a label needing 130 at height 14 in an area of 100 is held at height 12, where
    // it needs about 111. Squashing it to 0.9 then makes it fit, which is within the 0.85 limit.
    g.setFont (brumeui::fittedFont (button.getButtonText(), 14.0f, 12.0f, (float) area.getWidth()));
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, brumeui::minimumTextSquash);
}

void drawDropZoneText (juce::Graphics& g, const juce::TextButton& button)
{
    const int width = button.getWidth();
    const int height = button.getHeight();
    const int lineWidth = std::max (width - 16, 0);
    // The icon and the two upper lines hang from this point, while the format line is fixed to the
    // bottom edge. At height 150 it is 40.5, so the lines start at 64 and 89 and the last one at
    // 120.
    const float f = (float) height * 0.27f;

    drawNamedIcon (g, "upload", { (float) width * 0.5f - 17.0f, f - 17.0f, 34.0f, 34.0f }, Palette::textDim);

    g.setFont (themeFont (13.0f));
    g.setColour (Palette::text);
    g.drawText ("Drag & drop audio files here", juce::Rectangle<int> (8, (int) (f + 24.0f), lineWidth, 23),
                juce::Justification::centred, true);
    g.setColour (Palette::accent);
    g.drawText ("or click to browse", juce::Rectangle<int> (8, (int) (f + 49.0f), lineWidth, 23),
                juce::Justification::centred, true);

    g.setFont (themeFont (11.0f));
    g.setColour (Palette::textDim);
    g.drawText ("WAV / AIFF / AIFF-C", juce::Rectangle<int> (8, height - 30, lineWidth, 20),
                juce::Justification::centred, true);
}
} // namespace

// The first match wins: step button, then scissors, then drop area. A button with both the cut
// icon and the drop area role therefore gets the scissors face.
void BrumeLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (isNormalizeStepButton (button))
    {
        g.setColour (buttonTextColour (button.isEnabled(), 0.5f));
        g.setFont (themeFont (12.0f));
        g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    if (brumeui::iconName (button) == "cut")
    {
        drawScissorsButtonText (g, button);
        return;
    }

    if (brumeui::isDropArea (button))
    {
        drawDropZoneText (g, button);
        return;
    }

    // The qualified name is needed to reach the base version; an unqualified call would enter this
    // method again without end.
    brumeui::BrumeLook::drawButtonText (g, button, highlighted, down);
}

void BrumeLook::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                    const juce::String& filename, juce::Image*, const juce::String&,
                                    const juce::String&, bool isDirectory, bool isItemSelected, int,
                                    juce::DirectoryContentsDisplayComponent&)
{
    // Only a selected row gets a fill, and a translucent one, so the background behind the rows
    // stays visible. The supplied icon, size and date are not drawn.
    if (isItemSelected)
    {
        g.setColour (Palette::accent.withAlpha (0.15f));
        g.fillRect (0, 0, width, height);
    }

    drawNamedIcon (g, isDirectory ? "folder" : "wave", { 4.0f, (float) height * 0.5f - 7.0f, 15.0f, 14.0f },
                   Palette::textDim);

    g.setColour (isItemSelected ? Palette::text : Palette::textDim);
    g.setFont (themeFont (12.0f));
    g.drawText (filename, juce::Rectangle<int> (27, 0, std::max (width - 29, 0), height),
                juce::Justification::centredLeft, true);
}
} // namespace quillmere
