#pragma once

#include "mapping/ui/SoundFontVelocityPreview.h"

#include <vector>

namespace quillmere
{
/** The preview's searchable list of samples, one row per mapping entry of
    every sample group, which follows and sets the dialog's selected entry.
    The highlighted row is the dialog's selection, not the list box's own:
    a click the dialog refuses (fields that do not read) moves nothing. */
class SoundFontVelocityPreview::SampleList : public juce::Component,
                                             private juce::ListBoxModel
{
public:
    explicit SampleList (SoundFontVelocityPreview& owner);
    ~SampleList() override;

    /** Rebuilds the rows after the entries or the search text changed. */
    void refresh();

    /** Shows the dialog's selected entry as the selected row. */
    void syncSelection();

    void resized() override;

private:
    friend struct VelocityPreviewTestAccess;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;

    bool isRow (int row) const noexcept;

    SoundFontVelocityPreview* owner = nullptr;
    juce::ListBox listBox;
    /** The entry each row shows, in entry order. */
    std::vector<size_t> rows;
};
} // namespace quillmere
