#pragma once

#include <string>

namespace quillmere
{
/** The number typed into a digits-only field (a velocity, a level): one to
    three decimal digits and at most `maxValue`; -1 for anything else, so a
    pasted "99999999999" is simply invalid and never overflows. Nothing is
    trimmed: a blank or a sign makes the text invalid. */
int parseFieldNumber (const std::string& text, int maxValue) noexcept;
}
