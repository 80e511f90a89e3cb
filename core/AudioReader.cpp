#include "core/AudioReader.h"

namespace quillmere
{
std::unique_ptr<juce::AudioFormatReader> createAudioReader (const std::filesystem::path& path)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    // juce::File wants an absolute path.
    std::error_code error;
    const auto absolute = std::filesystem::absolute (path, error);
    if (error || path.empty())
        return nullptr;
    const juce::File file (juce::String::fromUTF8 (absolute.u8string().c_str()));
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return nullptr;

    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream)));
}
}
