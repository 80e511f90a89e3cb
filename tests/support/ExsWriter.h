/*
 * Builds the bytes of an EXS instrument in memory and can store them as a file. The methods for
 * the single kinds of chunk fill a zeroed data block and hand it to the general one, which puts an
 * 84-byte header before it and appends both to one string. Chunks therefore stand in call order,
 * and each such call returns the writer for chaining.
 */
#pragma once

#include "tests/support/DesignFixtures.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::test
{
struct ExsZoneSpec
{
    uint8_t flags = 0;
    uint8_t root = 60, lowKey = 48, highKey = 72, lowVelocity = 0, highVelocity = 127;
    int8_t volume = 0;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    bool loopOn = false;
    uint8_t loopDirection = 0;
    uint32_t group = 0xffffffff;
    uint32_t sample = 0;
    size_t size = 104;
};

struct ExsGroupSpec
{
    uint32_t id = 0;
    uint8_t lowVelocity = 0, highVelocity = 127;
    std::vector<std::pair<size_t, uint8_t>> marks; // byte offset, value
    size_t size = 100;
};

/** Writes EXS instruments chunk by chunk, in either byte order. */
class ExsWriter
{
public:
    explicit ExsWriter (bool bigEndian) : bigEndian (bigEndian) {}

    ExsWriter& chunk (uint8_t kind, uint32_t id, const std::string& name, const std::string& data,
                      std::optional<uint32_t> claimedSize = std::nullopt, const char* signature = nullptr)
    {
        std::string header (84, '\0');
        header[3] = (char) kind;
        // A claimed size changes only this header field; the data appended keeps its real length,
        // so the two can be made to disagree.
        put (header, 4, claimedSize.value_or ((uint32_t) data.size()));
        put (header, 8, id);
        header.replace (16, 4, signature != nullptr ? signature : bigEndian ? "SOBT" : "TBOS");
        header.replace (20, std::min<size_t> (name.size(), 64), name.substr (0, 64));
        bytes += header + data;
        return *this;
    }

    ExsWriter& header() { return chunk (0, 0, "Instrument", std::string (40, '\0')); }

    ExsWriter& zone (const ExsZoneSpec& z)
    {
        std::string d (z.size, '\0');
        // Bytes past the end are dropped: with a size of 34, loopOn at 33 is written but
        // loopDirection at 34 is not.
        const auto set = [&d] (size_t at, uint8_t value) { if (at < d.size()) d[at] = (char) value; };
        set (0, z.flags);
        set (1, z.root);
        set (4, (uint8_t) z.volume);
        set (6, z.lowKey);
        set (7, z.highKey);
        set (9, z.lowVelocity);
        set (10, z.highVelocity);
        // The last four-byte field ends at 96 and put checks no bounds, so shorter data gets none
        // of these six.
        if (d.size() >= 96)
        {
            put (d, 12, z.start);
            put (d, 16, z.end);
            put (d, 20, z.loopStart);
            put (d, 24, z.loopEnd);
            put (d, 88, z.group);
            put (d, 92, z.sample);
        }
        set (33, z.loopOn ? 1 : 0);
        set (34, z.loopDirection);
        return chunk (1, 0, "Zone", d);
    }

    ExsWriter& group (const ExsGroupSpec& g)
    {
        std::string d (g.size, '\0');
        if (d.size() > 6)
        {
            d[5] = (char) g.lowVelocity;
            d[6] = (char) g.highVelocity;
        }
        // Marks are applied last and so can overwrite the velocities. Each offset must be below
        // the group's size.
        for (const auto& [at, value] : g.marks)
            d[at] = (char) value;
        return chunk (2, g.id, "Group", d);
    }

    ExsWriter& sample (const std::string& folder, const std::string& name, size_t size = 600,
                       const std::string& chunkName = "Chunk name.wav")
    {
        std::string d (size, '\0');
        d.replace (80, std::min<size_t> (folder.size(), 255), folder.substr (0, 255));
        // Texts are cut at 255 bytes so that a zero ends each 256-byte field; the name's field
        // ends at 336 + 256 = 592.
        if (size >= 592)
            d.replace (336, std::min<size_t> (name.size(), 255), name.substr (0, 255));
        return chunk (3, 0, chunkName, d);
    }

    const std::string& data() const { return bytes; }

    std::filesystem::path write (const std::filesystem::path& path) const
    {
        test::writeText (path, bytes);
        return path;
    }

private:
    void put (std::string& target, size_t at, uint32_t value) const
    {
        // 0x01020304 becomes 01 02 03 04 in big-endian order and 04 03 02 01 in little-endian.
        for (size_t i = 0; i < 4; ++i)
            target[at + i] = (char) (uint8_t) (value >> (8 * (bigEndian ? 3 - i : i)));
    }

    bool bigEndian;
    std::string bytes;
};

}
