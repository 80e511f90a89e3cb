#include "mapping/FieldNumbers.h"

namespace quillmere
{
int parseFieldNumber (const std::string& text, int maxValue) noexcept
{
    constexpr size_t maxDigits = 3;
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
}
