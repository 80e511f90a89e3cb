/*
 * Condenses the entries and their issue records into counts, a yes or no for export, a status line
 * and a longer report. reviewMapping fills the MappingReview that mappingExportReady and
 * mappingStatusLine read, while mappingReviewReport goes back to the individual records to name
 * samples. Issue records are matched to entries by position, and an entry's itemIndex leads to its
 * item.
 */
#include "mapping/MappingReview.h"

#include <set>
#include <utility>

namespace quillmere
{
namespace
{
std::string fileNameOf (const std::vector<ExportItem>& items, size_t itemIndex)
{
    // An index past the items gives an empty name instead of an invalid access. u8string()
    // converts to std::string up to C++17; from C++20 it returns another type.
    return itemIndex < items.size() ? items[itemIndex].media.filename().u8string() : std::string();
}

MappingIssues issueOf (const std::vector<MappingIssues>& issues, size_t i)
{
    // An entry without a record counts as having no issue, so `issues` should come from the same
    // entries, in the same order.
    return i < issues.size() ? issues[i] : MappingIssues {};
}

const char* const enDash = "\xE2\x80\x93";
const char* const bullet = "\xE2\x80\xA2";
}

size_t countVelocityLayers (const std::vector<MappingEntry>& entries)
{
    // Counts distinct low/high pairs over the whole mapping, not per root. Two roots that both use
    // 1..64 and 65..127 give 2; adding one zone at 1..63 gives 3.
    std::set<std::pair<int32_t, int32_t>> layers;
    for (const auto& e : entries)
        layers.emplace (e.mapping.lowVelocity, e.mapping.highVelocity);
    return layers.size();
}

MappingReview reviewMapping (const std::vector<MappingEntry>& entries, const std::vector<MappingIssues>& issues,
                             bool yamahaRules)
{
    MappingReview review;
    review.entries = entries.size();
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto issue = issueOf (issues, i);
        // These count entries, not faults: an entry with both a gap and an overlap adds one to
        // each, so the sums can exceed the number of entries.
        review.invalid += issue.invalid ? 1 : 0;
        review.gaps += issue.gap ? 1 : 0;
        review.overlaps += issue.overlap ? 1 : 0;
        review.unresolvedTakes += issue.unresolvedTake ? 1 : 0;
        // Suggested ranges are counted for display but do not set anyIssue, so they never block an
        // export.
        review.suggested += entries[i].suggestedVelocityRange ? 1 : 0;
        review.anyIssue = review.anyIssue || issue.any();
    }
    review.velocityLayers = countVelocityLayers (entries);
    review.yamahaLimitExceeded = yamahaRules && review.velocityLayers > yamahaMaxVelocityLayers;
    return review;
}

bool mappingExportReady (const MappingReview& review, bool fieldsValid) noexcept
{
    // An empty mapping has no issues, so the entry count has to be tested separately.
    return review.entries > 0 && fieldsValid && ! review.anyIssue && ! review.yamahaLimitExceeded;
}

std::string mappingStatusLine (const MappingReview& review, bool exportReady)
{
    // `exportReady` is taken as given, not worked out from `review`; pass the result of
    // mappingExportReady for the same review.
    std::string line = exportReady ? "Ready to export  /  " : "Export blocked - Review Mapping...  /  ";
    line += std::to_string (review.entries) + " samples  /  gaps " + std::to_string (review.gaps)
          + "  /  overlaps " + std::to_string (review.overlaps)
          + "  /  unresolved takes " + std::to_string (review.unresolvedTakes)
          + "  /  invalid " + std::to_string (review.invalid);
    if (review.suggested > 0)
        line += "  /  " + std::to_string (review.suggested) + " suggested";
    // The 8 is plain text here and in the report, so it does not follow a change to
    // yamahaMaxVelocityLayers.
    if (review.yamahaLimitExceeded)
        line += "  /  Yamaha: maximum 8 layers";
    return line;
}

std::string mappingReviewReport (const std::vector<ExportItem>& items, const std::vector<MappingEntry>& entries,
                                 const std::vector<MappingIssues>& issues, bool fieldsValid, size_t selectedEntry,
                                 bool yamahaLimitExceeded)
{
    // Written whatever the arguments say, so the report fits only a blocked export.
    std::string report = "Export is blocked. Fix the affected samples below, then export again.\n\n";

    if (entries.empty())
        report += "No samples remain. Undo a removal or add samples to the export.\n";
    else if (! fieldsValid)
    {
        // Field errors belong to the selected entry alone; a selection out of range leaves the
        // name empty.
        const auto name = selectedEntry < entries.size() ? fileNameOf (items, entries[selectedEntry].itemIndex)
                                                         : std::string();
        report += name + ": Correct the selected root/key fields (MIDI 0" + enDash
                + "127 or note names) and velocity fields (0" + enDash + "127).\n\n";
    }

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto issue = issueOf (issues, i);
        if (! issue.any())
            continue;
        const auto& m = entries[i].mapping;
        report += fileNameOf (items, entries[i].itemIndex) + " (root " + std::to_string (m.root) + ", keys "
                + std::to_string (m.lowKey) + enDash + std::to_string (m.highKey) + ", velocity "
                + std::to_string (m.lowVelocity) + enDash + std::to_string (m.highVelocity) + ")\n";
        // `bullet` is wrapped in a std::string because two character pointers cannot be joined
        // with +.
        if (issue.invalid)
            report += std::string (bullet) + " Correct the root and ranges: MIDI 0" + enDash
                    + "127, low <= high, root inside the key range.\n";
        // Both issues share one remedy, so an entry with both gets the paragraph once.
        if (issue.overlap || issue.unresolvedTake)
            report += std::string (bullet)
                    + " Remove duplicate takes with Remove from Export; or set intentional velocity layers without"
                      " overlap or gaps. For different notes, correct their root keys before reopening this export,"
                      " then use Distribute Key Ranges.\n";
        if (issue.gap)
            report += std::string (bullet) + " Restore the missing velocity layer or explicitly adjust its ranges to"
                    " cover velocities 1" + enDash + "127 across the key zone. Gaps are not filled automatically.\n";
        report += "\n";
    }

    if (yamahaLimitExceeded)
    {
        report += "Yamaha supports at most 8 velocity layers. Reduce or combine layers explicitly, or export"
                  " separate instruments. Affected samples:\n";
        // Lists all entries, since the layer count belongs to the mapping as a whole and no single
        // sample exceeds it.
        for (const auto& e : entries)
            report += std::string (bullet) + " " + fileNameOf (items, e.itemIndex) + "\n";
    }
    return report;
}

std::string decentInstrumentName (const std::vector<ExportItem>& items)
{
    if (items.empty())
        return "My Instrument";
    // The first item decides: its state's name if set, otherwise its file name without the
    // extension, so an unnamed "piano.wav" gives "piano".
    if (! items.front().state.name.empty())
        return items.front().state.name;
    return items.front().media.stem().u8string();
}
}
