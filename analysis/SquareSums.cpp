#include "analysis/SquareSums.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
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
    SquareSum sum = 0;
    from = std::max<int64_t> (from, 0);
    to = std::min (to, static_cast<int64_t> (channel.size()));
    for (auto i = from; i < to; ++i)
        sum += squareFixed (channel[static_cast<size_t> (i)]);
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
            for (int64_t k = 0; k < stride; ++k)
                total += squareFixed (x[k]);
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

    const auto& running = totals[static_cast<size_t> (channel)];
    const auto lastBlock = static_cast<int64_t> (running.size()) - 1;
    const auto firstFull = std::min ((from - begin + stride - 1) / stride, lastBlock);
    const auto lastFull = std::min ((to - begin) / stride, lastBlock);
    if (lastFull <= firstFull)
        return directSquareSum (samples, from, to);
    const auto a = begin + firstFull * stride;
    const auto b = begin + lastFull * stride;
    return directSquareSum (samples, from, a) + (running[static_cast<size_t> (lastFull)] - running[static_cast<size_t> (firstFull)])
         + directSquareSum (samples, b, to);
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
