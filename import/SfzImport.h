#pragma once

#include "library/BrumeLibrary.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmere
{
/** Opcode name to value text, as one header or region holds them. */
using SfzOpcodes = std::map<std::string, std::string>;

/** Imports an SFZ instrument into a new library with one Performance named
    after the file, one sample per region. Header inheritance (global, master,
    group, region) is applied; regions whose playback depends on anything a
    plain looped sample cannot reproduce refuse the whole instrument, other
    opcodes are listed in the notes as not transferred. Regions are parsed in
    full before any audio is opened; each region's audio is decoded, checked
    and let go before the next, and the Performance's audio is copied into the
    library's working folder at the end. Throws std::runtime_error ("SFZ: ...",
    or the audio loader's and library's own messages); nothing of a failed
    import is kept. Blocks for the whole import: call it from a job thread. */
BrumeLibrary importSfz (const std::filesystem::path& path);

/** Ends the region being read when `currentHeader` is "region": it must name
    a sample; it gets "__path" (the control header's default_path) and is
    appended to `regions`, at most 1024 of them. Does nothing for another header. */
void closeSfzRegion (const std::string& currentHeader, SfzOpcodes& region, const SfzOpcodes& control,
                     std::vector<SfzOpcodes>& regions);

/** A note written as a number (0..127) or as a name with octave ("c4" is 60,
    "c#4" and "db4" 61). */
int parseSfzNote (const std::string& value);

/** The integer opcode `name` of `opcodes`, or `fallback` (unchecked) when absent. */
int64_t parseSfzInteger (const SfzOpcodes& opcodes, const std::string& name, int64_t fallback, int64_t minimum,
                         int64_t maximum);
}
