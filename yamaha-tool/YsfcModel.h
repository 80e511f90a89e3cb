#pragma once

#include "yamaha-tool/ByteReader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::yamaha
{
/** Resource id of user waveform n (from 1): metadata and image entries share it. */
constexpr std::uint32_t waveformIdBase = 0x10000;
/** Resource id of Performance i (from 0). */
constexpr std::uint32_t performanceIdBase = 0x3F2000;
/** Length of every Element of an AWM2 or drum Part. */
constexpr std::uint32_t elementLength = 149;
/** Size of one keybank record in 4.x and 5.x libraries. */
constexpr std::uint32_t keybankRecordSize = 64;
/** Largest library the tool reads. */
constexpr std::uint64_t maxLibrarySize = 0x40000000;

/** One entry of any E/D block pair, with its Data payload. */
struct YsfcEntry
{
    /** 22 bytes: data size, data offset, resource id (big-endian at 0, 4, 8),
        the six attribute bytes of the source entry (4.0.0 and later; zeros
        for older files), and four zero bytes where writers put the entry number. */
    Bytes header;
    Bytes data;
    std::uint32_t resourceId = 0;
    std::string title;
    std::string name;
    std::vector<std::uint32_t> dependencies;
};

namespace native
{
/** A user waveform: its keybank metadata and its PCM image. Shared between
    a file and the Performances that use it. */
struct Wave
{
    YsfcEntry metadata;
    YsfcEntry image;
};
}

using WaveMap = std::map<std::uint32_t, std::shared_ptr<const native::Wave>>;

struct YsfcPerformance
{
    YsfcEntry entry;
    /** The user waveforms its switched-on Elements play, by resource id. */
    WaveMap waves;
    /** Offsets into entry.data of each switched-on Element that plays a user
        waveform, in Part and Element order; each points at the Element's first byte. */
    std::vector<std::uint64_t> userElementOffsets;
    std::string versionText;
    std::uint32_t partCount = 0;
    /** Switched-on Elements that play a preset waveform. */
    std::uint32_t presetElementCount = 0;
};

namespace native
{
/** A whole library as the tool carries it through losslessly. */
struct File
{
    std::vector<YsfcPerformance> performances;
    WaveMap waves;
    std::string versionText;
    /** digit0 * 100 + digit1 * 10 + digit2; 4.0.5 is 405. */
    int version = 0;
};
}
}
