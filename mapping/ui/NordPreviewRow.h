#pragma once

#include "mapping/ui/NordMappingPreview.h"

namespace quillmere
{
/** One sample's line in the Nord preview: number, export name and source
    file, an editable trigger or root key, the key range, loop, Nord level,
    length and a coloured status. It holds no mapping: its controls show and
    edit the dialog's shown mapping for its index, and every edit ends in the
    dialog's rowChanged. */
class NordMappingPreview::Row final : public juce::Component,
                                      public juce::SettableTooltipClient
{
public:
    Row (NordMappingPreview& owner, size_t index);
    ~Row() override;

    /** Writes the shown mapping into the controls without notifications and
        clears an invalid-root mark. */
    void refresh();

    /** False while the root box holds text that is not an allowed key. */
    bool rootTextIsValid() const noexcept { return rootTextValid; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The status text and colour the row shows. */
    std::pair<juce::String, juce::Colour> status() const;

private:
    friend struct NordMappingPreviewTestAccess;

    void rootChanged();
    void rangeEdgeChanged (bool high);
    void levelChanged();
    void loopClicked();
    void pressed (bool rightButton);
    void setRootOutline (bool valid);

    NordMappingPreview* owner = nullptr;
    size_t index = 0;
    bool rootTextValid = true;

    juce::ComboBox rootBox;
    juce::ComboBox lowBox;
    juce::ComboBox highBox;
    juce::ToggleButton loopToggle;
    juce::ComboBox levelBox;
};
}
