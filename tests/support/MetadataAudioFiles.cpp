/*
 * Writes short audio files whose metadata a test chooses, using JUCE's own writers. The WAV and
 * AIFF functions differ in the format object they hand to writeWith, which replaces the file,
 * writes the tone and throws on failure.
 */
#include "tests/support/MetadataAudioFiles.h"

#include <stdexcept>

namespace quillmere::test
{
namespace
{
void writeWith (juce::AudioFormat& format, const std::filesystem::path& file, const juce::StringPairArray& metadata)
{
    // juce::File expects an absolute path, so a relative one is resolved first.
    const juce::File target (juce::String::fromUTF8 (std::filesystem::absolute (file).u8string().c_str()));
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    // JUCE's file stream appends to an existing file: a file of that name is
    // replaced instead, as a writer of real files would.
    if (stream->failedToOpen() || ! stream->setPosition (0) || stream->truncate().failed())
        throw std::runtime_error ("cannot create test audio file");

    // The stream is released only after the null check: when no writer is made, the unique_ptr
    // still has to delete it. The writer completes the file when it is destroyed on return.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 1, 16, metadata, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot create test audio writer");
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer (1, 256);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.25f * std::sin (0.1f * static_cast<float> (i)));
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        throw std::runtime_error ("cannot write test audio");
}
}

void writeWavWithMetadata (const std::filesystem::path& file, const juce::StringPairArray& metadata)
{
    juce::WavAudioFormat format;
    writeWith (format, file, metadata);
}

void writeAiffWithMetadata (const std::filesystem::path& file, const juce::StringPairArray& metadata)
{
    juce::AiffAudioFormat format;
    writeWith (format, file, metadata);
}

juce::StringPairArray metadataOf (std::initializer_list<std::pair<const char*, const char*>> values)
{
    juce::StringPairArray metadata;
    // JUCE compares these keys without regard to case, and a repeated key keeps its last value.
    for (const auto& [key, value] : values)
        metadata.set (key, value);
    return metadata;
}
}
