/*
 * Turns a bank model into SoundFont 2 bytes in two steps. layout() flattens presets, instruments
 * and samples into the index-linked tables of three LIST chunks, and serialiseSf2() wraps those in
 * RIFF framing. A test can change the chunks between the steps, for instance through findList()
 * and find(), or claim sizes that differ from the real ones. Nothing here validates indexes or
 * ranges, so a broken model comes out as a broken file.
 */
#include "tests/support/Sf2TestWriter.h"

#include <fstream>
#include <stdexcept>

namespace quillmere::test
{
namespace
{
using Bytes = std::vector<uint8_t>;

// Appends the low `width` bytes, lowest first, whatever the host's byte order: 0x1234 with width 2
// becomes 34 12. Higher bits are dropped silently.
void put (Bytes& b, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        b.push_back ((uint8_t) (value >> (8 * i)));
}

// Fills a fixed 20-byte field: shorter names are padded with zeros, longer ones cut, and a name of
// 20 or more characters leaves no terminating zero.
void putName (Bytes& b, const std::string& name)
{
    for (size_t i = 0; i < 20; ++i)
        b.push_back (i < name.size() ? (uint8_t) name[i] : 0);
}

void putId (Bytes& b, const std::string& id)
{
    for (size_t i = 0; i < 4; ++i)
        b.push_back (i < id.size() ? (uint8_t) id[i] : ' ');
}

/** Bags, generators and modulators of a list of headers' zones, each ending in its terminal record. */
struct ZoneTables
{
    Bytes bags, generators, modulators;
    std::vector<uint16_t> firstBag;
    uint16_t bagCount = 0, generatorCount = 0, modulatorCount = 0;

    // Call once per header, in header order, since firstBag is later read by header index. A bag
    // stores the counts as they stand before its own records are added, which is where its records
    // start. With two zones of 1 and 2 generators, the bags start at generators 0 and 1, and the
    // next header's first bag is 2.
    void addZones (const std::vector<Sf2Zone>& zones)
    {
        firstBag.push_back (bagCount);
        for (const auto& zone : zones)
        {
            put (bags, generatorCount, 2);
            put (bags, modulatorCount, 2);
            ++bagCount;
            for (const auto& g : zone.generators)
            {
                put (generators, g.op, 2);
                put (generators, g.amount, 2);
                ++generatorCount;
            }
            for (int m = 0; m < zone.modulators; ++m)
            {
                modulators.insert (modulators.end(), 10, 0);
                ++modulatorCount;
            }
        }
    }

    // Call once, after the last addZones(). A zone ends where the next bag begins, so the terminal
    // bag carries the totals to close the last zone. The extra firstBag entry does the same for
    // the last header and serves the terminal header record.
    void finish()
    {
        firstBag.push_back (bagCount);
        put (bags, generatorCount, 2);
        put (bags, modulatorCount, 2);
        generators.insert (generators.end(), 4, 0);
        modulators.insert (modulators.end(), 10, 0);
    }
};
}

Sf2Generator sf2Gen (int op, int amount)
{
    // Going through int16_t keeps a negative amount as two's complement: -100 is stored as 65436.
    return { (uint16_t) op, (uint16_t) (int16_t) amount };
}

Sf2Generator sf2Range (int op, int low, int high)
{
    // The low bound lands in the low byte, so it comes first in the file: 36 to 60 gives 60 * 256
    // + 36 = 15396.
    return { (uint16_t) op, (uint16_t) ((low & 0xff) | ((high & 0xff) << 8)) };
}

// The pointer refers into subChunks, so adding or removing entries there can invalidate it. With
// duplicate ids the first one wins.
Sf2SubChunk* Sf2TopChunk::find (const std::string& subId)
{
    for (auto& c : subChunks)
        if (c.id == subId)
            return &c;
    return nullptr;
}

Sf2TopChunk* findList (std::vector<Sf2TopChunk>& layout, const std::string& type)
{
    for (auto& c : layout)
        if (c.id == "LIST" && c.listType == type)
            return &c;
    return nullptr;
}

std::vector<Sf2TopChunk> Sf2Bank::layout() const
{
    Sf2TopChunk info { "LIST", "INFO", {}, {}, {} };
    Bytes ifil;
    put (ifil, major, 2);
    put (ifil, minor, 2);
    info.subChunks.push_back ({ "ifil", ifil, {} });
    info.subChunks.push_back ({ "INAM", Bytes { 'T', 'e', 's', 't', 0, 0 }, {} });

    Sf2TopChunk sdta { "LIST", "sdta", {}, {}, {} };
    Bytes smpl;
    for (auto p : points)
        put (smpl, (uint16_t) p, 2);
    sdta.subChunks.push_back ({ "smpl", smpl, {} });
    if (sm24)
        sdta.subChunks.push_back ({ "sm24", *sm24, {} });

    // Presets and instruments get separate tables, each counting from 0, because pbag indexes pgen
    // and pmod while ibag indexes igen and imod.
    ZoneTables presetTables, instrumentTables;
    for (const auto& p : presets)
        presetTables.addZones (p.zones);
    presetTables.finish();
    for (const auto& i : instruments)
        instrumentTables.addZones (i.zones);
    instrumentTables.finish();

    Bytes phdr;
    // Runs one step past the last preset to write the terminal record; finish() has supplied
    // firstBag for that index. Each record takes 38 bytes: the name's 20, three 2-byte fields and
    // three 4-byte zeros.
    for (size_t i = 0; i <= presets.size(); ++i)
    {
        const bool terminal = i == presets.size();
        putName (phdr, terminal ? "EOP" : presets[i].name);
        put (phdr, terminal ? 0 : presets[i].preset, 2);
        put (phdr, terminal ? 0 : presets[i].bank, 2);
        put (phdr, presetTables.firstBag[i], 2);
        put (phdr, 0, 4);
        put (phdr, 0, 4);
        put (phdr, 0, 4);
    }

    Bytes inst;
    for (size_t i = 0; i <= instruments.size(); ++i)
    {
        putName (inst, i == instruments.size() ? "EOI" : instruments[i].name);
        put (inst, instrumentTables.firstBag[i], 2);
    }

    Bytes shdr;
    for (size_t i = 0; i <= samples.size(); ++i)
    {
        // The terminal sample record has a name and zeros in all other fields. Records are 46
        // bytes each.
        const auto s = i == samples.size() ? Sf2Sample { "EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0 } : samples[i];
        putName (shdr, s.name);
        put (shdr, s.start, 4);
        put (shdr, s.end, 4);
        put (shdr, s.loopStart, 4);
        put (shdr, s.loopEnd, 4);
        put (shdr, s.rate, 4);
        put (shdr, s.pitch, 1);
        put (shdr, (uint8_t) s.correction, 1);
        put (shdr, s.link, 2);
        put (shdr, s.type, 2);
    }

    Sf2TopChunk pdta { "LIST", "pdta", {}, {}, {} };
    pdta.subChunks = {
        { "phdr", phdr, {} },
        { "pbag", presetTables.bags, {} },
        { "pmod", presetTables.modulators, {} },
        { "pgen", presetTables.generators, {} },
        { "inst", inst, {} },
        { "ibag", instrumentTables.bags, {} },
        { "imod", instrumentTables.modulators, {} },
        { "igen", instrumentTables.generators, {} },
        { "shdr", shdr, {} },
    };
    return { info, sdta, pdta };
}

Sf2Bank Sf2Bank::minimal()
{
    Sf2Bank bank;
    // The ramp peaks at 999 * 7 = 6993, well inside 16 bits, and no two points are equal, so a
    // misplaced read shows.
    for (size_t i = 0; i < bank.points.size(); ++i)
        bank.points[i] = (int16_t) (i * 7);
    // The zero amounts here and in the instrument below are the links: preset zone to instrument
    // 0, instrument zone to sample 0.
    bank.presets.push_back ({ "Piano", 0, 0, { Sf2Zone { { sf2Gen (41, 0) }, 0 } } });
    bank.instruments.push_back ({ "Piano Inst", { Sf2Zone { { sf2Gen (53, 0) }, 0 } } });
    bank.samples.push_back ({});
    return bank;
}

std::vector<uint8_t> serialiseSf2 (const std::vector<Sf2TopChunk>& layout, std::optional<uint32_t> claimedRiffSize)
{
    Bytes body;
    putId (body, "sfbk");
    for (const auto& top : layout)
    {
        Bytes payload;
        if (top.id == "LIST")
        {
            putId (payload, top.listType);
            for (const auto& sub : top.subChunks)
            {
                putId (payload, sub.id);
                // A claimed size changes this number alone. The payload and its padding still
                // follow the real size, so the chunks after it stay where they were.
                put (payload, sub.claimedSize.value_or ((uint32_t) sub.payload.size()), 4);
                payload.insert (payload.end(), sub.payload.begin(), sub.payload.end());
                if (sub.payload.size() % 2 != 0)
                    payload.push_back (0);
            }
        }
        else
        {
            payload = top.payload;
        }
        putId (body, top.id);
        put (body, top.claimedSize.value_or ((uint32_t) payload.size()), 4);
        body.insert (body.end(), payload.begin(), payload.end());
        // Chunks start on even offsets, and the pad byte is not counted in the chunk's own size: 5
        // payload bytes are written with size 5 but occupy 8 + 5 + 1 = 14.
        if (payload.size() % 2 != 0)
            body.push_back (0);
    }

    Bytes file;
    putId (file, "RIFF");
    // The computed size covers "sfbk" and the chunks but not these first 8 bytes, so the file is 8
    // bytes longer than it says.
    put (file, claimedRiffSize.value_or ((uint32_t) body.size()), 4);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

void writeBytes (const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    if (! out)
        throw std::runtime_error ("cannot write test file");
}

// Returns the caller's own path for use inline; if that was a temporary, the reference must not be
// kept beyond the full expression.
const std::filesystem::path& writeSf2 (const std::filesystem::path& path, const Sf2Bank& bank)
{
    writeBytes (path, serialiseSf2 (bank.layout()));
    return path;
}
}
