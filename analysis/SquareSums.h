#pragma once

#include "core/AudioAsset.h"

#include <cstdint>
#include <vector>

namespace quillmere
{
/** Sums of squared samples kept as exact fixed-point integers (1/2^64 units),
    so that a window sum does not depend on how it was put together: a direct
    sum and a difference of running totals give the same bits. Squares below
    2^-64 are truncated and squares of absurd samples (|x| >= 2^16) saturate. */
using SquareSum = unsigned __int128;

/** The square of one float in 1/2^64 units. */
inline SquareSum squareFixed (float value) noexcept
{
    uint32_t bits = 0;
    static_assert (sizeof (bits) == sizeof (value));
    __builtin_memcpy (&bits, &value, sizeof (bits));
    const auto exponentBits = static_cast<int> ((bits >> 23) & 0xffu);
    uint64_t mantissa = bits & 0x7fffffu;
    if (exponentBits == 0xff)
        return SquareSum (1) << 96; // infinities and NaNs never reach an asset; saturate anyway
    int exponent = -149;
    if (exponentBits != 0)
    {
        mantissa |= 0x800000u;
        exponent = exponentBits - 150;
    }
    if (mantissa == 0)
        return 0;
    const auto square = mantissa * mantissa; // < 2^48, exact
    const auto shift = 2 * exponent + 64;
    if (shift >= 0)
        return shift > 48 ? SquareSum (1) << 96 : SquareSum (square) << shift;
    return -shift >= 64 ? SquareSum (0) : SquareSum (square >> -shift);
}

/** The sum of squares of all channels over frames [from, to) of an asset, the
    frames clipped to the asset. */
SquareSum directSquareSum (const velmorance::AudioAsset& asset, int64_t from, int64_t to) noexcept;

/** Converts an exact sum over `count` samples into an RMS value. */
double rmsFromSquareSum (SquareSum sum, int64_t count) noexcept;

/** Running totals of squared samples over a span of an asset, so that the RMS
    of any window inside it costs a few reads. Windows reaching outside the
    span are summed directly; the values are identical either way. */
class SquarePrefix
{
public:
    SquarePrefix (const velmorance::AudioAsset& asset, int64_t from, int64_t to);

    /** Same result as windowRms (asset, position, halfWidth). */
    double windowRms (int64_t position, int32_t halfWidth) const noexcept;

    SquareSum sum (int64_t from, int64_t to) const noexcept;

private:
    static constexpr int64_t stride = 4;
    const velmorance::AudioAsset& asset;
    int64_t begin = 0, finish = 0;
    std::vector<SquareSum> totals; // totals[k]: frames [begin, begin + k * stride)
};
}
