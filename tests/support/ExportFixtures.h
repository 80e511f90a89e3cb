#pragma once

#include "core/SampleState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace quillmere::test
{
using FrameFunction = std::function<float (int channel, int64_t frame)>;

/** A 32-bit float WAV written with JUCE's writer, so every value reads back
    exactly; `metadata` becomes the writer's chunks (smpl, inst, ...). */
std::filesystem::path writeFloatWav (const std::filesystem::path& path, int channels, int64_t frames,
                                     double sampleRate, const FrameFunction& f,
                                     const juce::StringPairArray& metadata = {});

/** The same with integer PCM of 16 or 24 bits (32 writes floats); a value
    v / 2^(bits - 1) of `f` is stored exactly. */
std::filesystem::path writeWav (const std::filesystem::path& path, int channels, int64_t frames, double sampleRate,
                                int bitsPerSample, const FrameFunction& f, const juce::StringPairArray& metadata = {});

/** An export item of a loaded file, as the workspace hands it over: state
    with the decoded file and the whole file as its range, media path and
    fingerprint set. */
ExportItem loadedExportItem (const std::filesystem::path& path);

/** Reads a whole file's bytes. */
std::vector<uint8_t> readAllBytes (const std::filesystem::path& path);
}
