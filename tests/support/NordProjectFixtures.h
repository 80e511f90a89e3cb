#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::test
{
/** One audio file of a small format-54 Nord project, with its region in a
    common_zone and its map_zone / map_stroke. */
struct NordTestZone
{
    std::string audioId = "1";
    std::string fullName = "Piano_Media/C3.wav";
    std::string zoneId = "129";
    std::string rootKey = "60";
    std::string btmNote = "48";
    std::string topNote = "71";
    std::string velocityMin = "0";
    std::string velocityMax = "127";
    std::string gain = "1.000000";
    std::string loopEnabled = "0";
};

/** A small but complete project: the header, an "audio_file" per zone, a
    "common_zone" with one "common_stroke" per zone, and an instrument whose
    map_info holds a "map_zone" with a nested "map_stroke" per zone. Zones that
    share a zoneId share the common_zone and map_zone of the first of them.
    Region fields carry values a writer must keep ("m_loopXFadeShort" = 10,
    "m_strength" = 7, "m_fadeInEnable" = 1). Line ends CRLF when `crlf`. */
std::string nordTestProject (const std::vector<NordTestZone>& zones, bool crlf = false);

/** Writes bytes to a file exactly as given. */
void writeBytes (const std::filesystem::path& file, const std::string& bytes);

/** The whole file as bytes. */
std::string readBytes (const std::filesystem::path& file);
}
