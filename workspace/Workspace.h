#pragma once

#include "core/BatchSampleOperations.h"
#include "core/SampleState.h"
#include "editor/MainComponent.h"
#include "export/InstrumentExportTarget.h"
#include "look/BrumeLook.h"
#include "look/ExportMenuLook.h"
#include "mapping/NoteNames.h"
#include "workspace/BatchRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillmere
{
class BrumeLibrary;
class BrumeLibraryPanel;
class LibraryWindow;
class Session;

/** Where the library instrument open in Multisamples came from: its library
    (shared with the library window's panel that shows it) and the identity of
    its Performance there, so that "Save & Return to Library" replaces exactly
    that Performance, or refuses when it is gone. */
struct LibraryOrigin
{
    std::shared_ptr<BrumeLibrary> library;
    juce::Uuid performanceId;
};

/** The column metrics of one batch list line, shared by the line painter and
    the list's click test. */
struct ColumnLayout
{
    float infoWidth = 0.0f;  // the left column: name, facts, loop
    float gap = 20.0f;       // the waveform band starts this far down
    float waveWidth = 0.0f;  // the waveform column
    float waveHeight = 0.0f; // the waveform band
};

/** A file as a filesystem path, through its UTF-8 full path name. */
std::filesystem::path toStdPath (const juce::File& file);

/** The main window's content: the single-file editor ("Single") and the
    Multisamples page, where many recordings are listed as rows grouped by
    root key and worked on by batch jobs.

    Threads: everything runs on the message thread except the one batch job,
    which runs on `worker`. The job and the page share `rows`, `scannedRows`,
    `reviewedState` and `jobMessage` under `rowsMutex`; the job never posts to
    the message queue, the page's 30 Hz timer picks its results up. While a
    job runs, an export is being prepared or a library save runs, the page is
    busy and its commands do nothing.

    The code is split by concept: construction, commands and the quit check
    (Workspace.cpp), page changes (WorkspacePages.cpp), keys, focus and drops
    (WorkspaceInput.cpp), layout (WorkspaceLayout.cpp), the rows and the list
    (BatchRows.cpp, WorkspaceList.cpp), the job runner and the timer
    (WorkspaceJobs.cpp), the file scan (WorkspaceScan.cpp), analysis and
    silence removal (BatchAnalysis.cpp), row loads (RowLoading.cpp), the
    editor hand-over and row playback (EditorHandOver.cpp), Normalize All
    (BatchNormalize.cpp), duplicate takes and sample assignment
    (DuplicateTakes.cpp), the hand-over to and from the library window
    (LibraryHandOver.cpp) and painting (WorkspacePaint.cpp, BatchRowPaint.cpp). */
class Workspace final : public juce::Component,
                        public juce::FileDragAndDropTarget,
                        public juce::KeyListener,
                        public juce::ListBoxModel,
                        public juce::Timer
{
public:
    /** The Session must outlive the Workspace. */
    explicit Workspace (Session* session);
    ~Workspace() override;

    Workspace (const Workspace&) = delete;
    Workspace& operator= (const Workspace&) = delete;

    //==============================================================================
    // juce::Component
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // juce::KeyListener: the Workspace listens on its children outside the editor.
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    // juce::ListBoxModel: the batch list.
    int getNumRows() override;
    void paintListBoxItem (int line, juce::Graphics&, int width, int height, bool selected) override;
    juce::String getNameForRow (int line) override;
    void listBoxItemClicked (int line, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked (int line, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastSelectedLine) override;

    // juce::Timer: the 30 Hz tick.
    void timerCallback() override;

    //==============================================================================
    /** Commits what the editor page's marker fields hold while being typed
        in, so that the quit check sees it. */
    void commitTypedInput() { editor.commitMarkerFieldBeingTyped(); }

    /** The quit check: a modified library, edits of the Single page's own
        sample that are not kept, a row with a result that was not exported,
        a row with a correction that no export has written since, or an
        instrument name changed in the naming dialog that no instrument
        export has written since. */
    bool hasUnexportedResults();

    /** A batch job runs, an export is being prepared or a library save runs. */
    bool isBusy() const noexcept;

    /** A panel of the library window runs a job (an open, an import, a save,
        an export) or reads a SoundFont's presets. */
    bool isLibraryWorking() const noexcept;

    /** Waits for the worker thread to end, when one was started. Throws
        std::system_error (resource deadlock) when called on the worker. */
    void joinWorker();

    /** The analysis options the batch controls describe. */
    BatchAnalysisOptions currentAnalysisOptions() const;

    /** The chooser of "Add Files..." (false) and "Add Folder..." (true). */
    void chooseFilesToAdd (bool folder);

    /** Scans files and folders into the batch on the worker, unless busy. */
    void addFiles (const juce::Array<juce::File>& files);

    /** The page changes behind the "Single" and "Multisamples" buttons. */
    void showSinglePage();
    void showMultisamplesPage();

    /** Rebuilds the row keys and the list lines; touches the list box only
        when the lines changed. */
    void rebuildRows();

    /** Expands the group of row `row` and selects its line. */
    void revealRow (int row);

    /** "Previous" (-1) and "Next" (+1) during a review. */
    void reviewAdjacentRow (int delta);

    /** The list lines for the rows' keys: groups in ascending root order, each
        a header followed (when expanded) by its recordings ordered by
        velocity; a root with one recording shows that recording alone;
        recordings without a root key come last, in row order. */
    static std::vector<BatchListEntry> groupRowsByRootKey (const std::vector<BatchRowKey>& keys,
                                                           const std::set<int>& expandedRootKeys);

    /** The takes of row `row`'s note and velocity: `row` itself and every row
        whose key plays the same note and velocity, used in the instrument or
        not, in ascending order. Empty for a row out of range. */
    static std::vector<int> findSameNoteAndVelocity (const std::vector<BatchRowKey>& keys, int row);

    /** The status of a row after an analysis: "Ready", "Review suggested",
        "Manual loop" or "No Reliable Loop". */
    static std::string rowStatusText (const SampleState& state);

    /** The column metrics of a list line `width` x `height`. */
    static ColumnLayout columnLayout (int width, int height);

    /** The target loop length slider's text: "Auto min" for 0. */
    static juce::String formatTargetLoopSeconds (double seconds);

    /** The batch list's line height. */
    static constexpr int rowHeight = 90;

private:
    friend struct WorkspaceTestAccess;
    friend struct WorkspaceExportTestAccess;

    /** A note audition that waits for a row to load. */
    struct PendingAudition
    {
        int note = 60;
        int rootKey = 60;
        int velocity = 100;
        InstrumentEnvelope envelope;
        bool playLoop = false;
    };

    // Construction (Workspace.cpp).
    void buildControls();
    void wireCommands();
    void routeKeysAndFocus (juce::Component& component);
    /** Gives focus back to the page, then runs a button's own action. */
    std::function<void()> refocusThen (std::function<void()> action);
    void giveFocusToPage();

    // Batch commands that need no job (Workspace.cpp).
    void analyzeAllRows();
    void skipSelectedRow();
    void checkAllRows();
    void uncheckAllRows();
    void removeCheckedRows();
    void exportAll();

    // The list (WorkspaceList.cpp).
    /** The row index of the list's first selected line; -1 for none or a header. */
    int selectedRowIndex() const;
    void selectLine (int line);
    /** The status a row takes when it is checked again after a skip. */
    static std::string restoredStatus (const BatchRow& row);

    // The job runner (WorkspaceJobs.cpp).
    /** Starts `body` on the worker with a fresh cancel flag; with a `total`,
        the counters start at 0 of it, else they keep their values. When the
        thread cannot be started the page stays idle, says why and returns
        false. */
    bool startJob (const juce::String& startText, std::optional<int32_t> total, std::function<void()> body);
    void takeJobResults();
    void updateEnabledStates();

    // The file scan (WorkspaceScan.cpp).
    void scanFilesJob (const juce::Array<juce::File>& files);

    // Commands of the page, each in the file of its concept.
    void loadRowForReview (int row, bool review);
    void startBatchAnalysis (bool removeSilence);
    void showRemoveSilenceMenu();
    void togglePlaySelected();
    void commitEditorState (bool clearReviewRow);
    void editSampleAssignment (int row);
    void chooseRecordingForExport (int row);
    void normalizeAll();
    void undoNormalizeAll();
    void prepareInstrumentExport();
    void showDestinationHint();
    void addCurrentSample();
    /** Hands a row state loaded by the worker over to the Session. */
    void completeRowLoad (std::optional<SampleState> loaded);

    // Export All (WorkspaceExportPreparation.cpp): prepareInstrumentExport is a
    // step machine that checks the rows, then leads through the naming
    // dialog, a mapping preview and a chooser; every dialog's callback stores
    // its answer and runs it again.
    void chooseNordProject();
    /** The prepared rows as the previews and the exporter take them. */
    std::vector<ExportItem> exportItems() const;
    /** The rows as a preview found them, with the rows its "Apply Mapping"
        settled since; shared by the preview's callbacks and its export. */
    using RowsKept = std::shared_ptr<const std::vector<RowBeforePreview>>;
    /** The mapping, play, apply and dismissal callbacks of the mapping
        previews; returns what the preview's export puts back unless it writes. */
    template <typename Preview>
    RowsKept wireRowCallbacks (Preview& preview);
    /** Gives the rows back what `kept` holds and shows them. */
    void putRowsBackAsKept (const RowsKept& kept);
    /** A preview's export accepted: the preparation goes on to the chooser,
        and a flow that stops short of it takes the preview's edits back. */
    void continueAfterPreviewExport (RowsKept kept);
    /** Has a preview that just opened hand its mappings to the rows. */
    template <typename Preview>
    void publishPreviewMappings (Preview& preview);
    void showNamingPreview();
    void showNordPreview();
    void showVelocityPreview();
    void chooseExportFolder();
    void chooseExportDestination();

    // The export jobs and the dialogs' callbacks (WorkspaceExportJobs.cpp).
    // A callback gets the export row indices as they were when it was wired;
    // an item index is a position in them.
    struct InstrumentExportJob
    {
        juce::File target;
        InstrumentExportTarget kind = noInstrumentTarget;
        juce::File existingProject;
        std::optional<DecentTemplate> design;
        std::vector<BatchRow> rows;
        RowsKept rowsBeforePreview; // put back unless the export writes
    };
    /** The instrument file chooser's answer; the empty file cancels. */
    void startExportAll (const juce::File& target);
    /** The folder chooser's answer; anything but a folder cancels. */
    void startExport (const juce::File& folder);
    /** Takes the prepared rows and settings for an instrument export. */
    InstrumentExportJob takeInstrumentExport (const juce::File& target);
    void exportAllJob (const InstrumentExportJob& job);
    void exportJob (const juce::File& folder, const std::vector<BatchRow>& exported);
    /** The status of the listed row that `exported` is a copy of. */
    void setExportedRowStatus (const BatchRow& exported, const std::string& text);
    void exportCancelled();
    /** `proposedName` is the instrument name the dialog proposed. */
    void onNamingContinue (const std::vector<size_t>& captured, NoteNaming noteNaming, const std::string& instrumentName,
                           const std::vector<std::string>& sampleNames, const std::vector<int>& rootKeys,
                           const std::string& proposedName);
    void onMappingItemsChosen (const std::vector<size_t>& captured, const std::vector<size_t>& items, RowsKept kept);
    void onNordItemsChosen (const std::vector<size_t>& captured, const std::vector<size_t>& items, RowsKept kept);
    void onRowMappingChanged (const std::vector<size_t>& captured, size_t item, const SampleMapping& mapping);
    /** The Nord project chooser's answer; the flow goes on from the message
        queue when it names an existing file. */
    void onNordProjectChosen (const juce::File& project);

    // The library window and its hand-over to and from Multisamples
    // (LibraryHandOver.cpp).
    struct LibraryLoadJob;
    /** "Import Library...": shows the library window, made on first use. */
    void showLibrary();
    /** The used rows as library samples; throws the reason when they cannot
        be taken (busy, a duplicate to choose, a sample that did not load). */
    std::vector<ExportItem> currentExportItems();
    /** Asks before the rows are replaced by Performance `index` of `library`
        (null: the instrument library), then opens it; with a destination id
        the export to it follows the load. */
    void confirmOpenInMultisamples (size_t index, std::shared_ptr<BrumeLibrary> library, int destination);
    void openLibraryInstrument (size_t index, const std::shared_ptr<BrumeLibrary>& library, int destination);
    void loadLibraryJob (const LibraryLoadJob& job);
    /** The timer's half of a library load: the loaded rows replace the page's;
        returns the destination to export to, 0 for none. */
    int takeLibraryRows();
    /** Runs the export a library load was asked for, once its rows are in. */
    void exportLibraryRows (int destination);
    /** "Save & Return to Library"; true once the person agreed to replace a
        Performance that keeps a native Yamaha library. */
    void saveInstrumentToLibrary (bool replaceConfirmed);
    void onLibraryInstrumentSaved (const juce::String& error, size_t index, const std::shared_ptr<BrumeLibrary>& library);
    void showExportPerformanceMenu (size_t index, juce::Component& anchor);
    /** The window's panel that shows `library`, or null without a window. */
    BrumeLibraryPanel* panelShowing (const std::shared_ptr<BrumeLibrary>& library) const;

    // Painting: the page (WorkspacePaint.cpp) and the list lines (BatchRowPaint.cpp).
    void paintGroupHeader (juce::Graphics&, const BatchListEntry&, int width, int height, bool selected) const;
    void paintRecording (juce::Graphics&, size_t row, int width, int height, bool selected) const;
    /** A fingerprint of every value the page and its list lines paint: the
        timer repaints them only when it moved. */
    uint64_t pictureDigest() const;

    // Analysis and silence removal (BatchAnalysis.cpp) and the row load (RowLoading.cpp): job bodies.
    void analyzeRowsJob (const BatchAnalysisOptions& options, bool removeSilence);
    /** The Remove Silence menu's answer: a preset's item id, or anything else for none. */
    void chooseRemoveSilencePreset (int itemId);
    void loadRowJob (int row, const BatchRow& copy);

    // Row playback (EditorHandOver.cpp).
    /** Plays a note of row `row` at its mapped root, loading the row first when needed. */
    void auditionRow (size_t row, int note, int velocity, const InstrumentEnvelope& envelope);
    void updatePlayButton();

    // Batch normalize (BatchNormalize.cpp).
    void syncEditorNormalize();

    // The "Sample assignment" dialog's answer for the row with this identity
    // and file (DuplicateTakes.cpp).
    void applySampleAssignment (int result, juce::AlertWindow* dialog, uint64_t rowId, const juce::File& file);

    //==============================================================================
    // Members, in the order the page builds them.
    std::shared_ptr<BrumeLibrary> instrumentLibrary;
    std::shared_ptr<BrumeLibrary> openInstrumentLibrary, pendingInstrumentLibrary;
    std::string openInstrumentName, pendingInstrumentName;
    std::shared_ptr<BrumeLibrary> yamahaLibrary;
    std::unique_ptr<LibraryWindow> libraryWindow;
    juce::TextButton importLibraryButton { "Import Library..." }, saveToLibraryButton { "Save & Return to Library" };
    std::optional<LibraryOrigin> libraryOrigin, pendingLibraryOrigin; // pending: guarded by rowsMutex
    bool librarySaving = false;
    bool libraryRowsReady = false;
    int exportAfterLibraryLoad = 0;

    Session* session;
    MainComponent editor;
    BrumeLook look;

    juce::TextButton singleButton { "Single" }, multisamplesButton { "Multisamples" },
        addFilesButton { "Add Files..." }, addFolderButton { "Add Folder..." },
        analyzeSelectedButton { "Analyze Selected" }, removeSilenceButton { "Remove Silence..." },
        exportAllButton { "Export All..." }, reviewSelectedButton { "Review Selected" }, skipButton { "Skip" },
        analyzeAllButton { "Analyze All" }, cancelButton { "Cancel" }, removeSelectedButton { "Remove Selected" },
        selectAllButton { "Select All" }, selectNoneButton { "Select None" }, playButton { "Play" },
        previousButton { "Previous" }, nextButton { "Next" };

    double silenceThresholdDb = -45.0; // the Remove Silence preset last chosen
    double silenceMinMs = 80.0;
    int analysisThreads = 0; // rows analysed at once; 0: one fewer than the hardware threads
    /** Told on the analysing thread when a row's analysis begins, after the row
        says "Analyzing"; lets a test hold a row or cancel at a chosen moment.
        Empty in the program. */
    std::function<void (size_t row)> analysisRowStarting;

    juce::ToggleButton removeSilenceToggle { "Remove Silence" }, findLoopToggle { "Find Loop" };

    juce::TextButton normalizeAllButton { "Normalize All" };
    juce::ComboBox normalizeModeBox;
    juce::Slider normalizeTargetSlider;
    juce::TextButton undoNormalizeButton { "Undo" };

    ExportMenuLook exportMenuLook;
    juce::ComboBox destinationBox;

    juce::File existingProject;
    int exportKind = 0;
    std::optional<DecentTemplate> exportTemplate;

    std::vector<double> normalizeUndoGains;

    juce::ComboBox loopModeBox, meterBox, barsBox;
    juce::Slider tempoSlider, minLoopSlider;

    juce::ListBox rowList;

    std::unique_ptr<juce::FileChooser> fileChooser;

    // Shared with the worker: guarded by rowsMutex.
    mutable std::mutex rowsMutex;
    std::vector<BatchRow> rows;
    std::vector<BatchRowKey> rowKeys;
    // Message thread only.
    std::vector<BatchListEntry> listEntries;
    std::set<int> expandedRootKeys;

    std::vector<size_t> exportRowIndices;

    // The job runner. scannedRows and exportRows are guarded by rowsMutex.
    std::thread worker;
    std::atomic<bool> jobRunning { false }, cancelRequested { false };
    std::atomic<int32_t> jobDone { 0 }, jobTotal { 0 };
    std::vector<BatchRow> scannedRows;
    std::vector<BatchRow> exportRows;
    bool exportPending = false;

    bool nordMappingReviewed = false;
    std::optional<std::vector<size_t>> includedExportItems;
    bool velocityMappingReviewed = false;
    bool exportNamesConfirmed = false;
    std::string exportName;
    bool exportNameChanged = false; // guarded by rowsMutex: exportName is not the proposed name and is in no file yet
    bool takingPublishedMappings = false; // a preview hands over the mappings it opened with
    RowsKept rowsBeforeExport; // from a preview's accepted export until a starter takes the chooser's answer

    std::string jobMessage; // guarded by rowsMutex
    std::string jobNote;    // guarded by rowsMutex: shown whole, in a window, once the job has ended

    std::optional<PendingAudition> pendingAudition;
    size_t pendingAuditionRow = 0;

    std::optional<SampleState> reviewedState; // guarded by rowsMutex

    SampleState singleState; // the Single page's own sample while the Session holds a row

    int reviewRow = -1, playingRow = -1, loadingRow = -1;

    bool showingMultisamples = false;
    uint64_t paintedDigest = 0; // of the picture the timer last asked for
    bool completionPending = false;
    bool rowLoadInProgress = false;
    bool loadForReview = true;
    bool playWhenLoaded = true;
    bool spaceHeld = false;

    juce::String statusText { "Add files or drop a folder. Analyze proposes changes; export writes new copies." };

    // Tooltips of the batch controls. The editor shows its own, so this one
    // exists only while the Multisamples page is shown.
    std::unique_ptr<juce::TooltipWindow> batchTooltips;

    JUCE_LEAK_DETECTOR (Workspace)
};
} // namespace quillmere
