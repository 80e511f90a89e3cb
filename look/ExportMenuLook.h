#pragma once

#include "look/BrumeLook.h"

namespace quillmere
{
/** Look of the export target combo box and its popup: tall rows, and a badge
    that tells how far each target has been proven ("Verified",
    "Experimental"). The items are the export target names. */
class ExportMenuLook : public BrumeLook
{
public:
    ExportMenuLook() = default;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    static constexpr int itemWidth = 340;
    static constexpr int itemHeight = 36;
    static constexpr int separatorHeight = 9;
};
} // namespace quillmere
