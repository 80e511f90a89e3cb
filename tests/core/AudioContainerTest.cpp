/*
 * Exercises the container scanner and the chunk byte helpers against small WAV, AIFF and AIFF-C
 * files built on the spot. The scan tests write a file into a temporary folder, pass its path to
 * scanAudioContainer, then check either the chunk records returned or the exact text of the error
 * raised. Those records are in turn the input of readChunkPayload, which opens the file again, so
 * some tests hand it altered records to show that it does not rely on an earlier scan. The integer
 * helpers are tested on byte arrays in memory alone.
 */
#include "core/AudioContainer.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quillmere
{
namespace
{
using test::Bytes;
using test::ChunkWriter;

// The parentheses matter: they ask for n bytes of value 0, while braces would build a list of two
// values.
Bytes zeros (size_t n) { return Bytes (n, 0); }

// Writes bytes exactly as given, for files too broken or too short to come from ChunkWriter. The
// stream closes when the function returns, so the data is flushed before the caller scans the
// path.
void writeBytes (const std::filesystem::path& path, const Bytes& bytes)
{
    // Binary mode keeps a byte of 0x0a from being expanded to two bytes on Windows, which would
    // upset the exact file lengths these tests depend on.
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

// Builds the 12 bytes that start a container: a four-character id, a 32-bit size and a
// four-character form type. The size is stored as passed, so the caller has to keep it consistent
// with the file length.
Bytes header (const std::string& id, uint32_t size, const std::string& form, bool bigEndian)
{
    Bytes b;
    test::appendText (b, id);
    // Byte order affects only this number, since the two texts are plain character sequences. RIFX
    // and FORM cases pass true, RIFF and RF64 cases false.
    test::appendInt (b, size, 4, bigEndian);
    test::appendText (b, form);
    return b;
}

// The scan result is dropped because only the error text matters here. Comparing that text shows
// that a file failed for the intended reason and not at some other check.
std::string scanError (const std::filesystem::path& path)
{
    return test::errorMessageOf ([&] { scanAudioContainer (path); });
}
}

TEST (AudioContainerScan, RefusesFaultyContainersWithTheirMessages)
{
    // One faulty file: how to make it and the complete message the scan must give.
    struct Case
    {
        // Serves both as the file's base name and as the label of a failed check, so it has to be
        // valid in a file name.
        const char* name;
        std::function<void (const std::filesystem::path&)> make;
        std::string message;
    };

    const std::string unsupported = "Unsupported container. Use RIFF WAV, AIFF or uncompressed AIFF-C (RF64/RIFX not supported).";
    // The bare headers claim size 4, which covers just the form type: 4 + 8 = 12 bytes, the true
    // length, so the ids alone are at fault. The trailing byte case takes its claim from a fresh
    // writer without the extra byte, leaving the file one byte longer than claimed. In the
    // unaligned WAV, two 16-bit channels make 4-byte frames, and 6 bytes leave 2 over. In the AIFF
    // with too many frames, 100 mono 16-bit frames need 200 bytes but 198 are present.
    const Case cases[] = {
        { "short file", [] (auto& p) { writeBytes (p, Bytes (11, 0)); }, "Truncated audio header" },
        { "RIFX", [] (auto& p) { writeBytes (p, header ("RIFX", 4, "WAVE", true)); }, unsupported },
        { "RF64", [] (auto& p) { writeBytes (p, header ("RF64", 4, "WAVE", false)); }, unsupported },
        { "RIFF AIFF", [] (auto& p) { writeBytes (p, header ("RIFF", 4, "AIFF", false)); }, unsupported },
        { "FORM other", [] (auto& p) { writeBytes (p, header ("FORM", 4, "8SVX", true)); }, unsupported },
        { "trailing byte", [] (auto& p) { test::simpleWav().raw ({ 0 }).claimContainerSize (static_cast<uint32_t> (test::simpleWav().totalSize() - 8)).writeTo (p); },
          "Container length does not match file size; refusing potentially corrupt file." },
        { "truncated", [] (auto& p) { test::simpleWav().claimContainerSize (5000).writeTo (p); },
          "Container length does not match file size; refusing potentially corrupt file." },
        { "partial chunk header", [] (auto& p) { test::simpleWav().raw ({ 'J', 'U', 'N', 'K' }).writeTo (p); }, "Truncated chunk header" },
        { "last chunk claims 4 GiB", [] (auto& p) { test::simpleWav().chunk ("JUNK", zeros (4), 0xffffffffu).writeTo (p); },
          "Chunk extends beyond audio container" },
        // Only the pad byte of an odd-sized last chunk may be absent.
        { "even last chunk one byte short", [] (auto& p) { test::simpleWav().chunk ("JUNK", zeros (3), 4u, false).writeTo (p); },
          "Chunk extends beyond audio container" },
        { "odd last chunk two bytes short", [] (auto& p) { test::simpleWav().chunk ("JUNK", zeros (3), 5u, false).writeTo (p); },
          "Chunk extends beyond audio container" },
        { "odd last chunk short, pad present", [] (auto& p) { test::simpleWav().chunk ("JUNK", zeros (4), 5u, false).writeTo (p); },
          "Chunk extends beyond audio container" },
        { "sparse 40 MiB LIST", [] (auto& p) { test::simpleWav().sparseChunk ("LIST", 40u << 20).writeTo (p); },
          "Non-audio chunk exceeds the 32 MiB metadata safety limit" },
        { "two smpl", [] (auto& p) { test::simpleWav().chunk ("smpl", test::wavSampler ({})).chunk ("smpl", test::wavSampler ({})).writeTo (p); },
          "Ambiguous duplicate smpl chunk" },
        { "two fmt", [] (auto& p) { test::simpleWav().chunk ("fmt ", test::wavFormat (1, 44100, 16)).writeTo (p); },
          "Ambiguous duplicate fmt  chunk" },
        { "two MARK", [] (auto& p) { test::simpleAiff().chunk ("MARK", test::aiffMarkers ({})).chunk ("MARK", test::aiffMarkers ({})).writeTo (p); },
          "Ambiguous duplicate MARK chunk" },
        { "empty WAV", [] (auto& p) { writeBytes (p, header ("RIFF", 4, "WAVE", false)); }, "Missing or invalid WAV audio chunks" },
        { "short fmt", [] (auto& p) { ChunkWriter::wav().chunk ("fmt ", zeros (14)).chunk ("data", zeros (4)).writeTo (p); },
          "Missing or invalid WAV audio chunks" },
        { "WAV without data", [] (auto& p) { ChunkWriter::wav().chunk ("fmt ", test::wavFormat (1, 44100, 16)).writeTo (p); },
          "Missing or invalid WAV audio chunks" },
        { "unaligned data", [] (auto& p) { ChunkWriter::wav().chunk ("fmt ", test::wavFormat (2, 44100, 16)).chunk ("data", zeros (6)).writeTo (p); },
          "WAV data is not aligned to complete audio frames" },
        { "block align 0", [] (auto& p) { ChunkWriter::wav().chunk ("fmt ", test::wavFormat (0, 44100, 16)).chunk ("data", zeros (6)).writeTo (p); },
          "WAV data is not aligned to complete audio frames" },
        { "AIFF without SSND", [] (auto& p) { ChunkWriter::aiff().chunk ("COMM", test::aiffCommon (1, 0, 16, 44100)).writeTo (p); },
          "Missing or invalid AIFF audio chunks" },
        { "AIFF 3 channels", [] (auto& p) { test::simpleAiff (10, 3).writeTo (p); }, "Unsupported AIFF channel count or sample width" },
        { "AIFF 12 bits", [] (auto& p) { ChunkWriter::aiff().chunk ("COMM", test::aiffCommon (1, 0, 12, 44100)).chunk ("SSND", zeros (8)).writeTo (p); },
          "Unsupported AIFF channel count or sample width" },
        { "AIFF frames beyond SSND", [] (auto& p) { ChunkWriter::aiff().chunk ("COMM", test::aiffCommon (1, 100, 16, 44100)).chunk ("SSND", test::aiffSoundData (zeros (198))).writeTo (p); },
          "AIFF sample frames exceed SSND audio data" },
        { "SSND offset beyond payload", [] (auto& p) { Bytes s; test::appendBE (s, 0xfffffff0u, 4); test::appendBE (s, 0, 4);
              // The COMM chunk declares zero frames, so no audio is needed, yet the file is still
              // refused: the offset field alone points far past the 8 bytes the payload holds.
              ChunkWriter::aiff().chunk ("COMM", test::aiffCommon (1, 0, 16, 44100)).chunk ("SSND", s).writeTo (p); },
          "AIFF sample frames exceed SSND audio data" },
        { "AIFF-C without FVER", [] (auto& p) { ChunkWriter::aifc().chunk ("COMM", test::aiffCommon (1, 0, 16, 44100, "NONE")).chunk ("SSND", zeros (8)).writeTo (p); },
          "Missing AIFF-C format/version information" },
        { "AIFF-C short COMM", [] (auto& p) { ChunkWriter::aifc().chunk ("FVER", test::aiffVersion()).chunk ("COMM", test::aiffCommon (1, 0, 16, 44100)).chunk ("SSND", zeros (8)).writeTo (p); },
          "Missing AIFF-C format/version information" },
        { "AIFF-C ima4", [] (auto& p) { test::simpleAiff (10, 1, 16, "ima4").writeTo (p); }, "Compressed AIFF-C codec is not supported" },
        { "AIFF-C fl32 16 bits", [] (auto& p) { ChunkWriter::aifc().chunk ("FVER", test::aiffVersion()).chunk ("COMM", test::aiffCommon (1, 0, 16, 44100, "fl32")).chunk ("SSND", zeros (8)).writeTo (p); },
          "Invalid AIFF-C float sample width" },
    };

    test::TempFolder folder;
    // Nothing has been written to the folder under this name, so the failure comes from opening
    // the file, before any parsing.
    EXPECT_EQ (scanError (folder / "missing.wav"), "Cannot open audio file");
    for (const auto& c : cases)
    {
        const auto path = folder / (std::string (c.name) + ".bin");
        c.make (path);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the label
        // tells which one failed.
        EXPECT_EQ (scanError (path), c.message) << c.name;
    }
}

TEST (AudioContainerScan, AcceptsAnOddLastChunkWithoutItsPadByte)
{
    // As sox writes a 24-bit mono AIFF of an odd frame count: the form's size
    // counts the file as it is, the SSND's pad byte is simply not there.
    test::TempFolder folder;
    // Five mono 24-bit frames take 15 bytes. With the 8 bytes of offset and block size in front,
    // the SSND payload is 23 bytes, an odd length that would normally be followed by a pad byte.
    const auto audio = test::pcmFrames (1, 5, 24, true);
    const auto aiff = ChunkWriter::aiff()
                          .chunk ("COMM", test::aiffCommon (1, 5, 24, 48000))
                          .chunk ("SSND", test::aiffSoundData (audio), std::nullopt, false)
                          .writeTo (folder / "sox.aiff");
    // Here the audio is not last: its 15 bytes keep their pad, and only the 7-byte LIST at the end
    // lacks one.
    const auto wav = test::simpleWav (5, 1, 24).chunk ("LIST", Bytes (7, 1), std::nullopt, false).writeTo (folder / "odd.wav");

    for (const auto& [path, id] : { std::pair { aiff, "SSND" }, std::pair { wav, "LIST" } })
    {
        SCOPED_TRACE (path.filename().string());
        const auto size = std::filesystem::file_size (path);
        // An even length would mean that a pad byte was written after all, and the checks below
        // would then prove nothing, so the test stops here.
        ASSERT_EQ (size % 2, 1u);
        const auto container = scanAudioContainer (path);
        EXPECT_EQ (container.containerSize, size);
        const auto& last = container.chunks.back();
        EXPECT_EQ (last.id, id);
        EXPECT_TRUE (last.padMissing);
        // storedSize counts what is really in the file, so the last chunk ends exactly at the end
        // of the file. totalSize still includes the absent pad byte and would point one byte
        // beyond it.
        EXPECT_EQ (last.headerOffset + last.storedSize(), size);
        EXPECT_EQ (last.totalSize(), last.storedSize() + 1);
        for (size_t i = 0; i + 1 < container.chunks.size(); ++i)
            EXPECT_FALSE (container.chunks[i].padMissing);
        // The missing pad byte must not make the payload itself count as truncated.
        EXPECT_EQ (readChunkPayload (path, last).size(), last.payloadSize);
    }
}

TEST (AudioContainerScan, TooManyChunks)
{
    test::TempFolder folder;
    // Held in a variable because the same writer produces both files, the second being the first
    // plus one chunk.
    auto writer = test::simpleWav (2);
    // The writer already holds the fmt and data chunks, so adding two fewer than the limit lands
    // exactly on it. The limit itself is accepted, and one more is refused.
    for (uint64_t i = 0; i < maxContainerChunks - 2; ++i)
        writer.chunk ("JUNK", {});
    writer.writeTo (folder / "limit.wav");
    EXPECT_EQ (scanAudioContainer (folder / "limit.wav").chunks.size(), maxContainerChunks);

    writer.chunk ("JUNK", {}).writeTo (folder / "over.wav");
    EXPECT_EQ (scanError (folder / "over.wav"), "Too many chunks");
}

TEST (AudioContainerScan, RecordsEveryChunkInFileOrder)
{
    test::TempFolder folder;
    const auto path = test::ChunkWriter::wav()
                          .chunk ("fmt ", test::wavFormat (1, 44100, 16))
                          .chunk ("LIST", Bytes (5, 1))   // odd: one pad byte
                          .chunk ("LIST", Bytes (2, 1))   // repeats are fine for other ids
                          .chunk ("data", Bytes ())        // empty audio is aligned
                          .writeTo (folder / "a.wav");

    const auto container = scanAudioContainer (path);
    EXPECT_EQ (container.kind, containerWav);
    EXPECT_EQ (container.containerSize, std::filesystem::file_size (path));
    // Stops the test on a wrong count, since the loop below indexes four entries without a bounds
    // check.
    ASSERT_EQ (container.chunks.size(), 4u);
    // Offsets point at chunk headers. The first follows the 12-byte container header; then 12 + 8
    // + 16 = 36, 36 + 8 + 5 + 1 pad = 50, and 50 + 8 + 2 = 60.
    const std::pair<const char*, uint64_t> expected[] = { { "fmt ", 12 }, { "LIST", 36 }, { "LIST", 50 }, { "data", 60 } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (container.chunks[i].id, expected[i].first);
        EXPECT_EQ (container.chunks[i].headerOffset, expected[i].second);
    }
    // The recorded payload size is the declared 5, without the pad byte that moved the next header
    // to 50.
    EXPECT_EQ (container.chunks[1].payloadSize, 5u);
    // With two LIST chunks, the lookup yields the earlier one, at 36 rather than 50.
    EXPECT_EQ (container.findChunk ("LIST")->headerOffset, 36u);
    // A partial id finds nothing, so ids are compared whole and not by prefix.
    EXPECT_FALSE (container.findChunk ("LIS"));
    EXPECT_FALSE (container.findChunk ("smpl"));
}

TEST (AudioContainerScan, AudioChunksMayExceedTheMetadataLimit)
{
    test::TempFolder folder;
    // 40 MiB, above the 32 MiB limit that a LIST chunk of the same size fails in the table of
    // faulty files.
    const auto big = 40u << 20;

    auto wav = test::ChunkWriter::wav().chunk ("fmt ", test::wavFormat (2, 44100, 16));
    wav.sparseChunk ("data", big);
    EXPECT_EQ (scanAudioContainer (wav.writeTo (folder / "data.wav")).chunks.back().payloadSize, big);

    // The walk lets "SSND" through in any container.
    const auto ssnd = test::simpleWav().sparseChunk ("SSND", big).writeTo (folder / "ssnd.wav");
    // Three chunks: fmt and data from the simple WAV, plus the oversized SSND.
    EXPECT_EQ (scanAudioContainer (ssnd).chunks.size(), 3u);

    // ...but reading it whole as metadata is refused before anything is allocated.
    const auto chunk = scanAudioContainer (ssnd).chunks.back();
    EXPECT_EQ (test::errorMessageOf ([&] { readChunkPayload (ssnd, chunk); }), "Metadata chunk exceeds safety limit");
}

TEST (AudioContainerScan, AcceptsAiffAndAiffC)
{
    test::TempFolder folder;
    for (const char* codec : { "NONE", "twos", "sowt", "fl32", "FL32" })
    {
        // Float codecs need 32-bit samples, because a 16-bit width is refused as invalid. The
        // integer codecs use 16 bits here.
        const bool isFloat = codec[0] == 'f' || codec[0] == 'F';
        const auto path = test::simpleAiff (100, 2, isFloat ? 32 : 16, std::string (codec)).writeTo (folder / "c.aifc");
        EXPECT_EQ (scanAudioContainer (path).kind, containerAifc) << codec;
    }
    // With no codec argument the writer makes a plain AIFF, which must be reported as a kind of
    // its own.
    EXPECT_EQ (scanAudioContainer (test::simpleAiff (100, 1, 24).writeTo (folder / "a.aiff")).kind, containerAiff);
}

// Arguments are the offset, the byte count and whether the number is big-endian. A count of zero
// or below reads nothing and gives 0, whereas a range outside the array raises an error: 4 bytes
// from offset 8 would need 12, and there are 10.
TEST (ChunkBytes, IntegersInBothByteOrders)
{
    const Bytes bytes { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a };
    EXPECT_EQ (getIntAt (bytes, 0, 4, true), 0x01020304u);
    EXPECT_EQ (getIntAt (bytes, 0, 4, false), 0x04030201u);
    EXPECT_EQ (getIntAt (bytes, 1, 3, true), 0x020304u);
    EXPECT_EQ (getIntAt (bytes, 9, 1, false), 0x0au);
    EXPECT_EQ (getIntAt (bytes, 0, 0, true), 0u);
    EXPECT_EQ (getIntAt (bytes, 0, -1, true), 0u);
    EXPECT_EQ (test::errorMessageOf ([&] { getIntAt (bytes, 8, 4, true); }), "Truncated metadata");
    EXPECT_EQ (test::errorMessageOf ([&] { getIntAt (bytes, -1, 2, true); }), "Truncated metadata");

    Bytes out (6, 0);
    putIntAt (out, 0, 0xaabbccdd, 4, true);
    putIntAt (out, 4, 0x1234, 2, false);
    EXPECT_EQ (out, (Bytes { 0xaa, 0xbb, 0xcc, 0xdd, 0x34, 0x12 }));
    // Four bytes at offset 4 would end at 8 in a 6-byte array. The write is refused, and the size
    // check after it shows that the array is not grown to fit.
    EXPECT_EQ (test::errorMessageOf ([&] { putIntAt (out, 4, 1, 4, false); }), "Internal metadata bounds error");
    EXPECT_EQ (out.size(), 6u);
}

TEST (ChunkBytes, ReadChunkPayloadChecksTheRealFile)
{
    test::TempFolder folder;
    const auto path = test::simpleWav (10).chunk ("LIST", Bytes { 1, 2, 3 }).writeTo (folder / "a.wav");
    const auto container = scanAudioContainer (path);
    const auto list = *container.findChunk ("LIST");
    // The payload has an odd length, so a pad byte follows it in the file; the read must return
    // the three real bytes only.
    EXPECT_EQ (readChunkPayload (path, list), (Bytes { 1, 2, 3 }));
    EXPECT_EQ (readChunkPayloadPrefix (path, list, 2), (Bytes { 1, 2 }));

    // Borrows a valid offset but declares no payload, which gives an empty result and not an
    // error.
    ContainerChunk empty { "JUNK", list.headerOffset, 0 };
    EXPECT_TRUE (readChunkPayload (path, empty).empty());

    // A stale record that reaches past the end of the file.
    ContainerChunk stale { "LIST", list.headerOffset, 1000 };
    EXPECT_EQ (test::errorMessageOf ([&] { readChunkPayload (path, stale); }), "Truncated or unreadable audio container");
    // The offset is 2^64 - 5. Adding the 8-byte chunk header wraps round to 3, and 16 more gives
    // 19, which lies inside the file. A bounds check that simply added these numbers would accept
    // the record, so this case requires one that withstands overflow.
    ContainerChunk far { "LIST", ~uint64_t { 0 } - 4, 16 };
    EXPECT_EQ (test::errorMessageOf ([&] { readChunkPayload (path, far); }), "Truncated or unreadable audio container");
    // The record is valid, but the file it is applied to does not exist.
    EXPECT_EQ (test::errorMessageOf ([&] { readChunkPayload (folder / "gone.wav", list); }), "Cannot open audio file");
}
}
