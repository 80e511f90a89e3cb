/*
 * Reads a file block by block into the caller's string and counts before each append, so the
 * string comes back empty on anything but success.
 */
#include "core/CappedFileRead.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace quillmere
{
CappedRead readFileCapped (const std::filesystem::path& path, uint64_t maxBytes, std::string& bytes)
{
    bytes.clear();
    std::error_code error;
    const auto size = std::filesystem::file_size (path, error);
    // A file whose size cannot be found goes on to be read; the count in the loop then decides.
    if (! error && size > maxBytes)
        return CappedRead::tooLarge;

    std::ifstream stream (path, std::ios::binary);
    if (! stream.is_open())
        return CappedRead::cannotRead;

    std::vector<char> buffer (65536);
    // The short last block sets the stream's end and fail flags together, yet its bytes are still
    // appended.
    while (stream)
    {
        stream.read (buffer.data(), (std::streamsize) buffer.size());
        const auto got = (uint64_t) std::max<std::streamsize> (0, stream.gcount());
        if (bytes.size() + got > maxBytes)
        {
            bytes.clear();
            return CappedRead::tooLarge;
        }
        bytes.append (buffer.data(), (size_t) got);
    }
    if (stream.bad())
    {
        bytes.clear();
        return CappedRead::cannotRead;
    }
    return CappedRead::ok;
}
}
