/*
 * Gathers what the kernel tells of a directory entry or an open descriptor into one record, turns
 * that record into a line of text and back, and compares two records. Both lookups run through
 * identify; it and fromText fill a local record first, so a failure leaves the caller's untouched.
 * toText and fromText have to keep the same fourteen fields in the same order, one space apart.
 * The comparison for files adds size and times to the one for folders.
 */
#include "platform/FileIdentity.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quillmere::platform
{
namespace
{
/** MAX_HANDLE_SZ of the kernel: no file system gives a longer handle. */
constexpr unsigned maxHandleBytes = 128;

/** The parts of a line between single spaces, without copying; false
    unless there are exactly as many as `parts` holds. */
template <size_t count>
bool splitAtSpaces (std::string_view text, std::array<std::string_view, count>& parts) noexcept
{
    size_t found = 0;
    for (size_t start = 0; found < count; ++found)
    {
        const auto end = text.find (' ', start);
        parts[found] = text.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos)
            return found + 1 == count;
        start = end + 1;
    }
    // The last part was still followed by a space: with a count of 2, "a b c" ends here, while "a"
    // returned false above because 1 is not 2.
    return false;
}

bool readUnsigned (std::string_view text, uint64_t& value) noexcept
{
    // Twenty digits is the length of 18446744073709551615, the largest 64-bit value. A larger
    // number of that length, such as 99999999999999999999, passes here and from_chars refuses it
    // as out of range.
    if (text.empty() || text.size() > 20 || text.find_first_not_of ("0123456789") != std::string_view::npos)
        return false;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool readSigned (std::string_view text, int64_t& value) noexcept
{
    const bool negative = ! text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    // Holding the magnitude to INT64_MAX keeps the negation below from overflowing. A lone "-"
    // leaves an empty text, which readUnsigned refuses.
    if (! readUnsigned (negative ? text.substr (1) : text, magnitude) || magnitude > uint64_t (INT64_MAX))
        return false;
    value = negative ? -int64_t (magnitude) : int64_t (magnitude);
    return true;
}

template <typename Small>
bool readSmall (std::string_view text, Small& value) noexcept
{
    uint64_t wide = 0;
    // Small has to be unsigned: -1 then wraps to its largest value, 4294967295 for uint32_t. With
    // a signed type the bound would become the 64-bit maximum and refuse nothing.
    if (! readUnsigned (text, wide) || wide > uint64_t (Small (-1)))
        return false;
    value = Small (wide);
    return true;
}

// A refused value may already have been stored, 1000000000 for one, so the caller reads into a
// record it can drop.
bool readNanoseconds (std::string_view text, uint32_t& value) noexcept
{
    return readSmall (text, value) && value < 1000000000u;
}

int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
}

std::string FileIdentity::toText() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Taking each byte as unsigned keeps the shift within 0 to 15: 0xAF gives 'a' and 'f', where a
    // negative char would index before the table.
    for (const unsigned char byte : handle)
    {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    const auto n = [] (auto value) { return std::to_string (value); };
    // An empty handle becomes "-", since fromText refuses an empty part there.
    return n (device) + " " + n (inode) + " " + n (owner) + " " + n (type) + " " + n (handleType) + " "
           + (hex.empty() ? "-" : hex) + " " + (hasBirthTime ? "1" : "0") + " " + n (bornSeconds) + " "
           + n (bornNanoseconds) + " " + n (size) + " " + n (modifiedSeconds) + " " + n (modifiedNanoseconds) + " "
           + n (changedSeconds) + " " + n (changedNanoseconds);
}

bool FileIdentity::fromText (std::string_view text, FileIdentity& identity) noexcept
{
    // Growing the handle string can run out of memory, and an exception leaving a noexcept
    // function would end the process.
    try
    {
        std::array<std::string_view, 14> parts;
        if (! splitAtSpaces (text, parts))
            return false;

        FileIdentity read;
        int64_t handleType = 0;
        // The handle type is checked against the 32-bit range while still wide, as the narrowing
        // further down would silently change a larger value.
        if (! readUnsigned (parts[0], read.device) || ! readUnsigned (parts[1], read.inode)
            || ! readSmall (parts[2], read.owner) || ! readSmall (parts[3], read.type)
            || ! readSigned (parts[4], handleType) || handleType < INT32_MIN || handleType > INT32_MAX
            || (parts[6] != "0" && parts[6] != "1") || ! readSigned (parts[7], read.bornSeconds)
            || ! readNanoseconds (parts[8], read.bornNanoseconds) || ! readUnsigned (parts[9], read.size)
            || ! readSigned (parts[10], read.modifiedSeconds) || ! readNanoseconds (parts[11], read.modifiedNanoseconds)
            || ! readSigned (parts[12], read.changedSeconds) || ! readNanoseconds (parts[13], read.changedNanoseconds))
            return false;
        read.handleType = int32_t (handleType);
        read.hasBirthTime = parts[6] == "1";

        const auto hex = parts[5];
        if (hex != "-")
        {
            // At most 256 digits, two for each of 128 bytes; an odd count would make the loop read
            // past the end.
            if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * maxHandleBytes)
                return false;
            for (size_t i = 0; i < hex.size(); i += 2)
            {
                const int high = hexValue (hex[i]), low = hexValue (hex[i + 1]);
                if (high < 0 || low < 0)
                    return false;
                read.handle += char (high * 16 + low);
            }
        }
        identity = std::move (read);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

namespace
{
/** The identity of `name` in `folder`, or with AT_EMPTY_PATH in `flags` and
    an empty name, of the open entry `folder` itself. */
int identify (int folder, const char* name, int flags, FileIdentity& identity) noexcept
{
    struct statx info {};
    if (::statx (folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return errno;

    FileIdentity found;
    found.device = makedev (info.stx_dev_major, info.stx_dev_minor);
    found.inode = info.stx_ino;
    found.owner = info.stx_uid;
    found.type = info.stx_mode & S_IFMT;
    found.hasBirthTime = (info.stx_mask & STATX_BTIME) != 0;
    if (found.hasBirthTime)
    {
        found.bornSeconds = info.stx_btime.tv_sec;
        found.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    found.size = info.stx_size;
    found.modifiedSeconds = info.stx_mtime.tv_sec;
    found.modifiedNanoseconds = info.stx_mtime.tv_nsec;
    found.changedSeconds = info.stx_ctime.tv_sec;
    found.changedNanoseconds = info.stx_ctime.tv_nsec;

    // A link gives the handle of itself here, never of its target (no
    // AT_SYMLINK_FOLLOW). A file system that exports no handles leaves the
    // birth time alone to tell.
    alignas (struct file_handle) unsigned char storage[sizeof (struct file_handle) + maxHandleBytes] {};
    auto* handle = reinterpret_cast<struct file_handle*> (storage);
    // On the way in this is the room behind the header, on the way out the length of the handle.
    handle->handle_bytes = maxHandleBytes;
    int mountId = 0;
    // A failure here is not returned: the handle stays empty and the rest of the record still
    // counts.
    if (::name_to_handle_at (folder, name, handle, &mountId, flags) == 0 && handle->handle_bytes <= maxHandleBytes)
    {
        try
        {
            found.handle.assign (reinterpret_cast<const char*> (storage + sizeof (struct file_handle)), handle->handle_bytes);
            found.handleType = handle->handle_type;
        }
        catch (...)
        {
            return ENOMEM;
        }
    }
    identity = std::move (found);
    return 0;
}
}

int identifyAt (int folder, const char* name, FileIdentity& identity) noexcept
{
    return identify (folder, name, 0, identity);
}

int identifyOpen (int fd, FileIdentity& identity) noexcept
{
    return identify (fd, "", AT_EMPTY_PATH, identity);
}

bool isSameFolder (const FileIdentity& recorded, const FileIdentity& now) noexcept
{
    const bool sameNumber = recorded.device == now.device && recorded.inode == now.inode
                            && recorded.owner == now.owner && recorded.type == now.type;
    // A record with neither handle nor birth time matches only an entry that has neither as well:
    // should the same number now come with a handle, the answer is false.
    if (! recorded.tellsIncarnation())
        return sameNumber && ! now.tellsIncarnation();
    return sameNumber && recorded.handleType == now.handleType && recorded.handle == now.handle
           && recorded.hasBirthTime == now.hasBirthTime && recorded.bornSeconds == now.bornSeconds
           && recorded.bornNanoseconds == now.bornNanoseconds;
}

// isSameFolder serves files as well, since it compares the type bits instead of requiring a
// folder.
bool isSameUntouchedFile (const FileIdentity& recorded, const FileIdentity& now) noexcept
{
    return isSameFolder (recorded, now) && recorded.size == now.size
           && recorded.modifiedSeconds == now.modifiedSeconds && recorded.modifiedNanoseconds == now.modifiedNanoseconds
           && recorded.changedSeconds == now.changedSeconds && recorded.changedNanoseconds == now.changedNanoseconds;
}
}
