#pragma once

#include "library/BrumeLibrary.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere
{
/** Imports a Yamaha library file through QuillmereYamaha: the tool unpacks
    it ("--import", or "--waveforms" for waveform libraries and libraries
    whose Performances cannot be carried over) into the new library's working
    folder as 16-bit WAV files and the manifest "import.bin", which is then
    read and checked here. Every Performance of the manifest becomes a
    Performance of the new library, its samples pointing at the WAV files;
    with "--import" they keep the tool's copy of the source ("Source.X7L") as
    their native library. The library is named after the file's stem
    ("Imported Library" when nothing usable remains), has no project path and
    counts as modified.

    Blocks until the tool ends (at most its time limit): call it from a job
    thread. Throws std::runtime_error with the user's message; nothing of a
    failed import remains. */
BrumeLibrary importYamahaLibrary (const std::filesystem::path& source, bool waveformsOnly);

/** The manifest as bytes, read front to back. */
struct ImportManifestReader
{
    std::string_view bytes;
    size_t position = 0;
};

/** The next little-endian unsigned 32-bit value; "Truncated import manifest"
    when fewer than 4 bytes are left. */
uint32_t readImportU32 (ImportManifestReader& reader);

/** The next text (a 32-bit length, then that many bytes): "Invalid import
    text" for a length outside 1..4096 or beyond the end, "Invalid import
    filename" for a text holding a NUL byte. */
std::string readImportText (ImportManifestReader& reader);
}
