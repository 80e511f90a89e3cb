#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmere
{
/** The number typed into a digits-only field (a velocity, a level): one to
    three decimal digits and at most `maxValue`; -1 for anything else, so a
    pasted "99999999999" is simply invalid and never overflows. Nothing is
    trimmed: a blank or a sign makes the text invalid. */
int parseFieldNumber (const std::string& text, int maxValue) noexcept;

/** The decimal digits from `from` to the end of `text` read as one number, or
    -1 as soon as the value passes `limit` (at most INT64_MAX / 10), so any
    number of digits is read without overflow. The caller has checked that the
    characters are digits. */
int64_t readBoundedDigits (const std::string& text, size_t from, int64_t limit) noexcept;

/** `value` as a 32-bit mapping number, held at the nearest 32-bit limit when
    it lies beyond one: a number read wider than the field it fills stays out
    of every key and velocity range instead of wrapping back into one. */
int32_t saturatedInt32 (int64_t value) noexcept;
}
