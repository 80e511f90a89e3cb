#include "analysis/SquareSums.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
SquareSum directSquareSum (const velmorance::AudioAsset& asset, int64_t from, int64_t to) noexcept
{
    SquareSum sum = 0;
    const auto frames = asset.frameCount();
    from = std::max<int64_t> (from, 0);
    to = std::min (to, frames);
    for (const auto& channel : asset.channels)
    {
        const auto* data = channel.data();
        const auto end = std::min<int64_t> (to, static_cast<int64_t> (channel.size()));
        for (auto i = from; i < end; ++i)
            sum += squareFixed (data[i]);
    }
    return sum;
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
    totals.resize (static_cast<size_t> (blocks + 1));
    SquareSum running = 0;
    totals[0] = 0;
    for (int64_t b = 0; b < blocks; ++b)
    {
        running += directSquareSum (asset, begin + b * stride, begin + (b + 1) * stride);
        totals[static_cast<size_t> (b + 1)] = running;
    }
}

SquareSum SquarePrefix::sum (int64_t from, int64_t to) const noexcept
{
    const auto frames = asset.frameCount();
    from = std::max<int64_t> (from, 0);
    to = std::min (to, frames);
    if (to <= from)
        return 0;
    if (from < begin || to > finish || to - from < 2 * stride)
        return directSquareSum (asset, from, to);

    const auto lastBlock = static_cast<int64_t> (totals.size()) - 1;
    const auto firstFull = std::min ((from - begin + stride - 1) / stride, lastBlock);
    const auto lastFull = std::min ((to - begin) / stride, lastBlock);
    if (lastFull <= firstFull)
        return directSquareSum (asset, from, to);
    const auto a = begin + firstFull * stride;
    const auto b = begin + lastFull * stride;
    return directSquareSum (asset, from, a)
         + (totals[static_cast<size_t> (lastFull)] - totals[static_cast<size_t> (firstFull)])
         + directSquareSum (asset, b, to);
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
