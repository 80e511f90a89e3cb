#pragma once

#include "core/SampleState.h"
#include "export/InstrumentExportTarget.h"
#include "look/LibraryLook.h"
#include "mapping/KeyVelocityMapping.h"
#include "mapping/KeyboardSizeSetting.h"
#include "mapping/MappingEdits.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere
{
/** The key × velocity mapping preview: the dialog in which a person checks and
    corrects how a set of samples lies over keys and velocities before an
    instrument export (SoundFont 2, Decent Sampler, Yamaha library), and the
    library's mapping review.

    The dialog never writes files. Every mapping change goes back to the owner
    through `onMappingChanged`; an accepted export first ends the enclosing
    dialog window's modal state and then posts the owner's export callback.

    Owners construct it with their items, set the callbacks, call
    `publishMappings`, call the mode setters, and launch it as the owned
    content of an asynchronous modal `juce::DialogWindow` that deletes itself
    when dismissed.

    Everything runs on the message thread, except `handleIncomingMidiMessage`:
    the MIDI input thread only queues notes, and a 30 Hz timer plays them. */
class SoundFontVelocityPreview : public juce::Component,
                                 public juce::KeyListener,
                                 private juce::Timer,
                                 private juce::MidiInputCallback
{
public:
    /** Builds the working mapping from the items (it reads every item's file:
        throws "Cannot read source mapping." when one does not open).
        `yamahaRules` is set for a Yamaha library and for library Performances. */
    SoundFontVelocityPreview (std::vector<ExportItem> items, bool yamahaRules);
    ~SoundFontVelocityPreview() override;

    SoundFontVelocityPreview (const SoundFontVelocityPreview&) = delete;
    SoundFontVelocityPreview& operator= (const SoundFontVelocityPreview&) = delete;

    //==============================================================================
    // Owner callbacks; an index always means a position in the constructor's
    // item list, which never changes (removal only leaves items out).

    std::function<void (size_t itemIndex, const SampleMapping&)> onMappingChanged;
    /** Posted after the window closed when `onExportSamples` is empty. */
    std::function<void()> onExport;
    /** The design the Decent Sampler export is to use. */
    std::function<void (DecentTemplate)> onDecentTemplate;
    /** Posted after the window closed, with the items still in the export. */
    std::function<void (std::vector<size_t> itemIndices)> onExportSamples;
    /** Called by the destructor. */
    std::function<void()> onClosed;
    /** Called by the destructor, after `onClosed`, when the dialog goes
        without an accepted export (Cancel, Escape, the close button): the
        owner takes back what the published mappings changed. */
    std::function<void()> onDismissed;
    /** Plays an item when `onAudition` is empty. */
    std::function<void (size_t itemIndex)> onPlaySample;
    /** The Stop button; also what ends an audition when `onStopAudition` is empty. */
    std::function<void()> onStop;
    std::function<void (size_t itemIndex, int note, int velocity, InstrumentEnvelope)> onAudition;
    std::function<void()> onStopAudition;
    /** Called on an accepted export, always with {0, 0, 1.0, 0}. */
    std::function<void (InstrumentEnvelope)> onEnvelope;

    /** The step that picks the Decent Sampler design for an instrument name
        and later calls `use` with it, or never when the person declines. By
        default it opens the design template editor. */
    std::function<void (const juce::String& instrumentName, std::function<void (DecentTemplate)> use)> chooseDecentDesign;

    //==============================================================================
    /** Tells the owner every entry's mapping, in entry order. */
    void publishMappings();

    /** Decent Sampler mode: the export button reads "Export Decent Sampler" and
        the export asks for a design first. */
    void useDecentSamplerExport();
    void setExportButtonText (const juce::String& text);
    /** Review of imported zones: nothing can be edited and the export button
        always carries its own text. */
    void setImportedReadOnly();
    void hideSampleSelector();
    /** Writes the status line (the owner's word on what its audition did). */
    void setStatusText (const juce::String& text);

    //==============================================================================
    // Operations the children and the keys use.

    /** Ignored for an invalid index, and while the selected entry's fields do
        not read (it holds the selection until they do). */
    void selectEntry (size_t entry);
    /** Whether an entry belongs to the sample group on show. */
    bool entryVisible (size_t entry) const;
    KeyboardRange keyboardRange() const noexcept;
    /** A note's name as the dialog shows it ("C3" for 60); empty outside 0..127. */
    static juce::String noteLabel (int note);
    /** Whether the five key and velocity fields all read. */
    bool fieldsValid() const;
    /** Ends the running audition. */
    void stopAudition();
    /** Plays the first zone of the group on show that holds the note and
        velocity (the played note, not the zone's root, goes to the owner);
        where none does, stops and says so in the status line. */
    void auditionAt (int note, int velocity);
    /** Play / Stop and Space: stops a running audition, or plays the selected
        zone at its root with the test velocity brought into its range. */
    void togglePlay();
    /** Opens the MIDI input the selector names; "MIDI input: Off" only closes. */
    void openMidiInputDevice();

    // Mapping edits.
    /** Applies the five fields after a text change: the root field as a move
        of its whole stack, the others as edge moves. */
    void applyFieldEdits (bool rootMove);
    /** Moves one key or velocity edge (map drags). While a drag snapshot is
        held, the single moves push no undo step of their own. */
    void setKeyEdge (size_t entry, bool upper, int key);
    void setVelocityEdge (size_t entry, bool upper, int velocity);
    void expandFullRange();
    /** False when refused (the status line then says why). */
    bool distributeKeyRanges();
    /** Keeps a pre-edit copy of the entries as one undo step (not when it
        equals the current entries). */
    void pushUndo (std::vector<MappingEntry> snapshot);
    void undoMapping();
    void showEntryMenu (size_t entry);
    /** Asks before an entry leaves the export. */
    void askRemove (size_t entry);
    void removeEntry (size_t entry);
    /** A velocity field's value 0..127, or -1 when it is empty, holds anything
        but one to three decimal digits, or is above 127. */
    static int parseVelocityField (const juce::TextEditor& field);

    // Review and export.
    /** Re-checks the mapping and updates the export button and status line. */
    void refreshStatus();
    juce::String buildReviewReport() const;
    /** The export button: a blocked export shows the review instead. */
    void requestExport();
    /** Closes the window, then posts the owner's export. */
    void finishExport();
    /** The item index of every remaining entry, in entry order. */
    std::vector<size_t> collectExportItems() const;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    // juce::KeyListener, registered on every descendant so that the dialog's
    // keys work wherever the focus is.
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    class SampleList;
    class SampleWaveform;
    class VelocityMap;

private:
    friend struct VelocityPreviewTestAccess;

    void buildControls();
    void fillSampleGroups();
    void keyboardSizeChosen();
    void sampleGroupChosen();
    void toggleFitZones();
    void setShowLoop (bool loop);
    void closeWindow();
    void refreshFields();
    void moveEdge (const std::function<std::vector<size_t>()>& move);
    void setFieldText (juce::TextEditor& field, const juce::String& text, int value, bool isNote);
    void useDecentDesign (const DecentTemplate& design);
    juce::String itemTitle (size_t itemIndex) const;
    void repaintMap();
    /** The test-velocity slider's value as a whole velocity. */
    int testVelocity() const;
    /** Asks the owner to play an item at a note and velocity. */
    void sendAudition (size_t itemIndex, int note, int velocity);
    void closeMidiInput();

    void timerCallback() override;
    /** MIDI input thread: queues note-ons and note-offs, nothing else. Takes
        no lock and allocates nothing. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // The models come first so that they outlive every component.
    std::vector<ExportItem> items;
    std::vector<MappingEntry> entries;
    std::vector<MappingIssues> issues;
    std::vector<std::string> groups;
    size_t selectedEntry = 0;
    size_t currentGroup = 0;

    int keyboardKeys = 88;
    int zoom = 0;
    bool fitZones = false;
    bool showLoop = false;

    bool yamahaRules = false;
    bool decentMode = false;
    bool readOnly = false;
    juce::String exportButtonText;
    bool exportReady = false;
    bool exportAccepted = false; // finishExport closed the window

    MappingUndoStack undoStack;
    std::optional<std::vector<MappingEntry>> dragSnapshot;
    bool removalPending = false;
    bool refreshingFields = false;

    bool auditionActive = false;
    int heldNote = -1;
    bool spaceHeld = false;

    // MIDI notes on their way from the input thread: note | velocity << 7,
    // velocity 0 for a note-off. One writer (the MIDI thread), one reader
    // (the timer); a note that finds the queue full sets the overflow flag.
    static constexpr int midiQueueSize = 128;
    juce::AbstractFifo midiQueue { midiQueueSize };
    std::array<int, midiQueueSize> midiSlots {};
    std::atomic<bool> midiOverflow { false };
    std::unique_ptr<juce::MidiInput> midiInput;

    LibraryLook look;

    juce::TextButton sampleTabButton { "Sample" };
    juce::TextButton loopTabButton { "Loop" };
    juce::TextButton zoomInButton { "+" };
    juce::TextButton zoomOutButton { "-" };
    juce::TextButton toolbarFitButton { "Fit Zones" };
    juce::ComboBox keyboardSizeBox;
    juce::ComboBox sampleGroupBox;
    juce::TextEditor searchField;
    juce::TextButton playButton { "Play / Stop" };
    juce::TextButton stopButton { "Stop" };
    juce::Slider testVelocitySlider;
    juce::ComboBox midiInputBox;
    juce::TextEditor rootField;
    juce::TextEditor lowKeyField;
    juce::TextEditor highKeyField;
    juce::TextEditor lowVelocityField;
    juce::TextEditor highVelocityField;
    juce::TextButton undoButton { "Undo Mapping" };
    juce::TextButton expandButton { "Expand Full Range" };
    juce::TextButton sideFitButton { "Fit Zones" };
    juce::TextButton removeButton { "Remove from Export" };
    juce::TextButton distributeButton { "Distribute Key Ranges" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton exportButton;
    juce::Label statusLabel;
    // A dialog is a window of its own: the main window's tooltips do not
    // reach it.
    juce::TooltipWindow tooltipWindow { this, 600 };

    std::unique_ptr<SampleList> sampleList;
    std::unique_ptr<SampleWaveform> waveform;
    std::unique_ptr<VelocityMap> velocityMap;
};
} // namespace quillmere
