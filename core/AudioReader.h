#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <istream>
#include <memory>

namespace quillmere
{
/** A JUCE reader for a WAV or AIFF/AIFF-C file, or null when the container
    scan refuses the file or JUCE cannot read it. The reader reads through
    openCheckedAudioStream, so whatever the file holds or becomes meanwhile,
    JUCE sees only the checked structure. Loading, saving, exporters, the
    library and the mapping hints use it to read format facts and metadata
    values. */
std::unique_ptr<juce::AudioFormatReader> createAudioReader (const std::filesystem::path& path);

/** The same over a file already open for binary reading, which the reader
    keeps open. */
std::unique_ptr<juce::AudioFormatReader> createAudioReader (std::shared_ptr<std::istream> file);
}
