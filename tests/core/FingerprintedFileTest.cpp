/*
 * Checks a reader that hands out bytes at any offset while it works out the SHA-256 of the whole
 * file. The reading tests write a patterned file into a temporary folder, open it and, in three of
 * them, name a byte range to stream once before the first read. What is read is compared with the
 * copy in memory, and finish() with a hash of the bytes that should have been served. Two flags
 * tell whether bytes had to be read twice and whether the file changed after it was opened.
 */
#include "core/FingerprintedFile.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/TempFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

/** Bytes that differ from offset to offset, so a misplaced byte shows. */
std::string patternedBytes (size_t size)
{
    std::string bytes (size, '\0');
    uint32_t state = 7;
    for (auto& b : bytes)
    {
        state = state * 1664525u + 1013904223u;
        // Only the top byte is kept, because the low bits of such a generator have short cycles:
        // the lowest byte would repeat every 256 steps, and a read off by 256 would go unnoticed.
        b = static_cast<char> (state >> 24);
    }
    return bytes;
}

fs::path writeFile (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary).write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    return path;
}

std::string sha256Of (const std::string& bytes)
{
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString().toStdString();
}

std::string readAt (FingerprintedFile& file, uint64_t offset, size_t count)
{
    std::string bytes (count, '\0');
    // Cuts the string to the count that was really read, so a read past the end shows as a shorter
    // string and not as trailing zeros.
    bytes.resize (file.readAt (offset, bytes.data(), count));
    return bytes;
}

void overwrite (const fs::path& path, uint64_t offset, const std::string& bytes)
{
    // Opening for both input and output keeps the old content; output alone would empty the file.
    std::fstream file (path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp (static_cast<std::streamoff> (offset));
    file.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
}
}

TEST (FingerprintedFile, FingerprintsTheWholeFileWhateverWasRead)
{
    // Several stream blocks of audio between a head and a tail, read the way
    // a load reads them: the head, the tail, the head again, then the audio
    // in order in odd pieces, skipping a little of it.
    test::TempFolder folder;
    const auto bytes = patternedBytes (3 * 1048576 + 12345);
    const auto path = writeFile (folder / "a.bin", bytes);
    const uint64_t audioBegin = 5000, audioEnd = bytes.size() - 7000;

    struct Case
    {
        const char* name;
        bool readAudio;
    };
    for (const auto& c : { Case { "all read", true }, Case { "audio never read", false } })
    {
        SCOPED_TRACE (c.name);
        const auto file = FingerprintedFile::open (path);
        file->streamOnce (audioBegin, audioEnd);
        EXPECT_EQ (readAt (*file, 0, 100), bytes.substr (0, 100));
        EXPECT_EQ (readAt (*file, bytes.size() - 300, 200), bytes.substr (bytes.size() - 300, 200));
        EXPECT_EQ (readAt (*file, 40, 100), bytes.substr (40, 100));
        // Leaves out the first 10 bytes of the range. The last piece begins at 3149970 and ends at
        // 3155730, past audioEnd at 3151073, so one read crosses from the streamed range into the
        // tail.
        if (c.readAudio)
            for (uint64_t at = audioBegin + 10; at < audioEnd; at += 5760)
                EXPECT_EQ (readAt (*file, at, 5760), bytes.substr (at, 5760)) << at;
        EXPECT_EQ (readAt (*file, bytes.size() - 10, 100), bytes.substr (bytes.size() - 10));

        EXPECT_EQ (file->finish(), sha256Of (bytes));
        // Bytes 40 to 99 were asked for twice, but they lie before the streamed range and do not
        // count as read twice.
        EXPECT_FALSE (file->readSomeBytesTwice());
        EXPECT_FALSE (file->changedSinceOpened());
    }
}

TEST (FingerprintedFile, ServesWhatItReadEvenWhenTheFileChanges)
{
    test::TempFolder folder;
    const auto bytes = patternedBytes (200000);
    const auto path = writeFile (folder / "a.bin", bytes);
    // Written well before it is opened, as files are: a write now moves its time.
    fs::last_write_time (path, fs::last_write_time (path) - std::chrono::hours (1));
    const auto file = FingerprintedFile::open (path);
    file->streamOnce (1000, 190000);

    EXPECT_EQ (readAt (*file, 100, 50), bytes.substr (100, 50));
    overwrite (path, 100, std::string (50, 'x'));
    overwrite (path, 195000, std::string (10, 'y'));

    // The head is served as first read; the tail, read only now, as it is now.
    EXPECT_EQ (readAt (*file, 100, 50), bytes.substr (100, 50));
    auto changed = bytes;
    changed.replace (195000, 10, std::string (10, 'y'));
    EXPECT_EQ (readAt (*file, 194990, 30), changed.substr (194990, 30));

    // The expected mix never existed on disk at one moment: the original bytes at 100 to 149, read
    // before the overwrite, and the new ones at 195000 to 195009.
    auto seen = changed;
    seen.replace (100, 50, bytes.substr (100, 50));
    EXPECT_EQ (file->finish(), sha256Of (seen)) << "the fingerprint covers the bytes that were served";
    EXPECT_TRUE (file->changedSinceOpened());
}

TEST (FingerprintedFile, AudioReadAgainIsNoted)
{
    test::TempFolder folder;
    const auto bytes = patternedBytes (3 * 1048576);
    const auto path = writeFile (folder / "a.bin", bytes);
    const auto file = FingerprintedFile::open (path);
    file->streamOnce (0, bytes.size());

    EXPECT_EQ (readAt (*file, 0, 2 * 1048576), bytes.substr (0, 2 * 1048576));
    EXPECT_FALSE (file->readSomeBytesTwice());
    EXPECT_EQ (readAt (*file, 10, 20), bytes.substr (10, 20)) << "gone from memory: read from the file again";
    EXPECT_TRUE (file->readSomeBytesTwice());
    // The last mebibyte was never asked for and bytes 10 to 29 were taken twice, yet the hash
    // covers each byte once and in order.
    EXPECT_EQ (file->finish(), sha256Of (bytes));
}

TEST (FingerprintedFile, StreamSeeksAndSkipsLikeAFile)
{
    test::TempFolder folder;
    const auto bytes = patternedBytes (100000);
    const auto path = writeFile (folder / "a.bin", bytes);
    const auto file = FingerprintedFile::open (path);
    const auto input = file->stream();

    input->seekg (0, std::ios::end);
    EXPECT_EQ (static_cast<uint64_t> (input->tellg()), bytes.size());
    input->seekg (10);
    input->ignore (5000);
    EXPECT_EQ (static_cast<uint64_t> (input->tellg()), 5010u);
    std::string read (20, '\0');
    input->read (read.data(), 20);
    EXPECT_EQ (read, bytes.substr (5010, 20));
    EXPECT_EQ (static_cast<uint64_t> (input->tellg()), 5030u);

    input->seekg (static_cast<std::streamoff> (bytes.size()) - 4);
    read.assign (10, '\0');
    input->read (read.data(), 10);
    EXPECT_EQ (input->gcount(), 4);
    EXPECT_TRUE (input->eof());
    EXPECT_EQ (file->finish(), sha256Of (bytes));
}

TEST (FingerprintedFile, OnlyPlainFilesOpen)
{
    test::TempFolder folder;
    EXPECT_EQ (test::errorMessageOf ([&] { FingerprintedFile::open (folder / "missing"); }), "Cannot read source file");
    EXPECT_EQ (test::errorMessageOf ([&] { FingerprintedFile::open (folder.path()); }), "Cannot read source file");
    // This path exists and can be read, but it is a device without an end, so a hash of it would
    // never finish.
    EXPECT_EQ (test::errorMessageOf ([&] { FingerprintedFile::open ("/dev/zero"); }), "Cannot read source file");
}
}
