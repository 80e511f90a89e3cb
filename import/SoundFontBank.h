#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace juce { class MemoryMappedFile; }

namespace quillmere
{
/** Returns when `condition` holds; otherwise throws std::runtime_error
    "SF2: " + message + ". No partial bank imported.". Every refusal of the
    SoundFont 2 import goes through here. */
void requireSoundFont (bool condition, const std::string& message);

/** One registered sub-chunk: where its data starts in the file (just behind
    its 8-byte header) and its stored size, without the pad byte. */
struct SoundFontChunk
{
    uint64_t offset = 0;
    uint64_t size = 0;
};

/** A SoundFont 2 bank mapped read-only, with its container and HYDRA index
    structure already checked by readSoundFontBank. Every read goes through the
    bounded readers below, which refuse anything outside the file. Owned by one
    import or listing call; movable, never copied. */
class SoundFontBank
{
public:
    SoundFontBank (SoundFontBank&&) noexcept;
    SoundFontBank& operator= (SoundFontBank&&) noexcept;
    SoundFontBank (const SoundFontBank&) = delete;
    SoundFontBank& operator= (const SoundFontBank&) = delete;
    ~SoundFontBank();

    /** "Read outside file" unless two bytes lie in the file at `offset`. */
    uint16_t readU16 (uint64_t offset) const;
    /** Two bounded 16-bit reads, the lower half first. */
    uint32_t readU32 (uint64_t offset) const;
    /** The four id bytes at `offset`; "Truncated chunk header" unless they lie in the file. */
    std::string readChunkId (uint64_t offset) const;

    /** The chunk registered under list type + ":" + id; "Missing " + key when absent. */
    SoundFontChunk findChunk (const std::string& key) const;
    bool hasChunk (const std::string& key) const;
    const std::map<std::string, SoundFontChunk>& chunkTable() const noexcept { return chunks; }

    /** Whole records of the "pdta:" + table chunk. */
    uint64_t recordCount (const std::string& table, uint64_t recordSize) const;
    /** File offset of record `index`; "Invalid " + table + " index" past the last record. */
    uint64_t recordOffset (const std::string& table, uint64_t recordSize, uint64_t index) const;

    /** A 20-byte name field: the bytes up to the first zero, read as UTF-8.
        "Truncated name" unless 20 bytes remain. */
    std::string readName (uint64_t offset) const;

    const uint8_t* data() const noexcept { return bytes; }
    uint64_t size() const noexcept { return length; }

private:
    SoundFontBank();
    friend SoundFontBank readSoundFontBank (const std::filesystem::path&);

    std::unique_ptr<juce::MemoryMappedFile> mapping;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    std::map<std::string, SoundFontChunk> chunks;
};

/** Opens and checks a .sf2 bank: RIFF form, list and sub-chunk structure,
    version 2.00-2.04, sample pool, HYDRA table sizes and the bag chains. The
    first failing check throws through requireSoundFont. */
SoundFontBank readSoundFontBank (const std::filesystem::path& path);

/** Runs `afterRead` with the bank's path each time readSoundFontBank has read
    and checked a bank; an empty function removes it. For tests, which change
    a bank between the reads of an import or a preset listing. */
void setSoundFontBankReadHook (std::function<void (const std::filesystem::path&)> afterRead);

/** Generator operator (0..59) to its 16-bit amount as stored. */
using SoundFontGenerators = std::map<int, uint16_t>;

/** One local zone of a preset or instrument, with its global zone merged in.
    `reference` is the terminal generator's amount: the instrument index of a
    preset zone, the sample index of an instrument zone. */
struct SoundFontBagZone
{
    SoundFontGenerators generators;
    int reference = -1;
};

/** A copy of `global` in which every entry of `local` replaces or adds its operator. */
SoundFontGenerators mergeSoundFontGenerators (const SoundFontGenerators& global, const SoundFontGenerators& local);

/** The local zones of header record `headerIndex`, in bag order. Called with
    ("phdr", 38, 24, preset, "pbag", "pgen", 41) for a preset and
    ("inst", 22, 20, instrument, "ibag", "igen", 53) for an instrument. */
std::vector<SoundFontBagZone> walkSoundFontBags (const SoundFontBank& bank,
                                                 const std::string& headerTable, uint64_t headerRecordSize,
                                                 uint64_t bagIndexPosition, uint64_t headerIndex,
                                                 const std::string& bagTable, const std::string& generatorTable,
                                                 int terminalOperator);
}
