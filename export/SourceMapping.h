#pragma once

#include "mapping/SampleMapping.h"

#include <filesystem>

namespace juce { class StringPairArray; }

namespace quillmere
{
/** The mapping a source audio file suggests for itself: root from its
    "MidiUnityNote" metadata, else the note in its file name, else 60 (root
    unknown); key limits from "LowNote" / "HighNote" (the root where absent);
    velocities from "LowVelocity" / "HighVelocity" (0..127 where absent).
    Nothing is range-checked: callers validate. Throws std::runtime_error
    "Cannot read source mapping." when the file does not open as WAV or AIFF,
    or sourceMissingMessage when nothing is found at its path any more. */
SampleMapping readSourceMapping (const std::filesystem::path& file);

/** Throws the failure of a source file that gave no audio reader: that it is
    missing when nothing is found at its path, else "Cannot read source
    mapping." (it is there but not readable as WAV or AIFF). */
[[noreturn]] void throwUnreadableSource (const std::filesystem::path& file);

/** The same mapping for a file whose reader reported these metadata values. */
SampleMapping sourceMappingFromMetadata (const juce::StringPairArray& metadata, const std::filesystem::path& file);
}
