#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::platform
{
/** A 128-bit digest of a file's bytes (XXH3), for telling whether a file a
    program wrote still holds the very bytes it wrote. It guards against
    changes, not against someone forging bytes to match: whoever can write
    the files could remove them outright, and records of other users are
    never trusted. Fast enough to take on every byte an export writes.

    It is taken over the bytes from `from` to the end of the file and then
    over those from its start up to `from`: a writer that goes back to fill
    in its head last (a WAV writer, its sizes) digests the rest as it writes
    it and reads back only the head. */
struct FileDigest
{
    uint64_t from = 0;
    std::array<uint8_t, 16> value {};

    bool operator== (const FileDigest& other) const noexcept { return from == other.from && value == other.value; }
    bool operator!= (const FileDigest& other) const noexcept { return ! (*this == other); }

    /** `from` in decimal, a space and 32 lowercase hexadecimal digits, and
        back; false unless the text is such. */
    std::string toText() const;
    static bool fromText (std::string_view text, FileDigest& digest) noexcept;
};

/** The digest of bytes given in turn. */
class RunningDigest
{
public:
    RunningDigest();
    ~RunningDigest();
    RunningDigest (const RunningDigest&) = delete;
    RunningDigest& operator= (const RunningDigest&) = delete;

    void add (const void* bytes, size_t count) noexcept;
    std::array<uint8_t, 16> value() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state;
};

/** The digest of the open file `fd` with `from` as its `from`, read without
    moving the file's position. Returns 0, or the errno of a read that
    failed (ENOMEM when no digest could be made). */
int digestOfFile (int fd, uint64_t from, FileDigest& digest) noexcept;

/** Adds the bytes [begin, end) of the open file `fd` (fewer where it ends
    sooner) to `digest`. Returns 0 or the errno of a failed read. */
int addFileBytes (int fd, uint64_t begin, uint64_t end, RunningDigest& digest) noexcept;
}
