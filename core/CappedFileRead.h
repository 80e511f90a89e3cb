#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere
{
enum class CappedRead
{
    ok,
    cannotRead,   // does not open, or a read fails (a folder opens but cannot be read)
    tooLarge      // more than the limit, by its size on disk or by what was read
};

/** Reads a whole file of at most `maxBytes` bytes into `bytes`, without
    line-end translation. The limit is checked against the file's size before
    anything is read and again while reading, since the file may grow or not
    be a plain file at all; nothing beyond the limit is ever held. */
CappedRead readFileCapped (const std::filesystem::path& path, uint64_t maxBytes, std::string& bytes);
}
