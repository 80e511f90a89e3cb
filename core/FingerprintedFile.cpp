/*
 * Lets readers use a file through an ordinary istream while a SHA-256 of the whole file is built
 * from the same bytes. Requests go through Buffer to readAt, which answers from the current
 * window, from kept pieces or from disk. The digest takes bytes strictly in file order and front
 * marks how far it has come, so reads elsewhere are kept in memory until front passes them. The
 * range given to streamOnce is hashed block by block as it is read, without being kept. finish
 * hashes whatever is left, so it comes after the reading.
 */
#include "core/FingerprintedFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillmere
{
namespace
{
/** Audio is read and fingerprinted in blocks this large: few system calls. */
constexpr size_t streamBlockBytes = 1 << 20;
// A target no file reaches: advanceTo then stops when a read returns nothing.
constexpr uint64_t toTheEnd = UINT64_MAX;

[[noreturn]] void unreadable()
{
    throw std::runtime_error ("Cannot read source file");
}
}

/** The stream the readers see: no buffering of its own beyond small reads a
    byte at a time (an istream's ignore), every request goes to readAt. */
class FingerprintedFile::Buffer final : public std::streambuf
{
public:
    Buffer (FingerprintedFile& owner, uint64_t fileLength) : file (owner), length (fileLength) {}

protected:
    pos_type seekoff (off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override
    {
        // position is the end of the get area, so unread bytes are subtracted: after 10 of 4096
        // buffered bytes, the current offset is 4096 - 10 unread short of nothing, that is 4096 -
        // 4086 = 10.
        const auto current = static_cast<off_type> (position) - static_cast<off_type> (egptr() - gptr());
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? current
                                                                : static_cast<off_type> (length);
        const auto target = base + offset;
        if (target < 0)
            return pos_type (off_type (-1));
        // Dropping the get area makes the next read start at the new position. A target past the
        // end is accepted and reads there find no bytes.
        setg (nullptr, nullptr, nullptr);
        position = static_cast<uint64_t> (target);
        return pos_type (target);
    }

    pos_type seekpos (pos_type target, std::ios_base::openmode mode) override
    {
        return seekoff (off_type (target), std::ios_base::beg, mode);
    }

    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type (*gptr());
        const auto n = file.readAt (position, small, sizeof small);
        if (n == 0)
            return traits_type::eof();
        setg (small, small, small + n);
        position += n;
        return traits_type::to_int_type (small[0]);
    }

    std::streamsize xsgetn (char* destination, std::streamsize count) override
    {
        // Buffered bytes go out first. Once they are used up, position is exactly the next byte
        // wanted, and the rest is read straight into the destination.
        std::streamsize done = std::min<std::streamsize> (count, egptr() - gptr());
        if (done > 0)
        {
            std::memcpy (destination, gptr(), static_cast<size_t> (done));
            gbump (static_cast<int> (done));
        }
        if (done < count)
        {
            const auto n = file.readAt (position, destination + done, static_cast<size_t> (count - done));
            position += n;
            done += static_cast<std::streamsize> (n);
        }
        return done;
    }

private:
    FingerprintedFile& file;
    uint64_t length;
    uint64_t position = 0;  // file offset of the end of the get area
    char small[4096];
};

std::shared_ptr<FingerprintedFile> FingerprintedFile::open (const std::filesystem::path& path)
{
    return std::shared_ptr<FingerprintedFile> (new FingerprintedFile (path));
}

FingerprintedFile::FingerprintedFile (const std::filesystem::path& filePath)
    : path (filePath), file (filePath)
{
    // Only a plain file has an end to read to: a folder opens but cannot be
    // read, a pipe or a device may never end.
    if (! file.isOpen() || ! file.state (opened) || ! opened.regular)
        unreadable();
    file.adviseSequential();
    buffer = std::make_unique<Buffer> (*this, opened.size);
    input = std::make_unique<std::istream> (buffer.get());
}

FingerprintedFile::~FingerprintedFile() = default;

std::shared_ptr<std::istream> FingerprintedFile::stream()
{
    // The pointer shares ownership of this object, so the file lives as long as a caller holds the
    // stream. All callers get the same istream and share its position and error flags.
    return std::shared_ptr<std::istream> (shared_from_this(), input.get());
}

void FingerprintedFile::streamOnce (uint64_t begin, uint64_t end) noexcept
{
    streamBegin = begin;
    // An end before begin gives an empty range, so nothing is streamed.
    streamEnd = std::max (begin, end);
}

// Finds the kept piece that contains offset, or else the next one after it, or end(). Callers tell
// the cases apart by comparing the piece's start with offset. Looking at one previous piece is
// enough because pieces don't overlap.
std::map<uint64_t, std::vector<char>>::iterator FingerprintedFile::keptAfter (uint64_t offset)
{
    auto it = kept.upper_bound (offset);
    if (it != kept.begin())
    {
        const auto previous = std::prev (it);
        if (offset < previous->first + previous->second.size())
            return previous;
    }
    return it;
}

int64_t FingerprintedFile::readFile (uint64_t offset, char* destination, size_t count)
{
    const auto n = file.readAt (offset, destination, count);
    // Callers see an error as the end of the file; the flag lets finish throw for it later.
    if (n < 0)
        failed = true;
    return std::max<int64_t> (n, 0);
}

// Hashes from front up to target. With a kept piece at 100 to 200 and a target of 300, it reads 0
// to 100 from disk, takes 100 to 200 from memory and reads 200 to 300. Using the kept bytes ties
// the fingerprint to what readers were given. Returns false when the file ends first.
bool FingerprintedFile::advanceTo (uint64_t target)
{
    while (front < target)
    {
        const auto piece = keptAfter (front);
        if (piece != kept.end() && piece->first <= front)
        {
            const auto pieceEnd = piece->first + piece->second.size();
            const auto until = std::min (target, pieceEnd);
            digest.update (piece->second.data() + (front - piece->first), static_cast<size_t> (until - front));
            front = until;
            continue;
        }

        const auto limit = std::min (target, piece != kept.end() ? piece->first : toTheEnd);
        scratch.resize (streamBlockBytes);
        const auto n = readFile (front, scratch.data(), static_cast<size_t> (std::min<uint64_t> (limit - front, scratch.size())));
        if (n == 0)
            return false;
        digest.update (scratch.data(), static_cast<size_t> (n));
        front += static_cast<uint64_t> (n);
    }
    return true;
}

bool FingerprintedFile::refillWindow()
{
    const auto piece = keptAfter (front);
    auto limit = std::min (streamEnd, front + streamBlockBytes);
    // The window stops where a kept piece begins, since those bytes must be hashed from memory.
    if (piece != kept.end())
        limit = std::min (limit, piece->first);
    if (limit <= front)
        return false;

    window.resize (static_cast<size_t> (limit - front));
    const auto n = readFile (front, window.data(), window.size());
    window.resize (static_cast<size_t> (n));
    windowStart = front;
    // The block is hashed as it is loaded, so readers get the very bytes that were fingerprinted.
    digest.update (window.data(), window.size());
    front += static_cast<uint64_t> (n);
    return n > 0;
}

size_t FingerprintedFile::readAt (uint64_t offset, char* destination, size_t count)
{
    size_t done = 0;
    while (done < count)
    {
        const auto at = offset + done;
        const auto wanted = count - done;

        if (at >= windowStart && at - windowStart < window.size())
        {
            const auto n = std::min<uint64_t> (wanted, window.size() - (at - windowStart));
            std::memcpy (destination + done, window.data() + (at - windowStart), static_cast<size_t> (n));
            done += static_cast<size_t> (n);
            continue;
        }

        const auto piece = keptAfter (at);
        if (piece != kept.end() && piece->first <= at)
        {
            const auto n = std::min<uint64_t> (wanted, piece->first + piece->second.size() - at);
            std::memcpy (destination + done, piece->second.data() + (at - piece->first), static_cast<size_t> (n));
            done += static_cast<size_t> (n);
            continue;
        }

        // Streaming only works forward, as the digest can't go back. advanceTo hashes any gap
        // before this offset, then the next turn of the loop copies from the new window.
        if (at >= streamBegin && at < streamEnd && at >= front)
        {
            if (! advanceTo (at) || ! refillWindow())
                break;
            continue;
        }

        // Anything else is kept, so that it reads the same next time.
        const auto until = piece != kept.end() ? std::min<uint64_t> (at + wanted, piece->first) : at + wanted;
        std::vector<char> bytes (static_cast<size_t> (until - at));
        const auto n = readFile (at, bytes.data(), bytes.size());
        if (n == 0)
            break;
        bytes.resize (static_cast<size_t> (n));
        // Bytes before front are already in the digest, so this is a second disk read that the
        // fingerprint doesn't cover.
        if (at < front)
            twice = true;
        std::memcpy (destination + done, bytes.data(), bytes.size());
        done += bytes.size();
        kept.emplace (at, std::move (bytes));
        // A short read ends the request, and the caller gets the count so far.
        if (static_cast<uint64_t> (n) < until - at)
            break;
    }
    return done;
}

std::string FingerprintedFile::finish()
{
    // A false result is the normal end of the file here; real read errors are told apart by
    // failed.
    advanceTo (toTheEnd);
    if (failed)
        unreadable();
    // Bytes kept beyond the end the file has now were not fingerprinted.
    if (! kept.empty() && std::prev (kept.end())->first + std::prev (kept.end())->second.size() > front)
        twice = true;
    return Sha256::toHex (digest.finish());
}

bool FingerprintedFile::changedSinceOpened() const
{
    // The state is looked up by path, not through the open file, and a lookup that fails counts as
    // a change.
    platform::FileState now;
    return ! platform::stateOf (path, now) || now != opened;
}
}
