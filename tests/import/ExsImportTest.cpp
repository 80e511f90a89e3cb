/*
 * Runs the EXS import against instruments that ExsWriter assembles chunk by chunk in memory. Chunk
 * tests hand the bytes straight to readExsChunks, lookup tests pass a sample chunk on to
 * resolveExsSample, and whole imports write the bytes to Kit.exs beside real audio and call
 * importExs. Accepted instruments are flattened to text by describe and compared line by line,
 * while refused ones are compared by their exact message through errorMessageOf. A writer meant to
 * get past the chunk list has to call header() first, because a list that starts with another
 * chunk is refused.
 */
#include "import/ExsImport.h"

#include "core/AudioFileLoading.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ExsWriter.h"
#include "tests/support/ImportFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;

using test::ExsGroupSpec;
using test::ExsWriter;
using test::ExsZoneSpec;

/** An instrument folder "Kit/" with a 1000-frame mono WAV "Pad C3.wav" beside "Kit.exs". */
struct ExsFolder
{
    // Members are initialised in declaration order: folder is built from root, and exs from
    // folder. Reordering them would use a path before it is constructed.
    test::TempFolder root;
    fs::path folder = root / "Kit";
    fs::path exs = folder / "Kit.exs";

    ExsFolder()
    {
        fs::create_directory (folder);
        writeAudio (folder / "Pad C3.wav");
    }

    // Creates missing parent folders, so a test can name a nested place such as
    // Samples/Kit/Pad.wav directly. The bounds cases count on the 1000 frames: a zone end of 1001
    // is refused, and an end of 0 becomes 1000.
    static void writeAudio (const fs::path& path)
    {
        fs::create_directories (path.parent_path());
        test::writeWav (path, 1, 1000, 44100.0, 16, [] (int, int64_t i) { return 0.002f * (float) (i % 40); });
    }

    // Reuses the one Kit.exs path, so a single kit can serve a whole table of cases. An import
    // that succeeds comes back as "<no error>".
    std::string failure (const ExsWriter& writer) const
    {
        return errorMessageOf ([&] { importExs (writer.write (exs)); });
    }
};

// Flattens the first performance to one line per sample, so a single vector comparison checks
// count, order and values together.
std::vector<std::string> describe (const BrumeLibrary& library)
{
    std::vector<std::string> lines;
    for (const auto& s : library.performances.at (0).samples)
    {
        // Each sample must carry a mapping, because the optional is dereferenced here.
        const auto& m = *s.state.mapping;
        char line[256];
        // Six decimals round the gain, so the expected text needs no exact double: -6 dB is
        // 10^(-6/20) = 0.5011872..., printed as 0.501187.
        std::snprintf (line, sizeof (line), "%s root %d keys %d-%d vel %d-%d loop %d [%lld %lld %lld %lld] gain %.6f",
                       s.state.name.c_str(), m.root, m.lowKey, m.highKey, m.lowVelocity, m.highVelocity,
                       (int) s.state.hasLoop, (long long) s.state.loop.start, (long long) s.state.loop.loopStart,
                       (long long) s.state.loop.loopEnd, (long long) s.state.loop.end, s.state.normalize.gain);
        lines.push_back (line);
    }
    return lines;
}

// Two zones share one sample. The first sets its bounds, loop, volume and group explicitly; the
// second relies on the fallbacks for a zero end, a disabled loop and an unknown group.
ExsWriter typicalInstrument (bool bigEndian)
{
    ExsZoneSpec looped;
    looped.loopOn = true;
    looped.start = 10;
    looped.end = 990;
    looped.loopStart = 100;
    looped.loopEnd = 900;
    looped.volume = -6;
    looped.flags = 0x08;
    looped.lowVelocity = 1;
    looped.highVelocity = 90;
    // Group 7 below spans velocities 64-100. Together with the zone's own 1-90 only the overlap
    // 64-90 may remain.
    looped.group = 7;

    ExsZoneSpec plain;          // sample end 0: to the end of the audio; loop off
    plain.root = 64;
    plain.lowKey = 64;
    plain.highKey = 64;
    plain.flags = 0x02;         // fixed pitch on its one key
    plain.start = 20;
    plain.loopStart = 5;        // ignored with the loop off
    plain.loopEnd = 6;
    plain.group = 99;           // names no group

    ExsWriter w (bigEndian);
    // The stored folder is not where the WAV lies, so the import has to fall back to the file
    // beside Kit.exs.
    w.header().group ({ 7, 64, 100, {}, 100 }).sample ("/Users/someone/Samples", "Pad C3.wav").zone (looped).zone (plain);
    return w;
}
}

TEST (ExsImport, BothByteOrdersImportAlike)
{
    ExsFolder kit;
    // In the second line the end of 0 has become 1000, and the loop points 5 and 6 have given way
    // to the zone's own start and end, hence [20 20 1000 1000]. Velocity stays 0-127 because group
    // 99 does not exist and so narrows nothing.
    const std::vector<std::string> expected {
        "Pad C3_Z1 root 60 keys 48-72 vel 64-90 loop 1 [10 100 900 990] gain 0.501187",
        "Pad C3_Z2 root 64 keys 64-64 vel 0-127 loop 0 [20 20 1000 1000] gain 1.000000",
    };
    for (const bool bigEndian : { false, true })
    {
        const auto library = importExs (typicalInstrument (bigEndian).write (kit.exs));
        EXPECT_EQ (library.name, "Kit");
        EXPECT_EQ (library.performances.at (0).name, "Kit");
        EXPECT_EQ (describe (library), expected) << (bigEndian ? "big-endian" : "little-endian");
        EXPECT_EQ (library.performances[0].importNotes,
                   "Logic EXS samples, key/velocity zones and loop points imported. Sampler effects, envelopes, "
                   "tuning, pan and loop fades are not transferred.");
        const auto& first = library.performances[0].samples[0];
        EXPECT_EQ (first.sha256, computeFileFingerprint (kit.folder / "Pad C3.wav"));
        // The imported media sits two folders below the library's working folder, not in the kit.
        // The fingerprint check above shows that its content still matches the source WAV.
        EXPECT_EQ (first.media.parent_path().parent_path().parent_path(), library.workingFolder());
        EXPECT_TRUE (first.state.trim);
        EXPECT_TRUE (library.performances[0].samples[1].state.trim) << "20..1000 is trimmed at the front";
    }
}

TEST (ExsImport, ChunkSizesKeepTheirFifteenBitRule)
{
    for (const bool bigEndian : { false, true })
    {
        ExsWriter w (bigEndian);
        // With bit 0x80 set in the type, only the low fifteen bits of the size count: 0x00010010 &
        // 0x7fff = 0x10, which is the 16 bytes present. The bit is also removed from the reported
        // type, so 0x85 reads as 5.
        w.header().chunk (0x85, 1, "Short", std::string (16, 'x'), 0x00010010u);
        const auto chunks = readExsChunks (w.data());
        ASSERT_EQ (chunks.size(), 2u);
        EXPECT_EQ (chunks[1].type, 5);
        EXPECT_EQ (chunks[1].id, 1u);
        EXPECT_EQ (chunks[1].data.size(), 16u);
        EXPECT_EQ (chunks[1].bigEndian, bigEndian);
        // The explicit length 6 keeps the NUL in the comparison: chunk names are returned with
        // their padding, not cut at the first NUL.
        EXPECT_EQ (chunks[1].name.substr (0, 6), std::string ("Short\0", 6));

        ExsWriter without (bigEndian);
        // Without the 0x80 bit the same size is taken in full, as 65552 bytes, and only 16 follow.
        without.header().chunk (0x05, 1, "Long", std::string (16, 'x'), 0x00010010u);
        EXPECT_EQ (errorMessageOf ([&] { readExsChunks (without.data()); }), "Truncated EXS chunk data.");
    }

    // Each chunk has its own byte order.
    ExsWriter little (false), big (true);
    little.header();
    // The id has four different bytes, so reading it in the first chunk's order would give
    // 0x04030201 instead.
    big.chunk (5, 0x01020304, "Big", "");
    const auto chunks = readExsChunks (little.data() + big.data());
    EXPECT_EQ (chunks.at (1).id, 0x01020304u);
}

TEST (ExsImport, ChunkListRefusals)
{
    const auto failure = [] (const std::string& bytes) { return errorMessageOf ([&] { readExsChunks (bytes); }); };
    ExsWriter w (false);
    w.header();
    // Leftover bytes too few for a chunk header are an error, even when they are all zero; they
    // are not skipped as padding.
    EXPECT_EQ (failure (w.data() + std::string (83, '\0')), "Truncated EXS chunk header.");

    ExsWriter foreign (false);
    foreign.chunk (0, 0, "Instrument", "", std::nullopt, "RIFF");
    EXPECT_EQ (failure (foreign.data()), "Unsupported EXS instrument header.");

    ExsWriter zoneFirst (true);
    // A well-formed chunk of another type in first place gets the same message as no chunk at all.
    zoneFirst.zone ({});
    EXPECT_EQ (failure (zoneFirst.data()), "EXS instrument header is missing.");
    EXPECT_EQ (failure (""), "EXS instrument header is missing.");

    ExsWriter many (false);
    many.header();
    // The header counts towards the limit: with these 8191 chunks the list holds exactly 8192 and
    // passes, and one more is refused.
    for (int i = 1; i < 8192; ++i)
        many.chunk (7, (uint32_t) i, "", "");
    EXPECT_EQ (readExsChunks (many.data()).size(), 8192u);
    many.chunk (7, 0, "", "");
    EXPECT_EQ (failure (many.data()), "EXS instrument contains too many chunks.");
}

TEST (ExsImport, ZoneAndGroupRefusals)
{
    ExsFolder kit;
    using Build = std::function<void (ExsWriter&)>;
    // The table's lambdas capture this by reference, so it has to stay alive until the last case
    // has run.
    const auto withSample = [] (ExsWriter& w) { w.header().sample ("", "Pad C3.wav"); };
    // Sizes sit just under a limit where one applies: a group of 84 bytes fails while 85 passes
    // below. The fixed-pitch case covers a single key, 61, yet is refused because the default root
    // is 60; typicalInstrument's zone with root and key both 64 is accepted. An empty file name is
    // an error only if the chunk name is empty too. In "Pad\x80-C3.wav" the dash ends the hex
    // escape, which would otherwise swallow the C as another digit.
    const struct
    {
        const char* what;
        Build build;
        std::string message;
    } cases[] = {
        { "short group", [&] (ExsWriter& w) { withSample (w); w.group ({ 1, 0, 127, {}, 84 }); }, "Invalid EXS group definition." },
        { "same group id", [&] (ExsWriter& w) { withSample (w); w.group ({ 1 }).group ({ 1 }); }, "Invalid EXS group definition." },
        { "short zone", [&] (ExsWriter& w) { ExsZoneSpec z; z.size = 95; withSample (w); w.zone (z); }, "Truncated EXS zone." },
        { "no such sample", [&] (ExsWriter& w) { ExsZoneSpec z; z.sample = 1; withSample (w); w.zone (z); }, "EXS zone refers to a missing sample." },
        { "reverse", [&] (ExsWriter& w) { ExsZoneSpec z; z.flags = 0x04; withSample (w); w.zone (z); }, "Reverse playback in EXS zones is not supported." },
        { "backward loop", [&] (ExsWriter& w) { ExsZoneSpec z; z.loopOn = true; z.loopStart = 1; z.loopEnd = 900; z.loopDirection = 1; withSample (w); w.zone (z); }, "Only forward EXS loops are supported." },
        { "fixed pitch over keys", [&] (ExsWriter& w) { ExsZoneSpec z; z.flags = 0x02; z.lowKey = z.highKey = 61; withSample (w); w.zone (z); }, "EXS zone disables pitch tracking across multiple keys." },
        { "key above 127", [&] (ExsWriter& w) { ExsZoneSpec z; z.highKey = 200; withSample (w); w.zone (z); }, "Invalid key or velocity range in Pad C3.wav" },
        { "end beyond the audio", [&] (ExsWriter& w) { ExsZoneSpec z; z.end = 1001; withSample (w); w.zone (z); }, "Invalid sample or loop bounds in Pad C3.wav" },
        { "no zones", [&] (ExsWriter& w) { withSample (w); }, "No sample zones in the EXS instrument." },
        { "sample reference too short", [&] (ExsWriter& w) { w.header().sample ("", "Pad C3.wav", 335).zone ({}); }, "Truncated EXS sample reference." },
        { "sample missing", [&] (ExsWriter& w) { w.header().sample ("", "Gone.aif").zone ({}); },
          "EXS sample missing: Gone.aif. Save a copy with audio data in Logic, then open that copy." },
        { "no name at all", [&] (ExsWriter& w) { w.header().sample ("", "", 600, "").zone ({}); }, "EXS sample name is missing." },
        { "name not UTF-8", [&] (ExsWriter& w) { w.header().sample ("", "Pad\x80-C3.wav").zone ({}); }, "EXS sample name is not UTF-8 text." },
    };
    for (const auto& c : cases)
    {
        ExsWriter w (false);
        c.build (w);
        EXPECT_EQ (kit.failure (w), c.message) << c.what;
    }

    // Each pair is a byte offset in the group data and the value put there. Offset 84 is the last
    // byte of an 85-byte group, so the size must stay at 85 for that mark to fit.
    for (const auto& mark : std::vector<std::pair<size_t, uint8_t>> { { 3, 0x10 }, { 3, 0x80 }, { 7, 1 }, { 73, 1 }, { 84, 1 } })
    {
        ExsWriter w (true);
        ExsZoneSpec z;
        z.group = 3;
        withSample (w);
        w.group ({ 3, 0, 127, { mark }, 85 }).zone (z);
        EXPECT_EQ (kit.failure (w), "EXS group uses conditional, muted or release-trigger playback.") << mark.first;
    }
    ExsWriter harmless (true);
    ExsZoneSpec z;
    z.group = 3;
    withSample (harmless);
    // 0x6f sets every bit of byte 3 except 0x10 and 0x80, the two refused above, so this proves
    // that the other six bits are ignored.
    harmless.group ({ 3, 0, 127, { { 3, 0x6f } }, 85 }).zone (z);
    EXPECT_EQ (kit.failure (harmless), "<no error>");
}

TEST (ExsImport, SamplesAreFoundInTheUsualPlaces)
{
    ExsFolder kit;
    fs::remove (kit.folder / "Pad C3.wav");
    const auto inKit = [&] (const fs::path& relative) { return kit.folder / relative; };
    const auto aboveKit = [&] (const fs::path& relative) { return kit.root.path() / relative; };
    // Listed in search order, which both loops below depend on. Only the last part of the stored
    // file name is used, so "some/where" appears in none of the places.
    const std::vector<fs::path> places {
        inKit ("Stored/Pad.wav"),
        inKit ("Pad.wav"),
        inKit ("Samples/Pad.wav"),
        inKit ("Samples/Kit/Pad.wav"),
        inKit ("Kit/Pad.wav"),
        aboveKit ("Samples/Kit/Kit/Pad.wav"),
        aboveKit ("Samples/Kit/Pad.wav"),
    };
    ExsWriter w (false);
    w.header().sample ("Stored", "some/where/Pad.wav");
    const auto chunks = readExsChunks (w.data());

    // Each place is found on its own, and an earlier place wins over a later one.
    for (size_t i = places.size(); i-- > 0;)
    {
        ExsFolder::writeAudio (places[i]);
        EXPECT_EQ (resolveExsSample (kit.exs, chunks.at (1)), places[i]) << i;
    }
    // Walks the other way: removing the winner must hand the search to the next place, until none
    // is left and the lookup fails.
    for (const auto& place : places)
    {
        EXPECT_EQ (resolveExsSample (kit.exs, chunks.at (1)), place);
        fs::remove (place);
    }
    EXPECT_EQ (errorMessageOf ([&] { resolveExsSample (kit.exs, chunks.at (1)); }),
               "EXS sample missing: Pad.wav. Save a copy with audio data in Logic, then open that copy.");

    // A stored folder that is not UTF-8 names no folder here, and the other places are searched.
    ExsFolder::writeAudio (inKit ("Pad.wav"));
    ExsWriter latin1 (false);
    latin1.header().sample ("Pi\xe0no", "Pad.wav");
    EXPECT_EQ (resolveExsSample (kit.exs, readExsChunks (latin1.data()).at (1)), inKit ("Pad.wav"));
    fs::remove (inKit ("Pad.wav"));

    // An absolute stored folder is used as it is; the chunk name stands in for a missing file name.
    ExsFolder::writeAudio (kit.root / "Elsewhere" / "Chunk name.wav");
    ExsWriter absolute (true);
    // 336 bytes is one more than the sample reference refused as truncated in
    // ZoneAndGroupRefusals.
    absolute.header().sample ((kit.root / "Elsewhere").string(), "", 336);
    EXPECT_EQ (resolveExsSample (kit.exs, readExsChunks (absolute.data()).at (1)), kit.root / "Elsewhere" / "Chunk name.wav");

    // A folder or pipe named like the sample is not it.
    fs::create_directories (kit.folder / "Chunk name.wav");
    EXPECT_EQ (resolveExsSample (kit.exs, readExsChunks (absolute.data()).at (1)), kit.root / "Elsewhere" / "Chunk name.wav");
}

TEST (ExsImport, AtMost1024Zones)
{
    ExsFolder kit;
    ExsWriter w (false);
    w.header().sample ("", "Pad C3.wav");
    // Identical zones over the same keys are allowed; only their number matters. Names count from
    // 1, so the zone at index 1023 ends in _Z1024.
    for (int i = 0; i < 1024; ++i)
        w.zone ({});
    const auto library = importExs (w.write (kit.exs));
    EXPECT_EQ (library.performances.at (0).samples.size(), 1024u);
    EXPECT_EQ (library.performances[0].samples.back().state.name, "Pad C3_Z1024");
    w.zone ({});
    EXPECT_EQ (kit.failure (w), "EXS import supports up to 1024 zones.");
}

TEST (ExsImport, RefusedInstrumentLeavesNothing)
{
    ExsFolder kit;
    const auto temporary = kit.root / "tmp";
    fs::create_directory (temporary);
    // Sends temporary files to an empty folder inside the kit's root, so whatever a failed import
    // leaves behind shows up in treeOf.
    test::ScopedTemporaryFolder redirect (temporary);

    ExsZoneSpec reverse;
    reverse.flags = 0x04;
    ExsWriter w (false);
    // Two acceptable zones come before the reversed one, so anything already prepared for them
    // would have to be cleaned up when the third is refused.
    w.header().sample ("", "Pad C3.wav").zone ({}).zone ({}).zone (reverse);
    EXPECT_EQ (kit.failure (w), "Reverse playback in EXS zones is not supported.");
    EXPECT_TRUE (test::treeOf (temporary).empty());

    EXPECT_EQ (errorMessageOf ([&] { importExs (kit.folder / "missing.exs"); }),
               "Cannot read instrument, or instrument file exceeds 16 MiB.");
    EXPECT_TRUE (test::treeOf (temporary).empty());
}
}
