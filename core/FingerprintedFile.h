#pragma once

#include "core/Sha256.h"
#include "platform/ReadOnlyFile.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillmere
{
/** A file opened once for loading and fingerprinted by that same reading:
    the SHA-256 covers exactly the bytes the scans, the metadata readers and
    the decoder were given, each of them read from the file once.

    Bytes outside the audio are kept once read, so that every later request
    for them gets the very same bytes, and are fingerprinted from memory. The
    audio streams past: it is fingerprinted as the decoder reads it, in
    order, and not kept. A byte that nevertheless has to be read again after
    it was fingerprinted is noted (readSomeBytesTwice), so that the caller
    can check the file another way. */
class FingerprintedFile : public std::enable_shared_from_this<FingerprintedFile>
{
public:
    /** Opens a regular file; throws "Cannot read source file" otherwise. */
    static std::shared_ptr<FingerprintedFile> open (const std::filesystem::path& path);

    ~FingerprintedFile();
    FingerprintedFile (const FingerprintedFile&) = delete;
    FingerprintedFile& operator= (const FingerprintedFile&) = delete;

    /** A binary input stream over the file; it keeps this object alive.
        Seeking to its end gives the length the file had when it was opened. */
    std::shared_ptr<std::istream> stream();

    /** Marks bytes [begin, end) as the audio, to be streamed rather than kept. */
    void streamOnce (uint64_t begin, uint64_t end) noexcept;

    /** Up to `count` bytes at `offset`; fewer at the end of the file. */
    size_t readAt (uint64_t offset, char* destination, size_t count);

    /** Fingerprints what nobody asked for and returns the SHA-256 of the whole
        file as 64 lowercase hexadecimal digits. Throws "Cannot read source
        file" when the file cannot be read to its end. */
    std::string finish();

    /** Whether the system refused a read (not the end of the file). */
    bool readFailed() const noexcept { return failed; }

    /** Whether a byte already fingerprinted had to be read from the file again. */
    bool readSomeBytesTwice() const noexcept { return twice; }

    /** Whether the path now leads to another file, or the file was written
        since it was opened (its length or modification time moved). */
    bool changedSinceOpened() const;

private:
    class Buffer;

    explicit FingerprintedFile (const std::filesystem::path& path);

    std::filesystem::path path;
    platform::ReadOnlyFile file;
    platform::FileState opened;
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::istream> input;

    Sha256 digest;
    uint64_t front = 0;  // bytes [0, front) are fingerprinted
    std::map<uint64_t, std::vector<char>> kept;
    uint64_t streamBegin = 0;
    uint64_t streamEnd = 0;
    std::vector<char> window;  // the latest audio block, fingerprinted when it was read
    uint64_t windowStart = 0;
    std::vector<char> scratch;
    bool twice = false;
    bool failed = false;

    /** Fingerprints bytes up to `target`, from memory where kept, else read
        and let go. False when the file ends (or fails) before. */
    bool advanceTo (uint64_t target);

    /** Reads, fingerprints and holds the audio block at the front. */
    bool refillWindow();

    /** The first kept piece that ends after `offset`. */
    std::map<uint64_t, std::vector<char>>::iterator keptAfter (uint64_t offset);

    int64_t readFile (uint64_t offset, char* destination, size_t count);
};
}
