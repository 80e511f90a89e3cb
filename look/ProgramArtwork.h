#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quillmere
{
/** Size of the program's logo artwork, and the part of it that holds the
    wordmark, which the editor page draws in its top-left corner. */
constexpr int logoWidth = 1672;
constexpr int logoHeight = 941;
inline const juce::Rectangle<int> logoWordmarkArea { 270, 350, 1130, 240 };

/** The logo, decoded from the artwork built into the program on first use
    and kept for the program's lifetime. Invalid if the artwork cannot be
    decoded. The artwork is look/artwork/Logo.png; replacing that file (same
    size) replaces the logo everywhere. */
const juce::Image& programLogo();
} // namespace quillmere
