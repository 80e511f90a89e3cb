/*
 * Writes SoundFont banks to a temporary folder, parses them back with a small RIFF reader, and
 * compares the result with expected records, generators and 24-bit sample points. Source files are
 * written from a known signal, loaded as export items and given their loop, mapping and envelope
 * state before the writer runs. The reader splits the file into lists and chunks first, and its
 * accessors then decode single records from those chunks, so framing errors show up before content
 * errors. Expected audio comes from preparing the same items again, which ties the comparison to
 * the writer's conversion and layout. The remaining tests hold the limits: the shortest sample and
 * loop, invalid envelopes, cancellation, and the index sizes of the format.
 */
#include "export/SoundFontWriter.h"

#include "export/ExportBytes.h"
#include "export/ExportSamplePreparation.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace quillmere
{
namespace
{
using test::errorMessageOf;

// Reads four bytes with the lowest first, so 05 04 03 00 gives 0x00030405. The checked access
// throws on a truncated file instead of reading past its end.
uint32_t u32 (const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char> (s.at (at + static_cast<size_t> (i)));
    // The cast to unsigned char in the loop matters where char is signed: a byte of 0xff would
    // otherwise extend to all ones and overwrite the higher bytes.
    return v;
}
uint16_t u16 (const std::string& s, size_t at)
{
    return static_cast<uint16_t> (static_cast<unsigned char> (s.at (at)) | (static_cast<unsigned char> (s.at (at + 1)) << 8));
}
// Reinterprets the 16 bits as signed: bytes 0c fe read as 0xfe0c, which is -500.
int16_t i16 (const std::string& s, size_t at) { return static_cast<int16_t> (u16 (s, at)); }

/** A bank as its chunks: every list's sub-chunks in order, checked for their
    RIFF framing on the way. */
struct Bank
{
    std::string bytes;
    std::vector<std::string> lists;                                    // list types in order
    // The inner container is a vector of pairs because the order of chunks is part of what is
    // tested; a map keyed by id would sort it away.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> chunks; // list type -> (id, data)

    // Returns a reference into this bank, so the bank must outlive it. A missing list throws from
    // the map lookup and a missing chunk throws here, either of which fails the test.
    const std::string& chunk (const std::string& list, const std::string& id) const
    {
        for (const auto& [name, data] : chunks.at (list))
            if (name == id)
                return data;
        throw std::runtime_error ("no chunk " + id);
    }

    std::vector<std::string> ids (const std::string& list) const
    {
        std::vector<std::string> result;
        for (const auto& entry : chunks.at (list))
            result.push_back (entry.first);
        return result;
    }

    // Positions are absolute sample points in the shared pool, not offsets from the sample's own
    // start. Types are 1 for mono, 2 for right and 4 for left; link is the index of the other
    // channel's header.
    struct Header
    {
        std::string name;
        uint32_t start, end, loopStart, loopEnd, rate;
        int root, link, type;
    };

    Header header (size_t index) const
    {
        const auto& s = chunk ("pdta", "shdr");
        const auto at = index * 46;
        // Going through c_str() cuts the fixed 20-byte name at its first zero, so the last
        // character of the string is the last visible one. The byte at offset 41 is not read.
        return { s.substr (at, 20).c_str(), u32 (s, at + 20), u32 (s, at + 24), u32 (s, at + 28), u32 (s, at + 32),
                 u32 (s, at + 36), static_cast<unsigned char> (s[at + 40]), u16 (s, at + 42), u16 (s, at + 44) };
    }

    /** The generators of zone z as (operator, amount). */
    std::vector<std::pair<int, int>> generators (size_t zone) const
    {
        const auto& bags = chunk ("pdta", "ibag");
        const auto& gens = chunk ("pdta", "igen");
        std::vector<std::pair<int, int>> result;
        // A zone stores only its first generator index; it ends where the next bag begins. With
        // indexes 0 and 12 in the first two bags, zone 0 is generators 0 to 11. The last zone
        // therefore depends on the terminal bag.
        for (size_t g = u16 (bags, zone * 4); g < u16 (bags, zone * 4 + 4); ++g)
            result.emplace_back (u16 (gens, g * 4), i16 (gens, g * 4 + 2));
        return result;
    }

    int generator (size_t zone, int op) const
    {
        for (const auto& [o, amount] : generators (zone))
            if (o == op)
                return amount;
        // Amounts are 16 bits wide, so this value can't be a stored amount and marks an absent
        // generator.
        return INT32_MIN;
    }

    /** The 24-bit value of sample point p. */
    int32_t point (uint32_t p) const
    {
        const auto& smpl = chunk ("sdta", "smpl");
        const auto& sm24 = chunk ("sdta", "sm24");
        // The upper 16 bits carry the sign; multiplying by 256 leaves the low byte zero for the OR
        // to fill. For -1 the parts are -1 and 255: -256 | 255 gives -1 again.
        return (static_cast<int32_t> (i16 (smpl, 2 * size_t { p })) * 256) | static_cast<unsigned char> (sm24.at (p));
    }
};

// Framing is checked with non-fatal expectations, so a test continues with whatever was read and
// can report content differences as well.
Bank readBank (const std::filesystem::path& path)
{
    Bank bank;
    const auto raw = test::readAllBytes (path);
    bank.bytes.assign (raw.begin(), raw.end());
    const auto& b = bank.bytes;
    EXPECT_EQ (b.substr (0, 4), "RIFF");
    // The RIFF size leaves out its own eight bytes of id and size.
    EXPECT_EQ (u32 (b, 4) + 8u, b.size());
    EXPECT_EQ (b.substr (8, 4), "sfbk");

    size_t at = 12;
    while (at + 12 <= b.size())
    {
        EXPECT_EQ (b.substr (at, 4), "LIST");
        const auto size = u32 (b, at + 4);
        const auto type = b.substr (at + 8, 4);
        bank.lists.push_back (type);
        auto& list = bank.chunks[type];
        size_t inner = at + 12;
        // A list's size counts its four-byte type, so the end lies eight bytes after the start
        // plus the size, while the first chunk begins at twelve.
        const auto end = at + 8 + size;
        while (inner + 8 <= end)
        {
            const auto chunkSize = u32 (b, inner + 4);
            list.emplace_back (b.substr (inner, 4), b.substr (inner + 8, chunkSize));
            // The pad byte after odd data isn't part of the chunk's size: three bytes of data take
            // 8 + 3 + 1 = 12 bytes in the file.
            inner += 8 + chunkSize + (chunkSize % 2);
        }
        // Fails if the last chunk runs past its list or if fewer than eight stray bytes remain
        // after it.
        EXPECT_EQ (inner, end) << type;
        at = end + (size % 2);
    }
    EXPECT_EQ (at, b.size());
    return bank;
}

// The channels differ in both level and sign, so swapped or duplicated channels can't compare
// equal.
float tone (int channel, int64_t i)
{
    return static_cast<float> ((channel == 0 ? 0.5 : -0.25) * std::sin (0.01 * static_cast<double> (i)));
}

ExportItem itemOf (const std::filesystem::path& path, int channels, int64_t frames,
                   const juce::StringPairArray& metadata = {})
{
    test::writeFloatWav (path, channels, frames, 44100.0, tone, metadata);
    return test::loadedExportItem (path);
}

// Scales by 2^23 and rounds to the nearest step. The clamp works on the wide integer before
// narrowing: 1.0 becomes 8388608 and is held at 8388607.
int32_t expectedPoint (const PreparedExportSample& p, int channel, int64_t frame)
{
    return static_cast<int32_t> (std::clamp<long long> (
        std::llrint (static_cast<double> (readProcessedSample (p, channel, frame)) * 8388608.0), -8388608, 8388607));
}
}

TEST (ExportBytes, Routines)
{
    // Only the requested low bytes are kept; 01 and 02 are dropped without an error.
    EXPECT_EQ (littleEndianBytes (0x0102030405ull, 3), std::string ("\x05\x04\x03", 3));
    std::string g;
    appendGenerator (g, 17, -500);
    EXPECT_EQ (g, std::string ("\x11\x00\x0c\xfe", 4));
    // The size field says 3 although a pad byte follows. Expected strings carry explicit lengths
    // because their zero bytes would otherwise end them early.
    EXPECT_EQ (makeRiffChunk ("abcd", "xyz"), std::string ("abcd\x03\x00\x00\x00xyz\x00", 12));
    EXPECT_EQ (makeRiffChunk ("abcd", ""), std::string ("abcd\x00\x00\x00\x00", 8));
    // Each byte outside ASCII becomes an underscore, so the two-byte letter gives two. Seven
    // characters and 13 zeros fill the 20-byte field.
    EXPECT_EQ (makeSoundFontName ("Fl\xc3\xbcgel"), std::string ("Fl__gel") + std::string (13, '\0'));
    // Names are cut to 19 characters so that the field keeps a terminating zero.
    EXPECT_EQ (makeSoundFontName ("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string ("ABCDEFGHIJKLMNOPQRS") + '\0');
    EXPECT_EQ (errorMessageOf ([] { checkOrThrow (false, "Broken."); }), "Broken.");
    EXPECT_NO_THROW (checkOrThrow (true, "Broken."));
}

TEST (SoundFontWriter, BankStructureHeadersAndGenerators)
{
    test::TempFolder folder;
    // Item 0: mono, whole file with a crossfaded loop, playback 40,000..100,001.
    auto mono = itemOf (folder / "Piano_C4.wav", 1, 120001, test::metadataOf ({ { "MidiUnityNote", "72" } }));
    mono.state.hasLoop = true;
    mono.state.loop = { 0, 50000, 60000, 100001 };
    mono.state.normalize.gain = 1.2;
    mono.state.crossfade = { 1000, 1, 1 };
    auto mapping = ExportMediaEntry::defaultMapping();
    mapping.root = 72;
    mapping.lowKey = 60;
    mapping.highKey = 80;
    mapping.lowVelocity = 10;
    mapping.highVelocity = 100;
    mapping.loopOn = true;
    mono.state.mapping = mapping;
    // Without trimming the whole file is stored, and the playback range has to be expressed by
    // offset generators instead.
    mono.state.trim = false;
    // The start offset 40,000 splits into 1 x 32,768 + 7,232, and the end offset is 100,001 -
    // 120,001 = -20,000. This covers both a split and an unsplit offset in one zone.
    mono.state.loop.start = 40000;
    mono.state.envelope = { 2.0, 0.0, 0.5, 0.25 };

    // Item 1: stereo without loop, whole file, odd frame count.
    auto stereo = itemOf (folder / "Strings.wav", 2, 70001);
    stereo.state.loop.end = 70001 - 40000; // playback ends 40,000 frames before the file's end

    // Item order fixes the indexes used below: the mono item is sample and zone 0, the stereo item
    // takes 1 for left and 2 for right.
    const std::vector<ExportItem> items { mono, stereo };
    const auto path = folder / "Bank.sf2";
    writeSoundFont (items, path, "Bank", nullptr);
    const auto bank = readBank (path);

    EXPECT_EQ (bank.lists, (std::vector<std::string> { "INFO", "sdta", "pdta" }));
    EXPECT_EQ (bank.ids ("INFO"), (std::vector<std::string> { "ifil", "isng", "INAM", "ISFT" }));
    EXPECT_EQ (bank.chunk ("INFO", "ifil"), std::string ("\x02\x00\x04\x00", 4));
    EXPECT_EQ (bank.chunk ("INFO", "isng"), std::string ("EMU8000\0", 8));
    // Four letters and a terminator make five bytes, so a second zero evens the length. These
    // zeros belong to the text and are counted in the chunk size.
    EXPECT_EQ (bank.chunk ("INFO", "INAM"), std::string ("Bank\0\0", 6));
    EXPECT_EQ (bank.chunk ("INFO", "ISFT"), std::string ("Quillmere\0", 10));
    EXPECT_EQ (bank.ids ("sdta"), (std::vector<std::string> { "smpl", "sm24" }));
    EXPECT_EQ (bank.ids ("pdta"), (std::vector<std::string> { "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr" }));

    // Points: 120,001 + 46 for the mono run, 2 x (70,001 + 46) for the stereo runs.
    const uint32_t T = 120047 + 2 * 70047;
    ASSERT_EQ (bank.chunk ("sdta", "smpl").size(), 2u * T);
    ASSERT_EQ (bank.chunk ("sdta", "sm24").size(), size_t { T });

    // Terminal records and record sizes.
    const auto& phdr = bank.chunk ("pdta", "phdr");
    ASSERT_EQ (phdr.size(), 2u * 38);
    EXPECT_EQ (phdr.substr (0, 20), std::string ("Bank") + std::string (16, '\0'));
    EXPECT_EQ (phdr.substr (20, 18), std::string (18, '\0'));
    EXPECT_EQ (phdr.substr (38, 20), std::string ("EOP") + std::string (17, '\0'));
    // A terminal record's bag index closes the range of the record before it: the one preset owns
    // bag 0 only.
    EXPECT_EQ (u16 (phdr, 38 + 24), 1);
    EXPECT_EQ (bank.chunk ("pdta", "pbag"), std::string ("\0\0\0\0\1\0\0\0", 8));
    EXPECT_EQ (bank.chunk ("pdta", "pmod"), std::string (10, '\0'));
    // Operator 0x29 is 41, the instrument link, here to instrument 0. The four zero bytes after it
    // are the terminal generator.
    EXPECT_EQ (bank.chunk ("pdta", "pgen"), std::string ("\x29\0\0\0\0\0\0\0", 8));
    EXPECT_EQ (bank.chunk ("pdta", "imod"), std::string (10, '\0'));
    const auto& inst = bank.chunk ("pdta", "inst");
    ASSERT_EQ (inst.size(), 2u * 22);
    EXPECT_EQ (inst.substr (0, 22), std::string ("Bank") + std::string (18, '\0'));
    EXPECT_EQ (inst.substr (22, 20), std::string ("EOI") + std::string (17, '\0'));
    EXPECT_EQ (u16 (inst, 42), 3);
    const auto& ibag = bank.chunk ("pdta", "ibag");
    ASSERT_EQ (ibag.size(), 4u * 4);
    const auto& igen = bank.chunk ("pdta", "igen");
    // Offset 12 is the terminal bag, whose index equals the number of real generators; the extra
    // one is the terminal record.
    EXPECT_EQ (igen.size(), 4u * (u16 (ibag, 12) + 1u));
    EXPECT_EQ (igen.substr (igen.size() - 4), std::string (4, '\0'));
    const auto& shdr = bank.chunk ("pdta", "shdr");
    ASSERT_EQ (shdr.size(), 4u * 46);
    EXPECT_EQ (shdr.substr (3 * 46), std::string ("EOS") + std::string (43, '\0'));

    // Sample headers.
    const auto h0 = bank.header (0), h1 = bank.header (1), h2 = bank.header (2);
    EXPECT_EQ (h0.start, 0u);
    // The end is exclusive, one past the last audio point. The 46 zero points follow it, which
    // puts the next sample at 120,047.
    EXPECT_EQ (h0.end, 120001u);
    EXPECT_EQ (h0.loopStart, 50000u);
    EXPECT_EQ (h0.loopEnd, 60000u);
    EXPECT_EQ (h0.rate, 44100u);
    EXPECT_EQ (h0.root, 72);
    EXPECT_EQ (h0.link, 0);
    EXPECT_EQ (h0.type, 1);
    EXPECT_EQ (h1.start, 120047u);
    EXPECT_EQ (h1.end, 120047u + 70001);
    // A sample without a loop still gets loop points, eight in from each end: 120,055 and 190,040.
    // The sample mode generator is what keeps them from being used.
    EXPECT_EQ (h1.loopStart, 120047u + 8);
    EXPECT_EQ (h1.loopEnd, 120047u + 70001 - 8);
    EXPECT_EQ (h1.root, 60);
    EXPECT_EQ (h1.type, 4);
    EXPECT_EQ (h1.link, 2);
    EXPECT_EQ (h2.start, 120047u + 70047);
    EXPECT_EQ (h2.type, 2);
    EXPECT_EQ (h2.link, 1);
    EXPECT_EQ (h1.name.substr (h1.name.size() - 1), "L");
    EXPECT_EQ (h2.name.substr (h2.name.size() - 1), "R");

    // Generators, in the order samplers expect (ranges first, sample last).
    using G = std::vector<std::pair<int, int>>;
    // Times are in timecents, 1200 x log2(seconds): 2 s gives 1200 and 0.25 s gives -2400. Sustain
    // is an attenuation in centibels, so half level gives 60.
    const auto timecents2s = static_cast<int> (std::round (1200.0 * std::log2 (2.0)));
    const auto halfLevel = static_cast<int> (std::round (-200.0 * std::log10 (0.5)));
    const auto quarterSecond = static_cast<int> (std::round (1200.0 * std::log2 (0.25)));
    // Ranges pack the low bound into the low byte and the high bound above it. A time of zero has
    // no logarithm and is written as -32768. Mode 3 loops while the key is held and then plays on
    // to the end.
    EXPECT_EQ (bank.generators (0), (G { { 43, 60 | (80 << 8) }, { 44, 10 | (100 << 8) }, { 4, 1 }, { 0, 7232 },
                                         { 1, -20000 }, { 34, timecents2s },
                                         { 36, -32768 }, { 37, halfLevel }, { 38, quarterSecond }, { 54, 3 },
                                         { 58, 72 }, { 53, 0 } }));
    // End 40,000 before the file's end: negative coarse and fine parts.
    EXPECT_EQ (bank.generators (1), (G { { 43, 60 | (60 << 8) }, { 44, 127 << 8 }, { 12, -1 }, { 1, -7232 },
                                         { 17, -500 }, { 34, -32768 }, { 36, -32768 }, { 37, 0 }, { 38, -32768 },
                                         { 54, 0 }, { 58, 60 }, { 53, 1 } }));
    EXPECT_EQ (bank.generator (2, 17), 500);
    EXPECT_EQ (bank.generator (2, 53), 2);
    // Holds only if the first bag starts at generator 0, because the reader counts zone 0 from
    // that index.
    EXPECT_EQ (u16 (ibag, 4), bank.generators (0).size());

    // Sample data: the processed audio as 24-bit points, 46 zero points after every run.
    const auto p0 = prepareExportItem (mono);
    const auto p1 = prepareExportItem (stereo);
    for (int64_t f = 0; f < 120001; ++f)
        ASSERT_EQ (bank.point (static_cast<uint32_t> (f)), expectedPoint (p0, 0, f)) << f;
    // Channels are stored as separate runs, not interleaved; each starts 70,047 points after the
    // one before.
    for (int c = 0; c < 2; ++c)
        for (int64_t f = 0; f < 70001; ++f)
            ASSERT_EQ (bank.point (static_cast<uint32_t> (120047 + c * 70047 + f)), expectedPoint (p1, c, f)) << c << " " << f;
    // Guards against silence on both sides, which the comparison above would accept.
    EXPECT_NE (bank.point (50000), 0);
    // Checks the first and last zero after the mono run, the first after the left run and the last
    // point of the bank.
    for (uint32_t p : { 120001u, 120046u, 120047u + 70001, T - 1 })
        EXPECT_EQ (bank.point (p), 0) << p;
    // T is odd: the sm24 chunk carries a pad byte that the sizes count.
    ASSERT_EQ (T % 2, 1u);
    EXPECT_EQ (u32 (bank.bytes, 4) + 8u, bank.bytes.size());
}

TEST (SoundFontWriter, TrimmedSampleAndNames)
{
    test::TempFolder folder;
    auto item = itemOf (folder / "Flute.wav", 1, 2000);
    // Trimming stores only frames 500 to 1,500, so header positions move down by 500: the loop 600
    // to 900 becomes 100 to 400, and the end becomes 1,000.
    item.state.trim = true;
    item.state.hasLoop = true;
    item.state.loop = { 500, 600, 900, 1500 };
    item.state.envelope = { 0.0, 0.0, 0.0, 0.0 };

    const std::string bankName = "Fl\xc3\xbcgel and a much longer bank name";
    const auto path = folder / "Names.sf2";
    writeSoundFont ({ item }, path, bankName, nullptr);
    const auto bank = readBank (path);

    ASSERT_EQ (bankName.size() % 2, 1u);
    // The info chunk keeps the full UTF-8 name. Its 35 bytes are odd, so the single terminator
    // also makes the length even.
    EXPECT_EQ (bank.chunk ("INFO", "INAM"), bankName + std::string (1, '\0'));
    EXPECT_EQ (bank.chunk ("pdta", "phdr").substr (0, 20), std::string ("Fl__gel and a much ") + '\0');
    EXPECT_EQ (bank.chunk ("pdta", "inst").substr (0, 20), std::string ("Fl__gel and a much ") + '\0');

    const auto h = bank.header (0);
    EXPECT_EQ (h.end, 1000u);
    EXPECT_EQ (h.loopStart, 100u);
    EXPECT_EQ (h.loopEnd, 400u);
    EXPECT_EQ (bank.generator (0, 0), INT32_MIN); // start 0: no offset generators
    EXPECT_EQ (bank.generator (0, 1), INT32_MIN);
    // Level zero has no finite attenuation, so it is held at 1440 centibels.
    EXPECT_EQ (bank.generator (0, 37), 1440);      // sustain 0
    const auto p = prepareExportItem (item);
    EXPECT_EQ (bank.point (0), expectedPoint (p, 0, 0));
    // Compares with the source signal directly, without the preparation code, to prove that the
    // first stored point is frame 500.
    EXPECT_EQ (bank.point (0), static_cast<int32_t> (std::llrint (static_cast<double> (tone (0, 500)) * 8388608.0)));
}

TEST (SoundFontWriter, FullScaleIsHeldNotWrapped)
{
    // +1.0 is 2^23 steps, one beyond the largest 24-bit value: it must be
    // held at the top, not wrap round to the bottom.
    test::TempFolder folder;
    // Seven values repeat over 64 frames. The one just below full scale is exact in a float and
    // must reach the top step without clamping.
    const float values[] = { 1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 8388607.0f / 8388608.0f, 1.0f };
    const auto source = test::writeFloatWav (folder / "Full.wav", 1, 64, 44100.0, [&] (int, int64_t i) { return values[i % 7]; });
    const auto path = folder / "Full.sf2";
    writeSoundFont ({ test::loadedExportItem (source) }, path, "Full", nullptr);

    const auto bank = readBank (path);
    const auto first = bank.header (0).start;
    const int32_t expected[] = { 8388607, -8388608, 4194304, -4194304, 0, 8388607, 8388607 };
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ (bank.point (first + i), expected[i % 7]) << "sample " << i;
}

TEST (SoundFontWriter, RefusalsLeaveNoFile)
{
    test::TempFolder folder;
    const auto path = folder / "Out.sf2";
    const auto base = itemOf (folder / "Short.wav", 1, 48);
    const auto shorter = itemOf (folder / "Shorter.wav", 1, 47);

    auto loop31 = base;
    loop31.state.hasLoop = true;
    loop31.state.loop = { 0, 10, 41, 48 };
    auto loop32 = loop31;
    // Makes the loop exactly 32 frames, the shortest one accepted; it is written successfully at
    // the end of this test.
    loop32.state.loop.loopEnd = 42;
    auto longAttack = base;
    longAttack.state.envelope.attack = 16.0;
    auto nanRelease = base;
    // NaN compares false with every bound, so a plain range comparison could let it pass.
    nanRelease.state.envelope.release = std::nan ("");

    struct Case { const char* what; std::vector<ExportItem> items; std::string expected; };
    // Two cases put the bad item second, so checking only the first item would not be enough.
    const Case cases[] = {
        { "47 frames", { base, shorter }, "SF2 samples need at least 48 frames." },
        { "31-frame loop", { loop31 }, "SF2 loops need at least 32 frames; exact loop points were not changed." },
        { "16 s attack", { base, longAttack }, "Invalid instrument envelope." },
        { "release not a number", { nanRelease }, "Invalid instrument envelope." },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (errorMessageOf ([&] { writeSoundFont (c.items, path, "Out", nullptr); }), c.expected) << c.what;
        EXPECT_FALSE (std::filesystem::exists (path)) << c.what;
    }

    // The flag is set before the call, so the writer has to notice it without any change during
    // the work.
    std::atomic<bool> cancel { true };
    EXPECT_EQ (errorMessageOf ([&] { writeSoundFont ({ base }, path, "Out", &cancel); }), "Export cancelled. No files published.");
    EXPECT_FALSE (std::filesystem::exists (path));

    EXPECT_EQ (errorMessageOf ([&] { writeSoundFont ({ base }, folder / "missing" / "Out.sf2", "Out", nullptr); }),
               "Cannot create SoundFont.");

    // Both items sit exactly on their limits, 48 frames and a 32-frame loop, and must be accepted
    // at the path the refusals left free.
    writeSoundFont ({ base, loop32 }, path, "Out", nullptr);
    const auto bank = readBank (path);
    EXPECT_EQ (bank.header (1).loopEnd - bank.header (1).loopStart, 32u);
    EXPECT_EQ (bank.generator (1, 54), 3);
    EXPECT_EQ (bank.generator (0, 54), 0);
}

TEST (SoundFontWriter, BankSizeLimits)
{
    test::TempFolder folder;
    const auto small = itemOf (folder / "Tiny.wav", 1, 48);

    // 8,190 zones are one too many.
    std::vector<ExportItem> items (8190, small);
    EXPECT_EQ (errorMessageOf ([&] { writeSoundFont (items, folder / "Zones.sf2", "Zones", nullptr); }),
               "SoundFont exceeds the supported bank size.");

    // 7,278 zones of 9 generators, one of 10 and one of 11 leave 65,523
    // generators: a last zone of 13 would overflow the 16-bit generator index
    // that closes the bag list.
    auto offsetOne = small;
    // A plain zone has 9 generators. Starting one frame in adds a fine start offset, which makes
    // 10; ending one frame early as well makes 11.
    offsetOne.state.loop.start = 1;
    auto offsetBoth = offsetOne;
    offsetBoth.state.loop.end = 47;
    auto wide = itemOf (folder / "Wide.wav", 1, 70000);
    // Offsets of 32,769 frames need a coarse and a fine part at both ends, adding four generators
    // to reach 13.
    wide.state.loop.start = 32769;
    wide.state.loop.end = 70000 - 32769;
    items.assign (7278, small);
    items.push_back (offsetOne);
    items.push_back (offsetBoth);
    items.push_back (wide);
    // The total is 7,278 x 9 + 10 + 11 + 13 = 65,536, one more than a 16-bit index can hold. The
    // 7,281 zones stay below the zone limit, so the other message can't appear first.
    EXPECT_EQ (errorMessageOf ([&] { writeSoundFont (items, folder / "Generators.sf2", "Generators", nullptr); }),
               "SoundFont has too many generators.");
    EXPECT_FALSE (std::filesystem::exists (folder / "Generators.sf2"));
}
}
