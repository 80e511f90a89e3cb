/*
 * Computes crossfade gains, the samples a loop crossfade produces, and the gain that brings a peak
 * to a target level. crossfadedSample mixes two frames with the pair from crossfadeGains, and
 * processedPeakLevel calls it for each frame of the fade window, so the measured peak includes the
 * blend. normalizeGain turns a peak into a factor. The audio itself is left unaltered.
 */
#include "core/CrossfadeRules.h"

#include "core/AudioFileModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere
{
std::pair<double, double> crossfadeGains (double x, int32_t curve) noexcept
{
    x = x > 1.0 ? 1.0 : (x < 0.0 ? 0.0 : x);
    if (curve == 1)
    {
        // The squares of cosine and sine sum to 1, which keeps power level: at x = 0.5 both gains
        // are about 0.707, where the linear curve gives 0.5 each.
        const auto angle = x * M_PI / 2.0;
        return { std::cos (angle), std::sin (angle) };
    }
    return { 1.0 - x, x };
}

double processedPeakLevel (const SampleState& state)
{
    if (state.file == nullptr || state.file->audio == nullptr)
        return 0.0;

    const auto& audio = *state.file->audio;
    double peak = 0.0;

    if (! audio.peaks.empty() && ! audio.peaks.back().empty())
    {
        for (const auto& pair : audio.peaks.back())
            peak = std::max ({ peak, std::abs (static_cast<double> (pair.min)), std::abs (static_cast<double> (pair.max)) });
    }
    else
    {
        for (const auto& channel : audio.channels)
            for (const auto v : channel)
                peak = std::max (peak, std::abs (static_cast<double> (v)));
    }

    const auto loop = effectiveLoopModel (state);
    const auto crossfade = clampCrossfade (state.crossfadeInEffect(), loop);

    // Equal-power gains can add up to about 1.41, so blended frames may exceed the file peak.
    if ((state.hasLoop || state.candidateInUse) && crossfade.fade > 0)
    {
        for (auto i = loop.loopEnd - crossfade.fade; i < loop.loopEnd; ++i)
            for (int c = 0; c < audio.numChannels(); ++c)
                peak = std::max (peak, std::abs (static_cast<double> (audio.crossfadedSample (c, i, loop, crossfade))));
    }

    return peak;
}

double normalizeGain (double peak, double targetDb) noexcept
{
    if (! std::isfinite (peak) || ! (peak > 0.0))
        return 1.0;

    // clamp lets NaN through, so it is replaced first.
    if (std::isnan (targetDb))
        targetDb = 0.0;
    targetDb = std::clamp (targetDb, -60.0, 0.0);

    constexpr auto largestBelowOne = static_cast<double> (1.0f - std::numeric_limits<float>::epsilon() / 2.0f);
    const auto amplitude = std::min (std::pow (10.0, targetDb / 20.0), largestBelowOne);
    return amplitude / peak;
}
}

namespace velmorance
{
float AudioAsset::crossfadedSample (int channel, int64_t frame,
                                    const quillmere::LoopModel& loop,
                                    const quillmere::CrossfadeSettings& crossfade) const noexcept
{
    if (channels.empty())
        return 0.0f;
    channel = std::clamp (channel, 0, numChannels() - 1);

    const auto length = crossfade.fade;
    const auto windowStart = loop.loopEnd - length;
    if (length <= 0 || frame < windowStart || frame >= loop.loopEnd)
        return sampleAt (channel, frame);

    // With loopStart 1000, loopEnd 5000 and fade 100, frame 4950 has offset 50 and mixes with
    // frame 950 for method 1, otherwise with 1050. Under method 1 the last frame, 4999, leans on
    // 999, so the jump to 1000 continues smoothly.
    const auto offset = frame - windowStart;
    const auto source = crossfade.method == 1 ? loop.loopStart - length + offset
                                              : loop.loopStart + offset;
    const auto [fadeOut, fadeIn] = quillmere::crossfadeGains (static_cast<double> (offset) / static_cast<double> (length),
                                                              crossfade.curve);
    return static_cast<float> (static_cast<double> (sampleAt (channel, source)) * fadeIn
                               + static_cast<double> (sampleAt (channel, frame)) * fadeOut);
}
}
