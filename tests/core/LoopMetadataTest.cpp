/*
 * Checks how loop points, crossfade, Start/End and tempo are read from WAV and AIFF files. Files
 * are built chunk by chunk in a temporary folder, scanned for their chunks and then read;
 * readError takes the same path and returns the error text. The sampler loop and marker parsers
 * are also called on bare payloads. Damaged chunks raise an error, while a loop of an unhandled
 * kind or an unknown version of the own chunk is reported through flags and a note.
 */
#include "core/LoopMetadata.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using test::Bytes;
using test::ChunkWriter;

const char* const unusableNote = "Embedded loop mode is not forward/integer; original values retained, not applied.";
const char* const multipleLoopsNote = "Multiple WAV loops: only the first is edited; other loops are retained.";
const char* const unsupportedNote = "Unsupported Quillmere metadata version; saving is disabled to preserve it.";

LoopMetadata readFile (const std::filesystem::path& path)
{
    return readLoopMetadata (path, scanAudioContainer (path));
}

std::string readError (const std::filesystem::path& path)
{
    return test::errorMessageOf ([&] { readFile (path); });
}
}

TEST (WavSamplerLoop, ReadsTheFirstLoop)
{
    struct Case
    {
        std::vector<test::SamplerLoop> loops;
        bool hasLoop;
        int64_t start, end;
        int32_t mode;
        bool usable;
        std::string note;
    };
    // WAV stores the last frame of the loop, so 4999 becomes the exclusive end 5000. Only a first
    // loop of type 0 with a zero fraction is usable. In the last case the first loop is unusable
    // and a good one follows: the first still counts, and its note wins over the one about
    // multiple loops.
    const Case cases[] = {
        { {}, false, 0, 0, 0, false, "" },
        { { { 0, 1000, 4999, 0 } }, true, 1000, 5000, 0, true, "" },
        { { { 1, 10, 19, 0 } }, true, 10, 20, 1, false, unusableNote },
        { { { 0, 10, 19, 0x80000000u } }, true, 10, 20, 0, false, unusableNote },
        { { { 0, 7, 8, 0 }, { 1, 1, 2, 0 }, { 2, 3, 4, 0 } }, true, 7, 9, 0, true, multipleLoopsNote },
        { { { 2, 7, 8, 0 }, { 0, 1, 2, 0 } }, true, 7, 9, 2, false, unusableNote },
    };

    test::TempFolder folder;
    for (const auto& c : cases)
    {
        const auto path = test::simpleWav().chunk ("smpl", test::wavSampler (c.loops)).writeTo (folder / "a.wav");
        const auto metadata = readFile (path);
        ASSERT_EQ (metadata.embeddedLoop.has_value(), c.hasLoop) << c.loops.size();
        EXPECT_EQ (metadata.note, c.note);
        if (! c.hasLoop)
            continue;
        const auto& loop = *metadata.embeddedLoop;
        EXPECT_EQ (loop.start, c.start);
        EXPECT_EQ (loop.end, c.end);
        EXPECT_EQ (loop.storedStart, static_cast<uint32_t> (c.start));
        // The stored values keep the file's own numbers, with the inclusive end, beside the
        // converted ones.
        EXPECT_EQ (loop.storedEnd, static_cast<uint32_t> (c.end - 1));
        EXPECT_EQ (loop.mode, c.mode);
        EXPECT_EQ (loop.usable, c.usable);
        EXPECT_EQ (loop.source, "WAV smpl");
    }

    // A stored end of 0xFFFFFFFF is still one past it, without wrapping.
    const auto top = parseWavSamplerLoop (test::wavSampler ({ { 0, 0, 0xffffffffu, 0 } }));
    EXPECT_EQ (top->end, 0x100000000ll);
}

TEST (WavSamplerLoop, RefusesTruncatedTables)
{
    auto twoLoopsOneRecord = test::wavSampler ({ { 0, 1, 2, 0 } });
    // Byte 28 is the low byte of the loop count: the header now promises two 24-byte records and
    // only one follows.
    twoLoopsOneRecord[28] = 2;
    auto hugeLoopCount = test::wavSampler ({});
    // In 32-bit arithmetic 36 + 24 * 0xFFFFFFFF wraps to 12, less than the 36 bytes present, so a
    // size check done that way would accept this table.
    hugeLoopCount[28] = hugeLoopCount[29] = hugeLoopCount[30] = hugeLoopCount[31] = 0xff;
    auto missingSamplerData = test::wavSampler ({ { 0, 1, 2, 0 } }, 4);
    // Three of the four bytes of sampler data remain; the last case below keeps all four and
    // passes.
    missingSamplerData.resize (missingSamplerData.size() - 1);

    const std::pair<Bytes, std::string> cases[] = {
        { Bytes (35, 0), "Truncated WAV smpl header" },
        { twoLoopsOneRecord, "Truncated WAV smpl loop table" },
        { hugeLoopCount, "Truncated WAV smpl loop table" },
        { missingSamplerData, "Truncated WAV sampler data" },
        { test::wavSampler ({ { 0, 1, 2, 0 } }, 4), "<no error>" },
    };
    for (const auto& [payload, message] : cases)
        EXPECT_EQ (test::errorMessageOf ([&payload = payload] { parseWavSamplerLoop (payload); }), message) << message;

    // The parser's error must also reach a caller that reads the whole file, and not be turned
    // into "no loop".
    test::TempFolder folder;
    EXPECT_EQ (readError (test::simpleWav().chunk ("smpl", twoLoopsOneRecord).writeTo (folder / "a.wav")),
               "Truncated WAV smpl loop table");
}

TEST (AiffMarkers, ParsesCountedNamesWithPadding)
{
    // The table is a count of 2 bytes, then for each marker an ID of 2, a position of 4 and a name
    // with a length byte, padded to an even size: "a" takes 1 + 1, "ab" takes 1 + 2 + 1.
    EXPECT_EQ (test::aiffMarkers ({ { 1, 5, "a" } }).size(), 2u + 8u);
    EXPECT_EQ (test::aiffMarkers ({ { 1, 5, "ab" } }).size(), 2u + 10u);

    const auto markers = parseAiffMarkers (test::aiffMarkers ({ { 3, 100, "a" }, { 7, 0xfffffffeu, "ab" }, { 32767, 1, "" } }));
    ASSERT_EQ (markers.size(), 3u);
    EXPECT_EQ (markers[0].id, 3);
    EXPECT_EQ (markers[0].position, 100u);
    EXPECT_EQ (markers[1].position, 0xfffffffeu);
    EXPECT_EQ (markers[2].id, 32767);

    auto stray = test::aiffMarkers ({ { 1, 5, "a" } });
    stray.push_back (0);
    // A length byte and three letters make four bytes, so no padding follows and the byte removed
    // is the last letter.
    auto shortName = test::aiffMarkers ({ { 1, 5, "abc" } });
    shortName.pop_back();
    // IDs run from 1 to 32767: 0 and 32768 are refused, as is an ID used twice. The 7-byte body
    // holds the count and five of the six bytes of ID and position.
    const std::pair<Bytes, std::string> cases[] = {
        { Bytes { 0 }, "Truncated loop metadata" },
        { stray, "Unexpected data after AIFF marker table" },
        { Bytes { 0, 1, 0, 1, 0, 0, 0 }, "Truncated AIFF MARK entry" },
        { shortName, "Truncated AIFF marker name" },
        { test::aiffMarkers ({ { 0, 5, "" } }), "Invalid or duplicate AIFF marker ID" },
        { test::aiffMarkers ({ { 32768, 5, "" } }), "Invalid or duplicate AIFF marker ID" },
        { test::aiffMarkers ({ { 4, 5, "" }, { 4, 6, "" } }), "Invalid or duplicate AIFF marker ID" },
    };
    for (const auto& [payload, message] : cases)
        EXPECT_EQ (test::errorMessageOf ([&payload = payload] { parseAiffMarkers (payload); }), message) << message;
}

TEST (AiffSustainLoop, ReadsMarkAndInst)
{
    test::TempFolder folder;
    const auto markers = test::aiffMarkers ({ { 1, 100, "start" }, { 2, 900, "end" } });

    const auto forward = readFile (test::simpleAiff().chunk ("MARK", markers).chunk ("INST", test::aiffInstrument (1, 1, 2))
                                       .writeTo (folder / "a.aiff"));
    ASSERT_TRUE (forward.embeddedLoop);
    EXPECT_EQ (forward.embeddedLoop->start, 100);
    // AIFF marker positions lie between frames, so 900 is already exclusive and nothing is added,
    // unlike the WAV end.
    EXPECT_EQ (forward.embeddedLoop->end, 900);
    EXPECT_EQ (forward.embeddedLoop->storedEnd, 900u);
    EXPECT_TRUE (forward.embeddedLoop->usable);
    EXPECT_EQ (forward.embeddedLoop->source, "AIFF MARK / INST");
    EXPECT_EQ (forward.note, "");

    // Mode 2 with the markers swapped: the loop is reported as stored, with start 900, and marked
    // unusable instead of being refused or reordered.
    const auto backward = readFile (test::simpleAiff (1000, 1, 16, "NONE").chunk ("MARK", markers)
                                        .chunk ("INST", test::aiffInstrument (2, 2, 1)).writeTo (folder / "b.aifc"));
    ASSERT_TRUE (backward.embeddedLoop);
    EXPECT_EQ (backward.embeddedLoop->start, 900);
    EXPECT_EQ (backward.embeddedLoop->mode, 2);
    EXPECT_FALSE (backward.embeddedLoop->usable);
    EXPECT_EQ (backward.note, unusableNote);

    // Play mode 0 gives no loop, and then its marker IDs are not checked: this file has no MARK
    // chunk and is still accepted.
    EXPECT_FALSE (readFile (test::simpleAiff().chunk ("INST", test::aiffInstrument (0, 1, 2)).writeTo (folder / "c.aiff")).embeddedLoop);
    EXPECT_FALSE (readFile (test::simpleAiff().chunk ("MARK", markers).writeTo (folder / "d.aiff")).embeddedLoop);

    EXPECT_EQ (readError (test::simpleAiff().chunk ("INST", test::aiffInstrument (1, 1, 2)).writeTo (folder / "e.aiff")),
               "AIFF sustain loop references missing markers");
    EXPECT_EQ (readError (test::simpleAiff().chunk ("MARK", markers).chunk ("INST", test::aiffInstrument (1, 1, 3)).writeTo (folder / "f.aiff")),
               "AIFF sustain loop references missing markers");
    auto shortInst = test::aiffInstrument (1, 1, 2);
    shortInst.resize (18);
    EXPECT_EQ (readError (test::simpleAiff().chunk ("MARK", markers).chunk ("INST", shortInst).writeTo (folder / "g.aiff")),
               "AIFF INST chunk must have 20 bytes");
    // The marker table is parsed even though no INST chunk uses it, so a broken one still stops
    // the read.
    EXPECT_EQ (readError (test::simpleAiff().chunk ("MARK", Bytes { 0, 1 }).writeTo (folder / "h.aiff")),
               "Truncated AIFF MARK entry");
}

TEST (OwnLoopChunk, ReadFromWavAndAiff)
{
    test::TempFolder folder;
    const auto v3 = test::ownChunkBody (3, 441, 1, 10, 900, 120500);
    const auto wav = readFile (test::simpleWav().chunk ("qmlr", v3).chunk ("smpl", test::wavSampler ({ { 0, 100, 199, 0 } }))
                                   .writeTo (folder / "a.wav"));
    ASSERT_TRUE (wav.crossfade);
    EXPECT_EQ (wav.crossfade->fade, 441);
    EXPECT_EQ (wav.crossfade->curve, 1);
    EXPECT_EQ (wav.crossfade->method, 0);
    // Start/End and the sampler loop come from different chunks and do not have to agree: 10 to
    // 900 from one, 100 to 200 from the other.
    EXPECT_EQ (wav.startEnd, std::make_pair (int64_t { 10 }, int64_t { 900 }));
    EXPECT_EQ (wav.bpm, 120.5);
    EXPECT_EQ (wav.embeddedLoop->end, 200);
    EXPECT_FALSE (wav.unsupportedMetadata);

    // Length 0 means the sustain crossfade was rendered into the audio.
    const auto aiff = readFile (test::simpleAiff().chunk ("APPL", test::ownChunkAiff (test::ownChunkBody (1, 0, 1)))
                                    .writeTo (folder / "a.aiff"));
    ASSERT_TRUE (aiff.crossfade);
    EXPECT_EQ (aiff.crossfade->method, 1);
    EXPECT_EQ (aiff.crossfade->curve, 1);
    EXPECT_FALSE (aiff.startEnd || aiff.bpm);

    // Not the own chunk: foreign APPL signatures, short APPL chunks, "qmlr" in AIFF.
    Bytes foreign;
    test::appendText (foreign, "abcd");
    foreign.insert (foreign.end(), v3.begin(), v3.end());
    const auto other = readFile (test::simpleAiff().chunk ("APPL", foreign).chunk ("APPL", { 'Q', 'M' }).chunk ("qmlr", v3)
                                     .writeTo (folder / "b.aiff"));
    EXPECT_FALSE (other.crossfade);
    // ...nor "APPL" in WAV.
    EXPECT_FALSE (readFile (test::simpleWav().chunk ("APPL", test::ownChunkAiff (v3)).writeTo (folder / "b.wav")).crossfade);
}

TEST (OwnLoopChunk, RefusalsAndUnsupportedVersions)
{
    test::TempFolder folder;
    const auto v1 = test::ownChunkBody (1, 0, 0);

    EXPECT_EQ (readError (test::simpleWav().chunk ("qmlr", v1).chunk ("qmlr", v1).writeTo (folder / "two.wav")),
               "Multiple Quillmere metadata chunks are ambiguous");
    // An unsupported version counts too, so a version 4 chunk followed by a good version 1 chunk
    // is refused rather than skipped.
    EXPECT_EQ (readError (test::simpleAiff().chunk ("APPL", test::ownChunkAiff (test::ownChunkBody (4, 0, 0)))
                              .chunk ("APPL", test::ownChunkAiff (v1)).writeTo (folder / "two.aiff")),
               "Multiple Quillmere metadata chunks are ambiguous");
    EXPECT_EQ (readError (test::simpleWav().chunk ("qmlr", test::ownChunkBody (2, 0, 0, 5, 5)).writeTo (folder / "bad.wav")),
               "Invalid Quillmere Start/End");

    const auto v4 = readFile (test::simpleWav().chunk ("qmlr", test::ownChunkBody (4, 9, 9, 9, 9))
                                  .chunk ("smpl", test::wavSampler ({ { 0, 1, 2, 0 }, { 0, 3, 4, 0 }, { 0, 5, 6, 0 } }))
                                  .writeTo (folder / "v4.wav"));
    EXPECT_TRUE (v4.unsupportedMetadata);
    // The note about loops takes the place of the version note here, so it is unsupportedMetadata
    // and not the text that tells that version 4 was found.
    EXPECT_EQ (v4.note, multipleLoopsNote);
    EXPECT_FALSE (v4.crossfade || v4.startEnd || v4.bpm);
    ASSERT_TRUE (v4.embeddedLoop);
    EXPECT_EQ (v4.embeddedLoop->start, 1);

    const auto v4Aiff = readFile (test::simpleAiff().chunk ("APPL", test::ownChunkAiff (test::ownChunkBody (4, 0, 0)))
                                      .writeTo (folder / "v4.aiff"));
    EXPECT_TRUE (v4Aiff.unsupportedMetadata);
    EXPECT_EQ (v4Aiff.note, unsupportedNote);
}
}
