// Where the panel's controls sit and what the panel paints around them.

#include "library/ui/BrumeLibraryPanel.h"

#include "library/ui/LibraryPanelText.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <algorithm>

namespace quillmere
{
namespace
{
/** Takes `width` (no more than is left) off the left of `row`. */
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int width)
{
    // Rectangle::removeFromLeft already stops at the row's remaining width, but a negative amount
    // would give a rectangle of negative width and move the row's left edge outwards. Clamping to
    // 0 matters because the widths computed in resized() go below zero in a very narrow panel.
    return row.removeFromLeft (std::max (width, 0));
}
} // namespace

// Works by slicing strips off one shrinking rectangle, so the order of the calls is the layout:
// title, name, file buttons and summary from the top, then the button block from the bottom, and
// the list gets what is left between them. paint() draws its texts at fixed coordinates that match
// these strips, so change both together.
void BrumeLibraryPanel::resized()
{
    const int w = getWidth();
    const int x0 = 20;
    const int inner = std::max (w - 40, 0);
    juce::Rectangle<int> area (x0, 10, inner, std::max (getHeight() - 20, 0));

    auto titleRow = area.removeFromTop (32);
    getButton (PanelButton::importDetails).setBounds (titleRow.removeFromRight (std::min (inner, 140)));

    area.removeFromTop (7);
    // The 95 pixels trimmed on the left leave room for the "Library name" label that paint() draws
    // at x 20, 90 wide.
    nameEditor.setBounds (area.removeFromTop (28).withTrimmedLeft (std::min (inner, 95)));

    area.removeFromTop (12);
    auto fileRow = area.removeFromTop (30);
    // 70 is both side margins of 20 plus three gaps of 10. A panel 470 wide gives four buttons of
    // 100, which with the gaps fill the inner 430 exactly.
    const int fileWidth = (w - 70) / 4;
    for (auto which : { PanelButton::newLibrary, PanelButton::open, PanelButton::save, PanelButton::saveAs })
    {
        getButton (which).setBounds (takeLeft (fileRow, fileWidth));
        fileRow.removeFromLeft (10);
    }

    area.removeFromTop (35); // the painted summary

    // The instrument library's two rows use 34 + 8 + 32 = 74 of its 136, leaving 62 for the status
    // text. The other panels use 112 for three rows and 34 for the export's place, which leaves 30
    // of 176.
    const int blockHeight = isInstrumentLibrary ? 136 : 176;
    auto block = area.removeFromBottom (blockHeight);
    list.setBounds (area.withTrimmedBottom (10));

    const int columns = isInstrumentLibrary ? 3 : 2;
    // With an inner width of 430, three columns are (430 - 16) / 3 = 138 wide and two are (430 -
    // 8) / 2 = 211.
    const int column = (inner - 8 * (columns - 1)) / columns;
    const int firstColumn = std::min (inner, column);

    auto firstRow = block.removeFromTop (34);
    getButton (PanelButton::preview).setBounds (takeLeft (firstRow, firstColumn));
    firstRow.removeFromLeft (8);
    getButton (PanelButton::openInMultisamples).setBounds (takeLeft (firstRow, column));
    firstRow.removeFromLeft (8);
    // Takes the rest of the row, so pixels lost in the column division end up here. Empty bounds
    // keep the button out of sight in the other panels.
    getButton (PanelButton::exportInstrument).setBounds (isInstrumentLibrary ? firstRow : juce::Rectangle<int>());

    block.removeFromTop (8);
    auto secondRow = block.removeFromTop (32);
    if (isInstrumentLibrary)
    {
        // 64 is the two margins of 20 plus three gaps of 8.
        const int editWidth = (w - 64) / 4;
        for (auto which : { PanelButton::addCurrent, PanelButton::replaceWithCurrent, PanelButton::rename,
                            PanelButton::remove })
        {
            getButton (which).setBounds (takeLeft (secondRow, editWidth));
            secondRow.removeFromLeft (8);
        }
    }
    else
    {
        getButton (PanelButton::addCurrent).setBounds (takeLeft (secondRow, firstColumn));
        secondRow.removeFromLeft (8);
        getButton (PanelButton::replaceWithCurrent).setBounds (secondRow);

        block.removeFromTop (6);
        auto thirdRow = block.removeFromTop (32);
        getButton (PanelButton::rename).setBounds (takeLeft (thirdRow, firstColumn));
        thirdRow.removeFromLeft (8);
        getButton (PanelButton::remove).setBounds (thirdRow);
    }

    // Both build-mode panels keep the Yamaha export's place, so their lists
    // line up side by side; only the Yamaha library shows the button.
    juce::Rectangle<int> yamahaReserve;
    // An instrument library leaves the rectangle empty, which gives the export button no size.
    if (! isInstrumentLibrary)
        yamahaReserve = block.removeFromBottom (34);
    getButton (PanelButton::exportYamaha).setBounds (yamahaReserve);
    statusLabel.setBounds (block);
}

void BrumeLibraryPanel::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF172128u), 0.0f, 0.0f, juce::Colour (0xFF0B1319u),
                                             (float) w, (float) getHeight(), false));
    g.fillAll();

    const char* title = isInstrumentLibrary ? "Instrument Library" : (isYamahaLibrary ? "Yamaha Library" : "Source Library");
    g.setColour (Palette::text);
    g.setFont (themeFont (22.0f));
    g.drawText (title, 20, 10, w - 40, 32, juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (themeFont (12.0f));
    g.drawText ("Library name", 20, 49, 90, 28, juce::Justification::centredLeft, true);

    const auto count = library->performances.size();
    auto summary = isInstrumentLibrary ? librarytext::countText (count, " instrument", " instruments")
                                       : librarytext::countText (count, " performance", " performances");
    if (library->modified)
        summary += " - unsaved changes";
    // Falls inside the 35 pixel strip that resized() leaves free from y 119 to 154.
    g.drawText (summary, 20, 126, w - 40, 25, juce::Justification::centredLeft, true);
}

// Runs after the child components have painted. The same drawing in paint() would lie underneath
// the list.
void BrumeLibraryPanel::paintOverChildren (juce::Graphics& g)
{
    if (library->performances.empty())
    {
        g.setColour (Palette::textDim);
        g.setFont (themeFont (15.0f));
        g.drawFittedText (isYamahaLibrary ? "Drop a performance here" : "Open a library or add current multisamples.",
                          list.getBounds().reduced (10), juce::Justification::centred, 2);
    }

    // dragHover changes only in the drag callbacks, each of which repaints. The frame sits 2
    // pixels outside the list, in the gaps around it.
    if (dragHover)
    {
        g.setColour (Palette::accent);
        g.drawRoundedRectangle (list.getBounds().expanded (2).toFloat(), 6.0f, 2.0f);
    }
}
} // namespace quillmere
