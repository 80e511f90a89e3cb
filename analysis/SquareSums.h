#pragma once

#include "analysis/ScratchMemory.h"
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
    // The square of a float has at most 48 significant bits, so it and its
    // scaling by 2^64 are exact in double; the conversions then truncate.
    const auto x = static_cast<double> (value);
    const auto scaled = x * x * 0x1p64;
    if (scaled < 0x1p63)
        return static_cast<uint64_t> (static_cast<int64_t> (scaled));
    if (! (scaled < 0x1p96))
        return SquareSum (1) << 96; // |x| >= 2^16; infinities and NaNs never reach an asset, saturate anyway
    const auto whole = static_cast<uint64_t> (static_cast<int64_t> (x * x));
    const auto fraction = scaled - static_cast<double> (whole) * 0x1p64; // exact
    return (static_cast<SquareSum> (whole) << 64) + static_cast<uint64_t> (fraction);
}

/** The sum of squares of all channels over frames [from, to) of an asset, the
    frames clipped to the asset. */
SquareSum directSquareSum (const velmorance::AudioAsset& asset, int64_t from, int64_t to) noexcept;

/** The same for one channel (frames clipped to that channel). */
SquareSum directSquareSum (const std::vector<float>& channel, int64_t from, int64_t to) noexcept;

/** Converts an exact sum over `count` samples into an RMS value. */
double rmsFromSquareSum (SquareSum sum, int64_t count) noexcept;

/** Running totals of squared samples of each channel over a span of an asset,
    so that the sum over any window inside it costs a few reads. Windows
    reaching outside the span are summed directly; the values are identical
    either way. */
class SquarePrefix
{
public:
    SquarePrefix (const velmorance::AudioAsset& asset, int64_t from, int64_t to);

    /** Same result as windowRms (asset, position, halfWidth). */
    double windowRms (int64_t position, int32_t halfWidth) const noexcept;

    /** directSquareSum (asset, from, to). */
    SquareSum sum (int64_t from, int64_t to) const noexcept;

    /** The same for one channel. */
    SquareSum sum (int channel, int64_t from, int64_t to) const noexcept;

private:
    // The sums are exact integers, so the stride changes no value: only how
    // many squares a window adds at its ends against how much memory the
    // totals take (a search's first call pays for every fresh page).
    static constexpr int64_t stride = 32;
    const velmorance::AudioAsset& asset;
    int64_t begin = 0, finish = 0;
    std::vector<scratch::Vector<SquareSum>> totals; // per channel; [k]: frames [begin, begin + k * stride)
};
}
