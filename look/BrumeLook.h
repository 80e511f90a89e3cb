#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brumeui
{
/** Component property names that ask a look for a role. The owner of a
    control sets them once; the looks read them at paint time, so the looks
    themselves hold no state.
      "primary"  (bool)  the main action of a page: blue fill, accent outline
      "dropArea" (bool)  a button drawn as the page's drop zone
      "icon"     (text)  a named icon drawn left of the text ("cut" selects
                         the scissors layout of quillmere::BrumeLook) */
namespace LookRole
{
inline constexpr const char* primary = "primary";
inline constexpr const char* dropArea = "dropArea";
inline constexpr const char* icon = "icon";
} // namespace LookRole

/** The family look: the theme colours on JUCE's dark scheme, and the program's
    buttons, toggle boxes, combo boxes and linear sliders. */
class BrumeLook : public juce::LookAndFeel_V4
{
public:
    BrumeLook();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
};

/** The theme font of `height`, made smaller (never below `minimumHeight`)
    when `text` would not fit `width` at that height. Drawn with
    drawFittedText and minimumTextSquash, such a text may also narrow a
    little before it is cut with an ellipsis. */
juce::Font fittedFont (const juce::String& text, float height, float minimumHeight, float width);
inline constexpr float minimumTextSquash = 0.85f;

/** Role helpers, shared by every look of the family. */
bool isPrimary (const juce::Component&);
bool isDropArea (const juce::Component&);
juce::String iconName (const juce::Component&);
} // namespace brumeui

namespace quillmere
{
/** The program's look. Adds the special button faces (the drop zone, the
    scissors button, the normalise slider's step buttons) and the rows of the
    folder tree. Every window installs its own instance. */
class BrumeLook : public brumeui::BrumeLook
{
public:
    BrumeLook() = default;

    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawFileBrowserRow (juce::Graphics&, int width, int height,
                             const juce::File& file, const juce::String& filename, juce::Image* icon,
                             const juce::String& fileSizeDescription, const juce::String& fileTimeDescription,
                             bool isDirectory, bool isItemSelected, int itemIndex,
                             juce::DirectoryContentsDisplayComponent&) override;
};
} // namespace quillmere
