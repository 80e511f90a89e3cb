/*
 * Builds whole GIF files in memory from palettes and colour indices, so that a reader can be
 * tested on pictures whose pixels are known. The encoder writes the blocks in file order,
 * rearranges the rows if the picture is interlaced, sends the indices through the LZW compressor
 * and cuts the result into sub-blocks. The compressor must keep its code widths in step with a
 * decoder that learns table entries one code later.
 */
#include "tests/support/GifWriter.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace quillmere::test
{
namespace
{
// Packs codes lowest bit first, so a code may straddle two bytes. Code 4 and then code 5, three
// bits each, give the single byte 0x2c.
class BitWriter
{
public:
    void put (int code, int bits)
    {
        for (int i = 0; i < bits; ++i)
        {
            // A byte is added only when a bit is about to go into it, so the output has no empty
            // last byte and unused high bits stay zero.
            if (used == 0)
                bytes.push_back (0);
            if ((code >> i) & 1)
                bytes.back() = static_cast<uint8_t> (bytes.back() | (1 << used));
            used = (used + 1) & 7;
        }
    }

    std::vector<uint8_t> bytes;

private:
    int used = 0;
};

// Finds the smallest field whose table holds `size` entries: 2 gives 0, 4 gives 1, 5 gives 2 and
// 256 gives 7.
int tableBits (int size)
{
    int bits = 0;
    while ((2 << bits) < size)
        ++bits;
    return bits; // the 3-bit size field: 2 << field entries
}

void append16 (std::vector<uint8_t>& out, int value)
{
    out.push_back (static_cast<uint8_t> (value & 0xff));
    out.push_back (static_cast<uint8_t> ((value >> 8) & 0xff));
}

void appendPalette (std::vector<uint8_t>& out, const std::vector<juce::Colour>& palette)
{
    for (const auto& c : palette)
    {
        out.push_back (c.getRed());
        out.push_back (c.getGreen());
        out.push_back (c.getBlue());
    }
}
}

// Extends the current string while the table knows it, then writes its code and enters the string
// plus the next index. Indices must be below 1 << minimumCodeBits, or they would collide with the
// clear and end codes. For {0, 0, 0} at 2 bits the codes are 4, 0, 6, 5, each three bits wide.
std::vector<uint8_t> compressGifIndices (const std::vector<uint8_t>& indices, int minimumCodeBits)
{
    // The decoder learns each string one code after the encoder, so a code is
    // written as wide as the decoder's table is at that moment; a full table
    // is started afresh.
    const int clear = 1 << minimumCodeBits;
    const int end = clear + 1;
    int next = clear + 2;
    std::map<std::pair<int, int>, int> table;
    BitWriter out;
    // Strict is for a clear or end code, which follows a data code without a new entry on this
    // side, so the decoder has caught up. With next at 8, a data code takes 3 bits but an end code
    // takes 4.
    const auto width = [&] (bool strict)
    {
        int bits = minimumCodeBits + 1;
        // Without the limit of 12, the strict form would ask for 13 bits once next reaches 4096.
        while (bits < 12 && (strict ? (1 << bits) <= next : (1 << bits) < next))
            ++bits;
        return bits;
    };

    out.put (clear, minimumCodeBits + 1);
    if (indices.empty())
    {
        out.put (end, minimumCodeBits + 1);
        return out.bytes;
    }

    int current = indices[0];
    for (size_t i = 1; i < indices.size(); ++i)
    {
        const int k = indices[i];
        if (const auto found = table.find ({ current, k }); found != table.end())
        {
            current = found->second;
            continue;
        }
        out.put (current, width (false));
        if (next < 4096)
        {
            table[{ current, k }] = next++;
        }
        else
        {
            // Full: the decoder has just filled its last entry too.
            out.put (clear, width (true));
            table.clear();
            next = clear + 2;
        }
        // The index that broke the string starts the next one, also after a table reset.
        current = k;
    }
    out.put (current, width (false));
    out.put (end, width (true));
    return out.bytes;
}

std::vector<uint8_t> TestGif::encode() const
{
    // Checked first because the interlaced copy below takes rows by offset and would read past the
    // end of a short vector.
    if (indices.size() != static_cast<size_t> (width) * static_cast<size_t> (height))
        throw std::invalid_argument ("one index per pixel");

    std::vector<uint8_t> out { 'G', 'I', 'F', '8', '9', 'a' };
    append16 (out, screenWidth);
    append16 (out, screenHeight);
    // The top bit says that a table follows and the low three bits give its size: 4 colours make
    // 0x81. A count that is not a power of two would announce more entries than are appended.
    out.push_back (globalPalette.empty() ? 0 : static_cast<uint8_t> (0x80 | tableBits (static_cast<int> (globalPalette.size()))));
    out.push_back (0);
    out.push_back (0);
    appendPalette (out, globalPalette);

    if (transparentIndex >= 0)
        out.insert (out.end(), { 0x21, 0xf9, 4, 1, 0, 0, static_cast<uint8_t> (transparentIndex), 0 });

    out.push_back (0x2c);
    append16 (out, left);
    append16 (out, top);
    append16 (out, width);
    append16 (out, height);
    uint8_t flags = interlaced ? 0x40 : 0;
    if (! localPalette.empty())
        flags = static_cast<uint8_t> (flags | 0x80 | tableBits (static_cast<int> (localPalette.size())));
    out.push_back (flags);
    appendPalette (out, localPalette);

    const auto paletteSize = static_cast<int> (localPalette.empty() ? globalPalette.size() : localPalette.size());
    // Two colours would need 1 bit but are raised to 2, the least GIF allows; 256 colours give 8.
    const int codeBits = minimumCodeBits > 0 ? minimumCodeBits : std::max (2, tableBits (paletteSize) + 1);
    out.push_back (static_cast<uint8_t> (codeBits));

    std::vector<uint8_t> stored;
    if (interlaced)
    {
        // Rows are stored in four passes. A height of 10 gives the order 0, 8, 4, 2, 6, 1, 3, 5,
        // 7, 9.
        const int starts[] = { 0, 4, 2, 1 };
        const int steps[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < height; y += steps[pass])
                stored.insert (stored.end(), indices.begin() + y * width, indices.begin() + (y + 1) * width);
    }
    else
    {
        stored = indices;
    }

    const auto compressed = compressGifIndices (stored, codeBits);
    // A sub-block's length must fit in one byte, so 600 bytes become blocks of 255, 255 and 90.
    // The zero length after the loop ends the chain.
    for (size_t at = 0; at < compressed.size(); at += 255)
    {
        const auto n = std::min<size_t> (255, compressed.size() - at);
        out.push_back (static_cast<uint8_t> (n));
        out.insert (out.end(), compressed.begin() + static_cast<long> (at), compressed.begin() + static_cast<long> (at + n));
    }
    out.push_back (0);
    out.push_back (0x3b);
    return out;
}

// Green alone keeps the first 256 colours apart; from 256 on, all three channels repeat.
std::vector<juce::Colour> testPalette (int count)
{
    std::vector<juce::Colour> palette;
    for (int i = 0; i < count; ++i)
        palette.emplace_back (static_cast<uint8_t> (i * 37 + 11), static_cast<uint8_t> (255 - i), static_cast<uint8_t> ((i * 91) ^ 0x5a));
    return palette;
}
}
