/*
 * Scans a recording in up to three passes: the peak over all channels, then the first and last
 * frame at or above a level derived from that peak, then, with the gate on, the longest run of
 * loud blocks, which replaces the earlier range. Each pass builds on the one before, so when no
 * block reaches the gate the peak-relative range still stands. Cancelling drops any partial range
 * and returns only the cancelled flag.
 */
#include "analysis/AudibleBounds.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmere
{
namespace
{
constexpr int64_t pollStride = 4096;

bool isSet (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

AudibleBounds cancelledBounds()
{
    AudibleBounds bounds;
    bounds.cancelled = true;
    return bounds;
}

double frameMagnitude (const velmorance::AudioAsset& asset, int64_t frame)
{
    double largest = 0.0;
    // A NaN sample is passed over, because std::max keeps its first argument when the comparison
    // is false.
    for (const auto& channel : asset.channels)
        largest = std::max (largest, std::abs (static_cast<double> (channel[static_cast<size_t> (frame)])));
    return largest;
}
}

AudibleBounds detectAudibleBounds (const velmorance::AudioAsset& asset, const std::atomic<bool>* cancel,
                                   BoundsOptions options)
{
    AudibleBounds bounds;
    const auto rate = asset.sampleRate;
    const auto frames = asset.frameCount();
    if (asset.channels.empty() || frames == 0 || ! std::isfinite (rate) || ! (rate > 0.0))
        return bounds;
    // Every channel is read at the frames of the first; a shorter one would be
    // read past its end.
    for (const auto& channel : asset.channels)
        if (static_cast<int64_t> (channel.size()) < frames)
            return bounds;

    double peak = 0.0;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (i % pollStride == 0 && isSet (cancel))
            return cancelledBounds();
        peak = std::max (peak, frameMagnitude (asset, i));
    }
    if (peak <= 1e-5)
        return bounds;

    // One hundredth of the peak, held between 1e-5 and 0.001: a peak of 0.5 gives 0.001, a peak of
    // 0.02 gives 0.0002. As the peak exceeds 1e-5 here, the level stays below it and the peak
    // frame itself qualifies.
    const auto detection = std::max (std::min (0.01 * peak, 0.001), 1e-5);
    int64_t first = -1, last = -1;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (i % pollStride == 0 && isSet (cancel))
            return cancelledBounds();
        if (frameMagnitude (asset, i) >= detection)
        {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return bounds; // cannot happen once the peak passed, kept for safety

    bounds.found = true;
    bounds.start = first;
    bounds.end = last + 1;
    if (! options.gate || frames < static_cast<int64_t> (rate * 0.1))
        return bounds;

    // NaN is replaced first because std::clamp would let it through.
    const auto thresholdDb = std::clamp (std::isnan (options.gateThresholdDb) ? -45.0 : options.gateThresholdDb, -90.0, -15.0);
    const auto gate = std::pow (10.0, thresholdDb / 20.0);
    const auto blockLength = std::max<int64_t> (1, static_cast<int64_t> (std::llround (rate * 0.01)));
    // Rounds up so that a partial last block counts: 1000 frames in blocks of 441 make 3, the last
    // holding 118.
    const auto blocks = (frames + blockLength - 1) / blockLength;

    std::vector<bool> active (static_cast<size_t> (blocks));
    for (int64_t b = 0; b < blocks; ++b)
    {
        const auto from = b * blockLength;
        if (from % pollStride == 0 && isSet (cancel))
            return cancelledBounds();
        const auto to = std::min (from + blockLength, frames);
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
        {
            double largest = 0.0;
            for (const auto& channel : asset.channels)
            {
                const auto v = static_cast<double> (channel[static_cast<size_t> (i)]);
                // The loudest channel stands for the frame, so silence in one channel does not
                // dilute sound in another.
                largest = std::max (largest, v * v);
            }
            sum += largest;
        }
        active[static_cast<size_t> (b)] = std::sqrt (sum / static_cast<double> (to - from)) >= gate;
    }

    const auto silenceMs = std::clamp (std::isnan (options.minimumSilenceMs) ? 80.0 : options.minimumSilenceMs, 10.0, 500.0);
    // In blocks: 80 ms at 44100 Hz with 441-frame blocks gives 8.
    const auto bridge = std::max<int64_t> (1, static_cast<int64_t> (std::ceil (silenceMs * rate / (static_cast<double> (blockLength) * 1000.0))));

    int64_t runFirst = -1, runLast = -1, bestFirst = -1, bestLast = -1;
    // The extra step at k == blocks closes a run that lasts to the end.
    for (int64_t k = 0; k <= blocks; ++k)
    {
        if (k < blocks && active[static_cast<size_t> (k)])
        {
            if (runFirst < 0)
                runFirst = k;
            runLast = k;
            continue;
        }
        // With a bridge of 8, eight quiet blocks are spanned and the ninth ends the run.
        if (runFirst >= 0 && (k == blocks || k - runLast > bridge))
        {
            // Length includes bridged silence; on a tie the earlier run stays.
            if (bestFirst < 0 || runLast - runFirst > bestLast - bestFirst)
            {
                bestFirst = runFirst;
                bestLast = runLast;
            }
            runFirst = runLast = -1;
        }
    }
    if (bestFirst < 0)
        return bounds;

    auto s = bestFirst * blockLength;
    // Inclusive here, unlike bounds.end.
    auto e = std::min ((bestLast + 1) * blockLength, frames) - 1;
    bool foundStart = false;
    for (; s < e; ++s)
        if (frameMagnitude (asset, s) >= gate)
        {
            foundStart = true;
            break;
        }
    // Otherwise s has reached e, leaving a single frame.
    if (foundStart)
    {
        while (e > s && frameMagnitude (asset, e) < gate)
            --e;
    }
    bounds.start = s;
    bounds.end = e + 1;
    return bounds;
}
}
