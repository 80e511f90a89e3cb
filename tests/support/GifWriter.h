#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace quillmere::test
{
/** One GIF file to write: a logical screen with an optional global colour
    table and one picture, compressed with real LZW (strings, the code that is
    being defined, growing code widths and table resets all occur). */
struct TestGif
{
    int screenWidth = 0, screenHeight = 0;
    std::vector<juce::Colour> globalPalette;   // 2, 4, ... 256 entries, or none
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<juce::Colour> localPalette;    // none: the global one applies
    bool interlaced = false;
    int transparentIndex = -1;                 // -1: no control extension
    int minimumCodeBits = 0;                   // 0: from the palette size
    std::vector<uint8_t> indices;              // width * height, row by row from the top

    std::vector<uint8_t> encode() const;
};

/** LZW codes of `indices` as a GIF picture stores them (without sub-blocks). */
std::vector<uint8_t> compressGifIndices (const std::vector<uint8_t>& indices, int minimumCodeBits);

/** `count` colours, all different. */
std::vector<juce::Colour> testPalette (int count);
}
