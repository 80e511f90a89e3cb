#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere::fuzz
{
/** Writes one fuzz input as the file `name` in a private folder of this
    process (in /dev/shm when there is one, so that no disk is worn), made on
    first use and removed when the process ends, and returns its path. */
std::filesystem::path writeFuzzInput (const uint8_t* data, size_t size, const std::string& name);

/** A 1,000-frame mono 16-bit WAV "tone.wav" beside every fuzz input (in the
    same private folder, and in its "Samples" folder), so that instruments
    naming it reach the import of their samples. */
void provideFuzzSample();

/** Runs `read`; the refusals a reader is meant to give are not findings. */
template <typename Read>
void survives (Read&& read)
{
    try
    {
        read();
    }
    catch (const std::exception&)
    {
    }
}
}
