/*
 * Streams the source once and splits its bytes: all go into the whole-file hash and the optional
 * backup, while those not copied unchanged also go into a second hash. Every read passes through
 * readOn, and its callers decide whether the bytes belong to the second hash. finish has to come
 * last, because it reads the remainder and closes both hashes.
 */
#include "core/SaveSourcePass.h"

#include "core/SaveFailure.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillmere
{
namespace
{
/** Large blocks: a save streams the whole file, and every system call costs. */
constexpr size_t blockBytes = 1 << 20;
constexpr uint64_t toTheEnd = UINT64_MAX;

[[noreturn]] void truncated()
{
    throw std::runtime_error ("Truncated or unreadable audio container");
}
}

SaveSourcePass::SaveSourcePass (const std::filesystem::path& source, TemporaryOutput* backupOutput)
    : file (source), backup (backupOutput), buffer (blockBytes)
{
    if (! file.isOpen())
        throw std::runtime_error (isMissingFile (source) ? sourceMissingMessage (source) : "Cannot open audio file");
    file.adviseSequential();
}

size_t SaveSourcePass::readOn (uint64_t count)
{
    if (ended)
        return 0;
    const auto wanted = static_cast<size_t> (std::min<uint64_t> (count, buffer.size()));
    const auto n = file.read (buffer.data(), wanted);
    if (n < 0)
        truncated();
    const auto got = static_cast<size_t> (n);
    // A short read marks the end of the file, and later calls then return 0 without reading.
    ended = got < wanted;
    position += got;
    whole.update (buffer.data(), got);
    if (backup != nullptr)
        writeAllToFd (*backup, buffer.data(), got);
    return got;
}

void SaveSourcePass::moveTo (uint64_t offset)
{
    if (offset < position)
        throw std::logic_error ("The source is read in file order");
    while (position < offset)
    {
        const auto got = readOn (offset - position);
        // Reaching the end is no error here, because finish asks for an offset no file reaches.
        // Callers that need the offset find out themselves: copyTo compares the position, and read
        // gets 0 from readOn.
        if (got == 0)
            return;
        others.update (buffer.data(), got);
    }
}

std::vector<uint8_t> SaveSourcePass::read (uint64_t offset, uint32_t count)
{
    moveTo (offset);
    std::vector<uint8_t> bytes;
    bytes.reserve (count);
    while (bytes.size() < count)
    {
        const auto got = readOn (count - bytes.size());
        if (got == 0)
            truncated();
        others.update (buffer.data(), got);
        bytes.insert (bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (got));
    }
    return bytes;
}

void SaveSourcePass::copyTo (TemporaryOutput& output, uint64_t offset, uint64_t length)
{
    moveTo (offset);
    if (position != offset)
        truncated();
    // Noted before the first write, while output.written is still the place where this stretch
    // starts in the copy.
    done.copied.push_back ({ offset, output.written, length });
    for (uint64_t left = length; left > 0;)
    {
        const auto got = readOn (left);
        if (got == 0)
            truncated();
        writeAllToFd (output, buffer.data(), got);
        left -= got;
    }
}

std::string SaveSourcePass::finish()
{
    moveTo (toTheEnd);
    done.otherBytes = others.finish();
    return Sha256::toHex (whole.finish());
}
}
