#pragma once

#include "core/SampleState.h"
#include "mapping/KeyVelocityMapping.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quillmere
{
/** A Yamaha library element holds at most this many velocity layers. */
constexpr size_t yamahaMaxVelocityLayers = 8;

/** The distinct (low, high) velocity ranges over all entries. */
size_t countVelocityLayers (const std::vector<MappingEntry>& entries);

/** What stands between a mapping and its export. Each count is of entries:
    an entry with a gap and an overlap counts once in each. */
struct MappingReview
{
    size_t entries = 0;
    size_t invalid = 0;
    size_t gaps = 0;
    size_t overlaps = 0;
    size_t unresolvedTakes = 0;
    size_t suggested = 0; // velocity ranges suggested from recorded layers (not an issue)
    size_t velocityLayers = 0;
    bool anyIssue = false;
    bool yamahaLimitExceeded = false;
};

/** `issues` is validateSampleMapping's record for `entries`. */
MappingReview reviewMapping (const std::vector<MappingEntry>& entries, const std::vector<MappingIssues>& issues,
                             bool yamahaRules);

/** At least one entry, the editor's fields readable, no issue and the layer
    limit kept. */
bool mappingExportReady (const MappingReview& review, bool fieldsValid) noexcept;

/** The editor's one-line summary, e.g.
    "Ready to export  /  12 samples  /  gaps 0  /  overlaps 0  /  unresolved takes 0  /  invalid 0". */
std::string mappingStatusLine (const MappingReview& review, bool exportReady);

/** The text shown when a blocked export is asked for: every reason, with the
    samples it concerns and what to do about each (UTF-8). `selectedEntry`
    names the sample whose fields do not read when `fieldsValid` is false. */
std::string mappingReviewReport (const std::vector<ExportItem>& items, const std::vector<MappingEntry>& entries,
                                 const std::vector<MappingIssues>& issues, bool fieldsValid, size_t selectedEntry,
                                 bool yamahaLimitExceeded);

/** The name a Decent Sampler design is made for: the first item's own name,
    else its file's stem, else "My Instrument" (UTF-8). */
std::string decentInstrumentName (const std::vector<ExportItem>& items);
}
