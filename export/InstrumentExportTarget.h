#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace quillmere
{
/** The instrument an export writes. */
enum InstrumentExportTarget : int32_t
{
    noInstrumentTarget = 0,
    nordProjectTarget = 1,     // ".nsmpproj"
    soundFontTarget = 2,       // ".sf2"
    yamahaLibraryTarget = 3,   // ".X7L"
    decentSamplerTarget = 4,   // ".dspreset"
};

/** The design of a Decent Sampler preset. */
struct DecentTemplate
{
    juce::String title;
    juce::String description;
    juce::String credit;
    juce::uint32 background = 0;
    juce::uint32 text = 0;
    juce::uint32 accent = 0;
    juce::Image backgroundImage;
    juce::Image logo;
};
}
