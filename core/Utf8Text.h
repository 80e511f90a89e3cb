#pragma once

#include <string_view>

namespace quillmere
{
/** True when the bytes are well-formed UTF-8: no stray continuation bytes,
    overlong forms, surrogates or code points above U+10FFFF. NUL bytes count
    as well-formed; callers that refuse them say so. */
bool isWellFormedUtf8 (std::string_view text) noexcept;
}
