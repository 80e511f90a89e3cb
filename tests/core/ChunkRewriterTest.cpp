/*
 * Saves loops, trims, tempo and gain into small WAV and AIFF files and then reads the result back
 * from disk. A typical test writes a file with chosen chunks, loads it, fills in a SaveCall and
 * runs it, and checks the same path again through a fresh scan or load. Values are mostly compared
 * at fixed byte offsets in the chunks, so the tests pin the file layout as well as the numbers.
 * Refused saves must leave the file as it was, and the AIFF marker helpers are also called
 * directly.
 */
#include "core/AudioContainer.h"
#include "core/AudioFileLoading.h"
#include "core/ChunkRewriter.h"
#include "core/LoopMetadata.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quillmere
{
namespace
{
using test::Bytes;
using test::SaveCall;
namespace fs = std::filesystem;

// Writes a 4-byte count and then 24 bytes per point, with ids counting from 1. The position goes
// in twice, at bytes 4 and 20 of an entry, so for point i it is found at 8 + 24i and 24 + 24i of
// the payload.
Bytes cueTable (const std::vector<std::pair<uint32_t, std::string>>& points)
{
    Bytes b;
    test::appendLE (b, points.size(), 4);
    uint32_t id = 1;
    for (const auto& [position, chunk] : points)
    {
        test::appendLE (b, id++, 4);
        test::appendLE (b, position, 4);
        test::appendText (b, chunk);
        test::appendLE (b, 0, 4);
        test::appendLE (b, 0, 4);
        test::appendLE (b, position, 4);
    }
    return b;
}

Bytes factChunk (uint32_t frames)
{
    Bytes b;
    test::appendLE (b, frames, 4);
    return b;
}

// Alternates full scale with a quarter of it below zero, the same on every channel, so
// neighbouring frames show both the clipping case and an ordinary value.
float fullScale (int, int64_t frame)
{
    return frame % 2 == 0 ? 1.0f : -0.25f;
}

// In order: trim start, loop start, loop end, trim end, with both ends exclusive. Trimming with it
// keeps frames 100 to 899, which is 800 frames, and moves the loop from 300-800 to 200-700.
const LoopModel trimLoop { 100, 300, 800, 900 };
}

TEST (ChunkRewriter, TrimRemapsCuesAndEveryFactChunk)
{
    test::TempFolder folder;
    const auto path = test::simpleWav()
                          .chunk ("fact", factChunk (1000))
                          .chunk ("cue ", cueTable ({ { 50, "data" }, { 500, "data" }, { 950, "data" } }))
                          .chunk ("fact", factChunk (1000))
                          .writeTo (folder / "a.wav");
    SaveCall save;
    save.loop = trimLoop;
    save.trim = true;
    save.run (*loadAudioFile (path));

    // Scanned after the save, since chunk offsets from before it need not match the rewritten
    // file.
    const auto container = scanAudioContainer (path);
    int facts = 0;
    for (const auto& chunk : container.chunks)
        if (chunk.id == "fact")
        {
            ++facts;
            EXPECT_EQ (getIntAt (readChunkPayload (path, chunk), 0, 4, false), 800u);
        }
    EXPECT_EQ (facts, 2);

    const auto cue = test::chunkPayload (path, "cue ");
    // Position 500 moves back by the 100 frames cut from the front, to 400. Position 50 lies in
    // the removed front and lands on 0, and 950 lies behind the kept part and lands on the last
    // frame, 799. Both copies of the position have to agree.
    for (const auto& [index, expected] : { std::pair<int, uint32_t> { 0, 0 }, { 1, 400 }, { 2, 799 } })
    {
        EXPECT_EQ (getIntAt (cue, 8 + 24 * index, 4, false), expected);
        EXPECT_EQ (getIntAt (cue, 24 + 24 * index, 4, false), expected);
    }
}

TEST (ChunkRewriter, PlanningRefusals)
{
    struct Case
    {
        const char* message;
        test::ChunkWriter writer;
        SaveCall save;
    };
    SaveCall trimmed;
    trimmed.loop = trimLoop;
    trimmed.trim = true;
    SaveCall plain;
    plain.loop = trimLoop;
    SaveCall cutting = trimmed;
    // Trimming from 650 cuts into the second sampler loop of the matching case, which covers
    // frames 600 to 699. The first loop there, 700 to 799, is the one being edited.
    cutting.loop = { 650, 700, 800, 900 };
    SaveCall noLoop = plain;
    // Leaves the loop out of the save, which is refused when the file already has one, because it
    // would otherwise be lost or go stale unnoticed.
    noLoop.writeLoop = false;
    SaveCall tempo = plain;
    tempo.bpm = 100.0;
    SaveCall gain = plain;
    // A gain other than 1 makes the save render new sample data, which is what brings the
    // valid-bit layout into play.
    gain.gain = 0.5;

    Bytes extensible = test::wavFormat (1, 44100, 24, 0xFFFE);
    // The extension is 22 bytes long: 2 for the valid bits, 4 for the channel mask and 16 for the
    // sub-format, whose first 2 bytes are written apart from the 14 in the loop. With 20 valid
    // bits in 24-bit samples the two widths differ.
    test::appendLE (extensible, 22, 2);
    test::appendLE (extensible, 20, 2); // valid bits
    test::appendLE (extensible, 4, 4);  // channel mask
    test::appendLE (extensible, 1, 2);  // PCM sub-format GUID
    for (uint8_t byte : { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 })
        extensible.push_back (byte);
    auto extensibleWav = test::ChunkWriter::wav();
    extensibleWav.chunk ("fmt ", extensible).chunk ("data", test::pcmFrames (1, 1000, 24, false));

    // The short payloads are chosen to fail: the cue table claims 2 entries and holds none, and
    // the ACID chunk has 20 bytes although its tempo occupies bytes 20 to 23.
    const Case cases[] = {
        { "Auto Trim cannot remap bext metadata; use marker-only saving for this file.",
          test::simpleWav().chunk ("bext", Bytes (10, 0)), trimmed },
        { "Auto Trim cannot remap iXML metadata; use marker-only saving for this file.",
          test::simpleAiff().chunk ("iXML", Bytes (4, 0)), trimmed },
        { "Auto Trim cannot remap this cue layout",
          test::simpleWav().chunk ("cue ", cueTable ({ { 50, "LIST" } })), trimmed },
        { "Invalid cue table", test::simpleWav().chunk ("cue ", Bytes { 2, 0, 0, 0 }), trimmed },
        { "Auto Trim would cut another embedded loop",
          test::simpleWav().chunk ("smpl", test::wavSampler ({ { 0, 700, 799, 0 }, { 0, 600, 699, 0 } })), cutting },
        { "Existing loop must be preserved or explicitly edited",
          test::simpleWav().chunk ("smpl", test::wavSampler ({ { 0, 300, 799, 0 } })), noLoop },
        { "Invalid ACID metadata", test::simpleWav().chunk ("acid", Bytes (20, 0)), tempo },
        { "Unsupported WAV valid-bit layout for X-Fade rendering", extensibleWav, gain },
        { "Cannot replace an unsupported Quillmere metadata version",
          test::simpleWav().chunk ("qmlr", test::ownChunkBody (4, 0, 0)), plain },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        test::TempFolder folder;
        const auto path = c.writer.writeTo (folder / (c.writer.bigEndian() ? "a.aif" : "a.wav"));
        // Read before the save so that the comparison afterwards proves that a refusal changed no
        // byte. The temporary file check covers what a half-finished save could leave beside it.
        const auto before = test::fileBytes (path);
        auto save = c.save;
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*loadAudioFile (path)); }), c.message);
        EXPECT_EQ (test::fileBytes (path), before);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
    }

    // The same extensible file saves when nothing is rendered.
    test::TempFolder folder;
    const auto path = extensibleWav.writeTo (folder / "ext.wav");
    plain.run (*loadAudioFile (path));
    // The loop end is exclusive here, while the sampler chunk stores the last frame, 799.
    EXPECT_EQ (loadAudioFile (path)->embeddedLoop->end, 800);
}

TEST (ChunkRewriter, SecondSamplerLoopIsKeptAndShifted)
{
    test::TempFolder folder;
    // The trailing argument adds 6 bytes behind the two loops. They must survive the save, which
    // gives the expected size of 36 for the header, 48 for the loops and 6 extra.
    const auto path = test::simpleWav().chunk ("smpl", test::wavSampler ({ { 0, 10, 19, 0 }, { 0, 600, 699, 0 } }, 6))
                          .writeTo (folder / "a.wav");
    SaveCall save;
    save.loop = trimLoop;
    save.trim = true;
    save.run (*loadAudioFile (path));

    const auto smpl = test::chunkPayload (path, "smpl");
    ASSERT_EQ (smpl.size(), 36u + 48u + 6u);
    EXPECT_EQ (getIntAt (smpl, 28, 4, false), 2u);
    // The first loop is replaced by the edited one: it starts at 300 - 100 = 200 and its last
    // frame is 800 - 100 - 1 = 699. Start and end sit at bytes 8 and 12 of a 24-byte loop entry.
    EXPECT_EQ (getIntAt (smpl, 44, 4, false), 200u);
    EXPECT_EQ (getIntAt (smpl, 48, 4, false), 699u);
    // The second loop is not edited, only moved with the audio: 600 to 699 becomes 500 to 599.
    EXPECT_EQ (getIntAt (smpl, 36 + 24 + 8, 4, false), 500u);
    EXPECT_EQ (getIntAt (smpl, 36 + 24 + 12, 4, false), 599u);
}

TEST (ChunkRewriter, TempoChunkOnlyWhenItSaysSomething)
{
    struct Case
    {
        const char* name;
        std::optional<float> existing;
        double bpm;
        std::optional<float> expected; // the acid tempo afterwards, none = no chunk
    };
    // A zero tempo never creates a chunk, but an existing one is still rewritten to 0, as keeping
    // 90 would contradict the saved tempo.
    const Case cases[] = {
        { "no tempo, no chunk", std::nullopt, 0.0, std::nullopt },
        { "new tempo, new chunk", std::nullopt, 133.25, 133.25f },
        { "existing chunk follows a zero tempo", 90.0f, 0.0, 0.0f },
        { "existing chunk updated", 90.0f, 120.5, 120.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::TempFolder folder;
        auto writer = test::simpleWav();
        if (c.existing)
            writer.chunk ("acid", test::wavAcid (*c.existing));
        const auto path = writer.writeTo (folder / "a.wav");
        SaveCall save;
        save.loop = trimLoop;
        save.bpm = c.bpm;
        save.run (*loadAudioFile (path));

        const auto container = scanAudioContainer (path);
        ASSERT_EQ (container.findChunk ("acid").has_value(), c.expected.has_value());
        if (c.expected)
        {
            const auto acid = test::chunkPayload (path, "acid");
            // The tempo is a 32-bit float at byte 20. It is read as an integer first and its bits
            // are then copied into a float, which avoids a conversion by value.
            const auto word = getIntAt (acid, 20, 4, false);
            float tempo;
            std::memcpy (&tempo, &word, sizeof tempo);
            // Exact comparison works because the tempos used, such as 133.25 and 120.5, have an
            // exact float form.
            EXPECT_EQ (tempo, *c.expected);
        }
        EXPECT_NEAR (*loadAudioFile (path)->bpm, c.bpm, 0.0005) << "the own chunk carries the tempo";
    }
}

TEST (ChunkRewriter, TrimOnlyAiffShiftsMarkersWithoutALoop)
{
    test::TempFolder folder;
    const auto path = test::simpleAiff()
                          .chunk ("MARK", test::aiffMarkers ({ { 7, 50, "a" }, { 9, 500, "cue" }, { 11, 950, "" } }))
                          .writeTo (folder / "a.aif");
    SaveCall save;
    save.loop = trimLoop;
    save.trim = true;
    // The loop model still supplies the trim range, but no loop may be written, so the reloaded
    // file must have none.
    save.writeLoop = false;
    save.rootKey = 40;
    save.run (*loadAudioFile (path));

    const auto markers = parseAiffMarkers (test::chunkPayload (path, "MARK"));
    ASSERT_EQ (markers.size(), 3u);
    EXPECT_EQ (markers[0].position, 0u);
    EXPECT_EQ (markers[1].position, 400u);
    // Position 950 ends up at 800 here, not at 799 as a WAV cue does. An AIFF marker lies between
    // frames, so the place after the last of 800 frames is valid.
    EXPECT_EQ (markers[2].position, 800u);
    const auto inst = test::chunkPayload (path, "INST");
    // The root key is the first byte. The last 12 bytes are the two loop entries, all zero because
    // no loop is saved.
    EXPECT_EQ (inst, (Bytes { 40, 0, 0, 127, 1, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
    const auto saved = loadAudioFile (path);
    EXPECT_FALSE (saved->embeddedLoop);
    EXPECT_EQ (saved->audio->frameCount(), 800);
}

TEST (ChunkRewriter, SampleEncodingEdges)
{
    // 8-bit mono with an odd frame count: the rendered "data" gets its pad byte.
    {
        test::TempFolder folder;
        const auto path = test::simpleWav (999, 1, 8).writeTo (folder / "a.wav");
        SaveCall save;
        save.loop = { 0, 100, 900, 999 };
        save.gain = 0.5;
        save.run (*loadAudioFile (path));
        const auto data = scanAudioContainer (path).findChunk ("data");
        EXPECT_EQ (data->payloadSize, 999u);
        // 8 bytes of header, 999 of samples and 1 pad byte. The payload size itself stays odd,
        // because the pad is not part of it.
        EXPECT_EQ (data->totalSize(), 1008u);
    }
    // An output of exactly 1.0 is written as the largest 16-bit value.
    {
        test::TempFolder folder;
        auto writer = test::ChunkWriter::wav();
        writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
        writer.chunk ("data", test::pcmFrames (1, 1000, 16, false, false, fullScale));
        const auto path = writer.writeTo (folder / "a.wav");
        SaveCall save;
        save.loop = trimLoop;
        // Undoes the gap between 32767 and 32768: a stored 32767 reads as 32767/32768, and this
        // gain brings it to exactly 1.0. Scaled by 32768 that would no longer fit in 16 signed
        // bits, so it has to be held at 32767.
        save.gain = 32768.0 / 32767.0;
        save.run (*loadAudioFile (path));
        const auto data = test::chunkPayload (path, "data");
        EXPECT_EQ (getIntAt (data, 0, 2, false), 32767u);
        // getIntAt returns an unsigned value, so -8192 is compared in its 16-bit form, 57344.
        EXPECT_EQ (getIntAt (data, 2, 2, false), static_cast<uint32_t> (static_cast<uint16_t> (-8192)));
    }
    // 32-bit float halves exactly; AIFF-C "sowt" stays little-endian.
    for (const bool aifc : { false, true })
    {
        test::TempFolder folder;
        auto writer = test::ChunkWriter::wav();
        writer.chunk ("fmt ", test::wavFormat (2, 44100, 32, 3));
        writer.chunk ("data", test::pcmFrames (2, 1000, 32, false, true));
        const auto path = aifc ? test::simpleAiff (1000, 2, 16, std::string ("sowt")).writeTo (folder / "a.aif")
                               : writer.writeTo (folder / "a.wav");
        // Loaded before the save and kept, because the file at this path is replaced and the
        // original samples are needed for the comparison.
        const auto source = loadAudioFile (path);
        SaveCall save;
        save.loop = trimLoop;
        save.gain = 0.5;
        save.run (*source);
        const auto saved = loadAudioFile (path);
        // Halving a float only lowers its exponent, so no error is allowed. The 16-bit AIFF-C file
        // may be off by one step, 1/32768. Samples written in the wrong byte order would miss by
        // far more.
        const double tolerance = aifc ? std::ldexp (1.0, -15) : 0.0;
        for (int64_t i = 0; i < 1000; i += 37)
            EXPECT_NEAR (saved->audio->sampleAt (1, i), source->audio->sampleAt (1, i) * 0.5, tolerance);
    }
}

TEST (ChunkRewriter, MarkerHelpers)
{
    // Starts with a count of 0, which must still be 0 afterwards: writing an entry appends bytes
    // and leaves the count to the caller.
    Bytes mark { 0, 0 };
    // An entry is a 2-byte id, a 4-byte position, a length byte and the name, padded to an even
    // size: 2 + 4 + 1 + 1 = 8 needs no pad, while 2 + 4 + 1 + 2 = 9 gets one.
    test::Bytes expected { 0, 0, 0, 3, 0, 0, 0, 9, 1, 'a', 0, 4, 0, 0, 0, 10, 2, 'b', 'c', 0 };
    writeAiffMarkerEntry (mark, 3, 9, "a");
    writeAiffMarkerEntry (mark, 4, 10, "bc");
    EXPECT_EQ (Bytes (mark.begin(), mark.end()), expected) << "1-character names take 8 bytes, 2-character 10";

    std::set<uint16_t> used { 1, 2, 4 };
    // Returns the lowest free id and adds it to the set. That is why the second call skips 3, just
    // handed out, and 4, taken from the start, and gives 5.
    EXPECT_EQ (allocateAiffMarkerId (used), 3);
    EXPECT_EQ (allocateAiffMarkerId (used), 5);
    std::set<uint16_t> full;
    // Ids run from 1 to 32767, the positive range of a signed 16-bit number. With all of them
    // taken the call throws instead of wrapping round or reusing one.
    for (int id = 1; id <= 32767; ++id)
        full.insert (static_cast<uint16_t> (id));
    EXPECT_EQ (test::errorMessageOf ([&] { allocateAiffMarkerId (full); }), "No free AIFF marker IDs remain");
}
}
