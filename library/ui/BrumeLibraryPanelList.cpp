// The panel's list: which row shows what, how rows are drawn, and what clicks
// and keys on them do.

#include "library/ui/BrumeLibraryPanel.h"

#include "library/ui/LibraryPanelText.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"

namespace quillmere
{
namespace
{
/** Clicks left of this x in a Performance row toggle its expansion: the chevron's column. */
constexpr int chevronColumnWidth = 42;

using librarytext::countText;
using librarytext::fromUtf8;
} // namespace

// One row per Performance, plus the samples of the expanded one directly below it. With three
// Performances and number 1 expanded to 4 samples there are 7 rows: 0 and 1, samples in 2 to 5,
// and Performance 2 in row 6. An expandedIndex of -1 or past the end adds nothing.
int BrumeLibraryPanel::getNumRows()
{
    const auto n = static_cast<int> (library->performances.size());
    int rows = n;
    if (expandedIndex >= 0 && expandedIndex < n)
        rows += static_cast<int> (library->performances[static_cast<size_t> (expandedIndex)].samples.size());
    return rows;
}

// Gives the sample's index within the expanded Performance, or -1 for any other row. In the
// example of getNumRows(), row 2 gives 0 and row 5 gives 3, while row 6 gives 4, which is past the
// count and so -1. The expanded Performance's own row also gives -1.
int BrumeLibraryPanel::rowToSample (int row) const
{
    const auto n = static_cast<int> (library->performances.size());
    const int e = expandedIndex;
    if (e < 0 || e >= row || e >= n)
        return -1;
    const int sample = row - e - 1;
    const auto count = static_cast<int> (library->performances[static_cast<size_t> (e)].samples.size());
    return sample < count ? sample : -1;
}

// A sample row answers with the Performance that owns it, so callers that must tell the two apart
// ask rowToSample() as well. Rows below the expanded samples are shifted back by their count: row
// 6 becomes 6 - 4 = 2. Rows outside the list give -1.
int BrumeLibraryPanel::rowToPerformance (int row) const
{
    if (row < 0)
        return -1;
    if (rowToSample (row) >= 0)
        return expandedIndex;

    const auto n = static_cast<int> (library->performances.size());
    int performance = row;
    if (expandedIndex >= 0 && expandedIndex < row && expandedIndex < n)
        performance -= static_cast<int> (library->performances[static_cast<size_t> (expandedIndex)].samples.size());
    return performance < n ? performance : -1;
}

// Null when nothing or a Performance row is selected. The pointer leads into the panel's own
// library, so do not keep it across a change to that library, such as the result of a finished job
// being moved in.
const ExportItem* BrumeLibraryPanel::selectedSample() const
{
    const int row = list.getSelectedRow (0);
    const int sample = rowToSample (row);
    if (sample < 0)
        return nullptr;
    return &library->performances[static_cast<size_t> (expandedIndex)].samples[static_cast<size_t> (sample)];
}

// With a sample selected this is the Performance it belongs to; with no selection it is -1.
int BrumeLibraryPanel::selectedPerformance() const
{
    return rowToPerformance (list.getSelectedRow (0));
}

void BrumeLibraryPanel::toggleExpansion (int row)
{
    if (! isInstrumentLibrary || rowToSample (row) >= 0)
        return;
    // Must be worked out before expandedIndex changes, because the row number only has meaning
    // under the old expansion.
    const int performance = rowToPerformance (row);
    if (performance < 0 || library->performances[static_cast<size_t> (performance)].samples.empty())
        return;

    // One index holds the whole expansion state, so opening a second Performance closes the first.
    expandedIndex = expandedIndex == performance ? -1 : performance;
    updateControls();
    // The Performance's own row has its index as number in both states: only
    // rows below an expanded Performance move.
    list.selectRow (performance);
}

// The suffix tells in words what the chevron shows. paintListBoxItem() takes only sample names
// from here and draws a Performance's plain name itself, so the suffix is not painted.
juce::String BrumeLibraryPanel::getNameForRow (int row)
{
    const int performance = rowToPerformance (row);
    if (performance < 0)
        return {};

    const auto& p = library->performances[static_cast<size_t> (performance)];
    if (const int sample = rowToSample (row); sample >= 0)
        return fromUtf8 (p.samples[static_cast<size_t> (sample)].media.filename().u8string());

    auto name = fromUtf8 (p.name);
    if (isInstrumentLibrary)
        name += performance == expandedIndex ? " - expanded" : " - collapsed";
    return name;
}

void BrumeLibraryPanel::listBoxItemClicked (int row, const juce::MouseEvent& event)
{
    // The second press of a double click arrives here with a click count of 2. Letting it through
    // would undo the toggle made by the first.
    if (event.getNumberOfClicks() == 1 && ! event.mods.isRightButtonDown() && event.x < chevronColumnWidth)
        toggleExpansion (row);
}

void BrumeLibraryPanel::listBoxItemDoubleClicked (int row, const juce::MouseEvent& event)
{
    if (event.x < chevronColumnWidth)
        return;
    returnKeyPressed (row);
}

void BrumeLibraryPanel::returnKeyPressed (int row)
{
    // Going through the button gives the key and the double click the same path as a press of
    // Preview, including that a disabled button does nothing.
    if (rowToSample (row) >= 0)
        getButton (PanelButton::preview).triggerClick();
    else
        toggleExpansion (row);
}

void BrumeLibraryPanel::selectedRowsChanged (int)
{
    // A running preview belongs to the previous selection, so it ends before the controls are
    // updated for the new one.
    stopPreview();
    updateControls();
}

void BrumeLibraryPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // ListBox may ask for rows beyond the last one to be painted; those stay blank.
    const int performance = rowToPerformance (row);
    if (performance < 0)
        return;
    const int sample = rowToSample (row);
    const auto& p = library->performances[static_cast<size_t> (performance)];

    const auto background = selected ? 0xFF184052u : (sample >= 0 ? 0xFF111F28u : 0xFF172A34u);
    g.setColour (juce::Colour (background));
    g.fillRoundedRectangle (0.0f, 1.0f, (float) width, (float) (height - 2), 5.0f);
    if (selected)
    {
        g.setColour (Palette::accent);
        g.fillRect (0, 4, 3, height - 8);
    }

    if (sample < 0)
    {
        const float cy = (float) height / 2.0f;
        // The same conditions under which toggleExpansion() acts, so a chevron appears only where
        // a click on it has an effect.
        if (isInstrumentLibrary && ! p.samples.empty())
        {
            juce::Path chevron;
            if (performance == expandedIndex)
            {
                chevron.startNewSubPath (17.0f, cy - 2.0f);
                chevron.lineTo (22.0f, cy + 3.0f);
                chevron.lineTo (27.0f, cy - 2.0f);
            }
            else
            {
                chevron.startNewSubPath (20.0f, cy - 5.0f);
                chevron.lineTo (25.0f, cy);
                chevron.lineTo (20.0f, cy + 5.0f);
            }
            g.setColour (Palette::textDim);
            g.strokePath (chevron, juce::PathStrokeType (1.6f));
        }

        const int x = isInstrumentLibrary ? chevronColumnWidth : 16;
        const int textWidth = width - x - 16;
        g.setColour (Palette::text);
        g.setFont (themeFont (16.0f));
        g.drawFittedText (fromUtf8 (p.name), x, 4, textWidth, height / 2, juce::Justification::centredLeft, 1);

        g.setColour (Palette::textDim);
        g.setFont (themeFont (12.0f));
        g.drawText (countText (p.samples.size(), " sample", " samples"), x, height / 2 + 2, textWidth,
                    height / 2 - 4, juce::Justification::centredLeft, true);
        return;
    }

    g.setColour (Palette::textDim);
    // Five bars centred on the row's middle form a small waveform. They end at x 63, clear of the
    // name at 78, whose width of width - 94 leaves 16 pixels free on the right.
    const int heights[] = { 4, 8, 12, 8, 4 };
    for (int i = 0; i < 5; ++i)
        g.fillRect (45 + 4 * i, height / 2 - heights[i] / 2, 2, heights[i]);

    g.setColour (Palette::text);
    g.setFont (themeFont (16.0f));
    g.drawFittedText (getNameForRow (row), 78, 0, width - 94, height, juce::Justification::centredLeft, 1);
}
} // namespace quillmere
