#include "look/BrumeLook.h"
#include "look/NamedIcons.h"
#include "look/Palette.h"
#include "tests/look/LookTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using namespace looktest;

juce::Image text (juce::LookAndFeel& look, juce::TextButton& b)
{
    return render (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) { look.drawButtonText (g, b, false, false); });
}
} // namespace

TEST (ProgramLook, ScissorsButtonDrawsBladesAndShiftedText)
{
    BrumeLook look;
    brumeui::BrumeLook family;
    juce::TextButton cut ("Trim");
    cut.setSize (160, 36);
    cut.getProperties().set ("icon", "cut");

    const auto image = text (look, cut);
    // The blades cross at x 30, one 2.5 above and one 2.5 below the middle (c = 18).
    EXPECT_TRUE (containsColour (image, { 28, 19, 4, 3 }, Palette::accent, 20));
    EXPECT_TRUE (containsColour (image, { 28, 14, 4, 3 }, Palette::accent, 20));
    // The finger rings are open circles.
    EXPECT_EQ (image.getPixelAt (20, 11).getAlpha(), 0);
    EXPECT_TRUE (containsColour (image, { 60, 0, 90, 36 }, Palette::text, 20));

    // The family look alone knows no scissors: it draws the fallback icon instead.
    EXPECT_FALSE (sameImage (image, text (family, cut)));

    cut.setEnabled (false);
    const auto disabled = text (look, cut);
    EXPECT_FALSE (containsColour (disabled, { 14, 0, 26, 36 }, Palette::accent, 20));
}

TEST (ProgramLook, ScissorsButtonFitsTheEditorsLongestLabel)
{
    // The editor's scissors button is 146 wide, leaving 91 for its text.
    const juce::String label ("Remove Silence...");
    const auto font = brumeui::fittedFont (label, 14.0f, 12.0f, 91.0f);
    EXPECT_LT (font.getHeight(), 14.0f);
    EXPECT_GE (font.getHeight(), 12.0f);
    EXPECT_LE (font.getStringWidthFloat (label) * brumeui::minimumTextSquash, 91.0f);

    // A text that fits keeps its size.
    EXPECT_FLOAT_EQ (brumeui::fittedFont ("Trim", 14.0f, 12.0f, 91.0f).getHeight(), 14.0f);
}

TEST (ProgramLook, DropZoneDrawsItsOwnThreeLinesInsteadOfTheButtonText)
{
    BrumeLook look;
    juce::TextButton zone ("Ignored");
    zone.setSize (300, 200);
    zone.getProperties().set ("dropArea", true);

    const auto image = text (look, zone);
    zone.setButtonText ("Something else");
    EXPECT_TRUE (sameImage (text (look, zone), image));

    // f = 200 * 0.27 = 54: the upload icon (133, 37, 34 x 34), then the two 13-point lines and the formats.
    EXPECT_TRUE (containsColour (image, { 133, 37, 34, 34 }, Palette::textDim, 20));
    EXPECT_TRUE (containsColour (image, { 8, 78, 284, 23 }, Palette::text, 30));
    EXPECT_TRUE (containsColour (image, { 8, 103, 284, 23 }, Palette::accent, 30));
    EXPECT_TRUE (anyInk (image, { 8, 170, 284, 20 }));
    EXPECT_FALSE (anyInk (image, { 0, 126, 300, 44 }));

    zone.setEnabled (false);
    EXPECT_TRUE (sameImage (text (look, zone), image));
}

TEST (ProgramLook, NormalizeStepButtonsUseTheWholeButtonForTheirText)
{
    BrumeLook look;
    juce::Slider target (juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
    target.setLookAndFeel (&look);
    target.setSize (120, 24);

    juce::TextButton* step = nullptr;
    for (auto* child : target.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            step = b;
    ASSERT_NE (step, nullptr);
    step->setSize (16, 24); // too narrow for an ordinary button's text area

    EXPECT_FALSE (anyInk (text (look, *step), step->getLocalBounds()));

    target.setName ("Normalize target dB");
    const auto image = text (look, *step);
    EXPECT_TRUE (containsColour (image, step->getLocalBounds(), Palette::text, 20));

    target.setLookAndFeel (nullptr);
}

TEST (ProgramLook, FolderTreeRowsShowIconAndNameOnly)
{
    BrumeLook look;
    juce::TimeSliceThread thread ("unused");
    juce::DirectoryContentsList list (nullptr, thread);
    juce::FileListComponent owner (list);

    auto row = [&] (bool folder, bool selected) {
        return render (240, 22, [&] (juce::Graphics& g) {
            look.drawFileBrowserRow (g, 240, 22, juce::File(), "piano-C3.wav", nullptr, "1 MB", "today",
                                     folder, selected, 0, owner);
        });
    };

    const auto plain = row (false, false);
    const auto selected = row (false, true);
    const auto folder = row (true, false);

    // The icon sits at (4, 4, 15 x 14) in the dim colour; folders and files differ.
    EXPECT_TRUE (containsColour (plain, { 4, 4, 15, 14 }, Palette::textDim, 20));
    EXPECT_FALSE (sameImage (plain, folder));

    // The name is dim, and bright when selected; the selection washes the whole row.
    EXPECT_TRUE (containsColour (plain, { 27, 0, 211, 22 }, Palette::textDim, 20));
    EXPECT_FALSE (containsColour (plain, { 27, 0, 211, 22 }, Palette::text, 20));
    EXPECT_TRUE (containsColour (selected, { 27, 0, 211, 22 }, Palette::text, 30));
    EXPECT_EQ (plain.getPixelAt (236, 11).getAlpha(), 0);
    EXPECT_TRUE (colourNear (selected.getPixelAt (236, 11), Palette::accent.withAlpha (0.15f), 6));

    // Size and date texts are not shown: nothing right of the name.
    EXPECT_FALSE (anyInk (plain, { 130, 0, 110, 22 }));
}
} // namespace quillmere
