#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere
{
/** How large a JSON document may be in its parts. */
struct StrictJsonLimits
{
    int maxDepth = 32;                  // arrays and objects inside one another
    int64_t maxArrayElements = 4096;    // in any one array
    int maxObjectKeys = 64;             // in any one object
    int maxDistinctKeys = 256;          // different key texts in the whole document
    int64_t maxValues = 1000000;        // values of any kind in the whole document
};

/** True when `text` is one JSON object or array in the strict grammar of
    RFC 8259 (double-quoted strings, no raw control characters, numbers
    without leading zeros; the escape "\a" is also taken, since JUCE's JSON
    writer produces it), well-formed UTF-8, with nothing but white space
    after it, within `limits`, and with numbers JUCE's JSON reader takes
    without overflow: at most 18 integer digits and at most 4 exponent
    digits. Iterative, so any nesting is checked without recursion.

    JUCE's JSON reader is lenient (single-quoted strings, text after the
    value) and recursive, and it reads numbers without overflow checks:
    text that passes this check is text it reads the same way, safely. */
bool isStrictJson (std::string_view text, const StrictJsonLimits& limits = {});
}
