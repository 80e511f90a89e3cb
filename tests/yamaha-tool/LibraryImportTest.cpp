/*
 * Checks how Yamaha libraries are turned into WAV files and an import.bin manifest for preview.
 * Some tests build a library with the tool and import it by command line, which closes the circle
 * from spool to WAV. Others assemble a TestLibrary in memory, alter single bytes and call
 * importLibrary directly, so that broken or older layouts can be reached. Both import modes are
 * covered: the full one, which keeps Performances and copies the library, and the waveforms-only
 * one. Imports need an existing working folder without earlier results, so tests that import
 * repeatedly use a new scratch folder each time.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/LibraryImport.h"

#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <stdexcept>

namespace quillmere::yamaha::test
{
namespace
{
YamahaImportManifest readManifest (const std::filesystem::path& folder)
{
    return YamahaImportManifest::decode (readFileBytes (folder / "import.bin"));
}

// Imports the library into a new, empty folder and returns the error text, or "accepted" if
// nothing was thrown. The new folder on each call keeps files from one case from making the next
// fail with "Output already exists".
std::string importError (const TestLibrary& library, bool waveformsOnly = false)
{
    ScratchFolder folder;
    writeFileBytes (folder / "lib.X7L", library.build());
    std::filesystem::create_directory (folder / "work");
    try
    {
        importLibrary (folder / "lib.X7L", folder / "work", waveformsOnly);
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// Closes the notes of both import modes. It is appended directly to the preceding sentence, hence
// the leading space.
const std::string noteTail = " Keybank level, pan, tuning and trigger behaviour are retained only in native data.";
}

TEST (YamahaImport, ImportsABuiltLibraryIntoWavFilesAndAManifest)
{
    ScratchFolder folder;
    const auto library = buildWithTool (folder, { makePianoPerformance() });
    const auto work = folder / "work";
    std::filesystem::create_directory (work);

    const auto run = runTool ({ "--import", library.string(), work.string() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.err, "");

    // The full import keeps the library byte for byte, since the WAV files and manifest do not
    // carry the native programming.
    EXPECT_EQ (readFileBytes (work / "Source.X7L"), readFileBytes (library));

    // 65537 is the waveform id 0x10001 in decimal. The S number counts samples and not channels,
    // so the stereo pair is S1 alone and no S2 exists.
    const auto mono = readFileBytes (work / "P0_W65537_S0.wav");
    // 40 mono frames give 80 data bytes, and the RIFF size is 80 + 36 = 116. The rate bytes 0x44,
    // 0xAC are 44100, and the byte rate 0x15888 is 44100 * 2 = 88200.
    const Bytes monoHeader {
        'R', 'I', 'F', 'F', 116, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
        0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 80, 0, 0, 0,
    };
    ASSERT_EQ (mono.size(), 44u + 80);
    EXPECT_EQ (Bytes (mono.begin(), mono.begin() + 44), monoHeader);
    EXPECT_EQ (u16Le (mono, 44), std::uint16_t (-3));
    EXPECT_EQ (u16Le (mono, 46), std::uint16_t (-2));

    const auto stereo = readFileBytes (work / "P0_W65537_S1.wav");
    // Six frames of two 16-bit channels are 6 * 4 = 24 bytes. The library stores the channels one
    // after the other, so the import has to weave them together.
    ASSERT_EQ (stereo.size(), 44u + 24);
    EXPECT_EQ (u16Le (stereo, 22), 2);
    EXPECT_EQ (u32Le (stereo, 28), 44100u * 4);
    EXPECT_EQ (u16Le (stereo, 32), 4);
    EXPECT_EQ (u32Le (stereo, 40), 24u);
    EXPECT_EQ (u16Le (stereo, 44), std::uint16_t (-3)) << "frames interleave left first";
    EXPECT_EQ (u16Le (stereo, 46), 997);
    EXPECT_EQ (u16Le (stereo, 48), std::uint16_t (-2));
    EXPECT_TRUE (std::filesystem::exists (work / "P0_W65538_S0.wav"));
    EXPECT_FALSE (std::filesystem::exists (work / "P0_W65537_S2.wav"));

    const auto manifest = readManifest (work);
    ASSERT_EQ (manifest.performances.size(), 1u);
    const auto& p = manifest.performances[0];
    EXPECT_EQ (p.name, "Grand Piano");
    EXPECT_EQ (p.source, "Source.X7L");
    EXPECT_EQ (p.index, 0u);
    EXPECT_EQ (p.versionText, "4.0.5");
    EXPECT_EQ (p.note, "1 Parts; 0 preset Elements. Native programming retained. Preview is raw samples, without "
                       "Yamaha synthesis, FX or articulation switching." + noteTail);
    ASSERT_EQ (p.samples.size(), 3u);

    const auto& looped = p.samples[0];
    EXPECT_EQ (looped.fileName, "P0_W65537_S0.wav");
    EXPECT_EQ (looped.displayName, "256:Grand Piano E1");
    // The loop start of 18 is put together again from the record's 1 * 16 + 2.
    const std::vector<std::uint32_t> loopedValues { 48, 0, 59, 0, 63, 0, 18, 36, 40, 1 };
    EXPECT_EQ ((std::vector<std::uint32_t> { looped.rootKey, looped.lowKey, looped.highKey, looped.lowVelocity,
                                             looped.highVelocity, looped.start, looped.loopStart, looped.loopEnd,
                                             looped.frameCount, looped.loopOn }),
               loopedValues);
    const auto& unlooped = p.samples[1];
    EXPECT_EQ (unlooped.fileName, "P0_W65537_S1.wav");
    EXPECT_EQ (unlooped.loopOn, 0u);
    // With the loop off, the loop fields cover the sample from its start, 0, to its frame count,
    // 6.
    EXPECT_EQ (unlooped.loopStart, 0u);
    EXPECT_EQ (unlooped.loopEnd, 6u);
    EXPECT_EQ (p.samples[2].fileName, "P0_W65538_S0.wav");
    EXPECT_EQ (p.samples[2].lowVelocity, 64u);

    // A second import into the same folder must stop without touching what the first one wrote.
    const auto again = runTool ({ "--import", library.string(), work.string() });
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err, "Output already exists\n");
    EXPECT_EQ (readFileBytes (work / "Source.X7L"), readFileBytes (library));
}

TEST (YamahaImport, WaveformsOnlyMakesOnePerformancePerWaveform)
{
    ScratchFolder folder;
    // The umlauts and the space check that such paths survive the command line and file access.
    const auto library = buildWithTool (folder, { makePianoPerformance() }, "Flügel.X7L");
    const auto work = folder / "Arbeitsordner ü";
    std::filesystem::create_directory (work);

    const auto run = runTool ({ "--waveforms", library.string(), work.string() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_FALSE (std::filesystem::exists (work / "Source.X7L"));

    const auto manifest = readManifest (work);
    ASSERT_EQ (manifest.performances.size(), 2u);
    // The bank prefix "256:" is dropped from the Performance's name but stays in the sample's
    // display name, checked below.
    EXPECT_EQ (manifest.performances[0].name, "Grand Piano E1");
    EXPECT_EQ (manifest.performances[1].name, "Grand Piano E2");
    for (const auto& p : manifest.performances)
    {
        // No library copy is kept in this mode, so the manifest has a dash where the file name
        // would be.
        EXPECT_EQ (p.source, "-");
        EXPECT_EQ (p.note, "Waveforms only: original Yamaha Voices/Performances and synthesis settings were not "
                           "imported." + noteTail);
    }
    EXPECT_EQ (manifest.performances[1].index, 1u);
    EXPECT_EQ (manifest.performances[0].samples.size(), 2u);
    EXPECT_EQ (manifest.performances[0].samples[0].displayName, "256:Grand Piano E1");

    // Source.X7L is absent here, so the refusal has to come from the other files already in the
    // folder.
    const auto again = runTool ({ "--waveforms", library.string(), work.string() });
    EXPECT_EQ (again.err, "Output already exists\n");
}

TEST (YamahaImport, ReadsOlderWaveformLayoutsAndNamesWaveforms)
{
    // One keybank in the 68-byte little-endian layout of 1.0.2 and the 76-byte big-endian one of 1.0.3.
    for (const auto& [version, bigEndian, size, rateAt] : { std::tuple { "1.0.2", false, 68u, 32u },
                                                            std::tuple { "1.0.3", true, 76u, 36u } })
    {
        // Bytes 0 to 15 mean the same in both layouts; what differs is the record size, the byte
        // order and where the 32-bit fields begin. From rateAt on they are rate, start, loop
        // start, loop end and frame count.
        Bytes record (size, 0);
        record[0] = 10;
        record[1] = 20;
        record[3] = 127;
        record[8] = 15;
        // One record stands for both channels here, whereas the newer 64-byte layout has one
        // record per channel.
        record[11] = 2;
        record[15] = 0;
        patchU32 (record, rateAt, 22050, bigEndian);
        patchU32 (record, rateAt + 4, 1, bigEndian);
        // The loop start is in plain frames: 2 is read back as 2. The newer layout would take the
        // same field in units of 16 frames.
        patchU32 (record, rateAt + 8, 2, bigEndian);
        patchU32 (record, rateAt + 12, 4, bigEndian);
        patchU32 (record, rateAt + 16, 5, bigEndian);

        TestLibrary library;
        library.version = version;
        // Without Performance blocks the library has waveforms alone, which suits the
        // waveforms-only import used here.
        library.performanceBlocks = false;
        TestWave wave;
        // The keybank count is little-endian in both versions, even where the record after it is
        // big-endian.
        wave.metadata = { 1, 0, 0, 0 };
        wave.metadata.insert (wave.metadata.end(), record.begin(), record.end());
        wave.image = makeWaveImage ({ { 1, 2, 3, 4, 5 }, { -1, -2, -3, -4, -5 } });
        wave.title = "256:Strings E3";
        library.waves.push_back (wave);
        // push_back has stored a copy, so the same object can be altered for a second waveform.
        // Its empty title forces the fallback name made from the id, 0x10002 = 65538.
        wave.id = 0x10002;
        wave.title = "";
        library.waves.push_back (wave);

        ScratchFolder folder;
        writeFileBytes (folder / "old.Y2L", library.build());
        importLibrary (folder / "old.Y2L", folder.path(), true);
        const auto manifest = readManifest (folder.path());
        ASSERT_EQ (manifest.performances.size(), 2u) << version;
        EXPECT_EQ (manifest.performances[0].name, "Strings E3");
        EXPECT_EQ (manifest.performances[1].name, "Waveform 65538");
        const auto& s = manifest.performances[0].samples.at (0);
        EXPECT_EQ (s.displayName, "256:Strings E3");
        EXPECT_EQ (manifest.performances[1].samples.at (0).displayName, "Waveform 65538");
        EXPECT_EQ ((std::vector<std::uint32_t> { s.rootKey, s.lowKey, s.highKey, s.start, s.loopStart, s.loopEnd,
                                                 s.frameCount, s.loopOn }),
                   (std::vector<std::uint32_t> { 15, 10, 20, 1, 2, 4, 5, 1 }))
            << version;
        const auto wav = readFileBytes (folder / "P0_W65537_S0.wav");
        EXPECT_EQ (u32Le (wav, 24), 22050u);
        // Bytes 44 and 45 are the first left sample, so 46 is the first right one.
        EXPECT_EQ (u16Le (wav, 46), std::uint16_t (-1));
        EXPECT_EQ (importError (library), "Unsupported Yamaha version; use classic X7L/X7U, X8L/X8U or waveform "
                                          "import for MOTIF/MOXF/Y2L");
    }
}

TEST (YamahaImport, WaveformNamesAreCutBetweenCharacters)
{
    // Names hold at most 20 bytes of UTF-8, counted after the "256:" prefix, and a character that
    // would cross that limit is dropped whole. In the fourth case 17 bytes plus a 4-byte character
    // make 21, so 17 remain; in the last 7 * 3 = 21 is cut to 18.
    const std::pair<std::string, std::string> cases[] = {
        { "256:Twenty-five characters!", "Twenty-five characte" },
        { "256:Streicher Ensemble \xc3\xa9", "Streicher Ensemble " },              // 19 bytes, then a 2-byte letter
        { "256:Ensemble de cordes\xc3\xa9", "Ensemble de cordes\xc3\xa9" },    // exactly 20 bytes
        { "256:Strings very wide\xf0\x9f\x8e\xbb", "Strings very wide" },     // a 4-byte character from byte 18
        { "256:\xe5\xbc\xa6\xe6\xa5\xbd\xe5\x99\xa8\xe5\xbc\xa6\xe6\xa5\xbd\xe5\x99\xa8\xe5\xbc\xa6",
          "\xe5\xbc\xa6\xe6\xa5\xbd\xe5\x99\xa8\xe5\xbc\xa6\xe6\xa5\xbd\xe5\x99\xa8" },  // 7 three-byte characters: 6 fit
    };
    for (const auto& [title, expected] : cases)
    {
        auto library = makeSimpleLibrary();
        library.waves[0].title = title;
        ScratchFolder folder;
        writeFileBytes (folder / "waves.X7L", library.build());
        importLibrary (folder / "waves.X7L", folder.path(), true);
        const auto manifest = readManifest (folder.path());
        ASSERT_EQ (manifest.performances.size(), 1u);
        EXPECT_EQ (manifest.performances[0].name, expected) << title;
        EXPECT_EQ (manifest.performances[0].samples.at (0).displayName, title) << "display names are not cut";
    }
}

TEST (YamahaImport, RefusesKeybanksItCannotCarryOver)
{
    // Applies one change to the metadata of an otherwise valid library with a single mono keybank
    // of 8 frames, so the reported error can be put down to that change.
    auto record = [] (std::function<void (Bytes&)> change)
    {
        auto library = makeSimpleLibrary();
        change (library.waves[0].metadata);
        return library;
    };
    // Does the same for a stereo pair of two identical records and two channels of 8 frames, and
    // lets the change reach the image as well.
    auto stereo = [] (std::function<void (Bytes&, Bytes&)> change)
    {
        auto library = makeSimpleLibrary();
        TestKeybank k { 0, 127, 0, 127, 60, 2, 1, 44100, 0, 0, 8, 8, 1 };
        library.waves[0].metadata = makeWaveMetadata ({ k, k });
        library.waves[0].image = makeWaveImage ({ std::vector<std::int16_t> (8, 1), std::vector<std::int16_t> (8, 2) });
        change (library.waves[0].metadata, library.waves[0].image);
        return library;
    };
    // Offsets count from the first record; the 4 added skips the count in front of it.
    auto u32 = [] (Bytes& meta, std::size_t offset, std::uint32_t value) { patchU32 (meta, 4 + offset, value, false); };

    // Many values sit just past a limit. With 8 frames, a start of 8 or a loop end of 9 is
    // refused, as is a loop start of 8, while 7 is accepted. 0x10000000 * 16 is 2^32 and would
    // wrap to 0 in 32 bits, so it must be refused. Where the loop is off, its start is not
    // checked, so 100 passes. The case with 7 frames also lowers the loop end to 7, or the bounds
    // check would answer before the PCM size check: 7 * 2 = 14 bytes against 16 stored.
    const std::vector<std::pair<TestLibrary, std::string>> cases {
        { record ([] (Bytes& m) { m.pop_back(); }), "Invalid Yamaha keybank layout" },
        { record ([] (Bytes& m) { m.resize (4); }), "Invalid waveform channel count" },
        { stereo ([] (Bytes&, Bytes& image) { patchU32 (image, 0, 513, true); }), "Invalid waveform channel count" },
        { stereo ([] (Bytes&, Bytes& image) { image.push_back (0); }), "Unexpected waveform audio" },
        { stereo ([] (Bytes&, Bytes& image) { patchU32 (image, 4, 1000, true); }), "Unexpected waveform audio" },
        { record ([] (Bytes& m) { m[4 + 11] = 3; }), "Unsupported Yamaha channel layout" },
        { record ([] (Bytes& m) { m[4 + 11] = 2; }), "Unsupported Yamaha channel layout" },
        { record ([] (Bytes& m) { m[4 + 14] = 3; }),
          "Compressed/encrypted Yamaha audio cannot be decoded. Original file unchanged." },
        { record ([] (Bytes& m) { m[4 + 16] = 1; }),
          "Compressed/encrypted Yamaha audio cannot be decoded. Original file unchanged." },
        { record ([] (Bytes& m) { m[4 + 15] = 2; }), "Reverse/alternate Yamaha loops cannot be previewed faithfully" },
        { record ([] (Bytes& m) { m[4 + 18] = 16; }), "Reverse/alternate Yamaha loops cannot be previewed faithfully" },
        { stereo ([] (Bytes& m, Bytes&) { m.resize (4 + 64); }), "Missing right keybank" },
        { stereo ([] (Bytes& m, Bytes&) { m[4 + 64 + 8] = 61; }), "Unsupported unequal stereo keybanks" },
        { stereo ([] (Bytes& m, Bytes&) { m[4 + 64 + 56] = 9; }), "accepted" },
        { record ([u32] (Bytes& m) { u32 (m, 60, 0); }), "Invalid sample bounds" },
        { record ([u32] (Bytes& m) { u32 (m, 36, 7999); }), "Invalid sample bounds" },
        { record ([u32] (Bytes& m) { u32 (m, 36, 192001); }), "Invalid sample bounds" },
        { record ([u32] (Bytes& m) { u32 (m, 40, 8); }), "Invalid sample bounds" },
        { record ([u32] (Bytes& m) { u32 (m, 48, 9); }), "Invalid sample bounds" },
        { record ([] (Bytes& m) { m[4 + 15] = 0; m[4 + 18] = 8; }), "Invalid Yamaha loop" },
        { record ([u32] (Bytes& m) { m[4 + 15] = 0; u32 (m, 40, 3); m[4 + 18] = 2; }), "Invalid Yamaha loop" },
        { record ([u32] (Bytes& m) { m[4 + 15] = 0; u32 (m, 44, 0x10000000); }), "Invalid Yamaha loop" },
        { record ([] (Bytes& m) { m[4 + 15] = 0; m[4 + 18] = 7; }), "accepted" },
        { record ([u32] (Bytes& m) { u32 (m, 44, 100); u32 (m, 48, 2); }), "accepted" },
        { record ([] (Bytes& m) { m[4] = 100; m[5] = 50; }), "Invalid Yamaha key/velocity mapping" },
        { record ([] (Bytes& m) { m[4 + 8] = 128; }), "Invalid Yamaha key/velocity mapping" },
        { record ([] (Bytes& m) { m[4 + 2] = 100; m[4 + 3] = 99; }), "Invalid Yamaha key/velocity mapping" },
        { record ([u32] (Bytes& m) { u32 (m, 60, 7); u32 (m, 48, 7); }),
          "Unsupported Yamaha PCM size (only 16-bit linear supported)" },
        { [] { auto l = makeSimpleLibrary(); l.waves[0].image = makeWaveImage ({ std::vector<std::int16_t> (8, 1),
                                                                                  std::vector<std::int16_t> (8, 1) });
               // The image has two channels but the single mono record uses one, and the import
               // refuses to drop the other silently.
               return l; }(),
          "Unreferenced Yamaha PCM channels" },
    };
    for (const auto& [library, expected] : cases)
        EXPECT_EQ (importError (library), expected);
}

TEST (YamahaImport, AStereoPairAgreesOnAllButTheKeybankNumberAndTheUnreadBytes)
{
    // A looped stereo pair; each byte of the right record in turn is changed.
    // Only the bytes the left record stands for (mapping, channels, coding,
    // loop, rate, start, loop points, frame count) must be equal.
    TestKeybank k { 0, 127, 0, 127, 60, 2, 0, 44100, 1, 2, 7, 8, 1 };
    std::set<std::size_t> agreeing { 0, 1, 2, 3, 8, 11, 14, 15, 18, 60, 61, 62, 63 };
    // Four 32-bit fields fill bytes 36 to 51: rate, start, loop start and loop end. Bytes 60 to
    // 63, listed above, are the frame count.
    for (std::size_t at = 36; at <= 51; ++at)
        agreeing.insert (at);

    for (std::size_t at = 0; at < 64; ++at)
    {
        // Built anew in each round, so that changes do not add up.
        auto library = makeSimpleLibrary();
        library.waves[0].metadata = makeWaveMetadata ({ k, k });
        library.waves[0].image = makeWaveImage ({ std::vector<std::int16_t> (8, 1), std::vector<std::int16_t> (8, 2) });
        // Flipping the lowest bit changes the byte whatever it held. The offset skips the 4-byte
        // head and the 64-byte left record.
        library.waves[0].metadata[4 + 64 + at] ^= 1;
        EXPECT_EQ (importError (library), agreeing.count (at) != 0 ? "Unsupported unequal stereo keybanks" : "accepted")
            << "right record byte " << at;
    }
}

TEST (YamahaImport, ALoopOffKeybankLoopsFromItsStartToItsEndWhateverLoopItCarries)
{
    struct Case
    {
        std::uint32_t loopStart, loopEnd; // as the record carries them
    };
    // A loop start beyond the loop end, one beyond the frames, and an ordinary loop.
    for (const auto& c : { Case { 1605, 2 }, Case { 4096, 8 }, Case { 2, 6 } })
    {
        auto library = makeSimpleLibrary();
        // The 1 after the channel count turns the loop off, and the 3 after the rate is the
        // sample's start.
        library.waves[0].metadata = makeWaveMetadata ({ TestKeybank { 0, 127, 0, 127, 60, 1, 1, 44100, 3, c.loopStart,
                                                                      c.loopEnd, 8, 1 } });
        ScratchFolder folder;
        writeFileBytes (folder / "lib.X7L", library.build());
        importLibrary (folder / "lib.X7L", folder.path(), false);
        const auto manifest = readManifest (folder.path());
        ASSERT_EQ (manifest.performances.size(), 1u);
        ASSERT_EQ (manifest.performances[0].samples.size(), 1u);
        const auto& sample = manifest.performances[0].samples[0];
        // All three cases give the same values: the loop fields become 3, the start, and 8, the
        // frame count, whatever the record says. Copying 1605 and 2 instead would put an
        // impossible loop in the manifest.
        EXPECT_EQ ((std::vector<std::uint32_t> { sample.start, sample.loopStart, sample.loopEnd, sample.frameCount, sample.loopOn }),
                   (std::vector<std::uint32_t> { 3, 3, 8, 8, 0 }))
            << "loop " << c.loopStart << ".." << c.loopEnd;
    }
}

TEST (YamahaImport, WritesUnusedWaveformsAndChecksLimits)
{
    ScratchFolder folder;
    auto library = makeSimpleLibrary();
    auto unused = library.waves[0];
    // No Performance refers to this id, 65541 in decimal. Its WAV is written all the same, but the
    // Performance's sample list stays at one.
    unused.id = 0x10005;
    library.waves.push_back (unused);
    // With no name in the entry, the import falls back on the one inside the Performance data.
    library.performances[0].name = "";
    library.performances[0].data = makeUserPerformanceData ("From Data Field", { 1 });
    writeFileBytes (folder / "lib.X7L", library.build());
    importLibrary (folder / "lib.X7L", folder.path(), false);
    EXPECT_TRUE (std::filesystem::exists (folder / "P0_W65541_S0.wav"));
    const auto manifest = readManifest (folder.path());
    ASSERT_EQ (manifest.performances.size(), 1u);
    EXPECT_EQ (manifest.performances[0].name, "From Data Field");
    EXPECT_EQ (manifest.performances[0].samples.size(), 1u);

    // 21 characters are one more than a name may have.
    EXPECT_EQ (importError ([] { auto l = makeSimpleLibrary(); l.performances[0].name = std::string (21, 'x'); return l; }()),
               "Invalid Performance name");

    // 129 waveforms fail before any file is written.
    auto many = makeSimpleLibrary();
    many.performanceBlocks = false;
    // Ids 0x10002 to 0x10081 are 128 waveforms, which with the existing one make 129.
    for (std::uint32_t id = 0x10002; id <= 0x10081; ++id)
    {
        auto w = many.waves[0];
        w.id = id;
        many.waves.push_back (w);
    }
    ScratchFolder manyFolder;
    writeFileBytes (manyFolder / "many.X7L", many.build());
    std::filesystem::create_directory (manyFolder / "work");
    try { importLibrary (manyFolder / "many.X7L", manyFolder / "work", true); FAIL(); }
    catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Maximum 128 waveforms per import"); }
    // An empty folder shows that the count is checked before the first WAV is written.
    EXPECT_TRUE (std::filesystem::is_empty (manyFolder / "work"));

    // A Performance of 1025 samples fails after its WAV files were written.
    auto big = makeSimpleLibrary();
    // One-frame mono keybanks keep the files tiny while the sample count grows.
    TestKeybank k { 0, 127, 0, 127, 60, 1, 1, 44100, 0, 0, 1, 1, 1 };
    big.waves[0].metadata = makeWaveMetadata (std::vector<TestKeybank> (205, k));
    big.waves[0].image = makeWaveImage (std::vector<std::vector<std::int16_t>> (205, { 7 }));
    std::vector<std::uint16_t> numbers;
    // The first waveform is already in the library, so the loop adds just four, but the
    // Performance has to list all five numbers.
    for (std::uint32_t w = 1; w <= 5; ++w)
    {
        auto copy = big.waves[0];
        copy.id = 0x10000 + w;
        copy.title = "256:W" + std::to_string (w);
        if (w > 1)
            big.waves.push_back (copy);
        numbers.push_back (std::uint16_t (w));
    }
    big.performances[0].data = makeUserPerformanceData ("Big", numbers);
    big.performances[0].dependencies = u32BeBytes ({ 0x10001, 0x10002, 0x10003, 0x10004, 0x10005 });
    EXPECT_EQ (importError (big), "Maximum 1024 samples per Performance") << "5 * 205 samples";
    // 4 * 205 + 204 = 1024 is exactly the limit. The image shrinks along with the metadata, or the
    // spare channel would be refused as unreferenced.
    big.waves[4].metadata = makeWaveMetadata (std::vector<TestKeybank> (204, k));
    big.waves[4].image = makeWaveImage (std::vector<std::vector<std::int16_t>> (204, { 7 }));
    EXPECT_EQ (importError (big), "accepted") << "1024 samples";

    // A regular file given as the working folder is refused, and so is a missing path below: the
    // tool does not create the folder itself.
    const auto noFolder = runTool ({ "--import", (folder / "lib.X7L").string(), (folder / "lib.X7L").string() });
    EXPECT_EQ (noFolder.exitCode, 1);
    EXPECT_EQ (noFolder.err, "Choose a working folder\n");
    EXPECT_EQ (runTool ({ "--waveforms", (folder / "lib.X7L").string(), (folder / "none").string() }).err,
               "Choose a working folder\n");
}
}
