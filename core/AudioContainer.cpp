/*
 * Checks the chunk structure of WAV, AIFF and AIFF-C files, and reads chunk payloads and integers
 * from them. A scan validates the outer header, walks the chunks into a table, and then checks the
 * format chunk against the audio chunk. Callers pass records from that table back to the payload
 * readers, which check them again against the file as it is then. Overloads taking a path open the
 * file and hand over to the stream versions. Faults in a file are raised as exceptions, so a
 * returned container has passed all the checks.
 */
#include "core/AudioContainer.h"

#include "core/FileOffsetReader.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <istream>
#include <map>
#include <stdexcept>

namespace quillmere
{
namespace
{
const char* const unreadableContainer = "Truncated or unreadable audio container";

std::ifstream openForReading (const std::filesystem::path& path)
{
    // std::ifstream on POSIX opens read-only without locking, so other
    // readers and writers keep their access to the file.
    std::ifstream stream (path, std::ios::binary);
    if (! stream.is_open())
        throwLoopMetadataError ("Cannot open audio file");
    return stream;
}

uint64_t streamLength (FileOffsetReader& reader)
{
    return reader.length();
}

std::vector<uint8_t> readAt (FileOffsetReader& reader, uint64_t offset, uint32_t count)
{
    return reader.readAt (offset, count);
}

// The bounds are tested in an order that keeps the unsigned subtractions from wrapping: the header
// offset must lie within the file before it is subtracted, and 8 bytes must remain before the
// header's size is taken off. An empty request returns before the stream is used.
std::vector<uint8_t> readPayloadBytes (std::istream& file, const ContainerChunk& chunk, uint32_t count)
{
    if (count == 0)
        return {};

    FileOffsetReader stream (file);
    const auto length = streamLength (stream);
    // The chunk record may come from an older scan of a file that has since
    // shrunk: check against the real length before allocating anything.
    if (chunk.headerOffset > length || length - chunk.headerOffset < 8
        || length - chunk.headerOffset - 8 < count)
        throwLoopMetadataError (unreadableContainer);

    return readAt (stream, chunk.payloadOffset(), count);
}

// These two ids hold the samples and are exempt from the metadata size limit in the scan.
bool isAudioChunkId (const std::string& id)
{
    return id == "data" || id == "SSND";
}

/** Common writers (sox among them) end a file with an odd-sized chunk and no
    pad byte, while the container's size field counts the file as it is. Every
    byte of such a chunk is there, so it is read; any other overrun is damage. */
bool onlyTheFinalPadIsMissing (const ContainerChunk& chunk, uint64_t bytesLeft)
{
    // A payload of 5 bytes has a total size of 8 + 5 + 1 = 14, so it is accepted with exactly 13
    // bytes left. With 12 left a payload byte is missing too, and the chunk is refused.
    return chunk.padBytes() == 1 && chunk.totalSize() == bytesLeft + 1;
}

void checkAiffDescription (FileOffsetReader& stream, const AudioContainer& container,
                           const std::map<std::string, size_t>& counts)
{
    const auto count = [&counts] (const char* id)
    {
        const auto it = counts.find (id);
        return it == counts.end() ? size_t { 0 } : it->second;
    };

    const auto comm = container.findChunk ("COMM");
    const auto ssnd = container.findChunk ("SSND");
    // The counts are tested first, so the optionals are dereferenced only when both chunks exist.
    // The minimum sizes cover the fields read below and keep the subtraction of 8 from wrapping.
    if (count ("COMM") != 1 || count ("SSND") != 1 || comm->payloadSize < 18 || ssnd->payloadSize < 8)
        throwLoopMetadataError ("Missing or invalid AIFF audio chunks");

    // Reading the whole payload is bounded, because the scan has already refused a COMM chunk
    // above the metadata limit.
    const auto commBytes = readAt (stream, comm->payloadOffset(), comm->payloadSize);
    const auto channels = getIntAt (commBytes, 0, 2, true);
    const auto frames = getIntAt (commBytes, 2, 4, true);
    const auto bits = getIntAt (commBytes, 6, 2, true);
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        throwLoopMetadataError ("Unsupported AIFF channel count or sample width");

    const auto ssndHead = readAt (stream, ssnd->payloadOffset(), 8);
    const uint64_t dataOffset = getIntAt (ssndHead, 0, 4, true);
    const uint64_t available = static_cast<uint64_t> (ssnd->payloadSize) - 8;
    // Computed in 64 bits, since a large frame count times the frame size can exceed 32 bits. For
    // example, 1000 frames of 16-bit stereo need 1000 * 2 * 2 = 4000 bytes.
    const uint64_t needed = static_cast<uint64_t> (frames) * (bits / 8) * channels;
    // Testing the offset first keeps the subtraction from wrapping. With 4000 bytes available and
    // an offset of 8, only 3992 are left for samples, so those 4000 bytes would not fit.
    if (dataOffset > available || needed > available - dataOffset)
        throwLoopMetadataError ("AIFF sample frames exceed SSND audio data");

    if (container.kind == containerAifc)
    {
        // AIFF-C carries its codec id at bytes 18 to 21 of COMM, so the 18 bytes demanded above
        // are not enough here.
        if (comm->payloadSize < 24 || count ("FVER") != 1)
            throwLoopMetadataError ("Missing AIFF-C format/version information");

        const std::string codec (commBytes.begin() + 18, commBytes.begin() + 22);
        if (codec != "NONE" && codec != "twos" && codec != "sowt" && codec != "fl32" && codec != "FL32")
            throwLoopMetadataError ("Compressed AIFF-C codec is not supported");
        if ((codec == "fl32" || codec == "FL32") && bits != 32)
            throwLoopMetadataError ("Invalid AIFF-C float sample width");
    }
}

void checkWavDescription (FileOffsetReader& stream, const AudioContainer& container,
                          const std::map<std::string, size_t>& counts)
{
    const auto fmtCount = counts.count ("fmt ") ? counts.at ("fmt ") : 0;
    const auto dataCount = counts.count ("data") ? counts.at ("data") : 0;
    const auto fmt = container.findChunk ("fmt ");
    // As for AIFF, the counts come first, so that fmt is dereferenced only when it exists.
    if (fmtCount != 1 || dataCount != 1 || fmt->payloadSize < 16)
        throwLoopMetadataError ("Missing or invalid WAV audio chunks");

    const auto fmtBytes = readAt (stream, fmt->payloadOffset(), fmt->payloadSize);
    const auto blockAlign = getIntAt (fmtBytes, 12, 2, false);
    const auto data = container.findChunk ("data");
    // Zero is ruled out before the remainder is taken, which would otherwise divide by zero. At 6
    // bytes per frame, 600 bytes of data pass and 602 are refused.
    if (blockAlign == 0 || data->payloadSize % blockAlign != 0)
        throwLoopMetadataError ("WAV data is not aligned to complete audio frames");
}
}

std::optional<ContainerChunk> AudioContainer::findChunk (const std::string& id) const
{
    for (const auto& chunk : chunks)
        if (chunk.id == id)
            return chunk;
    return std::nullopt;
}

void throwLoopMetadataError (const std::string& message)
{
    throw std::runtime_error (message);
}

AudioContainer scanAudioContainer (const std::filesystem::path& path)
{
    auto stream = openForReading (path);
    return scanAudioContainer (stream);
}

AudioContainer scanAudioContainer (std::istream& file)
{
    FileOffsetReader stream (file);
    const auto fileLength = streamLength (stream);
    // The outer id, the size field and the form type take 12 bytes, which are read in one piece
    // below.
    if (fileLength < 12)
        throwLoopMetadataError ("Truncated audio header");

    const auto header = readAt (stream, 0, 12);
    const std::string id (header.begin(), header.begin() + 4);
    const std::string form (header.begin() + 8, header.begin() + 12);

    AudioContainer container;
    if (id == "RIFF" && form == "WAVE")
        container.kind = containerWav;
    else if (id == "FORM" && form == "AIFF")
        container.kind = containerAiff;
    else if (id == "FORM" && form == "AIFC")
        container.kind = containerAifc;
    else
        throwLoopMetadataError ("Unsupported container. Use RIFF WAV, AIFF or uncompressed AIFF-C (RF64/RIFX not supported).");

    const bool bigEndian = container.bigEndian();
    // The size field does not count the id and itself, hence the 8. The sum is made in 64 bits so
    // that a size near 4 GiB does not wrap.
    container.containerSize = static_cast<uint64_t> (getIntAt (header, 4, 4, bigEndian)) + 8;
    // From here on containerSize is also the file length, so the walk can test its bounds against
    // it alone. Extra bytes after the container are refused as well.
    if (container.containerSize != fileLength)
        throwLoopMetadataError ("Container length does not match file size; refusing potentially corrupt file.");

    std::map<std::string, size_t> counts;
    uint64_t offset = 12;
    while (offset < container.containerSize)
    {
        const auto left = container.containerSize - offset;
        if (left < 8)
            throwLoopMetadataError ("Truncated chunk header");
        if (container.chunks.size() >= maxContainerChunks)
            throwLoopMetadataError ("Too many chunks");

        const auto chunkHeader = readAt (stream, offset, 8);
        ContainerChunk chunk;
        chunk.id.assign (chunkHeader.begin(), chunkHeader.begin() + 4);
        chunk.headerOffset = offset;
        chunk.payloadSize = getIntAt (chunkHeader, 4, 4, bigEndian);

        // 64-bit sum: a size near 4 GiB must not wrap around to a small step.
        if (chunk.totalSize() > left)
        {
            if (! onlyTheFinalPadIsMissing (chunk, left))
                throwLoopMetadataError ("Chunk extends beyond audio container");
            chunk.padMissing = true;
        }
        if (! isAudioChunkId (chunk.id) && chunk.payloadSize > maxMetadataChunkPayload)
            throwLoopMetadataError ("Non-audio chunk exceeds the 32 MiB metadata safety limit");

        ++counts[chunk.id];
        // The stored size leaves out a missing pad byte, so the offset then lands exactly on the
        // container's end. Each step is at least 8 bytes, so the walk ends even when payloads are
        // empty.
        offset += chunk.storedSize();
        container.chunks.push_back (std::move (chunk));
    }

    static const char* const aiffKeys[] = { "COMM", "SSND", "MARK", "INST", "FVER" };
    static const char* const wavKeys[] = { "fmt ", "data", "smpl" };
    // Only repeats are refused here. A missing chunk passes, and the description checks below
    // decide which ones are required; chunks with other ids may repeat.
    const auto checkDuplicates = [&counts] (const auto& keys)
    {
        for (const char* key : keys)
        {
            const auto it = counts.find (key);
            if (it != counts.end() && it->second > 1)
                throwLoopMetadataError (std::string ("Ambiguous duplicate ") + key + " chunk");
        }
    };

    if (container.kind == containerWav)
    {
        checkDuplicates (wavKeys);
        checkWavDescription (stream, container, counts);
    }
    else
    {
        checkDuplicates (aiffKeys);
        checkAiffDescription (stream, container, counts);
    }

    return container;
}

uint32_t getIntAt (const std::vector<uint8_t>& bytes, int64_t position, int width, bool bigEndian)
{
    if (width <= 0)
        return 0;
    if (width > 4)
        throw std::invalid_argument ("getIntAt reads at most 4 bytes");
    // The negative test comes first because the cast would turn such a position into a huge
    // unsigned one.
    if (position < 0 || static_cast<uint64_t> (position) + static_cast<uint64_t> (width) > bytes.size())
        throwLoopMetadataError ("Truncated metadata");

    const auto* p = bytes.data() + position;
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
    {
        // Bytes are taken from the most significant down: 01 02 gives 258 as big-endian and 513 as
        // little-endian.
        const auto byte = static_cast<uint32_t> (bigEndian ? p[i] : p[width - 1 - i]);
        value = (value << 8) | byte;
    }
    return value;
}

void putIntAt (std::vector<uint8_t>& bytes, int64_t position, uint32_t value, int width, bool bigEndian)
{
    if (width <= 0)
        return;
    if (width > 4)
        throw std::invalid_argument ("putIntAt writes at most 4 bytes");
    if (position < 0 || static_cast<uint64_t> (position) + static_cast<uint64_t> (width) > bytes.size())
        throwLoopMetadataError ("Internal metadata bounds error");

    auto* p = bytes.data() + position;
    for (int i = 0; i < width; ++i)
    {
        // Here i counts from the least significant byte, so 258 in two bytes is stored as 01 02
        // big-endian and 02 01 little-endian. Higher bytes that do not fit the width are dropped.
        const auto byte = static_cast<uint8_t> ((value >> (8 * i)) & 0xffu);
        if (bigEndian)
            p[width - 1 - i] = byte;
        else
            p[i] = byte;
    }
}

std::vector<uint8_t> readChunkPayload (const std::filesystem::path& path, const ContainerChunk& chunk)
{
    auto file = openForReading (path);
    return readChunkPayload (file, chunk);
}

std::vector<uint8_t> readChunkPayload (std::istream& file, const ContainerChunk& chunk)
{
    if (chunk.payloadSize > maxMetadataChunkPayload)
        throwLoopMetadataError ("Metadata chunk exceeds safety limit");
    return readPayloadBytes (file, chunk, chunk.payloadSize);
}

std::vector<uint8_t> readChunkPayloadPrefix (const std::filesystem::path& path, const ContainerChunk& chunk,
                                             uint32_t count)
{
    auto file = openForReading (path);
    return readChunkPayloadPrefix (file, chunk, count);
}

std::vector<uint8_t> readChunkPayloadPrefix (std::istream& file, const ContainerChunk& chunk, uint32_t count)
{
    // The limit applies to the bytes actually read, not to the whole payload, so the start of a
    // large audio chunk can be fetched.
    const auto n = std::min (count, chunk.payloadSize);
    if (n > maxMetadataChunkPayload)
        throwLoopMetadataError ("Metadata chunk exceeds safety limit");
    return readPayloadBytes (file, chunk, n);
}

void checkStreamRead (std::istream& stream, char* buffer, std::streamsize count)
{
    if (count <= 0)
        return;
    stream.read (buffer, count);
    // A short read fails as a whole, though the buffer may already hold part of the data.
    if (! stream || stream.gcount() != count)
        throwLoopMetadataError (unreadableContainer);
}
}
