#pragma once

#include "import/SoundFontBank.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere
{
/** One 46-byte "shdr" record. Positions are sample point indices in the pool. */
struct SoundFontSampleHeader
{
    std::string name;
    int64_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    uint32_t sampleRate = 0;
    int pitch = 0;      // MIDI key at which the sample sounds unchanged, 255 = unpitched
    int correction = 0; // cents
    int link = 0;
    int type = 0;       // 1 mono, 2 right, 4 left
};

/** One playable preset zone × instrument zone pair, reduced to what a plain
    sample with loop points can carry. Fine tuning lives in `sampleRate`
    (the rate the extracted audio is declared to play at), whole semitones in
    `rootKey`; the sample and loop points are never moved. */
struct SoundFontZone
{
    int sampleIndex = 0;
    int instrumentIndex = 0;
    std::string sampleName;
    uint32_t sampleRate = 0;
    int sampleLink = 0, sampleType = 0;
    int64_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    int rootKey = 60, lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    int loopMode = 0;     // sampleModes: loops when 1 or 3
    int pan = 0;          // -500..500, 0.1 % steps, negative is left
    int attenuation = 0;  // 0..1440 centibels
    double tuningError = 0.0; // cents between the stored rate and the exact tuned rate
    bool fineTuned = false;
};

struct SoundFontRange
{
    int low = 0, high = 127;
};

/** The sample header at `sampleIndex`, checked: inside the table (never the
    terminal record), not a ROM or compressed sample, sane bounds and rate. */
SoundFontSampleHeader resolveSoundFontSample (const SoundFontBank& bank, unsigned sampleIndex);

/** keyRange (43) or velRange (44) of a zone; 0..127 when absent. */
SoundFontRange readSoundFontRange (const SoundFontGenerators& generators, int op);

/** The zone a preset zone and one of its instrument's zones make together,
    or none when their key or velocity ranges do not meet. Refuses (throws
    through requireSoundFont) anything a plain looped sample cannot reproduce. */
std::optional<SoundFontZone> buildSoundFontZones (const SoundFontBank& bank, const SoundFontBagZone& presetZone,
                                                  const SoundFontBagZone& instrumentZone, int instrumentIndex);

/** Whether `a` and `b` are the two hard-panned halves of one linked stereo sample. */
bool isStereoPartner (const SoundFontZone& a, const SoundFontZone& b);

/** Whether the zone resolution carries this generator over; every other
    operator found in a zone is worth telling the user about. */
bool isTransferredSoundFontGenerator (int op);
}
