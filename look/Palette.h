#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brumeui
{
/** The one dark theme of every window. Colours are constants: no window reads
    colours from settings. */
struct Palette
{
    static inline const juce::Colour background { 0xFF04141Du };
    static inline const juce::Colour surface    { 0xFF061C27u };
    static inline const juce::Colour panel      { 0xFF0C2938u };
    static inline const juce::Colour outline    { 0xFF305667u };
    static inline const juce::Colour text       { 0xFFECF6FFu };
    static inline const juce::Colour textDim    { 0xFF91B3C8u };
    static inline const juce::Colour accent     { 0xFF00C8EEu };

    /** Fill of primary and toggled-on buttons. */
    static inline const juce::Colour primaryFill { 0xFF008DB6u };
};
} // namespace brumeui

namespace quillmere
{
using brumeui::Palette;
}
