#include "mapping/PreviewWaveform.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere
{
namespace
{
LoopModel loopOf (int64_t start, int64_t end)
{
    LoopModel loop;
    loop.loopStart = start;
    loop.loopEnd = end;
    loop.end = end;
    return loop;
}
} // namespace

TEST (PreviewWaveform, LoopViewOnlyForALoopInsideTheAudio)
{
    struct Case { const char* what; bool loopView; LoopModel loop; FrameRange expected; };
    const Case cases[] = {
        { "whole file", false, loopOf (100, 200), { 0, 1000 } },
        { "loop", true, loopOf (100, 200), { 100, 200 } },
        { "loop up to the last frame", true, loopOf (0, 1000), { 0, 1000 } },
        { "loop end not after its start", true, loopOf (200, 200), { 0, 1000 } },
        { "loop of a longer version of the file", true, loopOf (900, 5000), { 0, 1000 } },
        { "loop wholly past the end", true, loopOf (3000, 5000), { 0, 1000 } },
        { "loop before the start", true, loopOf (-50, 100), { 0, 1000 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (waveformFrames (1000, c.loopView, c.loop), c.expected) << c.what;
    EXPECT_EQ (waveformFrames (-5, true, loopOf (0, 10)), (FrameRange { 0, 0 }));
}

TEST (PreviewWaveform, ColumnsHoldTheirPeaksAndReachOneFrameIntoTheNext)
{
    // Ten frames over five columns: two each, plus the next column's first.
    const std::vector<float> samples = { 0.1f, 0.2f, -0.5f, 0.3f, 0.0f, 0.0f, 0.9f, 0.0f, -0.25f, 0.4f };
    std::vector<ColumnPeak> peaks;
    waveformColumnPeaks (samples, { 0, 10 }, 5, peaks);
    ASSERT_EQ (peaks.size(), 5u);
    EXPECT_FLOAT_EQ (peaks[0].low, -0.5f); // frames 0..2
    EXPECT_FLOAT_EQ (peaks[0].high, 0.2f);
    EXPECT_FLOAT_EQ (peaks[1].low, -0.5f); // frames 2..4
    EXPECT_FLOAT_EQ (peaks[1].high, 0.3f);
    EXPECT_FLOAT_EQ (peaks[2].low, 0.0f);  // frames 4..6
    EXPECT_FLOAT_EQ (peaks[2].high, 0.9f);
    EXPECT_FLOAT_EQ (peaks[4].low, -0.25f); // frames 8..9: never past the view
    EXPECT_FLOAT_EQ (peaks[4].high, 0.4f);

    // More columns than frames: every column still reads inside the view.
    waveformColumnPeaks (samples, { 6, 7 }, 4, peaks);
    for (const auto& p : peaks)
        EXPECT_FLOAT_EQ (p.high, 0.9f);

    // Positive-only audio still reaches the centre line.
    waveformColumnPeaks ({ 0.5f, 0.6f }, { 0, 2 }, 1, peaks);
    EXPECT_FLOAT_EQ (peaks[0].low, 0.0f);
}

TEST (PreviewWaveform, ViewsPastTheSamplesNeverReadThem)
{
    // A view taken from a longer version of the file, or a broken one: only
    // the frames that exist are read (AddressSanitizer watches).
    const std::vector<float> samples (100, 0.5f);
    std::vector<ColumnPeak> peaks;
    for (const FrameRange view : { FrameRange { 50, 5000 }, FrameRange { -20, 30 }, FrameRange { 200, 300 },
                                   FrameRange { 80, 10 } })
    {
        waveformColumnPeaks (samples, view, 37, peaks);
        ASSERT_EQ (peaks.size(), 37u);
        for (const auto& p : peaks)
            EXPECT_LE (p.high, 0.5f);
    }
    waveformColumnPeaks ({}, { 0, 10 }, 3, peaks);
    EXPECT_EQ (peaks.size(), 3u);
    waveformColumnPeaks (samples, { 0, 100 }, 0, peaks);
    EXPECT_TRUE (peaks.empty());
}

TEST (PreviewWaveform, TimeScaleInSixths)
{
    using Labels = std::vector<std::string>;
    EXPECT_EQ (waveformTimeLabels ({ 0, 96000 }, 48000.0),
               (Labels { "0.00 s", "0.33 s", "0.67 s", "1.00 s", "1.33 s", "1.67 s", "2.00 s" }));
    EXPECT_EQ (waveformTimeLabels ({ 0, 88200 }, 44100.0).back(), "2.00 s");
    EXPECT_EQ (waveformTimeLabels ({ 44100, 88200 }, 44100.0).front(), "1.00 s");
    // A rate that is no rate does not divide by zero.
    EXPECT_EQ (waveformTimeLabels ({ 0, 44100 }, 0.0).back(), "1.00 s");
}
} // namespace quillmere
