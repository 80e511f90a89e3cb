#include "analysis/SquareSums.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
/** The sum of squareFixed over x[0 .. n - 1]. The common squares (below 2^63
    units) go to a 64-bit sum whose carries are counted: the same integer,
    fewer instructions per sample than 128-bit additions. */
SquareSum squareSumOf (const float* x, int64_t n) noexcept
{
    uint64_t low = 0, carries = 0;
    SquareSum rest = 0;
#pragma GCC unroll 4
    for (int64_t i = 0; i < n; ++i)
    {
        const auto v = static_cast<double> (x[i]);
        const auto scaled = v * v * 0x1p64;
        if (__builtin_expect (scaled < 0x1p63, 1))
            carries += __builtin_add_overflow (low, static_cast<uint64_t> (static_cast<int64_t> (scaled)), &low) ? 1 : 0;
        else
            rest += squareFixed (x[i]);
    }
    return (static_cast<SquareSum> (carries) << 64) + low + rest;
}
}

SquareSum directSquareSum (const velmorance::AudioAsset& asset, int64_t from, int64_t to) noexcept
{
    SquareSum sum = 0;
    to = std::min (to, asset.frameCount());
    for (const auto& channel : asset.channels)
        sum += directSquareSum (channel, from, to);
    return sum;
}

SquareSum directSquareSum (const std::vector<float>& channel, int64_t from, int64_t to) noexcept
{
    from = std::max<int64_t> (from, 0);
    to = std::min (to, static_cast<int64_t> (channel.size()));
    return to > from ? squareSumOf (channel.data() + from, to - from) : 0;
}

double rmsFromSquareSum (SquareSum sum, int64_t count) noexcept
{
    if (count <= 0)
        return 0.0;
    return std::sqrt (std::ldexp (static_cast<double> (sum), -64) / static_cast<double> (count));
}

SquarePrefix::SquarePrefix (const velmorance::AudioAsset& a, int64_t from, int64_t to)
    : asset (a)
{
    const auto frames = asset.frameCount();
    begin = std::clamp<int64_t> (from, 0, frames);
    finish = std::clamp<int64_t> (to, begin, frames);
    const auto blocks = (finish - begin) / stride;
    for (const auto& channel : asset.channels)
    {
        // Appended rather than zeroed first: on a long recording the totals
        // run to hundreds of kilobytes, and a pass of zeros costs as much again.
        scratch::Vector<SquareSum> running;
        running.reserve (static_cast<size_t> (blocks + 1));
        running.push_back (0);
        SquareSum total = 0;
        const auto* x = channel.data() + begin;
        for (int64_t b = 0; b < blocks; ++b, x += stride)
        {
            total += squareSumOf (x, stride);
            running.push_back (total);
        }
        totals.push_back (std::move (running));
    }
}

SquareSum SquarePrefix::sum (int channel, int64_t from, int64_t to) const noexcept
{
    if (channel < 0 || channel >= asset.numChannels())
        return 0;
    const auto& samples = asset.channels[static_cast<size_t> (channel)];
    from = std::max<int64_t> (from, 0);
    to = std::min (to, static_cast<int64_t> (samples.size()));
    if (to <= from)
        return 0;
    if (from < begin || to > finish || to - from < 2 * stride)
        return directSquareSum (samples, from, to);

    // From the running totals at the block edges nearest each end, adding or
    // taking off the squares between edge and end: integers, so the order of
    // the additions and subtractions changes nothing (and no wrap survives).
    const auto& running = totals[static_cast<size_t> (channel)];
    const auto lastBlock = static_cast<int64_t> (running.size()) - 1;
    const auto first = std::min ((from - begin + stride / 2) / stride, lastBlock);
    const auto last = std::min ((to - begin + stride / 2) / stride, lastBlock);
    if (last <= first)
        return directSquareSum (samples, from, to);
    const auto a = begin + first * stride;
    const auto b = begin + last * stride;
    auto total = running[static_cast<size_t> (last)] - running[static_cast<size_t> (first)];
    total = a <= from ? total - directSquareSum (samples, a, from) : total + directSquareSum (samples, from, a);
    total = b <= to ? total + directSquareSum (samples, b, to) : total - directSquareSum (samples, to, b);
    return total;
}

SquareSum SquarePrefix::sum (int64_t from, int64_t to) const noexcept
{
    // Integer sums: adding the channels' sums gives the sum over all channels.
    to = std::min (to, asset.frameCount());
    SquareSum total = 0;
    for (int c = 0; c < asset.numChannels(); ++c)
        total += sum (c, from, to);
    return total;
}

double SquarePrefix::windowRms (int64_t position, int32_t halfWidth) const noexcept
{
    if (asset.channels.empty())
        return 0.0;
    const auto from = std::max<int64_t> (position - halfWidth, 0);
    const auto to = std::min<int64_t> (position + halfWidth, asset.frameCount());
    if (to <= from)
        return 0.0;
    return rmsFromSquareSum (sum (from, to), (to - from) * asset.numChannels());
}
}
