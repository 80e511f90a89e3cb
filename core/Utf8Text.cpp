/*
 * Decodes the text one code point at a time: the lead byte sets the length, each continuation byte
 * adds six bits, and the finished value is range-checked.
 */
#include "core/Utf8Text.h"

#include <cstdint>

namespace quillmere
{
bool isWellFormedUtf8 (std::string_view text) noexcept
{
    const auto* p = (const unsigned char*) text.data();
    const auto* end = p + text.size();
    while (p < end)
    {
        const auto c = *p;
        if (c < 0x80)
        {
            ++p;
            continue;
        }

        int extra = 0;
        uint32_t code = 0;
        if (c >= 0xc2 && c <= 0xdf)      { extra = 1; code = c & 0x1fu; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; code = c & 0x0fu; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; code = c & 0x07u; }
        else return false;

        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3fu);
        }
        // Some three- and four-byte leads still admit overlong forms or surrogates: ED A0 80
        // decodes to 0xD800 and is refused. Two-byte overlongs already fail, as leads start at C2.
        if ((extra == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
            || (extra == 3 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        p += extra + 1;
    }
    return true;
}
}
