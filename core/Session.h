#pragma once

#include "analysis/AudibleBounds.h"
#include "core/PlaybackSnapshot.h"
#include "core/PreviewVoice.h"
#include "core/SampleState.h"
#include "core/SpscRing.h"
#include "export/InstrumentExportTarget.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmere
{
/** One pending save or export, handed to the worker. */
struct SaveRequest
{
    std::filesystem::path target;        // file to write, or instrument target
    SampleState state;                   // the state when the request was accepted
    bool overwrite = false;              // save only: replace the open file in place
    InstrumentExportTarget exportKind = noInstrumentTarget; // 0 = save
    std::filesystem::path secondPath;    // export only: existing Nord project, or empty
    std::optional<DecentTemplate> design;
    std::optional<SampleState> keptUnlessWritten; // export only: put back when it writes nothing
};

/** The one owner of the editable state of one sample.

    Threads: the message thread calls the operations, each holding `mutex`
    only for its own work. The worker thread serves one load, save or export
    at a time and otherwise turns a changed state into a PlaybackSnapshot for
    the audio thread. One job thread at a time runs an analysis. The audio
    device thread renders from snapshots and TransportCommands and never locks
    or allocates. */
class Session final : public juce::AudioIODeviceCallback
{
public:
    Session();
    ~Session() override;

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;
    Session (Session&&) = delete;
    Session& operator= (Session&&) = delete;

    // Device callbacks (the IO callback runs on the audio device thread).
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    //==============================================================================
    /** A copy of the edit state: the only way other parts read it. */
    SampleState snapshot() const;

    /** True while `s` is still the edit the live state holds. */
    bool isCurrentState (const SampleState& s) const;

    void requestLoad (const std::filesystem::path& path);
    void requestSave (const std::filesystem::path& target, bool overwrite);
    /** With `keptUnlessWritten`, an export that writes nothing (refused or
        failed) puts back its mapping, envelope and unsaved mark as
        restoreMappingAndEnvelope does: what a mapping preview published for
        it stays only in a file. */
    void requestExport (InstrumentExportTarget kind, const std::filesystem::path& target,
                        const std::filesystem::path& secondPath, const std::optional<DecentTemplate>& design,
                        const std::optional<SampleState>& keptUnlessWritten = std::nullopt);

    //==============================================================================
    /** Registers the audio callback (once) and makes sure an output device is
        open. Fails softly: false when no usable output device exists. */
    bool enableAudio();
    bool ensureOutputDevice();
    juce::String audioStatusText() const;

    /** Posts a TransportCommand of the given type (see TransportCommand::Type)
        when the state allows it. */
    void requestPlayback (int type);

    /** Plays `note` of a sample whose root key is `root`, with an envelope. */
    void auditionNote (int note, int root, int velocity, const InstrumentEnvelope& envelope);

    //==============================================================================
    // Editing operations. All run on the message thread; each does nothing at
    // all (no status, no revision) when its conditions are not met.

    // Analysis jobs (SessionJobs.cpp).
    void cancelJob();
    void startLoopAnalysis();
    void startAutoTrim (const BoundsOptions& options);
    void startCrossfadeSuggestion();

    // Markers, loops and undo (SessionEdits.cpp). Markers: 0 sample start,
    // 1 loop start, 2 loop end, 3 sample end.
    /** Edits a copy of the live loop; the live state is passed for reading. */
    using LoopEdit = std::function<void (LoopModel& loop, const SampleState& live)>;

    void replaceState (SampleState s);
    void closeFile();
    void setAnalysisOptions (AnalysisOptions options);
    void applyEdit (const LoopEdit& edit);
    void moveMarker (int32_t marker, int64_t position);
    void nudgeMarker (int32_t marker, int64_t delta);
    void snapToZeroCrossing (int32_t marker);
    void beginEditGesture();
    void endEditGesture();
    void setManualLoop (int64_t a, int64_t b);
    void applyLoop();
    void playCandidate (int32_t step);
    void setCrossfade (CrossfadeSettings s);
    void setLoopToBounds (bool wholeFile);
    void resetToEmbeddedLoop();
    void resetMarkers();
    bool canUndoEdit() const;
    void undoEdit();
    void undoTrim();

    // Level, tempo, envelope, mapping, name and view (SessionLevelTempoView.cpp).
    void normalize (double targetDb);
    void undoNormalize();
    void setNormalizeTarget (double targetDb);
    void setNormalizeState (const NormalizeState& s);
    void setFileTempo (double bpm);
    bool confirmTempo (const SampleState& s, double bpm);
    bool startTempoPreview (const SampleState& s, double bpm, double downbeatSeconds, bool loopRange);
    void stopTempoPreview();
    void setEnvelope (const InstrumentEnvelope& e);
    void setSampleMapping (const SampleMapping& m);
    /** Puts back the mapping (or none), envelope and unsaved mark that
        `earlier` holds, while the live state is still the same edit of the
        same file: what a mapping preview published and the person left. */
    void restoreMappingAndEnvelope (const SampleState& earlier);
    void setExportName (const std::string& name);
    void setWaveformView (double zoom, double position);
    void fitLoopInView();

    juce::AudioDeviceManager deviceManager;
    std::atomic<double> playheadFrames { 0.0 };
    std::atomic<bool> playing { false };
    std::atomic<bool> loopAuditionActive { false };
    std::atomic<bool> crossfadeBypass { false };

private:
    friend struct SessionTestAccess;

    struct NoteEnvelope
    {
        InstrumentEnvelope envelope;
        double clockRate = 44100.0;
        double time = 0.0;
        double level = 0.0;
        double releaseStartLevel = 0.0;
        int32_t phase = 4; // 0 attack, 1 decay, 2 sustain, 3 release, 4 off
        bool noteActive = false;
        double velocityGain = 1.0;
    };

    /** Appends a plain command for the current revision; a full ring drops it.
        The caller holds `mutex`. */
    void postTransportCommand (int type);
    void postTransportCommand (const TransportCommand& command);

    // Editing helpers; the caller holds `mutex`.
    void captureEditUndo();
    /** restoreMappingAndEnvelope's work. */
    void putBackMappingAndEnvelope (const SampleState& earlier);
    /** Tells a running job to stop and makes its result stale, without waiting. */
    void signalJobCancel();

    struct LoopJob;
    struct BoundsJob;
    struct CrossfadeJob;
    void runLoopAnalysis (std::unique_ptr<LoopJob> job);
    void runAutoTrim (std::unique_ptr<BoundsJob> job);
    void runCrossfadeSuggestion (std::unique_ptr<CrossfadeJob> job);
    template <typename Job>
    void launchJob (std::unique_ptr<Job> job, void (Session::*body) (std::unique_ptr<Job>));

    void workerLoop();
    void serveLoad (const std::filesystem::path& path);
    void serveSave (SaveRequest& request);
    void serveExport (SaveRequest& request);
    /** Ends a failed save or export: "Save failed: " + the failure in words
        (describeSaveFailure), one more failed save counted, no longer busy. */
    void finishFailedRequest (const SaveRequest& request, const std::exception_ptr& failure);

    /** Drops the edit undo step, the tempo preview and any edit gesture, as a
        new file or a replaced state makes them meaningless. Caller holds `mutex`. */
    void forgetEditContext();

    // Audio thread.
    void renderAudio (float* const* channels, int channelCount, int numSamples) noexcept;
    void updatePreviewSource() noexcept;
    void applyCommand (const TransportCommand& command) noexcept;
    void updateClickTrack() noexcept;
    void applyNoteEnvelope (float* const* channels, int channelCount, int numSamples) noexcept;
    bool outputDeviceUsable() const;

    bool audioEnabled = false;
    juce::String deviceError;

    mutable std::mutex mutex;
    SampleState state;
    std::optional<TempoPreview> tempoPreview;
    std::optional<EditUndo> editUndo;
    bool gestureActive = false;
    bool gestureCaptured = false;
    std::filesystem::path pendingLoadPath;
    uint64_t loadSequence = 0;
    std::optional<SaveRequest> pendingSave;

    std::thread workerThread;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> cancelRequested { false };
    std::thread jobThread;
    uint64_t jobGeneration = 0;
    /** The detection Auto Trim runs; a test puts a failing one in its place
        to see a failure told as one. */
    AudibleBounds (*detectBounds) (const velmorance::AudioAsset&, const std::atomic<bool>*, BoundsOptions) = &detectAudibleBounds;

    /** Worker -> audio thread: the newest snapshot the audio thread has not
        taken yet, or null. One slot rather than a queue, so that nothing but
        the newest state waits there: with no device calling back, a queue
        would keep the files of every waiting state alive after they were
        closed. Whoever exchanges a snapshot out of the slot owns it; the
        worker frees one it replaces before the audio thread took it. */
    std::atomic<PlaybackSnapshot*> pendingSnapshot { nullptr };
    static_assert (std::atomic<PlaybackSnapshot*>::is_always_lock_free, "the audio thread takes snapshots without locks");
    SpscRing<PlaybackSnapshot*, 8> returnRing;   // audio thread -> worker, which frees them
    /** Set when a stopped device gave its current snapshot back: the worker
        then publishes the state again for the next device start. */
    std::atomic<bool> republishSnapshot { false };
    SpscRing<TransportCommand, 32> commandRing;  // requests -> audio thread

    // Audio-thread members.
    TransportCommand heldCommand;
    bool commandHeld = false;
    PlaybackSnapshot* currentSnapshot = nullptr;
    PreviewVoice voice;
    NoteEnvelope note;
    int32_t playMode = 0;
};
}
