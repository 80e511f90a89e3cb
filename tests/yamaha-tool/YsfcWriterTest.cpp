/*
 * Checks the functions that write YSFC data from the smallest pieces up: integers and name fields,
 * then chunks, entries and blocks, then a whole file. Expected bytes and offsets are spelled out
 * by hand, so a layout change shows up here even if reader and writer change together. The last
 * test also passes the assembled file to the reader.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/YsfcReader.h"
#include "yamaha-tool/YsfcWriter.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quillmere::yamaha::test
{
TEST (YsfcWriter, IntegersNamesAndTheirRangeChecks)
{
    Bytes bytes;
    appendInt (bytes, 0x0102030405060708ull, 8, true);
    appendInt (bytes, 0x0A0B0C, 3, false);
    // Only the low byte of a value that is too wide is kept: 0x1FF in one byte becomes 0xFF, with
    // no error.
    appendInt (bytes, 0x1FF, 1, true);
    EXPECT_EQ (bytes, (Bytes { 1, 2, 3, 4, 5, 6, 7, 8, 0x0C, 0x0B, 0x0A, 0xFF }));

    // The buffer has 12 bytes, so offset 8 is the last that fits four; offset 9 would need a
    // thirteenth and must throw.
    patchU32 (bytes, 8, 0xDEADBEEF, false);
    EXPECT_EQ (u32Le (bytes, 8), 0xDEADBEEFu);
    try { patchU32 (bytes, 9, 1, true); FAIL(); }
    catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Invalid template offset"); }

    Bytes field (30, 0xEE);
    writeNameField (field, 2, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    // The 25 letters are cut to 20, and the field's last byte is kept for the NUL, so the field
    // spans bytes 2 to 22.
    EXPECT_EQ (std::string (field.begin() + 2, field.begin() + 22), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ (field[22], 0);
    EXPECT_EQ (field[23], 0xEE) << "the field is 21 bytes";
    writeNameField (field, 2, "Pad");
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (field.data() + 2)), "Pad");
    EXPECT_EQ (field[22], 0);
    // A field at 10 would end at byte 31 of a 30-byte buffer, so the whole field must fit even for
    // a one-letter name.
    try { writeNameField (field, 10, "x"); FAIL(); }
    catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Invalid name offset"); }
}

TEST (YsfcWriter, EntriesChunksAndBlocks)
{
    const Bytes payload { 9, 8, 7 };
    EXPECT_EQ (makeDataChunk (payload), (Bytes { 'D', 'a', 't', 'a', 0, 0, 0, 3, 9, 8, 7 }));
    // A block's size counts the 4-byte entry count as well as the payload, 4 + 3 = 7, whereas a
    // Data chunk's length counts the payload alone.
    EXPECT_EQ (makeBlock ("EWFM", payload, 1), (Bytes { 'E', 'W', 'F', 'M', 0, 0, 0, 7, 0, 0, 0, 1, 9, 8, 7 }));

    const auto entry = makeEntry (payload, 12, 0x10001, "256:T", "", u32BeBytes ({ 0x10002 }), true, 10003);
    EXPECT_EQ (std::string (entry.begin(), entry.begin() + 4), "Entr");
    // The length leaves out the 4-byte tag and the length field itself.
    EXPECT_EQ (u32Be (entry, 4), entry.size() - 8);
    const Bytes body (entry.begin() + 8, entry.end());
    EXPECT_EQ (u32Be (body, 0), 3u);
    EXPECT_EQ (u32Be (body, 4), 12u);
    EXPECT_EQ (u32Be (body, 8), 0x10001u);
    // The 2 at body offset 15 comes from the flag passed as true; the plain entry below passes
    // false and gets 0 there.
    EXPECT_EQ (Bytes (body.begin() + 12, body.begin() + 18), (Bytes { 0, 0, 0, 2, 0, 0 }));
    EXPECT_EQ (u32Be (body, 18), 10003u);
    EXPECT_EQ (std::string (body.begin() + 22, body.begin() + 27), "256:T");
    EXPECT_EQ (body[27], 0);
    EXPECT_EQ (body[28], 0) << "an empty name is a lone NUL";
    EXPECT_EQ (u32Be (body, 29), 0x10002u);
    // 22 header bytes, six for the title with its NUL, one for the empty name and four for the
    // dependency make 33.
    EXPECT_EQ (body.size(), 33u);

    const auto plain = makeEntry (payload, 12, 1, "t", "n", {}, false, 0);
    EXPECT_EQ (plain[8 + 15], 0);
}

TEST (YsfcWriter, AssemblesHeaderCatalogPaddingAndBlocksTheReaderAccepts)
{
    const auto library = makeSimpleLibrary();
    const auto blocks = library.blocks();
    const auto file = assembleYsfcFile ("4.0.5", 10004, blocks);

    EXPECT_EQ (std::string (file.begin(), file.begin() + 11), "YAMAHA-YSFC");
    for (int i = 11; i < 16; ++i)
        EXPECT_EQ (file[i], 0) << i;
    EXPECT_EQ (std::string (file.begin() + 16, file.begin() + 21), "4.0.5");
    for (int i = 21; i < 32; ++i)
        EXPECT_EQ (file[i], 0) << i;
    EXPECT_EQ (u32Be (file, 32), 48u);
    for (int i : { 36, 40, 44, 47, 52, 56, 59 })
        EXPECT_EQ (file[i], 0xFF) << i;
    // The 81 bytes of padding are 80 bytes of 0xFF and a closing 0, both checked further down.
    EXPECT_EQ (u32Be (file, 48), 81u);
    EXPECT_EQ (u32Be (file, 60), 10004u);

    // The first block follows the 64-byte header, 48 bytes of catalog and 81 of padding: 64 + 48 +
    // 81 = 193. Later blocks follow without gaps, so adding up their sizes gives every offset.
    std::uint32_t expectedOffset = 193;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        EXPECT_EQ (std::string (file.begin() + 64 + 8 * i, file.begin() + 68 + 8 * i), blocks[i].id);
        EXPECT_EQ (u32Be (file, 68 + 8 * i), expectedOffset);
        EXPECT_EQ (Bytes (file.begin() + expectedOffset, file.begin() + expectedOffset + blocks[i].bytes.size()),
                   blocks[i].bytes);
        expectedOffset += std::uint32_t (blocks[i].bytes.size());
    }
    EXPECT_EQ (expectedOffset, file.size()) << "the last block ends the file";
    for (int i = 112; i < 192; ++i)
        EXPECT_EQ (file[i], 0xFF) << i;
    EXPECT_EQ (file[192], 0);

    const auto read = readYsfcLibraryBytes (file, false);
    EXPECT_EQ (read.performances.size(), 1u);
    EXPECT_EQ (read.waves.size(), 1u);
}
}
