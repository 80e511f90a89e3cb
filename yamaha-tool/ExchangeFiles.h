#pragma once

#include "yamaha-tool/ByteReader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::yamaha
{
/** The three files that cross between the GUI program and the tool. All are
    little-endian; a text is a u32 byte count and that many UTF-8 bytes. */

/** Appends a text as u32 little-endian length plus its bytes. */
void appendLengthPrefixed (Bytes& bytes, const std::string& text);

/** One sample of a spool: the twelve fields and one PCM vector per channel. */
struct SpoolSample
{
    std::uint32_t rootKey = 60, lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    std::uint32_t channelCount = 1, frameCount = 0, start = 0, loopStart = 0, loopEnd = 0, loopOn = 0;
    std::uint32_t sampleRate = 44100;
    std::vector<std::vector<std::int16_t>> pcm;
};

struct SpoolPerformance
{
    std::string name;
    /** Attack, decay and release in seconds; sustain as a level 0..1. */
    double attack = 0, decay = 0, sustain = 1, release = 0;
    std::vector<SpoolSample> samples;
};

/** The sample spool of a build ("yamaha.spool"), read one Performance at a
    time so that each Performance's samples can be let go once its entries are made. */
class YamahaSampleSpool
{
public:
    static constexpr const char* magic = "QMX7L002";
    static constexpr const char* fileName = "yamaha.spool";

    /** Reads the file whole and checks the header. */
    explicit YamahaSampleSpool (const std::filesystem::path& path);
    explicit YamahaSampleSpool (Bytes bytes);

    std::uint32_t performanceCount() const noexcept { return count; }

    /** The next Performance with all its samples, checked. */
    SpoolPerformance readPerformance();

    /** "Unexpected spool data" unless every byte has been read. */
    void finish() const;

    /** The spool bytes for a list of Performances (the GUI program's side of the layout). */
    static Bytes encode (const std::vector<SpoolPerformance>& performances);

    /** The same layout in pieces, for a writer that streams each sample's
        PCM (every channel in turn, 16-bit little-endian) after its fields
        instead of holding it: the file header, a Performance's header for
        `sampleCount` samples (its own sample list is not looked at), and the
        twelve fields of one sample. */
    static Bytes encodeHeader (std::uint32_t performanceCount);
    static Bytes encodePerformanceHeader (const SpoolPerformance& performance, std::uint32_t sampleCount);
    static Bytes encodeSampleFields (const SpoolSample& sample);

private:
    void readHeader();

    Bytes bytes;
    std::uint64_t cursor = 0;
    std::uint32_t count = 0;
};

/** The merge manifest ("merge.bin"): per item a source library path, the new
    Performance name and the Performance's index in that source. */
class YamahaMergeManifest
{
public:
    static constexpr const char* magic = "QMX7M001";
    static constexpr const char* fileName = "merge.bin";

    struct Item
    {
        std::string sourcePath;
        std::string name;
        std::uint32_t index = 0;
    };

    explicit YamahaMergeManifest (const std::filesystem::path& path);
    explicit YamahaMergeManifest (Bytes bytes);

    std::uint32_t itemCount() const noexcept { return count; }

    /** The next item; its texts are 1..4096 bytes. The name's 20-byte limit
        is the merge's to check, after the source has been read. */
    Item readItem();

    /** "Unexpected merge data" unless every byte has been read. */
    void finish() const;

    static Bytes encode (const std::vector<Item>& items);

private:
    void readHeader();
    std::string readManifestText();

    Bytes bytes;
    std::uint64_t cursor = 0;
    std::uint32_t count = 0;
};

/** The import manifest ("import.bin") the tool leaves in a working folder. */
struct YamahaImportManifest
{
    static constexpr const char* magic = "QMX7I002";
    static constexpr const char* fileName = "import.bin";

    struct Sample
    {
        std::string fileName;
        std::string displayName;
        std::uint32_t rootKey = 0, lowKey = 0, highKey = 0, lowVelocity = 0, highVelocity = 0;
        std::uint32_t start = 0, loopStart = 0, loopEnd = 0, frameCount = 0, loopOn = 0;
    };

    struct Performance
    {
        std::string name;
        std::string source;
        std::uint32_t index = 0;
        std::string versionText;
        std::string note;
        std::vector<Sample> samples;
    };

    std::vector<Performance> performances;

    Bytes encode() const;

    /** Reads manifest bytes back ("Invalid import manifest" on any damage). */
    static YamahaImportManifest decode (const Bytes& bytes);
};
}
