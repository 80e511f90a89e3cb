#pragma once

#include <string>

namespace quillmere
{
/** The embedded format-54 Nord Sample Editor project that new projects are made
    from ("NordTemplate.nsmpproj"): one sample in one zone of one instrument with
    one map over the notes 17 to 108, ASCII, CRLF line ends, indented by two
    spaces per level. Its per-sample blocks ("audio_file", "common_zone",
    "instrument_zone", "map_audiofile", "map_zone") each occur exactly once.
    Built once, then shared read-only by every caller on any thread. */
const std::string& nordProjectTemplate();
}
