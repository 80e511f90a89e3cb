/*
 * Encodes and decodes the sample spool, the merge manifest and the import manifest, each an
 * eight-byte magic, a u32 count and then records without any index or padding. The spool and merge
 * readers keep the whole file in memory and share one cursor among their methods: the constructor
 * checks the header, the caller then reads exactly as many records as the count says, in file
 * order, and calls finish last. The import manifest is instead decoded in a single call. Fields
 * are found by position alone, so each encoder and its reader must list them in the same order.
 */
#include "yamaha-tool/ExchangeFiles.h"

#include "yamaha-tool/FileIo.h"
#include "yamaha-tool/Require.h"
#include "yamaha-tool/YsfcWriter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quillmere::yamaha
{
namespace
{
constexpr std::uint64_t maxSpoolSize = 0x40000000;
constexpr std::uint32_t maxPerformances = 128;
constexpr std::uint32_t maxSamplesPerPerformance = 1024;
constexpr std::uint32_t maxNameLength = 20;
constexpr std::uint32_t maxMergeTextLength = 4096;

bool startsWithMagic (const Bytes& bytes, const char* magic)
{
    // The size test comes first, so memcmp never reads past a short file. The magic's terminating
    // NUL is neither compared nor stored.
    return bytes.size() >= 8 && std::memcmp (bytes.data(), magic, 8) == 0;
}

std::uint32_t toMicros (double value)
{
    const auto scaled = std::round (value * 1000000.0);
    // Written as a negated comparison so that NaN, for which every ordering test is false, becomes
    // 0 along with negative values.
    if (! (scaled >= 0))
        return 0;
    // Converting a double beyond the u32 range is undefined, so large values saturate: 1.5 gives
    // 1500000, while 5000 would need 5000000000 and becomes 4294967295, about 4295 seconds.
    if (scaled >= double (std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t (scaled);
}

void appendU32 (Bytes& bytes, std::uint32_t value)
{
    appendInt (bytes, value, 4, false);
}
}

void appendLengthPrefixed (Bytes& bytes, const std::string& text)
{
    // The prefix counts bytes, not characters, so a two-byte UTF-8 letter adds 2.
    appendU32 (bytes, std::uint32_t (text.size()));
    appendText (bytes, text);
}

//==============================================================================
YamahaSampleSpool::YamahaSampleSpool (const std::filesystem::path& path)
    : bytes (readWholeFile (path, 1, maxSpoolSize,
                            { "Cannot open sample spool", "Library exceeds 1 GiB development limit",
                              "Incomplete sample spool" }))
{
    readHeader();
}

YamahaSampleSpool::YamahaSampleSpool (Bytes spoolBytes) : bytes (std::move (spoolBytes))
{
    // Repeats for bytes already in memory the size bounds that the path constructor passes to
    // readWholeFile.
    require (! bytes.empty() && bytes.size() <= maxSpoolSize, "Library exceeds 1 GiB development limit");
    readHeader();
}

void YamahaSampleSpool::readHeader()
{
    // Twelve bytes are the magic and the count, the least a header can take.
    require (bytes.size() >= 12 && startsWithMagic (bytes, magic), "Invalid spool version");
    cursor = 8;
    count = readSpoolU32 (bytes, cursor);
    require (count >= 1 && count <= maxPerformances, "Library supports 1-128 Performances");
}

// Advances the shared cursor past one whole record. Calls are not counted against
// performanceCount, so the caller must keep to it. A throw leaves the cursor inside the record,
// and reading cannot resume from there.
SpoolPerformance YamahaSampleSpool::readPerformance()
{
    SpoolPerformance performance;
    const std::uint64_t nameLength = readSpoolU32 (bytes, cursor);
    // The length is checked against the name limit and the remaining bytes before the text is
    // copied.
    require (nameLength >= 1 && nameLength <= maxNameLength && rangeFits (bytes, cursor, nameLength),
             "Invalid Performance name");
    performance.name.assign (reinterpret_cast<const char*> (bytes.data() + cursor), std::size_t (nameLength));
    cursor += nameLength;

    const auto sampleCount = readSpoolU32 (bytes, cursor);
    require (sampleCount >= 1 && sampleCount <= maxSamplesPerPerformance, "Invalid sample count");
    // All four values are stored in millionths, the sustain level too: 250000 reads as 0.25.
    performance.attack = readSpoolU32 (bytes, cursor) / 1000000.0;
    performance.decay = readSpoolU32 (bytes, cursor) / 1000000.0;
    performance.sustain = readSpoolU32 (bytes, cursor) / 1000000.0;
    performance.release = readSpoolU32 (bytes, cursor) / 1000000.0;

    // The 1024 limit checked above keeps this reservation small, whatever count the file claims.
    performance.samples.reserve (sampleCount);
    for (std::uint32_t i = 0; i < sampleCount; ++i)
    {
        SpoolSample s;
        s.rootKey = readSpoolU32 (bytes, cursor);
        s.lowKey = readSpoolU32 (bytes, cursor);
        s.highKey = readSpoolU32 (bytes, cursor);
        s.lowVelocity = readSpoolU32 (bytes, cursor);
        s.highVelocity = readSpoolU32 (bytes, cursor);
        s.channelCount = readSpoolU32 (bytes, cursor);
        s.frameCount = readSpoolU32 (bytes, cursor);
        s.start = readSpoolU32 (bytes, cursor);
        s.loopStart = readSpoolU32 (bytes, cursor);
        s.loopEnd = readSpoolU32 (bytes, cursor);
        s.loopOn = readSpoolU32 (bytes, cursor);
        s.sampleRate = readSpoolU32 (bytes, cursor);

        // The root must lie inside its own key range: 48..72 with root 60 passes, with root 80 it
        // fails. Checking the root and the upper ends against 127 bounds the lower ends as well.
        require (s.rootKey <= 127 && s.lowKey <= s.rootKey && s.highKey >= s.rootKey && s.highKey <= 127
                     && s.lowVelocity <= s.highVelocity && s.highVelocity <= 127,
                 "Invalid sample mapping");
        require ((s.channelCount == 1 || s.channelCount == 2) && s.frameCount != 0 && s.start < s.frameCount
                     && s.sampleRate == 44100,
                 "Invalid sample audio");
        // Loop points are checked only when the loop is on, and any nonzero loopOn counts as on.
        // loopEnd is exclusive, so it may equal frameCount, and a loop holds at least one frame.
        require (s.loopOn == 0 || (s.loopStart >= s.start && s.loopStart < s.loopEnd && s.loopEnd <= s.frameCount),
                 "Invalid loop");

        // Widened before doubling: 0x80000000 frames would wrap to 0 bytes in 32 bits and slip
        // past the range check.
        const std::uint64_t channelBytes = std::uint64_t (s.frameCount) * 2;
        s.pcm.resize (s.channelCount);
        for (auto& channel : s.pcm)
        {
            // Checked before the resize, so a false frame count fails here instead of causing a
            // huge allocation. Channels lie one after another, not interleaved: 100 stereo frames
            // are 200 bytes for the first channel, then 200 for the second.
            require (rangeFits (bytes, cursor, channelBytes), "Truncated PCM");
            channel.resize (s.frameCount);
            const auto* p = bytes.data() + cursor;
            // The low byte comes first; FF FF gives 65535, which becomes -1. With the spool capped
            // at 1 GiB, a channel that passed the range check has at most 2^29 frames, so 2 * f +
            // 1 cannot wrap.
            for (std::uint32_t f = 0; f < s.frameCount; ++f)
                channel[f] = std::int16_t (std::uint16_t (p[2 * f] | (p[2 * f + 1] << 8)));
            cursor += channelBytes;
        }
        performance.samples.push_back (std::move (s));
    }
    return performance;
}

void YamahaSampleSpool::finish() const
{
    // Fails both on trailing bytes and when the caller stopped before the last Performance.
    require (cursor == bytes.size(), "Unexpected spool data");
}

Bytes YamahaSampleSpool::encodeHeader (std::uint32_t performanceCount)
{
    Bytes bytes;
    appendText (bytes, magic);
    appendU32 (bytes, performanceCount);
    return bytes;
}

Bytes YamahaSampleSpool::encodePerformanceHeader (const SpoolPerformance& performance, std::uint32_t sampleCount)
{
    Bytes bytes;
    appendLengthPrefixed (bytes, performance.name);
    appendU32 (bytes, sampleCount);
    // The order must match the four reads in readPerformance.
    for (const auto value : { performance.attack, performance.decay, performance.sustain, performance.release })
        appendU32 (bytes, toMicros (value));
    return bytes;
}

Bytes YamahaSampleSpool::encodeSampleFields (const SpoolSample& s)
{
    Bytes bytes;
    // Twelve u32 values, 48 bytes, in the order readPerformance takes them. Nothing is validated
    // here; a bad mapping is refused only on reading.
    for (const auto value : { s.rootKey, s.lowKey, s.highKey, s.lowVelocity, s.highVelocity, s.channelCount,
                              s.frameCount, s.start, s.loopStart, s.loopEnd, s.loopOn, s.sampleRate })
        appendU32 (bytes, value);
    return bytes;
}

Bytes YamahaSampleSpool::encode (const std::vector<SpoolPerformance>& performances)
{
    Bytes bytes = encodeHeader (std::uint32_t (performances.size()));
    const auto append = [&bytes] (const Bytes& more) { bytes.insert (bytes.end(), more.begin(), more.end()); };
    for (const auto& performance : performances)
    {
        append (encodePerformanceHeader (performance, std::uint32_t (performance.samples.size())));
        for (const auto& s : performance.samples)
        {
            append (encodeSampleFields (s));
            // Writes whatever pcm holds, so its channel count and lengths must agree with
            // channelCount and frameCount. Otherwise the reader would take PCM for the next
            // record's fields, or the reverse.
            for (const auto& channel : s.pcm)
                for (const auto value : channel)
                    appendInt (bytes, std::uint16_t (value), 2, false);
        }
    }
    return bytes;
}

//==============================================================================
YamahaMergeManifest::YamahaMergeManifest (const std::filesystem::path& path)
    : bytes (readWholeFile (path, 0, std::numeric_limits<std::uint64_t>::max(),
                            { "Cannot open merge manifest", "Invalid merge manifest", "Cannot open merge manifest" }))
{
    readHeader();
}

YamahaMergeManifest::YamahaMergeManifest (Bytes manifestBytes) : bytes (std::move (manifestBytes))
{
    readHeader();
}

void YamahaMergeManifest::readHeader()
{
    // The path constructor accepts a file of any size, so an empty or short one is refused here.
    require (bytes.size() > 11 && startsWithMagic (bytes, magic), "Invalid merge manifest");
    cursor = 8;
    count = readSpoolU32 (bytes, cursor);
    require (count >= 1 && count <= maxPerformances, "Invalid merge count");
}

std::string YamahaMergeManifest::readManifestText()
{
    const std::uint64_t length = readSpoolU32 (bytes, cursor);
    // An empty text is refused, unlike in the import manifest.
    require (length >= 1 && length <= maxMergeTextLength, "Invalid merge text");
    require (rangeFits (bytes, cursor, length), "Yamaha field outside file");
    std::string text (reinterpret_cast<const char*> (bytes.data() + cursor), std::size_t (length));
    cursor += length;
    return text;
}

YamahaMergeManifest::Item YamahaMergeManifest::readItem()
{
    Item item;
    item.sourcePath = readManifestText();
    item.name = readManifestText();
    item.index = readSpoolU32 (bytes, cursor);
    return item;
}

void YamahaMergeManifest::finish() const
{
    require (cursor == bytes.size(), "Unexpected merge data");
}

Bytes YamahaMergeManifest::encode (const std::vector<Item>& items)
{
    Bytes bytes;
    appendText (bytes, magic);
    // Limits are left to the reader: an empty list encodes, but readHeader then rejects its count
    // of 0.
    appendU32 (bytes, std::uint32_t (items.size()));
    for (const auto& item : items)
    {
        appendLengthPrefixed (bytes, item.sourcePath);
        appendLengthPrefixed (bytes, item.name);
        appendU32 (bytes, item.index);
    }
    return bytes;
}

//==============================================================================
Bytes YamahaImportManifest::encode() const
{
    Bytes bytes;
    appendText (bytes, magic);
    appendU32 (bytes, std::uint32_t (performances.size()));
    for (const auto& performance : performances)
    {
        appendLengthPrefixed (bytes, performance.name);
        appendLengthPrefixed (bytes, performance.source);
        appendU32 (bytes, performance.index);
        appendLengthPrefixed (bytes, performance.versionText);
        appendLengthPrefixed (bytes, performance.note);
        appendU32 (bytes, std::uint32_t (performance.samples.size()));
        for (const auto& s : performance.samples)
        {
            appendLengthPrefixed (bytes, s.fileName);
            appendLengthPrefixed (bytes, s.displayName);
            // Unlike in the spool, frameCount follows the loop points here; decode lists its
            // fields in this same order.
            for (const auto value : { s.rootKey, s.lowKey, s.highKey, s.lowVelocity, s.highVelocity, s.start,
                                      s.loopStart, s.loopEnd, s.frameCount, s.loopOn })
                appendU32 (bytes, value);
        }
    }
    return bytes;
}

YamahaImportManifest YamahaImportManifest::decode (const Bytes& bytes)
{
    // Helpers report damage in their own words, such as "Truncated input"; the handler below turns
    // them all into one message.
    try
    {
        require (startsWithMagic (bytes, magic), "Invalid import manifest");
        std::uint64_t cursor = 8;
        auto readString = [&]
        {
            const std::uint64_t length = readSpoolU32 (bytes, cursor);
            require (rangeFits (bytes, cursor, length), "Invalid import manifest");
            std::string text (reinterpret_cast<const char*> (bytes.data() + cursor), std::size_t (length));
            cursor += length;
            return text;
        };

        YamahaImportManifest manifest;
        const auto performanceCount = readSpoolU32 (bytes, cursor);
        // The count has no limit of its own and nothing is reserved for it. Each record takes at
        // least 24 bytes, six u32 values with all texts empty, so an inflated count soon runs out
        // of input and throws.
        for (std::uint32_t i = 0; i < performanceCount; ++i)
        {
            Performance performance;
            performance.name = readString();
            performance.source = readString();
            performance.index = readSpoolU32 (bytes, cursor);
            performance.versionText = readString();
            performance.note = readString();
            const auto sampleCount = readSpoolU32 (bytes, cursor);
            require (sampleCount <= maxSamplesPerPerformance, "Invalid import manifest");
            for (std::uint32_t k = 0; k < sampleCount; ++k)
            {
                Sample s;
                s.fileName = readString();
                s.displayName = readString();
                for (auto* field : { &s.rootKey, &s.lowKey, &s.highKey, &s.lowVelocity, &s.highVelocity, &s.start,
                                     &s.loopStart, &s.loopEnd, &s.frameCount, &s.loopOn })
                    *field = readSpoolU32 (bytes, cursor);
                performance.samples.push_back (std::move (s));
            }
            manifest.performances.push_back (std::move (performance));
        }
        require (cursor == bytes.size(), "Invalid import manifest");
        return manifest;
    }
    catch (const std::runtime_error&)
    {
        throw std::runtime_error ("Invalid import manifest");
    }
}
}
