/*
 * Renders Decent Sampler panel artwork and examines its pixels: text colours and boxes, the
 * fallback title, logo fitting and background cropping. Each test starts from blankDesign, whose
 * pure colours on black let scan tell by channel which ink reached an area. Positions are tied to
 * the 812 x 240 panel, so a layout change in the renderer means new rectangles here.
 */
#include "export/DecentTemplate.h"

#include "tests/support/DesignFixtures.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
// Opaque colours with each channel at 0 or 255, so red, green and blue ink never share a channel.
const juce::Colour black { (juce::uint32) 0xff000000 };
const juce::Colour red { (juce::uint32) 0xffff0000 };
const juce::Colour green { (juce::uint32) 0xff00ff00 };
const juce::Colour blue { (juce::uint32) 0xff0000ff };
const juce::Colour yellow { (juce::uint32) 0xffffff00 };

DecentTemplate blankDesign()
{
    DecentTemplate design;
    // A new design carries a default credit, which would put ink on panels that have to stay
    // empty.
    design.credit = {};
    design.background = black;
    design.text = red;
    design.accent = blue;
    return design;
}

struct AreaScan
{
    bool anyInk = false;           // a pixel that is not the background
    int strongest = 0;             // the highest channel value of the expected ink
    bool onlyExpectedInk = true;   // every pixel is a blend of background and ink
};

/** Looks at the pixels of an area drawn over black, for ink of one primary colour. */
AreaScan scan (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ink)
{
    AreaScan result;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getARGB() != 0xff000000u)
                result.anyInk = true;
            const int r = p.getRed(), g = p.getGreen(), b = p.getBlue();
            const int value = ink == red ? r : ink == green ? g : b;
            // A soft edge of red over black, say (128, 0, 0), leaves this sum at 0 and still
            // counts as expected ink; a trace of another colour does not.
            const int others = ink == red ? g + b : ink == green ? r + b : r + g;
            result.strongest = std::max (result.strongest, value);
            if (others != 0)
                result.onlyExpectedInk = false;
        }
    return result;
}
}

TEST (DecentTemplateArtwork, DrawsTextsInTheirColoursOnTheBackground)
{
    auto design = blankDesign();
    design.title = "HHHH Title";
    design.description = "Description";
    design.credit = "Credit line";

    const auto image = renderDecentTemplate (design, "Ignored");
    EXPECT_EQ (image.getWidth(), 812);
    EXPECT_EQ (image.getHeight(), 240);
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);

    EXPECT_EQ (image.getPixelAt (3, 3), black);
    EXPECT_EQ (image.getPixelAt (811, 239), black);

    for (const auto& [area, ink, what] : { std::tuple { juce::Rectangle<int> (24, 26, 764, 68), red, "title" },
                                           std::tuple { juce::Rectangle<int> (24, 108, 764, 72), red, "description" },
                                           std::tuple { juce::Rectangle<int> (24, 202, 764, 22), blue, "credit" } })
    {
        const auto s = scan (image, area, ink);
        EXPECT_TRUE (s.anyInk) << what;
        // Soft edges alone could be faint; a value above 200 shows that some pixel is almost fully
        // covered in the right colour.
        EXPECT_GT (s.strongest, 200) << what;
        EXPECT_TRUE (s.onlyExpectedInk) << what;
    }
    // Nothing is drawn between the boxes.
    EXPECT_FALSE (scan (image, { 0, 182, 812, 18 }, red).anyInk);
}

TEST (DecentTemplateArtwork, EmptyTitleShowsTheInstrumentName)
{
    auto titled = blankDesign();
    titled.title = "Piano";
    const auto untitled = blankDesign();

    EXPECT_TRUE (test::samePixels (renderDecentTemplate (titled, "Other"), renderDecentTemplate (untitled, "Piano")));
    // With neither a title nor a name there is nothing to fall back on, and the whole panel stays
    // background.
    EXPECT_FALSE (scan (renderDecentTemplate (untitled, ""), { 0, 0, 812, 240 }, red).anyInk);
}

TEST (DecentTemplateArtwork, LogoIsFittedTopRightAndNarrowsTheTitle)
{
    auto design = blankDesign();
    // Long enough to fill the title's whole width, so that it reaches the area the logo will take.
    design.title = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";

    const auto without = renderDecentTemplate (design, {});
    EXPECT_TRUE (scan (without, { 606, 26, 180, 68 }, red).anyInk);

    // Green, so it cannot be mistaken for the red title. At 50 x 50 it also has to be enlarged.
    design.logo = test::makeImage (50, 50, [] (int, int) { return green; });
    const auto with = renderDecentTemplate (design, {});
    // A square logo fitted into (628, 24, 160, 100) becomes 100 x 100 at x 658.
    EXPECT_EQ (with.getPixelAt (700, 70), green);
    // This point and the next lie just inside opposite corners of the fitted square, which covers
    // x 658 to 757 and y 24 to 123.
    EXPECT_EQ (with.getPixelAt (660, 26), green);
    EXPECT_EQ (with.getPixelAt (755, 121), green);
    // Inside the logo's box but beside the square: the spare 60 columns are split evenly and stay
    // background.
    EXPECT_EQ (with.getPixelAt (640, 70), black);
    EXPECT_EQ (with.getPixelAt (770, 70), black);
    EXPECT_EQ (with.getPixelAt (700, 130), black);
    // The title now ends before x 606, leaving a gap in front of the logo's box at 628.
    EXPECT_FALSE (scan (with, { 606, 0, 22, 240 }, red).anyInk);
    EXPECT_TRUE (scan (with, { 24, 26, 580, 68 }, red).anyInk);
}

TEST (DecentTemplateArtwork, BackgroundImageCoversThePanelCentred)
{
    // 1600 x 200 becomes 1920 x 240; columns 554 .. 1365 of that are shown,
    // which are source columns 461.7 .. 1137.5.
    auto design = blankDesign();
    // Source column c lands at c x 1.2 - 554. The green band therefore ends at x 10 and red turns
    // to blue at x 406; yellow would end at -74 and start again at 946, both off the panel.
    design.backgroundImage = test::makeImage (1600, 200, [] (int x, int) {
        if (x < 400 || x >= 1250)
            return yellow;
        if (x >= 450 && x < 470)
            return green;
        return x < 800 ? red : blue;
    });
    const auto image = renderDecentTemplate (design, {});

    EXPECT_EQ (image.getPixelAt (2, 150), green);
    EXPECT_EQ (image.getPixelAt (20, 150), red);
    EXPECT_EQ (image.getPixelAt (400, 150), red);
    EXPECT_EQ (image.getPixelAt (412, 150), blue);
    EXPECT_EQ (image.getPixelAt (805, 150), blue);
    // The top and bottom rows are filled too, so the image covers the full height.
    EXPECT_EQ (image.getPixelAt (400, 0), red);
    EXPECT_EQ (image.getPixelAt (400, 239), red);
    for (int x = 0; x < 812; ++x)
        ASSERT_NE (image.getPixelAt (x, 150), yellow) << x;
}
}
