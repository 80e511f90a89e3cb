#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>

namespace quillmere::test
{
/** Writes a short mono 16-bit WAV file with JUCE's writer. Any non-empty
    metadata makes the writer add a smpl chunk (unity note 60 unless given);
    "LowNote" and "HighNote" together add an inst chunk. */
void writeWavWithMetadata (const std::filesystem::path& file, const juce::StringPairArray& metadata = {});

/** The same as an AIFF file; "MidiUnityNote" makes the writer add an INST chunk. */
void writeAiffWithMetadata (const std::filesystem::path& file, const juce::StringPairArray& metadata = {});

/** A metadata map from key / value pairs. */
juce::StringPairArray metadataOf (std::initializer_list<std::pair<const char*, const char*>> values);
}
