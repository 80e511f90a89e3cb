#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quillmere
{
/** Container kinds, also the `kind` of an AudioFileModel. */
enum AudioContainerKind : int32_t
{
    containerWav = 0,   // RIFF WAVE, little-endian
    containerAiff = 1,  // FORM AIFF, big-endian
    containerAifc = 2   // FORM AIFC, big-endian
};

/** Most chunks a file may hold. */
constexpr uint64_t maxContainerChunks = 100000;

/** Largest payload of any chunk other than "data" / "SSND"; also the most
    readChunkPayload ever loads into memory. */
constexpr uint32_t maxMetadataChunkPayload = 33554432;

/** One chunk of a scanned container. */
struct ContainerChunk
{
    std::string id;              // the 4 stored characters, e.g. "fmt "
    uint64_t headerOffset = 0;   // file offset of the 8-byte header
    uint32_t payloadSize = 0;    // the header's size field, without pad byte
    /** The file ends right after this odd-sized chunk's payload: the pad byte
        its writer left out is not in the file. */
    bool padMissing = false;

    uint64_t payloadOffset() const noexcept { return headerOffset + 8; }
    uint32_t padBytes() const noexcept { return payloadSize & 1u; }
    /** Header, payload and pad byte: the distance to the next chunk, and what
        a well-formed copy of the chunk occupies. */
    uint64_t totalSize() const noexcept { return 8 + static_cast<uint64_t> (payloadSize) + padBytes(); }
    /** The bytes of the chunk that are really in the file. */
    uint64_t storedSize() const noexcept { return totalSize() - (padMissing ? 1u : 0u); }
};

/** The validated chunk table of one WAV, AIFF or AIFF-C file. */
struct AudioContainer
{
    int32_t kind = containerWav;
    uint64_t containerSize = 0;   // header size field + 8, equal to the file length
    std::vector<ContainerChunk> chunks;  // file order, duplicates included

    bool bigEndian() const noexcept { return kind != containerWav; }

    /** The first chunk whose id is exactly `id`. */
    std::optional<ContainerChunk> findChunk (const std::string& id) const;
};

/** Throws a std::runtime_error carrying the user-facing `message`. */
[[noreturn]] void throwLoopMetadataError (const std::string& message);

/** Walks and checks the chunk structure of a RIFF WAVE, AIFF or AIFF-C file
    without decoding audio. Throws with a user-facing message on any fault. */
AudioContainer scanAudioContainer (const std::filesystem::path& path);

/** The same scan over a file already open for binary reading, so that what
    is read afterwards comes from the very file that was checked. */
AudioContainer scanAudioContainer (std::istream& stream);

/** Unsigned integer of 1..4 bytes at `position`; width <= 0 gives 0.
    Throws "Truncated metadata" when the bytes are not all there. */
uint32_t getIntAt (const std::vector<uint8_t>& bytes, int64_t position, int width, bool bigEndian);

/** Writes the low `width` bytes of `value` at `position`; never grows the
    vector. Throws "Internal metadata bounds error" when it would. */
void putIntAt (std::vector<uint8_t>& bytes, int64_t position, uint32_t value, int width, bool bigEndian);

/** The whole payload of `chunk` read from the file. Refuses payloads above
    maxMetadataChunkPayload and payloads that lie beyond the file's end. */
std::vector<uint8_t> readChunkPayload (const std::filesystem::path& path, const ContainerChunk& chunk);

/** The same from a file already open for binary reading. */
std::vector<uint8_t> readChunkPayload (std::istream& file, const ContainerChunk& chunk);

/** At most the first `count` bytes of `chunk`'s payload (fewer when the
    payload is shorter). Same checks as readChunkPayload for what it reads. */
std::vector<uint8_t> readChunkPayloadPrefix (const std::filesystem::path& path, const ContainerChunk& chunk,
                                             uint32_t count);

/** The same from a file already open for binary reading. */
std::vector<uint8_t> readChunkPayloadPrefix (std::istream& file, const ContainerChunk& chunk, uint32_t count);

/** Reads exactly `count` bytes or throws "Truncated or unreadable audio container". */
void checkStreamRead (std::istream& stream, char* buffer, std::streamsize count);
}
