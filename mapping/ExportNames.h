#pragma once

#include "mapping/NoteNames.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere
{
/** One sample as the export-name planner and the naming dialog see it. */
struct ExportNameSource
{
    std::filesystem::path source; // the recording's file
    std::string customName;       // the export name the user set; may be empty
    int32_t channelCount = 1;     // 2 gives a stereo pair of device sample names
    bool analysed = false;        // the sample's row holds a processing result
    int32_t rootKey = -1;         // 0..127, or -1 when unknown
};

struct ExportNamePlan
{
    std::string projectName;
    std::vector<std::string> sampleNames; // one per source, unique ignoring ASCII case
};

/** An export-safe token: letters, digits, "#" and non-ASCII bytes kept, each
    run of blanks, "-", "." and "_" one "_" (never leading or trailing),
    everything else dropped. The minus sign of a note token's octave stays
    ("Piano A-1" gives "Piano_A-1"), so the note read back from the name is
    the one written. May be empty. */
std::string sanitizeExportName (const std::string& text);

/** The sanitised name with the note written into its note token, or appended
    when it has none. Style 0 and notes of 128 and above (negative notes count
    as such) leave the sanitised name as it is. */
std::string setNoteInExportName (const std::string& name, unsigned int note, NoteNaming style);

/** A project name and one unique sample name per source, from the sources'
    file names and custom names. */
ExportNamePlan planExportNames (const std::vector<ExportNameSource>& sources);

/** A short ASCII sample name for a device or a SoundFont sample header: the
    first word of the name, its note and velocity tokens and index + 1, with
    "L" or "R" for a side of a stereo pair (side 0 is left). At most 19
    characters unless the index itself is enormous. */
std::string makeDeviceSampleName (const std::string& name, size_t index, bool stereo, int side);
}
