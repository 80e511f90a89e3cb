#pragma once

#include "core/SampleState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere
{
/** Frames [from, to) of one channel. */
struct FrameRange
{
    int64_t from = 0;
    int64_t to = 0;

    bool operator== (const FrameRange& o) const noexcept { return from == o.from && to == o.to; }
};

/** The frames a sample preview shows: the loop when `loopView` is set and the
    loop lies inside the audio, otherwise the whole file. A loop stored for a
    longer version of the file is never followed past the audio. */
FrameRange waveformFrames (int64_t frameCount, bool loopView, const LoopModel& loop) noexcept;

/** One pixel column of a waveform: the lowest sample (at most 0) and the
    highest (at least 0) of its frames. */
struct ColumnPeak
{
    float low = 0.0f;
    float high = 0.0f;
};

/** The peaks of `columns` columns over `view`: column c covers the frames
    from + c × (to − from) / columns up to, not including, one frame past the
    next column's first, never reaching `to` or the end of `samples`. */
void waveformColumnPeaks (const std::vector<float>& samples, FrameRange view, int columns, std::vector<ColumnPeak>& out);

/** The seven labels of a waveform's time scale, from the first frame of the
    view to its end in sixths, in seconds with two decimals: "0.00 s". */
std::vector<std::string> waveformTimeLabels (FrameRange view, double sampleRate);
}
