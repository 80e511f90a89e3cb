/*
 * Builds the text of a small Nord project from a list of zones, and reads and writes files as raw
 * bytes. The text grows in one string through small lambdas that share the current depth; zones
 * are first grouped by id, then written as audio files, regions and finally the key map.
 */
#include "tests/support/NordProjectFixtures.h"

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace quillmere::test
{
std::string nordTestProject (const std::vector<NordTestZone>& zones, bool crlf)
{
    std::string text;
    int depth = 0;
    const auto line = [&] (const std::string& content) {
        text.append ((size_t) depth * 2, ' ');
        text += content;
        text += crlf ? "\r\n" : "\n";
    };
    // The depth rises after the opening line and falls before the closing one, so both braces'
    // lines share an indent. Each open needs its close, or all that follows is indented wrongly.
    const auto open = [&] (const std::string& name) { line (name + " {"); ++depth; };
    const auto close = [&] { --depth; line ("}"); };
    const auto field = [&] (const std::string& key, const std::string& value) { line (key + " = " + value); };

    // Zones by id, in the order their ids first appear.
    std::vector<std::string> zoneOrder;
    // The map sorts ids as text, "129" before "60", so zoneOrder keeps the order of output. The
    // pointers lead into `zones`, which must not change meanwhile.
    std::map<std::string, std::vector<const NordTestZone*>> zonesOf;
    for (const auto& z : zones)
    {
        auto& list = zonesOf[z.zoneId];
        if (list.empty())
            zoneOrder.push_back (z.zoneId);
        list.push_back (&z);
    }

    open ("SMACEditorProject");
    field ("m_fileFormatVersion", "54");
    open ("document");
    // Counts zones, not distinct audio ids: two zones with the same audioId give two "audio_file"
    // blocks and a size of 2.
    field ("m_audioFiles.size", std::to_string (zones.size()));
    close();
    for (const auto& z : zones)
    {
        open ("audio_file");
        field ("m_id", z.audioId);
        field ("m_fullName", z.fullName);
        field ("m_sampleRate", "48000");
        close();
    }
    for (const auto& id : zoneOrder)
    {
        open ("common_zone");
        field ("m_zoneId", id);
        for (const auto* zone : zonesOf[id])
        {
            const auto& z = *zone;
            open ("common_stroke");
            field ("m_fileID", z.audioId);
            field ("m_strength", "7");
            // The key is compared as a std::string, since comparing two char pointers would
            // compare addresses. "m_end" and "m_stop" get 1000, the other three 0.
            for (const char* key : { "m_begin", "m_end", "m_start", "m_startSecondary", "m_stop" })
                field (key, key == std::string ("m_end") || key == std::string ("m_stop") ? "1000.000000" : "0.000000");
            field ("m_loopEnabled", z.loopEnabled);
            field ("m_shortLoopEnabled", "0");
            field ("m_loopXFadeShort", "10");
            field ("m_loopStart", "0.000000");
            field ("m_loopLengthLong", "0.000000");
            field ("m_loopXFadeLengthLong", "0.000000");
            field ("m_fadeInEnable", "1");
            close();
        }
        close();
    }
    open ("instrument");
    field ("m_name", "Piano");
    open ("map_info");
    for (const auto& id : zoneOrder)
    {
        // Keys, gain and velocities come from the first zone of the id; later ones add only their
        // audio file and stroke.
        const auto& z = *zonesOf[id].front();
        open ("map_zone");
        field ("m_zoneId", z.zoneId);
        field ("m_rootKey", z.rootKey);
        field ("m_btmNote", z.btmNote);
        field ("m_topNote", z.topNote);
        open ("map_stroke");
        field ("m_gain", z.gain);
        field ("m_velocityMin", z.velocityMin);
        field ("m_velocityMax", z.velocityMax);
        close();
        close();
    }
    close();
    close();
    close();
    return text;
}

void writeBytes (const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    if (! out)
        throw std::runtime_error ("cannot write test file");
}

std::string readBytes (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    // A missing file throws, so an empty result means an empty file.
    if (! in)
        throw std::runtime_error ("cannot read test file");
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
}
