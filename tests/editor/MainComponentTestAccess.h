#pragma once

#include "editor/MainComponent.h"

#include <map>
#include <string>

namespace quillmere
{
/** The tests' window into the editor page: its controls by a readable name,
    and the few members a test must set. */
struct MainComponentTestAccess
{
    using Controls = std::map<std::string, juce::Component*>;

    static Controls controls (MainComponent& p)
    {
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
        for (size_t i = 0; i < 4; ++i)
        {
            c["sample field " + std::to_string (i)] = &p.sampleFields[i];
            c["seconds field " + std::to_string (i)] = &p.secondsFields[i];
        }
        for (size_t i = 0; i < 7; ++i)
            c["metadata " + std::to_string (i)] = &p.metadataLabels[i];
        return c;
    }

    template <typename T>
    static T& control (MainComponent& p, const std::string& name)
    {
        auto* c = dynamic_cast<T*> (controls (p).at (name));
        if (c == nullptr)
            throw std::logic_error ("no control " + name + " of that type");
        return *c;
    }

    static const SampleState& state (const MainComponent& p) { return p.state; }
    static float& crossfadePeak (MainComponent& p) { return p.crossfadePeak; }
    static bool& dragOver (MainComponent& p) { return p.dragOver; }
    static std::vector<juce::File>& visibleFiles (MainComponent& p) { return p.visibleFiles; }
    static juce::Component::SafePointer<juce::DialogWindow>& loopSeamWindow (MainComponent& p) { return p.loopSeamWindow; }
    static juce::Component::SafePointer<juce::DialogWindow>& tempoWindow (MainComponent& p) { return p.tempoWindow; }
    static bool libraryThreadRunning (MainComponent& p) { return p.libraryThread.isThreadRunning(); }
    static juce::String libraryThreadName (MainComponent& p) { return p.libraryThread.getThreadName(); }
};
} // namespace quillmere
