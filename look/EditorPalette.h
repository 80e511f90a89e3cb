#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quillmere
{
/** Colours of the single-file editor page, its waveform views and its
    audio-output dialog only; every other window uses Palette. */
struct EditorPalette
{
    static inline const juce::Colour text       { 0xFFEDF5FAu };
    static inline const juce::Colour field      { 0xFF0D202Bu };
    static inline const juce::Colour background { 0xFF08151Eu };
    static inline const juce::Colour accent     { 0xFF16C8EFu };
    static inline const juce::Colour button     { 0xFF102A36u };
    static inline const juce::Colour textDim    { 0xFF8FA9B9u };
};
} // namespace quillmere
