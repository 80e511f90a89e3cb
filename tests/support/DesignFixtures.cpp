/*
 * Makes test images and JPEG data in memory, compares images pixel by pixel, and reads and writes
 * whole files. The functions share no state. File streams are binary, so line ends pass through
 * unchanged.
 */
#include "tests/support/DesignFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace quillmere::test
{
juce::Image makeImage (int width, int height, const std::function<juce::Colour (int, int)>& colourAt)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, colourAt (x, y));
    return image;
}

std::vector<uint8_t> progressiveJpeg (int width, int height)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    // Null and zero make libjpeg allocate the buffer with malloc. Both values are final only after
    // jpeg_finish_compress, and the memory is ours to free once copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);
    // Must follow jpeg_set_defaults, which clears any scan script, and precede
    // jpeg_start_compress, which reads it.
    jpeg_simple_progression (&info);
    jpeg_start_compress (&info, TRUE);
    std::vector<uint8_t> row ((size_t) width * 3);
    for (int y = 0; y < height; ++y)
    {
        // The casts keep the low eight bits: x = 63 gives red 252, and x = 64 starts again at 0.
        for (int x = 0; x < width; ++x)
            row[(size_t) x * 3] = (uint8_t) (x * 4), row[(size_t) x * 3 + 1] = (uint8_t) (y * 4), row[(size_t) x * 3 + 2] = 200;
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }
    jpeg_finish_compress (&info);
    std::vector<uint8_t> bytes (buffer, buffer + size);
    jpeg_destroy_compress (&info);
    std::free (buffer);
    return bytes;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

std::string readText (const std::filesystem::path& file)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream stream (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
}

void writeText (const std::filesystem::path& file, const std::string& text)
{
    std::ofstream stream (file, std::ios::binary | std::ios::trunc);
    stream << text;
}
}
