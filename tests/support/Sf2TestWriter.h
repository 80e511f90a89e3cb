#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::test
{
/** A tiny SoundFont 2 bank builder for reader tests. It writes exactly what it
    is given, so tests can describe broken banks as easily as good ones: the
    bank model turns into a list of top-level chunks that a test may edit
    before it is serialised. */
struct Sf2Generator
{
    uint16_t op = 0;
    uint16_t amount = 0;
};

/** A generator with a signed amount, and a range generator (keyRange 43,
    velRange 44) with its low and high byte. */
Sf2Generator sf2Gen (int op, int amount);
Sf2Generator sf2Range (int op, int low, int high);

struct Sf2Zone
{
    std::vector<Sf2Generator> generators;
    int modulators = 0; // zero-filled modulator records of this bag
};

struct Sf2Preset
{
    std::string name = "Preset";
    uint16_t preset = 0, bank = 0;
    std::vector<Sf2Zone> zones;
};

struct Sf2Instrument
{
    std::string name = "Instrument";
    std::vector<Sf2Zone> zones;
};

struct Sf2Sample
{
    std::string name = "Sample";
    uint32_t start = 0, end = 100, loopStart = 10, loopEnd = 90;
    uint32_t rate = 44100;
    uint8_t pitch = 60;
    int8_t correction = 0;
    uint16_t link = 0, type = 1;
};

struct Sf2SubChunk
{
    std::string id;
    std::vector<uint8_t> payload;
    std::optional<uint32_t> claimedSize; // written in place of the payload size
};

/** A top-level chunk of the RIFF body: a "LIST" with its type and sub-chunks,
    or any other id with a raw payload. */
struct Sf2TopChunk
{
    std::string id = "LIST";
    std::string listType;
    std::vector<Sf2SubChunk> subChunks;
    std::vector<uint8_t> payload;
    std::optional<uint32_t> claimedSize;

    Sf2SubChunk* find (const std::string& subId);
};

struct Sf2Bank
{
    uint16_t major = 2, minor = 1;
    std::vector<int16_t> points = std::vector<int16_t> (1000, 0);
    std::optional<std::vector<uint8_t>> sm24;
    std::vector<Sf2Preset> presets;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Sample> samples;

    /** INFO, sdta and pdta lists with the HYDRA tables and their terminal records. */
    std::vector<Sf2TopChunk> layout() const;

    /** One preset → one instrument zone → sample 0 of 1000 ramp points,
        the simplest bank the reader accepts. */
    static Sf2Bank minimal();
};

/** Finds the top-level list of that type in a layout. */
Sf2TopChunk* findList (std::vector<Sf2TopChunk>& layout, const std::string& type);

/** The file bytes: "RIFF", the computed size (or `claimedRiffSize`), "sfbk", the chunks. */
std::vector<uint8_t> serialiseSf2 (const std::vector<Sf2TopChunk>& layout,
                                   std::optional<uint32_t> claimedRiffSize = std::nullopt);

void writeBytes (const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
const std::filesystem::path& writeSf2 (const std::filesystem::path& path, const Sf2Bank& bank);
}
