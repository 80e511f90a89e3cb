/*
 * Checks the pixels BrumeLook draws for buttons, toggle boxes, combo boxes and linear sliders.
 * Nearly all tests call one draw method directly on an off-screen image through render, passing
 * hover and press as arguments; the last one goes through the buttons' own painting. State that is
 * not an argument, such as the "primary", "dropArea" and "icon" properties, the toggle state and
 * enablement, is set on the component before drawing. The sampled coordinates follow from the
 * component sizes chosen in each test, so changing a size means working them out again.
 */
#include "look/BrumeLook.h"
#include "look/Cards.h"
#include "look/Palette.h"
#include "tests/look/LookTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using namespace looktest;

// Top fill expected of a primary or toggled-on button; the combined hover and press case and the
// disabled case derive their colours from it.
const juce::Colour primaryBlue { 0xFF008DB6u };

// Attaches a look to a button for the fixture's lifetime. The look is held by reference only, so
// it must be declared before the fixture and outlive it.
struct ButtonFixture
{
    explicit ButtonFixture (juce::LookAndFeel& look, int width = 120, int height = 32)
    {
        button.setLookAndFeel (&look);
        button.setSize (width, height);
    }
    // Detaches the look while it still exists; JUCE asserts when a look is destroyed that a
    // component still uses.
    ~ButtonFixture() { button.setLookAndFeel (nullptr); }

    juce::TextButton button { "Export" };
};

// The red passed as the button's background colour matches none of the expected fills, so a look
// that painted with it would fail the comparisons.
juce::Image background (brumeui::BrumeLook& look, juce::Button& b, bool highlighted, bool down)
{
    return render (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) {
        look.drawButtonBackground (g, b, juce::Colours::red, highlighted, down);
    });
}

// Draws label and icon without the button's background, so any alpha in the image is ink. Hover
// and press are fixed to false.
juce::Image text (brumeui::BrumeLook& look, juce::TextButton& b)
{
    return render (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) { look.drawButtonText (g, b, false, false); });
}

/** The fill near the top edge is the gradient's start colour. */
juce::Colour topFill (const juce::Image& image)
{
    // Row 1 is read instead of row 0 because the outermost pixels carry the outline.
    return image.getPixelAt (image.getWidth() / 2, 1);
}
} // namespace

TEST (BrumeLook, ButtonFillFollowsRoleToggleHoverPressAndEnablement)
{
    struct Case
    {
        const char* what;
        bool primary, toggled, enabled, highlighted, down;
        juce::Colour expectedTop;
    };
    const auto panel = Palette::panel;
    // Toggled on expects the same fill as primary. When hover and press hold together, brightening
    // comes first and the order shows: primaryBlue's green of 141 ends near 131 this way, but near
    // 137 if it were darkened first.
    const Case cases[] = {
        { "ordinary", false, false, true, false, false, panel },
        { "primary", true, false, true, false, false, primaryBlue },
        { "toggled on", false, true, true, false, false, primaryBlue },
        { "hovered", false, false, true, true, false, panel.brighter (0.17f) },
        { "pressed", false, false, true, false, true, panel.darker (0.2f) },
        { "hovered and pressed", true, false, true, true, true, primaryBlue.brighter (0.17f).darker (0.2f) },
        { "disabled primary", true, false, false, false, false, primaryBlue.withMultipliedAlpha (0.4f) },
    };

    brumeui::BrumeLook look;
    for (const auto& c : cases)
    {
        // A new button for each case, so no property, toggle state or enablement carries over from
        // the case before.
        ButtonFixture f (look);
        // The property is also set when it is false, so the look has to read its value and not
        // merely its presence.
        f.button.getProperties().set ("primary", c.primary);
        f.button.setToggleState (c.toggled, juce::dontSendNotification);
        f.button.setEnabled (c.enabled);

        const auto image = background (look, f.button, c.highlighted, c.down);
        // Row 1 lies 1/31 of the way down the gradient, so it is within a few steps of its start.
        EXPECT_TRUE (colourNear (topFill (image), c.expectedTop, 4)) << c.what;
        // ... and the bottom is darker than the top.
        const auto bottom = image.getPixelAt (60, 29);
        EXPECT_LT (bottom.getPerceivedBrightness(), topFill (image).getPerceivedBrightness()) << c.what;
    }
}

TEST (BrumeLook, ButtonOutlineIsAccentForPrimaryAndToggledAndFadesWhenDisabled)
{
    brumeui::BrumeLook look;
    // Column 0 at half the height of 32 lies on the left outline, well away from the corners.
    auto edgeOf = [&] (bool primary, bool toggled, bool enabled) {
        ButtonFixture f (look);
        f.button.getProperties().set ("primary", primary);
        f.button.setToggleState (toggled, juce::dontSendNotification);
        f.button.setEnabled (enabled);
        return background (look, f.button, false, false).getPixelAt (0, 16);
    };

    const auto ordinary = edgeOf (false, false, true);
    const auto primary = edgeOf (true, false, true);
    const auto toggled = edgeOf (false, true, true);
    // The edge pixel can be partly transparent and mixed with the fill, so alpha is forced to
    // opaque and the check asks which palette colour is nearer instead of demanding equality.
    EXPECT_LT (colourDistance (ordinary.withAlpha (1.0f), Palette::outline), colourDistance (ordinary.withAlpha (1.0f), Palette::accent));
    EXPECT_LT (colourDistance (primary.withAlpha (1.0f), Palette::accent), colourDistance (primary.withAlpha (1.0f), Palette::outline));
    EXPECT_EQ (primary, toggled);

    // Disabled: the outline is 0.45 opaque over a 0.4-opaque fill, well below the enabled edge.
    const auto disabledPrimary = edgeOf (true, false, false);
    // Where both layers cover a pixel fully, the alpha is 0.45 + 0.55 x 0.4 = 0.67, about 171 of
    // 255. The bounds of 100 and 200 leave room for partial coverage at the edge.
    EXPECT_LT (disabledPrimary.getAlpha(), 200);
    EXPECT_GT (disabledPrimary.getAlpha(), 100);
    EXPECT_GT (primary.getAlpha(), 230);
}

TEST (BrumeLook, DropZoneShowsTheWashOnlyWhenEngagedAndEnabled)
{
    brumeui::BrumeLook look;
    ButtonFixture f (look, 200, 120);
    f.button.getProperties().set ("dropArea", true);

    // The reference picture: an idle or disabled drop zone must equal this bare card pixel for
    // pixel. The card's bounds run from 0.5 to 199.5 across and 0.5 to 119.5 down, half a pixel
    // inside the image.
    const auto card = render (200, 120, [] (juce::Graphics& g) { drawCard (g, { 0.5f, 0.5f, 199.0f, 119.0f }); });
    const auto idle = background (look, f.button, false, false);
    const auto hovered = background (look, f.button, true, false);
    const auto pressed = background (look, f.button, false, true);

    EXPECT_TRUE (sameImage (idle, card));
    EXPECT_FALSE (sameImage (hovered, card));
    EXPECT_FALSE (sameImage (pressed, hovered));

    // The pressed wash (0.12) is stronger than the hover wash (0.06): more accent in the middle.
    const auto mid = [] (const juce::Image& i) { return i.getPixelAt (100, 60); };
    // Green measures the strength of the wash, which works because the accent has more green than
    // the card below it.
    EXPECT_GT (mid (hovered).getGreen(), mid (idle).getGreen());
    EXPECT_GT (mid (pressed).getGreen(), mid (hovered).getGreen());
    // The accent outline replaces the card's soft outline.
    EXPECT_TRUE (colourNear (hovered.getPixelAt (100, 0).withAlpha (1.0f), Palette::accent, 60));

    {
        // Keyboard focus alone counts as engaged: with both flags false the result must be the
        // hover picture exactly.
        Focused focus (f.button);
        ASSERT_TRUE (focus.ok());
        EXPECT_TRUE (sameImage (background (look, f.button, false, false), hovered));
    }

    // Disabled wins over hover and press, so the plain card returns even with both flags true.
    f.button.setEnabled (false);
    EXPECT_TRUE (sameImage (background (look, f.button, true, true), card));
}

TEST (BrumeLook, ButtonIconTakesAccentOrTheTextColourOnPrimary)
{
    brumeui::BrumeLook look;
    ButtonFixture f (look, 160, 32);
    f.button.getProperties().set ("icon", "stop"); // a filled square: its middle is solid icon colour

    // 18 x 18 square at x 13, y 32 / 2 - 9 = 7: the middle is (22, 16).
    EXPECT_EQ (text (look, f.button).getPixelAt (22, 16), Palette::accent);

    f.button.setEnabled (false);
    // The disabled icon keeps the accent colour at 0.4 alpha; the tolerance of 3 absorbs rounding.
    EXPECT_TRUE (colourNear (text (look, f.button).getPixelAt (22, 16), Palette::accent.withAlpha (0.4f), 3));

    f.button.setEnabled (true);
    f.button.getProperties().set ("primary", true);
    EXPECT_EQ (text (look, f.button).getPixelAt (22, 16), Palette::text);

    f.button.setEnabled (false);
    // A disabled primary icon changes colour as well as alpha, to textDim, so it is not just the
    // enabled icon faded.
    EXPECT_TRUE (colourNear (text (look, f.button).getPixelAt (22, 16), Palette::textDim.withAlpha (0.48f), 3));

    // Toggled on alone does not change the icon colour.
    f.button.setEnabled (true);
    // Primary has to be switched off again here, or the icon would take the text colour and the
    // toggle's own effect could not be seen.
    f.button.getProperties().set ("primary", false);
    f.button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (text (look, f.button).getPixelAt (22, 16), Palette::accent);
}

TEST (BrumeLook, ButtonTextIsCentredBesideTheIconAndNarrowButtonsShowNone)
{
    brumeui::BrumeLook look;
    ButtonFixture f (look, 200, 32);
    f.button.setButtonText ("Play");
    const auto plain = text (look, f.button);
    // The region covers x 80 to 119, around the middle of the 200-wide button.
    EXPECT_TRUE (containsColour (plain, { 80, 0, 40, 32 }, Palette::text, 20));

    // With an icon the text area starts 30 further right, so the text moves right by 15.
    f.button.getProperties().set ("icon", "play");
    const auto withIcon = text (look, f.button);
    // Scans column by column and returns the first x at or after `from` that has any ink, or -1
    // when there is none.
    auto leftmostInk = [] (const juce::Image& i, int from) {
        for (int x = from; x < i.getWidth(); ++x)
            for (int y = 0; y < i.getHeight(); ++y)
                if (i.getPixelAt (x, y).getAlpha() != 0)
                    return x;
        return -1;
    };
    // The icon square ends at x 13 + 18 = 31, so the search from 40 skips it and finds the text.
    // Centred text moves by half the lost width, 30 / 2 = 15, give or take a pixel of rounding.
    EXPECT_NEAR (leftmostInk (withIcon, 40) - leftmostInk (plain, 0), 15, 1);

    // Narrower than 20: no text area, the icon still shows.
    ButtonFixture narrow (look, 18, 32);
    narrow.button.setButtonText ("Play");
    EXPECT_FALSE (anyInk (text (look, narrow.button), { 0, 0, 18, 32 }));
    narrow.button.getProperties().set ("icon", "stop");
    // The icon middle used elsewhere, x 22, is outside an 18-wide button, so a pixel nearer the
    // left is sampled.
    EXPECT_EQ (text (look, narrow.button).getPixelAt (16, 16), Palette::accent);
}

TEST (BrumeLook, ToggleBoxShowsStateButIgnoresHoverPressAndEnablement)
{
    brumeui::BrumeLook look;
    juce::ToggleButton toggle ("Loop");
    toggle.setSize (120, 24);
    // Only hover and press are arguments; the toggle state and enablement are read from the
    // component at each call.
    auto draw = [&] (bool highlighted, bool down) {
        return render (120, 24, [&] (juce::Graphics& g) { look.drawToggleButton (g, toggle, highlighted, down); });
    };

    // Box at x 2, y 24 / 2 - 7 = 5, 14 x 14; (13, 16) is inside it but clear of the check mark.
    const auto off = draw (false, false);
    EXPECT_EQ (off.getPixelAt (13, 16), Palette::panel);
    EXPECT_FALSE (containsColour (off, { 2, 5, 14, 14 }, Palette::text, 10));
    EXPECT_TRUE (containsColour (off, { 22, 0, 98, 24 }, Palette::text, 20));

    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = draw (false, false);
    EXPECT_EQ (on.getPixelAt (13, 16), Palette::accent);
    EXPECT_TRUE (containsColour (on, { 4, 8, 10, 8 }, Palette::text, 10)); // the check mark

    // The ticked picture is the reference: hover, press and disabling must each leave the whole
    // image unchanged, label included.
    EXPECT_TRUE (sameImage (draw (true, false), on));
    EXPECT_TRUE (sameImage (draw (true, true), on));
    toggle.setEnabled (false);
    EXPECT_TRUE (sameImage (draw (false, false), on));
}

TEST (BrumeLook, ComboBoxIsDarkWithOutlineAndArrow)
{
    brumeui::BrumeLook look;
    juce::ComboBox box;
    box.setSize (150, 28);
    // The four zeros are the arrow button's rectangle in JUCE's signature. The arrow is still
    // expected near the right end, so its place cannot come from them.
    const auto image = render (150, 28, [&] (juce::Graphics& g) { look.drawComboBox (g, 150, 28, true, 0, 0, 0, 0, box); });

    EXPECT_EQ (image.getPixelAt (60, 14), Palette::background);
    EXPECT_TRUE (colourNear (image.getPixelAt (60, 0), Palette::outline, 70));
    EXPECT_TRUE (containsColour (image, { 128, 10, 12, 8 }, Palette::textDim, 30)); // arrow around x 130..140
    EXPECT_FLOAT_EQ (look.getComboBoxFont (box).getHeight(), 13.0f);

    Focused focus (box);
    ASSERT_TRUE (focus.ok());
    const auto focused = render (150, 28, [&] (juce::Graphics& g) { look.drawComboBox (g, 150, 28, false, 0, 0, 0, 0, box); });
    EXPECT_TRUE (colourNear (focused.getPixelAt (60, 0), Palette::accent, 70));
    // A tolerance of 70 is wide, so the unfocused edge is tested against the accent too; without
    // this the focused check could pass with no change of outline.
    EXPECT_FALSE (colourNear (image.getPixelAt (60, 0), Palette::accent, 70));
}

TEST (BrumeLook, LinearSliderIsOneTrackWithFillAndThumb)
{
    brumeui::BrumeLook look;
    juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox); // drawn horizontally all the same
    // The track runs from x 10 to 130. The position is a pixel coordinate, not a slider value, so
    // 70 is the halfway point.
    auto draw = [&] (float position) {
        return render (140, 20, [&] (juce::Graphics& g) {
            look.drawLinearSlider (g, 10, 0, 120, 20, position, 10.0f, 130.0f, slider.getSliderStyle(), slider);
        });
    };

    const auto half = draw (70.0f);
    EXPECT_EQ (half.getPixelAt (30, 10), Palette::accent);
    EXPECT_EQ (half.getPixelAt (110, 10), Palette::outline);
    EXPECT_EQ (half.getPixelAt (70, 10), juce::Colour (0xFF53DDF7u));
    EXPECT_EQ (half.getPixelAt (30, 5).getAlpha(), 0); // the track is 4 high

    // Left of the track: no fill at all, the thumb still drawn where it was asked.
    const auto before = draw (4.0f);
    // Position 4 is 6 pixels before the track's start, which would give the fill a negative width;
    // it must come out empty, while the thumb is not clamped to the track.
    EXPECT_FALSE (containsColour (before, { 12, 8, 126, 4 }, Palette::accent, 20));
    EXPECT_EQ (before.getPixelAt (4, 10), juce::Colour (0xFF53DDF7u));

    slider.setEnabled (false);
    const auto disabled = draw (70.0f);
    EXPECT_TRUE (colourNear (disabled.getPixelAt (110, 10), Palette::outline.withAlpha (0.35f), 3));
    // The thumb is sampled at y 5, above the track, because at y 10 the translucent thumb would
    // blend with the track under it.
    EXPECT_TRUE (colourNear (disabled.getPixelAt (70, 5), juce::Colour (0xFF53DDF7u).withAlpha (0.35f), 3));
}

TEST (BrumeLook, PagesPaintButtonsThroughTheLook)
{
    BrumeLook look;
    juce::TextButton plain ("Open"), primary ("Save");
    for (auto* b : { &plain, &primary })
    {
        b->setLookAndFeel (&look);
        b->setSize (100, 30);
    }
    primary.getProperties().set ("primary", true);

    // A snapshot runs the component's own paint, so JUCE supplies the colours and states that the
    // other tests pass by hand. Row 2 is near the top of the gradient and clear of the centred
    // label.
    const auto plainShot = plain.createComponentSnapshot (plain.getLocalBounds());
    const auto primaryShot = primary.createComponentSnapshot (primary.getLocalBounds());
    EXPECT_TRUE (colourNear (plainShot.getPixelAt (50, 2), Palette::panel, 4));
    EXPECT_TRUE (colourNear (primaryShot.getPixelAt (50, 2), primaryBlue, 4));

    for (auto* b : { &plain, &primary })
        b->setLookAndFeel (nullptr);
}
} // namespace quillmere
