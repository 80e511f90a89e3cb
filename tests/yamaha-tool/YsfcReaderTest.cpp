/*
 * Feeds the YSFC reader byte images made in memory and checks either the model it returns or the
 * exact text of the error it throws. Most inputs start from one small valid library, which is
 * either changed before it is built or patched byte by byte afterwards. A table of such cases goes
 * through one helper that turns success and failure into a string, so accepted and refused inputs
 * are compared alike. The remaining tests cover versions, the parsed model, catalog order, loading
 * from disk and random damage.
 */
#include "YamahaTestSupport.h"

#include "yamaha-tool/YsfcReader.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace quillmere::yamaha::test
{
namespace
{
// Turns the outcome into text: "accepted" when the reader returns, otherwise the exception's
// message. Only std::runtime_error is caught, so another exception type, such as std::out_of_range
// from a bad index, escapes and fails the calling test.
std::string readError (const Bytes& bytes, bool waveformsOnly = false)
{
    try
    {
        readYsfcLibraryBytes (bytes, waveformsOnly);
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// Overwrites four bytes in big-endian order, the order of the container's integers. No size or
// offset elsewhere is adjusted, so a caller that wants a consistent file must patch the related
// fields itself.
void setU32 (Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    patchU32 (bytes, offset, value, true);
}

/** The simple library with one Element setting changed. */
Bytes withPart (TestPart part, Bytes dependencies = u32BeBytes ({ 0x10001 }))
{
    // The default dependency list holds 0x10001, the ID of the library's one waveform: 1 in the
    // upper 16 bits and 1 in the lower. A Part that doesn't play that waveform needs an empty
    // list, or the reader refuses the unused dependency.
    auto library = makeSimpleLibrary();
    library.performances[0].data = makePerformanceData ("Perf", { std::move (part) });
    library.performances[0].dependencies = std::move (dependencies);
    return library.build();
}

TestPart userPart (std::vector<TestElement> elements)
{
    TestPart part;
    part.elements = std::move (elements);
    return part;
}

/** The same file without its padding, its size field reading 0xFFFFFFFF. */
Bytes withoutPadding (Bytes file)
{
    // Both sizes must be read before the file changes, because the padding field is overwritten
    // below and the loop still needs the old value.
    const auto catalogSize = u32Be (file, 32);
    const auto padding = u32Be (file, 48);
    // The padding sits right after the catalog, which starts at byte 64. With a 48-byte catalog
    // and 81 bytes of padding, bytes 112 to 192 go.
    file.erase (file.begin() + 64 + catalogSize, file.begin() + 64 + catalogSize + padding);
    setU32 (file, 48, 0xFFFFFFFF);
    // Catalog offsets count from the start of the file, so each drops by the removed length: the
    // first block moves from 193 to 112. Without this the entries would point past their blocks.
    for (std::size_t at = 64; at < 64 + catalogSize; at += 8)
        setU32 (file, at + 4, u32Be (file, at + 4) - padding);
    return file;
}

Bytes emptyBlock (const std::string& id)
{
    // Just the 12-byte block header: the ID, a size of 4 that covers only the count field, and a
    // count of 0.
    return makeBlock (id, {}, 0);
}

// One row of the damage table. The bytes are made only when the row runs, and the expected text is
// a reader message or "accepted" for inputs just inside a limit.
struct DamageCase
{
    const char* name;
    std::function<Bytes()> make;
    std::string expected;
    bool waveformsOnly = false;
};
}

// Compares whole messages rather than only the fact of a refusal, so each row also pins which
// check fires. Changing the order of the reader's checks can therefore break rows whose input
// breaks more than one rule.
TEST (YsfcReader, RefusesDamagedContainersWithTheirMessages)
{
    const auto good = makeSimpleLibrary().build();
    // Offsets of block starts, used to reach fields inside a block: +4 is the block size, +8 the
    // entry count, and +12 the first "Entr" or "Data" tag. In an entry block, +16 is the entry
    // length, +20 the data size and +24 the data offset.
    const auto epfm = blockOffset (good, "EPFM");
    const auto ewfm = blockOffset (good, "EWFM");
    const auto dwfm = blockOffset (good, "DWFM");

    // Patches the finished file, leaving all other sizes and offsets as they were. The inner
    // lambda must copy the change, since the parameter is gone by the time the row runs.
    auto damaged = [good] (std::function<void (Bytes&)> change)
    {
        return [good, change]
        {
            auto bytes = good;
            change (bytes);
            return bytes;
        };
    };
    // Changes the model before it is built, so sizes, counts and offsets are worked out again for
    // the new content. Use this when the container should stay well formed and only its content be
    // wrong.
    auto library = [] (std::function<void (TestLibrary&)> change)
    {
        return [change]
        {
            auto lib = makeSimpleLibrary();
            change (lib);
            return lib.build();
        };
    };

    // Many rows sit right at a limit. 95 bytes fails the size check, while 96 gets as far as the
    // header, which needs 64 + 48 + 81 = 193 bytes. Padding of 0x100001 breaks the 1 MiB cap,
    // while 0x100000 passes it and then runs past the end of the file. An Element is given as
    // switch, bank and waveform number: bank 0 is a preset, 1 this library and 7 another one, so {
    // 1, 1, 2 } asks for the absent waveform 0x10002.
    const std::vector<DamageCase> cases {
        { "95 bytes", [good] { return Bytes (good.begin(), good.begin() + 95); },
          "Invalid or oversized Yamaha library (maximum 1 GiB)" },
        { "96 bytes with a valid header start", [good] { return Bytes (good.begin(), good.begin() + 96); },
          "Truncated Yamaha header" },
        { "magic", damaged ([] (Bytes& b) { b[10] = 'D'; }),
          "Not a Yamaha YSFC file (backup containers are not supported)" },
        { "version text", damaged ([] (Bytes& b) { b[17] = ','; }), "Invalid Yamaha version" },
        { "version digit", damaged ([] (Bytes& b) { b[20] = 'x'; }), "Invalid Yamaha version" },
        { "version 4.0.6", damaged ([] (Bytes& b) { b[20] = '6'; }),
          "Unsupported Yamaha version; use classic X7L/X7U, X8L/X8U or waveform import for MOTIF/MOXF/Y2L" },
        { "version 3.9.9", damaged ([] (Bytes& b) { b[16] = '3'; b[18] = '9'; b[20] = '9'; }),
          "Unsupported Yamaha version; use classic X7L/X7U, X8L/X8U or waveform import for MOTIF/MOXF/Y2L" },
        { "version 5.0.2", damaged ([] (Bytes& b) { b[16] = '5'; b[20] = '2'; }),
          "Unsupported Yamaha version; use classic X7L/X7U, X8L/X8U or waveform import for MOTIF/MOXF/Y2L" },
        { "version 4.1.0 outside waveform import", library ([] (TestLibrary& l) { l.version = "4.1.0"; }),
          "Unsupported Yamaha version; use classic X7L/X7U, X8L/X8U or waveform import for MOTIF/MOXF/Y2L" },
        { "version 1.0.2 outside waveform import", library ([] (TestLibrary& l) { l.version = "1.0.2"; }),
          "Unsupported Yamaha version; use classic X7L/X7U, X8L/X8U or waveform import for MOTIF/MOXF/Y2L" },
        { "catalog of 24 bytes", damaged ([] (Bytes& b) { setU32 (b, 32, 24); }), "Invalid Yamaha catalog" },
        { "catalog of 4104 bytes", damaged ([] (Bytes& b) { setU32 (b, 32, 4104); }), "Invalid Yamaha catalog" },
        { "catalog not a multiple of 8", damaged ([] (Bytes& b) { setU32 (b, 32, 44); }), "Invalid Yamaha catalog" },
        { "padding over 1 MiB", damaged ([] (Bytes& b) { setU32 (b, 48, 0x100001); }), "Invalid Yamaha catalog" },
        { "header past the end", damaged ([] (Bytes& b) { setU32 (b, 48, 0x100000); }), "Truncated Yamaha header" },
        { "catalog offset inside the padding", damaged ([] (Bytes& b) { setU32 (b, 68, 150); }),
          "Invalid Yamaha catalog entry" },
        { "catalog offset repeated", damaged ([] (Bytes& b) { setU32 (b, 76, u32Be (b, 68)); }),
          "Invalid Yamaha catalog entry" },
        { "catalog id differs from the block", damaged ([epfm] (Bytes& b) { b[epfm] = 'X'; }),
          "Invalid Yamaha catalog entry" },
        { "block size below 4", damaged ([epfm] (Bytes& b) { setU32 (b, epfm + 4, 3); }), "Invalid Yamaha block size" },
        { "block past the end of the file", damaged ([epfm] (Bytes& b) { setU32 (b, epfm + 4, 0x7FFFFFFF); }),
          "Yamaha field outside file" },
        { "block size wrapping 32 bits", damaged ([epfm] (Bytes& b) { setU32 (b, epfm + 4, 0xFFFFFFFC); }),
          "Yamaha field outside file" },
        { "duplicate block id",
          damaged ([dwfm] (Bytes& b)
                   {
                       // Turns DWFM into a second EWFM. The catalog must be changed too, otherwise
                       // the mismatch between catalog ID and block would be reported before the
                       // duplicate.
                       b[dwfm] = 'E';
                       // Six catalog entries of 8 bytes fill bytes 64 to 111; each is a
                       // four-letter ID followed by the block's offset, which is how the right
                       // entry is found.
                       for (std::size_t at = 64; at < 112; at += 8)
                           if (u32Be (b, at + 4) == dwfm)
                               b[at] = 'E';
                   }),
          "Duplicate Yamaha block" },
        { "overlapping blocks", damaged ([epfm] (Bytes& b) { setU32 (b, epfm + 4, u32Be (b, epfm + 4) + 4); }),
          "Overlapping or unrecognized Yamaha data" },
        { "one byte after the last block", damaged ([] (Bytes& b) { b.push_back (0); }),
          "Unexpected Yamaha trailing data" },
        { "a non-empty extra block",
          library ([] (TestLibrary& l) { l.extraBlocks.push_back ({ "EARP", makeBlock ("EARP", { 1, 2, 3, 4 }, 1) }); }),
          "Library contains additional Yamaha resources (arpeggios, curves, live sets or settings). Full dependency "
          "import is not supported; original file unchanged." },
        { "an entry block without its data block",
          [] { auto l = makeSimpleLibrary(); auto blocks = l.blocks(); blocks.pop_back();
               // The last block, DWIM, was dropped before assembly, so the catalog correctly lists
               // five blocks and only the partner of EWIM is absent.
               return assembleYsfcFile ("4.0.5", 10004, blocks); },
          "Missing Yamaha resource block" },
        { "entry counts differ", damaged ([dwfm] (Bytes& b) { setU32 (b, dwfm + 8, 2); }), "Invalid Yamaha entry count" },
        { "entry count over 32768",
          damaged ([ewfm, dwfm] (Bytes& b) { setU32 (b, ewfm + 8, 32769); setU32 (b, dwfm + 8, 32769); }),
          "Invalid Yamaha entry count" },
        { "entry tag", damaged ([ewfm] (Bytes& b) { b[ewfm + 12] = 'e'; }), "Invalid Yamaha entry" },
        { "entry shorter than its 4.0.5 header", damaged ([ewfm] (Bytes& b) { setU32 (b, ewfm + 16, 21); }),
          "Short Yamaha entry" },
        { "entry body past its block", damaged ([ewfm] (Bytes& b) { setU32 (b, ewfm + 16, 0xFFFFFFF0); }),
          "Yamaha field outside file" },
        { "data offset", damaged ([ewfm] (Bytes& b) { setU32 (b, ewfm + 24, 16); }), "Invalid Yamaha data reference" },
        { "data size", damaged ([ewfm] (Bytes& b) { setU32 (b, ewfm + 20, 7); }), "Invalid Yamaha data reference" },
        { "Data tag", damaged ([dwfm] (Bytes& b) { b[dwfm + 12] = 'd'; }), "Invalid Yamaha data reference" },
        { "title without its NUL",
          library ([] (TestLibrary& l) { l.waves[0].title = std::string (4096, 'a'); }), "Invalid Yamaha text" },
        { "dependency list of 6 bytes",
          library ([] (TestLibrary& l) { l.performances[0].dependencies = { 0, 1, 0, 1, 0, 0 }; }),
          "Invalid Yamaha dependency list" },
        { "duplicate resource id", library ([] (TestLibrary& l) { l.waves.push_back (l.waves[0]); }),
          "Duplicate Yamaha resource ID" },
        { "a Data chunk no entry uses",
          [] { auto l = makeSimpleLibrary(); auto blocks = l.blocks();
               auto& dwfmBlock = blocks[4].bytes;
               // An empty chunk: the tag and a length of 0, 8 bytes in all. The entry count stays
               // the same, so the count check still passes.
               dwfmBlock.insert (dwfmBlock.end(), { 'D', 'a', 't', 'a', 0, 0, 0, 0 });
               // The block's own size has to grow by the same 8 bytes, or they would lie outside
               // every block and fail as unrecognized data instead.
               setU32 (dwfmBlock, 4, u32Be (dwfmBlock, 4) + 8);
               return assembleYsfcFile ("4.0.5", 10004, blocks); },
          "Unreferenced Yamaha data" },
        { "metadata without image",
          [] { auto l = makeSimpleLibrary(); auto blocks = l.blocks();
               // Both image blocks stay present with a count of 0, so the block and count checks
               // pass and the waveform metadata is left without its audio.
               blocks[2].bytes = makeBlock ("EWIM", {}, 0); blocks[5].bytes = makeBlock ("DWIM", {}, 0);
               return assembleYsfcFile ("4.0.5", 10004, blocks); },
          "Missing waveform audio" },
        { "waveform with dependencies",
          library ([] (TestLibrary& l) { l.waves[0].imageDependencies = u32BeBytes ({ 0x10001 }); }),
          "Unsupported waveform dependency" },
        { "no Performances", library ([] (TestLibrary& l) { l.performances.clear(); }),
          "Use 1-128 Performances per library" },
        { "no user waveforms in waveform import", library ([] (TestLibrary& l) { l.waves.clear(); }),
          "No user waveform samples in this file", true },
        { "Part count 0", [] { auto l = makeSimpleLibrary(); l.performances[0].data = makePerformanceData ("P", {});
                               // The dependency list is emptied as well, since with no Parts
                               // nothing could use the waveform it names.
                               l.performances[0].dependencies = {}; return l.build(); },
          "Invalid Performance Part count" },
        { "Part count 17", [] { auto l = makeSimpleLibrary();
                                l.performances[0].data = makePerformanceData ("P", std::vector<TestPart> (17));
                                l.performances[0].dependencies = {}; return l.build(); },
          "Invalid Performance Part count" },
        { "73 Elements with engine 0", [] { TestPart p; p.elementCount = 73; return withPart (p, {}); },
          "Unsupported Yamaha engine/Element layout" },
        { "73 Elements with engine 1", [] { TestPart p; p.engine = 1; p.elementCount = 73; return withPart (p, {}); },
          "accepted" },
        { "engine 3", [] { TestPart p; p.engine = 3; return withPart (p, {}); },
          "Unsupported Yamaha engine/Element layout" },
        { "FM with 8 operators", [] { TestPart p; p.engine = 2; p.elementCount = 8; return withPart (p, {}); },
          "accepted" },
        { "FM with 9 operators", [] { TestPart p; p.engine = 2; p.elementCount = 9; return withPart (p, {}); },
          "Invalid FM operator count" },
        { "Element of 150 bytes", [] { TestPart p; p.elementLength = 150; return withPart (p, {}); },
          "Unsupported Yamaha Element layout" },
        { "Element switch 2", [] { return withPart (userPart ({ { 2, 1, 1 } })); }, "Invalid Element switch" },
        { "switched-off Element of another library", [] { return withPart (userPart ({ { 0, 7, 1 } }), {}); },
          "accepted" },
        { "switched-on Element of another library", [] { return withPart (userPart ({ { 1, 7, 1 } }), {}); },
          "Performance references external library samples; save a self-contained Library first" },
        { "Element playing a missing waveform", [] { return withPart (userPart ({ { 1, 1, 2 } })); },
          "Performance references missing samples" },
        { "dependency no Element uses", [] { return withPart (userPart ({ { 1, 0, 0 } })); },
          "Performance has unsupported/missing dependencies" },
        { "used waveform not listed", [] { return withPart (userPart ({ { 1, 1, 1 } }), {}); },
          "Performance has unsupported/missing dependencies" },
        { "used waveform listed twice", [] { return withPart (userPart ({ { 1, 1, 1 } }), u32BeBytes ({ 0x10001, 0x10001 })); },
          "accepted" },
        { "Performance data cut inside an Element",
          [] { auto l = makeSimpleLibrary(); l.performances[0].data.resize (200); return l.build(); },
          "Yamaha field outside file" },
        { "Performance data cut at the Part count",
          [] { auto l = makeSimpleLibrary(); l.performances[0].data.resize (72); return l.build(); },
          "Truncated input" },
    };

    // EXPECT_EQ lets the table run on after a mismatch, and the case name tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ (readError (c.make(), c.waveformsOnly), c.expected) << c.name;
}

// Covers the versions accepted for a full library and those accepted only with waveformsOnly set,
// then cuts entry headers one byte short to pin the header length of each version group.
TEST (YsfcReader, AcceptsEveryVersionWithItsEntryHeader)
{
    for (const char* version : { "4.0.0", "4.0.1", "4.0.2", "4.0.3", "4.0.4", "4.0.5", "5.0.0", "5.0.1" })
    {
        auto lib = makeSimpleLibrary();
        lib.version = version;
        const auto file = readYsfcLibraryBytes (lib.build(), false);
        EXPECT_EQ (file.versionText, version);
        ASSERT_EQ (file.performances.size(), 1u) << version;
        EXPECT_EQ (file.performances[0].entry.title, "256:Perf") << version;
    }
    for (const char* version : { "1.0.1", "1.0.2", "1.0.3", "4.1.0" })
    {
        auto lib = makeSimpleLibrary();
        lib.version = version;
        // The name is a separate string stored after the title, so reading it back shows that the
        // longer or shorter entry header was skipped correctly.
        lib.waves[0].name = "Name";
        const auto file = readYsfcLibraryBytes (lib.build(), true);
        ASSERT_EQ (file.waves.size(), 1u) << version;
        EXPECT_TRUE (file.performances.empty());
        EXPECT_EQ (file.waves.begin()->second->metadata.name, "Name") << version;
    }

    // An entry header one byte short of its version's length is refused.
    const std::vector<std::pair<std::string, std::uint32_t>> headerLengths { { "4.0.2", 18 }, { "4.0.3", 22 } };
    // The header grew between these two versions: 18 bytes up to 4.0.2 and 22 from 4.0.3, the
    // extra four being the entry number. Lengths of 17 and 21 must therefore fail.
    for (const auto& [version, length] : headerLengths)
    {
        auto lib = makeSimpleLibrary();
        lib.version = version;
        auto bytes = lib.build();
        setU32 (bytes, blockOffset (bytes, "EWFM") + 16, length - 1);
        EXPECT_EQ (readError (bytes), "Short Yamaha entry") << version;
    }
    auto lib410 = makeSimpleLibrary();
    lib410.version = "4.1.0";
    auto bytes410 = lib410.build();
    // A length of 26 is still too short here, so a 4.1.0 entry header takes at least 27 bytes.
    setU32 (bytes410, blockOffset (bytes410, "EWFM") + 16, 26);
    EXPECT_EQ (readError (bytes410, true), "Short Yamaha entry");
}

// Checks what the parsed model keeps, using a Part with one preset Element, two switched-on user
// Elements and a switched-off one between them.
TEST (YsfcReader, ReadsTheLibraryModel)
{
    auto lib = makeSimpleLibrary();
    lib.performances[0].data = makePerformanceData (
        "Perf", { userPart ({ { 1, 0, 0 }, { 1, 1, 1 }, { 0, 1, 1 }, { 1, 1, 1 } }) });
    // An extra block is tolerated in a full library import as long as it has no entries; the
    // damage table covers the refused, non-empty kind.
    lib.extraBlocks.push_back ({ "ELST", emptyBlock ("ELST") });
    const auto file = readYsfcLibraryBytes (lib.build(), false);

    EXPECT_EQ (file.version, 405);
    ASSERT_EQ (file.waves.size(), 1u);
    const auto& wave = file.waves.at (0x10001);
    EXPECT_EQ (wave->metadata.title, "256:Wave");
    EXPECT_EQ (wave->metadata.data, lib.waves[0].metadata);
    EXPECT_EQ (wave->image.data, lib.waves[0].image);

    const auto& p = file.performances.at (0);
    EXPECT_EQ (p.entry.resourceId, 0x3F2000u);
    EXPECT_EQ (p.entry.name, "Perf");
    EXPECT_EQ (p.entry.dependencies, std::vector<std::uint32_t> { 0x10001 });
    EXPECT_EQ (p.entry.header.size(), 22u);
    EXPECT_EQ (p.entry.header[15], 2) << "attribute bytes are kept";
    // Bytes 18 to 21 hold the entry number in this version. The reader returns them as zero, while
    // the attribute bytes before them survive.
    EXPECT_EQ (u32Be (p.entry.header, 18), 0u) << "the entry number is not kept";
    EXPECT_EQ (p.partCount, 1u);
    EXPECT_EQ (p.presetElementCount, 1u);
    // The switched-off Element is in neither count, so four Elements give one preset and two user
    // offsets.
    ASSERT_EQ (p.userElementOffsets.size(), 2u);
    // Each offset points at the Element's switch byte within the Performance data, which reads 1
    // for an Element that is on.
    EXPECT_EQ (p.entry.data[p.userElementOffsets[0]], 1);
    // The two user Elements have the switched-off one between them, so they are two strides apart.
    // A stride is a 4-byte length plus 149 bytes of Element, giving 306.
    EXPECT_EQ (p.userElementOffsets[1] - p.userElementOffsets[0], 2u * (4 + 149));
    EXPECT_EQ (p.waves.at (0x10001), wave) << "waveforms are shared, not copied";
}

TEST (YsfcReader, AcceptsCatalogInAnyOrderAndUnpaddedFiles)
{
    auto bytes = makeSimpleLibrary().build();
    // Swap the first and last catalog entries.
    Bytes first (bytes.begin() + 64, bytes.begin() + 72);
    // Whole 8-byte entries change places, the first at 64 and the last at 104, so each ID keeps
    // its own offset and only the order differs.
    std::copy (bytes.begin() + 104, bytes.begin() + 112, bytes.begin() + 64);
    std::copy (first.begin(), first.end(), bytes.begin() + 104);
    EXPECT_EQ (readError (bytes), "accepted");

    // A padding field of 0xFFFFFFFF is accepted as no padding, although as a plain number it would
    // exceed the 1 MiB cap.
    EXPECT_EQ (readError (withoutPadding (makeSimpleLibrary().build())), "accepted");

    auto extra = makeSimpleLibrary();
    extra.extraBlocks.push_back ({ "EARP", makeBlock ("EARP", { 1, 2, 3, 4 }, 1) });
    EXPECT_EQ (readError (extra.build(), true), "accepted") << "waveform import tolerates other resources";
}

TEST (YsfcReader, LoadsFromDiskWithItsOwnMessages)
{
    ScratchFolder folder;
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception.
    // If nothing is thrown, the outer check fails.
    EXPECT_THROW (
        {
            try { readYsfcLibrary (folder / "missing.X7L", false); }
            catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Cannot open Yamaha library"); throw; }
        },
        std::runtime_error);
    // A folder in place of a file must give the same message as a missing file.
    EXPECT_THROW (
        {
            try { readYsfcLibrary (folder.path(), false); }
            catch (const std::runtime_error& e) { EXPECT_STREQ (e.what(), "Cannot open Yamaha library"); throw; }
        },
        std::runtime_error);
    writeFileBytes (folder / "a.X7L", makeSimpleLibrary().build());
    EXPECT_EQ (readYsfcLibrary (folder / "a.X7L", false).performances.size(), 1u);
}
}

namespace quillmere::yamaha::test
{
// Damages a valid file at random and requires that the reader either accepts it or throws
// std::runtime_error. Any other exception escapes the catch and fails the test.
TEST (YsfcReader, RandomDamageIsRefusedWithoutCrashing)
{
    const auto good = makeSimpleLibrary().build();
    // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::uint32_t seed = 12345;
    // Relies on unsigned arithmetic wrapping at 32 bits. The low 8 bits are dropped because in a
    // generator of this kind they repeat after short cycles.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    int refused = 0;
    for (int round = 0; round < 3000; ++round)
    {
        auto bytes = good;
        // One to three writes per round. Two may hit the same byte, or write the value already
        // there, so a round can leave the file valid.
        const auto changes = 1 + next() % 3;
        for (std::uint32_t i = 0; i < changes; ++i)
            bytes[next() % bytes.size()] = std::uint8_t (next());
        for (const bool waveformsOnly : { false, true })
        {
            try { readYsfcLibraryBytes (bytes, waveformsOnly); }
            catch (const std::runtime_error&) { ++refused; }
        }
    }
    // Only shows that the damage reached the checks at all; the count isn't pinned, since some
    // damaged files are rightly accepted.
    EXPECT_GT (refused, 0);
}
}
