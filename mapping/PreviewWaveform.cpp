/*
 * Chooses the frames a sample preview shows, reduces them to a low and high value per pixel column
 * and writes the labels of the time scale. Ranges are half-open, and nothing is kept between
 * calls.
 */
#include "mapping/PreviewWaveform.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quillmere
{
FrameRange waveformFrames (int64_t frameCount, bool loopView, const LoopModel& loop) noexcept
{
    const auto length = std::max<int64_t> (frameCount, 0);
    if (loopView && 0 <= loop.loopStart && loop.loopStart < loop.loopEnd && loop.loopEnd <= length)
        return { loop.loopStart, loop.loopEnd };
    return { 0, length };
}

void waveformColumnPeaks (const std::vector<float>& samples, FrameRange view, int columns, std::vector<ColumnPeak>& out)
{
    // Filled before the early return, so an empty view still yields the requested number of
    // columns, flat at zero.
    out.assign (static_cast<size_t> (std::max (columns, 0)), {});
    const auto available = static_cast<int64_t> (samples.size());
    const auto from = std::clamp<int64_t> (view.from, 0, available);
    const auto to = std::clamp<int64_t> (view.to, from, available);
    const auto span = to - from;
    if (columns <= 0 || span <= 0)
        return;

    const float* data = samples.data();
    for (int c = 0; c < columns; ++c)
    {
        const auto begin = from + (static_cast<int64_t> (c) * span) / columns;
        // The extra frame joins each column to the next and keeps it from being empty when columns
        // outnumber frames: with 2 frames in 4 columns, column 0 reads frame 0 and column 1 reads
        // frames 0 and 1.
        const auto end = std::min (from + (static_cast<int64_t> (c + 1) * span) / columns + 1, to);
        float low = 0.0f;
        float high = 0.0f;
        // A repaint reads every frame of the view: the vector scan keeps a
        // minute of audio inside one frame's time.
        constexpr int64_t chunk = std::numeric_limits<int>::max() / 2;
        // The scan takes an int count, so a longer span is split and its extremes merged.
        for (auto i = begin; i < end; i += chunk)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (data + i, static_cast<int> (std::min (chunk, end - i)));
            low = std::min (low, range.getStart());
            high = std::max (high, range.getEnd());
        }
        out[static_cast<size_t> (c)] = { low, high };
    }
}

std::vector<std::string> waveformTimeLabels (FrameRange view, double sampleRate)
{
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto span = std::max<int64_t> (view.to - view.from, 0);
    std::vector<std::string> labels;
    for (int64_t i = 0; i <= 6; ++i)
    {
        // Times count from the start of the file, not of the view: a loop over frames 44100 to
        // 88200 at 44100 Hz is labelled from "1.00 s" to "2.00 s".
        const auto frame = view.from + (i * span) / 6;
        char text[48];
        std::snprintf (text, sizeof text, "%.2f s", static_cast<double> (frame) / rate);
        labels.emplace_back (text);
    }
    return labels;
}
} // namespace quillmere
