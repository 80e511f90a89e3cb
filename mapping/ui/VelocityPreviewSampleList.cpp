#include "mapping/ui/VelocityPreviewSampleList.h"

#include "look/NamedIcons.h"
#include "look/Palette.h"
#include "mapping/ui/PreviewText.h"

namespace quillmere
{
namespace
{
juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

const juce::Colour highlightFrom { 0xff174255u };
const juce::Colour highlightTo { 0xff0d2c3au };
const juce::Colour separator { 0xff2e3b44u };
const juce::Colour iconPlate { 0xff1d2c35u };
} // namespace

SoundFontVelocityPreview::SampleList::SampleList (SoundFontVelocityPreview& o) : owner (&o)
{
    setName ("Sample list");
    listBox.setName ("Performance samples");
    listBox.setRowHeight (59);
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    listBox.setModel (this);
    addAndMakeVisible (listBox);
    refresh();
}

SoundFontVelocityPreview::SampleList::~SampleList()
{
    listBox.setModel (nullptr);
}

void SoundFontVelocityPreview::SampleList::resized()
{
    listBox.setBounds (getLocalBounds());
}

bool SoundFontVelocityPreview::SampleList::isRow (int row) const noexcept
{
    return row >= 0 && static_cast<size_t> (row) < rows.size();
}

void SoundFontVelocityPreview::SampleList::refresh()
{
    rows.clear();
    const auto search = owner->searchField.getText();
    for (size_t i = 0; i < owner->entries.size(); ++i)
    {
        const auto& item = owner->items[owner->entries[i].itemIndex];
        const auto subject = utf8 (item.media.filename().u8string()) + " " + utf8 (item.state.name);
        if (search.isEmpty() || subject.containsIgnoreCase (search))
            rows.push_back (i);
    }
    listBox.updateContent();
    syncSelection();
}

void SoundFontVelocityPreview::SampleList::syncSelection()
{
    int shown = -1;
    for (size_t r = 0; r < rows.size() && shown < 0; ++r)
        if (rows[r] == owner->selectedEntry)
            shown = static_cast<int> (r);

    if (shown >= 0)
    {
        listBox.selectRow (shown);
        listBox.scrollToEnsureRowIsOnscreen (shown);
    }
    else
    {
        // The row the list box remembers may show another sample by now.
        listBox.deselectAllRows();
    }
    listBox.repaint();
}

int SoundFontVelocityPreview::SampleList::getNumRows()
{
    return static_cast<int> (rows.size());
}

void SoundFontVelocityPreview::SampleList::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (! isRow (row))
        return;
    const auto entry = rows[static_cast<size_t> (row)];
    const auto& item = owner->items[owner->entries[entry].itemIndex];
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    if (entry == owner->selectedEntry)
    {
        g.setGradientFill (juce::ColourGradient (highlightFrom, 0.0f, 0.0f, highlightTo, w, 0.0f, false));
        g.fillRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 5.0f);
        g.setColour (Palette::accent);
        g.fillRoundedRectangle (1.0f, 5.0f, 3.0f, h - 10.0f, 1.0f);
    }

    g.setColour (separator);
    g.drawHorizontalLine (height - 1, 12.0f, w - 12.0f);

    g.setColour (iconPlate);
    g.fillRoundedRectangle (12.0f, 13.0f, 29.0f, 31.0f, 3.0f);
    drawNamedIcon (g, "wave", { 17.0f, 20.0f, 19.0f, 17.0f }, Palette::text);

    paintTextLine (g, owner->itemTitle (owner->entries[entry].itemIndex), { 52, 9, width - 94, 22 }, Palette::text, 13.0f);
    paintTextLine (g, utf8 (item.media.filename().u8string()), { 52, 31, width - 62, 18 }, Palette::textDim, 10.0f);
    paintTextLine (g, noteLabel (owner->entries[entry].mapping.root), { width - 39, 12, 35, 22 }, Palette::text, 11.0f);
}

void SoundFontVelocityPreview::SampleList::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (! isRow (row))
        return;
    const auto entry = rows[static_cast<size_t> (row)];
    owner->selectEntry (entry);
    owner->grabKeyboardFocus();
    if (e.mods.isRightButtonDown())
        owner->showEntryMenu (entry);
}

void SoundFontVelocityPreview::SampleList::selectedRowsChanged (int row)
{
    if (isRow (row) && rows[static_cast<size_t> (row)] != owner->selectedEntry)
        owner->selectEntry (rows[static_cast<size_t> (row)]);
}
} // namespace quillmere
