/*
 * Builds WAV and AIFF files in a temporary folder and checks what openCheckedAudioStream lets
 * through. One test compares the stream with the raw bytes of a well-formed file, and another
 * changes the file after the stream was opened. The others go through createAudioReader and look
 * at the metadata JUCE reports, where overlong lists should be cut, malformed chunks hidden and
 * later chunks still read. The small builders at the top can write counts and sizes that disagree
 * with their contents.
 */
#include "core/AudioFileLoading.h"
#include "core/AudioReader.h"
#include "core/CheckedAudioStream.h"
#include "mapping/SourceNames.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace quillmere
{
namespace
{
using test::Bytes;

Bytes fileBytes (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (in), {});
}

// Opens for both reading and writing because opening for writing alone would truncate the file.
// The file must already exist, and its length stays the same as long as the bytes fit inside it.
void overwrite (const std::filesystem::path& path, uint64_t offset, const Bytes& bytes)
{
    std::fstream out (path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp ((std::streamoff) offset);
    out.write ((const char*) bytes.data(), (std::streamsize) bytes.size());
}

juce::StringPairArray metadataOf (const std::filesystem::path& path)
{
    const auto reader = createAudioReader (path);
    EXPECT_NE (reader, nullptr) << path;
    // The failed expectation does not end the test, so an empty array stands in for the missing
    // reader and later lookups simply find no key.
    return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
}

// Builds one cue text record: id, size, cue identifier, text. The true size is 4 for the
// identifier plus the text, so "Attack" gives 10; passing claimed writes another size over the
// same contents. The pad byte that makes the record even is not counted in the size.
Bytes textRecord (const std::string& id, uint32_t identifier, const std::string& text, std::optional<uint32_t> claimed = std::nullopt)
{
    Bytes b;
    test::appendText (b, id);
    test::appendLE (b, claimed.value_or ((uint32_t) (4 + text.size())), 4);
    test::appendLE (b, identifier, 4);
    test::appendText (b, text);
    if (b.size() % 2 != 0)
        b.push_back (0);
    return b;
}

Bytes infoRecord (const std::string& id, const std::string& text)
{
    Bytes b;
    test::appendText (b, id);
    // The size includes the terminating zero but not the pad byte: "x" is stored with size 2, and
    // "n0" with size 3 in a record of 12 bytes.
    test::appendLE (b, (uint32_t) text.size() + 1, 4);
    test::appendText (b, text);
    b.push_back (0);
    if (b.size() % 2 != 0)
        b.push_back (0);
    return b;
}

// Produces only the payload, the four-letter type followed by the records. The LIST id and length
// come from the writer's chunk call.
Bytes listOf (const std::string& type, const std::vector<Bytes>& records)
{
    Bytes b;
    test::appendText (b, type);
    for (const auto& r : records)
        b.insert (b.end(), r.begin(), r.end());
    return b;
}

// Writes the claimed count independently of the entries that follow. Each entry takes 10 bytes: a
// 4-byte time stamp counting up from 1000, a 2-byte marker id, a 2-byte text length and "hi".
Bytes comments (uint16_t claimed, int present)
{
    Bytes b;
    test::appendBE (b, claimed, 2);
    for (int i = 0; i < present; ++i)
    {
        test::appendBE (b, 1000u + (uint32_t) i, 4);
        test::appendBE (b, 0, 2);
        test::appendBE (b, 2, 2);
        test::appendText (b, "hi");
    }
    return b;
}
}

TEST (CheckedAudioStream, ShowsAnOrdinaryFileByteForByte)
{
    test::TempFolder folder;
    auto writer = test::simpleWav (30001, 2, 24);
    writer.chunk ("smpl", test::wavSampler ({ { 0, 10, 900, 0 } }))
        .chunk ("LIST", listOf ("INFO", { infoRecord ("INAM", "x") }))
        .chunk ("odd ", { 1, 2, 3 });
    // Many small chunks, some further apart than a buffer.
    for (int i = 0; i < 300; ++i)
        writer.chunk (i % 2 == 0 ? "wxyz" : "abcd", Bytes ((size_t) (i % 7 == 0 ? 70000 : i), (uint8_t) i));
    const auto path = writer.writeTo (folder / "a.wav");
    const auto expected = fileBytes (path);

    AudioContainer container;
    const auto stream = openCheckedAudioStream (path, &container);
    // 300 chunks from the loop, three added by name and the two that simpleWav starts with.
    EXPECT_EQ (container.chunks.size(), 305u);
    EXPECT_EQ (stream->getTotalLength(), (juce::int64) expected.size());

    // Reads of every size from everywhere, across pieces held in memory and
    // stretches read from the file.
    std::mt19937 random (7);
    for (int i = 0; i < 4000; ++i)
    {
        // Goes up to 9 bytes past the end. Such a position is accepted and the read there returns
        // 0 bytes.
        const auto start = (juce::int64) (random() % (expected.size() + 10));
        const auto count = (int) (random() % 700);
        // The extra byte keeps its 0xee filling unless a read writes beyond the count it returns,
        // which is checked after the comparison.
        std::vector<uint8_t> got ((size_t) count + 1, 0xee);
        ASSERT_TRUE (stream->setPosition (start));
        const auto n = stream->read (got.data(), count);
        const auto available = std::max<juce::int64> (0, (juce::int64) expected.size() - start);
        ASSERT_EQ (n, (int) std::min<juce::int64> (count, available));
        for (int k = 0; k < n; ++k)
            ASSERT_EQ (got[(size_t) k], expected[(size_t) (start + k)]) << start << " + " << k;
        EXPECT_EQ (got[(size_t) n], 0xee);
        // The position moves by what was delivered and not by what was asked for, so a read cut
        // short at the end stops exactly at the end.
        EXPECT_EQ (stream->getPosition(), start + n);
    }
    // And straight through, as JUCE reads audio.
    ASSERT_TRUE (stream->setPosition (0));
    std::vector<uint8_t> whole;
    // The loop ends on the first read that returns 0, and the last block may be only partly
    // filled, so just n bytes are taken from it.
    for (std::vector<uint8_t> block (5760); auto n = stream->read (block.data(), (int) block.size());)
        whole.insert (whole.end(), block.begin(), block.begin() + n);
    EXPECT_TRUE (whole == expected);
    stream->setPosition ((juce::int64) expected.size());
    EXPECT_TRUE (stream->isExhausted());

    EXPECT_EQ (test::errorMessageOf ([&] { openCheckedAudioStream (folder / "missing.wav"); }), "Cannot open audio file");
    EXPECT_EQ (test::errorMessageOf ([&] { openCheckedAudioStream (test::simpleWav().claimContainerSize (5000).writeTo (folder / "b.wav")); }),
               "Container length does not match file size; refusing potentially corrupt file.");
}

TEST (CheckedAudioStream, JuceSeesTheFileAsItWasScanned)
{
    test::TempFolder folder;
    const auto path = test::simpleWav (1000).chunk ("smpl", test::wavSampler ({ { 0, 10, 900, 0 } })).writeTo (folder / "a.wav");
    // Has to be opened before the overwrites below, because the test is about a stream whose scan
    // came first.
    auto stream = openCheckedAudioStream (path);

    // After the scan the file changes: the sampler chunk now claims 4 GiB
    // and a different root key.
    const auto container = scanAudioContainer (path);
    const auto smpl = *container.findChunk ("smpl");
    // The chunk size follows the 4-byte id. These bytes read as 0xfffffff0 in little-endian order,
    // 16 short of 4 GiB.
    overwrite (path, smpl.headerOffset + 4, { 0xf0, 0xff, 0xff, 0xff });
    overwrite (path, smpl.payloadOffset() + 12, { 99, 0, 0, 0 });

    // release() hands the stream over to JUCE, and the true makes JUCE delete it if no reader can
    // be made.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    ASSERT_NE (reader, nullptr);
    // Still the values from before the overwrite, 60 and not 99: the stream serves the sampler
    // chunk as it was when opened, not as it now is on disk.
    EXPECT_EQ (reader->metadataValues["MidiUnityNote"], "60");
    EXPECT_EQ (reader->metadataValues["Loop0End"], "900");
    EXPECT_EQ (reader->lengthInSamples, 1000);

    // A fresh look refuses the changed file.
    EXPECT_EQ (createAudioReader (path), nullptr);
    // Neither call throws for a damaged file: one returns a null reader, the other hints without a
    // root key.
    EXPECT_EQ (readMappingHints (path).rootKey, std::nullopt);
}

TEST (CheckedAudioStream, CutsAndHidesWhatJuceWouldReadWithoutLimit)
{
    test::TempFolder folder;

    // Cue points and sampler loops beyond the limit are not shown.
    auto cues = metadataOf (test::writeWavWithCuePoints (folder / "cues.wav", 5000));
    EXPECT_EQ (cues["NumCuePoints"], juce::String (maxReaderListEntries));
    // Entries are numbered from 0, so 999 present and 1000 absent means that exactly 1,000 of the
    // 5,000 points came through.
    EXPECT_TRUE (cues.containsKey ("Cue999Offset"));
    EXPECT_FALSE (cues.containsKey ("Cue1000Offset"));

    std::vector<test::SamplerLoop> loops (1500, test::SamplerLoop { 0, 1, 2, 0 });
    const auto sampler = metadataOf (test::simpleWav().chunk ("smpl", test::wavSampler (loops)).writeTo (folder / "loops.wav"));
    EXPECT_EQ (sampler["NumSampleLoops"], juce::String (maxReaderListEntries));
    EXPECT_FALSE (sampler.containsKey ("Loop1000Start"));

    // A count larger than the chunk is cut to the entries present.
    auto claimed = test::wavSampler ({ { 0, 5, 50, 0 } });
    // The loop count sits at byte 28 of the sampler payload, little-endian. Setting its two low
    // bytes turns 1 into 65,535 while the chunk still holds a single loop.
    claimed[28] = 0xff;
    claimed[29] = 0xff;
    EXPECT_EQ (metadataOf (test::simpleWav().chunk ("smpl", claimed).writeTo (folder / "claim.wav"))["NumSampleLoops"], "1");

    // Cue texts: whole and consistent lists are read, others are not shown.
    const auto labels = metadataOf (test::simpleWav()
                                        .chunk ("LIST", listOf ("adtl", { textRecord ("labl", 1, "Attack"), textRecord ("note", 1, "n") }))
                                        .writeTo (folder / "labels.wav"));
    EXPECT_EQ (labels["CueLabel0Text"], "Attack");
    EXPECT_EQ (labels["CueNote0Text"], "n");
    // Sizes 0 and 3 cannot even hold the 4-byte identifier, and 4000 runs far past the end of the
    // list. One bad record hides the text but must not disturb the sampler chunk that follows.
    for (const uint32_t claim : { 0u, 3u, 4000u })
    {
        const auto hidden = metadataOf (test::simpleWav (200000)
                                            .chunk ("LIST", listOf ("adtl", { textRecord ("labl", 1, "Attack", claim) }))
                                            .chunk ("smpl", test::wavSampler ({}))
                                            .writeTo (folder / "short-label.wav"));
        EXPECT_FALSE (hidden.containsKey ("CueLabel0Text")) << claim;
        EXPECT_EQ (hidden["MidiUnityNote"], "60") << "the chunks after it are still read";
    }

    // XML chunks are read only when the bounded reader takes them.
    const std::string ixml = "<BWFXML><ASWG><project>Piano</project></ASWG></BWFXML>";
    Bytes xml (ixml.begin(), ixml.end());
    // Zero bytes after the closing tag are tolerated, so a padded chunk still delivers its project
    // name.
    xml.resize (xml.size() + 64, 0);
    EXPECT_EQ (metadataOf (test::simpleWav().chunk ("iXML", xml).writeTo (folder / "ixml.wav"))["project"], "Piano");
    // A processing instruction inside an element is something the bounded reader refuses, so the
    // chunk is not shown.
    const std::string looping = "<BWFXML a=\"1\"><?x?>y</BWFXML>";
    for (const auto& text : { looping, std::string (100000, '<'), "<BWFXML>\0<x>" + ixml })
    {
        const auto hidden = metadataOf (test::simpleWav().chunk ("iXML", Bytes (text.begin(), text.end()))
                                            .chunk ("axml", Bytes (text.begin(), text.end()))
                                            .writeTo (folder / "xml.wav"));
        EXPECT_FALSE (hidden.containsKey ("project"));
    }

    // Only so many LIST chunks are shown; each one's name replaces the last.
    auto lists = test::simpleWav();
    for (int i = 0; i < 100; ++i)
        lists.chunk ("LIST", listOf ("INFO", { infoRecord ("INAM", "n" + std::to_string (i)) }));
    // The names run from n0 to n99. Ending on n63 means that the first 64 lists were shown and the
    // remaining 36 were not.
    EXPECT_EQ (metadataOf (lists.writeTo (folder / "lists.wav"))["INAM"], "n63");

    // Second copies of chunks JUCE reads once are not shown.
    const auto twice = metadataOf (test::simpleWav()
                                       .chunk ("cue ", { 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0 })
                                       .chunk ("cue ", { 0, 0, 0, 0 })
                                       .writeTo (folder / "twice.wav"));
    EXPECT_EQ (twice["NumCuePoints"], "1");
    EXPECT_EQ (twice["Cue0Offset"], "7");
}

TEST (CheckedAudioStream, CutsAiffTablesToWhatFits)
{
    test::TempFolder folder;

    // The reproducer: COMT chunks that claim 65,535 comments in 2 bytes.
    const auto claims = test::writeAiffWithCommentClaims (folder / "comt.aif", 3);
    EXPECT_EQ (std::filesystem::file_size (test::writeAiffWithCommentClaims (folder / "one.aif")), 192u);
    EXPECT_EQ (metadataOf (claims)["NumCueNotes"], "0");
    EXPECT_NO_THROW (loadAudioFile (claims));

    // Claims 9 comments but holds 2, so the count is lowered to 2 and both are still read. The
    // second has time stamp 1000 + 1.
    const auto some = metadataOf (test::simpleAiff().chunk ("COMT", comments (9, 2)).writeTo (folder / "some.aif"));
    EXPECT_EQ (some["NumCueNotes"], "2");
    EXPECT_EQ (some["CueNote1TimeStamp"], "1001");

    // Comments are limited over all chunks together.
    auto many = test::simpleAiff();
    for (int i = 0; i < 3; ++i)
        many.chunk ("COMT", comments (400, 400));
    const auto limited = metadataOf (many.writeTo (folder / "many.aif"));
    EXPECT_TRUE (limited.containsKey ("CueNote399Text"));
    EXPECT_FALSE (limited.containsKey ("CueNote400Text"));

    // A marker table that claims more than it holds.
    auto markers = test::aiffMarkers ({ { 1, 10, "a" }, { 2, 20, "bb" } });
    // This is the low byte of the big-endian 16-bit marker count, so the claim goes from 2 to 40
    // while the two markers themselves stay intact.
    markers[1] = 40;
    const auto marked = metadataOf (test::simpleAiff().chunk ("MARK", markers).writeTo (folder / "mark.aif"));
    EXPECT_EQ (marked["NumCuePoints"], "2");
    EXPECT_EQ (marked["CueLabel1Text"], "bb");

    // Tables too short for their count, and a category chunk too short for
    // its own header, are not shown; the chunks after them still are.
    for (const auto& [id, payload] : std::vector<std::pair<std::string, Bytes>> { { "COMT", { 0xff } }, { "COMT", {} },
                                                                                  { "cate", { 1, 2, 3 } } })
    {
        const auto file = test::simpleAiff (200000)
                              .chunk (id, payload)
                              .chunk ("INST", test::aiffInstrument (0, 0, 0))
                              .writeTo (folder / "short.aif");
        const auto values = metadataOf (file);
        EXPECT_FALSE (values.containsKey ("NumCueNotes")) << id;
        EXPECT_FALSE (values.containsKey (juce::AiffAudioFormat::appleTag)) << id;
        // INST comes after the damaged chunk, so finding its root key shows that hiding a chunk
        // does not lose the place of the next one.
        EXPECT_TRUE (values.containsKey ("MidiUnityNote")) << id;
    }
}

TEST (CheckedAudioStream, MappingHintsCheckTheFileThemselves)
{
    test::TempFolder folder;
    // The file name holds a note name, yet no root key comes back, so a refused file does not get
    // one from its name here.
    const auto file = test::writeWavWithHugeSamplerClaim (folder / "C4 huge.wav");
    const auto hints = readMappingHints (file);
    EXPECT_EQ (hints.rootKey, std::nullopt);
    EXPECT_EQ (createAudioReader (file), nullptr);
}
}
