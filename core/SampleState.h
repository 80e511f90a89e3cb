#pragma once

#include "analysis/LoopCandidate.h"
#include "mapping/SampleMapping.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere
{
struct AudioFileModel;
struct EmbeddedLoop;

/** The sample range of one sample: [start, end) is the part of the file that is
    kept when trimming; [loopStart, loopEnd) is the loop, loopEnd exclusive. */
struct LoopModel
{
    int64_t start = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int64_t end = 0;

    /** 0 <= start <= loopStart < loopEnd <= end <= length. */
    bool isValid (int64_t length) const noexcept;

    /** Brings the four positions into order inside [0, max(length, 0)].
        Afterwards loopStart may equal loopEnd (no valid loop). */
    void clampToLength (int64_t length) noexcept;

    /** Longest crossfade the loop allows for a method: a sustain crossfade
        (method 1) may use the whole loop but never more frames than precede
        the loop start; an overlap crossfade at most half the loop. */
    int64_t maxCrossfadeLength (int32_t method) const noexcept;

    bool operator== (const LoopModel& o) const noexcept
    {
        return start == o.start && loopStart == o.loopStart && loopEnd == o.loopEnd && end == o.end;
    }
    bool operator!= (const LoopModel& o) const noexcept { return ! (*this == o); }
};

/** A loop crossfade: length in frames (0 = none), curve 0 linear / 1 equal
    power, method 0 overlap / 1 sustain (mixes with the audio before loopStart). */
struct CrossfadeSettings
{
    int64_t fade = 0;
    int32_t curve = 0;
    int32_t method = 0;

    /** Same when fade and curve are equal and, for a non-zero fade, method too. */
    bool isSameAs (const CrossfadeSettings& o) const noexcept
    {
        return fade == o.fade && curve == o.curve && (fade == 0 || method == o.method);
    }
};

/** The crossfade clamp: fade limited to [0, maxCrossfadeLength] of its loop for
    its own method. */
CrossfadeSettings clampCrossfade (CrossfadeSettings crossfade, const LoopModel& loop) noexcept;

struct NormalizeState
{
    double gain = 1.0;        // applied when saving or exporting
    double previewGain = 1.0; // applied when auditioning while pending
    double targetDb = -1.0;   // -60..0 dBFS
    bool pending = false;     // a normalise gain is previewed, not yet applied
    std::optional<double> undoGain;
};

struct AnalysisOptions
{
    int32_t mode = 0; // 0 sustain loop search, 1 rhythmic loop
    double bpm = 120.0;
    int32_t beatsPerBar = 4;
    int32_t noteValue = 4;
    int32_t bars = 1;
    double targetLoopSeconds = 0.0; // 0 = automatic
};

struct InstrumentEnvelope
{
    double attack = 0.0;  // seconds, 0..15
    double decay = 0.0;   // seconds, 0..90
    double sustain = 1.0; // level, 0..1
    double release = 0.0; // seconds, 0..90

    bool isValid() const noexcept;
    bool operator== (const InstrumentEnvelope& o) const noexcept
    {
        return attack == o.attack && decay == o.decay && sustain == o.sustain && release == o.release;
    }
    bool operator!= (const InstrumentEnvelope& o) const noexcept { return ! (*this == o); }
};

struct TrimUndo
{
    LoopModel loopBefore;
    LoopModel loopAfter;
    CrossfadeSettings crossfadeBefore;
    CrossfadeSettings crossfadeAfter;
    double zoomBefore = 1.0;
    double viewPositionBefore = 0.0;
    bool trimBefore = false;
};

/** The outcome of one analysis, shared and never changed once published. */
struct LoopAnalysisResult
{
    std::vector<LoopCandidate> candidates; // best first
    std::string message = "No reliable loop found";
    bool cancelled = false;
    bool manual = false; // the one-candidate result of a manual selection
};

/** Why the last save or export of a sample failed, as far as it tells the
    person what to do next. */
enum class SaveFailureCause : int32_t
{
    other,             // the message says it
    sourceMissing,     // the opened file was moved, renamed or deleted
    folderNotWritable, // the destination folder refuses new files
};

/** The editable state of one sample. Every member is a value or a shared
    pointer to an immutable object, so copies never share mutable data. */
struct SampleState
{
    NormalizeState normalize;
    double bpm = 0.0; // 0 = none, at most 999
    InstrumentEnvelope envelope;
    std::string sampleGroupId;
    std::string sampleGroupName;
    std::string name;
    AnalysisOptions analysis;
    std::shared_ptr<const AudioFileModel> file;
    std::optional<SampleMapping> mapping;
    bool recordedAssigned = false;
    std::optional<int32_t> recorded; // 1..127
    LoopModel loop;
    double zoom = 1.0;
    double viewPosition = 0.0;
    CrossfadeSettings crossfade;
    CrossfadeSettings candidateCrossfade;
    std::shared_ptr<const LoopAnalysisResult> analysisResult;
    int32_t selectedCandidate = 0;
    bool jobRunning = false;
    bool hasLoop = false;
    bool candidateInUse = false;
    uint64_t revision = 0;
    bool busy = false;
    bool unsaved = false;
    bool trim = false;
    std::optional<TrimUndo> trimUndo;
    bool keepBackup = true;
    std::string status = "Open or drop a WAV / AIFF file";
    // Every failed save or export counts, also one that fails with the same
    // text as the last: the editor says each one. Never goes back, not even
    // when the state is replaced or the file closed.
    uint64_t failedSaves = 0;
    SaveFailureCause saveFailureCause = SaveFailureCause::other; // of the last failed one
    // Every export that has more to tell than its status line holds (where
    // the clean-up before it kept a folder) counts, and the editor shows
    // `exportNote` whole, in a window. Kept as failedSaves is.
    uint64_t exportNotes = 0;
    std::string exportNote;

    /** Frame count of the open file's audio, 0 without one. */
    int64_t frameCount() const noexcept;

    /** The frames the views show and fit to: the trimmed range when `trim` is
        set, otherwise the whole file. */
    std::pair<int64_t, int64_t> effectiveRange() const noexcept;

    /** True when `other` edits the very same file with the same loop in effect
        and this state is free (neither busy nor running a job). */
    bool isSameEdit (const SampleState& other) const noexcept;

    /** True when loading another file, closing this one or quitting would
        lose work: unsaved edits, a loop shown but not applied (a moved or
        typed loop point, a candidate being previewed) or a normalise gain
        previewed but not applied. */
    bool hasEditsNotKept() const noexcept;

    /** The crossfade in effect: the candidate's while one is in use. */
    const CrossfadeSettings& crossfadeInEffect() const noexcept
    {
        return candidateInUse ? candidateCrossfade : crossfade;
    }
};

/** The state's loop with the selected candidate's loop points in place while a
    candidate is in use. */
LoopModel effectiveLoopModel (const SampleState& state) noexcept;

/** Takes the loop stored in a file when it is usable and lies inside [0, length];
    returns false and leaves the model unchanged otherwise. */
bool adoptFileLoop (LoopModel& model, const std::optional<EmbeddedLoop>& stored, int64_t length) noexcept;

/** One sample as exporters, previews and the library handle it. */
struct ExportItem
{
    SampleState state;
    std::filesystem::path media; // the sample's audio file
    std::string sha256;          // 64 lowercase hex digits, or empty
};

ExportItem makeExportItem (const SampleState& state);

struct EditUndo
{
    std::shared_ptr<const AudioFileModel> file;
    LoopModel loop;
    CrossfadeSettings crossfade;
    bool hasLoop = false;
    bool trim = false;
};

struct TempoPreview
{
    SampleState state;
    double bpm = 120.0;            // 1..999
    double downbeatSeconds = 0.0;
    bool loopRange = false;        // true plays the loop, false the Start/End range
};
}
