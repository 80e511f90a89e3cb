/*
 * Reads decimal text and narrows numbers with the range checks placed so that the arithmetic
 * cannot overflow.
 */
#include "mapping/FieldNumbers.h"

#include <algorithm>
#include <limits>

namespace quillmere
{
int parseFieldNumber (const std::string& text, int maxValue) noexcept
{
    constexpr size_t maxDigits = 3;
    // With three digits at most, the value stays within 999.
    if (text.empty() || text.size() > maxDigits)
        return -1;

    int value = 0;
    for (auto c : text)
    {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= maxValue ? value : -1;
}

int64_t readBoundedDigits (const std::string& text, size_t from, int64_t limit) noexcept
{
    int64_t value = 0;
    for (auto i = from; i < text.size(); ++i)
    {
        // The value is at most the limit before this step, so multiplying by ten fits.
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            return -1;
    }
    return value;
}

int32_t saturatedInt32 (int64_t value) noexcept
{
    using Limits = std::numeric_limits<int32_t>;
    // Clamping happens in 64 bits, before the cast narrows the value.
    return static_cast<int32_t> (std::clamp<int64_t> (value, Limits::min(), Limits::max()));
}
}
