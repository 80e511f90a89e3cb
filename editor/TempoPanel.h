#pragma once

#include "analysis/TempoDetection.h"
#include "core/SampleState.h"
#include "look/BrumeLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmere
{
class Session;

/** The content of the editor's "Quillmere - Tempo" dialog: detects the tempo of
    the open sample, or derives it from a beat count over a range, lets the
    user audition it with a click, and confirms it with Use BPM, the only
    action that changes the sample.

    The panel works on the state copy it took when it opened. As soon as the
    Session holds another edit the panel turns stale and only offers to close.

    Threads: everything runs on the message thread except tempo detection,
    which runs on a thread of the panel's own and hands its result over under
    `resultMutex` and `doneFlag`; the 20 Hz timer takes it. */
class TempoPanel final : public juce::Component,
                         public juce::Timer,
                         public juce::KeyListener
{
public:
    explicit TempoPanel (Session* session);
    ~TempoPanel() override;

    TempoPanel (const TempoPanel&) = delete;
    TempoPanel& operator= (const TempoPanel&) = delete;

    // juce::Component
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;

    // juce::Timer: polls the detection, the Session's edit and the preview.
    void timerCallback() override;

    // juce::KeyListener, registered on every child so keys reach the panel
    // whichever control has the focus.
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    /** A positive tempo or beat count typed by the user: digits with at most
        one ".", finite and positive; 0 for anything else. */
    static double parseBpmText (const juce::String& text);

    /** Three decimals without trailing zeros or "."; empty for values that are
        not finite or lie outside 1..999. */
    static juce::String formatBpm (double bpm);

    /** Set by the opener; called once when the panel closes itself. The call
        may delete the panel. */
    std::function<void()> onClose;

private:
    friend struct TempoPanelTestAccess;

    void setMode (bool length);
    void startDetection();
    void detectAgainClicked();
    void runTempoDetection (std::shared_ptr<const velmorance::AudioAsset> asset, int64_t start, int64_t end);
    void takeDetectionResult();

    void suggestionChosen();
    void bpmTyped();
    void bpmFromBeats();
    void scaleTempo (double factor);

    bool startPreview();
    void stopPreview();
    void togglePreview();
    void useBpm();

    void markStale();
    void close();
    void refreshControls();
    void updateCurrentBpmLabel();

    double readBeats() const;
    double readBpm() const;
    void setBpmText (double bpm);

    bool hasFile() const noexcept;
    double sampleRate() const noexcept;
    bool loopRangeSelected() const;
    bool textEditorHasFocus() const;


    Session* session = nullptr;
    SampleState snapshot;
    BrumeLook look;

    juce::Label titleLabel;
    juce::TextButton detectModeButton { "Detect tempo" };
    juce::TextButton lengthModeButton { "BPM from length" };
    juce::Label rangeLabel;
    juce::ComboBox suggestionsBox;
    juce::TextButton detectAgainButton { "Detect again" };
    juce::ComboBox rangeChoice;
    juce::TextEditor beatsEditor;
    juce::Label statusLabel;
    juce::TextEditor bpmEditor;
    juce::TextButton halfButton { "Half tempo" };
    juce::TextButton doubleButton { "Double tempo" };
    juce::TextButton previewButton { "Preview with click" };
    juce::TextButton stopButton { "Stop" };
    juce::Label keyHintLabel;
    juce::Label currentBpmLabel;
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton useButton { "Use BPM" };

    std::atomic<bool> cancelFlag { false };
    std::atomic<bool> doneFlag { false };
    std::thread detectionThread;
    std::mutex resultMutex;
    std::optional<TempoDetectionResult> pendingResult;
    TempoDetectionResult result;

    bool lengthMode = false;
    bool detecting = false;
    bool stale = false;
    bool closed = false;
    bool previewing = false;
    bool previewSawPlaying = false;
    bool suppressCallbacks = false;
    bool spaceHeld = false;
    int32_t previewTicks = 0;
    double proposalBpm = 0.0;
    double suggestionDownbeat = 0.0;
    double previewDownbeat = 0.0;
    int64_t loopRangeStart = 0;
    int64_t loopRangeEnd = 0;
    juce::String statusText;
};
} // namespace quillmere
