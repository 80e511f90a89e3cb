#include "core/AudioReader.h"

namespace quillmere
{
std::unique_ptr<juce::AudioFormatReader> createAudioReader (const std::filesystem::path& path)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    const juce::File file (juce::String::fromUTF8 (path.u8string().c_str()));
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return nullptr;

    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream)));
}
}
