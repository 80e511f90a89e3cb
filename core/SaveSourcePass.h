#pragma once

#include "core/Sha256.h"
#include "core/TemporaryOutput.h"
#include "platform/ReadOnlyFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere
{
/** A stretch of the source that went into the copy byte for byte. */
struct CopiedRange
{
    uint64_t sourceOffset = 0;
    uint64_t copyOffset = 0;  // where it starts in the copy
    uint64_t length = 0;

    bool operator== (const CopiedRange& other) const noexcept
    {
        return sourceOffset == other.sourceOffset && copyOffset == other.copyOffset && length == other.length;
    }
};

/** What a save's read of its source leaves for the read-back: where each
    unchanged stretch went, and the SHA-256 of all the other bytes (the
    header, the rewritten chunks, audio that was rendered anew), in file
    order. Together with the copy they say what every source byte was. */
struct SourceRecord
{
    std::vector<CopiedRange> copied;
    Sha256::Digest otherBytes {};
};

/** The one read of the source a save makes. It goes through the file once,
    from the first byte to the last: every byte feeds the fingerprint, the
    stretches the copy keeps unchanged go on into the copy, and with a backup
    every byte goes into the backup too. Requests must come in file order;
    whatever lies between them is read all the same.

    Throws the missing-source message when the source is gone, "Cannot open
    audio file" when it cannot be opened for another reason, and
    "Truncated or unreadable audio container" when a requested byte is not
    there. */
class SaveSourcePass
{
public:
    SaveSourcePass (const std::filesystem::path& source, TemporaryOutput* backup);

    /** `count` bytes at `offset`, for the caller to change (a header). */
    std::vector<uint8_t> read (uint64_t offset, uint32_t count);

    /** Appends bytes [offset, offset + length) to `output` unchanged. */
    void copyTo (TemporaryOutput& output, uint64_t offset, uint64_t length);

    /** Reads the rest of the file. Returns the SHA-256 of the whole file as
        64 lowercase hexadecimal digits. */
    std::string finish();

    /** Valid after finish(). */
    const SourceRecord& record() const noexcept { return done; }

private:
    platform::ReadOnlyFile file;
    TemporaryOutput* backup;
    std::vector<uint8_t> buffer;
    uint64_t position = 0;
    bool ended = false;
    Sha256 whole;
    Sha256 others;
    SourceRecord done;

    void moveTo (uint64_t offset);
    /** Reads up to `count` bytes on; feeds the fingerprint and the backup. */
    size_t readOn (uint64_t count);
};
}
