#pragma once

#include "library/BrumeLibrary.h"

#include <filesystem>

namespace quillmere
{
/** What opening a file as a library does with it, chosen by its extension alone. */
enum class LibraryFileKind
{
    project,          // a .qmlibrary project, and anything not named below
    soundFont,        // .sf2: every preset of the bank
    decentSampler,    // .dspreset
    exs,              // .exs
    sfz,              // .sfz, .sfz2
    yamahaLibrary,    // .x7l, .x7u, .x8l, .x8u: Performances and waveforms
    yamahaWaveforms,  // .y2l, .y2u and .x0*, .x3*, .x6*: waveforms only
    yamahaBackup,     // .x7a, .x8a, .y2a, .y2m, .y2w: refused
};

/** The kind of `path`, by its extension in any letter case. */
LibraryFileKind libraryFileKind (const std::filesystem::path& path);

/** Opens a library project or imports an instrument into a new library with
    a working folder of its own; no other library is read or changed. A
    project keeps its path and is unmodified; an import has no project path.
    Throws std::runtime_error with the user's message (a Yamaha backup file is
    refused before anything runs); nothing of a failed open remains. Blocks
    for the whole read or import: call it from a job thread. */
BrumeLibrary loadLibrary (const std::filesystem::path& path);
}
