#include "mapping/ui/VelocityPreviewWaveform.h"

#include "core/AudioFileLoading.h"
#include "look/Palette.h"
#include "mapping/ui/PreviewText.h"

#include <algorithm>

namespace quillmere
{
namespace
{
const juce::Colour plotBackground { 0xff0c1a21u };
const juce::Colour scaleLine { 0xff263841u };
const juce::Colour plotOutline { 0xff36505bu };
} // namespace

SoundFontVelocityPreview::SampleWaveform::SampleWaveform (SoundFontVelocityPreview& o) : owner (&o)
{
    setName ("Sample waveform");
}

void SoundFontVelocityPreview::SampleWaveform::showSelected()
{
    const auto selected = owner->selectedEntry;
    if (selected == shownEntry)
        return;

    shownEntry = selected;
    audio.reset();
    if (selected < owner->entries.size())
    {
        const auto& item = owner->items[owner->entries[selected].itemIndex];
        if (item.state.file != nullptr)
            audio = item.state.file;
        else
        {
            try
            {
                audio = loadAudioFile (item.media);
            }
            catch (...)
            {
                // An unreadable file only leaves the view empty; the mapping
                // can still be reviewed without it.
            }
        }
    }
    repaint();
}

std::optional<FrameRange> SoundFontVelocityPreview::SampleWaveform::framesShown() const
{
    const velmorance::AudioAsset* asset = audio != nullptr ? audio->audio.get() : nullptr;
    if (asset == nullptr || asset->channels.empty() || asset->channels.front().empty()
        || owner->selectedEntry >= owner->entries.size())
        return std::nullopt;

    // The loop that playback and export use: a chosen candidate's while one
    // is in use.
    const auto& state = owner->items[owner->entries[owner->selectedEntry].itemIndex].state;
    return waveformFrames (static_cast<int64_t> (asset->channels.front().size()), owner->showLoop,
                           effectiveLoopModel (state));
}

void SoundFontVelocityPreview::SampleWaveform::paint (juce::Graphics& g)
{
    const int plotTop = 8;
    const int plotWidth = std::max (getWidth(), 0);
    const int plotHeight = std::max (getHeight() - 40, 0);
    const juce::Rectangle<int> plot (0, plotTop, plotWidth, plotHeight);
    g.setColour (plotBackground);
    g.fillRect (plot);

    const auto shown = framesShown();
    if (! shown)
    {
        paintTextLine (g, "Waveform unavailable", plot, Palette::textDim, 12.0f);
        return;
    }

    const auto view = *shown;
    const auto& asset = *audio->audio;
    const auto& channel = asset.channels.front();
    const auto& state = owner->items[owner->entries[owner->selectedEntry].itemIndex].state;
    const auto loop = effectiveLoopModel (state);
    const auto span = static_cast<double> (view.to - view.from);

    auto xOf = [&] (int64_t frame) {
        const auto x = static_cast<double> (frame - view.from) / span * plotWidth;
        return static_cast<float> (std::clamp (x, 0.0, static_cast<double> (plotWidth)));
    };

    if (state.hasLoop || state.candidateInUse)
    {
        const auto xs = xOf (loop.loopStart);
        const auto xe = xOf (loop.loopEnd);
        g.setColour (Palette::accent.withAlpha (0.15f));
        g.fillRect (juce::Rectangle<float> (xs, (float) plotTop, std::max (xe - xs, 0.0f), (float) plotHeight));
        g.setColour (Palette::accent);
        for (const auto x : { xs, xe })
        {
            g.drawLine (x, (float) plotTop, x, (float) (plotTop + plotHeight), 1.0f);
            g.drawRoundedRectangle (x - 3.0f, plotTop + 4.0f, 6.0f, 16.0f, 1.0f, 2.0f);
        }
    }

    const auto labels = waveformTimeLabels (view, asset.sampleRate);
    for (int i = 0; i <= 6; ++i)
    {
        const int x = (i * plotWidth) / 6;
        g.setColour (scaleLine);
        g.drawVerticalLine (x, (float) plotTop, (float) (plotTop + plotHeight));
        // The end of the view lies on the right edge: its label ends there
        // instead of starting there, outside the component.
        const auto last = i == 6;
        g.setColour (Palette::textDim);
        g.setFont (themeFont (10.0f));
        g.drawFittedText (labels[static_cast<size_t> (i)], { last ? x - 65 : x, plotTop + plotHeight + 4, 65, 18 },
                          last ? juce::Justification::centredRight : juce::Justification::centredLeft, 1, 0.75f);
    }

    waveformColumnPeaks (channel, view, plotWidth, columns);
    const float centre = static_cast<float> (plotTop + plotHeight / 2);
    const float scale = 0.47f * static_cast<float> (plotHeight);
    // Floating-point files may hold samples beyond full scale: they stop at
    // the plot's edge instead of running over the time labels.
    const auto top = static_cast<float> (plotTop);
    const auto bottom = static_cast<float> (plotTop + plotHeight);
    g.setColour (Palette::accent);
    for (int c = 0; c < plotWidth; ++c)
    {
        const auto& peak = columns[static_cast<size_t> (c)];
        g.drawVerticalLine (c, std::clamp (centre - peak.high * scale, top, bottom),
                            std::clamp (centre - peak.low * scale, top, bottom));
    }

    g.setColour (plotOutline);
    g.drawRect (plot, 1);
}
} // namespace quillmere
