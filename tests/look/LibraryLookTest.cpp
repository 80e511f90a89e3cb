/*
 * Paints the library look's button backgrounds, button texts and text fields into transparent
 * images and checks single pixels against fixed colours. The two helpers call one drawing method
 * each at the button's own size, so what a test changes between two calls is the button's state or
 * the flags it passes. Properties set on a button stay set until they are removed, and later steps
 * in a test build on earlier ones.
 */
#include "look/LibraryLook.h"
#include "look/Palette.h"
#include "tests/look/LookTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using namespace looktest;

// Red goes in as the caller's base colour. No expected colour is near it, so a background that
// used it would fail.
juce::Image background (LibraryLook& look, juce::Button& b, bool highlighted, bool down)
{
    return render (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) {
        look.drawButtonBackground (g, b, juce::Colours::red, highlighted, down);
    });
}

juce::Image text (LibraryLook& look, juce::TextButton& b)
{
    return render (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) { look.drawButtonText (g, b, false, false); });
}
} // namespace

TEST (LibraryLook, ButtonColoursByRoleHoverPressAndEnablement)
{
    LibraryLook look;
    juce::TextButton button ("Export");
    button.setSize (120, 40);

    // Both samples are in the middle column, away from the corners. Row 1 lies just inside the top
    // edge and row 37 just above the bottom of the 40 rows.
    auto top = [] (const juce::Image& i) { return i.getPixelAt (60, 1); };
    auto bottom = [] (const juce::Image& i) { return i.getPixelAt (60, 37); };

    const auto plain = background (look, button, false, false);
    EXPECT_TRUE (colourNear (top (plain), juce::Colour (0xFF1B303Bu), 3));
    EXPECT_TRUE (colourNear (bottom (plain), juce::Colour (0xFF101C24u), 3));
    // Column 0 at half height is the outline, clear of the corners. The tolerance of 30 leaves
    // room for the line blending with what lies around it.
    EXPECT_TRUE (colourNear (plain.getPixelAt (0, 20), juce::Colour (0xFF365260u), 30));

    // Stays set to the end of the test, so the pressed, hovered and disabled checks below are all
    // about a primary button.
    button.getProperties().set ("primary", true);
    const auto primary = background (look, button, false, false);
    EXPECT_TRUE (colourNear (top (primary), juce::Colour (0xFF20C8E4u), 3));
    EXPECT_TRUE (colourNear (bottom (primary), juce::Colour (0xFF08A8CEu), 3));
    EXPECT_TRUE (colourNear (primary.getPixelAt (0, 20), juce::Colour (0xFF54DEF1u), 30));

    // Pressed while hovered: flat in the brightened bottom colour.
    const auto pressed = background (look, button, true, true);
    const auto flat = juce::Colour (0xFF08A8CEu).brighter (0.1f);
    EXPECT_TRUE (colourNear (top (pressed), flat, 1));
    EXPECT_TRUE (colourNear (bottom (pressed), flat, 1));

    const auto hovered = background (look, button, true, false);
    EXPECT_TRUE (colourNear (top (hovered), juce::Colour (0xFF20C8E4u).brighter (0.1f), 3));

    button.setEnabled (false);
    const auto disabled = background (look, button, false, false);
    // An alpha of 0.4 is 102 of 255. colourNear compares alpha too, so a disabled button painted
    // opaque would fail.
    EXPECT_TRUE (colourNear (top (disabled), juce::Colour (0xFF20C8E4u).withAlpha (0.4f), 3));

    button.setEnabled (true);
    // A tab has no background at all, even while it is also primary, hovered and pressed.
    button.getProperties().set ("tab", true);
    EXPECT_FALSE (anyInk (background (look, button, true, true), button.getLocalBounds()));
}

TEST (LibraryLook, TransportButtonsShowOnlyTheirSymbol)
{
    LibraryLook look;
    juce::TextButton button ("Play");
    button.setSize (40, 30);
    // Centre (20, 15). The stop square covers (14..26, 9..21); the play triangle is narrow at its right tip.
    button.getProperties().set ("transport", "play");
    const auto play = text (look, button);
    EXPECT_EQ (play.getPixelAt (17, 15), Palette::text);
    // This pixel is inside the stop square but outside the play triangle, so it tells the two
    // symbols apart.
    EXPECT_EQ (play.getPixelAt (25, 10).getAlpha(), 0);

    button.setButtonText ("Some text");
    EXPECT_TRUE (sameImage (text (look, button), play));

    button.getProperties().set ("transport", "stop");
    const auto stop = text (look, button);
    EXPECT_EQ (stop.getPixelAt (25, 10), Palette::text);
    EXPECT_EQ (stop.getPixelAt (17, 15), Palette::text);
    // The rectangle covers columns 14 to 25 and rows 9 to 20; the right and bottom edges are
    // exclusive.
    EXPECT_FALSE (anyInkOutside (stop, { 14, 9, 12, 12 }));

    // Without a transport role the program look draws the text (and its roles).
    button.getProperties().remove ("transport");
    button.getProperties().set ("icon", "stop");
    BrumeLook program;
    const auto viaProgram = render (40, 30, [&] (juce::Graphics& g) { program.drawButtonText (g, button, false, false); });
    EXPECT_TRUE (sameImage (text (look, button), viaProgram));
}

TEST (LibraryLook, TextEditorsAreRoundedFieldsWithFocusOutline)
{
    LibraryLook look;
    juce::TextEditor editor;
    // Colours looked up through the editor now come from this look.
    editor.setLookAndFeel (&look);
    editor.setSize (160, 26);

    const auto image = render (160, 26, [&] (juce::Graphics& g) {
        look.fillTextEditorBackground (g, 160, 26, editor);
        look.drawTextEditorOutline (g, 160, 26, editor);
    });
    EXPECT_EQ (image.getPixelAt (80, 13), juce::Colour (0xFF101B22u));
    EXPECT_TRUE (colourNear (image.getPixelAt (80, 0), juce::Colour (0xFF365260u), 30));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0); // rounded corner

    // Declared after the editor and so destroyed before it, while the editor can still be taken
    // out of the window.
    Focused focus (editor);
    ASSERT_TRUE (focus.ok());
    // Only the outline is drawn here, so no field fill lies beneath the sampled pixel.
    const auto focused = render (160, 26, [&] (juce::Graphics& g) { look.drawTextEditorOutline (g, 160, 26, editor); });
    EXPECT_TRUE (colourNear (focused.getPixelAt (80, 0), Palette::accent, 70));

    editor.setLookAndFeel (nullptr);
}
} // namespace quillmere
