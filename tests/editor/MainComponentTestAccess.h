/*
 * Static forwarders reach into a live MainComponent that the caller passes in, and nothing here
 * keeps state between calls. Tests find a control through control(), which builds the name table
 * with controls(), looks up the key and casts the result to the wanted type. Members that a test
 * may set come back as writable references into the page, while plain readings come back as
 * values. For menus, one function hands out the built menu and a second one feeds an item id to
 * the page's handler, so a test can make a choice without showing the menu.
 */
#pragma once

#include "editor/MainComponent.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmere
{
/** The tests' window into the editor page: its controls by a readable name,
    and the few members a test must set. */
struct MainComponentTestAccess
{
    using Controls = std::map<std::string, juce::Component*>;

    // Builds a new map on each call. The pointers lead to members of `p` and own nothing, so
    // neither they nor the map may be used after the page is gone.
    static Controls controls (MainComponent& p)
    {
        // The keys are a contract with the tests: renaming one makes their lookups throw. Each key
        // must be unique, because std::map keeps the first entry of an initializer list and
        // silently drops a later one with the same key.
        Controls c {
            { "waveform", &p.waveform }, { "overview", &p.overview }, { "library tree", &p.libraryTree },
            { "search", &p.searchField }, { "Files", &p.filesButton }, { "Places", &p.placesButton },
            { "Favorites", &p.favoritesButton }, { "Detect", &p.detectButton }, { "?", &p.helpButton },
            { "...", &p.actionsButton }, { "Save As...", &p.saveAsButton }, { "Export...", &p.exportButton },
            { "Loop Seam...", &p.loopSeamButton }, { "Add Audio", &p.addAudioButton },
            { "Bypass (A/B)", &p.bypassToggle }, { "Loop Overlay", &p.loopOverlayToggle },
            { "file list", &p.fileList }, { "saved name", &p.savedNameLabel }, { "drop area", &p.dropArea },
            { "Play", &p.playButton }, { "Stop", &p.stopButton }, { "Play Loop", &p.playLoopButton },
            { "Fit File", &p.fitFileButton }, { "Reset to Embedded Loop", &p.resetEmbeddedButton },
            { "Settings", &p.settingsButton }, { "Find Loop", &p.findLoopButton }, { "Cancel", &p.cancelButton },
            { "Previous", &p.previousButton }, { "Next", &p.nextButton }, { "Apply Loop", &p.applyLoopButton },
            { "Auto X-Fade", &p.autoCrossfadeButton }, { "Select Loop", &p.selectLoopButton },
            { "Set Loop from Trim", &p.setLoopFromTrimButton }, { "Loop Entire File", &p.loopEntireFileButton },
            { "Remove Silence...", &p.removeSilenceButton }, { "Undo Edit", &p.undoEditButton },
            { "Play Seam", &p.playSeamButton }, { "Snap to Zero Crossing", &p.snapToZeroButton },
            { "Clear Recent", &p.clearRecentButton }, { "Analyze Again", &p.analyzeAgainButton },
            { "File Metadata...", &p.fileMetadataButton }, { "Open", &p.openButton },
            { "Remove File", &p.removeFileButton }, { "Reset Markers", &p.resetMarkersButton },
            { "Revert to Saved", &p.revertButton }, { "Fit Loop", &p.fitLoopButton },
            { "Full Waveform", &p.fullWaveformButton }, { "+", &p.zoomInButton }, { "-", &p.zoomOutButton },
            { "Snap loop start", &p.snapLoopStartButton }, { "Snap loop end", &p.snapLoopEndButton },
            { "-10", &p.nudgeBack10Button }, { "-1", &p.nudgeBack1Button }, { "+1", &p.nudgeForward1Button },
            { "+10", &p.nudgeForward10Button }, { "analysis mode", &p.analysisModeBox }, { "meter", &p.meterBox },
            { "bars", &p.barsBox }, { "normalize target", &p.normalizeTargetSlider },
            { "Normalize", &p.normalizeButton }, { "Undo", &p.undoNormalizeButton }, { "File BPM", &p.fileBpmField },
            { "tempo", &p.tempoSlider }, { "target length", &p.targetLengthSlider },
            { "marker choice", &p.markerChoiceBox }, { "units", &p.unitsBox }, { "zoom", &p.zoomSlider },
            { "position", &p.positionSlider }, { "X-Fade length", &p.crossfadeSlider }, { "curve", &p.curveBox },
        };
        // Adds "sample field 0" to "sample field 3" and the matching "seconds field" keys. The
        // bound is a plain number, so it has to change together with the size of both arrays.
        for (size_t i = 0; i < 4; ++i)
        {
            c["sample field " + std::to_string (i)] = &p.sampleFields[i];
            c["seconds field " + std::to_string (i)] = &p.secondsFields[i];
        }
        // The keys run from "metadata 0" to "metadata 6", one for each label index.
        for (size_t i = 0; i < 7; ++i)
            c["metadata " + std::to_string (i)] = &p.metadataLabels[i];
        return c;
    }

    // Finds a control and casts it to the type the test names. An unknown name throws
    // std::out_of_range from at(), and a known name with the wrong type throws the logic_error
    // below, so a mistake in a test shows up as an exception and not as a null pointer.
    template <typename T>
    static T& control (MainComponent& p, const std::string& name)
    {
        auto* c = dynamic_cast<T*> (controls (p).at (name));
        if (c == nullptr)
            throw std::logic_error ("no control " + name + " of that type");
        // The temporary map is gone by now, but the reference stays valid because it refers to the
        // page's own member and not to a map entry.
        return *c;
    }

    // Refers to the live state, so a reference held across an action shows the values after it.
    // Copy the state first to compare before and after.
    static const SampleState& state (const MainComponent& p) { return p.state; }
    static float& crossfadePeak (MainComponent& p) { return p.crossfadePeak; }
    static bool& dragOver (MainComponent& p) { return p.dragOver; }
    static std::vector<juce::File>& visibleFiles (MainComponent& p) { return p.visibleFiles; }
    // A SafePointer turns null once its window is deleted. Returning the pointer itself by
    // reference lets a test see that change, and also a window opened later.
    static juce::Component::SafePointer<juce::DialogWindow>& loopSeamWindow (MainComponent& p) { return p.loopSeamWindow; }
    static juce::Component::SafePointer<juce::DialogWindow>& tempoWindow (MainComponent& p) { return p.tempoWindow; }
    static juce::Component::SafePointer<juce::DialogWindow>& audioSettingsWindow (MainComponent& p)
    {
        return p.audioSettingsWindow;
    }
    static bool wholeFileView (MainComponent& p) { return p.wholeFileView; }
    static double silenceThresholdDb (MainComponent& p) { return p.silenceThresholdDb; }
    static double silenceMinMs (MainComponent& p) { return p.silenceMinMs; }
    static std::vector<juce::File>& recentFiles (MainComponent& p) { return p.recentFiles; }
    static std::vector<juce::File>& favoriteFiles (MainComponent& p) { return p.favoriteFiles; }
    static bool& showFavorites (MainComponent& p) { return p.showFavorites; }
    // Indexing this map with a file it lacks inserts an empty text, so use find() to look without
    // changing the cache.
    static std::map<juce::File, juce::String>& durationCache (MainComponent& p) { return p.durationCache; }
    static bool spaceHeld (MainComponent& p) { return p.spaceHeld; }
    static bool hasPendingChooser (MainComponent& p) { return p.pendingChooser != nullptr; }
    // Destroys the chooser object, after which hasPendingChooser() returns false.
    static void closeChooser (MainComponent& p) { p.pendingChooser.reset(); }
    static juce::File libraryFolder (MainComponent& p) { return p.libraryList.getDirectory(); }

    // What a chooser, a prompt or the actions menu would call.
    static void openFileWithPrompt (MainComponent& p, const juce::File& f) { p.openFileWithPrompt (f); }
    static void chooseCopyTarget (MainComponent& p, const juce::File& proposal) { p.chooseCopyTarget (proposal); }
    static void saveAsCopy (MainComponent& p, const juce::File& target, std::shared_ptr<const AudioFileModel> model)
    {
        // `model` is this function's own copy of the shared pointer, so moving it on leaves the
        // caller's pointer intact unless the caller moved it in.
        p.saveAsCopy (target, std::move (model));
    }
    static bool canSaveCopyOf (MainComponent& p, const AudioFileModel* model) { return p.canSaveCopyOf (model); }
    static void openLibraryFolder (MainComponent& p, const juce::File& folder) { p.openLibraryFolder (folder); }
    static void refreshFileList (MainComponent& p) { p.refreshFileList(); }
    static void toggleCurrentFavorite (MainComponent& p) { p.toggleCurrentFavorite(); }
    static void measureCrossfadePeak (MainComponent& p) { p.measureCrossfadePeak(); }
    static juce::PopupMenu actionsMenu (MainComponent& p) { return p.actionsMenu(); }
    // Calls the result handler directly with an id, which should be one of the ids found in the
    // menu from actionsMenu().
    static void chooseAction (MainComponent& p, int itemId) { p.onActionsMenuResult (itemId); }
    static juce::PopupMenu removeSilenceMenu (MainComponent& p) { return p.removeSilenceMenu(); }
    static void chooseRemoveSilencePreset (MainComponent& p, int presetId) { p.applyRemoveSilencePreset (presetId); }
    static void commitMarkerField (MainComponent& p, int marker, bool seconds) { p.commitMarkerField (marker, seconds); }
    static void commitFileTempo (MainComponent& p) { p.commitFileTempo(); }
    static juce::PopupMenu exportMenu (MainComponent& p) { return p.exportMenu(); }
    static void showExportMenu (MainComponent& p) { p.showExportMenu(); }
    static void chooseExportItem (MainComponent& p, int itemId) { p.onExportMenuResult (itemId); }
    static void showMappingPreview (MainComponent& p, int kind) { p.showMappingPreview (kind); }
    static void chooseExportTarget (MainComponent& p, int kind) { p.chooseExportTarget (kind); }
    static void exportCurrentSample (MainComponent& p, int kind, const juce::File& target)
    {
        p.exportCurrentSample (kind, target);
    }
    // The optional may be empty, so check it before reading the template through it.
    static const std::optional<DecentTemplate>& designTemplate (MainComponent& p) { return p.designTemplate; }
    static void showLoopSeamWindow (MainComponent& p) { p.showLoopSeamWindow(); }
    static void showTempoWindow (MainComponent& p) { p.showTempoWindow(); }
    static void showAudioSettings (MainComponent& p) { p.showAudioSettings(); }
    static void showFileMetadata (MainComponent& p) { p.showFileMetadata(); }
    static void showHelp (MainComponent& p) { p.showHelp(); }

    static bool libraryThreadRunning (MainComponent& p) { return p.libraryThread.isThreadRunning(); }
    static juce::String libraryThreadName (MainComponent& p) { return p.libraryThread.getThreadName(); }
};
} // namespace quillmere
