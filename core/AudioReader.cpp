/*
 * Builds the JUCE reader in two steps: the checked stream scans the container and reports its
 * kind, then that kind alone picks the JUCE format.
 */
#include "core/AudioReader.h"

#include "core/CheckedAudioStream.h"

#include <fstream>
#include <stdexcept>

namespace quillmere
{
std::unique_ptr<juce::AudioFormatReader> createAudioReader (const std::filesystem::path& path)
{
    auto file = std::make_shared<std::ifstream> (path, std::ios::binary);
    if (! file->is_open())
        return nullptr;
    return createAudioReader (std::move (file));
}

std::unique_ptr<juce::AudioFormatReader> createAudioReader (std::shared_ptr<std::istream> file)
{
    AudioContainer container;
    std::unique_ptr<juce::InputStream> stream;
    try
    {
        stream = openCheckedAudioStream (std::move (file), &container);
    }
    catch (const std::runtime_error&)
    {
        return nullptr;
    }

    // The scan knows the format; JUCE is never asked to guess.
    std::unique_ptr<juce::AudioFormat> format;
    if (container.kind == containerWav)
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();
    // JUCE takes the stream over, hence the release; the true flag makes it delete the stream when
    // no reader can be made, and the result is then null.
    return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
}
}
