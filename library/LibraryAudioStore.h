#pragma once

#include "library/BrumeLibrary.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace quillmere
{
/** What an inspection proved about one library audio file. */
struct LibraryAudioInfo
{
    std::string sha256;   // whole-file SHA-256, 64 lowercase hex digits
    int64_t frames = 0;   // length in sample frames
};

/** Inspections of one operation (one project read, one Yamaha import), so a
    file several samples share is decoded once. Never kept across operations. */
using LibraryAudioInfoCache = std::map<std::filesystem::path, LibraryAudioInfo>;

/** Proves a library audio file whole: a valid WAV / AIFF container with sound
    loop metadata, 1 or 2 channels within the 512 MiB decoded limit, every
    frame decodable, stored Start/End enclosing the loop, and unchanged from
    the first hash to the last. Throws with a user-facing message. */
LibraryAudioInfo inspectLibraryAudio (const std::filesystem::path& path);

/** The cached inspection of `path`, inspecting (and caching) it on first use.
    A failed inspection caches nothing. */
const LibraryAudioInfo& cachedLibraryAudioInfo (LibraryAudioInfoCache& cache, const std::filesystem::path& path);

/** Copies Performance `index` of `source` into `target` under a free name
    ("Name", "Name 2", ...), with every sample and native file copied into the
    target's working folder. Returns the name the copy got. `target` is left
    unchanged on failure. */
std::string copyPerformanceBetweenLibraries (BrumeLibrary& target, const BrumeLibrary& source, size_t index);
}
