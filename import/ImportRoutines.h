#pragma once

#include "core/SampleState.h"
#include "mapping/SampleMapping.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere
{
/** Largest instrument file the EXS and Decent Sampler importers read. */
constexpr uint64_t maxInstrumentFileBytes = 16777216;

/** Most sample zones one imported instrument may bring. */
constexpr size_t maxImportedZones = 1024;

/** Checks one zone an importer has read (its state holds the loaded audio,
    the sample range and loop in frames of that audio, the loop flag and the
    volume as normalise gain) and turns it into a library item: mapping
    engaged with every flag but loopOn taken as given, the velocity layer of
    the file name recorded, named "<audio stem>_Z<zoneIndex + 1>". The item
    keeps only the media path and fingerprint: the decoded audio is dropped,
    so an import holds one zone's audio at a time. Throws "Invalid sample or
    loop bounds in ", "Invalid key or velocity range in " or "Invalid or
    silent sample volume in " + the audio file's name. */
ExportItem validateImportedZone (SampleState state, SampleMapping mapping, size_t zoneIndex);

/** A library or Performance name from a text an instrument carries: only
    ASCII letters, digits, space, "_", "-" and "." kept, cut to 20
    characters, then trimmed of spaces; `defaultName` when nothing remains. */
std::string sanitizeInstrumentName (const std::string& text, const std::string& defaultName);

/** sanitizeInstrumentName of the file's stem (its name without the last extension). */
std::string instrumentNameFromFile (const std::filesystem::path& path, const std::string& defaultName);

/** The whole instrument file, at most 16 MiB, read only when it is a plain
    file (a pipe or device is refused like a missing file, so an import never
    blocks). Throws "Cannot read instrument, or instrument file exceeds 16
    MiB." or "Could not read the complete instrument file." */
std::string readInstrumentFile (const std::filesystem::path& path);

/** A sample path as an instrument writes it: backslashes read as "/",
    UTF-8, and a relative path taken against `folder`. */
std::filesystem::path instrumentSamplePath (std::string written, const std::filesystem::path& folder);

/** Whether `path` names an existing plain file (links followed). Audio files
    an instrument names are opened only when this holds: a pipe or device
    would block the import or never end. */
bool isImportableFile (const std::filesystem::path& path);

/** A decimal integer with an optional leading "-" (and "+" when `allowPlus`),
    the whole text consumed; none when the text is anything else or the
    number does not fit in 64 bits. Never throws. */
std::optional<int64_t> parseWholeInteger (std::string_view text, bool allowPlus);

/** A decimal floating-point number read from the start of `text` (optional
    sign, digits with an optional fraction, optional exponent; no "inf",
    "nan" or hexadecimal forms). Gives the value and how many characters it
    took, or none when no number starts there. */
struct LeadingNumber
{
    double value = 0.0;
    size_t length = 0;
};
std::optional<LeadingNumber> readLeadingNumber (std::string_view text);
}
