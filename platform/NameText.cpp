/*
 * Looks for characters that would not show as themselves by matching just the few lead bytes that
 * can begin one, rather than decoding all of UTF-8. The yes-or-no check tries the matcher at each
 * byte and stops at the first hit.
 */
#include "platform/NameText.h"

namespace quillmere::platform
{
size_t unseenCharacterAt (const std::string& text, size_t at, uint32_t& codePoint) noexcept
{
    // Bytes past the end read as 0, so a sequence cut short matches nothing; `at` itself must lie
    // inside the text, or that 0 counts as a control.
    const auto byte = [&text] (size_t i) { return i < text.size() ? uint8_t (text[i]) : uint8_t (0); };
    const uint8_t first = byte (at);
    if (first < 0x20 || first == 0x7f)
    {
        codePoint = first;
        return 1;
    }
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (first == 0xc2 && byte (at + 1) >= 0x80 && byte (at + 1) <= 0x9f)
    {
        codePoint = byte (at + 1);
        return 2;
    }
    // The rest lie in E2 80 xx (U+2000 to U+203F) and E2 81 xx (U+2040 to U+207F).
    if (first != 0xe2 || (byte (at + 1) != 0x80 && byte (at + 1) != 0x81) || (byte (at + 2) & 0xc0) != 0x80)
        return 0;
    // E2 81 A6 gives 0x2000 + 0x40 + 0x26 = U+2066.
    const uint32_t value = 0x2000u + (uint32_t (byte (at + 1) & 0x3f) << 6) + (byte (at + 2) & 0x3f);
    const bool unseen = value == 0x200e || value == 0x200f || value == 0x2028 || value == 0x2029
                        || (value >= 0x202a && value <= 0x202e) || (value >= 0x2066 && value <= 0x2069);
    if (! unseen)
        return 0;
    codePoint = value;
    return 3;
}

bool holdsUnseenCharacter (const std::string& text) noexcept
{
    uint32_t codePoint = 0;
    for (size_t at = 0; at < text.size(); ++at)
        if (unseenCharacterAt (text, at, codePoint) != 0)
            return true;
    return false;
}
}
