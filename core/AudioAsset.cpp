/*
 * Builds the min/max summary of an asset's samples, from fine blocks up to a single pair. Only the
 * first level reads the audio; each later one is derived from the level before it. Old levels are
 * dropped first, so audio without frames ends with none.
 */
#include "core/AudioAsset.h"

#include <algorithm>

namespace velmorance
{
void AudioAsset::buildPeakPyramid()
{
    peaks.clear();
    const auto frames = frameCount();
    if (frames <= 0)
        return;

    // Rounds up so that a partial last block gets a pair: 257 frames give 2 blocks.
    const auto blocks = (frames + peakBlockFrames - 1) / peakBlockFrames;
    std::vector<PeakPair> level (static_cast<size_t> (blocks));

    for (const auto& channel : channels)
    {
        const auto n = std::min<int64_t> (frames, static_cast<int64_t> (channel.size()));
        for (int64_t b = 0; b < blocks; ++b)
        {
            auto& pair = level[static_cast<size_t> (b)];
            const auto end = std::min (n, (b + 1) * peakBlockFrames);
            for (auto i = b * peakBlockFrames; i < end; ++i)
            {
                const auto v = channel[static_cast<size_t> (i)];
                pair.min = std::min (pair.min, v);
                pair.max = std::max (pair.max, v);
            }
        }
    }

    peaks.push_back (std::move (level));
    while (peaks.back().size() >= 2)
    {
        const auto& previous = peaks.back();
        // Rounding up keeps an odd last pair, which is copied alone: 5 pairs become 3, then 2,
        // then 1.
        std::vector<PeakPair> next ((previous.size() + 1) / 2);
        for (size_t i = 0; i < next.size(); ++i)
        {
            next[i] = previous[2 * i];
            if (2 * i + 1 < previous.size())
            {
                next[i].min = std::min (next[i].min, previous[2 * i + 1].min);
                next[i].max = std::max (next[i].max, previous[2 * i + 1].max);
            }
        }
        peaks.push_back (std::move (next));
    }
}
}
