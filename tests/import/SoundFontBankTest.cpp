#include "import/SoundFontBank.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/Sf2TestWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace quillmere
{
namespace
{
using test::errorMessageOf;
using test::Sf2Bank;
using test::Sf2TopChunk;
using Bytes = std::vector<uint8_t>;

std::string refusal (const std::string& message)
{
    return "SF2: " + message + ". No partial bank imported.";
}

void setU16 (Bytes& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = (uint8_t) value;
    bytes[offset + 1] = (uint8_t) (value >> 8);
}

/** Appends raw bytes behind the last chunk and makes the RIFF size cover them. */
Bytes withTrailingRaw (Bytes file, const Bytes& raw)
{
    file.insert (file.end(), raw.begin(), raw.end());
    const auto riffSize = (uint32_t) (file.size() - 8);
    for (int i = 0; i < 4; ++i)
        file[4 + (size_t) i] = (uint8_t) (riffSize >> (8 * i));
    return file;
}

using LayoutEdit = std::function<void (std::vector<Sf2TopChunk>&)>;

Bytes bankBytes (const Sf2Bank& bank, const LayoutEdit& edit = {})
{
    auto layout = bank.layout();
    if (edit)
        edit (layout);
    return test::serialiseSf2 (layout);
}

test::Sf2SubChunk& sub (std::vector<Sf2TopChunk>& layout, const std::string& list, const std::string& id)
{
    return *test::findList (layout, list)->find (id);
}

void removeSub (std::vector<Sf2TopChunk>& layout, const std::string& list, const std::string& id)
{
    auto& chunks = test::findList (layout, list)->subChunks;
    chunks.erase (std::find_if (chunks.begin(), chunks.end(), [&] (auto& c) { return c.id == id; }));
}

Sf2Bank withVersion (int major, int minor)
{
    auto bank = Sf2Bank::minimal();
    bank.major = (uint16_t) major;
    bank.minor = (uint16_t) minor;
    return bank;
}

Sf2Bank with24BitPlane (int minor, size_t points, size_t planeBytes)
{
    auto bank = withVersion (2, minor);
    bank.points.assign (points, 0);
    bank.sm24 = Bytes (planeBytes, 0);
    return bank;
}

struct RefusalCase
{
    const char* what;
    std::function<Bytes()> file;
    std::string message;
};

TEST (SoundFontBank, AcceptsAMinimalBankAndRegistersItsChunks)
{
    test::TempFolder temp;
    const auto path = test::writeSf2 (temp / "ok.sf2", Sf2Bank::minimal());

    const auto bank = readSoundFontBank (path);
    EXPECT_EQ (bank.size(), std::filesystem::file_size (path));
    EXPECT_TRUE (bank.hasChunk ("INFO:INAM"));
    EXPECT_EQ (bank.findChunk ("sdta:smpl").size, 2000u);
    EXPECT_EQ (bank.readU16 (bank.findChunk ("sdta:smpl").offset + 2), 7);
    EXPECT_EQ (bank.recordCount ("phdr", 38), 2u);
    EXPECT_EQ (bank.readName (bank.recordOffset ("phdr", 38, 0)), "Piano");
    EXPECT_EQ (bank.readName (bank.recordOffset ("inst", 22, 0)), "Piano Inst");
}

TEST (SoundFontBank, AcceptsTheEdgesOfTheVersionAndSamplePlaneRules)
{
    test::TempFolder temp;
    const std::vector<std::pair<const char*, Sf2Bank>> accepted = {
        { "version 2.04", withVersion (2, 4) },
        { "version 2.00", withVersion (2, 0) },
        { "sm24 of exactly half", with24BitPlane (4, 1001, 1001) },
        { "sm24 of half rounded up to even", with24BitPlane (4, 1001, 1002) },
    };
    for (const auto& [what, bank] : accepted)
    {
        SCOPED_TRACE (what);
        const auto path = test::writeSf2 (temp / "edge.sf2", bank);
        EXPECT_EQ (errorMessageOf ([&] { readSoundFontBank (path); }), "<no error>");
    }

    // Other lists are skipped unread, however broken their contents are.
    const auto path = temp / "foreign.sf2";
    test::writeBytes (path, bankBytes (Sf2Bank::minimal(), [] (auto& layout) {
        layout.push_back ({ "LIST", "junk", { { "smpl", Bytes (3, 1), 9999 } }, {}, {} });
        layout.push_back ({ "abcd", "", {}, Bytes (5, 2), {} });
    }));
    EXPECT_EQ (errorMessageOf ([&] { readSoundFontBank (path); }), "<no error>");
}

TEST (SoundFontBank, RefusesEveryBrokenContainerWithItsOwnMessage)
{
    const auto minimal = Sf2Bank::minimal();
    const auto good = [minimal] { return bankBytes (minimal); };
    const auto edited = [minimal] (LayoutEdit edit) { return [minimal, edit] { return bankBytes (minimal, edit); }; };

    const std::vector<RefusalCase> cases = {
        { "11 bytes", [] { return Bytes (11, 0); }, "File missing, empty or larger than 2 GiB" },
        { "empty", [] { return Bytes {}; }, "File missing, empty or larger than 2 GiB" },
        { "RIFX container", [good] { auto b = good(); b[3] = 'X'; return b; },
          "Not an uncompressed SoundFont 2 bank (SF3 is not supported)" },
        { "other form type", [good] { auto b = good(); b[11] = 'x'; return b; },
          "Not an uncompressed SoundFont 2 bank (SF3 is not supported)" },
        { "RIFF size one short", [good] { auto b = good(); setU16 (b, 4, (uint16_t) (b.size() - 9)); return b; },
          "RIFF length does not match the file" },
        { "trailing byte", [good] { auto b = good(); b.push_back (0); return b; }, "RIFF length does not match the file" },
        { "odd chunk without its pad byte at the end", [good] { return withTrailingRaw (good(), { 'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3 }); },
          "Truncated RIFF chunk" },
        { "chunk running past the file", [good] { return withTrailingRaw (good(), { 'j', 'u', 'n', 'k', 9, 0, 0, 0, 1, 2 }); },
          "Truncated RIFF chunk" },
        { "chunk header cut short", [good] { return withTrailingRaw (good(), { 'j', 'u', 'n', 'k' }); }, "Read outside file" },
        { "LIST of size 3", [good] { return withTrailingRaw (good(), { 'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0 }); },
          "Invalid LIST" },
        { "second pdta list", edited ([] (auto& l) { l.push_back (*test::findList (l, "pdta")); }), "Duplicate pdta list" },
        { "two INAM chunks", edited ([] (auto& l) { test::findList (l, "INFO")->subChunks.push_back ({ "INAM", Bytes (4, 'x'), {} }); }),
          "Duplicate INAM chunk" },
        { "sdta sub-chunk past its list", edited ([] (auto& l) { sub (l, "sdta", "smpl").claimedSize = 2002; }),
          "Truncated sdta subchunk" },
        { "no ifil", edited ([] (auto& l) { removeSub (l, "INFO", "ifil"); }), "Missing INFO:ifil" },
        { "version 2.05", [] { return bankBytes (withVersion (2, 5)); }, "Only SoundFont 2.00-2.04 supported" },
        { "version 3.1", [] { return bankBytes (withVersion (3, 1)); }, "Only SoundFont 2.00-2.04 supported" },
        { "ifil of 6 bytes", edited ([] (auto& l) { sub (l, "INFO", "ifil").payload = { 2, 0, 1, 0, 0, 0 }; }),
          "Only SoundFont 2.00-2.04 supported" },
        { "no sample pool", edited ([] (auto& l) { removeSub (l, "sdta", "smpl"); }), "Missing sdta:smpl" },
        { "odd sample pool", edited ([] (auto& l) { sub (l, "sdta", "smpl").payload.resize (1999); }), "Invalid 16-bit sample pool" },
        { "empty sample pool", edited ([] (auto& l) { sub (l, "sdta", "smpl").payload.clear(); }), "Invalid 16-bit sample pool" },
        { "sm24 in a 2.01 bank", [] { return bankBytes (with24BitPlane (1, 1000, 1000)); }, "Invalid 24-bit sample plane" },
        { "sm24 one byte short", [] { return bankBytes (with24BitPlane (4, 1001, 1000)); }, "Invalid 24-bit sample plane" },
        { "sm24 one byte long", [] { return bankBytes (with24BitPlane (4, 1001, 1003)); }, "Invalid 24-bit sample plane" },
        { "no pgen table", edited ([] (auto& l) { removeSub (l, "pdta", "pgen"); }), "Missing pdta:pgen" },
        { "pbag of a broken record size", edited ([] (auto& l) { sub (l, "pdta", "pbag").payload.resize (10); }),
          "Invalid HYDRA table pbag" },
        { "empty shdr", edited ([] (auto& l) { sub (l, "pdta", "shdr").payload.clear(); }), "Invalid HYDRA table shdr" },
        { "only the terminal preset", [] { auto b = Sf2Bank::minimal(); b.presets.clear(); return bankBytes (b); },
          "Empty phdr table" },
        { "first preset not at bag 0", edited ([] (auto& l) { setU16 (sub (l, "pdta", "phdr").payload, 24, 1); }),
          "Invalid phdr bag chain" },
        { "instrument bag index past the table", edited ([] (auto& l) { setU16 (sub (l, "pdta", "inst").payload, 22 + 20, 5); }),
          "Invalid inst bag chain" },
        { "terminal preset short of the last bag", edited ([] (auto& l) { setU16 (sub (l, "pdta", "phdr").payload, 38 + 24, 0); }),
          "Unreferenced trailing pbag records" },
        { "first bag not at generator 0", edited ([] (auto& l) { setU16 (sub (l, "pdta", "pbag").payload, 0, 1); }),
          "Invalid pbag generator/modulator chain" },
        { "bag modulator index past the table", edited ([] (auto& l) { setU16 (sub (l, "pdta", "ibag").payload, 6, 3); }),
          "Invalid ibag generator/modulator chain" },
        { "generator behind the terminal bag", edited ([] (auto& l) { auto& g = sub (l, "pdta", "igen").payload; g.insert (g.end(), 4, 0); }),
          "Invalid terminal ibag record" },
    };

    test::TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto path = temp / "case.sf2";
        test::writeBytes (path, c.file());
        EXPECT_EQ (errorMessageOf ([&] { readSoundFontBank (path); }), refusal (c.message));
    }
}

TEST (SoundFontBank, RefusesWhatIsNotAPlainFileOfTheAllowedSize)
{
    test::TempFolder temp;
    const auto expected = refusal ("File missing, empty or larger than 2 GiB");
    EXPECT_EQ (errorMessageOf ([&] { readSoundFontBank (temp / "missing.sf2"); }), expected);
    EXPECT_EQ (errorMessageOf ([&] { readSoundFontBank (temp.path()); }), expected);

    // A pipe would block a plain open; it must be refused without opening it.
    const auto fifo = temp / "pipe.sf2";
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    EXPECT_EQ (errorMessageOf ([&] { readSoundFontBank (fifo); }), expected);

    // A sparse file one byte over 2 GiB costs no disk space.
    const auto huge = temp / "huge.sf2";
    test::writeBytes (huge, bankBytes (Sf2Bank::minimal()));
    std::filesystem::resize_file (huge, 2147483649ull);
    EXPECT_EQ (errorMessageOf ([&] { readSoundFontBank (huge); }), expected);
}

TEST (SoundFontBank, BoundedReadersNeverLeaveTheFile)
{
    test::TempFolder temp;
    const auto bank = readSoundFontBank (test::writeSf2 (temp / "ok.sf2", Sf2Bank::minimal()));
    const auto end = bank.size();

    EXPECT_EQ (bank.readU16 (end - 2), bank.data()[end - 2] | (bank.data()[end - 1] << 8));
    EXPECT_EQ (errorMessageOf ([&] { bank.readU16 (end - 1); }), refusal ("Read outside file"));
    EXPECT_EQ (errorMessageOf ([&] { bank.readU16 (~0ull); }), refusal ("Read outside file"));
    EXPECT_EQ (errorMessageOf ([&] { bank.readU32 (end - 3); }), refusal ("Read outside file"));
    EXPECT_EQ (bank.readU32 (4), end - 8);
    EXPECT_EQ (errorMessageOf ([&] { bank.readChunkId (end - 3); }), refusal ("Truncated chunk header"));
    EXPECT_EQ (errorMessageOf ([&] { bank.readName (end - 19); }), refusal ("Truncated name"));
    EXPECT_EQ (errorMessageOf ([&] { bank.findChunk ("pdta:xxxx"); }), refusal ("Missing pdta:xxxx"));
    EXPECT_EQ (errorMessageOf ([&] { bank.recordOffset ("shdr", 46, 2); }), refusal ("Invalid shdr index"));
}

TEST (SoundFontBank, ReadsNamesUpToTheFirstZeroOrAllTwentyBytes)
{
    auto bank = Sf2Bank::minimal();
    bank.presets[0].name = "ABCDEFGHIJKLMNOPQRST"; // fills the field, no terminator
    bank.instruments[0].name = "Gr\xc3\xbc" "n";
    test::TempFolder temp;
    const auto read = readSoundFontBank (test::writeSf2 (temp / "names.sf2", bank));
    EXPECT_EQ (read.readName (read.recordOffset ("phdr", 38, 0)), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ (read.readName (read.recordOffset ("inst", 22, 0)), "Gr\xc3\xbc" "n");
}

// ---- the zone walk ----

std::vector<SoundFontBagZone> walkPreset (const Sf2Bank& bank, uint64_t preset = 0)
{
    test::TempFolder temp;
    const auto read = readSoundFontBank (test::writeSf2 (temp / "walk.sf2", bank));
    return walkSoundFontBags (read, "phdr", 38, 24, preset, "pbag", "pgen", 41);
}

Sf2Bank withPresetZones (std::vector<test::Sf2Zone> zones)
{
    auto bank = Sf2Bank::minimal();
    bank.presets[0].zones = std::move (zones);
    return bank;
}

TEST (SoundFontBagWalk, MergesTheGlobalZoneIntoEveryLocalZone)
{
    using test::sf2Gen;
    auto bank = withPresetZones ({
        { { sf2Gen (48, 100), sf2Gen (17, 50) }, 1 },
        { { sf2Gen (48, 200), sf2Gen (48, 250), sf2Gen (41, 0) }, 0 },
        { { sf2Gen (8, 9000), sf2Gen (41, 1) }, 0 },
    });
    bank.instruments.push_back (bank.instruments[0]);
    bank.presets.push_back ({ "Second", 1, 0, { { { sf2Gen (41, 1) }, 0 } } });

    const auto zones = walkPreset (bank);
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_EQ (zones[0].reference, 0);
    EXPECT_EQ (zones[0].generators, (SoundFontGenerators { { 17, 50 }, { 48, 250 } }));
    EXPECT_EQ (zones[1].reference, 1);
    EXPECT_EQ (zones[1].generators, (SoundFontGenerators { { 8, 9000 }, { 17, 50 }, { 48, 100 } }));

    const auto second = walkPreset (bank, 1);
    ASSERT_EQ (second.size(), 1u);
    EXPECT_TRUE (second[0].generators.empty());

    // An empty first bag is an empty global zone.
    const auto zonesAfterEmptyGlobal = walkPreset (withPresetZones ({ {}, { { sf2Gen (41, 0) }, 0 } }));
    ASSERT_EQ (zonesAfterEmptyGlobal.size(), 1u);
    EXPECT_EQ (zonesAfterEmptyGlobal[0].reference, 0);

    // The instrument walk stops at its own terminal operator.
    test::TempFolder temp;
    const auto read = readSoundFontBank (test::writeSf2 (temp / "i.sf2", bank));
    const auto instrumentZones = walkSoundFontBags (read, "inst", 22, 20, 1, "ibag", "igen", 53);
    ASSERT_EQ (instrumentZones.size(), 1u);
    EXPECT_EQ (instrumentZones[0].reference, 0);
}

TEST (SoundFontBagWalk, RefusesMisplacedOrUnknownGenerators)
{
    using test::sf2Gen;
    const std::vector<std::pair<Sf2Bank, std::string>> cases = {
        { withPresetZones ({ { { sf2Gen (41, 0) }, 0 }, { { sf2Gen (17, 10) }, 0 } }), "Global zone must precede local zones" },
        { withPresetZones ({ { { sf2Gen (41, 0) }, 0 }, {} }), "Global zone must precede local zones" },
        { withPresetZones ({ { { sf2Gen (60, 1), sf2Gen (41, 0) }, 0 } }), "Unknown generator opcode" },
        { withPresetZones ({ { { sf2Gen (41, 0), sf2Gen (17, 10) }, 0 } }),
          "Instrument/sample reference must be the final generator" },
    };
    for (const auto& [bank, message] : cases)
    {
        SCOPED_TRACE (message);
        EXPECT_EQ (errorMessageOf ([&bank = bank] { walkPreset (bank); }), refusal (message));
    }
}
}
}
