#pragma once

#include "core/SampleState.h"
#include "editor/WaveOverview.h"
#include "editor/Waveform.h"
#include "export/InstrumentExportTarget.h"
#include "look/BrumeLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere
{
class Session;
struct AudioFileModel;

/** The single-file loop editor page: a view and controller over the Session.

    It builds every control once, holds the Session by plain pointer, and turns
    each user action into a Session operation or a dialog; it never edits a
    SampleState itself and writes no files. What it shows comes from `state`,
    the last Session snapshot, which a 30 Hz timer refreshes.

    The page is designed on a fixed canvas of canvasWidth x canvasHeight units.
    Every child has fixed canvas bounds and a transform that scales it to the
    page's real size, the page paints under the same scale, and mouse positions
    are mapped back; the two axes scale independently.

    The page's code is split by concept: construction (MainComponent.cpp),
    layout (MainComponentLayout.cpp), painting (MainComponentPaint.cpp), the
    refresh from the Session (MainComponentRefresh.cpp), input
    (MainComponentInput.cpp), the side file list (MainComponentFileList.cpp)
    opening, saving, reverting and removing files (MainComponentFiles.cpp),
    the Export menu and its previews (MainComponentExport.cpp),
    the control callbacks and menus (MainComponentActions.cpp) and the small
    windows and reports (MainComponentDialogs.cpp). */
class MainComponent final : public juce::Component,
                            public juce::FileDragAndDropTarget,
                            public juce::Timer,
                            public juce::ListBoxModel,
                            public juce::FileBrowserListener,
                            public juce::ChangeListener,
                            public juce::KeyListener
{
public:
    static constexpr int canvasWidth = 1586;
    static constexpr int canvasHeight = 960;

    /** The Session must outlive the page. */
    explicit MainComponent (Session* session);
    ~MainComponent() override;

    MainComponent (const MainComponent&) = delete;
    MainComponent& operator= (const MainComponent&) = delete;

    //==============================================================================
    // juce::Component
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;

    // juce::KeyListener: the page listens on every descendant, so keys pressed
    // anywhere on the page reach it.
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // juce::Timer: the 30 Hz refresh.
    void timerCallback() override;

    // juce::ListBoxModel: the side file list.
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;

    // juce::FileBrowserListener: the library folder tree.
    void selectionChanged() override {}
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override;
    void browserRootChanged (const juce::File&) override {}

    // juce::ChangeListener: the library folder's listing changed.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==============================================================================
    /** Takes a Session snapshot and, when its revision changed, shows it. */
    void refreshFromSession();

    /** Moves the marker whose field is being typed in (the field with the
        keyboard focus) to what it holds, as Return would: a decision about
        the state must not miss a point the person sees in its field. */
    void commitMarkerFieldBeingTyped();

    /** Places one child at design-canvas bounds, scaled to the page's size,
        and makes it visible; a child not placed by a layout pass is hidden. */
    void placeScaled (juce::Component& child, int x, int y, int width, int height);

    /** The analysis options the analysis panel's controls describe. */
    AnalysisOptions analysisOptionsFromControls() const;

    /** The text the target length slider shows for a value: "Auto min" for 0. */
    static juce::String targetLengthText (double seconds);

    /** The scale from design units to the page's size. */
    juce::AffineTransform canvasTransform() const;

    //==============================================================================
    /** Set by the Workspace: its operation that adds the current sample to
        Multisamples. The Export menu calls it. */
    std::function<void()> onAddToMultisamples;

private:
    friend struct MainComponentTestAccess;

    // Construction, group by group (MainComponent.cpp).
    void buildSidePanel();
    void buildTopBar();
    void buildFileBar();
    void buildWaveformArea();
    void buildTransportRow();
    void buildCandidateAndCrossfadeControls();
    void buildAnalysisPanel();
    void buildMetadataPanel();
    void applyPageColours();
    void keepFocusOnPageAfterClicks();
    void analysisOptionsChanged();

    // Opening, saving, reverting and removing files; the library folder,
    // favourites and the recent list (MainComponentFiles.cpp). The page only
    // asks the Session to load or save; the refresh shows the outcome.
    void wireFileActions();
    void chooseFileToOpen();
    /** Opens a file, asking first when unsaved edits would be lost. */
    void openFileWithPrompt (const juce::File& file);
    /** Starts Save As: the chooser proposes `proposal`, or the looped name
        when it is empty. Does nothing when the sample cannot be saved now. */
    void chooseCopyTarget (const juce::File& proposal);
    /** Saves a new copy in the source's format, never over an existing file.
        `model` is the file that was open when Save As began. */
    void saveAsCopy (const juce::File& target, std::shared_ptr<const AudioFileModel> model);
    /** True when `model` is still the open file and nothing (a load, a save,
        an analysis, a candidate preview, a pending normalize) stands in the way. */
    bool canSaveCopyOf (const AudioFileModel* model) const;
    /** Runs `action` at once, or after the user agrees to discard unsaved edits. */
    void confirmDiscardEdits (std::function<void()> action);
    void revertToSaved();
    void removeFile();
    void removeCurrentFile (const std::filesystem::path& captured);
    void chooseLibraryFolder();
    void openLibraryFolder (const juce::File& folder);
    void showFileList (bool favorites);
    /** Adds the open file to the favourites, or removes it when present. */
    void toggleCurrentFavorite();
    void clearRecentFiles();
    /** Shows a prompt whose answer reaches `onAnswer` only while the page exists. */
    void ask (const juce::MessageBoxOptions& options, std::function<void (int)> onAnswer);
    /** Replaces the pending chooser and launches it; `onChosen` gets a
        non-empty result while the page exists, and `onCancelled` (when set)
        is told of a chooser closed without one. */
    void launchChooser (std::unique_ptr<juce::FileChooser> chooser, int flags,
                        std::function<void (const juce::File&)> onChosen, std::function<void()> onCancelled = {});

    // Control callbacks, the "..." and Remove Silence menus, typed values and
    // view fits (MainComponentActions.cpp).
    void wireControls();
    void wireTransportAndEdits();
    void wireMarkersAndCrossfade();
    void wireLevelTempoAndView();
    void wireWindows();
    /** Shows `menu` below `target`; the choice reaches `onChoice` while the page exists. */
    void showMenuAt (juce::PopupMenu menu, juce::Component& target, void (MainComponent::*onChoice) (int));
    /** The "..." menu; each item is enabled like the control it clicks. */
    juce::PopupMenu actionsMenu();
    void showActionsMenu();
    void onActionsMenuResult (int itemId);
    juce::PopupMenu removeSilenceMenu();
    void showRemoveSilenceMenu();
    void applyRemoveSilencePreset (int presetId);
    /** Moves marker 0-3 to the position its sample field (or seconds field) holds. */
    void commitMarkerField (int marker, bool seconds);
    void commitFileTempo();
    /** Shows the positions of the state in the marker fields; a field being
        edited keeps its text unless `evenWhileEdited`. */
    void showMarkerPositions (bool evenWhileEdited);
    void showWholeFile();
    void fitLoop();
    /** The marker the marker choice names: 0 Start ... 3 End, -1 for none. */
    int chosenMarker() const;

    // The Export... menu, the mapping previews of an instrument export and
    // its file chooser (MainComponentExport.cpp).
    juce::PopupMenu exportMenu();
    /** Opens the menu only for a loaded sample that nothing holds up (a load,
        save or job, a candidate preview, a pending normalize). */
    void showExportMenu();
    void onExportMenuResult (int itemId);
    /** Opens the mapping preview of an instrument kind (InstrumentExportTarget)
        for the current sample. */
    void showMappingPreview (int kind);
    /** The chooser for the new instrument file, after a preview's export. */
    void chooseExportTarget (int kind);
    /** Asks the Session to export the current sample as `kind` to `target`,
        with the page's design template. The empty file is a cancelled
        chooser. Either way, what a preview's export published goes back
        unless the export writes. */
    void exportCurrentSample (int kind, const juce::File& target);

    // The small windows and reports (MainComponentDialogs.cpp).
    void showLoopSeamWindow();
    void showTempoWindow();
    void showAudioSettings();
    void showFileMetadata();
    void showHelp();
    /** Shows and raises a window that is still open; false when it is gone. */
    static bool bringToFront (juce::Component::SafePointer<juce::DialogWindow>& window);

    // The side file list (MainComponentFileList.cpp).
    /** Rebuilds the rows from the recent files or the favourites, filtered by
        the search text, measuring each new file's duration once. */
    void refreshFileList();

    // Refresh parts (MainComponentRefresh.cpp).
    void updateEnabledStates();
    /** Fills the metadata lines from what JUCE reads of the file. */
    void showSourceMetadata (const juce::File& file);
    void clearSourceMetadata();
    /** The peak of the crossfaded loop tail as it will be heard and written. */
    void measureCrossfadePeak();

    // Layout groups (MainComponentLayout.cpp).
    void layoutTopBar();
    void layoutSidePanel();
    void layoutFileBarAndWaveform();
    void layoutViewRow();
    void layoutTransportRow();
    void layoutMarkerPanel();
    void layoutCandidatesAndCrossfade();
    void layoutAnalysisPanel();
    void layoutMetadataPanel();

    // Painting groups (MainComponentPaint.cpp).
    void paintSidePanel (juce::Graphics&) const;
    void paintFileBar (juce::Graphics&) const;
    void paintTopBar (juce::Graphics&) const;
    void paintBottomPanel (juce::Graphics&) const;
    void paintLoopPoints (juce::Graphics&) const;
    void paintCandidates (juce::Graphics&) const;
    void paintCrossfade (juce::Graphics&) const;
    void paintAnalysis (juce::Graphics&) const;
    void paintMetadata (juce::Graphics&) const;
    void paintStatusBar (juce::Graphics&) const;

    //==============================================================================
    // Members, in the order the page builds them.
    Session* session;
    SampleState state; // the last snapshot the refresh took

    Waveform waveform;
    WaveOverview overview;

    juce::TimeSliceThread libraryThread { "Quillmere library" };
    juce::WildcardFileFilter libraryFilter { "*.wav;*.aif;*.aiff;*.aifc", "*", "Audio" };
    juce::DirectoryContentsList libraryList { &libraryFilter, libraryThread };
    juce::FileTreeComponent libraryTree { libraryList };
    juce::TextEditor searchField;
    juce::TextButton filesButton { "Files" }, placesButton { "Places" }, favoritesButton { "Favorites" },
        detectButton { "Detect" };
    juce::TooltipWindow tooltipWindow { this, 600 };
    juce::TextButton helpButton { "?" }, actionsButton { "..." }, saveAsButton { "Save As..." },
        exportButton { "Export..." }, loopSeamButton { "Loop Seam..." }, addAudioButton { "Add Audio" };
    juce::ToggleButton bypassToggle { "Bypass (A/B)" }, loopOverlayToggle { "Loop Overlay" };

    bool spaceHeld = false;     // a handled Space press until Space is released
    float crossfadePeak = 0.0f; // peak level of the crossfaded loop tail

    std::array<juce::Label, 7> metadataLabels; // read-only source metadata lines

    std::vector<juce::File> visibleFiles;  // rows of the side file list
    std::vector<juce::File> favoriteFiles; // kept in memory only
    std::map<juce::File, juce::String> durationCache; // "m:ss" per file
    bool showFavorites = false;

    BrumeLook look;
    juce::ListBox fileList;
    juce::Label savedNameLabel; // the name Save As writes the new copy under
    std::vector<juce::File> recentFiles; // kept in memory only

    juce::TextButton dropArea { "Click to browse or drop audio here" }, playButton { "Play" },
        stopButton { "Stop" }, playLoopButton { "Play Loop" }, fitFileButton { "Fit File" },
        resetEmbeddedButton { "Reset to Embedded Loop" }, settingsButton { "Settings" },
        findLoopButton { "Find Loop" }, cancelButton { "Cancel" }, previousButton { "Previous" },
        nextButton { "Next" }, applyLoopButton { "Apply Loop" }, autoCrossfadeButton { "Auto X-Fade" },
        selectLoopButton { "Select Loop" }, setLoopFromTrimButton { "Set Loop from Trim" },
        loopEntireFileButton { "Loop Entire File" };

    double silenceThresholdDb = -45.0; // Remove Silence gate threshold, dBFS
    double silenceMinMs = 80.0;        // Remove Silence minimum gap, ms

    juce::TextButton removeSilenceButton { "Remove Silence..." }, undoEditButton { "Undo Edit" },
        playSeamButton { "Play Seam" }, snapToZeroButton { "Snap to Zero Crossing" },
        clearRecentButton { "Clear Recent" }, analyzeAgainButton { "Analyze Again" },
        fileMetadataButton { "File Metadata..." }, openButton { "Open" }, removeFileButton { "Remove File" },
        resetMarkersButton { "Reset Markers" }, revertButton { "Revert to Saved" }, fitLoopButton { "Fit Loop" },
        fullWaveformButton { "Full Waveform" }, zoomInButton { "+" }, zoomOutButton { "-" },
        snapLoopStartButton { "Snap" }, snapLoopEndButton { "Snap" }, nudgeBack10Button { "-10" },
        nudgeBack1Button { "-1" }, nudgeForward1Button { "+1" }, nudgeForward10Button { "+10" };

    juce::ComboBox analysisModeBox, meterBox, barsBox;
    juce::Slider normalizeTargetSlider;
    juce::TextButton normalizeButton { "Normalize" }, undoNormalizeButton { "Undo" };
    juce::TextEditor fileBpmField;
    juce::Slider tempoSlider, targetLengthSlider;
    juce::ComboBox markerChoiceBox, unitsBox;
    juce::Slider zoomSlider, positionSlider, crossfadeSlider;
    juce::ComboBox curveBox;
    std::array<juce::TextEditor, 4> sampleFields;  // Start, Loop Start, Loop End, End in samples
    std::array<juce::TextEditor, 4> secondsFields; // the same in seconds

    juce::Component::SafePointer<juce::DialogWindow> loopSeamWindow;
    juce::Component::SafePointer<juce::DialogWindow> tempoWindow;
    juce::Component::SafePointer<juce::DialogWindow> audioSettingsWindow;
    std::unique_ptr<juce::FileChooser> pendingChooser;
    std::optional<DecentTemplate> designTemplate; // the design of this page's Decent Sampler exports
    // The sample as a preview whose export was accepted found it (or as its
    // "Apply Mapping" left it), until the chooser answers.
    std::shared_ptr<const SampleState> keptForExport;

public:
    /** The revision whose values the controls show; -1 forces the next refresh
        to rewrite them. Written by the Workspace. */
    juce::int64 lastRevision = -1;

private:
    bool updatingControls = false; // the refresh is writing control values

public:
    /** Set by the Workspace while a Multisamples row is open on this page;
        the page then refuses to open other files. */
    bool reviewMode = false;

private:
    bool dragOver = false;      // an acceptable file drag hovers over the page
    bool wholeFileView = false; // the views show the whole recording

    // The children placed by the running layout pass; empty between passes.
    std::vector<juce::Component*> placedThisPass;

    JUCE_LEAK_DETECTOR (MainComponent)
};
} // namespace quillmere
