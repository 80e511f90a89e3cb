#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::test
{
/** Points the system temporary folder (TMPDIR, which JUCE and the standard
    library both follow) at a folder of the test's own for its lifetime, so
    that the working folders an import makes can be seen and counted. */
class ScopedTemporaryFolder
{
public:
    explicit ScopedTemporaryFolder (const std::filesystem::path& folder);
    ~ScopedTemporaryFolder();
    ScopedTemporaryFolder (const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator= (const ScopedTemporaryFolder&) = delete;

private:
    std::optional<std::string> previous;
};

/** Every file and folder below `folder`, relative to it, sorted. */
std::vector<std::string> treeOf (const std::filesystem::path& folder);

/** A WAV or AIFF file as JUCE reads it: format facts and every sample. */
struct DecodedAudio
{
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    std::vector<std::vector<float>> channels;

    int64_t frames() const { return channels.empty() ? 0 : (int64_t) channels[0].size(); }
};
DecodedAudio decodeAudio (const std::filesystem::path& path);
}
