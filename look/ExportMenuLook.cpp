/*
 * Paints a combo box popup with rows of one fixed size and puts a coloured badge at the right of
 * the rows whose text names a known target. JUCE asks for the options and row sizes while it
 * builds the menu, then calls the two paint methods to draw it. A row is built up in order:
 * highlight, tick dot, badge, and last the text in whatever width the badge has left.
 */
#include "look/ExportMenuLook.h"

#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <algorithm>

namespace quillmere
{
namespace
{
struct Badge
{
    // Null means that the item has no badge; the row painter tests this before it uses the other
    // two fields.
    const char* word = nullptr;
    int width = 0;
    juce::Colour colour;
};

// The match is case-sensitive and on the whole text, so an item whose wording changes gets the
// empty badge.
Badge badgeFor (const juce::String& item)
{
    if (item == "Nord Sample Editor")
        return { "Verified", 65, Palette::accent };
    if (item == "Yamaha MONTAGE / MODX")
        return { "Experimental", 91, juce::Colour (0xFFE9AF60u) };
    return {};
}
} // namespace

void ExportMenuLook::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (Palette::surface);
    g.setColour (Palette::textDim.withAlpha (0.3f));
    g.drawRect (0, 0, width, height, 1);
}

void ExportMenuLook::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                        bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                        bool, const juce::String& text, const juce::String&,
                                        const juce::Drawable*, const juce::Colour*)
{
    if (isSeparator)
    {
        g.setColour (Palette::textDim.withAlpha (0.2f));
        g.fillRect (area.reduced (12, 4));
        return;
    }

    const auto r = area.reduced (6, 2);
    // An inactive row gets no highlight under the mouse, and its text is drawn fainter further
    // down.
    if (isHighlighted && isActive)
    {
        g.setColour (Palette::accent.withAlpha (0.13f));
        g.fillRoundedRectangle (r.toFloat(), 4.0f);
    }

    if (isTicked)
    {
        g.setColour (Palette::accent);
        g.fillEllipse ((float) (r.getX() + 8), (float) (r.getY() + r.getHeight() / 2 - 3), 6.0f, 6.0f);
    }

    // A row 340 wide leaves r 328 wide and the text 328 - 25 - 10 = 293. The clamps keep the width
    // from going negative in a very narrow menu.
    juce::Rectangle<int> textArea (r.getX() + 25, r.getY(),
                                   std::max (std::max (r.getWidth() - 25, 0) - 10, 0), r.getHeight());

    const auto badge = badgeFor (text);
    if (badge.word != nullptr)
    {
        // The badge takes its strip before the text is drawn, so a long text is shortened instead
        // of running under it: 293 - 91 - 8 leaves 194.
        const int stripWidth = std::min (textArea.getWidth(), badge.width);
        const auto strip = textArea.removeFromRight (stripWidth);
        // The badge keeps its size even when the strip is narrower: it is centred on the strip.
        const juce::Rectangle<int> box (strip.getX() + (stripWidth - badge.width) / 2,
                                        r.getY() + (r.getHeight() - 20) / 2, badge.width, 20);
        g.setColour (badge.colour.withAlpha (0.1f));
        g.fillRoundedRectangle (box.toFloat(), 4.0f);
        g.setColour (badge.colour);
        g.setFont (themeFont (11.0f));
        g.drawText (badge.word, box, juce::Justification::centred, true);
        textArea.removeFromRight (std::min (8, textArea.getWidth()));
    }

    g.setColour (Palette::text.withAlpha (isActive ? 1.0f : 0.45f));
    g.setFont (themeFont (13.0f));
    g.drawText (text, textArea, juce::Justification::centredLeft, true);
}

void ExportMenuLook::getIdealPopupMenuItemSize (const juce::String&, bool isSeparator, int,
                                                int& idealWidth, int& idealHeight)
{
    idealWidth = itemWidth;
    idealHeight = isSeparator ? separatorHeight : itemHeight;
}

juce::PopupMenu::Options ExportMenuLook::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withItemThatMustBeVisible (box.getSelectedId())
        .withInitiallySelectedItem (box.getSelectedId())
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (itemHeight);
}
} // namespace quillmere
