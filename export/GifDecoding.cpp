/*
 * Decodes a GIF in one forward pass over its bytes and stops after the first picture. A single
 * ByteSource cursor passes from step to step, so header, global colour table, extension blocks and
 * picture block have to be read in file order. The picture's sub-blocks are joined into one
 * buffer, which expand reads as LZW codes through CodeReader, handing each colour index to
 * Placement to become a canvas pixel. Malformed structure or an impossible code gives the null
 * image; codes that run out inside complete sub-blocks still give an image, with the missing
 * pixels transparent.
 */
#include "export/GifDecoding.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quillmere
{
namespace
{
constexpr int maxCodes = 4096;   // 12-bit codes
constexpr int maxCodeBits = 12;

/** Reads the file front to back; every read is checked against the end. */
struct ByteSource
{
    const uint8_t* data;
    size_t size;
    size_t position = 0;

    // position never passes size, so this subtraction cannot wrap, whereas position + count could
    // for a huge count.
    bool has (size_t count) const noexcept { return count <= size - position; }

    std::optional<uint8_t> byte() noexcept
    {
        if (! has (1))
            return std::nullopt;
        return data[position++];
    }

    std::optional<uint16_t> littleEndian16() noexcept
    {
        if (! has (2))
            return std::nullopt;
        // The low byte comes first: 0x2c 0x01 reads as 0x012c, which is 300.
        const auto value = static_cast<uint16_t> (data[position] | (data[position + 1] << 8));
        position += 2;
        return value;
    }

    bool skip (size_t count) noexcept
    {
        if (! has (count))
            return false;
        position += count;
        return true;
    }

    /** Sub-blocks (a length byte, then that many bytes) up to the empty one,
        appended to `out` when given. */
    bool subBlocks (std::vector<uint8_t>* out) noexcept
    {
        for (;;)
        {
            // Running out of bytes before the empty block returns false, and whatever was appended
            // by then stays in `out`.
            const auto length = byte();
            if (! length)
                return false;
            if (*length == 0)
                return true;
            if (! has (*length))
                return false;
            if (out != nullptr)
                out->insert (out->end(), data + position, data + position + *length);
            position += *length;
        }
    }
};

using Palette = std::vector<juce::Colour>;

std::optional<Palette> readColourTable (ByteSource& in, uint8_t flags)
{
    // The low three flag bits give the size as a power of two: 0 means 2 entries (6 bytes), 7
    // means 256 entries (768 bytes).
    const size_t entries = size_t { 2 } << (flags & 7);
    // The whole table is checked at once, so the loop below can index without further checks.
    if (! in.has (entries * 3))
        return std::nullopt;
    Palette palette;
    palette.reserve (entries);
    for (size_t i = 0; i < entries; ++i)
    {
        const auto* rgb = in.data + in.position + i * 3;
        palette.emplace_back (rgb[0], rgb[1], rgb[2]);
    }
    in.skip (entries * 3);
    return palette;
}

/** Least significant bit first, as GIF packs its codes. */
class CodeReader
{
public:
    explicit CodeReader (const std::vector<uint8_t>& bytes) : bytes (bytes) {}

    std::optional<int> read (int bits) noexcept
    {
        // Compared in bits and in 64 bits. A code with too few bits left is reported as missing,
        // not padded with zeros.
        if (static_cast<uint64_t> (bits) > bytes.size() * uint64_t { 8 } - bitPosition)
            return std::nullopt;
        int code = 0;
        // Codes may straddle bytes. With 3-bit codes, the byte 0x8c (binary 10001100) gives 4 from
        // bits 0 to 2, then 1 from bits 3 to 5.
        for (int i = 0; i < bits; ++i, ++bitPosition)
            if ((bytes[static_cast<size_t> (bitPosition >> 3)] >> (bitPosition & 7)) & 1)
                code |= 1 << i;
        return code;
    }

private:
    const std::vector<uint8_t>& bytes;
    uint64_t bitPosition = 0;
};

/** The picture's rows in the order the data holds them. */
std::vector<int> rowOrder (int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve (static_cast<size_t> (height));
    if (! interlaced)
    {
        for (int y = 0; y < height; ++y)
            rows.push_back (y);
        return rows;
    }
    // Four passes visit each row exactly once. For height 10 the order is 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    const int starts[] = { 0, 4, 2, 1 };
    const int steps[] = { 8, 8, 4, 2 };
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            rows.push_back (y);
    return rows;
}

/** Where the decoded colour indices go: the picture's rectangle of the canvas. */
struct Placement
{
    juce::Image::BitmapData& canvas;
    const Palette& palette;
    // -1 when no colour is transparent; decoded indices are never negative, so it then matches
    // nothing.
    int transparentIndex;
    int left, top, width;
    std::vector<int> rows;
    // Pixels consumed so far, transparent ones included; it fixes the position of the next pixel
    // and never exceeds total.
    int64_t written = 0;
    int64_t total = 0;
    bool transparentSeen = false;

    void put (int index) noexcept
    {
        // expand checks for a full picture only between codes, and one code can stand for many
        // pixels, so the surplus of the last string is dropped here.
        if (written >= total)
            return;
        // With width 10, pixel 23 lands in column 3 of the third stored row, rows[2]. The caller
        // has already checked that the rectangle lies inside the canvas.
        const auto x = left + static_cast<int> (written % width);
        const auto y = top + rows[static_cast<size_t> (written / width)];
        ++written;
        if (index == transparentIndex)
        {
            transparentSeen = true;
            return; // the canvas starts out transparent
        }
        // An index beyond the table is damage that decoders show as black.
        const auto colour = static_cast<size_t> (index) < palette.size() ? palette[static_cast<size_t> (index)] : juce::Colours::black;
        canvas.setPixelColour (x, y, colour);
    }
};

/** Expands the compressed picture. False for data no encoder writes: a code
    beyond the table, or a string code before any literal. Data that simply
    ends early leaves the rest of the picture uncovered. */
bool expand (const std::vector<uint8_t>& compressed, int minimumCodeBits, Placement& out)
{
    // For minimumCodeBits 2, codes 0 to 3 are literals, 4 clears, 5 ends, the first table entry is
    // 6 and codes start 3 bits wide.
    const int clearCode = 1 << minimumCodeBits;
    const int endCode = clearCode + 1;

    // A table entry is a string stored as the code of all but its last byte (prefix) plus that
    // last byte (suffix). first repeats the leading byte, so it can be had without walking the
    // chain.
    std::array<uint16_t, maxCodes> prefix {};
    std::array<uint8_t, maxCodes> suffix {};
    std::array<uint8_t, maxCodes> first {};
    std::array<uint8_t, maxCodes + 1> stack {};
    for (int c = 0; c < clearCode; ++c)
    {
        suffix[static_cast<size_t> (c)] = static_cast<uint8_t> (c);
        first[static_cast<size_t> (c)] = static_cast<uint8_t> (c);
    }

    CodeReader reader (compressed);
    int codeBits = minimumCodeBits + 1;
    int next = clearCode + 2;
    int previous = -1;

    // Emits the string of `code`; every entry's prefix is an older code, so
    // the walk ends within the table's size.
    const auto emit = [&] (int code)
    {
        // The prefix chain yields the string last byte first, so it is stacked and then put out in
        // reverse.
        size_t depth = 0;
        while (code > endCode)
        {
            stack[depth++] = suffix[static_cast<size_t> (code)];
            code = prefix[static_cast<size_t> (code)];
        }
        stack[depth++] = static_cast<uint8_t> (code);
        while (depth > 0)
            out.put (stack[--depth]);
    };

    while (out.written < out.total)
    {
        const auto read = reader.read (codeBits);
        if (! read)
            return true;
        const int code = *read;

        if (code == clearCode)
        {
            // Old entries stay in the arrays but cannot be reached, because codes at or above next
            // are refused until they are defined again.
            codeBits = minimumCodeBits + 1;
            next = clearCode + 2;
            previous = -1;
            continue;
        }
        if (code == endCode)
            return true;

        if (previous < 0)
        {
            // The first code after a clear has no predecessor to extend, so it must be a literal
            // and adds no entry.
            if (code > clearCode)
                return false;
            out.put (code);
            previous = code;
            continue;
        }

        uint8_t head;
        if (code < next)
        {
            head = first[static_cast<size_t> (code)];
            emit (code);
        }
        else if (code == next && next < maxCodes)
        {
            // The string being defined right now: the previous one and its own first byte.
            head = first[static_cast<size_t> (previous)];
            // If previous is literal 1 and code and next are both 6, this puts out 1, 1, and entry
            // 6 is then stored as prefix 1, suffix 1.
            emit (previous);
            out.put (head);
        }
        else
        {
            return false;
        }

        // Once all 4096 entries exist the table stays as it is, and decoding goes on with 12-bit
        // codes until a clear code.
        if (next < maxCodes)
        {
            prefix[static_cast<size_t> (next)] = static_cast<uint16_t> (previous);
            suffix[static_cast<size_t> (next)] = head;
            first[static_cast<size_t> (next)] = first[static_cast<size_t> (previous)];
            ++next;
            // The width grows as soon as the next free code no longer fits: starting from 3 bits,
            // defining entry 7 makes next 8, so the following code is read with 4 bits.
            if (next == (1 << codeBits) && codeBits < maxCodeBits)
                ++codeBits;
        }
        previous = code;
    }
    return true;
}
}

juce::Image decodeGifBytes (const void* data, size_t size, int maxSide)
{
    if (data == nullptr || maxSide <= 0)
        return {};
    ByteSource in { static_cast<const uint8_t*> (data), size };

    if (! in.has (6) || (std::memcmp (in.data, "GIF87a", 6) != 0 && std::memcmp (in.data, "GIF89a", 6) != 0))
        return {};
    in.skip (6);

    const auto screenWidth = in.littleEndian16();
    const auto screenHeight = in.littleEndian16();
    const auto screenFlags = in.byte();
    // The two skipped bytes are the background colour index and the pixel aspect ratio, neither of
    // which affects the result.
    if (! screenWidth || ! screenHeight || ! screenFlags || ! in.skip (2))
        return {};
    if (*screenWidth == 0 || *screenHeight == 0 || *screenWidth > maxSide || *screenHeight > maxSide)
        return {};

    std::optional<Palette> globalPalette;
    if ((*screenFlags & 0x80) != 0 && ! (globalPalette = readColourTable (in, *screenFlags)))
        return {};

    int transparentIndex = -1;
    for (;;)
    {
        const auto introducer = in.byte();
        if (! introducer || *introducer == 0x3b)
            return {}; // no picture at all

        if (*introducer == 0x21)
        {
            const auto label = in.byte();
            if (! label)
                return {};
            std::vector<uint8_t> body;
            if (! in.subBlocks (*label == 0xf9 ? &body : nullptr))
                return {};
            // The setting holds for the picture that follows. A later control block replaces an
            // earlier one, and one with its flag bit clear switches transparency off again.
            if (*label == 0xf9 && body.size() >= 4)
                transparentIndex = (body[0] & 1) != 0 ? body[3] : -1;
            continue;
        }

        if (*introducer != 0x2c)
            return {};

        const auto left = in.littleEndian16();
        const auto top = in.littleEndian16();
        const auto width = in.littleEndian16();
        const auto height = in.littleEndian16();
        const auto flags = in.byte();
        // Two 16-bit values are added as int, so the sums cannot overflow. This check is what lets
        // Placement write without testing coordinates.
        if (! left || ! top || ! width || ! height || ! flags || *width == 0 || *height == 0
            || *left + *width > *screenWidth || *top + *height > *screenHeight)
            return {};

        std::optional<Palette> localPalette;
        if ((*flags & 0x80) != 0 && ! (localPalette = readColourTable (in, *flags)))
            return {};
        // A local table takes the place of the global one entirely; the two are not merged.
        const auto* palette = localPalette ? &*localPalette : globalPalette ? &*globalPalette : nullptr;
        if (palette == nullptr)
            return {};

        const auto minimumCodeBits = in.byte();
        // At most 8 bits keeps every literal within a byte and the starting code width at 9 or
        // less.
        if (! minimumCodeBits || *minimumCodeBits < 2 || *minimumCodeBits > 8)
            return {};
        std::vector<uint8_t> compressed;
        if (! in.subBlocks (&compressed))
            return {};

        // Cleared on creation, because put skips transparent pixels and nothing is written outside
        // the picture's rectangle.
        juce::Image image (juce::Image::ARGB, *screenWidth, *screenHeight, true);
        bool transparent = false;
        {
            juce::Image::BitmapData canvas (image, juce::Image::BitmapData::writeOnly);
            Placement placement { canvas, *palette, transparentIndex, *left, *top, *width,
                                  rowOrder (*height, (*flags & 0x40) != 0) };
            placement.total = int64_t { *width } * *height;
            if (! expand (compressed, *minimumCodeBits, placement))
                return {};
            // A transparent colour that is declared but never used does not count, so a fully
            // covered picture can still be returned as RGB.
            transparent = placement.transparentSeen || placement.written < placement.total
                       || *width != *screenWidth || *height != *screenHeight;
        }
        return transparent ? image : image.convertedToFormat (juce::Image::RGB);
    }
}
}
