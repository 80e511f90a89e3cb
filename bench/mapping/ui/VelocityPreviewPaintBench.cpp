// The key × velocity map repaints on every mouse event of a drag: one frame is
// the map with 128 zones plus the waveform of the selected sample, a 60-second
// stereo recording drawn from all of its frames. The frame must stay well
// under the 8 ms that keep a drag smooth.

#include "core/SampleState.h"
#include "mapping/ui/SoundFontVelocityPreview.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using quillmere::ExportItem;
using quillmere::SampleMapping;
using quillmere::SoundFontVelocityPreview;

constexpr double sampleRate = 48000.0;

void writeWav (const fs::path& path, int channels, int frames)
{
    auto stream = std::make_unique<juce::FileOutputStream> (juce::File (path.string()));
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (channels), 16, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot write a benchmark file");
    stream.release();

    constexpr int block = 48000;
    juce::AudioBuffer<float> buffer (channels, block);
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min (block, frames - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double t = (start + i) / sampleRate;
                buffer.setSample (c, i, static_cast<float> (0.7 * std::exp (-0.05 * t) * std::sin (2.0 * M_PI * 220.0 * (c + 1) * t)));
            }
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            throw std::runtime_error ("cannot write a benchmark file");
    }
}

/** A private home (the dialog reads its keyboard size there) and 128
    recordings: 32 roots from C1 up in steps of three keys, each at four
    velocities; the first one is a 60 s stereo file, the rest are short. */
class PreviewFiles
{
public:
    PreviewFiles()
    {
        folder = fs::temp_directory_path() / ("quillmere-preview-bench-" + std::to_string (::getpid()));
        fs::create_directories (folder / "home");
        ::setenv ("HOME", (folder / "home").c_str(), 1);

        for (int root = 0; root < 32; ++root)
            for (int layer = 0; layer < 4; ++layer)
            {
                ExportItem item;
                item.media = folder / ("Grand_" + std::to_string (root) + "_" + std::to_string (layer) + ".wav");
                const bool first = items.empty();
                writeWav (item.media, first ? 2 : 1, first ? static_cast<int> (60 * sampleRate) : 480);

                SampleMapping m;
                m.root = 36 + 3 * root;
                m.lowKey = m.root - 1;
                m.highKey = m.root + 1;
                m.lowVelocity = 32 * layer;
                m.highVelocity = 32 * layer + 31;
                m.rootKnown = m.keyRangeSet = m.velocityRangeSet = true;
                item.state.mapping = m;
                item.state.hasLoop = true;
                item.state.loop = { 0, 1000000, 2000000, static_cast<int64_t> (60 * sampleRate) };
                items.push_back (item);
            }
    }

    ~PreviewFiles()
    {
        std::error_code ignored;
        fs::remove_all (folder, ignored);
    }

    std::vector<ExportItem> items;

private:
    fs::path folder;
};

PreviewFiles& files()
{
    static PreviewFiles made;
    return made;
}

juce::Component& child (juce::Component& parent, const juce::String& name)
{
    for (auto* c : parent.getChildren())
        if (c->getName() == name)
            return *c;
    throw std::runtime_error ("no child named " + name.toStdString());
}

void paintInto (juce::Component& c, juce::Image& image)
{
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}

/** One open dialog, painted again and again. */
struct OpenPreview
{
    OpenPreview() : preview (files().items, false) {}

    SoundFontVelocityPreview preview;
    juce::Component& map = child (preview, "Keyboard and velocity map");
    juce::Component& waveform = child (preview, "Sample waveform");
    juce::Image mapImage { juce::Image::ARGB, map.getWidth(), map.getHeight(), true };
    juce::Image waveformImage { juce::Image::ARGB, waveform.getWidth(), waveform.getHeight(), true };
};

void BM_PaintMap128Zones (benchmark::State& state)
{
    OpenPreview open;
    for (auto _ : state)
    {
        paintInto (open.map, open.mapImage);
        benchmark::DoNotOptimize (open.mapImage.getPixelAt (100, 100));
    }
    state.SetLabel (std::to_string (open.map.getWidth()) + " x " + std::to_string (open.map.getHeight()));
}
BENCHMARK (BM_PaintMap128Zones)->Unit (benchmark::kMillisecond);

void BM_PaintWaveform60sStereo (benchmark::State& state)
{
    OpenPreview open;
    for (auto _ : state)
    {
        paintInto (open.waveform, open.waveformImage);
        benchmark::DoNotOptimize (open.waveformImage.getPixelAt (100, 100));
    }
    state.SetLabel (std::to_string (open.waveform.getWidth()) + " x " + std::to_string (open.waveform.getHeight()));
}
BENCHMARK (BM_PaintWaveform60sStereo)->Unit (benchmark::kMillisecond);

/** What one mouse event of a drag costs on screen: the map and the waveform. */
void BM_PaintDragFrame (benchmark::State& state)
{
    OpenPreview open;
    for (auto _ : state)
    {
        paintInto (open.map, open.mapImage);
        paintInto (open.waveform, open.waveformImage);
        benchmark::DoNotOptimize (open.waveformImage.getPixelAt (100, 100));
    }
}
BENCHMARK (BM_PaintDragFrame)->Unit (benchmark::kMillisecond);

/** Cold: the dialog opened on the 128 files (each read for its mapping, the
    60 s one decoded for the waveform) and its first frame painted whole. */
void BM_OpenAndPaintFirstFrame (benchmark::State& state)
{
    files();
    for (auto _ : state)
    {
        SoundFontVelocityPreview preview (files().items, false);
        juce::Image image (juce::Image::ARGB, preview.getWidth(), preview.getHeight(), true);
        paintInto (preview, image);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }
}
BENCHMARK (BM_OpenAndPaintFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
