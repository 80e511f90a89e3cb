/*
 * Runs one save from a set of named arguments, then lets a test look at what it left: bytes,
 * chunks and the names in a folder.
 */
#include "tests/support/SaveFixtures.h"

#include "core/AudioContainer.h"
#include "core/SafeSave.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillmere::test
{
void SaveCall::run (const AudioFileModel& source, platform::FileSystem& fileSystem)
{
    // The arguments go by position and several neighbours are bools, so a swapped pair would still
    // compile.
    saveAudioWithLoopMetadata (source, loop, target.empty() ? source.path : target, overwrite, crossfade, keepBackup,
                               trim, writeLoop, bpm, gain, rootKey, newChunkRootKey, fileSystem);
}

std::vector<uint8_t> fileBytes (const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

std::vector<std::string> chunkIds (const std::filesystem::path& path)
{
    std::vector<std::string> ids;
    for (const auto& chunk : scanAudioContainer (path).chunks)
        ids.push_back (chunk.id);
    return ids;
}

std::vector<uint8_t> chunkPayload (const std::filesystem::path& path, const std::string& id)
{
    const auto chunk = scanAudioContainer (path).findChunk (id);
    // Throws so that an empty payload can only mean a chunk without data.
    if (! chunk)
        throw std::runtime_error ("no chunk " + id);
    return readChunkPayload (path, *chunk);
}

std::vector<std::string> listing (const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort (names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaryFilesIn (const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // Matches at the start only: "a.quillmere-1" is not counted. The names stay unsorted.
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.path().filename().string().rfind (".quillmere-", 0) == 0)
            names.push_back (entry.path().filename().string());
    return names;
}
}
