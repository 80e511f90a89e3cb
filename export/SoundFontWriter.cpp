/*
 * Builds a SoundFont bank in two passes over the items. The first pass prepares each item, checks
 * its size and gives its channels consecutive runs of sample points; from those runs the zones,
 * headers and preset tables are built in memory. The file is then laid out at its final size, and
 * the second pass prepares each item again and seeks back to write its audio. The positions in the
 * sample headers and those used for seeking come from the same firstPoint, frame count and
 * padding, so a change to one must be made to both. Cancel and size checks throw along the way.
 */
#include "export/SoundFontWriter.h"

#include "core/AudioFileModel.h"
#include "core/SaveFailure.h"
#include "export/ExportBytes.h"
#include "export/ExportSamplePreparation.h"
#include "mapping/ExportNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fstream>
#include <system_error>

namespace quillmere
{
namespace
{
constexpr int64_t padPoints = 46;           // zero points after every sample run
constexpr int64_t blockFrames = 65536;
// 3 * 0x55555555 is 0xffffffff, so a bank below this limit keeps 2 bytes a point in smpl and 1
// byte a point in sm24 within 32 bits. The other chunks are added in the later check of riffSize.
constexpr int64_t pointLimit = 0x55555555;  // 3 bytes a point must fit 32-bit sizes
constexpr int64_t zoneLimit = 8190;
constexpr int64_t generatorLimit = 65524;
constexpr int64_t generatorIndexLimit = 0xffff; // bag records index generators with 16 bits

// The values are the operator numbers of the SoundFont format and go into the file as they are.
enum Generator : uint16_t
{
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startAddrsCoarseOffset = 4,
    endAddrsCoarseOffset = 12,
    pan = 17,
    attackVolEnv = 34,
    decayVolEnv = 36,
    sustainVolEnv = 37,
    releaseVolEnv = 38,
    instrument = 41,
    keyRange = 43,
    velRange = 44,
    sampleID = 53,
    sampleModes = 54,
    overridingRootKey = 58,
};

// What the first pass keeps of an item for the second. firstPoint counts sample points from the
// start of smpl, not bytes, and is where channel 0 begins.
struct BankSample
{
    ExportMediaEntry entry;
    int channels = 1;
    uint32_t firstPoint = 0;
    InstrumentEnvelope envelope;
};

// Envelope times are 1200 * log2 of the seconds: 1 s gives 0, 2 s gives 1200 and 0.5 s gives
// -1200. The clamp holds results between about 1 ms and 100 s. Zero has no logarithm, so it takes
// the format's value for an instant stage.
int32_t timecents (double seconds)
{
    if (seconds <= 0.0)
        return -32768;
    return static_cast<int32_t> (std::clamp (std::round (1200.0 * std::log2 (seconds)), -12000.0, 8000.0));
}

int32_t sustainCentibels (double level)
{
    if (level <= 0.0)
        return 1440;
    return static_cast<int32_t> (std::clamp (std::round (-200.0 * std::log10 (level)), 0.0, 1440.0));
}

// Splits an offset into steps of 32768 points and a remainder, because a generator amount has 16
// bits. 100000 becomes coarse 3 and fine 1696; -40000 becomes -1 and -7232. A part that is zero is
// left out, since zero is the default.
void appendOffset (std::string& generators, uint16_t coarseOperator, uint16_t fineOperator, int64_t offset)
{
    const auto coarse = offset / 32768; // both parts truncate toward zero
    const auto fine = offset % 32768;
    checkOrThrow (coarse >= -32768 && coarse <= 32767, "SF2 playback offset too large.");
    if (coarse != 0)
        appendGenerator (generators, coarseOperator, static_cast<int32_t> (coarse));
    if (fine != 0)
        appendGenerator (generators, fineOperator, static_cast<int32_t> (fine));
}

// The order matters to SoundFont readers: the key range comes first, the velocity range second,
// and sampleID ends the zone, because generators after it are ignored.
std::string zoneGenerators (const BankSample& sample, int channel, uint16_t headerIndex)
{
    const auto& e = sample.entry;
    const auto& envelope = sample.envelope;
    checkOrThrow (envelope.isValid(), "Invalid instrument envelope.");

    std::string g;
    // A range packs its low limit in the low byte and its high limit in the high byte: keys 36 to
    // 48 give 36 + 48 * 256 = 12324.
    appendGenerator (g, keyRange, e.mapping.lowKey | (e.mapping.highKey << 8));
    appendGenerator (g, velRange, e.mapping.lowVelocity | (e.mapping.highVelocity << 8));
    appendOffset (g, startAddrsCoarseOffset, startAddrsOffset, e.start);
    // The end offset counts from the end in the sample header, which is first + frames. Playback
    // that stops at 900 of 1000 frames gives -100.
    appendOffset (g, endAddrsCoarseOffset, endAddrsOffset, e.end - e.frames);
    // Each channel of a stereo item is its own zone, so the two are panned fully left and right,
    // in units of 0.1 percent.
    if (sample.channels == 2)
        appendGenerator (g, pan, channel == 0 ? -500 : 500);
    appendGenerator (g, attackVolEnv, timecents (envelope.attack));
    appendGenerator (g, decayVolEnv, timecents (envelope.decay));
    appendGenerator (g, sustainVolEnv, sustainCentibels (envelope.sustain));
    appendGenerator (g, releaseVolEnv, timecents (envelope.release));
    // Mode 3 loops while the key is held and plays the rest of the sample after release; 0 plays
    // without a loop.
    appendGenerator (g, sampleModes, e.loop ? 3 : 0);
    appendGenerator (g, overridingRootKey, e.mapping.root);
    appendGenerator (g, sampleID, headerIndex);
    return g;
}

// Builds one 46-byte shdr record: 20 bytes of name and 26 of fields. Positions are absolute points
// within smpl. For a stereo item of 1000 frames at point 0, the second channel starts at 1046.
std::string sampleHeader (const BankSample& sample, size_t itemIndex, int channel, uint16_t headerIndex)
{
    const auto& e = sample.entry;
    const bool stereo = sample.channels == 2;
    const auto first = static_cast<uint64_t> (sample.firstPoint)
                     + static_cast<uint64_t> (channel) * static_cast<uint64_t> (e.frames + padPoints);
    const auto frames = static_cast<uint64_t> (e.frames);

    std::string h = makeSoundFontName (makeDeviceSampleName (e.name, itemIndex, stereo, channel));
    h += littleEndianBytes (first, 4);
    h += littleEndianBytes (first + frames, 4);
    // Without a loop the fields still get a valid range, 8 points in from either end. The 48-frame
    // minimum leaves at least 32 points between them.
    h += littleEndianBytes (e.loop ? first + static_cast<uint64_t> (e.loopStart) : first + 8, 4);
    h += littleEndianBytes (e.loop ? first + static_cast<uint64_t> (e.loopEnd) : first + frames - 8, 4);
    h += littleEndianBytes (static_cast<uint64_t> (e.sampleRate), 4);
    h += littleEndianBytes (static_cast<uint64_t> (e.mapping.root), 1);
    h += littleEndianBytes (0, 1); // pitch correction
    // Stereo halves point at each other's header: 4 links to 5 and 5 links to 4. This holds
    // because both channels of an item are written one after the other.
    const int link = ! stereo ? 0 : (channel == 0 ? headerIndex + 1 : headerIndex - 1);
    h += littleEndianBytes (static_cast<uint64_t> (link), 2);
    // Sample types of the format: 1 is mono, 4 is left and 2 is right.
    h += littleEndianBytes (! stereo ? 1 : (channel == 0 ? 4 : 2), 2);
    return h;
}

/** An INFO text: the bytes, a NUL, and a second NUL to keep the chunk even. */
std::string infoText (const std::string& text)
{
    std::string t = text;
    t.push_back ('\0');
    if (t.size() % 2 != 0)
        t.push_back ('\0');
    return t;
}

std::string infoList (const std::string& bankName)
{
    std::string info = "INFO";
    // The version is major 2, minor 4. Readers use the sm24 chunk from 2.04 on; with a lower
    // number they would play only the upper 16 bits.
    info += makeRiffChunk ("ifil", littleEndianBytes (2, 2) + littleEndianBytes (4, 2));
    info += makeRiffChunk ("isng", infoText ("EMU8000"));
    info += makeRiffChunk ("INAM", infoText (bankName));
    info += makeRiffChunk ("ISFT", infoText ("Quillmere"));
    return makeRiffChunk ("LIST", info);
}

void seekTo (std::ofstream& out, int64_t position)
{
    out.seekp (static_cast<std::streamoff> (position));
    checkOrThrow (! out.bad() && ! out.fail(), "Cannot write export.");
}
}

void writeSoundFont (const std::vector<ExportItem>& items, const std::filesystem::path& path,
                     const std::string& bankName, const std::atomic<bool>* cancel)
{
    // Layout: where every run of points goes.
    std::vector<BankSample> samples;
    samples.reserve (items.size());
    int64_t totalPoints = 0;
    int64_t totalZones = 0;
    for (const auto& item : items)
    {
        checkExportCancel (cancel);
        const auto prepared = prepareExportItem (item);
        BankSample sample;
        sample.entry = prepared.media;
        sample.channels = prepared.state.file->audio->numChannels();
        sample.envelope = item.state.envelope;
        sample.firstPoint = static_cast<uint32_t> (totalPoints);

        checkOrThrow (sample.channels == 1 || sample.channels == 2, "SoundFont export requires mono or stereo audio.");
        checkOrThrow (sample.entry.frames >= 48, "SF2 samples need at least 48 frames.");
        checkOrThrow (! sample.entry.loop || sample.entry.loopEnd - sample.entry.loopStart >= 32,
                      "SF2 loops need at least 32 frames; exact loop points were not changed.");

        // A stereo item of 1000 frames takes 2 * (1000 + 46) = 2092 points. The limits are checked
        // after each item, so the next firstPoint fits its 32 bits.
        totalPoints += sample.channels * (sample.entry.frames + padPoints);
        totalZones += sample.channels;
        checkOrThrow (totalPoints < pointLimit && totalZones < zoneLimit, "SoundFont exceeds the supported bank size.");
        samples.push_back (std::move (sample));
    }

    // Zones: one sample header, bag and generator list per channel.
    std::string shdr, ibag, igen;
    int64_t generatorCount = 0;
    uint16_t headerIndex = 0;
    for (size_t k = 0; k < samples.size(); ++k)
    {
        for (int c = 0; c < samples[k].channels; ++c, ++headerIndex)
        {
            // A zone has up to 14 generators, so this check alone is not enough; the one after
            // building the zone bounds the total.
            checkOrThrow (generatorCount < generatorLimit, "SoundFont has too many generators.");
            const auto generators = zoneGenerators (samples[k], c, headerIndex);
            const auto zoneCount = static_cast<int64_t> (generators.size() / 4);
            // The closing bag record must still index the generators in 16 bits.
            checkOrThrow (generatorCount + zoneCount <= generatorIndexLimit, "SoundFont has too many generators.");

            shdr += sampleHeader (samples[k], k, c, headerIndex);
            ibag += littleEndianBytes (static_cast<uint64_t> (generatorCount), 2) + littleEndianBytes (0, 2);
            igen += generators;
            generatorCount += zoneCount;
        }
    }

    // Every table ends with a terminal record. This one marks where the last zone's generators
    // stop, which a reader finds by taking the next bag's index.
    ibag += littleEndianBytes (static_cast<uint64_t> (generatorCount), 2) + littleEndianBytes (0, 2);
    igen += std::string (4, '\0');
    shdr += makeSoundFontName ("EOS") + std::string (26, '\0');

    const auto presetName = makeSoundFontName (bankName);
    std::string phdr = presetName + littleEndianBytes (0, 2) + littleEndianBytes (0, 2) + littleEndianBytes (0, 2)
                     + std::string (12, '\0');
    phdr += makeSoundFontName ("EOP") + littleEndianBytes (0, 2) + littleEndianBytes (0, 2) + littleEndianBytes (1, 2)
          + std::string (12, '\0');
    const auto pbag = littleEndianBytes (0, 2) + littleEndianBytes (0, 2) + littleEndianBytes (1, 2) + littleEndianBytes (0, 2);
    const std::string pmod (10, '\0');
    std::string pgen;
    appendGenerator (pgen, instrument, 0);
    pgen += std::string (4, '\0');
    // The instrument owns the bags from 0 up to the index in the EOI record, which is why that
    // index is the number of zones.
    const auto inst = presetName + littleEndianBytes (0, 2)
                    + makeSoundFontName ("EOI") + littleEndianBytes (static_cast<uint64_t> (totalZones), 2);
    const std::string imod (10, '\0');

    // The format fixes the order of these nine chunks.
    const auto pdta = makeRiffChunk ("LIST", "pdta" + makeRiffChunk ("phdr", phdr) + makeRiffChunk ("pbag", pbag)
                                                 + makeRiffChunk ("pmod", pmod) + makeRiffChunk ("pgen", pgen)
                                                 + makeRiffChunk ("inst", inst) + makeRiffChunk ("ibag", ibag)
                                                 + makeRiffChunk ("imod", imod) + makeRiffChunk ("igen", igen)
                                                 + makeRiffChunk ("shdr", shdr));
    const auto info = infoList (bankName);

    const auto T = totalPoints;
    const bool oddPoints = T % 2 != 0;
    // The 20 bytes are the "sdta" tag and two 8-byte chunk headers. An odd T needs a pad byte
    // after sm24, counted here but not in that chunk's own size: T = 1047 gives 20 + 3141 + 1 =
    // 3162.
    const auto sdtaSize = 20 + 3 * T + (oddPoints ? 1 : 0);
    const auto riffSize = 4 + static_cast<int64_t> (info.size()) + 8 + sdtaSize + static_cast<int64_t> (pdta.size());
    checkOrThrow (riffSize <= 0xffffffffll, "SoundFont exceeds RIFF size limit.");

    // Cleared so that a name-too-long code left by an earlier call is not taken for this one.
    errno = 0;
    std::ofstream out (path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (! out.good())
    {
        // A name or folder path too long is said in words: the person can
        // act on it, while the bare text would only say that it failed.
        const bool tooLong = errno == ENAMETOOLONG || path.native().size() >= PATH_MAX;
        throw std::runtime_error (tooLong ? "Cannot create SoundFont. " + tooLongText (path) : "Cannot create SoundFont.");
    }

    // Lay the file out at its final size; the sample data is filled in by position.
    const auto head = "RIFF" + littleEndianBytes (static_cast<uint64_t> (riffSize), 4) + "sfbk" + info
                    + "LIST" + littleEndianBytes (static_cast<uint64_t> (sdtaSize), 4) + "sdta"
                    + "smpl" + littleEndianBytes (static_cast<uint64_t> (2 * T), 4);
    writeExportBytes (out, head);
    const auto dataStart = static_cast<int64_t> (head.size());
    const auto sm24Start = dataStart + 2 * T + 8;
    // Seeks past the area still to be filled, so the chunks behind it can be written first.
    seekTo (out, dataStart + 2 * T);
    writeExportBytes (out, "sm24" + littleEndianBytes (static_cast<uint64_t> (T), 4));
    seekTo (out, sm24Start + T);
    if (oddPoints)
        writeExportBytes (out, std::string (1, '\0'));
    writeExportBytes (out, pdta);

    std::string smplBytes, sm24Bytes;
    smplBytes.reserve (static_cast<size_t> (2 * blockFrames));
    sm24Bytes.reserve (static_cast<size_t> (blockFrames));
    for (size_t k = 0; k < items.size(); ++k)
    {
        const auto& kept = samples[k];
        const auto prepared = prepareExportItem (items[k]);
        // The headers already in the file depend on these three values; a source that now differs
        // would be written over its neighbours or leave gaps.
        checkOrThrow (prepared.media.frames == kept.entry.frames && prepared.media.sampleRate == kept.entry.sampleRate
                          && prepared.state.file->audio->numChannels() == kept.channels,
                      "Audio changed during export.");

        const auto frames = kept.entry.frames;
        for (int c = 0; c < kept.channels; ++c)
        {
            const auto runStart = static_cast<int64_t> (kept.firstPoint) + c * (frames + padPoints);
            for (int64_t b = 0; b < frames; b += blockFrames)
            {
                checkExportCancel (cancel);
                const auto n = std::min (blockFrames, frames - b);
                smplBytes.clear();
                sm24Bytes.clear();
                for (int64_t f = 0; f < n; ++f)
                {
                    // The unsigned copy keeps the two's complement bits of negative samples.
                    // 0x123456 puts 34 12 into smpl, low byte first, and 56 into sm24.
                    const auto bits = static_cast<uint32_t> (toPcm24 (readProcessedSample (prepared, c, b + f)));
                    smplBytes.push_back (static_cast<char> ((bits >> 8) & 0xffu));
                    smplBytes.push_back (static_cast<char> ((bits >> 16) & 0xffu));
                    sm24Bytes.push_back (static_cast<char> (bits & 0xffu));
                }
                seekTo (out, dataStart + 2 * (runStart + b));
                writeExportBytes (out, smplBytes);
                seekTo (out, sm24Start + runStart + b);
                writeExportBytes (out, sm24Bytes);
            }
            seekTo (out, dataStart + 2 * (runStart + frames));
            writeExportBytes (out, std::string (2 * padPoints, '\0'));
            seekTo (out, sm24Start + runStart + frames);
            writeExportBytes (out, std::string (padPoints, '\0'));
        }
    }

    // Closing flushes the buffered bytes, so it must come before the size is read, and a failed
    // flush shows in out.fail(). riffSize leaves out the 8 bytes of the RIFF header.
    out.close();
    std::error_code ec;
    const auto size = std::filesystem::file_size (path, ec);
    checkOrThrow (! out.fail() && ! ec && static_cast<int64_t> (size) == riffSize + 8, "SoundFont write verification failed.");
}
}
