/*
 * Static helpers let a test read and drive a Workspace through its own members; the struct holds
 * no state, so whatever a helper changes stays in the Workspace passed in. Rows, scanned rows and
 * row keys come back as copies made under rowsMutex, while list entries, expanded roots, undo
 * gains and the open instrument name are live references. A job can be started through startJob
 * and awaited with finishJob, or its body can be called directly on the test's thread. finishJob
 * and scanHere also run timerCallback by hand; scanOnly and analyzeHere leave that tick to the
 * test.
 */
#pragma once

#include "workspace/Workspace.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere
{
/** The tests' (and the benchmarks') window into the Workspace: its controls by
    their text, its rows and list lines, and the job body. */
struct WorkspaceTestAccess
{
    // Builds a fresh map on each call, but the pointers lead to members of `w`, so they are good
    // only while `w` lives. Some keys, such as "normalize mode" or "rows", are lookup names for
    // controls without a text of their own. "Remove Silence..." is the button and "Remove Silence"
    // the toggle, so the dots matter.
    static std::map<std::string, juce::Component*> controls (Workspace& w)
    {
        return {
            { "Import Library...", &w.importLibraryButton }, { "Save & Return to Library", &w.saveToLibraryButton },
            { "Single", &w.singleButton }, { "Multisamples", &w.multisamplesButton },
            { "Add Files...", &w.addFilesButton }, { "Add Folder...", &w.addFolderButton },
            { "Analyze Selected", &w.analyzeSelectedButton }, { "Remove Silence...", &w.removeSilenceButton },
            { "Export All...", &w.exportAllButton }, { "Review Selected", &w.reviewSelectedButton },
            { "Skip", &w.skipButton }, { "Analyze All", &w.analyzeAllButton }, { "Cancel", &w.cancelButton },
            { "Remove Selected", &w.removeSelectedButton }, { "Select All", &w.selectAllButton },
            { "Select None", &w.selectNoneButton }, { "Play", &w.playButton }, { "Previous", &w.previousButton },
            { "Next", &w.nextButton }, { "Remove Silence", &w.removeSilenceToggle }, { "Find Loop", &w.findLoopToggle },
            { "Normalize All", &w.normalizeAllButton }, { "normalize mode", &w.normalizeModeBox },
            { "normalize target", &w.normalizeTargetSlider }, { "Undo", &w.undoNormalizeButton },
            { "destination", &w.destinationBox }, { "loop mode", &w.loopModeBox }, { "meter", &w.meterBox },
            { "bars", &w.barsBox }, { "tempo", &w.tempoSlider }, { "min loop", &w.minLoopSlider },
            { "rows", &w.rowList }, { "editor", &w.editor },
        };
    }

    // Looks up the exact name and casts to the type the test asks for. A misspelt name or a wrong
    // type throws with the name in the message, instead of handing back a null pointer to crash on
    // later.
    template <typename T>
    static T& control (Workspace& w, const std::string& name)
    {
        const auto all = controls (w);
        const auto found = all.find (name);
        if (found == all.end())
            throw std::invalid_argument ("no control " + name);
        // The cast also succeeds for a base class of the control, so a test may ask for a general
        // type such as juce::Button.
        auto* c = dynamic_cast<T*> (found->second);
        if (c == nullptr)
            throw std::invalid_argument ("control " + name + " has another type");
        return *c;
    }

    static std::vector<BatchRow> rows (Workspace& w)
    {
        // The copy to return is made before the guard is destroyed, so a job cannot change the
        // rows halfway through it.
        const std::lock_guard<std::mutex> lock (w.rowsMutex);
        return w.rows;
    }

    /** Changes the rows as a job or a later command would, then lists them. */
    template <typename Edit>
    static void editRows (Workspace& w, Edit edit)
    {
        {
            // The inner block frees the mutex before rebuildRows runs. `edit` runs with it held
            // and must not call rows() or another helper that locks rowsMutex, because std::mutex
            // cannot be locked twice by one thread.
            const std::lock_guard<std::mutex> lock (w.rowsMutex);
            edit (w.rows);
        }
        w.rebuildRows();
    }

    // This is the live list and no lock is taken; copy it first if a test compares the lines
    // before and after a rebuild.
    static const std::vector<BatchListEntry>& entries (Workspace& w) { return w.listEntries; }
    static const std::set<int>& expanded (Workspace& w) { return w.expandedRootKeys; }
    static void expand (Workspace& w, int root)
    {
        // The keys form a set, so expanding a root that is already open adds nothing, though the
        // rows are still rebuilt.
        w.expandedRootKeys.insert (root);
        w.rebuildRows();
    }
    static juce::String status (Workspace& w) { return w.statusText; }
    static bool multisamplesShown (Workspace& w) { return w.showingMultisamples; }
    static int selectedRow (Workspace& w) { return w.selectedRowIndex(); }
    static int32_t jobDone (Workspace& w) { return w.jobDone; }
    static int32_t jobTotal (Workspace& w) { return w.jobTotal; }
    static bool jobRunning (Workspace& w) { return w.jobRunning; }
    // Sets the flag alone, so a test can put the Workspace in the saving state without starting a
    // save.
    static void setLibrarySaving (Workspace& w, bool saving) { w.librarySaving = saving; }
    static void setSingleState (Workspace& w, const SampleState& s) { w.singleState = s; }
    static BrumeLibrary& instrumentLibrary (Workspace& w) { return *w.instrumentLibrary; }
    static BrumeLibrary& yamahaLibrary (Workspace& w) { return *w.yamahaLibrary; }
    static std::vector<double>& normalizeUndoGains (Workspace& w) { return w.normalizeUndoGains; }

    /** Runs a job body on a thread of the test's own, as the runner would. */
    static void startJob (Workspace& w, std::function<void()> body) { w.startJob ("Testing...", 0, std::move (body)); }
    // Raises the flag and returns at once; it neither waits for the job nor ticks, so follow it
    // with finishJob when the end of the job matters.
    static void cancel (Workspace& w) { w.cancelRequested = true; }

    /** The scan's body on the calling thread, then the tick that lists its rows. */
    static void scanHere (Workspace& w, const juce::Array<juce::File>& files)
    {
        w.scanFilesJob (files);
        w.timerCallback();
    }

    /** The scan's body on the calling thread; its rows stay waiting for a tick. */
    static void scanOnly (Workspace& w, const juce::Array<juce::File>& files) { w.scanFilesJob (files); }

    // Counts the rows a scan has left waiting, which are kept apart from the listed rows but
    // guarded by the same mutex.
    static size_t scannedCount (Workspace& w)
    {
        const std::lock_guard<std::mutex> lock (w.rowsMutex);
        return w.scannedRows.size();
    }
    static std::vector<BatchRow> scannedRows (Workspace& w)
    {
        const std::lock_guard<std::mutex> lock (w.rowsMutex);
        return w.scannedRows;
    }
    // Replaces whatever was waiting instead of adding to it, and does not tick, so a test can
    // plant scan results without any files.
    static void setScannedRows (Workspace& w, std::vector<BatchRow> rows)
    {
        const std::lock_guard<std::mutex> lock (w.rowsMutex);
        w.scannedRows = std::move (rows);
    }
    static void showMultisamples (Workspace& w) { w.showMultisamplesPage(); }

    /** Waits (at most 60 s) until the running job has ended, then ticks once. */
    static void finishJob (Workspace& w)
    {
        // A steady clock keeps the limit right even if the system time is changed. Running out of
        // time throws nothing: the tick still happens, and a test that must know the job ended
        // should check jobRunning.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (w.jobRunning && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        w.timerCallback();
    }

    // Batch work: analysis, row loads, the hand-over, normalize and duplicates.
    static void setAnalysisThreads (Workspace& w, int threads) { w.analysisThreads = threads; }
    /** Runs `hook` on the analysing thread as each row's analysis begins. */
    static void onAnalysisRowStarting (Workspace& w, std::function<void (size_t)> hook)
    {
        // Set the hook before the analysis starts, since replacing a std::function while another
        // thread calls it is a data race. With several analysis threads the hook may run on more
        // than one at once, so what it touches needs its own guard.
        w.analysisRowStarting = std::move (hook);
    }
    static void analyze (Workspace& w, bool removeSilence) { w.startBatchAnalysis (removeSilence); }
    /** The analysis job's body on the calling thread, with the page's options. */
    static void analyzeHere (Workspace& w)
    {
        // The body is called without startJob here, so the count is cleared by hand; otherwise
        // progress left by an earlier job could be taken for this run's.
        w.jobDone = 0;
        w.analyzeRowsJob (w.currentAnalysisOptions(), false);
    }
    static void chooseRemoveSilencePreset (Workspace& w, int itemId) { w.chooseRemoveSilencePreset (itemId); }
    static double silenceThresholdDb (Workspace& w) { return w.silenceThresholdDb; }
    static double silenceMinMs (Workspace& w) { return w.silenceMinMs; }
    static void review (Workspace& w, int row, bool forReview = true) { w.loadRowForReview (row, forReview); }
    static void addCurrentSample (Workspace& w) { w.addCurrentSample(); }
    static void audition (Workspace& w, size_t row, int note) { w.auditionRow (row, note, 100, {}); }
    static bool hasPendingAudition (Workspace& w) { return w.pendingAudition.has_value(); }
    static int reviewRow (Workspace& w) { return w.reviewRow; }
    static int playingRow (Workspace& w) { return w.playingRow; }
    static bool rowLoadInProgress (Workspace& w) { return w.rowLoadInProgress; }
    static bool playWhenLoaded (Workspace& w) { return w.playWhenLoaded; }
    static void togglePlay (Workspace& w) { w.togglePlaySelected(); }
    static void chooseRecording (Workspace& w, int row) { w.chooseRecordingForExport (row); }
    static void editSampleAssignment (Workspace& w, int row) { w.editSampleAssignment (row); }
    // Sets the three confirmations together. With true it also includes just export item 0; with
    // false it leaves includedExportItems as it was, so hasIncludedExportItems can still answer
    // true afterwards.
    static void setExportFlags (Workspace& w, bool reviewed)
    {
        w.velocityMappingReviewed = w.nordMappingReviewed = w.exportNamesConfirmed = reviewed;
        if (reviewed)
            w.includedExportItems = std::vector<size_t> { 0 };
    }
    // A false answer shows that all three flags are down, which is what a test needs after a step
    // that should withdraw the confirmations.
    static bool anyExportFlag (Workspace& w)
    {
        return w.velocityMappingReviewed || w.nordMappingReviewed || w.exportNamesConfirmed;
    }
    // Tells whether a choice exists, not whether it holds anything: an empty vector in the
    // optional still counts as true.
    static bool hasIncludedExportItems (Workspace& w) { return w.includedExportItems.has_value(); }
    // Takes the lock on its own, so keys from here and rows from rows() are two snapshots and may
    // differ if a job runs between the calls.
    static std::vector<BatchRowKey> rowKeys (Workspace& w)
    {
        const std::lock_guard<std::mutex> lock (w.rowsMutex);
        return w.rowKeys;
    }

    /** Paints list line `line` into a transparent image of the list's line size. */
    static juce::Image paintLine (Workspace& w, int line, int width = 1530)
    {
        juce::Image image (juce::Image::ARGB, width, Workspace::rowHeight, true);
        juce::Graphics g (image);
        // Calls the painter directly, so the line need not be scrolled into view; the last
        // argument paints it as not selected.
        w.paintListBoxItem (line, g, width, Workspace::rowHeight, false);
        return image;
    }

    // The library window and the hand-over.
    static LibraryWindow* libraryWindow (Workspace& w) { return w.libraryWindow.get(); }
    static std::optional<LibraryOrigin> libraryOrigin (Workspace& w) { return w.libraryOrigin; }
    static const std::string& openInstrumentName (Workspace& w) { return w.openInstrumentName; }
    static std::vector<ExportItem> currentExportItems (Workspace& w) { return w.currentExportItems(); }
    // The combo box's item id, not its index; JUCE gives 0 when nothing is selected.
    static int destination (Workspace& w) { return w.destinationBox.getSelectedId(); }

    // Goes straight to the handler, so no keyboard focus is needed. The result is dropped; use
    // press() to learn whether the key was taken.
    static void pressUp (Workspace& w) { w.keyPressed (juce::KeyPress (juce::KeyPress::upKey), &w); }
    static void pressDown (Workspace& w) { w.keyPressed (juce::KeyPress (juce::KeyPress::downKey), &w); }
    // `origin` lets a test pretend that the key came from a child control, such as the editor.
    static bool press (Workspace& w, const juce::KeyPress& key, juce::Component* origin)
    {
        return w.keyPressed (key, origin);
    }
};
} // namespace quillmere
