#pragma once

#include "look/BrumeLook.h"

namespace quillmere
{
/** Look of the library panels, the SoundFont preset dialog and the design
    template editor: softer buttons and rounded text fields. Besides the
    family's roles it reads two component properties of buttons:
      "tab"       (bool)  no background, the text only
      "transport" (text)  "stop" draws a square, any other non-empty value a
                          play triangle, in place of the button's text */
class LibraryLook : public BrumeLook
{
public:
    LibraryLook();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    static constexpr const char* tabRole = "tab";
    static constexpr const char* transportRole = "transport";
};
} // namespace quillmere
