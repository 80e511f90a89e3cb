/*
 * Pins the theme at three levels: the palette constants themselves, the colours that the looks
 * hand out for JUCE colour ids, and the pixels drawCard produces from them. The first test
 * compares with literal numbers, and most of the later checks compare with the constants. A
 * changed theme colour therefore shows up in the first test, while a look that stops using the
 * theme shows up in the second.
 */
#include "look/BrumeLook.h"
#include "look/Cards.h"
#include "look/EditorPalette.h"
#include "look/ExportMenuLook.h"
#include "look/LibraryLook.h"
#include "look/Palette.h"
#include "tests/look/LookTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere
{
using namespace looktest;

TEST (Palette, ThemeColours)
{
    // The expected value is a plain ARGB number, not another constant, so a change to the palette
    // cannot pass unnoticed.
    struct Case { const char* name; juce::Colour actual; juce::uint32 argb; };
    const Case cases[] = {
        { "background", Palette::background, 0xFF04141D },
        { "surface", Palette::surface, 0xFF061C27 },
        { "panel", Palette::panel, 0xFF0C2938 },
        { "outline", Palette::outline, 0xFF305667 },
        { "text", Palette::text, 0xFFECF6FF },
        { "textDim", Palette::textDim, 0xFF91B3C8 },
        { "accent", Palette::accent, 0xFF00C8EE },
        { "editor text", EditorPalette::text, 0xFFEDF5FA },
        { "editor field", EditorPalette::field, 0xFF0D202B },
        { "editor background", EditorPalette::background, 0xFF08151E },
        { "editor accent", EditorPalette::accent, 0xFF16C8EF },
        { "editor button", EditorPalette::button, 0xFF102A36 },
        { "editor textDim", EditorPalette::textDim, 0xFF8FA9B9 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual.getARGB(), c.argb) << c.name;
}

TEST (Palette, FamilyLookSetsTheThemeColourIds)
{
    struct Case { int id; juce::Colour colour; };
    // Expected values for the three looks below. The text editor's outline is the one entry with a
    // reduced alpha.
    const Case cases[] = {
        { juce::TextEditor::backgroundColourId, Palette::background },
        { juce::TextEditor::textColourId, Palette::text },
        { juce::TextEditor::outlineColourId, Palette::outline.withAlpha (0.55f) },
        { juce::TextEditor::focusedOutlineColourId, Palette::accent },
        { juce::ComboBox::textColourId, Palette::text },
        { juce::Label::textColourId, Palette::text },
        { juce::Slider::textBoxTextColourId, Palette::text },
        { juce::Slider::textBoxBackgroundColourId, Palette::background },
        { juce::Slider::textBoxOutlineColourId, Palette::outline },
        { juce::PopupMenu::backgroundColourId, Palette::surface },
        { juce::PopupMenu::textColourId, Palette::text },
        { juce::PopupMenu::highlightedBackgroundColourId, Palette::panel },
    };

    // Two different classes share the name BrumeLook: this one from brumeui and the one in this
    // namespace. Both must give the same colours, and so must the export menu look.
    brumeui::BrumeLook family;
    BrumeLook program;
    ExportMenuLook exportMenu;
    for (const auto& c : cases)
    {
        // std::hex prints the id in the form in which JUCE's headers define it.
        EXPECT_EQ (family.findColour (c.id), c.colour) << std::hex << c.id;
        EXPECT_EQ (program.findColour (c.id), c.colour) << std::hex << c.id;
        EXPECT_EQ (exportMenu.findColour (c.id), c.colour) << std::hex << c.id;
    }
    // 0.55 * 255 is 140.25, which becomes 140. This fixes the actual strength of the outline
    // expected in the table above.
    EXPECT_EQ (Palette::outline.withAlpha (0.55f).getAlpha(), 140);

    // The library look changes its text fields and combo boxes only.
    LibraryLook library;
    // The fields use literals of their own, while the last two checks of this test show that the
    // focus outline and the popup menu keep the theme's colours.
    EXPECT_EQ (library.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xFF101B22u);
    EXPECT_EQ (library.findColour (juce::TextEditor::outlineColourId).getARGB(), 0xFF365260u);
    EXPECT_EQ (library.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0xFF101B22u);
    EXPECT_EQ (library.findColour (juce::TextEditor::focusedOutlineColourId), Palette::accent);
    EXPECT_EQ (library.findColour (juce::PopupMenu::backgroundColourId), Palette::surface);
}

TEST (Palette, CardRunsFromLiftedSurfaceToBackgroundInsideAnOutline)
{
    const auto card = render (200, 100, [] (juce::Graphics& g) { drawCard (g, { 0.0f, 0.0f, 200.0f, 100.0f }); });

    // The gradient runs along the diagonal, so sample well inside, away from the outline.
    const auto nearTopLeft = card.getPixelAt (6, 6);
    // Mirrors the first sample: both lie 6 pixels in from their corner of the 200 x 100 card. The
    // tolerance of 3 covers the short stretch of gradient before each point.
    const auto nearBottomRight = card.getPixelAt (193, 93);
    EXPECT_TRUE (colourNear (nearTopLeft, Palette::surface.brighter (0.06f), 3));
    EXPECT_TRUE (colourNear (nearBottomRight, Palette::background, 3));

    // The outline sits on the first pixel column and row, over the fill.
    const auto edge = card.getPixelAt (100, 0);
    // Full opacity shows that the fill reaches under the outline, with no half-clear rim at the
    // edge.
    EXPECT_EQ (edge.getAlpha(), 255);
    // Compares two distances rather than naming a colour, since the line blends with the fill. The
    // edge only has to be nearer to the outline colour than the pixel three rows further in.
    EXPECT_LT (colourDistance (edge, Palette::outline), colourDistance (card.getPixelAt (100, 3), Palette::outline));

    // Rounded corners leave the corner pixel clear.
    EXPECT_EQ (card.getPixelAt (0, 0).getAlpha(), 0);

    // A card smaller than its outline inset does not draw outside itself.
    const auto tiny = render (20, 20, [] (juce::Graphics& g) { drawCard (g, { 5.0f, 5.0f, 0.5f, 0.5f }); });
    // The half-pixel card lies in pixel (5, 5). The allowed area is that pixel and one more on
    // each side, columns and rows 4 to 6.
    EXPECT_FALSE (anyInkOutside (tiny, { 4, 4, 3, 3 }));
}
} // namespace quillmere
