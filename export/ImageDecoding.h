#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace quillmere
{
/** Decodes PNG or JPEG file bytes that come from outside, or gives the null
    image when they are neither, are damaged, or declare a width or height
    above `maxSide`. The size is checked before any pixel memory is taken.

    JUCE's own loaders are not used for such bytes: with the system libpng
    and libjpeg their error handlers return to the library instead of leaving
    it, so a damaged file crashes the process. GIF is not read for the same
    reason (its decoder trusts the file's code table). */
juce::Image decodeImageBytes (const void* data, size_t size, int maxSide);
}
