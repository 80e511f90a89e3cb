#pragma once

#include <juce_graphics/juce_graphics.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmere::test
{
/** An opaque RGB image whose pixel (x, y) is `colourAt (x, y)`. */
juce::Image makeImage (int width, int height, const std::function<juce::Colour (int, int)>& colourAt);

/** A progressive JPEG of libjpeg's standard scan script whose pixel (x, y)
    is red 4x, green 4y, blue 200. */
std::vector<uint8_t> progressiveJpeg (int width, int height);

/** True when both are null, or both have the same size and the same colour at
    every pixel. */
bool samePixels (const juce::Image& a, const juce::Image& b);

/** The file's bytes as text. */
std::string readText (const std::filesystem::path& file);

/** Writes `text` as the whole file, replacing any. */
void writeText (const std::filesystem::path& file, const std::string& text);
}
