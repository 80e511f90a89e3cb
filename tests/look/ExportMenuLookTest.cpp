/*
 * Checks the sizes, popup options and pixels that ExportMenuLook gives its menu. No menu is
 * opened: sizes and options are asked for directly, and rows are drawn off-screen and probed at
 * positions worked out from the row rectangle, which is inset by 6 across and 2 down. Badges
 * depend on the item's text alone, so the tests select them by passing target names.
 */
#include "look/ExportMenuLook.h"
#include "look/Palette.h"
#include "tests/look/LookTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using namespace looktest;

// Colour expected of the Yamaha target's badge, where the Nord one uses the accent.
const juce::Colour amber { 0xFFE9AF60u };

// Draws one 36-high menu row that is neither a separator nor the parent of a submenu; the defaults
// give an active row without highlight or tick.
juce::Image item (ExportMenuLook& look, const juce::String& text, int width = 340, bool active = true,
                  bool highlighted = false, bool ticked = false)
{
    return render (width, 36, [&] (juce::Graphics& g) {
        look.drawPopupMenuItem (g, { 0, 0, width, 36 }, false, active, highlighted, ticked, false, text, {}, nullptr,
                                nullptr);
    });
}
} // namespace

TEST (ExportMenuLook, ItemSizesAndComboBoxPopupOptions)
{
    ExportMenuLook look;
    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize ("Nord Sample Editor", false, 20, w, h);
    // Width and height are fixed: the standard height of 20 passed in has no effect, and a
    // separator gets 9 instead of 36.
    EXPECT_EQ (w, 340);
    EXPECT_EQ (h, 36);
    look.getIdealPopupMenuItemSize ({}, true, 20, w, h);
    EXPECT_EQ (w, 340);
    EXPECT_EQ (h, 9);

    juce::ComboBox box;
    box.setSize (260, 30);
    box.addItem ("WAV / AIFF", 1);
    box.addItem ("Nord Sample Editor", 2);
    box.setSelectedId (2, juce::dontSendNotification);
    juce::Label label;
    // The label is narrower than the box, so the minimum width of 260 below can only come from the
    // box.
    label.setSize (200, 20);

    const auto options = look.getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getTargetComponent(), &box);
    EXPECT_EQ (options.getItemThatMustBeVisible(), 2);
    EXPECT_EQ (options.getInitiallySelectedItemId(), 2);
    EXPECT_EQ (options.getMinimumWidth(), 260);
    EXPECT_EQ (options.getMaximumNumColumns(), 1);
    EXPECT_EQ (options.getStandardItemHeight(), 36);
}

TEST (ExportMenuLook, BadgesMarkTheVerifiedAndExperimentalTargetsOnly)
{
    ExportMenuLook look;
    // r = (6, 2, 328, 32); the text area ends at 324, so the badge strip is the last 65 or 91 pixels.
    const auto nord = item (look, "Nord Sample Editor");
    // The 65-wide badge ends with the text area, so it starts at 324 - 65 = 259; the Yamaha one
    // starts at 324 - 91 = 233.
    EXPECT_TRUE (containsColour (nord, { 259, 8, 65, 20 }, Palette::accent, 30));
    EXPECT_TRUE (colourNear (nord.getPixelAt (262, 18), Palette::accent.withAlpha (0.1f), 6));

    const auto yamaha = item (look, "Yamaha MONTAGE / MODX");
    EXPECT_TRUE (containsColour (yamaha, { 233, 8, 91, 20 }, amber, 30));
    EXPECT_FALSE (containsColour (yamaha, { 233, 8, 91, 20 }, Palette::accent, 30));

    const auto other = item (look, "SoundFont 2");
    // The name itself ends before x 200, so any ink to the right of that would be a badge.
    EXPECT_FALSE (anyInk (other, { 200, 0, 140, 36 }));
    EXPECT_TRUE (containsColour (other, { 31, 0, 100, 36 }, Palette::text, 30));

    // Badge names are matched exactly.
    EXPECT_FALSE (anyInk (item (look, "nord sample editor"), { 259, 8, 65, 20 }));
}

TEST (ExportMenuLook, NarrowItemKeepsTheFullBadgeCentredOnWhatIsLeft)
{
    ExportMenuLook look;
    // Width 80: r = (6, 2, 68, 32); text area x 31, width 33; badge x = 31 + (33 - 65) / 2 = 15, 65 wide.
    const auto image = item (look, "Nord Sample Editor", 80);
    // The badge covers x 15 to 79. Pixel 17 is just inside it and pixel 12 just outside, while the
    // strip from x 70 shows that it is not cut off at the text area's end, 31 + 33 = 64.
    EXPECT_TRUE (colourNear (image.getPixelAt (17, 18), Palette::accent.withAlpha (0.1f), 6));
    EXPECT_EQ (image.getPixelAt (12, 18).getAlpha(), 0);
    EXPECT_TRUE (anyInk (image, { 70, 8, 10, 20 }));
}

TEST (ExportMenuLook, HighlightTickAndInactiveText)
{
    ExportMenuLook look;
    const auto plain = item (look, "SoundFont 2");
    // Pixel (10, 18) is inside the row but left of both the tick and the text, so only a highlight
    // can colour it.
    EXPECT_EQ (plain.getPixelAt (10, 18).getAlpha(), 0);
    EXPECT_TRUE (colourNear (item (look, "SoundFont 2", 340, true, true).getPixelAt (10, 18),
                             Palette::accent.withAlpha (0.13f), 6));
    // An inactive row shows no highlight even when the flag is set.
    EXPECT_EQ (item (look, "SoundFont 2", 340, false, true).getPixelAt (10, 18).getAlpha(), 0);

    // Tick: a 6 x 6 dot at (6 + 8, 2 + 16 - 3).
    EXPECT_EQ (item (look, "SoundFont 2", 340, true, false, true).getPixelAt (17, 18), Palette::accent);
    EXPECT_EQ (plain.getPixelAt (17, 18).getAlpha(), 0);

    // Returns the highest alpha between x 31 and 199, which is the text's opacity, since fully
    // covered pixels outweigh the softened edges.
    auto strongestText = [] (const juce::Image& i) {
        int most = 0;
        for (int y = 0; y < i.getHeight(); ++y)
            for (int x = 31; x < 200; ++x)
                most = std::max (most, (int) i.getPixelAt (x, y).getAlpha());
        return most;
    };
    EXPECT_EQ (strongestText (plain), 255);
    // Inactive text is drawn at 0.45 opacity: 0.45 x 255 is about 115.
    EXPECT_NEAR (strongestText (item (look, "SoundFont 2", 340, false)), 115, 2);
}

TEST (ExportMenuLook, SeparatorAndBackground)
{
    ExportMenuLook look;
    // The active, highlighted and ticked flags and a text are all passed, yet the separator flag
    // must win and leave a single line.
    const auto separator = render (340, 9, [&] (juce::Graphics& g) {
        look.drawPopupMenuItem (g, { 0, 0, 340, 9 }, true, true, true, true, false, "ignored", {}, nullptr, nullptr);
    });
    EXPECT_TRUE (colourNear (separator.getPixelAt (100, 4), Palette::textDim.withAlpha (0.2f), 1));
    EXPECT_FALSE (anyInkOutside (separator, { 12, 4, 316, 1 }));

    const auto menu = render (200, 100, [&] (juce::Graphics& g) { look.drawPopupMenuBackground (g, 200, 100); });
    EXPECT_EQ (menu.getPixelAt (50, 50), Palette::surface);
    // The border is translucent over the surface, so the expected colour is computed by the same
    // overlay.
    EXPECT_TRUE (colourNear (menu.getPixelAt (0, 50), Palette::surface.overlaidWith (Palette::textDim.withAlpha (0.3f)), 1));
    EXPECT_TRUE (colourNear (menu.getPixelAt (199, 99), Palette::surface.overlaidWith (Palette::textDim.withAlpha (0.3f)), 1));
}
} // namespace quillmere
