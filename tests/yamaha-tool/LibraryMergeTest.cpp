/*
 * Checks merging Performances from several libraries into one, both by running the real executable
 * and by calling buildMergedLibrary directly. The tool tests build a library, import it, encode a
 * manifest and run --merge, then compare exit code, error text and the output read back. The
 * direct tests alter a small library in memory, merge it and parse the result with
 * readYsfcLibraryBytes. Between them they pin down when waveforms are shared, how ids, Element
 * wave numbers and keybank numbers are reassigned, and which inputs are refused.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/LibraryMerge.h"
#include "yamaha-tool/YsfcReader.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quillmere::yamaha::test
{
namespace
{
// Makes the work folder, whose parent must already exist, and has the tool import into it. A
// failed import throws with the tool's own error text, so the calling test fails there rather than
// later on an absent file.
std::filesystem::path importWithTool (const std::filesystem::path& library, const std::filesystem::path& work)
{
    std::filesystem::create_directory (work);
    const auto run = runTool ({ "--import", library.string(), work.string() });
    if (run.exitCode != 0)
        throw std::runtime_error ("import failed: " + run.err);
    return work / "Source.X7L";
}

// Rewrites merge.bin on each call, so one folder can serve several merges. The output is left as
// it is, which lets a test merge twice to the same name and meet the refusal.
ToolRun mergeWithTool (const ScratchFolder& folder, const std::vector<YamahaMergeManifest::Item>& items,
                       const std::string& output = "merged.X7L")
{
    writeFileBytes (folder / "merge.bin", YamahaMergeManifest::encode (items));
    return runTool ({ "--merge", (folder / "merge.bin").string(), (folder / output).string() });
}

// Changes the name in a copy, so the parsed file can supply the same Performance again under
// another name. An index out of range throws.
YsfcPerformance renamed (const native::File& file, std::size_t index, const std::string& name)
{
    auto copy = file.performances.at (index);
    copy.entry.name = name;
    return copy;
}

// Turns a refusal into its message. A merge that goes through gives "accepted", so a failed
// comparison shows at once that nothing was thrown; exceptions other than runtime_error pass
// through.
std::string mergeError (const std::vector<YsfcPerformance>& performances)
{
    try
    {
        buildMergedLibrary (performances);
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}
}

TEST (YamahaMerge, MergesImportsAndStoresSharedWaveformsOnce)
{
    ScratchFolder folder;
    auto soft = makePianoPerformance();
    soft.name = "Soft";
    soft.samples = { makeSpoolSample (0, 127, 0, 60, 127, 1, 5, true, 1, 4) };
    const auto library = buildWithTool (folder, { makePianoPerformance(), soft });
    // Importing twice gives two files with equal contents at different paths, so waveforms can be
    // shared below only if they are matched by what they hold, not by where they came from.
    const auto first = importWithTool (library, folder / "one");
    const auto second = importWithTool (library, folder / "two");

    // Each item is a library path, the new name and the index of the Performance in that library;
    // index 1 is "Soft". The order of the items is the order of the result.
    const auto run = mergeWithTool (folder, { { first.string(), "One", 0 }, { second.string(), "Two", 0 },
                                              { first.string(), "Soft Copy", 1 }, { first.string(), "Again", 0 } });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.err, "");

    const auto bytes = readFileBytes (folder / "merged.X7L");
    // 10001 plus one entry number per Performance and two per waveform, for its metadata and its
    // image: 10001 + 4 + 6 = 10011.
    EXPECT_EQ (u32Be (bytes, 60), 10001u + 4 + 2 * 3);
    const auto merged = readYsfcLibrary (folder / "merged.X7L", false);
    EXPECT_EQ (merged.versionText, "4.0.5");
    ASSERT_EQ (merged.performances.size(), 4u);
    ASSERT_EQ (merged.waves.size(), 3u) << "the piano's two waveforms are stored once";

    const std::vector<std::string> names { "One", "Two", "Soft Copy", "Again" };
    for (std::size_t i = 0; i < 4; ++i)
    {
        const auto& p = merged.performances[i];
        EXPECT_EQ (p.entry.name, names[i]);
        EXPECT_EQ (p.entry.title, "256:" + names[i]);
        // The data opens with a 4-byte chunk length and then the name field, so the new name must
        // be written inside the Performance data as well as in its entry. The comparison stops at
        // the first zero byte.
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (p.entry.data.data() + 4)), names[i]);
        EXPECT_EQ (p.entry.resourceId, 0x3F2000u + i);
    }
    const std::vector<std::uint32_t> pianoIds { 0x10001, 0x10002 };
    EXPECT_EQ (merged.performances[0].entry.dependencies, pianoIds);
    EXPECT_EQ (merged.performances[1].entry.dependencies, pianoIds);
    EXPECT_EQ (merged.performances[3].entry.dependencies, pianoIds);
    EXPECT_EQ (merged.performances[2].entry.dependencies, std::vector<std::uint32_t> { 0x10003 });
    const auto& softCopy = merged.performances[2];
    // Byte 147 of an Element is the low byte of its wave number, which must agree with the
    // dependency: 0x10003 goes with 3.
    EXPECT_EQ (softCopy.entry.data[softCopy.userElementOffsets.at (0) + 147], 3);
    EXPECT_EQ (merged.waves.at (0x10003)->metadata.title, "256:Soft E3");
    // Skips the 4-byte head to the number at byte 56 of the first record. Numbers 1 to 4 belong to
    // the piano, which fits one keybank per channel: mono 1, stereo 2, mono 1.
    EXPECT_EQ (u32Le (merged.waves.at (0x10003)->metadata.data, 4 + 56), 5u) << "keybanks renumbered in order";

    const auto again = mergeWithTool (folder, { { first.string(), "One", 0 } });
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err, "Output already exists\n");
    // The refused second merge must leave the first result byte for byte as it was.
    EXPECT_EQ (readFileBytes (folder / "merged.X7L"), bytes);
}

TEST (YamahaMerge, RefusesWhatItCannotMergeLosslessly)
{
    ScratchFolder folder;
    const auto built = buildWithTool (folder, { makePianoPerformance() });
    auto newer = makeSimpleLibrary();
    newer.version = "5.0.1";
    writeFileBytes (folder / "newer.X8L", newer.build());

    auto run = mergeWithTool (folder, { { built.string(), "A", 0 }, { (folder / "newer.X8L").string(), "B", 0 } });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "Cannot merge different Yamaha format versions losslessly. Import waveforms to build a new "
                        "sample-based Performance instead.\n");
    // A refusal may leave no output behind, even though the first item alone was valid.
    EXPECT_FALSE (std::filesystem::exists (folder / "merged.X7L"));

    // The library holds one Performance, so index 1 is just past the end.
    run = mergeWithTool (folder, { { built.string(), "A", 1 } });
    EXPECT_EQ (run.err, "Invalid source Performance\n");
    run = mergeWithTool (folder, { { built.string(), std::string (21, 'n'), 0 } });
    EXPECT_EQ (run.err, "Invalid Performance name\n");
    run = mergeWithTool (folder, { { (folder / "none.X7L").string(), "A", 0 } });
    EXPECT_EQ (run.err, "Cannot open Yamaha library\n");
    run = runTool ({ "--merge", (folder / "missing.bin").string(), (folder / "out.X7L").string() });
    EXPECT_EQ (run.err, "Cannot open merge manifest\n");

    // One byte after a valid manifest is enough for a refusal: the data must end where the last
    // item ends.
    auto extra = YamahaMergeManifest::encode ({ { built.string(), "A", 0 } });
    extra.push_back (0);
    writeFileBytes (folder / "extra.bin", extra);
    run = runTool ({ "--merge", (folder / "extra.bin").string(), (folder / "out.X7L").string() });
    EXPECT_EQ (run.err, "Unexpected merge data\n");
    EXPECT_FALSE (std::filesystem::exists (folder / "out.X7L"));
}

TEST (YamahaMerge, SharesWaveformsByContentAndTitleAndRenumbersKeybanks)
{
    auto a = makeSimpleLibrary();
    a.waves[0].metadata = makeWaveMetadata ({ TestKeybank { 0, 127, 0, 127, 60, 1, 1, 44100, 0, 0, 8, 8, 5 } });
    auto b = a;
    // Differs from a only in the keybank number, 9 instead of 5, which must not keep two waveforms
    // apart.
    b.waves[0].metadata = makeWaveMetadata ({ TestKeybank { 0, 127, 0, 127, 60, 1, 1, 44100, 0, 0, 8, 8, 9 } });
    const auto fileA = readYsfcLibraryBytes (a.build(), false);
    const auto fileB = readYsfcLibraryBytes (b.build(), false);

    auto once = readYsfcLibraryBytes (buildMergedLibrary ({ renamed (fileA, 0, "A"), renamed (fileB, 0, "B") }), false);
    ASSERT_EQ (once.waves.size(), 1u);
    EXPECT_EQ (u32Le (once.waves.at (0x10001)->metadata.data, 4 + 56), 1u);

    b.waves[0].title = "256:Other";
    const auto retitled = readYsfcLibraryBytes (b.build(), false);
    auto twice = readYsfcLibraryBytes (buildMergedLibrary ({ renamed (fileA, 0, "A"), renamed (retitled, 0, "B") }), false);
    ASSERT_EQ (twice.waves.size(), 2u);
    EXPECT_EQ (u32Le (twice.waves.at (0x10002)->metadata.data, 4 + 56), 2u);
    // Both sources call their waveform 0x10001, so the second Performance's dependency has to be
    // rewritten to the new id.
    EXPECT_EQ (twice.performances[1].entry.dependencies, std::vector<std::uint32_t> { 0x10002 });

    // Two waveforms of one Performance that turn out identical become one, listed twice.
    auto pair = makeSimpleLibrary();
    pair.waves.push_back (pair.waves[0]);
    pair.waves[1].id = 0x10002;
    pair.performances[0].data = makeUserPerformanceData ("Pair", { 1, 2 });
    pair.performances[0].dependencies = u32BeBytes ({ 0x10001, 0x10002 });
    const auto pairFile = readYsfcLibraryBytes (pair.build(), false);
    const auto shared = readYsfcLibraryBytes (buildMergedLibrary ({ renamed (pairFile, 0, "Pair") }), false);
    ASSERT_EQ (shared.waves.size(), 1u);
    const auto& p = shared.performances[0];
    EXPECT_EQ (p.entry.dependencies, (std::vector<std::uint32_t> { 0x10001, 0x10001 }));
    // The second Element played waveform 2 before the merge; both must now play 1.
    for (const auto offset : p.userElementOffsets)
        EXPECT_EQ (p.entry.data[offset + 147], 1);
}

TEST (YamahaMerge, KeybanksOfOneWaveformWithTheSameNumberKeepOneNewNumber)
{
    // One waveform numbers its keybanks 7, 7, 3, 7; another, told apart by its
    // title, numbers its only keybank 7 as well. Numbers are shared within a
    // waveform, never across waveforms, and count on over the whole merge.
    auto keybank = [] (std::uint32_t number) { return TestKeybank { 0, 127, 0, 127, 60, 1, 1, 44100, 0, 0, 8, 8, number }; };
    auto library = makeSimpleLibrary();
    library.waves[0].metadata = makeWaveMetadata ({ keybank (7), keybank (7), keybank (3), keybank (7) });
    // Four channels of eight frames, one image chunk for each of the four keybanks.
    library.waves[0].image = makeWaveImage (std::vector<std::vector<std::int16_t>> (4, std::vector<std::int16_t> (8, 1)));
    library.waves.push_back (makeSimpleLibrary().waves[0]);
    library.waves[1].id = 0x10002;
    library.waves[1].title = "256:Other";
    library.waves[1].metadata = makeWaveMetadata ({ keybank (7) });
    library.performances[0].data = makeUserPerformanceData ("Two", { 1, 2 });
    library.performances[0].dependencies = u32BeBytes ({ 0x10001, 0x10002 });
    const auto file = readYsfcLibraryBytes (library.build(), false);

    const auto merged = readYsfcLibraryBytes (buildMergedLibrary ({ renamed (file, 0, "Two") }), false);
    ASSERT_EQ (merged.waves.size(), 2u);
    const auto numbers = [&] (std::uint32_t id)
    {
        const auto& metadata = merged.waves.at (id)->metadata.data;
        std::vector<std::uint32_t> found;
        // Steps over the 4-byte head and then from one 64-byte record to the next, reading the
        // number at byte 56.
        for (std::size_t at = 4; at + 64 <= metadata.size(); at += 64)
            found.push_back (u32Le (metadata, at + 56));
        return found;
    };
    // First appearance decides: 7 becomes 1, 3 becomes 2, and the repeated 7s stay 1. The other
    // waveform's 7 then takes the next number, 3.
    EXPECT_EQ (numbers (0x10001), (std::vector<std::uint32_t> { 1, 1, 2, 1 }));
    EXPECT_EQ (numbers (0x10002), std::vector<std::uint32_t> { 3 });
}

TEST (YamahaMerge, KeepsTheEntryLayoutOfOlderLibraries)
{
    auto old = makeSimpleLibrary();
    old.version = "4.0.1";
    const auto file = readYsfcLibraryBytes (old.build(), false);
    const auto bytes = buildMergedLibrary ({ renamed (file, 0, "X"), renamed (file, 0, "Y") });
    // With numbered entries this would be 10001 + 2 + 2 * 1 = 10005.
    EXPECT_EQ (u32Be (bytes, 60), 2u + 10001) << "no entry numbers are used";
    const auto ewfm = blockOffset (bytes, "EWFM");
    // The block header takes 12 bytes and "Entr" four more, so the entry's length is at 16.
    // "256:Wave" with its zero byte makes 9.
    EXPECT_EQ (u32Be (bytes, ewfm + 16), 18u + 9 + 1) << "18-byte header, title, empty name";
    const auto merged = readYsfcLibraryBytes (bytes, false);
    EXPECT_EQ (merged.versionText, "4.0.1");
    EXPECT_EQ (merged.performances.size(), 2u);
    EXPECT_EQ (merged.waves.size(), 1u);

    auto other = makeSimpleLibrary();
    other.version = "4.0.2";
    const auto otherFile = readYsfcLibraryBytes (other.build(), false);
    EXPECT_EQ (mergeError ({ renamed (file, 0, "X"), renamed (otherFile, 0, "Y") }),
               "Cannot merge different Yamaha format versions losslessly. Import waveforms to build a new "
               "sample-based Performance instead.");
    EXPECT_EQ (mergeError ({}), "Use 1-128 Performances");

    auto badMetadata = renamed (file, 0, "X");
    // The wave is copied before it is damaged and only this Performance's pointer is replaced, so
    // the one in file stays intact. The extra byte makes 4 + 64 + 1 = 69, no longer a whole number
    // of records.
    auto wave = std::make_shared<native::Wave> (*badMetadata.waves.begin()->second);
    wave->metadata.data.push_back (0);
    badMetadata.waves.begin()->second = wave;
    EXPECT_EQ (mergeError ({ badMetadata }), "Invalid waveform metadata");
}
}
