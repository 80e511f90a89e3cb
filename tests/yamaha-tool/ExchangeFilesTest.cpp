/*
 * Checks the binary exchange formats for sample spools, merge manifests and import manifests by
 * encoding known values, reading them back, and damaging the bytes in one place at a time. The
 * helpers build a small valid spool and turn a full read into either the error text or "accepted",
 * so each refusal is a one-line comparison. Spools and merge manifests are read in sequence: the
 * count first, then that many entries, then finish(), which refuses leftover bytes. Many damage
 * cases patch fixed offsets, so they depend on the exact names and texts encoded here.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/ExchangeFiles.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace quillmere::yamaha::test
{
namespace
{
// A valid looped sample that other cases alter. Four frames give -2000, -1000, 0 and 1000, and the
// loop runs from 1 to 4, its end being one past the last frame. Use at least two frames, or the
// loop is empty; above 35 frames the ramp leaves the 16-bit range.
SpoolSample monoSample (std::uint32_t frames = 4)
{
    SpoolSample s;
    s.rootKey = 60;
    s.lowKey = 48;
    s.highKey = 72;
    s.lowVelocity = 1;
    s.highVelocity = 127;
    s.frameCount = frames;
    s.loopOn = 1;
    s.loopStart = 1;
    s.loopEnd = frames;
    s.pcm = { std::vector<std::int16_t> (frames, 0) };
    for (std::uint32_t f = 0; f < frames; ++f)
        s.pcm[0][f] = std::int16_t (f * 1000 - 2000);
    return s;
}

SpoolPerformance onePerformance (std::vector<SpoolSample> samples)
{
    SpoolPerformance p;
    // The five-letter name fixes the offsets patched in RefusesDamagedSpools; another length would
    // move the sample count away from byte 21.
    p.name = "Piano";
    p.attack = 0.25;
    p.decay = 1.5;
    p.sustain = 0.5;
    p.release = 2.0;
    p.samples = std::move (samples);
    return p;
}

// Reads the spool to its end and returns the error text, or "accepted". Only std::runtime_error is
// turned into text, so an exception of another type fails the test instead of passing as a
// refusal.
std::string spoolError (const Bytes& bytes)
{
    try
    {
        YamahaSampleSpool spool (bytes);
        for (std::uint32_t i = 0; i < spool.performanceCount(); ++i)
            spool.readPerformance();
        // Has to follow the loop: only after the counted performances are read can any remaining
        // bytes be recognised as surplus.
        spool.finish();
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// Changes one valid sample and reports how the reader answers. encode runs outside spoolError's
// try block, so the text returned always comes from reading, not from writing.
std::string spoolErrorFor (std::function<void (SpoolSample&)> change)
{
    auto sample = monoSample();
    change (sample);
    return spoolError (YamahaSampleSpool::encode ({ onePerformance ({ sample }) }));
}

// Does for merge manifests what spoolError does for spools: read the counted items, then finish,
// and give back the error text or "accepted".
std::string manifestError (const Bytes& bytes)
{
    try
    {
        YamahaMergeManifest manifest (bytes);
        for (std::uint32_t i = 0; i < manifest.itemCount(); ++i)
            manifest.readItem();
        manifest.finish();
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}
}

TEST (YamahaSampleSpool, RoundTripsPerformancesAndSamples)
{
    auto stereo = monoSample (3);
    stereo.channelCount = 2;
    stereo.loopOn = 0;
    stereo.loopStart = stereo.loopEnd = 0;
    // Uses both ends of the 16-bit range and different data in each channel, so clipping or
    // swapped channels would show.
    stereo.pcm = { { 1, -2, 3 }, { -32768, 32767, 0 } };
    auto second = onePerformance ({ stereo });
    // Twenty characters is the longest name accepted; 21 is refused in the next test.
    second.name = std::string (20, 'N');

    const auto bytes = YamahaSampleSpool::encode ({ onePerformance ({ monoSample(), monoSample (6) }), second });
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 8), "QMX7L002");

    YamahaSampleSpool spool (bytes);
    ASSERT_EQ (spool.performanceCount(), 2u);
    const auto first = spool.readPerformance();
    EXPECT_EQ (first.name, "Piano");
    EXPECT_DOUBLE_EQ (first.attack, 0.25);
    EXPECT_DOUBLE_EQ (first.decay, 1.5);
    EXPECT_DOUBLE_EQ (first.sustain, 0.5);
    EXPECT_DOUBLE_EQ (first.release, 2.0);
    ASSERT_EQ (first.samples.size(), 2u);
    EXPECT_EQ (first.samples[1].frameCount, 6u);
    EXPECT_EQ (first.samples[0].pcm, monoSample().pcm);
    EXPECT_EQ (first.samples[0].lowKey, 48u);

    // The second performance reads correctly only if the first, with its two samples of different
    // length, consumed exactly its own bytes.
    const auto read = spool.readPerformance();
    EXPECT_EQ (read.name, second.name);
    EXPECT_EQ (read.samples.at (0).pcm, stereo.pcm);
    EXPECT_NO_THROW (spool.finish());
}

TEST (YamahaSampleSpool, RefusesDamagedSpools)
{
    const auto good = YamahaSampleSpool::encode ({ onePerformance ({ monoSample() }) });
    auto withByte = good;
    withByte.push_back (0);
    auto badMagic = good;
    badMagic[7] = '1';
    // The patched offsets follow from the layout: 8 bytes of mark, the count at 8, the name length
    // at 12, "Piano" at 16 to 20, and so the sample count at 21.
    auto countAt = [&] (std::uint32_t count) { auto b = good; patchU32 (b, 8, count, false); return b; };
    auto nameLength = [&] (std::uint32_t length) { auto b = good; patchU32 (b, 12, length, false); return b; };
    auto sampleCount = [&] (std::uint32_t count) { auto b = good; patchU32 (b, 21, count, false); return b; };

    EXPECT_EQ (spoolError (Bytes (good.begin(), good.begin() + 11)), "Invalid spool version");
    EXPECT_EQ (spoolError (badMagic), "Invalid spool version");
    EXPECT_EQ (spoolError (countAt (0)), "Library supports 1-128 Performances");
    EXPECT_EQ (spoolError (countAt (129)), "Library supports 1-128 Performances");
    EXPECT_EQ (spoolError (nameLength (0)), "Invalid Performance name");
    EXPECT_EQ (spoolError (nameLength (21)), "Invalid Performance name");
    // Cut right after the name length, which promises five characters that are not there.
    EXPECT_EQ (spoolError (Bytes (good.begin(), good.begin() + 16)), "Invalid Performance name");
    EXPECT_EQ (spoolError (sampleCount (0)), "Invalid sample count");
    EXPECT_EQ (spoolError (sampleCount (1025)), "Invalid sample count");
    EXPECT_EQ (spoolError (Bytes (good.begin(), good.begin() + 30)), "Truncated input");
    EXPECT_EQ (spoolError (Bytes (good.begin(), good.end() - 1)), "Truncated PCM");
    EXPECT_EQ (spoolError (withByte), "Unexpected spool data");
    EXPECT_EQ (spoolError (good), "accepted");

    // highKey rises along with rootKey so that the root stays inside its range and only the limit
    // of 127 is broken.
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.rootKey = 128; s.highKey = 128; }), "Invalid sample mapping");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.lowKey = 61; }), "Invalid sample mapping");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.highKey = 59; }), "Invalid sample mapping");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.lowVelocity = 100; s.highVelocity = 99; }), "Invalid sample mapping");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.highVelocity = 128; }), "Invalid sample mapping");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.sampleRate = 48000; }), "Invalid sample audio");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.channelCount = 3; }), "Invalid sample audio");
    // With four frames the last valid start is 3.
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.start = 4; }), "Invalid sample audio");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.loopStart = 0; s.loopEnd = 0; }), "Invalid loop");
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.loopEnd = 5; }), "Invalid loop");
    // The loop lies inside the audio but begins before the sample's start, which is refused as
    // well.
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.start = 2; s.loopStart = 1; }), "Invalid loop");
    // The same zero bounds that fail with the loop on are accepted once it is off.
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.loopOn = 0; s.loopStart = 0; s.loopEnd = 0; }), "accepted");
    // At two bytes a frame this is 4,294,967,296 bytes, which would wrap to 0 in 32-bit arithmetic
    // and slip past a size check.
    EXPECT_EQ (spoolErrorFor ([] (SpoolSample& s) { s.frameCount = 0x80000000u; s.loopEnd = 4; }), "Truncated PCM")
        << "a huge frame count is checked against the file before anything is allocated";

    ScratchFolder folder;
    try { YamahaSampleSpool spool (folder / "none.spool"); FAIL(); }
    catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Cannot open sample spool"); }
    // An empty file is refused by the size check, with a different message from the one that a
    // too-short byte buffer gets.
    writeFileBytes (folder / "empty.spool", {});
    try { YamahaSampleSpool spool (folder / "empty.spool"); FAIL(); }
    catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Library exceeds 1 GiB development limit"); }
}

TEST (YamahaMergeManifest, RoundTripsAndRefusesDamage)
{
    // The second item has a non-ASCII path and index 0, the first a nonzero index, so lost bytes
    // or a dropped index would show.
    const std::vector<YamahaMergeManifest::Item> items { { "/a/Source.X7L", "Strings", 3 }, { "/b/ü.X7L", "Pad", 0 } };
    const auto good = YamahaMergeManifest::encode (items);
    EXPECT_EQ (std::string (good.begin(), good.begin() + 8), "QMX7M001");

    YamahaMergeManifest manifest (good);
    ASSERT_EQ (manifest.itemCount(), 2u);
    const auto first = manifest.readItem();
    EXPECT_EQ (first.sourcePath, "/a/Source.X7L");
    EXPECT_EQ (first.name, "Strings");
    EXPECT_EQ (first.index, 3u);
    EXPECT_EQ (manifest.readItem().sourcePath, "/b/ü.X7L");
    EXPECT_NO_THROW (manifest.finish());

    auto withByte = good;
    withByte.push_back (0);
    auto badMagic = good;
    badMagic[0] = 'q';
    auto count = [&] (std::uint32_t n) { auto b = good; patchU32 (b, 8, n, false); return b; };
    // Varies the length of the path alone; 1 to 4096 bytes are accepted, so the cases sit on
    // either side of both limits.
    auto textOf = [] (std::size_t length)
    { return YamahaMergeManifest::encode ({ { std::string (length, 'p'), "n", 0 } }); };
    auto pathBeyond = good;
    // 1000 is a permitted text length but runs past the end of this small manifest, so it meets
    // the bounds check and not the length check.
    patchU32 (pathBeyond, 12, 1000, false);

    EXPECT_EQ (manifestError (Bytes (good.begin(), good.begin() + 11)), "Invalid merge manifest");
    EXPECT_EQ (manifestError (badMagic), "Invalid merge manifest");
    EXPECT_EQ (manifestError (count (0)), "Invalid merge count");
    EXPECT_EQ (manifestError (count (129)), "Invalid merge count");
    EXPECT_EQ (manifestError (textOf (0)), "Invalid merge text");
    EXPECT_EQ (manifestError (textOf (4097)), "Invalid merge text");
    EXPECT_EQ (manifestError (textOf (4096)), "accepted");
    EXPECT_EQ (manifestError (pathBeyond), "Yamaha field outside file");
    // Byte 40 is where the first item's index begins: 12 of header, 4 + 13 for the path and 4 + 7
    // for the name.
    EXPECT_EQ (manifestError (Bytes (good.begin(), good.begin() + 40)), "Truncated input");
    EXPECT_EQ (manifestError (withByte), "Unexpected merge data");

    ScratchFolder folder;
    try { YamahaMergeManifest missing (folder / "merge.bin"); FAIL(); }
    catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Cannot open merge manifest"); }
}

TEST (YamahaImportManifest, EncodesItsLayoutAndReadsBack)
{
    YamahaImportManifest manifest;
    YamahaImportManifest::Performance p;
    p.name = "Strings";
    p.source = "-";
    p.index = 0;
    p.versionText = "1.0.2";
    p.note = "Waveforms only";
    // The values are matched to fields by position, so reordering the struct's members would shift
    // them without a compile error where the types agree.
    p.samples.push_back ({ "P0_W65537_S0.wav", "256:Strings E3", 52, 0, 127, 1, 127, 0, 0, 100, 100, 0 });
    manifest.performances.push_back (p);

    const auto bytes = manifest.encode();
    // Fixed offsets are checked as well as the round trip, which alone would still pass if encode
    // and decode changed in the same way. The name's length is at 12 and its 7 letters at 16 to
    // 22, so the source's length is at 23 and its text at 27.
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 8), "QMX7I002");
    EXPECT_EQ (u32Le (bytes, 8), 1u);
    EXPECT_EQ (u32Le (bytes, 12), 7u);
    EXPECT_EQ (std::string (bytes.begin() + 16, bytes.begin() + 23), "Strings");
    EXPECT_EQ (u32Le (bytes, 23), 1u);
    EXPECT_EQ (bytes[27], '-');

    const auto back = YamahaImportManifest::decode (bytes);
    ASSERT_EQ (back.performances.size(), 1u);
    EXPECT_EQ (back.performances[0].samples.at (0).displayName, "256:Strings E3");
    EXPECT_EQ (back.performances[0].samples[0].loopEnd, 100u);
    EXPECT_EQ (back.performances[0].versionText, "1.0.2");

    auto extra = bytes;
    extra.push_back (1);
    EXPECT_THROW (YamahaImportManifest::decode (extra), std::runtime_error);
}
}
