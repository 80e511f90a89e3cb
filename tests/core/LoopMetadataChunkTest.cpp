/*
 * Checks the parser and the encoder of a small versioned chunk that holds crossfade, Start/End and
 * tempo. Bodies from ownChunkBody or written out as bytes go through the parser, and its result or
 * error text is compared. The encoder is checked against a fixed byte sequence and by parsing its
 * output again. Version 1 holds the crossfade only, version 2 adds Start and End, and version 3
 * adds the tempo in thousandths of a BPM.
 */
#include "core/LoopMetadataChunk.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmere
{
using test::Bytes;
using test::ownChunkBody;

TEST (LoopMetadataChunk, ParsesEachVersion)
{
    const auto v1 = parseLoopMetadataChunk (ownChunkBody (1, 441, 1));
    EXPECT_TRUE (v1.supported);
    EXPECT_EQ (v1.version, 1u);
    EXPECT_EQ (v1.crossfadeLength, 441);
    EXPECT_EQ (v1.curve, 1u);
    EXPECT_FALSE (v1.start || v1.end || v1.tempo);

    const auto v2 = parseLoopMetadataChunk (ownChunkBody (2, 0, 0, 10, 88200));
    EXPECT_EQ (v2.start, 10);
    EXPECT_EQ (v2.end, 88200);
    EXPECT_FALSE (v2.tempo);

    const auto v3 = parseLoopMetadataChunk (ownChunkBody (3, 5, 0, 0, 0x7fffffffffffffffull, 999000));
    EXPECT_EQ (v3.end, 0x7fffffffffffffffll);
    EXPECT_EQ (v3.tempo, 999.0);
    // A stored tempo of 0 comes back as 0.0, which is not the same as the empty tempo of versions
    // 1 and 2.
    EXPECT_EQ (parseLoopMetadataChunk (ownChunkBody (3, 5, 0, 0, 1, 0)).tempo, 0.0);

    // Unknown versions are kept, never interpreted, whatever their size.
    for (const auto& body : { ownChunkBody (0, 1, 1), ownChunkBody (4, 1, 1), Bytes { 4, 0, 0, 0 }, Bytes { 9, 0, 0, 0, 1 } })
        EXPECT_FALSE (parseLoopMetadataChunk (body).supported);
}

TEST (LoopMetadataChunk, RefusesMalformedBodies)
{
    // A version 2 body has 32 bytes and 36 is the size of version 3, so the size must match the
    // version exactly, not just be large enough.
    auto v2Long = ownChunkBody (2, 0, 0, 0, 10);
    v2Long.resize (36);
    const std::pair<Bytes, std::string> cases[] = {
        { Bytes { 1, 0, 0 }, "Truncated Quillmere metadata" },
        { v2Long, "Invalid Quillmere metadata size" },
        { [] { auto b = ownChunkBody (2, 0, 0, 0, 10); b[0] = 3; return b; }(), "Invalid Quillmere metadata size" },
        { ownChunkBody (1, 0x8000000000000000ull, 0), "Invalid Quillmere crossfade metadata" },
        { ownChunkBody (1, 10, 2), "Invalid Quillmere crossfade metadata" },
        { ownChunkBody (2, 0, 0, 100, 100), "Invalid Quillmere Start/End" },
        { ownChunkBody (2, 0, 0, 101, 100), "Invalid Quillmere Start/End" },
        { ownChunkBody (2, 0, 0, 0, 0x8000000000000000ull), "Invalid Quillmere Start/End" },
        { ownChunkBody (3, 0, 0, 0, 10, 999001), "Invalid Quillmere BPM" },
    };
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // directly.
    for (const auto& [body, message] : cases)
        EXPECT_EQ (test::errorMessageOf ([&body = body] { parseLoopMetadataChunk (body); }), message) << message;
}

TEST (LoopMetadataChunk, EncodesTheDocumentedLayout)
{
    // Little-endian fields in order: version 3, length 0x1B9 = 441, curve 1, start 0, end 0x15888
    // = 88200, tempo 0x1D4C0 = 120000 for 120 BPM.
    const Bytes expected { 0x03, 0x00, 0x00, 0x00, 0xB9, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x88, 0x58, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xD4, 0x01, 0x00 };
    EXPECT_EQ (encodeLoopMetadataChunk (441, 1, 0, 88200, 120.0, false), expected);

    // A four-byte signature goes in front, 4 + 36 = 40; the body stays little-endian although AIFF
    // itself is big-endian.
    const auto aiff = encodeLoopMetadataChunk (441, 1, 0, 88200, 120.0, true);
    ASSERT_EQ (aiff.size(), 40u);
    EXPECT_EQ (std::string (aiff.begin(), aiff.begin() + 4), "QMLR");
    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), aiff.begin() + 4));

    // Without a tempo the encoder writes version 2. The end needs more than 32 bits, so a lost
    // upper half would show.
    const auto v2 = encodeLoopMetadataChunk (0, 0, 5, 0x123456789ll, std::nullopt, false);
    ASSERT_EQ (v2.size(), 32u);
    const auto back = parseLoopMetadataChunk (v2);
    EXPECT_EQ (back.version, 2u);
    EXPECT_EQ (back.start, 5);
    EXPECT_EQ (back.end, 0x123456789ll);

    EXPECT_EQ (encodeLoopMetadataTempo (120.0004), 120000u);
    EXPECT_EQ (encodeLoopMetadataTempo (120.0006), 120001u);
    EXPECT_EQ (encodeLoopMetadataTempo (999.0), 999000u);
    EXPECT_THROW (encodeLoopMetadataChunk (0, 0, 10, 10, std::nullopt, false), std::invalid_argument);
    EXPECT_THROW (encodeLoopMetadataChunk (0, 0, 0, 10, 1000.0, false), std::invalid_argument);
}
}
