/*
 * Holds the logic on batch rows that needs no drawing: identity, facts taken from a loaded file,
 * the state kept around a preview, and the key by which rows are grouped and compared. A key is
 * built from a row's hints, recorded velocity and mapping; groupRowsByRootKey then turns the keys
 * into the lines of the list. The lines refer to rows by index, so they hold only as long as the
 * rows keep their order.
 */
#include "workspace/BatchRows.h"

#include "core/AudioFileModel.h"
#include "workspace/Workspace.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace quillmere
{
uint64_t BatchRow::newId()
{
    // Rows are made on the worker and on the message thread alike.
    static std::atomic<uint64_t> last { 0 };
    // Counts up before returning, so the first id is 1 and 0 is not handed out.
    return ++last;
}

// Returns null when no row matches. The pointer goes into the vector and is no longer valid once
// rows are added, removed or moved.
BatchRow* findRow (std::vector<BatchRow>& rows, uint64_t id, const juce::File& file)
{
    const auto found = std::find_if (rows.begin(), rows.end(), [&] (const BatchRow& row) { return row.is (id, file); });
    return found != rows.end() ? &*found : nullptr;
}

// Keeps the id and file next to the saved values, so that putRowsBack can tell whether it has the
// same row in front of it.
RowBeforePreview RowBeforePreview::of (const BatchRow& row)
{
    return { row.id, row.file, row.state.mapping, row.state.envelope, row.state.unsaved, row.corrected };
}

std::vector<RowBeforePreview> rowsBeforePreview (const std::vector<BatchRow>& rows)
{
    std::vector<RowBeforePreview> kept;
    kept.reserve (rows.size());
    for (const auto& row : rows)
        kept.push_back (RowBeforePreview::of (row));
    return kept;
}

// Pairs rows and saved values by position. A row that does not match the entry at its position, or
// lies past the end of the shorter list, keeps its present values.
void putRowsBack (std::vector<BatchRow>& rows, const std::vector<RowBeforePreview>& kept)
{
    for (size_t i = 0; i < rows.size() && i < kept.size(); ++i)
    {
        auto& row = rows[i];
        if (! kept[i].isOf (row))
            continue;
        row.state.mapping = kept[i].mapping;
        row.state.envelope = kept[i].envelope;
        row.state.unsaved = kept[i].unsaved;
        row.corrected = kept[i].corrected;
    }
}

// Replaces all facts at once. Without audio the rate, length and channel count become 0 and the
// overview is emptied, which the painter shows as an unavailable waveform.
void BatchRow::setFileFacts (const AudioFileModel& model)
{
    sourceSha256 = model.sha256;
    const auto* audio = model.audio.get();
    sampleRate = audio != nullptr ? audio->sampleRate : 0.0;
    lengthFrames = audio != nullptr ? audio->frameCount() : 0;
    durationSeconds = sampleRate > 0.0 ? (double) lengthFrames / sampleRate : 0.0;
    bitsPerSample = model.bitsPerSample;
    channelCount = audio != nullptr ? audio->numChannels() : 0;
    hasEmbeddedLoop = model.embeddedLoop.has_value();
    formatName = model.kind == 2 ? "AIFF-C" : model.kind == 1 ? "AIFF" : "WAV";

    // Every bucket spans 0 and holds the extremes of all channels over its
    // share of the frames.
    const auto buckets = std::min (lengthFrames, maxOverviewBuckets);
    overview.assign ((size_t) buckets, OverviewBucket {});
    if (audio == nullptr)
        return;
    for (const auto& channel : audio->channels)
    {
        const auto length = (int64_t) channel.size();
        for (int64_t c = 0; c < buckets; ++c)
        {
            auto& bucket = overview[(size_t) c];
            // Each bucket ends where the next begins, so no frame is skipped or read twice: 10
            // frames in 4 buckets split at 0, 2, 5, 7 and 10. Having no more buckets than frames
            // keeps each share from being empty.
            const auto end = (c + 1) * length / buckets;
            for (auto i = c * length / buckets; i < end; ++i)
            {
                bucket.min = std::min (bucket.min, channel[(size_t) i]);
                bucket.max = std::max (bucket.max, channel[(size_t) i]);
            }
        }
    }
}

bool isExportedStatus (const std::string& status)
{
    // The painter tests for the same prefix to colour the status green, so the two have to change
    // together.
    return status.rfind ("Exported:", 0) == 0;
}

//==============================================================================
BatchRowKey BatchRowKey::of (const BatchRow& row)
{
    // Later sources overwrite earlier ones: hints first, then the recorded velocity, then the
    // mapping. A hinted root of 60 gives way to a known mapping root of 62.
    BatchRowKey key;
    key.rootKey = row.hints.rootKey;
    key.velocityLayer = row.hints.velocityLayer;
    key.velocityRange = row.hints.velocityRange;
    key.usedInInstrument = row.usedInInstrument;

    if (row.state.recordedAssigned)
    {
        key.velocityLayer = row.state.recorded;
        // The hinted range has to go, because sameNoteAndVelocity prefers ranges and would let it
        // outweigh the assigned layer.
        key.velocityRange.reset();
    }
    if (const auto& mapping = row.state.mapping)
    {
        if (mapping->rootKnown)
            key.rootKey = mapping->root;
        if (mapping->keyRangeSet)
            key.keyRange = Range { mapping->lowKey, mapping->highKey };
        if (mapping->velocityRangeSet)
            key.velocityRange = Range { mapping->lowVelocity, mapping->highVelocity };
    }
    return key;
}

bool BatchRowKey::sameNoteAndVelocity (const BatchRowKey& other) const
{
    if (! rootKey.has_value() || ! other.rootKey.has_value() || *rootKey != *other.rootKey)
        return false;
    // A key range missing on either side does not tell rows apart. The relation is therefore not
    // transitive: a row without a range can match two rows whose ranges differ.
    if (keyRange.has_value() && other.keyRange.has_value() && *keyRange != *other.keyRange)
        return false;
    // Two ranges decide alone: 1-64 and 65-127 differ even if both rows have layer 100. Otherwise
    // both layers must be present and equal.
    if (velocityRange.has_value() && other.velocityRange.has_value())
        return *velocityRange == *other.velocityRange;
    return velocityLayer.has_value() && other.velocityLayer.has_value() && *velocityLayer == *other.velocityLayer;
}

//==============================================================================
std::vector<BatchListEntry> Workspace::groupRowsByRootKey (const std::vector<BatchRowKey>& keys,
                                                           const std::set<int>& expandedRootKeys)
{
    // The map puts the groups in ascending order of root.
    std::map<int32_t, std::vector<int32_t>> groups;
    std::vector<int32_t> rootless;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        if (keys[i].rootKey.has_value())
            groups[*keys[i].rootKey].push_back ((int32_t) i);
        else
            rootless.push_back ((int32_t) i);
    }

    // Layers first, then the low end of a range; neither sorts last.
    const auto velocityOrder = [&keys] (int32_t i)
    {
        const auto& key = keys[(size_t) i];
        if (key.velocityLayer.has_value())
            return *key.velocityLayer;
        if (key.velocityRange.has_value())
            return key.velocityRange->first;
        // Sorts after the highest MIDI velocity, 127. Layer 100, no velocity and range 1-64 come
        // out as 1, 100, 128; the stable sort keeps ties in row order.
        return 128;
    };

    std::vector<BatchListEntry> entries;
    entries.reserve (keys.size() + groups.size());
    for (auto& [root, members] : groups)
    {
        std::stable_sort (members.begin(), members.end(),
                          [&] (int32_t a, int32_t b) { return velocityOrder (a) < velocityOrder (b); });
        // A lone recording gets no header and shows whether or not its root is expanded.
        if (members.size() == 1)
        {
            entries.push_back ({ members.front(), root });
            continue;
        }
        entries.push_back ({ -1, root });
        if (expandedRootKeys.count (root) != 0)
            for (auto i : members)
                entries.push_back ({ i, root });
    }
    // Rows without a root come last, with -1 in place of the root.
    for (auto i : rootless)
        entries.push_back ({ i, -1 });
    return entries;
}

std::string Workspace::rowStatusText (const SampleState& state)
{
    const auto& result = state.analysisResult;
    if (result == nullptr)
        return state.trim ? "Ready" : "Review suggested";
    if (result->manual)
        return "Manual loop";
    if (result->candidates.empty())
        return "No Reliable Loop";
    const auto selected = (size_t) std::clamp (state.selectedCandidate, 0, (int32_t) result->candidates.size() - 1);
    // Compares the unrounded score: 84.6 still suggests a review, although the painter rounds it
    // to "Quality 85 / 100".
    return result->candidates[selected].score >= 85.0 ? "Ready" : "Review suggested";
}

std::string Workspace::restoredStatus (const BatchRow& row)
{
    // A row marked as having a result but holding no analysis gets its text from the trim flag.
    return row.hasResult ? rowStatusText (row.state) : "Not analyzed";
}
} // namespace quillmere
