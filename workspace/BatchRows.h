#pragma once

#include "core/SampleState.h"
#include "mapping/SourceNames.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere
{
struct AudioFileModel;

/** One recording of the Multisamples batch: its file, its own edit state with
    the batch's proposals, the facts the list shows, what its name and metadata
    say about its note and velocity, and its flags.

    Rows keep no decoded audio: a job that loads a file takes what the list
    needs (facts, peak, a small overview) and drops the audio again. */
struct BatchRow
{
    /** One column of the waveform thumbnail; always spans 0. */
    struct OverviewBucket
    {
        float min = 0.0f;
        float max = 0.0f;
    };

    /** Most columns of the thumbnail. */
    static constexpr int64_t maxOverviewBuckets = 768;

    /** A number no other row made in this run has. Several rows may play one
        file (a library Performance that uses a recording over several
        zones), so the row a dialog or a job acts on is found by this, never
        by its file alone. Copies keep it: the copy an export works on names
        its listed row. */
    uint64_t id = newId();
    juce::File file;
    SampleState state;
    std::string sourceSha256;     // of the file as it was loaded; empty while never loaded
    std::string status = "Waiting";
    double sampleRate = 0.0;      // 0 while the file was never loaded
    double durationSeconds = 0.0;
    double peakLevel = 0.0;       // linear peak of the processed audio before its gain
    int64_t lengthFrames = 0;
    int32_t bitsPerSample = 0;
    int32_t channelCount = 0;
    std::vector<OverviewBucket> overview;
    std::string formatName;       // "WAV", "AIFF" or "AIFF-C"
    MappingHints hints;
    bool hasEmbeddedLoop = false;
    bool skipped = false;         // set by Skip, cleared when checked again
    bool checked = true;          // takes part in Analyze Selected, Remove Silence, Remove Selected
    bool hasResult = false;       // holds a result that is not in the source file yet
    bool usedInInstrument = true; // false when another recording of its note and velocity was chosen
    bool corrected = false;       // a correction made on the page (assignment, chosen take, mapping,
                                  // envelope, export name) that no export of this row has written since

    /** Takes the file facts and the thumbnail from a loaded file. Touches
        nothing else but `hasEmbeddedLoop`. */
    void setFileFacts (const AudioFileModel& model);

    /** True when this is the row with identity `wantedId` and it still plays
        `wantedFile` (a row whose file changed is not the one chosen). */
    bool is (uint64_t wantedId, const juce::File& wantedFile) const { return id == wantedId && file == wantedFile; }

    static uint64_t newId();
};

/** The listed row with this identity and file, or null when it is gone. */
BatchRow* findRow (std::vector<BatchRow>& rows, uint64_t id, const juce::File& file);

/** True for the status an export gives a row it wrote ("Exported: ..."). */
bool isExportedStatus (const std::string& status);

/** What a mapping preview writes into a row while it is open: the mappings it
    publishes, the envelope of its export, the unsaved mark both set, and the
    correction mark its edits set. Kept from before a preview opens, so that
    a preview whose export writes nothing leaves the rows as they were. */
struct RowBeforePreview
{
    uint64_t id = 0;
    juce::File file;
    std::optional<SampleMapping> mapping;
    InstrumentEnvelope envelope;
    bool unsaved = false;
    bool corrected = false;

    static RowBeforePreview of (const BatchRow& row);

    bool isOf (const BatchRow& row) const { return row.is (id, file); }
};

/** Every row as a preview would find it, in row order. */
std::vector<RowBeforePreview> rowsBeforePreview (const std::vector<BatchRow>& rows);

/** Puts back what `kept` holds into the rows it was taken of; a row that is
    no longer at its place is left alone. */
void putRowsBack (std::vector<BatchRow>& rows, const std::vector<RowBeforePreview>& kept);

/** What groups and orders a row in the list, derived from its hints and its
    mapping. */
struct BatchRowKey
{
    using Range = std::pair<int32_t, int32_t>; // low, high

    std::optional<int32_t> rootKey;
    std::optional<int32_t> velocityLayer;
    std::optional<Range> velocityRange;
    bool usedInInstrument = true;
    std::optional<Range> keyRange;

    /** The key of a row: its hints, overridden by an assigned velocity and
        then, field by field, by the known parts of its mapping. */
    static BatchRowKey of (const BatchRow& row);

    /** True when the two recordings would play the same note and velocity.
        Symmetric; a key without a root key matches nothing, itself included. */
    bool sameNoteAndVelocity (const BatchRowKey& other) const;
};

/** One line of the batch list: a recording (`rowIndex` into the rows) or the
    header of a root-key group (`rowIndex` -1). `rootKey` is -1 for a
    recording without a root key. */
struct BatchListEntry
{
    int32_t rowIndex = -1;
    int32_t rootKey = -1;

    bool operator== (const BatchListEntry& o) const noexcept { return rowIndex == o.rowIndex && rootKey == o.rootKey; }
    bool operator!= (const BatchListEntry& o) const noexcept { return ! (*this == o); }
};

} // namespace quillmere
