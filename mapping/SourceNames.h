#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace juce { class StringPairArray; }

namespace quillmere
{
/** What a recording's metadata and file name say about its place in an
    instrument. Every field is absent unless found. */
struct MappingHints
{
    std::optional<int32_t> rootKey;                            // 0..127
    std::optional<int32_t> velocityLayer;                      // 1..127, from a V-token of the name
    std::optional<std::pair<int32_t, int32_t>> velocityRange;  // {low, high}, 0 <= low <= high <= 127
};

/** A sample file name split into its parts. */
struct ParsedSampleName
{
    std::string instrument; // readable instrument name; may be empty
    std::string note;       // the note token as written, separators removed, first letter upper case
    std::string velocity;   // "V" + the digits of the velocity token as written; may be empty
    std::string id;         // a trailing take id of 4 to 8 upper-case letters or digits; may be empty
    bool hasNote = false;
};

/** En and em dashes (UTF-8) become "-". */
std::string normalizeDashes (const std::string& text);

/** Without the leading and trailing run of blanks, tabs, "_", "-" and ".". */
std::string trimNameEdges (const std::string& text);

/** A readable name: dashes normalised, "_" and "-" written as blanks, white
    space runs as one blank, edges trimmed ("grand_piano--soft" gives
    "grand piano soft"). */
std::string makeDisplayName (const std::string& text);

/** The MIDI note named by the first note token of the file's stem
    ("Piano_C3_V2" gives 60), or -1. Only the first token is tried. */
int noteFromFileName (const std::filesystem::path& file);

/** The root key a save gives a sampler chunk it creates when neither the
    source nor the person gives one: the note of the source's file name
    (noteFromFileName), or 60 when the name has none. */
int32_t fallbackRootKey (const std::filesystem::path& source);

/** Hints of an audio file: root key from its "MidiUnityNote" metadata, else from
    its name; velocity range from "LowVelocity" / "HighVelocity"; velocity layer
    from a V-token of its name. Empty hints when the file cannot be opened as
    WAV or AIFF. */
MappingHints readMappingHints (const std::filesystem::path& file);

/** The hints for a file whose reader reported these metadata values. */
MappingHints mappingHintsFromMetadata (const juce::StringPairArray& metadata, const std::filesystem::path& file);

/** Instrument, note, velocity token and take id of a file name. Does not open
    the file. */
ParsedSampleName parseSampleFileName (const std::filesystem::path& file);

/** A metadata value read as its leading integer: optional blanks, an optional
    sign and the decimal digits that follow (0 without digits), saturated to
    the 32-bit range. */
int32_t metadataInteger (const juce::StringPairArray& metadata, const char* key);
}
