#pragma once

#include "library/BrumeLibrary.h"
#include "library/LibraryAudioStore.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere
{
/** The library project file (.qmlibrary): a ZIP archive holding
    "library.json" (the manifest) and every "Audio/<sha256>/<file>" and
    "Native/<sha256>.X7L" asset under its working-folder name. */

/** Most entries a project archive may hold. */
constexpr int maxProjectEntries = 8193;
/** Largest single entry, uncompressed. */
constexpr uint64_t maxProjectEntryBytes = 1073741824;
/** Largest sum of all entries, uncompressed. */
constexpr uint64_t maxProjectBytes = 2147483648;
/** Largest manifest. */
constexpr uint64_t maxProjectManifestBytes = 8388607;

/** Writes `library` to `target` through a temporary file in the target's
    folder that is read back in full before it replaces the target; then
    records the path and clears `modified`. A failure leaves the target and
    the library as they were. */
void saveLibraryProject (BrumeLibrary& library, const std::filesystem::path& target);

/** Reads a project into a new library with a working folder of its own. Every
    archive entry and manifest value is checked; the first problem throws with
    a user-facing message and nothing of the read survives. This is the branch
    that opening a library file takes for anything that is not an importable
    instrument. */
BrumeLibrary readLibraryProject (const std::filesystem::path& path);

/** One sample object of the manifest, checked against its audio in
    `workingFolder` (inspected once per read through `cache`). */
ExportItem readSampleJson (const juce::var& sample, const std::filesystem::path& workingFolder,
                           LibraryAudioInfoCache& cache);

/** The manifest object of one sample stored under `entryName`. */
juce::var writeSampleJson (const ExportItem& item, const std::string& entryName);

/** Value readers of the manifest; a missing key fails like a wrong type. */
std::string readProjectText (const juce::var& object, const char* key);          // "Invalid project text"
bool readProjectFlag (const juce::var& object, const char* key);                 // "Invalid project flag"
int64_t readProjectInt (const juce::var& object, const char* key, int64_t low, int64_t high);
int64_t readSamplePosition (const juce::var& object, const char* key);           // 0..2147483647
}
