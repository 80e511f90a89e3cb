/*
 * Maps a SoundFont 2 file into memory, checks its structure and hands out bounded reads of its
 * tables. readSoundFontBank does this in a fixed order: file size, RIFF frame, chunk table,
 * version, sample data, table sizes and last the bag chains, each step relying on the ones before
 * it. walkSoundFontBags then follows header to bag to generator records and returns zones with the
 * global zone folded in. Failed checks throw through requireSoundFont, so a caller gets either a
 * fully checked bank or none. The read hook is the one piece of state shared between calls, and a
 * mutex guards it.
 */
#include "import/SoundFontBank.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quillmere
{
namespace
{
constexpr uint64_t maxBankBytes = 2147483648ull;    // 2 GiB, inclusive
constexpr uint64_t maxHydraTableBytes = 67108864ull; // 64 MiB per table

// A HYDRA table's id, without the "pdta:" prefix its chunk key carries, and the bytes one record
// takes.
struct HydraTable
{
    const char* name;
    uint64_t recordSize;
};

constexpr HydraTable hydraTables[] = {
    { "phdr", 38 }, { "pbag", 4 }, { "pmod", 10 }, { "pgen", 4 }, { "inst", 22 },
    { "ibag", 4 },  { "imod", 10 }, { "igen", 4 }, { "shdr", 46 },
};

// Checks that the bag indices of consecutive headers split the bag table without gaps. A header
// owns the bags from its own index up to the next header's, so the indices start at 0, never fall
// and end on the last bag. With 6 bags, the indices 0, 3, 3, 5 pass: the second header owns no
// bags, and the last one is the terminal record.
void checkHeaderChain (const SoundFontBank& bank, const std::string& headerTable, uint64_t recordSize,
                       uint64_t bagIndexPosition, const std::string& bagTable)
{
    const auto n = bank.recordCount (headerTable, recordSize);
    // One record is the terminal one, so a table with a single record describes nothing.
    requireSoundFont (n >= 2, "Empty " + headerTable + " table");

    const auto bagCount = bank.recordCount (bagTable, 4);
    uint64_t previous = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const uint64_t b = bank.readU16 (bank.recordOffset (headerTable, recordSize, i) + bagIndexPosition);
        const bool broken = (i == 0 && b != 0) || b < previous || b >= bagCount;
        requireSoundFont (! broken, "Invalid " + headerTable + " bag chain");
        previous = b;
    }
    // The table size check ran earlier and guarantees at least one bag, so the subtraction cannot
    // wrap.
    requireSoundFont (previous == bagCount - 1, "Unreferenced trailing " + bagTable + " records");
}

// Applies the same chain rule one level down, for two index columns at once. Each bag names its
// first generator and its first modulator, and the next bag's values end both ranges. Because the
// terminal bag must point at the last record of both tables, a later walk may read bag b + 1 for
// each real bag b.
void checkBagChain (const SoundFontBank& bank, const std::string& bagTable, const std::string& generatorTable,
                    const std::string& modulatorTable)
{
    const auto bagCount = bank.recordCount (bagTable, 4);
    const auto generatorCount = bank.recordCount (generatorTable, 4);
    const auto modulatorCount = bank.recordCount (modulatorTable, 10);

    uint64_t previousG = 0, previousM = 0;
    for (uint64_t i = 0; i < bagCount; ++i)
    {
        const auto record = bank.recordOffset (bagTable, 4, i);
        const uint64_t g = bank.readU16 (record);
        const uint64_t m = bank.readU16 (record + 2);
        const bool broken = (i == 0 && (g != 0 || m != 0)) || g < previousG || m < previousM
                            || g >= generatorCount || m >= modulatorCount;
        requireSoundFont (! broken, "Invalid " + bagTable + " generator/modulator chain");
        previousG = g;
        previousM = m;
    }
    requireSoundFont (previousG == generatorCount - 1 && previousM == modulatorCount - 1,
                      "Invalid terminal " + bagTable + " record");
}

// Guards readHook, which one thread may replace while another is reading a bank.
std::mutex readHookMutex;
std::function<void (const std::filesystem::path&)> readHook;

bool isRegularFile (const std::filesystem::path& path)
{
    // A pipe or device would block or never end when mapped, so only plain
    // files (or links to them) are opened at all.
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing a
    // filesystem error with different wording.
    return std::filesystem::is_regular_file (path, error);
}
}

void requireSoundFont (bool condition, const std::string& message)
{
    if (! condition)
        throw std::runtime_error ("SF2: " + message + ". No partial bank imported.");
}

// The special members are defaulted here, where juce::MemoryMappedFile is a complete type; the
// header only forward-declares it, and the unique_ptr needs the full type to destroy it. A move
// hands over the mapping itself, so the byte pointer stays valid in the new object.
SoundFontBank::SoundFontBank() = default;
SoundFontBank::SoundFontBank (SoundFontBank&&) noexcept = default;
SoundFontBank& SoundFontBank::operator= (SoundFontBank&&) noexcept = default;
SoundFontBank::~SoundFontBank() = default;

uint16_t SoundFontBank::readU16 (uint64_t offset) const
{
    // Comparing length - offset, after offset < length is known, avoids offset + 2, which could
    // wrap for a huge offset and pass.
    requireSoundFont (offset < length && length - offset >= 2, "Read outside file");
    return (uint16_t) (bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t SoundFontBank::readU32 (uint64_t offset) const
{
    const uint32_t low = readU16 (offset);
    // For the bytes 01 00 02 00 the halves are 1 and 2, giving 1 + 65536 * 2 = 131073.
    return low + 65536u * readU16 (offset + 2);
}

std::string SoundFontBank::readChunkId (uint64_t offset) const
{
    requireSoundFont (offset <= length && length - offset >= 4, "Truncated chunk header");
    return std::string (reinterpret_cast<const char*> (bytes + offset), 4);
}

SoundFontChunk SoundFontBank::findChunk (const std::string& key) const
{
    const auto found = chunks.find (key);
    requireSoundFont (found != chunks.end(), "Missing " + key);
    return found->second;
}

bool SoundFontBank::hasChunk (const std::string& key) const
{
    return chunks.count (key) != 0;
}

uint64_t SoundFontBank::recordCount (const std::string& table, uint64_t recordSize) const
{
    // The division is exact for a HYDRA table, since readSoundFontBank refuses sizes that are not
    // a multiple of the record size. The terminal record is included in the count.
    return findChunk ("pdta:" + table).size / recordSize;
}

uint64_t SoundFontBank::recordOffset (const std::string& table, uint64_t recordSize, uint64_t index) const
{
    requireSoundFont (index < recordCount (table, recordSize), "Invalid " + table + " index");
    return findChunk ("pdta:" + table).offset + index * recordSize;
}

std::string SoundFontBank::readName (uint64_t offset) const
{
    requireSoundFont (offset <= length && length - offset >= 20, "Truncated name");
    const auto* start = reinterpret_cast<const char*> (bytes + offset);
    size_t count = 0;
    // The field needs no terminating zero: a name that fills all 20 bytes is taken whole.
    while (count < 20 && start[count] != 0)
        ++count;
    return juce::String::fromUTF8 (start, (int) count).toStdString();
}

SoundFontBank readSoundFontBank (const std::filesystem::path& path)
{
    SoundFontBank bank;
    const auto openFailure = "File missing, empty or larger than 2 GiB";

    // Has to come before the mapping, and shares one message with the size and mapping failures
    // that follow.
    requireSoundFont (isRegularFile (path), openFailure);
    std::error_code sizeError;
    const auto fileSize = std::filesystem::file_size (path, sizeError);
    // Twelve bytes are the least that hold the RIFF id, its length and the form type read below.
    requireSoundFont (! sizeError && fileSize >= 12 && fileSize <= maxBankBytes, openFailure);

    std::error_code absoluteError;
    const auto absolute = std::filesystem::absolute (path, absoluteError);
    requireSoundFont (! absoluteError, openFailure);
    // juce::File expects an absolute path, hence the conversion above.
    const juce::File file (juce::String (juce::CharPointer_UTF8 (absolute.u8string().c_str())));
    bank.mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly, false);
    bank.bytes = static_cast<const uint8_t*> (bank.mapping->getData());
    bank.length = bank.mapping->getSize();
    // Checks the mapped length again, because the file can change between the size query and the
    // mapping, and a failed mapping yields a null pointer.
    requireSoundFont (bank.bytes != nullptr && bank.length >= 12 && bank.length <= maxBankBytes, openFailure);

    requireSoundFont (bank.readChunkId (0) == "RIFF" && bank.readChunkId (8) == "sfbk",
                      "Not an uncompressed SoundFont 2 bank (SF3 is not supported)");
    // The stored RIFF length leaves out its own 8-byte header, so a 1000-byte file has to state
    // 992.
    requireSoundFont ((uint64_t) bank.readU32 (4) + 8 == bank.length, "RIFF length does not match the file");

    std::set<std::string> listsWalked;
    // The first chunk follows the 12 bytes of RIFF id, length and form type.
    uint64_t offset = 12;
    while (offset < bank.length)
    {
        const uint64_t size = bank.readU32 (offset + 4);
        // The size is a 32-bit value held in 64 bits, so this sum cannot overflow.
        const uint64_t end = offset + 8 + size;
        const bool odd = (size & 1) != 0;
        // Chunks start on even offsets, so an odd size is followed by a pad byte that must also
        // lie in the file. A chunk at 12 with size 5 ends at 25, and the next one starts at 26.
        requireSoundFont (end <= bank.length && (! odd || end + 1 <= bank.length), "Truncated RIFF chunk");

        if (bank.readChunkId (offset) == "LIST")
        {
            requireSoundFont (size >= 4, "Invalid LIST");
            const auto type = bank.readChunkId (offset + 8);
            // Other list types are stepped over without looking inside, and may repeat.
            if (type == "INFO" || type == "sdta" || type == "pdta")
            {
                requireSoundFont (listsWalked.insert (type).second, "Duplicate " + type + " list");

                // Sub-chunks start behind the list's 8-byte header and its 4-byte type.
                uint64_t position = offset + 12;
                while (position < end)
                {
                    const uint64_t subSize = bank.readU32 (position + 4);
                    const uint64_t next = position + 8 + subSize + (subSize & 1);
                    // Bounds the sub-chunk by its list rather than by the file, so it cannot reach
                    // into the next list.
                    requireSoundFont (next <= end, "Truncated " + type + " subchunk");
                    const auto subId = bank.readChunkId (position);
                    // The list type is part of the key, so equal ids in different lists stay
                    // apart. emplace leaves an existing entry alone and reports it, which turns a
                    // repeat into a refusal.
                    const auto inserted = bank.chunks.emplace (type + ":" + subId, SoundFontChunk { position + 8, subSize });
                    requireSoundFont (inserted.second, "Duplicate " + subId + " chunk");
                    position = next;
                }
            }
        }
        offset = end + (odd ? 1 : 0);
    }

    const auto version = bank.findChunk ("INFO:ifil");
    // The size is tested before the reads, so a malformed version chunk is refused with the
    // version message.
    const auto versionSupported = [&]
    {
        if (version.size != 4)
            return false;
        return bank.readU16 (version.offset) == 2 && bank.readU16 (version.offset + 2) <= 4;
    }();
    requireSoundFont (versionSupported, "Only SoundFont 2.00-2.04 supported");
    const auto minorVersion = bank.readU16 (version.offset + 2);

    const auto pool = bank.findChunk ("sdta:smpl");
    // Points are two bytes each, so an odd pool size would leave half a point.
    requireSoundFont (pool.size != 0 && (pool.size & 1) == 0, "Invalid 16-bit sample pool");

    if (bank.hasChunk ("sdta:sm24"))
    {
        const auto plane = bank.findChunk ("sdta:sm24");
        const auto half = pool.size / 2;
        const auto halfEven = half + (half & 1);
        // The plane holds one byte per 16-bit point, optionally padded to an even size. A pool of
        // 6 bytes has 3 points, so a plane of 3 or 4 bytes is accepted.
        requireSoundFont (minorVersion >= 4 && (plane.size == half || plane.size == halfEven),
                          "Invalid 24-bit sample plane");
    }

    for (const auto& table : hydraTables)
    {
        const std::string name = table.name;
        const auto chunk = bank.findChunk ("pdta:" + name);
        // At least one whole record per table is what lets the chain checks subtract 1 from the
        // counts.
        requireSoundFont (chunk.size >= table.recordSize && chunk.size % table.recordSize == 0
                              && chunk.size <= maxHydraTableBytes,
                          "Invalid HYDRA table " + name);
    }

    // Headers come before bags, and both need the table sizes checked above. The numbers are the
    // record size and the position of the bag index inside the record.
    checkHeaderChain (bank, "phdr", 38, 24, "pbag");
    checkHeaderChain (bank, "inst", 22, 20, "ibag");
    checkBagChain (bank, "pbag", "pgen", "pmod");
    checkBagChain (bank, "ibag", "igen", "imod");

    std::function<void (const std::filesystem::path&)> afterRead;
    {
        const std::lock_guard<std::mutex> lock (readHookMutex);
        // Copies the hook under the lock and calls it after release, so a hook may call
        // setSoundFontBankReadHook without deadlocking.
        afterRead = readHook;
    }
    if (afterRead)
        afterRead (path);
    return bank;
}

void setSoundFontBankReadHook (std::function<void (const std::filesystem::path&)> afterRead)
{
    const std::lock_guard<std::mutex> lock (readHookMutex);
    readHook = std::move (afterRead);
}

SoundFontGenerators mergeSoundFontGenerators (const SoundFontGenerators& global, const SoundFontGenerators& local)
{
    auto merged = global;
    // With global {48: 60, 51: 2} and local {48: 30} the result is {48: 30, 51: 2}.
    for (const auto& [op, amount] : local)
        merged[op] = amount;
    return merged;
}

std::vector<SoundFontBagZone> walkSoundFontBags (const SoundFontBank& bank,
                                                 const std::string& headerTable, uint64_t headerRecordSize,
                                                 uint64_t bagIndexPosition, uint64_t headerIndex,
                                                 const std::string& bagTable, const std::string& generatorTable,
                                                 int terminalOperator)
{
    const uint64_t first = bank.readU16 (bank.recordOffset (headerTable, headerRecordSize, headerIndex) + bagIndexPosition);
    // The next header ends the range: indices 4 and 7 give the bags 4, 5 and 6. Passing the
    // terminal header's own index fails here, as no record follows it.
    const uint64_t last = bank.readU16 (bank.recordOffset (headerTable, headerRecordSize, headerIndex + 1) + bagIndexPosition);
    const auto generatorCount = bank.recordCount (generatorTable, 4);

    std::vector<SoundFontBagZone> zones;
    SoundFontGenerators global;
    for (uint64_t b = first; b < last; ++b)
    {
        const uint64_t gStart = bank.readU16 (bank.recordOffset (bagTable, 4, b));
        const uint64_t gEnd = bank.readU16 (bank.recordOffset (bagTable, 4, b + 1));

        SoundFontGenerators local;
        bool terminated = false;
        int reference = -1;
        for (uint64_t j = gStart; j < gEnd; ++j)
        {
            requireSoundFont (j < generatorCount, "Invalid " + generatorTable + " index");
            const auto record = bank.recordOffset (generatorTable, 4, j);
            const int op = bank.readU16 (record);
            // Operators above 59 are refused, which keeps the keys in the documented 0..59 range.
            requireSoundFont (op <= 59, "Unknown generator opcode");

            if (op == terminalOperator)
            {
                // Nothing may follow the reference, so each zone has at most one.
                requireSoundFont (j == gEnd - 1, "Instrument/sample reference must be the final generator");
                reference = bank.readU16 (record + 2);
                terminated = true;
            }
            else
            {
                // An operator repeated within one bag keeps its last amount.
                local[op] = bank.readU16 (record + 2);
            }
        }

        if (terminated)
        {
            // Merging at this point gives each local zone its own copy of the global values.
            zones.push_back ({ mergeSoundFontGenerators (global, local), reference });
        }
        else
        {
            // Only the first bag may lack a reference, and it then supplies defaults for the bags
            // after it. If it is the sole bag, the result is an empty list.
            requireSoundFont (b == first, "Global zone must precede local zones");
            global = std::move (local);
        }
    }
    return zones;
}
}
