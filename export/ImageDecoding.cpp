/*
 * Picks a decoder from the leading bytes of the data and returns the picture as a juce::Image, or
 * the null image if it cannot be decoded. PNG and JPEG each have an outer function that owns the
 * library's structs and an inner one that holds the setjmp and makes the decoding calls, so
 * cleanup runs in one place whether decoding succeeds or jumps out. Both fill a Pixels buffer,
 * which toImage copies into an image; GIF data goes to decodeGifBytes, which builds its own.
 * `maxSide` is enforced on the header's dimensions before the pixel buffer is sized.
 */
#include "export/ImageDecoding.h"

#include "export/GifDecoding.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace quillmere
{
namespace
{
// The decoders leave through longjmp on any error. Everything they fill is
// owned by the caller's frame, and the frames a longjmp crosses hold no C++
// object with a destructor.

struct Pixels
{
    std::vector<uint8_t> bytes;   // rows of `stride` bytes
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;
    int channels = 0;             // 3 RGB or 4 RGBA
    // False for a PNG whose fourth byte is only filler, so channels alone does not tell whether
    // the picture has transparency.
    bool hasAlpha = false;
};

//==============================================================================
struct MemorySource
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

void pngReadFromMemory (png_structp png, png_bytep out, size_t length)
{
    auto* source = static_cast<MemorySource*> (png_get_io_ptr (png));
    // position never exceeds size, so the subtraction cannot wrap. png_error does not return, so
    // the copy below runs only when all the bytes are there.
    if (length > source->size - source->position)
        png_error (png, "truncated");
    std::memcpy (out, source->data + source->position, length);
    source->position += length;
}

[[noreturn]] void pngFail (png_structp png, png_const_charp)
{
    // libpng requires its error handler not to return; this lands at the setjmp in
    // decodePngPixels.
    png_longjmp (png, 1);
}

void pngIgnoreWarning (png_structp, png_const_charp) {}

/** No chunk can be larger than the bytes that hold it, and the decoder needs
    none of the ancillary chunks but transparency: libpng allocates a text
    or profile chunk's claimed size before it reads the data, so a few bytes
    claiming gigabytes would otherwise be taken at their word. */
void limitPngChunks (png_structp png, size_t inputSize)
{
    png_set_chunk_malloc_max (png, (png_alloc_size_t) std::max<size_t> (inputSize, 1));
    // With no list given, this sets the handling of chunks libpng does not know; the call below
    // does the same for known ones by name.
    png_set_keep_unknown_chunks (png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    static const png_byte ignored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                      "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    // Each name takes five bytes, four letters and a zero, the last zero being the literal's own
    // terminator: 85 bytes make 17 names. tRNS is left out because decodePngPixels asks for it.
    png_set_keep_unknown_chunks (png, PNG_HANDLE_CHUNK_NEVER, ignored, (int) (sizeof (ignored) / 5));
}

bool decodePngPixels (png_structp png, png_infop info, MemorySource* source, Pixels* pixels, uint32_t maxSide,
                      std::vector<png_bytep>* rows)
{
    // A libpng error in any call below returns here a second time. This branch reads no local
    // variable, since locals changed after setjmp may have lost their values.
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;

    // The limits have to be in place before png_read_info, which is where the header is parsed and
    // the chunks ahead of the picture are read.
    png_set_user_limits (png, maxSide, maxSide);
    limitPngChunks (png, source->size);
    png_set_read_fn (png, source, pngReadFromMemory);
    png_read_info (png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (width == 0 || height == 0 || width > maxSide || height > maxSide)
        return false;

    // Asked before the transformations are set, because the answer decides whether to expand and
    // whether the fourth byte means anything.
    const bool hasTransparency = png_get_valid (png, info, PNG_INFO_tRNS) != 0;
    if (bitDepth == 16)
        png_set_strip_16 (png);
    // Turns palette entries and small grey samples into full bytes, and a tRNS chunk into an alpha
    // channel.
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || hasTransparency)
        png_set_expand (png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);
    // Adds an opaque fourth byte only where there is no alpha yet, so every kind of PNG ends up as
    // four bytes per pixel.
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling (png);
    // Makes the transformations take effect; the row size checked below is only right after this
    // call.
    png_read_update_info (png, info);

    pixels->width = width;
    pixels->height = height;
    pixels->channels = 4;
    pixels->stride = (size_t) width * 4;
    pixels->hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
    // Rows are laid out from stride, so libpng must agree on it before it writes through the
    // pointers: a 100-pixel row has to be 400 bytes.
    if (png_get_rowbytes (png, info) != pixels->stride)
        return false;

    pixels->bytes.resize (pixels->stride * height);
    rows->resize (height);
    for (size_t y = 0; y < height; ++y)
        (*rows)[y] = pixels->bytes.data() + y * pixels->stride;

    png_read_image (png, rows->data());
    // Reads on to the end chunk, so a file cut off after its picture data is refused as well.
    png_read_end (png, nullptr);
    return true;
}

bool decodePng (const uint8_t* data, size_t size, uint32_t maxSide, Pixels& pixels)
{
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct (png);
    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return false;
    }

    // source and rows live in this frame, outside the one holding the setjmp, so they are still
    // intact and destroyed normally after an error.
    MemorySource source { data, size, 0 };
    std::vector<png_bytep> rows;
    const bool ok = decodePngPixels (png, info, &source, &pixels, maxSide, &rows);
    png_destroy_read_struct (&png, &info, nullptr);
    return ok;
}

//==============================================================================
struct JpegErrors
{
    // Must stay the first member: libjpeg only hands back a pointer to the manager, and jpegFail
    // casts it to the whole struct to reach exit.
    jpeg_error_mgr manager;
    std::jmp_buf exit;
};

[[noreturn]] void jpegFail (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->exit, 1);
}

// Replaces libjpeg's default, which prints to stderr. Warnings do not end decoding, so a JPEG with
// damage the library can work around still gives an image.
void jpegIgnoreMessage (j_common_ptr) {}

/** Progressive JPEGs hold about ten scans; each scan costs a pass over the
    whole image, so a file of thousands of empty scans would keep the decoder
    busy for minutes. Beyond this many the image is refused. */
constexpr int maxJpegScans = 64;

void stopAfterTooManyScans (j_common_ptr info)
{
    // libjpeg calls this repeatedly while it works. Scan 64 is still accepted and scan 65 jumps
    // out; the is_decompressor test has to come before the cast.
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans)
        jpegFail (info);
}

bool decodeJpegPixels (jpeg_decompress_struct* info, JpegErrors* errors, jpeg_progress_mgr* progress,
                       const uint8_t* data, size_t size, Pixels* pixels, uint32_t maxSide)
{
    if (setjmp (errors->exit) != 0)
        return false;

    jpeg_create_decompress (info);
    // Set after jpeg_create_decompress, which clears the struct apart from a few fields such as
    // err.
    info->progress = progress;
    jpeg_mem_src (info, const_cast<unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (info, TRUE);
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > maxSide || info->image_height > maxSide)
        return false;

    // Has to come after jpeg_read_header, which sets a default of its own, and before
    // decompression starts. A colour space libjpeg cannot convert to RGB ends in jpegFail.
    info->out_color_space = JCS_RGB;
    jpeg_start_decompress (info);
    // The buffer below is sized for unscaled output with three bytes per pixel, so anything else
    // is refused before a row is written.
    if (info->output_components != 3 || info->output_width != info->image_width || info->output_height != info->image_height)
        return false;

    pixels->width = info->output_width;
    pixels->height = info->output_height;
    pixels->channels = 3;
    pixels->stride = (size_t) pixels->width * 3;
    pixels->bytes.resize (pixels->stride * pixels->height);

    while (info->output_scanline < info->output_height)
    {
        // output_scanline is advanced by libjpeg with each row it delivers, so it serves as both
        // loop counter and row index.
        JSAMPROW row = pixels->bytes.data() + (size_t) info->output_scanline * pixels->stride;
        if (jpeg_read_scanlines (info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress (info);
    return true;
}

bool decodeJpeg (const uint8_t* data, size_t size, uint32_t maxSide, Pixels& pixels)
{
    // Zeroed so that jpeg_destroy_decompress finds nothing to free if creation fails early.
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegIgnoreMessage;
    jpeg_progress_mgr progress {};
    progress.progress_monitor = stopAfterTooManyScans;

    const bool ok = decodeJpegPixels (&info, &errors, &progress, data, size, &pixels, maxSide);
    jpeg_destroy_decompress (&info);
    return ok;
}

//==============================================================================
juce::Image toImage (const Pixels& pixels)
{
    // Created without clearing, since the loops below set every pixel.
    juce::Image image (pixels.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) pixels.width, (int) pixels.height, false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (uint32_t y = 0; y < pixels.height; ++y)
    {
        const uint8_t* src = pixels.bytes.data() + y * pixels.stride;
        for (uint32_t x = 0; x < pixels.width; ++x, src += pixels.channels)
        {
            const uint8_t alpha = pixels.channels == 4 && pixels.hasAlpha ? src[3] : 0xff;
            // juce::Colour takes plain, unpremultiplied alpha, as PNG stores it; setPixelColour
            // does the premultiplying an ARGB image needs.
            out.setPixelColour ((int) x, (int) y, juce::Colour (src[0], src[1], src[2], alpha));
        }
    }
    return image;
}
}

juce::Image decodeImageBytes (const void* data, size_t size, int maxSide)
{
    static constexpr uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    const auto* bytes = static_cast<const uint8_t*> (data);
    // Rejecting a negative maxSide here also keeps the casts to uint32_t below from turning it
    // into a huge limit.
    if (bytes == nullptr || maxSide <= 0)
        return {};

    Pixels pixels;
    bool decoded = false;
    // Each test checks the size before it looks at the bytes, so short or empty input matches no
    // format and ends as the null image.
    if (size >= sizeof (pngSignature) && std::memcmp (bytes, pngSignature, sizeof (pngSignature)) == 0)
        decoded = decodePng (bytes, size, (uint32_t) maxSide, pixels);
    else if (size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        decoded = decodeJpeg (bytes, size, (uint32_t) maxSide, pixels);
    else if (size >= 3 && std::memcmp (bytes, "GIF", 3) == 0)
        return decodeGifBytes (bytes, size, maxSide);

    if (! decoded || pixels.width == 0 || pixels.height == 0)
        return {};
    return toImage (pixels);
}
}
