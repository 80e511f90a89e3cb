#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace quillmere
{
/** A 64-bit fingerprint of the values a picture is painted from. The page's
    timer compares it tick by tick and repaints only when it moved, so every
    value a painter reads must be fed in; a value fed in that the painters
    do not read costs at most an extra repaint. */
class PictureDigest
{
public:
    template <typename T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, int> = 0>
    PictureDigest& operator<< (T value) noexcept
    {
        // Bit patterns, so that doubles need no rounding rule.
        uint64_t bits = 0;
        std::memcpy (&bits, &value, sizeof (value));
        return mix (bits);
    }

    PictureDigest& operator<< (const void* pointer) noexcept
    {
        return mix (static_cast<uint64_t> (reinterpret_cast<uintptr_t> (pointer)));
    }

    PictureDigest& operator<< (const std::string& text) noexcept { return bytes (text.data(), text.size()); }

    PictureDigest& operator<< (const juce::String& text) noexcept
    {
        return bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    /** Raw memory, eight bytes at a time. */
    PictureDigest& bytes (const void* data, size_t size) noexcept
    {
        mix (size);
        const auto* p = static_cast<const unsigned char*> (data);
        for (; size >= 8; p += 8, size -= 8)
        {
            uint64_t word = 0;
            std::memcpy (&word, p, 8);
            mix (word);
        }
        uint64_t tail = 0;
        std::memcpy (&tail, p, size);
        return mix (tail);
    }

    uint64_t value() const noexcept { return state; }

private:
    PictureDigest& mix (uint64_t word) noexcept
    {
        // One multiply-xorshift round per word (the finaliser of splitmix64).
        auto z = state ^ (word + 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        state = z ^ (z >> 31);
        return *this;
    }

    uint64_t state = 0x6A09E667F3BCC908ull;
};
} // namespace quillmere
