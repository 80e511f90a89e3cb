/*
 * Draws a peak outline of a sample with a box for the visible part of the waveform, and moves that
 * box to the pointer on a press or drag. Painting reads a fresh session snapshot and reuses a
 * table of peaks until the file or range changes. The mouse path turns a pixel into a view
 * position, the inverse of the box placement in paint, and hands it to the session.
 */
#include "editor/WaveOverview.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "editor/LoopDisplay.h"
#include "look/Cards.h"
#include "look/Palette.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
WaveOverview::WaveOverview (Session* s) : session (s) {}

WaveOverview::~WaveOverview() = default;

void WaveOverview::paint (juce::Graphics& g)
{
    drawCard (g, getLocalBounds().toFloat());

    const auto s = session->snapshot();
    if (s.file == nullptr || s.file->audio == nullptr || s.file->audio->numChannels() == 0
        || s.file->audio->channels.front().empty())
        return;

    const auto [from, to] = wholeFile ? std::pair<int64_t, int64_t> { 0, s.frameCount() } : s.effectiveRange();
    // Only a new file or range costs a scan of the samples; zoom, position and gain are applied
    // while drawing.
    if (s.file != cachedFile || from != cachedFrom || to != cachedTo)
    {
        cachedFile = s.file;
        cachedFrom = from;
        cachedTo = to;
        rebuildPeaks (from, to);
    }

    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    const auto gain = static_cast<float> (loopDisplay (s).gain);

    g.setColour (Palette::accent.withAlpha (0.55f));
    for (int i = 0; i < binCount; ++i)
    {
        // Leaves 3 pixels above and below a full-scale peak: at height 66, a peak of 1 and gain 1
        // give 30 each way.
        const auto h = peaks[static_cast<size_t> (i)] * gain * (height - 6.0f) * 0.5f;
        const auto x = width * static_cast<float> (i) / static_cast<float> (binCount);
        g.fillRect (juce::Rectangle<float> (x, height / 2.0f - h, 1.0f, 2.0f * h));
    }

    const auto w = width / static_cast<float> (s.zoom);
    // The position runs over the free space beside the box: at width 400 and zoom 4 the box is 100
    // wide, and position 1 puts it at 300.
    const juce::Rectangle<float> box ((width - w) * static_cast<float> (s.viewPosition), 1.0f, w, height - 2.0f);
    g.setColour (Palette::accent.withAlpha (0.1f));
    g.fillRect (box);
    g.setColour (Palette::text);
    g.drawRect (box, 1.0f);
}

void WaveOverview::rebuildPeaks (int64_t from, int64_t to)
{
    peaks.fill (0.0f);
    const auto& audio = *cachedFile->audio;
    const auto len = to - from;
    if (len <= 0)
        return;

    for (int64_t i = 0; i < binCount; ++i)
    {
        // The 512 MiB load limit keeps i x len far inside 64 bits.
        const auto start = from + (i * len) / binCount;
        // A range shorter than the table still gives each bin one frame: with 512 frames, bins 0
        // and 1 both read the first.
        const auto end = std::min (std::max (start + 1, from + ((i + 1) * len) / binCount), to);
        float peak = 0.0f;
        for (const auto& channel : audio.channels)
        {
            const auto last = std::min (end, static_cast<int64_t> (channel.size()));
            for (auto f = start; f < last; ++f)
                peak = std::max (peak, std::abs (channel[static_cast<size_t> (f)]));
        }
        peaks[static_cast<size_t> (i)] = peak;
    }
}

void WaveOverview::mouseDown (const juce::MouseEvent& e)
{
    centreViewOn (e.position.x);
}

void WaveOverview::mouseDrag (const juce::MouseEvent& e)
{
    centreViewOn (e.position.x);
}

void WaveOverview::centreViewOn (float x)
{
    const auto s = session->snapshot();
    // At zoom 1 the box fills the strip, and the division below would be by zero.
    if (s.file == nullptr || ! (s.zoom > 1.0))
        return;

    const auto width = static_cast<double> (getWidth());
    const auto box = width / s.zoom;
    // Centres the box on the pointer and stops at the ends: with width 400 and zoom 4, x = 200
    // gives (200 - 50) / 300 = 0.5.
    const auto position = std::clamp ((static_cast<double> (x) - box * 0.5) / (width - box), 0.0, 1.0);
    session->setWaveformView (s.zoom, position);
    repaint();
}
} // namespace quillmere
