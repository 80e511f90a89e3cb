#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace quillmere
{
/** Decodes the first picture of GIF file bytes that come from outside onto a
    canvas of the file's logical screen size, or gives the null image. The
    screen size is read from the header and checked against `maxSide` before
    any pixel memory is taken; a picture that reaches outside the screen, one
    without any colour table, and damaged compressed data are refused. Parts
    of the screen the picture leaves uncovered, and its transparent colour,
    come out transparent.

    JUCE's own GIF loader is not used for such bytes: it sizes its image from
    the picture rather than the screen and follows the file's code table
    without bounds, so a crafted file can make it allocate without limit or
    run past its buffers. */
juce::Image decodeGifBytes (const void* data, size_t size, int maxSide);
}
