#include "look/NamedIcons.h"
#include "tests/look/LookTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using namespace looktest;

const juce::Colour ink { 0xFFFF3020u };
const juce::Rectangle<float> iconArea { 12.0f, 12.0f, 24.0f, 24.0f };

juce::Image drawIcon (const juce::String& name, juce::Rectangle<float> area = iconArea)
{
    return render (48, 48, [&] (juce::Graphics& g) { drawNamedIcon (g, name, area, ink); });
}

const char* const knownNames[] = { "play", "stop", "folder", "wave", "check",
                                   "close", "loop", "settings", "reset", "upload" };
} // namespace

TEST (NamedIcons, EveryNameDrawsInsideItsRectangleInTheGivenColour)
{
    // Strokes may reach past the rectangle by half their thickness plus a mitre.
    const auto allowed = iconArea.getSmallestIntegerContainer().expanded (3);

    for (const auto* name : knownNames)
    {
        const auto image = drawIcon (name);
        EXPECT_TRUE (anyInk (image, iconArea.toNearestInt())) << name;
        EXPECT_FALSE (anyInkOutside (image, allowed)) << name;
        EXPECT_TRUE (colourNear (strongestPixel (image).withAlpha ((juce::uint8) 255), ink, 3)) << name;
    }
}

TEST (NamedIcons, EveryNameHasItsOwnDrawing)
{
    std::vector<std::pair<juce::String, juce::Image>> drawn;
    for (const auto* name : knownNames)
        drawn.emplace_back (name, drawIcon (name));
    drawn.emplace_back ("(fallback)", drawIcon ("no such icon"));

    for (size_t i = 0; i < drawn.size(); ++i)
        for (size_t j = i + 1; j < drawn.size(); ++j)
            EXPECT_FALSE (sameImage (drawn[i].second, drawn[j].second)) << drawn[i].first << " vs " << drawn[j].first;
}

TEST (NamedIcons, UnknownEmptyAndMiscasedNamesDrawTheFallback)
{
    const auto fallback = drawIcon ("no such icon");
    EXPECT_TRUE (anyInk (fallback, iconArea.toNearestInt()));
    // The fallback is a ring around a vertical bar: clear beside the bar, inked on it.
    EXPECT_EQ (fallback.getPixelAt (19, 24).getAlpha(), 0);
    EXPECT_GT (fallback.getPixelAt (24, 24).getAlpha(), 0);

    // "cut" belongs to the scissors button of the look, not to this table.
    for (const auto* name : { "", "cut", "Play", "STOP", " play" })
        EXPECT_TRUE (sameImage (drawIcon (name), fallback)) << '"' << name << '"';
}

TEST (NamedIcons, GraphicsKeepsTheIconColour)
{
    const auto image = render (48, 48, [] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        drawNamedIcon (g, "play", iconArea, ink);
        g.fillRect (40, 40, 8, 8);
    });
    EXPECT_EQ (image.getPixelAt (44, 44), ink);
}

TEST (NamedIcons, DegenerateRectangles)
{
    // Inset shapes shrink to nothing; shapes that scale with the rectangle still draw.
    EXPECT_FALSE (anyInk (drawIcon ("stop", { 20.0f, 20.0f, 3.0f, 3.0f }), { 0, 0, 48, 48 }));
    EXPECT_TRUE (anyInk (drawIcon ("play", { 20.0f, 20.0f, 3.0f, 3.0f }), { 0, 0, 48, 48 }));
    EXPECT_TRUE (anyInk (drawIcon ("settings", { 20.0f, 20.0f, 6.0f, 6.0f }), { 0, 0, 48, 48 }));

    // A wave of width 0 puts all seven lines on one x.
    const auto wave = drawIcon ("wave", { 24.0f, 8.0f, 0.0f, 32.0f });
    EXPECT_TRUE (anyInk (wave, { 23, 8, 2, 32 }));
    EXPECT_FALSE (anyInkOutside (wave, { 22, 8, 4, 32 }));
}
} // namespace quillmere
