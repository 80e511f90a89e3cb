#include "export/GifDecoding.h"
#include "export/ImageDecoding.h"

#include "tests/support/GifWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quillmere
{
namespace
{
using test::TestGif;

/** Indices with runs and noise, so the compressed data holds long strings,
    codes being defined as they are used and, when large, table resets. */
std::vector<uint8_t> someIndices (int width, int height, int colours, unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<uint8_t> indices;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices.push_back (static_cast<uint8_t> ((x / 7 + y / 3) % 3 == 0 ? random() % static_cast<unsigned> (colours)
                                                                              : (x / 5 + y) % colours));
    return indices;
}

TestGif plainGif (int width, int height, int colours, unsigned seed = 1)
{
    TestGif gif;
    gif.screenWidth = gif.width = width;
    gif.screenHeight = gif.height = height;
    gif.globalPalette = test::testPalette (colours);
    gif.indices = someIndices (width, height, colours, seed);
    return gif;
}

juce::Image decode (const std::vector<uint8_t>& bytes, int maxSide = 4096)
{
    return decodeImageBytes (bytes.data(), bytes.size(), maxSide);
}

/** Every pixel of the picture shows its palette colour; the rest of the screen is transparent. */
void expectPicture (const juce::Image& image, const TestGif& gif)
{
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), gif.screenWidth);
    ASSERT_EQ (image.getHeight(), gif.screenHeight);
    const auto& palette = gif.localPalette.empty() ? gif.globalPalette : gif.localPalette;
    for (int y = 0; y < gif.screenHeight; ++y)
        for (int x = 0; x < gif.screenWidth; ++x)
        {
            const bool inside = x >= gif.left && x < gif.left + gif.width && y >= gif.top && y < gif.top + gif.height;
            const int index = inside ? gif.indices[static_cast<size_t> ((y - gif.top) * gif.width + x - gif.left)] : -1;
            const auto expected = index < 0 || index == gif.transparentIndex ? juce::Colours::transparentBlack
                                                                               : palette[static_cast<size_t> (index)];
            const auto actual = image.getPixelAt (x, y);
            ASSERT_EQ (actual.getARGB(), expected.getARGB()) << x << ", " << y;
        }
}
}

TEST (GifDecoding, PicturesComeOutPixelForPixel)
{
    auto interlaced = plainGif (37, 23, 16, 2);
    interlaced.interlaced = true;
    auto large = plainGif (300, 200, 256, 3); // past 4,096 codes: the table starts over
    auto twoColours = plainGif (9, 40, 2, 4);
    auto local = plainGif (20, 10, 4, 5);
    local.localPalette = test::testPalette (8);
    std::reverse (local.localPalette.begin(), local.localPalette.end());
    auto wideCodes = plainGif (30, 30, 4, 6);
    wideCodes.minimumCodeBits = 8; // a small palette with 9-bit codes
    auto single = plainGif (1, 1, 2, 7);

    const std::pair<const char*, TestGif> cases[] = {
        { "plain", plainGif (37, 23, 16) }, { "interlaced", interlaced }, { "large", large }, { "two colours", twoColours },
        { "local palette", local },         { "wide codes", wideCodes },  { "single pixel", single },
    };
    for (const auto& [name, gif] : cases)
    {
        SCOPED_TRACE (name);
        const auto image = decode (gif.encode());
        expectPicture (image, gif);
        EXPECT_FALSE (image.hasAlphaChannel()) << "an opaque picture stays opaque";
    }
}

TEST (GifDecoding, TransparencyAndUncoveredScreenAreClear)
{
    auto transparent = plainGif (25, 12, 8);
    transparent.transparentIndex = 3;
    auto offset = plainGif (10, 8, 4);
    offset.screenWidth = 20;
    offset.screenHeight = 16;
    offset.left = 5;
    offset.top = 4;
    // Data that ends early leaves the rest of the picture uncovered.
    auto early = plainGif (16, 16, 4);
    auto shortened = early;
    shortened.indices.resize (16 * 9);
    shortened.height = shortened.screenHeight = 9;
    auto shortBytes = shortened.encode();
    shortBytes[8] = 16;          // the screen's height, as the whole picture declares it
    shortBytes[13 + 4 * 3 + 7] = 16; // and the picture's own

    for (const auto& [name, gif] : { std::pair { "transparent index", transparent }, std::pair { "offset", offset } })
    {
        SCOPED_TRACE (name);
        const auto image = decode (gif.encode());
        expectPicture (image, gif);
        EXPECT_TRUE (image.hasAlphaChannel());
    }

    const auto partial = decode (shortBytes);
    ASSERT_TRUE (partial.isValid());
    EXPECT_EQ (partial.getHeight(), 16);
    EXPECT_EQ (partial.getPixelAt (3, 8).getARGB(), early.globalPalette[early.indices[8 * 16 + 3]].getARGB());
    EXPECT_EQ (partial.getPixelAt (3, 9).getAlpha(), 0);
}

TEST (GifDecoding, RefusesWhatItCannotShowSafely)
{
    const auto good = plainGif (12, 10, 4).encode();
    const auto patched = [&good] (size_t at, std::initializer_list<uint8_t> bytes)
    {
        auto copy = good;
        std::copy (bytes.begin(), bytes.end(), copy.begin() + static_cast<long> (at));
        return copy;
    };
    constexpr size_t descriptor = 13 + 4 * 3; // header, screen, 4-colour table

    // A screen beyond the limit is refused on its header alone: the rest is noise.
    std::vector<uint8_t> hugeScreen { 'G', 'I', 'F', '8', '9', 'a', 0x88, 0x13, 10, 0, 0, 0, 0 };
    hugeScreen.resize (4096, 0xab);

    auto noTable = plainGif (4, 4, 4);
    noTable.globalPalette.clear();
    auto withLocal = noTable;
    withLocal.localPalette = test::testPalette (4);

    // After the clear code, a code that names a string not yet defined.
    TestGif undefined = plainGif (4, 4, 4);
    auto undefinedBytes = undefined.encode();
    const auto dataAt = descriptor + 10 + 1 + 1; // image block, code size, first sub-block length
    undefinedBytes[dataAt] = static_cast<uint8_t> (4 | (7 << 3)); // clear, then code 7 with only 6 known

    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        { "screen 5000 wide", hugeScreen },
        { "screen of no width", patched (6, { 0, 0 }) },
        { "picture beyond the screen", patched (descriptor + 1, { 1, 0 }) },
        { "picture of no height", patched (descriptor + 7, { 0, 0 }) },
        { "no colour table", noTable.encode() },
        { "code size 9", patched (descriptor + 10, { 9 }) },
        { "code size 1", patched (descriptor + 10, { 1 }) },
        { "undefined code", undefinedBytes },
        { "unknown block", patched (descriptor, { 0x42 }) },
        { "no picture", { 'G', 'I', 'F', '8', '7', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3b } },
        { "other signature", patched (3, { '9', '0' }) },
    };
    for (const auto& [name, bytes] : refused)
        EXPECT_FALSE (decode (bytes).isValid()) << name;
    EXPECT_TRUE (decode (withLocal.encode()).isValid()) << "a local table is enough";
    EXPECT_FALSE (decode (good, 11).isValid()) << "12 wide against a limit of 11";
    EXPECT_TRUE (decode (good, 12).isValid());

    // Cut anywhere or damaged anywhere, a file gives an image or none, never
    // a read outside its bytes (the sanitizers watch this).
    const auto large = plainGif (64, 48, 256, 9).encode();
    for (size_t n = 0; n < large.size(); n += 7)
        decode (std::vector<uint8_t> (large.begin(), large.begin() + static_cast<long> (n)));
    std::mt19937 random (11);
    for (int round = 0; round < 300; ++round)
    {
        auto damaged = large;
        for (int k = 0; k < 4; ++k)
            damaged[random() % damaged.size()] = static_cast<uint8_t> (random());
        decode (damaged);
    }
}
}
