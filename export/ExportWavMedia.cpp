#include "export/ExportWavMedia.h"

#include "core/AudioFileModel.h"
#include "core/AudioReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quillmere
{
namespace
{
constexpr int blockFrames = 65536;

juce::File toJuceFile (const std::filesystem::path& path)
{
    return juce::File (juce::String::fromUTF8 (std::filesystem::absolute (path).u8string().c_str()));
}

/** The source's metadata as the media file carries it. Loop keys go because
    the instrument file states the loop; cue points go because their positions
    count from the source's first frame, not the media's; the source-format
    marker goes because the values are written as WAV now. */
juce::StringPairArray mediaMetadata (const juce::StringPairArray& source, int rootKey)
{
    juce::StringPairArray metadata;
    const auto& keys = source.getAllKeys();
    const auto& values = source.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        const auto& key = keys[i];
        if (key.startsWith ("Loop") || key.startsWith ("Cue") || key.startsWith ("cue")
            || key.startsWith ("NumCue") || key == "NumSampleLoops" || key == "MetaDataSource")
            continue;
        metadata.set (key, values[i]);
    }
    metadata.set ("MidiUnityNote", juce::String (rootKey));
    metadata.set ("NumSampleLoops", "0");
    return metadata;
}
}

void writeExportWav (const PreparedExportSample& sample, const std::filesystem::path& path,
                     const std::atomic<bool>* cancel)
{
    // JUCE's file stream would append to an existing file, so a taken name is
    // refused rather than extended.
    std::error_code ec;
    if (std::filesystem::exists (std::filesystem::symlink_status (path, ec)))
        throw std::runtime_error ("Cannot create export audio.");

    const auto target = toJuceFile (path);
    auto stream = std::make_unique<juce::FileOutputStream> (target, 16384);
    if (stream->failedToOpen())
        throw std::runtime_error ("Cannot create export audio.");

    const auto& model = *sample.state.file;
    const auto reader = createAudioReader (model.path);
    if (reader == nullptr)
        throw std::runtime_error ("Cannot read source audio for export.");
    const auto metadata = mediaMetadata (reader->metadataValues, sample.media.mapping.root);

    const auto channels = model.audio->numChannels();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sample.media.sampleRate, static_cast<unsigned int> (channels), 24, metadata, 0));
    if (writer == nullptr)
        throw std::runtime_error ("Cannot create 24-bit export audio.");
    stream.release(); // the writer owns the stream from here on

    std::vector<std::vector<float>> buffer (static_cast<size_t> (channels), std::vector<float> (blockFrames));
    std::vector<const float*> pointers (buffer.size());
    for (size_t c = 0; c < buffer.size(); ++c)
        pointers[c] = buffer[c].data();

    const auto frames = sample.media.frames;
    for (int64_t b = 0; b < frames; b += blockFrames)
    {
        checkExportCancel (cancel);
        const auto n = static_cast<int> (std::min<int64_t> (blockFrames, frames - b));
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer[static_cast<size_t> (c)].data();
            for (int j = 0; j < n; ++j)
                out[j] = readProcessedSample (sample, c, b + j);
        }
        if (! writer->writeFromFloatArrays (pointers.data(), channels, n))
            throw std::runtime_error ("Cannot write export audio.");
    }

    writer.reset(); // completes the header and closes the stream

    // The writer reports no failure while finishing the file, so read the
    // header back: a full disk must not pass for a written sample.
    const auto check = createAudioReader (path);
    const auto size = std::filesystem::file_size (path, ec);
    if (check == nullptr || check->lengthInSamples != frames || static_cast<int> (check->numChannels) != channels
        || check->bitsPerSample != 24 || ec || size < static_cast<uintmax_t> (frames * channels * 3))
        throw std::runtime_error ("Cannot write export audio.");
}
}
