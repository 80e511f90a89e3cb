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

/** The design of a Decent Sampler preset: texts drawn in chosen colours over
    an optional background image, with an optional logo. A plain value; the
    images share their pixels, so copies are cheap. */
struct DecentTemplate
{
    juce::String title;                                    // empty: the instrument name is shown
    juce::String description;
    juce::String credit = "Prepared with Quillmere";
    juce::Colour background { (juce::uint32) 0xff0b1820 };
    juce::Colour text { (juce::uint32) 0xfff0f6fa };       // title and description
    juce::Colour accent { (juce::uint32) 0xff00c6e8 };     // credit
    juce::Image backgroundImage;                           // null: none
    juce::Image logo;                                      // null: none
};
}
