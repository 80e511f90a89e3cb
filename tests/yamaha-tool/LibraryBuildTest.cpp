/*
 * Checks how sample spools become X7L libraries, from single helpers up to the finished file.
 * Envelope times and the Performance template are tested by direct calls; the rest writes a spool,
 * runs the tool on it and reads the result back. The main test looks at that result twice, through
 * readYsfcLibrary and as raw bytes, so a mistake shared by writer and reader can still show up.
 * The remaining tests sit on either side of the layer and keybank limits, or check that a bad
 * spool or an unusable output path ends with the right message.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/EnvelopeTimeTable.h"
#include "yamaha-tool/PerformanceTemplate.h"
#include "yamaha-tool/YsfcReader.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quillmere::yamaha::test
{
namespace
{
// Turns the outcome into text, so that success and failure can be compared in one way. Exceptions
// not derived from std::runtime_error pass through and fail the test.
std::string prepareError (const Bytes& templateData)
{
    try
    {
        preparePerformance (templateData, "Name");
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

/** Body offset of the n-th entry (from 0) of an entry block in a file. */
std::size_t entryBody (const Bytes& file, const std::string& blockId, int n)
{
    // Entries start 12 bytes into the block. Each has an 8-byte head with its body length,
    // big-endian, in the last 4 bytes, so a step is 8 + length. The block's entry count is not
    // consulted, so n must be below it.
    auto at = blockOffset (file, blockId) + 12;
    for (int i = 0; i < n; ++i)
        at += 8 + u32Be (file, at + 4);
    return at + 8;
}
}

TEST (YamahaBuild, EnvelopeTimesBecomeTableIndices)
{
    // In doubles 0.05 * 6 is 0.30000000000000004 while 0.3 lies slightly below three tenths; both
    // must give 10. Times under 0.2, negative ones included, give 0, and times from 90 up stay at
    // 127.
    const std::vector<std::pair<double, int>> cases {
        { 0.05 * 6, 10 }, { 0.1, 0 }, { -1, 0 }, { 0.199, 0 }, { 0.2, 0 }, { 0.3, 10 }, { 1.0, 70 },
        { 89.99, 126 }, { 90, 127 }, { 100, 127 },
    };
    for (const auto& [seconds, parameter] : cases)
        EXPECT_EQ (envelopeTimeToParameter (seconds), parameter) << seconds;
}

TEST (YamahaBuild, TemplateIsFoundByWalkingItsChunks)
{
    const auto& data = performanceTemplate();
    ASSERT_EQ (data.size(), 6746u);
    EXPECT_EQ (u32Be (data, 737), 1u);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (data.data() + 745)), "Init AWM2");

    const auto prepared = preparePerformance (data, "Strings");
    // Element bodies lie 153 bytes apart: 1676, then 1676 + 153 = 1829, up to 1676 + 7 * 153 =
    // 2747.
    EXPECT_EQ (prepared.elementOffsets,
               (std::array<std::uint64_t, 8> { 1676, 1829, 1982, 2135, 2288, 2441, 2594, 2747 }));
    // The name is stored twice, at 4 for the Performance and at 745 for its Part. Reading it as a
    // C string also requires a zero after it.
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (prepared.data.data() + 4)), "Strings");
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (prepared.data.data() + 745)), "Strings");
    // Offsets here count from 745, where the Part's name begins.
    const std::vector<std::pair<int, int>> partBytes { { 22, 16 }, { 24, 1 }, { 27, 127 }, { 29, 127 }, { 34, 127 }, { 35, 64 } };
    for (const auto& [offset, value] : partBytes)
        EXPECT_EQ (prepared.data[745 + offset], value) << offset;

    // Each broken template is a copy, because performanceTemplate is held by reference and the
    // other cases need it intact.
    auto twoParts = data;
    patchU32 (twoParts, 737, 2, true);
    auto fmEngine = data;
    patchU32 (fmEngine, 1664, 2, true);
    auto longElement = data;
    // The fourth Element's body is at 1676 + 153 * 3 = 2135 and its length sits 4 bytes earlier,
    // at 2131.
    patchU32 (longElement, 1672 + 153 * 3, 150, true);
    EXPECT_EQ (prepareError (twoParts), "Template must have one Part");
    EXPECT_EQ (prepareError (fmEngine), "Expected AWM2 with eight Elements");
    EXPECT_EQ (prepareError (longElement), "Unexpected Element length");
    // Cut at 2000, the data ends inside the third Element, which spans 1982 to 2135.
    EXPECT_EQ (prepareError (Bytes (data.begin(), data.begin() + 2000)), "Yamaha field outside file");
}

TEST (YamahaBuild, BuildsALibraryTheReaderAccepts)
{
    ScratchFolder folder;
    auto second = makePianoPerformance();
    second.name = "ABCDEFGHIJKLMNOPQRST";
    second.samples = { makeSpoolSample (10, 20, 0, 60, 127, 1, 4) };
    writeFileBytes (folder / "in.spool", YamahaSampleSpool::encode ({ makePianoPerformance(), second }));
    // Filler at the output path, so that the header check below proves it was replaced.
    writeFileBytes (folder / "out.X7L", Bytes (1000, 0x55));

    const auto run = runTool ({ (folder / "in.spool").string(), (folder / "out.X7L").string() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "2 Performances, 3 Waveforms, 4 samples\n");
    EXPECT_EQ (run.err, "");

    const auto file = readFileBytes (folder / "out.X7L");
    ASSERT_GE (file.size(), 129u);
    EXPECT_EQ (std::string (file.begin(), file.begin() + 11), "YAMAHA-YSFC") << "an existing output is replaced";
    // This is the next free entry number. Two Performances take 10001 and 10002, three waveforms
    // take two numbers each up to 10008, and 10009 follows.
    EXPECT_EQ (u32Be (file, 60), 10001u + 2 + 2 * 3);

    const auto library = readYsfcLibrary (folder / "out.X7L", false);
    EXPECT_EQ (library.versionText, "4.0.5");
    ASSERT_EQ (library.performances.size(), 2u);
    ASSERT_EQ (library.waves.size(), 3u);

    const auto& piano = library.performances[0];
    EXPECT_EQ (piano.entry.title, "256:Grand Piano");
    EXPECT_EQ (piano.entry.name, "Grand Piano");
    EXPECT_EQ (piano.entry.resourceId, 0x3F2000u);
    EXPECT_EQ (piano.entry.header[15], 2);
    EXPECT_EQ (piano.entry.dependencies, (std::vector<std::uint32_t> { 0x10001, 0x10002 }));
    EXPECT_EQ (piano.partCount, 1u);
    EXPECT_EQ (piano.presetElementCount, 0u);
    // The piano's three samples form two velocity layers, and each layer takes one Element.
    ASSERT_EQ (piano.userElementOffsets.size(), 2u);

    const auto& data = piano.entry.data;
    EXPECT_EQ (data.size(), 6746u);
    const auto low = piano.userElementOffsets[0];
    const auto high = piano.userElementOffsets[1];
    // Bytes 13 and 14 are the velocity range. The layer starts at velocity 0 but the Element holds
    // 1, whereas the keybank record further down keeps the 0.
    const std::vector<std::pair<int, int>> lowElement {
        { 0, 1 }, { 1, 1 }, { 3, 1 }, { 12, 127 }, { 13, 1 }, { 14, 63 }, { 40, 127 }, { 41, 64 }, { 44, 10 }, { 45, 0 },
        { 47, 127 }, { 48, 127 }, { 50, 127 }, { 51, 64 }, { 52, 64 }, { 71, 96 }, { 91, 17 }, { 147, 1 }, { 148, 0 },
    };
    for (const auto& [offset, value] : lowElement)
        EXPECT_EQ (data[low + offset], value) << "low Element byte " << offset;
    EXPECT_EQ (data[high + 13], 64);
    EXPECT_EQ (data[high + 14], 127);
    EXPECT_EQ (data[high + 147], 2);

    const auto& layer = *library.waves.at (0x10001);
    EXPECT_EQ (layer.metadata.title, "256:Grand Piano E1");
    EXPECT_EQ (layer.metadata.name, "");
    const auto& meta = layer.metadata.data;
    ASSERT_EQ (meta.size(), 4u + 3 * 64) << "a mono and a stereo sample make three keybanks";
    EXPECT_EQ (u16Le (meta, 0), 3);
    // Byte 0 starts the key range 0 to 59, byte 2 the velocity range 0 to 63. Byte 8 is the root
    // key, byte 11 the channel count, byte 15 is 0 for a loop that is on, and byte 18 holds the
    // loop start modulo 16.
    const Bytes firstRecordStart { 0, 59, 0, 63, 0xFF, 0x40, 0, 0xFF, 48, 0x40, 0x40, 1, 0, 2, 5, 0, 0, 0, 2, 1 };
    EXPECT_EQ (Bytes (meta.begin() + 4, meta.begin() + 24), firstRecordStart);
    EXPECT_EQ (meta[4 + 35], 0xFF);
    EXPECT_EQ (u32Le (meta, 4 + 36), 44100u);
    EXPECT_EQ (u32Le (meta, 4 + 40), 0u);
    EXPECT_EQ (u32Le (meta, 4 + 44), 1u) << "loop start 18 is 1 * 16 + 2";
    EXPECT_EQ (u32Le (meta, 4 + 48), 36u);
    EXPECT_EQ (u32Le (meta, 4 + 60), 40u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (u32Le (meta, 4 + 64 * k + 56), std::uint32_t (k + 1));
    const auto stereoLeft = 4 + 64;
    EXPECT_EQ (meta[stereoLeft + 11], 2);
    EXPECT_EQ (meta[stereoLeft + 15], 1) << "no loop";
    EXPECT_EQ (u32Le (meta, stereoLeft + 48), 6u) << "loop end is the frame count without a loop";
    // Left and right records match up to byte 56, where the keybank number begins: 2 for the left,
    // 3 for the right.
    EXPECT_EQ (Bytes (meta.begin() + stereoLeft, meta.begin() + stereoLeft + 56),
               Bytes (meta.begin() + stereoLeft + 64, meta.begin() + stereoLeft + 120));

    // The image is a big-endian channel count, then for each channel a big-endian byte length and
    // little-endian samples. The mono channel has 40 * 2 = 80 bytes, so the next length is at 4 +
    // 4 + 80 = 88, and the right channel's is 4 + 12 bytes on.
    const auto& image = layer.image.data;
    EXPECT_EQ (u32Be (image, 0), 3u);
    EXPECT_EQ (u32Be (image, 4), 80u);
    EXPECT_EQ (u16Le (image, 8), std::uint16_t (-3));
    EXPECT_EQ (u32Be (image, 88), 12u);
    EXPECT_EQ (u32Be (image, 88 + 16), 12u);
    EXPECT_EQ (u16Le (image, 88 + 16 + 4), 997) << "right channel after left";
    EXPECT_EQ (image.size(), 4u + 84 + 16 + 16);

    EXPECT_EQ (library.waves.at (0x10002)->metadata.data.size(), 4u + 64);
    EXPECT_EQ (u32Le (library.waves.at (0x10002)->metadata.data, 4 + 56), 4u) << "keybank numbers run across waveforms";

    const auto& named = library.performances[1];
    EXPECT_EQ (named.entry.title, "256:ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (named.entry.data.data() + 4)), "ABCDEFGHIJKLMNOPQRST");
    // The 20-character name fills bytes 4 to 23, so byte 24 must be its terminating zero.
    EXPECT_EQ (named.entry.data[24], 0);
    // The title keeps 16 characters of the name to leave room for the suffix. The suffix counts
    // waveforms across the library, hence E3 for this Performance's first.
    EXPECT_EQ (library.waves.at (0x10003)->metadata.title, "256:ABCDEFGHIJKLMNOP E3");
    EXPECT_EQ (named.entry.data[named.userElementOffsets.at (0) + 13], 10);

    // Entry numbers: Performances 10001 + i, waveform n 2n + P + 9999 and 2n + P + 10000.
    EXPECT_EQ (u32Be (file, entryBody (file, "EPFM", 1) + 18), 10002u);
    // Waveforms count from 1 in the formula but entryBody counts from 0: entry 0 is n = 1 and
    // gives 10003, entry 2 below is n = 3 and gives 10008.
    EXPECT_EQ (u32Be (file, entryBody (file, "EWFM", 0) + 18), 2u + 2 + 9999);
    EXPECT_EQ (u32Be (file, entryBody (file, "EWIM", 2) + 18), 6u + 2 + 10000);
}

TEST (YamahaBuild, RefusesMoreLayersOrKeybanksThanOneWaveformHolds)
{
    ScratchFolder folder;
    auto layers = makePianoPerformance();
    layers.samples.clear();
    // The ranges 0-5, 10-15 and so on up to 80-85 do not overlap, so nine samples need nine
    // layers.
    for (std::uint32_t v = 0; v < 9; ++v)
        layers.samples.push_back (makeSpoolSample (v * 10, v * 10 + 5, 0, 60, 127, 1, 4));
    writeFileBytes (folder / "layers.spool", YamahaSampleSpool::encode ({ layers }));
    auto run = runTool ({ (folder / "layers.spool").string(), (folder / "layers.X7L").string() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "X7L supports at most 8 velocity layers in this one-Part export\n");
    EXPECT_EQ (run.out, "");
    EXPECT_FALSE (std::filesystem::exists (folder / "layers.X7L"));

    layers.samples.pop_back();
    EXPECT_NO_THROW (buildWithTool (folder, { layers }, "eight.X7L"));

    auto keybanks = makePianoPerformance();
    keybanks.samples.clear();
    // Each stereo sample takes two keybanks, so 128 of them fill all 256 and the mono one after
    // the loop is the 257th.
    for (int s = 0; s < 128; ++s)
        keybanks.samples.push_back (makeSpoolSample (0, 127, 0, 60, 127, 2, 2));
    keybanks.samples.push_back (makeSpoolSample (0, 127, 0, 60, 127, 1, 2));
    writeFileBytes (folder / "keybanks.spool", YamahaSampleSpool::encode ({ keybanks }));
    run = runTool ({ (folder / "keybanks.spool").string(), (folder / "keybanks.X7L").string() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "Waveform exceeds 256 channel keybanks\n");

    keybanks.samples.pop_back();
    EXPECT_NO_THROW (buildWithTool (folder, { keybanks }, "full.X7L"));
}

TEST (YamahaBuild, SpoolErrorsStopTheBuildBeforeAnythingIsWritten)
{
    ScratchFolder folder;
    auto bytes = YamahaSampleSpool::encode ({ makePianoPerformance() });
    // One byte after a complete spool is enough to have it refused, although the samples
    // themselves are intact.
    bytes.push_back (0);
    writeFileBytes (folder / "extra.spool", bytes);
    const auto run = runTool ({ (folder / "extra.spool").string(), (folder / "out.X7L").string() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "Unexpected spool data\n");
    EXPECT_FALSE (std::filesystem::exists (folder / "out.X7L"));

    writeFileBytes (folder / "good.spool", YamahaSampleSpool::encode ({ makePianoPerformance() }));
    // The spool is valid here, so the failure comes from the output's parent folder, which does
    // not exist and is not created.
    const auto unwritable = runTool ({ (folder / "good.spool").string(), (folder / "missing" / "out.X7L").string() });
    EXPECT_EQ (unwritable.exitCode, 1);
    EXPECT_EQ (unwritable.err, "Cannot create X7L\n");
}
}
