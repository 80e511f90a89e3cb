/*
 * Tests a single forward pass over a source file that serves several consumers at once: a hash of
 * the whole file, selected ranges copied to an output, an optional full backup, and a record of
 * what was copied and what was not. A pass is built on a path, read or copied from in rising
 * offsets, then finished; finishing takes in the bytes nobody asked for, so the hash and the
 * backup still cover the entire file. The record is read after that.
 */
#include "core/SaveSourcePass.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::Bytes;

// A fixed seed gives the same bytes on every run, and unsigned arithmetic wraps without undefined
// behaviour. The top byte is used because the low bits of such a generator repeat quickly. The
// first step gives 11 * 1664525 + 1013904223 = 1032213998, whose top byte is 61.
Bytes patternedBytes (size_t size)
{
    Bytes bytes (size);
    uint32_t state = 11;
    for (auto& b : bytes)
    {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t> (state >> 24);
    }
    return bytes;
}

fs::path writeFile (const fs::path& path, const Bytes& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned.
    std::ofstream (path, std::ios::binary)
        .write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    return path;
}

std::string sha256Of (const Bytes& bytes)
{
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString().toStdString();
}

Bytes slice (const Bytes& bytes, size_t from, size_t count)
{
    return { bytes.begin() + static_cast<std::ptrdiff_t> (from), bytes.begin() + static_cast<std::ptrdiff_t> (from + count) };
}
}

TEST (SaveSourcePass, OneReadFeedsTheFingerprintTheCopyAndTheBackup)
{
    test::TempFolder folder;
    const auto bytes = patternedBytes (3 * 1048576 + 999);
    const auto path = writeFile (folder / "source.wav", bytes);

    for (const bool withBackup : { false, true })
    {
        SCOPED_TRACE (withBackup ? "with a backup" : "without a backup");
        auto copy = createTemporaryOutput (folder.path(), false);
        auto backup = withBackup ? createTemporaryOutput (folder.path(), false) : TemporaryOutput();

        SaveSourcePass pass (path, withBackup ? &backup : nullptr);
        EXPECT_EQ (pass.read (0, 12), slice (bytes, 0, 12));
        // These four bytes go straight to the output, so the first copied range lands at offset 4,
        // the next at 1004 and the last at 1001004.
        writeAllToFd (copy, "head", 4);
        pass.copyTo (copy, 100, 1000);
        pass.copyTo (copy, 2000000, 1000000);
        pass.copyTo (copy, 3000000, 10);
        EXPECT_EQ (pass.finish(), sha256Of (bytes));
        commitTemporaryOutput (copy);

        auto expected = Bytes { 'h', 'e', 'a', 'd' };
        for (const auto& [from, count] : { std::pair<size_t, size_t> { 100, 1000 }, { 2000000, 1000000 }, { 3000000, 10 } })
        {
            const auto part = slice (bytes, from, count);
            expected.insert (expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ (test::fileBytes (copy.path), expected);

        // Each entry holds source offset, output offset and length. The second and third ranges
        // touch at 3000000 but stay separate entries.
        const std::vector<CopiedRange> copied { { 100, 4, 1000 }, { 2000000, 1004, 1000000 }, { 3000000, 1001004, 10 } };
        EXPECT_EQ (pass.record().copied, copied);
        // Everything else: the header, the gaps and the tail.
        Sha256 others;
        for (const auto& [from, until] : { std::pair<size_t, size_t> { 0, 100 }, { 1100, 2000000 }, { 3000010, bytes.size() } })
            others.update (bytes.data() + from, until - from);
        EXPECT_EQ (pass.record().otherBytes, others.finish());

        if (withBackup)
        {
            commitTemporaryOutput (backup);
            EXPECT_EQ (test::fileBytes (backup.path), bytes);
        }
    }
}

TEST (SaveSourcePass, RefusesWhatIsNotThere)
{
    test::TempFolder folder;
    const auto bytes = patternedBytes (5000);
    const auto path = writeFile (folder / "source.wav", bytes);
    auto copy = createTemporaryOutput (folder.path(), false);

    // A source that is gone says so; one that is there but refused keeps the plain message.
    const auto gone = writeFile (folder / "gone.wav", bytes);
    fs::remove (gone);
    EXPECT_EQ (test::errorMessageOf ([&] { SaveSourcePass (gone, nullptr); }),
               "Source file is missing. It was moved, renamed or deleted after it was opened: " + gone.u8string());
    const auto locked = writeFile (folder / "locked.wav", bytes);
    ::chmod (locked.c_str(), 0);
    test::giveToUnprivilegedUser (folder.path());
    EXPECT_EQ (test::runInChild ({ true }, [&] { return test::errorMessageOf ([&] { SaveSourcePass (locked, nullptr); }); }),
               "Cannot open audio file");
    {
        // 4990 + 11 = 5001, one byte past the 5000 in the file. Each case takes a new pass,
        // because a pass cannot go back.
        SaveSourcePass pass (path, nullptr);
        EXPECT_EQ (test::errorMessageOf ([&] { pass.copyTo (copy, 4990, 11); }), "Truncated or unreadable audio container");
    }
    {
        SaveSourcePass pass (path, nullptr);
        EXPECT_EQ (test::errorMessageOf ([&] { pass.read (4999, 2); }), "Truncated or unreadable audio container");
    }
    {
        SaveSourcePass pass (path, nullptr);
        pass.copyTo (copy, 100, 10);
        // The copy has moved the pass on to offset 110, so 50 lies behind it. This is a caller's
        // mistake, hence a logic_error and not a message about the file.
        EXPECT_THROW (pass.read (50, 4), std::logic_error) << "the source is read once, in file order";
    }
}
}
