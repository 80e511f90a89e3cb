/*
 * Turns the presets of a SoundFont 2 bank into library performances, with their audio written out
 * as WAV files. For each preset, importPreset gathers the playable zones, joins stereo halves,
 * extracts the audio and builds one item per resulting sample. A BankImport lives for the whole
 * call, so presets share extracted files and walked instruments, and the size and work limits
 * count across them. The source is fingerprinted before the bank is read and again after the last
 * preset, and a difference refuses the import. Listing presets reads only the header records and
 * writes no audio.
 */
#include "import/SoundFontImport.h"

#include "core/AudioFileLoading.h"
#include "import/ImportRoutines.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

namespace quillmere
{
namespace
{
constexpr uint64_t presetRecordBytes = 38;
constexpr uint64_t instrumentRecordBytes = 22;
constexpr int maxPresets = 4096;
// Counts zones before stereo halves are joined, so a preset made only of pairs reaches it at 1024
// pairs.
constexpr size_t maxSourceZones = 2048;
constexpr uint64_t maxExtractedFileBytes = 536870912;   // 512 MiB
constexpr uint64_t maxExtractedBankBytes = 2147483648;  // 2 GiB
constexpr size_t writeBufferBytes = 65536;

/** Preset zone and instrument zone pairs one import may look at: four
    times the most instrument zones a bank can hold (its bag indices are 16
    bits), where a General MIDI bank needs about 2,000. A crafted bank of a
    megabyte could otherwise pair 65,535 preset zones with as many
    instrument zones and keep the import busy for hours. */
constexpr uint64_t maxZonePairs = 262144;
constexpr double pi = 3.14159265358979323846;

/** Two zones with equal keys make byte-identical WAV files, so they share one. */
struct ExtractedSampleKey
{
    // Positions are pool points, with end one past the last. A partnerStart of -1 marks a zone
    // without a partner, which no real position can equal.
    int64_t start = 0, end = 0, partnerStart = -1, partnerEnd = -1;
    uint32_t sampleRate = 0;
    // Part of the key because panning is rendered into the audio; it stays 0 for a pair, whose pan
    // does not affect the file.
    int pan = 0;

    bool operator< (const ExtractedSampleKey& o) const noexcept
    {
        return std::tie (start, end, partnerStart, partnerEnd, sampleRate, pan)
             < std::tie (o.start, o.end, o.partnerStart, o.partnerEnd, o.sampleRate, o.pan);
    }
};

// A finished WAV at its final place in the working folder, with the fingerprint that names its
// folder.
struct ExtractedFile
{
    std::filesystem::path path;
    std::string sha256;
};

/** What one import call shares between its presets. */
struct BankImport
{
    // Map nodes do not move on insertion, so a reference to an entry outlasts later additions.
    std::map<ExtractedSampleKey, ExtractedFile> files;
    // Audio data bytes of the distinct files, without their WAV headers; reusing a file adds
    // nothing.
    uint64_t totalBytes = 0;
    /** The zones of every instrument walked so far: presets often share instruments. */
    std::map<uint64_t, std::vector<SoundFontBagZone>> instrumentZones;
    uint64_t zonePairs = 0;
};

/** What a preset's notes say beyond the fixed text. */
struct PresetFindings
{
    // Generator operators, kept sorted and without repeats, so the note lists each one once in
    // ascending order.
    std::set<int> notTransferred;
    bool fineTuned = false;
    bool monoPanned = false;
    bool continuousLoop = false;
    double largestTuningError = 0.0;
};

// SoundFont modes 1 (loop throughout) and 3 (loop until release) both need loop points; other
// values play straight through.
bool loops (int loopMode) noexcept
{
    return loopMode == 1 || loopMode == 3;
}

uint64_t presetCount (const SoundFontBank& bank)
{
    // Leaves out the terminal record. The bank check demands at least two header records, so the
    // result is 1 or more.
    return bank.recordCount ("phdr", presetRecordBytes) - 1;
}

uint64_t presetRecord (const SoundFontBank& bank, uint64_t preset)
{
    return bank.recordOffset ("phdr", presetRecordBytes, preset);
}

/** The performance name: `base`, or the first free "base N" cut to 20 characters. */
std::string uniquePerformanceName (const std::vector<LibraryPerformance>& performances, const std::string& base)
{
    if (! isPerformanceNameUsed (performances, base))
        return base;
    for (int n = 2;; ++n)
    {
        const auto suffix = " " + std::to_string (n);
        // Shortens the base to make room for the suffix: "Concert Grand Piano" with " 2" keeps 18
        // characters and becomes "Concert Grand Pian 2". The min keeps the subtraction from going
        // below zero.
        const auto candidate = base.substr (0, 20 - std::min<size_t> (suffix.size(), 20)) + suffix;
        if (! isPerformanceNameUsed (performances, candidate))
            return candidate;
    }
}

/** Buffered little-endian output of one WAV file. */
class WavOutput
{
public:
    // Replaces an existing file of that name, and throws when the file cannot be opened.
    explicit WavOutput (const std::filesystem::path& path)
        : stream (path, std::ios::binary | std::ios::trunc)
    {
        requireSoundFont (stream.is_open() && stream.good(), "Cannot create private sample asset");
        buffer.reserve (writeBufferBytes);
    }

    void bytes (const char* text, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            put ((uint8_t) text[i]);
    }

    // Writes the lowest byte first and drops what lies above `width` bytes: 0x012345 with width 3
    // becomes 45 23 01.
    void littleEndian (uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            put ((uint8_t) (value >> (8 * i)));
    }

    void put (uint8_t byte)
    {
        buffer.push_back ((char) byte);
        // Flushing at exactly the reserved size means the vector never has to grow.
        if (buffer.size() == writeBufferBytes)
            flush();
    }

    // Must be called after the last byte: destroying the object does not write what is still in
    // the buffer. The state is tested after close, because the stream's own buffered data may fail
    // to reach the disk only then.
    void finish()
    {
        flush();
        stream.close();
        requireSoundFont (! stream.fail(), "Cannot finish private sample asset");
    }

private:
    void flush()
    {
        stream.write (buffer.data(), (std::streamsize) buffer.size());
        buffer.clear();
        // Stops at the first failed write, for instance on a full disk, instead of carrying on
        // through the rest of the sample.
        requireSoundFont (stream.good(), "Cannot finish private sample asset");
    }

    std::ofstream stream;
    std::vector<char> buffer;
};

/** Extracts the zone's audio (unless an equal zone was extracted before)
    into the working folder under its fingerprint; returns the stored file. */
const ExtractedFile& extractZone (const SoundFontBank& bank, const SoundFontZone& main,
                                  const std::optional<SoundFontZone>& partner, const std::filesystem::path& folder,
                                  BankImport& work)
{
    const ExtractedSampleKey key { main.start, main.end, partner ? partner->start : -1, partner ? partner->end : -1,
                                   main.sampleRate, partner ? 0 : main.pan };
    // A hit returns before the byte total grows, so shared audio counts once towards the 2 GiB
    // limit.
    if (const auto found = work.files.find (key); found != work.files.end())
        return found->second;

    // The channel count and point size must match the choice made in writeExtractedSampleWav, or
    // the total would drift from what is written.
    const uint64_t channels = partner || main.pan != 0 ? 2 : 1;
    const uint64_t pointBytes = bank.hasChunk ("sdta:sm24") || (! partner && main.pan != 0) ? 3 : 2;
    // Added before writing, so the limit stops the import before the file takes disk space. A pair
    // of 44100 frames at 24 bits adds 44100 * 2 * 3 = 264600 bytes.
    work.totalBytes += (uint64_t) (main.end - main.start) * channels * pointBytes;
    requireSoundFont (work.totalBytes <= maxExtractedBankBytes, "Extracted bank exceeds 2 GiB");

    // An entry is added after each stored file, so the number is new for every file of this
    // import.
    const auto fileName = "Sample_" + std::to_string (work.files.size() + 1) + ".wav";
    const auto temporary = folder / fileName;
    // Written under a temporary path first, because the final folder is named after the
    // fingerprint of the finished file.
    writeExtractedSampleWav (bank, main, partner, temporary);
    const auto sha256 = computeFileFingerprint (temporary);

    const auto stored = folder / "Audio" / sha256 / fileName;
    std::error_code error;
    std::filesystem::create_directories (stored.parent_path(), error);
    bool retained = ! error;
    if (retained)
    {
        // Source and target share the working folder, so the file is moved into place rather than
        // written a second time.
        std::filesystem::rename (temporary, stored, error);
        retained = ! error;
    }
    requireSoundFont (retained, "Cannot retain imported sample");

    return work.files.emplace (key, ExtractedFile { stored, sha256 }).first->second;
}

// Describes one extracted file as a library sample. For a stereo pair, `main` is the zone that
// importPreset put first, and its ranges, loop and level stand for both halves.
ExportItem makeZoneItem (const SoundFontBank& bank, const SoundFontZone& main, const ExtractedFile& file,
                         size_t sampleNumber)
{
    SampleState state;
    // Attenuation is in centibels, tenths of a decibel: 60 gives 10^(-0.3), a gain of about 0.501.
    state.normalize.gain = std::pow (10.0, -main.attenuation / 200.0);
    state.recordedAssigned = true;
    state.envelope = InstrumentEnvelope {};
    // Grouping by index keeps two instruments with the same name apart.
    state.sampleGroupId = "sf2:" + std::to_string (main.instrumentIndex);
    state.sampleGroupName = sanitizeInstrumentName (
        bank.readName (bank.recordOffset ("inst", instrumentRecordBytes, (uint64_t) main.instrumentIndex)), "Instrument");
    state.name = sanitizeInstrumentName (main.sampleName, "Sample") + "_Z" + std::to_string (sampleNumber);

    const auto length = main.end - main.start;
    state.hasLoop = loops (main.loopMode);
    if (state.hasLoop)
        state.loop = { 0, main.loopStart - main.start, main.loopEnd - main.start, length };
    else
        state.loop = { 0, 0, length, length };

    SampleMapping mapping;
    mapping.root = main.rootKey;
    mapping.lowKey = main.lowKey;
    mapping.highKey = main.highKey;
    mapping.lowVelocity = main.lowVelocity;
    mapping.highVelocity = main.highVelocity;
    mapping.level = 0;
    mapping.rootKnown = mapping.keyRangeSet = mapping.edited = mapping.velocityRangeSet = true;
    mapping.loopOn = state.hasLoop;
    state.mapping = mapping;

    ExportItem item;
    item.state = std::move (state);
    item.media = file.path;
    item.sha256 = file.sha256;
    return item;
}

// Walks an instrument on first use and returns the stored zones afterwards. The reference stays
// valid while further instruments are added, which lets sourceZones iterate over it.
const std::vector<SoundFontBagZone>& instrumentZones (const SoundFontBank& bank, uint64_t instrument,
                                                      BankImport& work)
{
    auto found = work.instrumentZones.find (instrument);
    if (found == work.instrumentZones.end())
        found = work.instrumentZones.emplace (instrument, walkSoundFontBags (bank, "inst", instrumentRecordBytes, 20,
                                                                                   instrument, "ibag", "igen", 53)).first;
    return found->second;
}

/** Every playable zone of preset `h`, in walk order, and the generators it uses that are not carried over. */
std::vector<SoundFontZone> sourceZones (const SoundFontBank& bank, uint64_t h, PresetFindings& findings,
                                        BankImport& work)
{
    const auto instrumentCount = bank.recordCount ("inst", instrumentRecordBytes);
    std::vector<SoundFontZone> zones;
    for (const auto& presetZone : walkSoundFontBags (bank, "phdr", presetRecordBytes, 24, h, "pbag", "pgen", 41))
    {
        // The last instrument record is the terminal one and cannot be played: with 5 records,
        // references 0 to 3 are accepted.
        requireSoundFont (presetZone.reference >= 0 && (uint64_t) presetZone.reference + 1 < instrumentCount,
                          "Instrument reference outside table");
        for (const auto& instrumentZone : instrumentZones (bank, (uint64_t) presetZone.reference, work))
        {
            // Counted before the zone is built, so pairs that yield nothing still use up the
            // limit, which spans all presets of the import.
            requireSoundFont (++work.zonePairs <= maxZonePairs, "Bank holds too many zone combinations");
            // An empty result means the pair gives no playable zone, and it is skipped.
            if (auto zone = buildSoundFontZones (bank, presetZone, instrumentZone, presetZone.reference))
                zones.push_back (std::move (*zone));
            requireSoundFont (zones.size() <= maxSourceZones, "Preset exceeds 1024 stereo / 2048 mono source zones");
            for (const auto* generators : { &presetZone.generators, &instrumentZone.generators })
                for (const auto& [op, amount] : *generators)
                    if (! isTransferredSoundFontGenerator (op))
                        findings.notTransferred.insert (op);
        }
    }
    return zones;
}

// Builds the user-facing text from a fixed part plus one sentence per finding. Call it once all
// zones are handled, since the findings accumulate until then.
std::string presetNotes (const SoundFontBank& bank, uint64_t h, const PresetFindings& findings, bool modulatorsPresent)
{
    const auto record = presetRecord (bank, h);
    const auto rawName = bank.readName (record);
    const auto bankNumber = bank.readU16 (record + 22);
    const auto presetNumber = bank.readU16 (record + 20);

    auto notes = "SF2 preset: " + rawName + "; bank " + std::to_string (bankNumber) + ", program "
               + std::to_string (presetNumber)
               + " (zero-based). Sample mapping, velocity ranges, PCM, loops and static gain imported. Raw sample "
                 "preview plays one selected zone; overlapping synthesis layers are not mixed. Envelopes, filters, "
                 "effects and MIDI modulation are not reproduced. Destination mapping limits still apply. Recorded "
                 "velocity is unknown: the file specifies playback ranges.";
    if (findings.fineTuned)
    {
        char error[64];
        std::snprintf (error, sizeof (error), "%.5f", findings.largestTuningError);
        notes += " Fine tuning retained through WAV playback rate; PCM and loop indices unchanged. Maximum rounding "
                 "error: " + std::string (error) + " cent.";
    }
    if (findings.monoPanned)
        notes += " Static mono panning rendered into 24-bit stereo copies (constant-power pan law).";
    if (findings.continuousLoop)
        notes += " Continuous loops use Quillmere's sustain-loop behaviour on export.";
    if (modulatorsPresent)
        notes += " Custom modulators are present in this bank and are not transferred.";
    if (! findings.notTransferred.empty())
    {
        notes += " Other synthesis generators not transferred (SF2 opcode IDs):";
        for (const int op : findings.notTransferred)
            notes += " " + std::to_string (op);
        notes += ".";
    }
    return notes;
}

// Imports one preset in full or throws. `library` holds the performances finished so far, which is
// what keeps the new name distinct.
LibraryPerformance importPreset (const SoundFontBank& bank, uint64_t h, const BrumeLibrary& library,
                                 BankImport& work)
{
    LibraryPerformance performance;
    performance.name = uniquePerformanceName (
        library.performances, sanitizeInstrumentName (bank.readName (presetRecord (bank, h)), "SF2 Preset"));

    PresetFindings findings;
    const auto zones = sourceZones (bank, h, findings, work);
    // Each modulator table ends with a terminal record, so only a count above 1 means real
    // modulators. This covers the whole bank, not just this preset.
    const bool modulatorsPresent = bank.recordCount ("pmod", 10) > 1 || bank.recordCount ("imod", 10) > 1;

    const auto folder = library.workingFolder();
    std::vector<bool> used (zones.size(), false);
    for (size_t j = 0; j < zones.size(); ++j)
    {
        if (used[j])
            continue;
        auto main = zones[j];
        std::optional<SoundFontZone> partner;
        // Type 1 is a mono sample; any other type has to find its other half.
        if (main.sampleType != 1)
        {
            // Searching forward is enough, because every zone before j is already used. The first
            // match wins and is marked, so it is not extracted again on its own.
            for (size_t k = j + 1; k < zones.size() && ! partner; ++k)
                if (! used[k] && isStereoPartner (zones[j], zones[k]))
                {
                    partner = zones[k];
                    used[k] = true;
                }
            requireSoundFont (partner.has_value(), "Missing/incompatible linked stereo partner for " + main.sampleName);
            // Type 2 is a right-channel sample. Swapping puts the left half in `main`, which the
            // writer stores as the first channel.
            if (main.sampleType == 2)
                std::swap (main, *partner);
        }
        used[j] = true;

        // Tested before extraction, so a preset over the limit writes no further file.
        requireSoundFont (performance.samples.size() < maxPerformanceSamples, "Preset exceeds 1024 extracted zones");
        const auto& file = extractZone (bank, main, partner, folder, work);
        performance.samples.push_back (makeZoneItem (bank, main, file, performance.samples.size() + 1));

        // Taken from `main` alone, after the swap; for a pair that is the zone whose sample rate
        // goes into the file.
        findings.fineTuned = findings.fineTuned || main.fineTuned;
        findings.largestTuningError = std::max (findings.largestTuningError, std::abs (main.tuningError));
        findings.monoPanned = findings.monoPanned || (! partner && main.pan != 0);
        findings.continuousLoop = findings.continuousLoop || main.loopMode == 1;
    }

    // Importing a whole bank stops here too: one preset without playable zones refuses the entire
    // import.
    requireSoundFont (! performance.samples.empty(), "Preset " + performance.name + " has no playable sample zones");
    performance.importNotes = presetNotes (bank, h, findings, modulatorsPresent);
    return performance;
}

/** The 16-bit point `index` of the pool as a signed value, with its 24-bit plane byte below it. */
struct PoolReader
{
    const uint8_t* smpl = nullptr;
    const uint8_t* sm24 = nullptr;

    int32_t point24 (int64_t index) const noexcept
    {
        // The 16-bit value forms the upper part and the plane byte the lower: bytes 34 12 with
        // plane byte 56 (hex) give 4660 * 256 + 86 = 1193046, which is 0x123456. Going through
        // int16_t keeps the sign, so FF FF with 80 gives -256 + 128 = -128.
        const auto high = (int16_t) (uint16_t) (smpl[2 * index] | (smpl[2 * index + 1] << 8));
        return (int32_t) high * 256 + (sm24 != nullptr ? sm24[index] : 0);
    }
};
}

// Compares without regard to case, so "PIANO" counts as used when "Piano" exists.
bool isPerformanceNameUsed (const std::vector<LibraryPerformance>& performances, const std::string& name)
{
    const auto wanted = juce::String::fromUTF8 (name.data(), (int) name.size());
    for (const auto& p : performances)
        if (juce::String::fromUTF8 (p.name.data(), (int) p.name.size()).equalsIgnoreCase (wanted))
            return true;
    return false;
}

// Writes a zone, or a pair interleaved, as a PCM WAV file. Without panning the stored bytes are
// copied unchanged, at 24 bits when the bank has the extra plane and 16 otherwise; a panned mono
// zone is calculated into 24-bit stereo. All checks come before the file is created.
void writeExtractedSampleWav (const SoundFontBank& bank, const SoundFontZone& zone,
                              const std::optional<SoundFontZone>& partner, const std::filesystem::path& path)
{
    const auto smpl = bank.findChunk ("sdta:smpl");
    const bool has24 = bank.hasChunk ("sdta:sm24");
    const auto sm24 = has24 ? bank.findChunk ("sdta:sm24") : SoundFontChunk {};

    const bool panned = ! partner && zone.pan != 0;
    const uint64_t channels = partner || panned ? 2 : 1;
    const uint64_t bits = has24 || panned ? 24 : 16;

    // Has to precede the conversion below, where a negative length would turn into a huge unsigned
    // one.
    requireSoundFont (zone.end > zone.start, "Read outside file");
    const auto frames = (uint64_t) (zone.end - zone.start);
    const auto dataBytes = frames * bits / 8 * channels;
    // The second bound allows four bytes per point, more than either format uses, so it is the
    // stricter one: 134217728 frames in mono and 67108864 in stereo.
    requireSoundFont (dataBytes <= maxExtractedFileBytes && frames <= maxExtractedFileBytes / (channels * 4),
                      "Extracted audio exceeds 512 MiB limit");

    // Every point read below lies in the pool (and its 24-bit plane): checked
    // once here rather than per point.
    const auto inPool = [&] (int64_t first)
    {
        return first >= 0 && (uint64_t) first + frames <= smpl.size / 2 && (! has24 || (uint64_t) first + frames <= sm24.size);
    };
    // The partner is checked, and later read, for as many frames as the main zone, from its own
    // start.
    requireSoundFont (inPool (zone.start) && (! partner || inPool (partner->start)), "Read outside file");
    const PoolReader pool { bank.data() + smpl.offset, has24 ? bank.data() + sm24.offset : nullptr };

    WavOutput out (path);
    out.bytes ("RIFF", 4);
    // The RIFF length is the file size less 8: the 44-byte header contributes 36, then come the
    // data and its pad byte. Three mono frames at 24 bits are 9 data bytes, so it states 36 + 9 +
    // 1 = 46 for a 54-byte file.
    out.littleEndian (36 + dataBytes + (dataBytes % 2), 4);
    out.bytes ("WAVEfmt ", 8);
    out.littleEndian (16, 4);
    out.littleEndian (1, 2);
    out.littleEndian (channels, 2);
    out.littleEndian (zone.sampleRate, 4);
    // Bytes per second: 24 bits in stereo at 44100 Hz gives 3 * 44100 * 2 = 264600.
    out.littleEndian (bits / 8 * zone.sampleRate * channels, 4);
    out.littleEndian (bits / 8 * channels, 2);
    out.littleEndian (bits, 2);
    out.bytes ("data", 4);
    out.littleEndian (dataBytes, 4);

    const auto* smplBytes = pool.smpl;
    if (panned)
    {
        // Maps pan -500..500 to an angle of 0..pi/2. The squares of cosine and sine add up to 1,
        // which keeps the power constant: -500 gives gains 1 and 0, and 250 gives about 0.383 left
        // and 0.924 right.
        const double angle = (zone.pan + 500) * pi / 2000.0;
        const double gains[2] = { std::cos (angle), std::sin (angle) };
        for (uint64_t f = 0; f < frames; ++f)
        {
            const auto value = (double) pool.point24 (zone.start + (int64_t) f);
            for (const double gain : gains)
            {
                // Rounds to a whole step and holds the result in the signed 24-bit range, so the
                // three bytes written below cannot wrap around.
                const auto rounded = std::clamp (std::nearbyint (value * gain), -8388608.0, 8388607.0);
                out.littleEndian ((uint32_t) (int32_t) rounded, 3);
            }
        }
    }
    else
    {
        // Without a partner there is one channel, and the second entry is not read.
        const int64_t firsts[2] = { zone.start, partner ? partner->start : zone.start };
        for (uint64_t f = 0; f < frames; ++f)
            for (uint64_t c = 0; c < channels; ++c)
            {
                const auto point = firsts[c] + (int64_t) f;
                // The plane byte is the lowest of the three, so little-endian order puts it before
                // the 16-bit point.
                if (has24)
                    out.put (pool.sm24[point]);
                out.put (smplBytes[2 * point]);
                out.put (smplBytes[2 * point + 1]);
            }
    }

    // An odd data chunk needs a pad byte, which the RIFF length above includes and the data length
    // does not.
    if (dataBytes % 2 != 0)
        out.put (0);
    out.finish();
}

BrumeLibrary importSoundFont (const std::filesystem::path& path, int presetIndex)
{
    // The fingerprint would wait forever on a pipe; such a file is as unreadable as a missing one.
    if (! isImportableFile (path))
        throw std::runtime_error ("Cannot read source file");
    // Taken before the bank is mapped, so a change at any time during the import shows up in the
    // comparison at the end.
    const auto sourceFingerprint = computeFileFingerprint (path);
    const auto bank = readSoundFontBank (path);

    BrumeLibrary library;
    library.name = instrumentNameFromFile (path, "SoundFont Bank");

    const auto n = presetCount (bank);
    // -1 selects every preset; other values must name a real one, which excludes the terminal
    // record.
    requireSoundFont (presetIndex == -1 || (presetIndex >= 0 && (uint64_t) presetIndex < n),
                      "Preset selection outside bank");
    requireSoundFont (n <= (uint64_t) maxPresets, "Bank exceeds 4096 presets");

    BankImport work;
    const uint64_t first = presetIndex < 0 ? 0 : (uint64_t) presetIndex;
    const uint64_t last = presetIndex < 0 ? n : first + 1;
    for (uint64_t h = first; h < last; ++h)
        library.performances.push_back (importPreset (bank, h, library, work));

    // Comes after the last extraction, because samples are read from the mapped file until then.
    requireSoundFont (computeFileFingerprint (path) == sourceFingerprint, "Source changed while importing");
    library.modified = true;
    return library;
}

// Returns labels such as "Grand Piano — bank 0, program 4" in header order, so a label's position
// is the presetIndex that importSoundFont takes.
std::vector<std::string> listSoundFontPresets (const std::filesystem::path& path)
{
    const auto bank = readSoundFontBank (path);
    const auto n = presetCount (bank);
    // The same limit as in importSoundFont, so a bank that is too large for import is refused here
    // as well.
    requireSoundFont (n <= (uint64_t) maxPresets, "Bank exceeds 4096 presets");

    std::vector<std::string> labels;
    for (uint64_t i = 0; i < n; ++i)
    {
        const auto record = presetRecord (bank, i);
        const auto preset = bank.readU16 (record + 20);
        const auto bankNumber = bank.readU16 (record + 22);
        labels.push_back (bank.readName (record) + " \xE2\x80\x94 bank " + std::to_string (bankNumber) + ", program "
                          + std::to_string (preset));
    }
    return labels;
}
}
