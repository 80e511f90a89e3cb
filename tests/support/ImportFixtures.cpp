/*
 * Gives import tests a temporary folder of their own, a listing of what lies in a folder, and
 * audio decoded to samples for comparison. The folder guard changes an environment variable for
 * the whole process, so nested guards must end in reverse order.
 */
#include "tests/support/ImportFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace quillmere::test
{
ScopedTemporaryFolder::ScopedTemporaryFolder (const std::filesystem::path& folder)
{
    // Copied into a string because setenv may invalidate the pointer from getenv. An unset
    // variable stays apart from an empty one, so the destructor can restore either.
    if (const char* old = std::getenv ("TMPDIR"))
        previous = old;
    ::setenv ("TMPDIR", folder.c_str(), 1);
}

ScopedTemporaryFolder::~ScopedTemporaryFolder()
{
    if (previous)
        ::setenv ("TMPDIR", previous->c_str(), 1);
    else
        ::unsetenv ("TMPDIR");
}

std::vector<std::string> treeOf (const std::filesystem::path& folder)
{
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
        entries.push_back (std::filesystem::relative (entry.path(), folder).generic_string());
    // Directory iteration has no fixed order, so unsorted lists could not be compared.
    std::sort (entries.begin(), entries.end());
    return entries;
}

DecodedAudio decodeAudio (const std::filesystem::path& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // juce::File expects an absolute path.
    const juce::File file (juce::String::fromUTF8 (std::filesystem::absolute (path).u8string().c_str()));
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw std::runtime_error ("cannot read test audio " + path.string());

    DecodedAudio audio;
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = (int) reader->bitsPerSample;
    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, frames);
    reader->read (&buffer, 0, frames, 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + frames);
    return audio;
}
}
