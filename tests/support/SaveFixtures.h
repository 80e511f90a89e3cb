#pragma once

#include "core/AudioFileModel.h"
#include "core/SampleState.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::test
{
/** The arguments of one safe save, with the usual defaults: overwrite the
    source, write the loop, no trim, gain 1, no backup. */
struct SaveCall
{
    LoopModel loop;
    std::filesystem::path target; // empty: the source itself
    bool overwrite = true;
    CrossfadeSettings crossfade;
    bool keepBackup = false;
    bool trim = false;
    bool writeLoop = true;
    std::optional<double> bpm;
    double gain = 1.0;
    std::optional<int32_t> rootKey;
    int32_t newChunkRootKey = 60;

    void run (const AudioFileModel& source, platform::FileSystem& fileSystem = platform::posixFileSystem());
};

std::vector<uint8_t> fileBytes (const std::filesystem::path& path);

/** Ids of a file's chunks in order (the file must scan). */
std::vector<std::string> chunkIds (const std::filesystem::path& path);

/** The payload of the first chunk `id` of a file. */
std::vector<uint8_t> chunkPayload (const std::filesystem::path& path, const std::string& id);

/** Every name in `folder`, sorted. */
std::vector<std::string> listing (const std::filesystem::path& folder);

/** Names in `folder` that begin ".quillmere-". */
std::vector<std::string> temporaryFilesIn (const std::filesystem::path& folder);
}
