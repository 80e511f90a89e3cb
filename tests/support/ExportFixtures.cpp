/*
 * Writes WAV files whose samples come from a function of channel and frame, and turns a file on
 * disk into an export item or plain bytes. Failing to create or fill a WAV throws
 * std::runtime_error.
 */
#include "tests/support/ExportFixtures.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillmere::test
{
std::filesystem::path writeFloatWav (const std::filesystem::path& path, int channels, int64_t frames,
                                     double sampleRate, const FrameFunction& f,
                                     const juce::StringPairArray& metadata)
{
    return writeWav (path, channels, frames, sampleRate, 32, f, metadata);
}

std::filesystem::path writeWav (const std::filesystem::path& path, int channels, int64_t frames, double sampleRate,
                                int bitsPerSample, const FrameFunction& f, const juce::StringPairArray& metadata)
{
    // JUCE's file stream appends to an existing file: start afresh.
    std::filesystem::remove (path);
    // juce::File wants an absolute path; UTF-8 keeps non-ASCII names intact.
    const juce::File target (juce::String::fromUTF8 (std::filesystem::absolute (path).u8string().c_str()));
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    if (stream->failedToOpen())
        throw std::runtime_error ("cannot create test audio file");

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bitsPerSample, metadata, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot create test audio writer");
    // createWriterFor takes the stream only on success, so this waits for the null check. Without
    // it both pointers would delete the stream.
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer (channels, static_cast<int> (frames));
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
            buffer.setSample (c, static_cast<int> (i), f (c, i));
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, static_cast<int> (frames)))
        throw std::runtime_error ("cannot write test audio");
    // The writer is destroyed on return, which completes the WAV header with the final length, so
    // the caller gets a finished file.
    return path;
}

ExportItem loadedExportItem (const std::filesystem::path& path)
{
    SampleState state;
    state.file = loadAudioFile (path);
    state.loop = { 0, 0, 0, state.frameCount() };
    return makeExportItem (state);
}

std::vector<uint8_t> readAllBytes (const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty vector.
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
}
