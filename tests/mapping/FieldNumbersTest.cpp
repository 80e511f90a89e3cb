/*
 * Checks the strict reading of short decimal numbers and the key span that goes with each keyboard
 * size.
 */
#include "mapping/FieldNumbers.h"
#include "mapping/KeyboardSizeSetting.h"

#include <gtest/gtest.h>

namespace quillmere
{
TEST (ParseFieldNumber, ReadsOneToThreeDigitsWithinTheLimit)
{
    struct Case { const char* text; int max; int expected; };
    // Four digits are refused by length, so "0127" fails although its value would fit. Signs,
    // spaces and characters other than ASCII digits give -1 too.
    const Case cases[] = {
        { "0", 127, 0 },         { "127", 127, 127 },  { "007", 127, 7 },     { "64", 127, 64 },
        { "128", 127, -1 },      { "999", 127, -1 },   { "0127", 127, -1 },   { "99999999999", 127, -1 },
        { "", 127, -1 },         { " 1", 127, -1 },    { "1 ", 127, -1 },     { "-1", 127, -1 },
        { "+5", 127, -1 },       { "1a", 127, -1 },    { "1.5", 127, -1 },    { "\xD9\xA3", 127, -1 },
        { "9", 9, 9 },           { "10", 9, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseFieldNumber (c.text, c.max), c.expected) << '"' << c.text << "\" max " << c.max;
}

TEST (KeyboardRange, SpansOfTheOfferedSizes)
{
    struct Case { int keys; int low; int high; };
    // Each span holds as many keys as its size: 96 - 36 + 1 = 61. Sizes not offered, such as 100
    // or 0, get the 88-key span, so only isKeyboardSize tells them apart.
    const Case cases[] = { { 61, 36, 96 }, { 76, 28, 103 }, { 88, 21, 108 }, { 100, 21, 108 }, { 0, 21, 108 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (keyboardRange (c.keys).low, c.low) << c.keys;
        EXPECT_EQ (keyboardRange (c.keys).high, c.high) << c.keys;
    }
    EXPECT_TRUE (isKeyboardSize (61) && isKeyboardSize (76) && isKeyboardSize (88));
    EXPECT_FALSE (isKeyboardSize (100) || isKeyboardSize (0) || isKeyboardSize (-88));
}
}
