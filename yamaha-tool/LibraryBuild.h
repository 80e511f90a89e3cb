#pragma once

#include <cstdint>
#include <filesystem>

namespace quillmere::yamaha
{
/** What a build made, for its summary line. */
struct BuildSummary
{
    std::uint32_t performanceCount = 0;
    std::uint32_t waveformCount = 0;
    std::uint64_t sampleCount = 0;
};

/** Builds a 4.0.5 library from a sample spool and writes it to the output
    path, creating the file or replacing an existing one. */
BuildSummary buildLibraryFromSpool (const std::filesystem::path& spoolPath, const std::filesystem::path& outputPath);
}
