/*
 * Builds the page's controls, connects them to commands, and carries out the batch commands that
 * only change row flags or remove rows. The constructor creates and wires the controls before it
 * adds them as children, and starts the timer last; the destructor stops the timer and joins the
 * worker before it detaches anything. Rows are shared with the worker, so they are touched only
 * under rowsMutex, and the lock is dropped before calls that start jobs or rebuild the list.
 * Control settings reach an analysis as one BatchAnalysisOptions value read from the widgets.
 */
#include "workspace/Workspace.h"

#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "editor/EditorFileRules.h"
#include "library/BrumeLibrary.h"
#include "library/ui/BrumeLibraryBrowser.h"
#include "workspace/BatchExport.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

namespace quillmere
{
namespace
{
void setRole (juce::Component& c, const char* role, const juce::var& value)
{
    c.getProperties().set (role, value);
}

void addItems (juce::ComboBox& box, std::initializer_list<const char*> items)
{
    // Ids count from 1 because a ComboBox uses 0 for "nothing selected". An item's id is therefore
    // its position plus one, which currentAnalysisOptions relies on to index its tables.
    int id = 1;
    for (const auto* item : items)
        box.addItem (item, id++);
}

void configureLinearSlider (juce::Slider& slider, double min, double max, double step)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 95, 28);
    slider.setRange (min, max, step);
}
} // namespace

std::filesystem::path toStdPath (const juce::File& file)
{
    return filerules::toPath (file);
}

// The editor receives the same Session pointer as the page, so what the page loads or stops is
// what the editor works on.
Workspace::Workspace (Session* s)
    : instrumentLibrary (std::make_shared<BrumeLibrary>()),
      yamahaLibrary (std::make_shared<BrumeLibrary>()),
      session (s),
      editor (s)
{
    // Set before any control is built, and undone at the end of the destructor, since JUCE does
    // not allow a LookAndFeel to be destroyed while a component still uses it.
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);

    buildControls();
    wireCommands();

    // Children in stacking order, bottom to top: the page buttons lie above
    // the editor, whose top bar they share on the Single page.
    addAndMakeVisible (importLibraryButton);
    // Added without being made visible, unlike its neighbours; it stays hidden until something
    // shows it.
    addChildComponent (saveToLibraryButton);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &destinationBox, &normalizeAllButton, &normalizeModeBox, &normalizeTargetSlider, &undoNormalizeButton,
             &editor, &singleButton, &multisamplesButton, &addFilesButton, &addFolderButton, &analyzeSelectedButton,
             &removeSilenceButton, &exportAllButton, &reviewSelectedButton, &cancelButton, &removeSelectedButton,
             &selectAllButton, &selectNoneButton, &skipButton, &analyzeAllButton, &playButton, &previousButton,
             &nextButton, &loopModeBox, &meterBox, &barsBox, &removeSilenceToggle, &findLoopToggle, &tempoSlider,
             &minLoopSlider, &rowList })
        addAndMakeVisible (c);

    // Sliders build their text boxes and step buttons from the look they see,
    // so the look is announced again now that they are children.
    sendLookAndFeelChange();

    // The editor is left out here, and the destructor leaves it out in the same way when it
    // removes the key listeners.
    for (auto* child : getChildren())
        if (child != &editor)
            routeKeysAndFocus (*child);

    setSize (MainComponent::canvasWidth, MainComponent::canvasHeight);
    resized();
    // Started last, so the first tick finds every control built, wired and laid out.
    startTimerHz (30);
}

Workspace::~Workspace()
{
    // No tick may start new work or touch the children while the page is being taken apart.
    stopTimer();
    libraryWindow.reset();

    // Set before the join, so that a running job which checks the flag can end early instead of
    // holding up the destructor.
    cancelRequested = true;
    try
    {
        joinWorker();
    }
    catch (...)
    {
        // Members the worker still uses are about to go: nothing safe remains.
        std::terminate();
    }

    // Walks the whole subtree, because controls such as sliders own child components that may
    // carry the listener too. The lambda captures itself by reference in order to recurse, so it
    // must not outlive this scope.
    std::function<void (juce::Component&)> unroute = [this, &unroute] (juce::Component& c)
    {
        c.removeKeyListener (this);
        for (auto* child : c.getChildren())
            unroute (*child);
    };
    for (auto* child : getChildren())
        if (child != &editor)
            unroute (*child);

    // The list keeps a plain pointer to this page as its model, and must not call it once
    // destruction goes on.
    rowList.setModel (nullptr);
    // This box has a look of its own, so clearing the page's look would not release it.
    destinationBox.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
void Workspace::buildControls()
{
    setRole (saveToLibraryButton, brumeui::LookRole::primary, true);
    for (auto* b : { &analyzeSelectedButton, &exportAllButton, &reviewSelectedButton, &playButton, &normalizeAllButton })
        setRole (*b, brumeui::LookRole::primary, true);
    setRole (reviewSelectedButton, brumeui::LookRole::icon, "wave");
    setRole (playButton, brumeui::LookRole::icon, "play");
    setRole (normalizeAllButton, brumeui::LookRole::icon, "wave");

    removeSilenceToggle.setToggleState (true, juce::dontSendNotification);
    findLoopToggle.setToggleState (true, juce::dontSendNotification);

    addItems (normalizeModeBox, { "Preserve Relative Levels", "Per File (same as Single)" });
    normalizeModeBox.setSelectedId (1, juce::dontSendNotification);

    normalizeTargetSlider.setSliderStyle (juce::Slider::IncDecButtons);
    normalizeTargetSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 85, 28);
    // The upper end of 0 dBFS keeps the chosen target from going above full scale.
    normalizeTargetSlider.setRange (-60.0, 0.0, 0.1);
    normalizeTargetSlider.setValue (-1.0, juce::dontSendNotification);
    normalizeTargetSlider.setTextValueSuffix (" dBFS");
    normalizeTargetSlider.setNumDecimalPlacesToDisplay (1);

    destinationBox.setLookAndFeel (&exportMenuLook);
    // Ids come from the destination table, not from the position in the list, so the initial
    // choice of 1 needs an entry with that id.
    for (const auto& destination : batchExportDestinations)
        destinationBox.addItem (destination.label, destination.id);
    destinationBox.setSelectedId (1, juce::dontSendNotification);

    addItems (loopModeBox, { "Sustain", "Rhythm" });
    // The notification is delivered later from the message loop. By then wireCommands has set
    // onChange, so this first selection also triggers a layout.
    loopModeBox.setSelectedId (1, juce::sendNotificationAsync);
    addItems (meterBox, { "2/4", "3/4", "4/4", "6/8", "7/8" });
    meterBox.setSelectedId (3, juce::sendNotificationAsync);
    addItems (barsBox, { "1 bar", "2 bars", "4 bars", "8 bars" });
    barsBox.setSelectedId (1, juce::sendNotificationAsync);

    configureLinearSlider (tempoSlider, 20.0, 400.0, 0.1);
    tempoSlider.setTextValueSuffix (" BPM");
    tempoSlider.setValue (120.0, juce::sendNotificationAsync);

    configureLinearSlider (minLoopSlider, 0.0, 120.0, 0.1);
    minLoopSlider.textFromValueFunction = [] (double v) { return formatTargetLoopSeconds (v); };
    minLoopSlider.setValue (0.0, juce::sendNotificationAsync);
    minLoopSlider.updateText(); // the value did not change, so the box still shows a plain number

    // The page is the list's model, so the list asks it for the number of rows and for their
    // painting.
    rowList.setModel (this);
    rowList.setRowHeight (rowHeight);
    rowList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);

    destinationBox.setName ("Batch export destination");
    normalizeAllButton.setName ("Normalize All");
    normalizeModeBox.setName ("Batch Normalize mode");
    normalizeTargetSlider.setName ("Batch Normalize target dBFS");
    undoNormalizeButton.setName ("Undo Normalize All");
    rowList.setName ("Batch samples - select a row and press Space; click its waveform to review");

    destinationBox.setTooltip ("Choose Nord Sample Editor for a new project and its mapping preview. Update existing "
                               "Nord project asks for a source .nsmpproj first.");
    normalizeAllButton.setTooltip ("Peak Normalize every batch sample using these settings. Undo reverts the last "
                                   "normalization; Export All writes the audio.");
    undoNormalizeButton.setTooltip ("Undo the last Normalize All. Loop and trim edits stay unchanged.");
    normalizeTargetSlider.setTooltip ("Peak target in dBFS. Settings take effect when you click Normalize All.");
    normalizeModeBox.setTooltip ("Preserve Relative Levels: the loudest sample sets one gain for the batch, preserving "
                                 "velocity-layer balance. Quieter samples stay below the target. Per File: every "
                                 "sample reaches the target independently, exactly like Single with the same "
                                 "loop/crossfade settings. Both preserve stereo balance.");
    minLoopSlider.setTooltip ("Auto min: at least 25% of each file's usable audio, between 0.25 and 4 seconds. A "
                              "chosen target must also meet this minimum; manual loops are unrestricted.");
    removeSilenceButton.setTooltip ("Remove sustained silence from checked samples. Choose threshold and duration; "
                                    "export writes new trimmed files.");
    playButton.setTooltip ("Space starts from Start (Trim), then repeats the selected loop. Space again stops.");
    exportAllButton.setTooltip ("Export unchecked analysis rows too. Instrument exports omit recordings marked Not "
                                "used; WAV / AIFF includes all recordings.");
    reviewSelectedButton.setTooltip ("Open the selected sample in the editor and play its attack, then its chosen "
                                     "loop.");
}

void Workspace::wireCommands()
{
    importLibraryButton.onClick = [this] { showLibrary(); };
    saveToLibraryButton.onClick = [this] { saveInstrumentToLibrary (false); };
    singleButton.onClick = [this] { showSinglePage(); };
    multisamplesButton.onClick = [this] { showMultisamplesPage(); };
    addFilesButton.onClick = [this] { chooseFilesToAdd (false); };
    addFolderButton.onClick = [this] { chooseFilesToAdd (true); };
    analyzeSelectedButton.onClick = [this] { startBatchAnalysis (false); };
    removeSilenceButton.onClick = [this] { showRemoveSilenceMenu(); };
    exportAllButton.onClick = [this] { exportAll(); };
    // The selection is read at the time of the click. With no row selected the negative index
    // makes loadRowForReview return at once; true opens the row in the editor instead of only
    // playing it.
    reviewSelectedButton.onClick = [this] { loadRowForReview (selectedRowIndex(), true); };
    skipButton.onClick = [this] { skipSelectedRow(); };
    analyzeAllButton.onClick = [this] { analyzeAllRows(); };
    // Only raises the flag; the job has to notice it. A row load, for example, checks it after
    // decoding and then hands over no state.
    cancelButton.onClick = [this] { cancelRequested = true; };
    removeSelectedButton.onClick = [this] { removeCheckedRows(); };
    selectAllButton.onClick = [this] { checkAllRows(); };
    selectNoneButton.onClick = [this] { uncheckAllRows(); };
    playButton.onClick = [this] { togglePlaySelected(); };
    previousButton.onClick = [this] { reviewAdjacentRow (-1); };
    nextButton.onClick = [this] { reviewAdjacentRow (1); };
    normalizeAllButton.onClick = [this] { normalizeAll(); };
    // Changing the mode or the target only redraws the page. No row's gain changes until Normalize
    // All is clicked.
    normalizeModeBox.onChange = [this] { repaint(); };
    normalizeTargetSlider.onValueChange = [this] { repaint(); };
    undoNormalizeButton.onClick = [this] { undoNormalizeAll(); };
    destinationBox.onChange = [this] { showDestinationHint(); };
    loopModeBox.onChange = [this] { resized(); };
    editor.onAddToMultisamples = [this] { addCurrentSample(); };
}

//==============================================================================
bool Workspace::hasUnexportedResults()
{
    const std::lock_guard<std::mutex> lock (rowsMutex);
    if (instrumentLibrary->modified || yamahaLibrary->modified || singleState.hasEditsNotKept() || exportNameChanged)
        return true;
    // A correction counts whatever the status says: made after an export,
    // it is in no file yet.
    return std::any_of (rows.begin(), rows.end(), [] (const BatchRow& row)
    {
        return row.corrected || (row.hasResult && ! isExportedStatus (row.status));
    });
}

// Without a library window there is nothing at work; otherwise one busy panel of the two is
// enough.
bool Workspace::isLibraryWorking() const noexcept
{
    if (libraryWindow == nullptr)
        return false;
    auto& browser = libraryWindow->getBrowser();
    return browser.getFirstPanel().isBusy() || browser.getSecondPanel().isBusy();
}

// Takes a snapshot of the analysis controls, so a job can use the values without reading widgets
// from another thread.
BatchAnalysisOptions Workspace::currentAnalysisOptions() const
{
    BatchAnalysisOptions o;
    o.trim = removeSilenceToggle.getToggleState();
    o.findLoop = findLoopToggle.getToggleState();
    o.bounds.gate = o.trim;
    // With silence removal off, the threshold and duration keep the defaults of the options
    // struct, and the gate flag above is false.
    if (o.trim)
    {
        o.bounds.gateThresholdDb = silenceThresholdDb;
        o.bounds.minimumSilenceMs = silenceMinMs;
    }

    // Id 2 is "Rhythm" and becomes mode 1; anything else, including no selection, is treated as
    // "Sustain".
    o.analysis.mode = loopModeBox.getSelectedId() == 2 ? 1 : 0;
    o.analysis.bpm = tempoSlider.getValue();
    // The table follows the order of the items in meterBox, so a new meter must be added in both
    // places. Id 4 is "6/8": beats[3] gives 6, and ids from 4 upwards count eighths. The clamp
    // turns an id of 0 into the first entry instead of reading before the array.
    static constexpr int32_t beats[] = { 2, 3, 4, 6, 7 };
    const auto meter = std::clamp (meterBox.getSelectedId(), 1, 5);
    o.analysis.beatsPerBar = beats[meter - 1];
    o.analysis.noteValue = meter < 4 ? 4 : 8;
    static constexpr int32_t bars[] = { 1, 2, 4, 8 };
    // Same scheme as the meter: id 3, "4 bars", reads bars[2], which is 4.
    o.analysis.bars = bars[std::clamp (barsBox.getSelectedId(), 1, 4) - 1];
    o.analysis.targetLoopSeconds = minLoopSlider.getValue();
    return o;
}

juce::String Workspace::formatTargetLoopSeconds (double seconds)
{
    return MainComponent::targetLengthText (seconds);
}

//==============================================================================
// Batch commands that need no job. Each does nothing while the page is busy.

void Workspace::analyzeAllRows()
{
    if (isBusy())
        return;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        for (auto& row : rows)
            if (! row.skipped)
                row.checked = true;
    }
    // Called after the lock has been released: std::mutex is not recursive, so a callee that locks
    // rowsMutex would otherwise hang.
    startBatchAnalysis (false);
}

void Workspace::skipSelectedRow()
{
    if (isBusy())
        return;
    // Playback stops even when no row turns out to be selected.
    session->requestPlayback (TransportCommand::stop);

    const auto index = selectedRowIndex();
    if (index < 0)
        return;
    const std::lock_guard<std::mutex> lock (rowsMutex);
    // The index came from the list, not from the rows, so it is checked again under the lock
    // before use.
    if ((size_t) index >= rows.size())
        return;
    auto& row = rows[(size_t) index];
    row.skipped = true;
    // Unchecked as well, so that commands acting on checked rows, such as removal, pass it by.
    // checkAllRows is the way back.
    row.checked = false;
    row.status = "Skipped";
}

void Workspace::checkAllRows()
{
    if (isBusy())
        return;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        for (auto& row : rows)
        {
            row.checked = true;
            // Unlike analyzeAllRows, this also brings skipped rows back. Their old status was
            // overwritten with "Skipped", so it is worked out again from the row's other fields.
            if (row.skipped)
            {
                row.skipped = false;
                row.status = restoredStatus (row);
            }
        }
    }
    rowList.repaint();
}

void Workspace::uncheckAllRows()
{
    if (isBusy())
        return;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        // The skipped flag and the status stay as they are.
        for (auto& row : rows)
            row.checked = false;
    }
    rowList.repaint();
}

// Removes the checked rows for good and resets whatever referred to rows by position. This happens
// even if nothing is checked: playback stops, the session is emptied and the last Normalize All
// can no longer be undone.
void Workspace::removeCheckedRows()
{
    if (isBusy())
        return;

    session->requestPlayback (TransportCommand::stop);
    // Row numbers shift on removal: with rows 1 and 3 of five checked, old row 4 becomes row 2. A
    // remembered index would then point to a different sample.
    playingRow = -1;
    session->replaceState (SampleState());
    normalizeUndoGains.clear();

    // Noted under the lock and used after it, so that rebuildRows and revealRow run without
    // holding the mutex.
    bool anyLeft = false;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        rows.erase (std::remove_if (rows.begin(), rows.end(), [] (const BatchRow& row) { return row.checked; }),
                    rows.end());
        anyLeft = ! rows.empty();
    }
    rebuildRows();
    if (anyLeft)
        revealRow (0);
}

// Every export starts from a clean slate: item choices, confirmed names and reviewed mappings from
// an earlier run are dropped before preparation begins, so none of them can carry over to rows
// that have changed since.
void Workspace::exportAll()
{
    includedExportItems.reset();
    exportNamesConfirmed = false;
    nordMappingReviewed = false;
    velocityMappingReviewed = false;
    prepareInstrumentExport();
}
} // namespace quillmere
