/*
 * Turns raw SoundFont generators and sample headers into zones that a plain looped sample can
 * reproduce. buildSoundFontZones intersects the ranges of a preset zone and an instrument zone,
 * resolves the sample header, shifts its positions by the instrument's offsets and folds all
 * tuning into a root key and a sample rate. Whatever cannot be expressed that way is refused
 * through requireSoundFont instead of being approximated. isStereoPartner then compares two
 * finished zones, so it relies on the clamped pan and tuned rate computed here. No state is kept
 * between calls.
 */
#include "import/SoundFontZones.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
constexpr uint64_t sampleHeaderBytes = 46;
// The limits for the rate after tuning, equal to those resolveSoundFontSample sets for the stored
// rate. A 384000 Hz sample can therefore still be moved by whole semitones, which change only the
// root key, but not tuned up by a few cents.
constexpr double minimumRate = 400.0;
constexpr double maximumRate = 384000.0;

// Generator operator numbers as SoundFont 2 stores them. The enum is unscoped so that its values
// convert to the int keys used for lookups.
enum Generator
{
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    endAddrsCoarseOffset = 12,
    pan = 17,
    instrument = 41,
    keyRange = 43,
    velRange = 44,
    startloopAddrsCoarseOffset = 45,
    keynum = 46,
    velocity = 47,
    initialAttenuation = 48,
    endloopAddrsCoarseOffset = 50,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    scaleTuning = 56,
    overridingRootKey = 58,
};

// Keeps an absent generator apart from one stored as 0, which the overload with a fallback cannot
// do.
std::optional<int> signedAmount (const SoundFontGenerators& generators, int op)
{
    const auto found = generators.find (op);
    if (found == generators.end())
        return std::nullopt;
    // Amounts are 16-bit words, so the cast through int16_t restores the sign: 0xFF9C becomes
    // -100, not 65436.
    return (int) (int16_t) found->second;
}

int signedAmount (const SoundFontGenerators& generators, int op, int fallback)
{
    return signedAmount (generators, op).value_or (fallback);
}

uint64_t samplePointCount (const SoundFontBank& bank)
{
    // The chunk size is in bytes and a sample point takes two, while all positions count points.
    return bank.findChunk ("sdta:smpl").size / 2;
}
}

SoundFontSampleHeader resolveSoundFontSample (const SoundFontBank& bank, unsigned sampleIndex)
{
    // The last record only terminates the table, so the index must lie below the count minus one.
    // Widening before the addition keeps the largest unsigned index from wrapping to 0 and
    // passing.
    requireSoundFont ((uint64_t) sampleIndex + 1 < bank.recordCount ("shdr", sampleHeaderBytes),
                      "Sample reference outside sample table");

    const auto record = bank.recordOffset ("shdr", sampleHeaderBytes, sampleIndex);
    SoundFontSampleHeader header;
    header.name = bank.readName (record);
    header.start = bank.readU32 (record + 20);
    header.end = bank.readU32 (record + 24);
    header.loopStart = bank.readU32 (record + 28);
    header.loopEnd = bank.readU32 (record + 32);
    header.sampleRate = bank.readU32 (record + 36);
    const auto pitchAndCorrection = bank.readU16 (record + 40);
    header.pitch = pitchAndCorrection & 0xff;
    // The low byte of this word is the key, the high byte a signed correction: 0xFB3C gives key 60
    // and -5 cents.
    header.correction = (int8_t) (uint8_t) (pitchAndCorrection >> 8);
    header.link = bank.readU16 (record + 42);
    header.type = bank.readU16 (record + 44);

    // Tested before the list of accepted types, which would also refuse a ROM sample but with a
    // misleading message.
    requireSoundFont ((header.type & 0x8000) == 0, "ROM samples require the original hardware ROM");
    requireSoundFont (header.type == 1 || header.type == 2 || header.type == 4,
                      "Unsupported linked/compressed sample type (SF3 is not supported)");
    // The end is exclusive, so it may equal the pool size. Loop points are not checked here
    // because zone offsets can still move them; buildSoundFontZones checks the adjusted ones.
    requireSoundFont (header.sampleRate >= 400 && header.sampleRate <= 384000 && header.start < header.end
                          && (uint64_t) header.end <= samplePointCount (bank),
                      "Invalid sample bounds/rate");
    requireSoundFont (header.pitch <= 127 || header.pitch == 255, "Invalid sample root key");
    return header;
}

SoundFontRange readSoundFontRange (const SoundFontGenerators& generators, int op)
{
    const auto found = generators.find (op);
    if (found == generators.end())
        return {};
    // The low byte is the lower bound and the high byte the upper: 0x4830 reads as 48 to 72.
    const SoundFontRange range { found->second & 0xff, found->second >> 8 };
    requireSoundFont (range.low <= range.high && range.high <= 127, "Invalid key/velocity range");
    return range;
}

std::optional<SoundFontZone> buildSoundFontZones (const SoundFontBank& bank, const SoundFontBagZone& presetZone,
                                                  const SoundFontBagZone& instrumentZone, int instrumentIndex)
{
    const auto& p = presetZone.generators;
    const auto& i = instrumentZone.generators;

    const auto instrumentKeys = readSoundFontRange (i, keyRange);
    const auto presetKeys = readSoundFontRange (p, keyRange);
    const auto instrumentVelocities = readSoundFontRange (i, velRange);
    const auto presetVelocities = readSoundFontRange (p, velRange);

    SoundFontZone zone;
    // Only the overlap sounds: instrument keys 36 to 60 under preset keys 48 to 127 leave 48 to
    // 60.
    zone.lowKey = std::max (instrumentKeys.low, presetKeys.low);
    zone.highKey = std::min (instrumentKeys.high, presetKeys.high);
    zone.lowVelocity = std::max (instrumentVelocities.low, presetVelocities.low);
    zone.highVelocity = std::min (instrumentVelocities.high, presetVelocities.high);
    // Leaving before the sample is resolved means that a pair which can never sound does not fail
    // the import over its sample.
    if (zone.lowKey > zone.highKey || zone.lowVelocity > zone.highVelocity)
        return std::nullopt;

    const auto header = resolveSoundFontSample (bank, (unsigned) instrumentZone.reference);
    const auto& name = header.name;

    // A coarse step is 32768 points, so fine -100 with coarse 1 moves a position by 32668. Only
    // the instrument zone's offsets are used.
    const auto offset = [&] (int fine, int coarse) { return (int64_t) signedAmount (i, fine, 0) + 32768 * (int64_t) signedAmount (i, coarse, 0); };
    zone.start = header.start + offset (startAddrsOffset, startAddrsCoarseOffset);
    zone.end = header.end + offset (endAddrsOffset, endAddrsCoarseOffset);
    zone.loopStart = header.loopStart + offset (startloopAddrsOffset, startloopAddrsCoarseOffset);
    zone.loopEnd = header.loopEnd + offset (endloopAddrsOffset, endloopAddrsCoarseOffset);
    // The signed tests come first, so the end is known to be positive when it is cast to unsigned.
    requireSoundFont (0 <= zone.start && zone.start < zone.end && (uint64_t) zone.end <= samplePointCount (bank),
                      "Invalid adjusted bounds for " + name);

    zone.loopMode = signedAmount (i, sampleModes, 0);
    requireSoundFont (zone.loopMode >= 0 && zone.loopMode <= 3, "Invalid loop mode for " + name);
    // The other modes do not loop, so their loop points may hold anything and must not be relied
    // on later.
    if (zone.loopMode == 1 || zone.loopMode == 3)
        requireSoundFont (zone.start <= zone.loopStart && zone.loopStart < zone.loopEnd && zone.loopEnd <= zone.end,
                          "Loop outside adjusted sample for " + name);

    // -1 is the format's own way of saying "no override", so it keeps the sample's pitch.
    int root = header.pitch == 255 ? 60 : header.pitch;
    if (const auto overriding = signedAmount (i, overridingRootKey); overriding && *overriding != -1)
        root = *overriding;
    requireSoundFont (root >= 0 && root <= 127, "Invalid overriding root key");

    // Preset tuning adds to instrument tuning, and the sample's own correction comes on top, all
    // in cents.
    const int cents = 100 * (signedAmount (p, coarseTune, 0) + signedAmount (i, coarseTune, 0))
                      + signedAmount (p, fineTune, 0) + signedAmount (i, fineTune, 0) + header.correction;
    const int semitones = cents / 100;
    // Raising the pitch by a semitone equals lowering the root key by one. With root 60 and 250
    // cents the new root is 58, and the residual 50 cents raise a 44100 Hz rate to about 45392.
    // When the clamp stops the root at 0 or 127, the residual also takes up the semitones that did
    // not fit.
    const int newRoot = std::clamp (root - semitones, 0, 127);
    const int residual = cents + 100 * (newRoot - root);
    const double exactRate = header.sampleRate * std::pow (2.0, residual / 1200.0);
    requireSoundFont (std::isfinite (exactRate) && exactRate >= minimumRate && exactRate <= maximumRate,
                      "Tuning exceeds supported sample rates for " + name);
    const double storedRate = std::nearbyint (exactRate);
    zone.tuningError = 1200.0 * std::log2 (storedRate / exactRate);
    // A WAV declares a whole number of hertz. Rounding by up to half a hertz stays within 0.1 cent
    // from roughly 8.7 kHz upwards, so this can refuse only lower rates. Without a residual the
    // rate is already whole and the error is 0.
    requireSoundFont (std::abs (zone.tuningError) <= 0.1,
                      "Sample rate cannot represent fine tuning within 0.1 cent for " + name);
    zone.rootKey = newRoot;
    zone.sampleRate = (uint32_t) storedRate;
    zone.fineTuned = residual != 0;

    // The instrument's value is absolute with a default of 100, the preset's is added to it with a
    // default of 0; only their sum has to be 100.
    requireSoundFont (signedAmount (p, scaleTuning, 0) + signedAmount (i, scaleTuning, 100) == 100,
                      "Nonstandard pitch tracking in " + name + " cannot be preserved");
    requireSoundFont (signedAmount (i, keynum, -1) == -1 && signedAmount (i, velocity, -1) == -1 && header.pitch != 255,
                      "Fixed/unpitched playback in " + name + " cannot be preserved");

    // The sums are clamped, not the parts: pans of -300 and -400 give -500, which isStereoPartner
    // then accepts as hard left.
    zone.attenuation = std::clamp (signedAmount (p, initialAttenuation, 0) + signedAmount (i, initialAttenuation, 0), 0, 1440);
    zone.pan = std::clamp (signedAmount (p, pan, 0) + signedAmount (i, pan, 0), -500, 500);

    zone.sampleIndex = instrumentZone.reference;
    zone.instrumentIndex = instrumentIndex;
    zone.sampleName = name;
    zone.sampleLink = header.link;
    zone.sampleType = header.type;
    return zone;
}

bool isStereoPartner (const SoundFontZone& a, const SoundFontZone& b)
{
    if (a.instrumentIndex != b.instrumentIndex)
        return false;
    // Each sample must name the other as its link; a one-sided link does not make a pair.
    if (b.sampleIndex != a.sampleLink || a.sampleIndex != b.sampleLink)
        return false;

    const bool leftRight = a.sampleType == 4 && a.pan == -500 && b.sampleType == 2 && b.pan == 500;
    const bool rightLeft = a.sampleType == 2 && a.pan == 500 && b.sampleType == 4 && b.pan == -500;
    if (! leftRight && ! rightLeft)
        return false;

    // Both halves share one mapping, gain and declared rate, so any difference here would be lost
    // for one side. The rate already contains the fine tuning, which makes this a tuning check
    // too.
    if (a.rootKey != b.rootKey || a.lowKey != b.lowKey || a.highKey != b.highKey || a.lowVelocity != b.lowVelocity
        || a.highVelocity != b.highVelocity || a.loopMode != b.loopMode || a.attenuation != b.attenuation
        || a.sampleRate != b.sampleRate)
        return false;

    if (a.end - a.start != b.end - b.start)
        return false;
    // The halves lie at different places in the pool, so loop points are compared relative to each
    // start: 1200 from 1000 matches 5200 from 5000.
    if (a.loopMode == 1 || a.loopMode == 3)
        return a.loopStart - a.start == b.loopStart - b.start && a.loopEnd - a.start == b.loopEnd - b.start;
    return true;
}

bool isTransferredSoundFontGenerator (int op)
{
    switch (op)
    {
        // Must stay in step with what buildSoundFontZones handles. Fixed keys, fixed velocities
        // and scale tuning belong here because it refuses instrument zones whose values it cannot
        // reproduce.
        case startAddrsOffset: case endAddrsOffset: case startloopAddrsOffset: case endloopAddrsOffset:
        case startAddrsCoarseOffset: case endAddrsCoarseOffset: case pan: case instrument: case keyRange:
        case velRange: case startloopAddrsCoarseOffset: case keynum: case velocity: case initialAttenuation:
        case endloopAddrsCoarseOffset: case coarseTune: case fineTune: case sampleID: case sampleModes:
        case scaleTuning: case overridingRootKey:
            return true;
        default:
            return false;
    }
}
}
