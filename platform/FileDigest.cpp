/*
 * Hashes files with 128-bit XXH3 and converts the result to text and back. `digestOfFile` feeds a
 * `RunningDigest` through `addFileBytes`, first from an offset to the end of the file, then from
 * the start up to that offset. The offset is kept beside the value because the same bytes hashed
 * from another offset give another value.
 */
#include "platform/FileDigest.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <vector>

#include <unistd.h>
#include <xxhash.h>

namespace quillmere::platform
{
// Owns the library's state. If the constructor below throws, this member is already built and
// still frees it.
struct RunningDigest::State
{
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState (xxh); }
};

RunningDigest::RunningDigest() : state (std::make_unique<State>())
{
    if (state->xxh == nullptr || XXH3_128bits_reset (state->xxh) != XXH_OK)
        throw std::bad_alloc();
}

RunningDigest::~RunningDigest() = default;

void RunningDigest::add (const void* bytes, size_t count) noexcept
{
    XXH3_128bits_update (state->xxh, bytes, count);
}

std::array<uint8_t, 16> RunningDigest::value() const noexcept
{
    // The canonical form has a fixed byte order, so the bytes are the same on every machine.
    // Reading the value leaves the state usable for further `add` calls.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash (&canonical, XXH3_128bits_digest (state->xxh));
    std::array<uint8_t, 16> value {};
    static_assert (sizeof (canonical.digest) == sizeof (value));
    std::copy (std::begin (canonical.digest), std::end (canonical.digest), value.begin());
    return value;
}

std::string FileDigest::toText() const
{
    static constexpr char digits[] = "0123456789abcdef";
    // An offset of 5 and a value starting with the bytes a3 0f give "5 a30f" and so on, always 32
    // hex digits.
    std::string text = std::to_string (from) + " ";
    for (const auto byte : value)
    {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool FileDigest::fromText (std::string_view text, FileDigest& digest) noexcept
{
    const auto space = text.find (' ');
    // The largest 64-bit number has 20 digits, so a space further on cannot end a valid offset.
    if (space == std::string_view::npos || space == 0 || space > 20)
        return false;
    const auto number = text.substr (0, space), hex = text.substr (space + 1);
    FileDigest read;
    const auto [end, error] = std::from_chars (number.data(), number.data() + number.size(), read.from);
    // The number must fill all the text before the space: "12x" stops early and is refused, as is
    // a value too large for 64 bits.
    if (error != std::errc() || end != number.data() + number.size() || number[0] == '+'
        || hex.size() != 2 * read.value.size())
        return false;
    const auto valueOf = [] (char c)
    {
        // Only lower case digits count, as `toText` writes them. The pair "a3" becomes 10 * 16 + 3
        // = 163.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < read.value.size(); ++i)
    {
        const int high = valueOf (hex[2 * i]), low = valueOf (hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        read.value[i] = uint8_t (high * 16 + low);
    }
    // The caller's digest is written only once the whole text has been read.
    digest = read;
    return true;
}

int addFileBytes (int fd, uint64_t begin, uint64_t end, RunningDigest& digest) noexcept
{
    try
    {
        std::vector<char> buffer (size_t (1) << 20);
        for (uint64_t at = begin; at < end;)
        {
            // `pread` leaves the descriptor's own position alone. A range of 1.5 MiB takes a full
            // buffer, then at most the remaining half.
            const auto n = ::pread (fd, buffer.data(), size_t (std::min<uint64_t> (buffer.size(), end - at)), off_t (at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            // The end of the file is no error, which lets a caller pass UINT64_MAX for "to the
            // end".
            if (n == 0)
                break;
            digest.add (buffer.data(), size_t (n));
            at += uint64_t (n);
        }
        return 0;
    }
    catch (...)
    {
        return ENOMEM;
    }
}

int digestOfFile (int fd, uint64_t from, FileDigest& digest) noexcept
{
    try
    {
        RunningDigest running;
        // The order is part of the result: with `from` at 100, a file of 300 bytes is hashed as
        // 100 to 299, then 0 to 99. An offset past the end adds nothing here, and the second call
        // reads the whole file.
        if (const int error = addFileBytes (fd, from, UINT64_MAX, running); error != 0)
            return error;
        if (const int error = addFileBytes (fd, 0, from, running); error != 0)
            return error;
        digest.from = from;
        digest.value = running.value();
        return 0;
    }
    catch (...)
    {
        return ENOMEM;
    }
}
}
