#pragma once

#include "core/PlaybackSnapshot.h"
#include "core/PreviewVoice.h"
#include "core/SampleState.h"
#include "core/SpscRing.h"
#include "export/InstrumentExportTarget.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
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
    void requestExport (InstrumentExportTarget kind, const std::filesystem::path& target,
                        const std::filesystem::path& secondPath, const std::optional<DecentTemplate>& design);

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

    void workerLoop();
    void serveLoad (const std::filesystem::path& path);
    void serveSave (SaveRequest& request);
    void serveExport (SaveRequest& request);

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

    SpscRing<PlaybackSnapshot*, 8> snapshotRing; // worker -> audio thread
    SpscRing<PlaybackSnapshot*, 8> returnRing;   // audio thread -> worker, which frees them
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
