#pragma once

#include <filesystem>

namespace quillmere::yamaha
{
/** Unpacks a library into an existing working folder: WAV files of every
    waveform, "import.bin" last, and for a full import first a copy of the
    library as "Source.X7L". No file there is ever replaced. */
void importLibrary (const std::filesystem::path& libraryPath, const std::filesystem::path& workingFolder,
                    bool waveformsOnly);
}
