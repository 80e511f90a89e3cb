#pragma once

#include "core/SampleState.h"
#include "library/BrumeLibrary.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace juce { class var; }

namespace quillmere::test
{
/** A sample of `frames` frames whose zone is root `root` over keys
    [low, high] and velocities [lowVelocity, highVelocity], with a valid loop. */
ExportItem makeMappedItem (const std::filesystem::path& wav, int root, int low, int high,
                           int lowVelocity = 0, int highVelocity = 127);

/** A sample-based Performance of these samples. */
LibraryPerformance performanceOf (const std::string& name, std::vector<ExportItem> samples);

/** A mono WAV of 2000 frames (steady tone) at `path`. */
std::filesystem::path writeLibraryWav (const std::filesystem::path& path);

/** One entry of a hand-made ZIP archive, always stored (not compressed). */
struct ZipEntrySpec
{
    std::string name;
    std::string data;
    std::optional<uint32_t> claimedSize;   // uncompressed size to state in place of the real one
    bool symbolicLink = false;
};

/** Writes a ZIP archive byte by byte, so that tests can state any size, name
    or attribute. */
void writeRawZip (const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);

/** Every entry of an archive, read with JUCE: name to content, in order. */
std::vector<ZipEntrySpec> readZipEntries (const std::filesystem::path& path);

/** Rewrites a project's manifest through `edit` and stores the archive again. */
void editProjectManifest (const std::filesystem::path& project, const std::function<void (juce::var&)>& edit);

/** Saves a library of one Performance "Keys" with two samples of one WAV
    (roots 48 and 72) as "<folder>/saved.qmlibrary" and returns its path. */
std::filesystem::path writeSampleProject (const std::filesystem::path& folder);

/** The 64 lowercase hex digits of a made-up hash. */
std::string fakeSha (char digit = 'a');
}
