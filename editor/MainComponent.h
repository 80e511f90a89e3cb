#pragma once

#include "core/SampleState.h"
#include "editor/WaveOverview.h"
#include "editor/Waveform.h"
#include "export/InstrumentExportTarget.h"
#include "look/BrumeLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere
{
class Session;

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
    refresh from the Session (MainComponentRefresh.cpp) and input
    (MainComponentInput.cpp). */
class MainComponent final : public juce::Component,
                            public juce::FileDragAndDropTarget,
                            public juce::Timer,
                            public juce::ListBoxModel,
                            public juce::FileBrowserListener,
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

    //==============================================================================
    /** Takes a Session snapshot and, when its revision changed, shows it. */
    void refreshFromSession();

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
    std::unique_ptr<juce::FileChooser> pendingChooser;
    std::optional<DecentTemplate> designTemplate; // the design of this page's Decent Sampler exports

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
