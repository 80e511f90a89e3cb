#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmere::platform
{
/** Whether a name shows as it is: the characters that a note or a file
    browser would not show as themselves are the C0 and C1 controls and
    DEL (a line break, an escape, U+0085's next line), the line and
    paragraph separators (U+2028, U+2029), and the marks that reorder
    what follows them (U+200E, U+200F, U+202A to U+202E, U+2066 to
    U+2069), which can make one name look like another.

    Returns the length in bytes of such a character at `at` of the UTF-8
    text, with its code point in `codePoint`; 0 when the byte at `at` begins
    none. */
size_t unseenCharacterAt (const std::string& text, size_t at, uint32_t& codePoint) noexcept;

/** Whether `text` holds any such character. */
bool holdsUnseenCharacter (const std::string& text) noexcept;
}
