#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace quillmere
{
/** Decodes PNG, JPEG or GIF file bytes that come from outside, or gives the
    null image when they are none of these, are damaged, or declare a width or
    height above `maxSide`. The size is checked before any pixel memory is
    taken.

    JUCE's own loaders are not used for such bytes: with the system libpng
    and libjpeg their error handlers return to the library instead of leaving
    it, so a damaged file crashes the process. GIF goes through
    decodeGifBytes for a like reason (JUCE's decoder trusts the file). */
juce::Image decodeImageBytes (const void* data, size_t size, int maxSide);
}
