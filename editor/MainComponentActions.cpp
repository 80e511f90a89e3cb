/*
 * Connects the page's buttons, sliders, fields and menus to Session operations. The wiring methods
 * install callbacks that pass a user action to the Session; the result comes back through a
 * refresh into `state`, which the handlers read for the sample rate, length and tempo. Where the
 * outcome must show at once, a handler calls refreshFromSession() itself instead of waiting for
 * the timer. Callbacks on controls that a refresh also writes check `updatingControls`, so that a
 * value being shown is not sent back as an edit. Menu choices return later as item ids and mostly
 * end in the same button callbacks.
 */
#include "editor/MainComponent.h"

#include "analysis/AudibleBounds.h"
#include "core/AudioFileModel.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "editor/EditorFieldRules.h"
#include "editor/EditorReadouts.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
// Ids of the "..." menu. They are never shown, but stay stable so that a
// choice always means the same action.
enum ActionId
{
    // Ids start at 1 because JUCE reports 0 for a menu closed without a choice.
    resetMarkersItem = 1,
    resetEmbeddedItem = 2,
    revertItem = 3,
    favoriteItem = 5,
    clearRecentItem = 6,
    removeFileItem = 7,
    fitLoopItem = 9,
    snapItem = 10,
    nudgeBack10Item = 11,
    nudgeForward10Item = 12,
    fitSampleItem = 13,
};
} // namespace

// These callbacks capture a bare `this`, which is enough because the controls are members and go
// away with the page. The menus, which answer later, use a SafePointer instead.
void MainComponent::wireControls()
{
    wireTransportAndEdits();
    wireMarkersAndCrossfade();
    wireLevelTempoAndView();
    wireWindows();
}

void MainComponent::wireTransportAndEdits()
{
    playButton.onClick = [this] { session->requestPlayback (TransportCommand::playOnce); };
    stopButton.onClick = [this] { session->requestPlayback (TransportCommand::stop); };
    playLoopButton.onClick = [this] { session->requestPlayback (TransportCommand::toggleLoop); };
    playSeamButton.onClick = [this] { session->requestPlayback (TransportCommand::seamAudition); };

    analyzeAgainButton.onClick = [this] { session->startLoopAnalysis(); };
    cancelButton.onClick = [this] { session->cancelJob(); };
    previousButton.onClick = [this] { session->playCandidate (-1); };
    nextButton.onClick = [this] { session->playCandidate (+1); };
    autoCrossfadeButton.onClick = [this] { session->startCrossfadeSuggestion(); };

    selectLoopButton.onClick = [this] { waveform.regionSelect = selectLoopButton.getToggleState(); };
    // Both buttons take a copy of this lambda, since the local is gone by the time a click comes.
    const auto loopToBounds = [this] (bool wholeFile)
    {
        session->setLoopToBounds (wholeFile);
        // Setting the loop also ends region selection. No notification is sent, so the button's
        // own onClick does not run and the waveform's flag has to be cleared separately on the
        // next line.
        selectLoopButton.setToggleState (false, juce::dontSendNotification);
        waveform.regionSelect = false;
    };
    setLoopFromTrimButton.onClick = [loopToBounds] { loopToBounds (false); };
    loopEntireFileButton.onClick = [loopToBounds] { loopToBounds (true); };

    removeSilenceButton.onClick = [this] { showRemoveSilenceMenu(); };
    undoEditButton.onClick = [this]
    {
        // One click takes back one thing: an edit while there is one to undo, and the trim only
        // when there is none.
        if (session->canUndoEdit())
            session->undoEdit();
        else
            session->undoTrim();
        refreshFromSession();
    };
    resetMarkersButton.onClick = [this] { session->resetMarkers(); };
    resetEmbeddedButton.onClick = [this] { session->resetToEmbeddedLoop(); };
}

void MainComponent::wireMarkersAndCrossfade()
{
    markerChoiceBox.onChange = [this]
    {
        const int marker = chosenMarker();
        // Only the two loop markers (1 and 2) can snap. The choice lives in the box and not in the
        // Session, so changing it brings no new revision, and the button has to be updated here.
        snapToZeroButton.setEnabled (state.file != nullptr && ! state.busy && (marker == 1 || marker == 2));
    };
    snapToZeroButton.onClick = [this]
    {
        // The choice is read again at click time, because a click sent from the "..." menu arrives
        // later than the menu choice.
        const int marker = chosenMarker();
        if (marker == 1 || marker == 2)
            session->snapToZeroCrossing (marker);
    };
    snapLoopStartButton.onClick = [this] { session->snapToZeroCrossing (1); };
    snapLoopEndButton.onClick = [this] { session->snapToZeroCrossing (2); };

    const std::pair<juce::Button*, int64_t> nudges[] = {
        { &nudgeBack10Button, -10 }, { &nudgeBack1Button, -1 }, { &nudgeForward1Button, 1 }, { &nudgeForward10Button, 10 },
    };
    // The init capture gives each button its own copy of the step; C++17 does not let a lambda
    // capture a structured binding by name. With no marker chosen, the Session is passed -1.
    for (const auto& [button, delta] : nudges)
        button->onClick = [this, delta = delta] { session->nudgeMarker (chosenMarker(), delta); };

    // Return and loss of focus both commit. Leaving a field after Return therefore commits a
    // second time, but from the text the first commit wrote back.
    for (int k = 0; k < 4; ++k)
    {
        auto& samples = sampleFields[(size_t) k];
        auto& seconds = secondsFields[(size_t) k];
        samples.onReturnKey = [this, k] { commitMarkerField (k, false); };
        samples.onFocusLost = [this, k] { commitMarkerField (k, false); };
        seconds.onReturnKey = [this, k] { commitMarkerField (k, true); };
        seconds.onFocusLost = [this, k] { commitMarkerField (k, true); };
    }

    const auto crossfadeChanged = [this]
    {
        if (updatingControls || state.file == nullptr || state.file->audio == nullptr)
            return;
        CrossfadeSettings crossfade;
        // The slider is in milliseconds and the Session takes whole samples: 10 ms at 44100 Hz is
        // 441, and 5 ms is 220.5, which llround takes to 221.
        crossfade.fade = (int64_t) std::llround (crossfadeSlider.getValue() * state.file->audio->sampleRate / 1000.0);
        // Box ids start at 1 and curve numbers at 0, so id 3 gives curve 2. With nothing selected
        // the id is 0, which max() lifts to 1, giving curve 0.
        crossfade.curve = std::max (curveBox.getSelectedId(), 1) - 1;
        crossfade.method = 1;
        session->setCrossfade (crossfade);
    };
    crossfadeSlider.onValueChange = crossfadeChanged;
    curveBox.onChange = crossfadeChanged;

    bypassToggle.onClick = [this]
    {
        // The flag is stored directly in the Session, so the waveform and the page are repainted
        // here and do not depend on a refresh noticing it.
        session->crossfadeBypass.store (bypassToggle.getToggleState());
        waveform.repaint();
        repaint();
    };
}

void MainComponent::wireLevelTempoAndView()
{
    normalizeButton.onClick = [this]
    {
        session->normalize (normalizeTargetSlider.getValue());
        refreshFromSession();
    };
    undoNormalizeButton.onClick = [this]
    {
        session->undoNormalize();
        refreshFromSession();
    };
    normalizeTargetSlider.onValueChange = [this]
    {
        if (! updatingControls)
            session->setNormalizeTarget (normalizeTargetSlider.getValue());
    };

    fileBpmField.onReturnKey = [this] { commitFileTempo(); };
    fileBpmField.onFocusLost = [this] { commitFileTempo(); };

    savedNameLabel.onTextChange = [this]
    {
        if (updatingControls)
            return;
        // Characters a file name cannot hold are dropped before the Session sees the name:
        // "Kick/01" becomes "Kick01".
        session->setExportName (juce::File::createLegalFileName (savedNameLabel.getText().trim()).toStdString());
        // A refused name is replaced by the one the Session keeps, even when
        // nothing else changed.
        lastRevision = -1;
        refreshFromSession();
    };

    // Zoom and position form one view, so moving either slider sends both values.
    const auto viewSliderMoved = [this]
    {
        if (! updatingControls)
            session->setWaveformView (zoomSlider.getValue(), positionSlider.getValue());
    };
    zoomSlider.onValueChange = viewSliderMoved;
    positionSlider.onValueChange = viewSliderMoved;

    // Two quick clicks zoom twice: the factor applies to the live view, not
    // to the last copy the timer took.
    const auto zoomBy = [this] (double factor)
    {
        const auto s = session->snapshot();
        // No limit is applied here: at zoom 1 the "-" button asks for 0.5. The view position is
        // passed on unchanged.
        session->setWaveformView (s.zoom * factor, s.viewPosition);
    };
    zoomInButton.onClick = [zoomBy] { zoomBy (2.0); };
    zoomOutButton.onClick = [zoomBy] { zoomBy (0.5); };

    fitFileButton.onClick = [this] { showWholeFile(); };
    fullWaveformButton.onClick = [this] { showWholeFile(); };
    fitLoopButton.onClick = [this] { fitLoop(); };

    loopOverlayToggle.onClick = [this]
    {
        waveform.loopOverlay = loopOverlayToggle.getToggleState();
        waveform.repaint();
    };
}

void MainComponent::wireWindows()
{
    detectButton.onClick = [this] { showTempoWindow(); };
    loopSeamButton.onClick = [this] { showLoopSeamWindow(); };
    settingsButton.onClick = [this] { showAudioSettings(); };
    fileMetadataButton.onClick = [this] { showFileMetadata(); };
    helpButton.onClick = [this] { showHelp(); };
    actionsButton.onClick = [this] { showActionsMenu(); };
}

// Box ids 1 to 4 become markers 0 to 3, so id 2 is Loop Start. An empty selection has id 0 and
// gives -1.
int MainComponent::chosenMarker() const
{
    const int item = markerChoiceBox.getSelectedId();
    return item >= 1 && item <= 4 ? item - 1 : -1;
}

//==============================================================================
juce::PopupMenu MainComponent::actionsMenu()
{
    const bool loaded = state.file != nullptr;

    juce::PopupMenu menu;
    // The menu does not own the look; it is a member of the page.
    menu.setLookAndFeel (&look);
    menu.addItem (resetMarkersItem, "Reset markers / cancel trim", resetMarkersButton.isEnabled());
    menu.addItem (resetEmbeddedItem, "Reset to embedded loop", resetEmbeddedButton.isEnabled());
    menu.addItem (revertItem, "Revert to saved", revertButton.isEnabled());
    menu.addSeparator();
    menu.addItem (favoriteItem, "Add / remove current favorite", loaded);
    menu.addItem (clearRecentItem, "Clear recent files", true);
    menu.addItem (removeFileItem, "Remove current file", removeFileButton.isEnabled());
    menu.addSeparator();
    menu.addItem (fitSampleItem, "Fit sample", loaded);
    menu.addItem (fitLoopItem, "Fit loop in waveform", loaded);
    menu.addItem (snapItem, "Snap selected loop marker to zero crossing", snapToZeroButton.isEnabled());
    menu.addItem (nudgeBack10Item, "Nudge selected marker -10 samples", nudgeBack10Button.isEnabled());
    menu.addItem (nudgeForward10Item, "Nudge selected marker +10 samples", nudgeForward10Button.isEnabled());
    return menu;
}

void MainComponent::showMenuAt (juce::PopupMenu menu, juce::Component& target, void (MainComponent::*onChoice) (int))
{
    // The menu outlives this call, and the page may be deleted while it is open; the SafePointer
    // then reads as null and the choice is dropped. A menu that is dismissed also calls back, with
    // id 0, so a handler must tolerate ids it does not know.
    juce::Component::SafePointer<MainComponent> page (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), [page, onChoice] (int itemId)
    {
        if (page != nullptr)
            (page.getComponent()->*onChoice) (itemId);
    });
}

void MainComponent::showActionsMenu()
{
    showMenuAt (actionsMenu(), actionsButton, &MainComponent::onActionsMenuResult);
}

// A button disabled between the opening of the menu and the choice ignores the triggered click, so
// a stale menu cannot start its action.
void MainComponent::onActionsMenuResult (int itemId)
{
    // A click arrives later, through the button's own callback and guards.
    const auto click = [] (juce::Button& b) { b.triggerClick(); };
    switch (itemId)
    {
        case resetMarkersItem: click (resetMarkersButton); break;
        case resetEmbeddedItem: click (resetEmbeddedButton); break;
        case revertItem: click (revertButton); break;
        // This is the only choice here that calls the page directly, without a button in between.
        case favoriteItem: toggleCurrentFavorite(); break;
        case clearRecentItem: click (clearRecentButton); break;
        case removeFileItem: click (removeFileButton); break;
        case fitSampleItem: click (fitFileButton); break;
        case fitLoopItem: click (fitLoopButton); break;
        case snapItem: click (snapToZeroButton); break;
        case nudgeBack10Item: click (nudgeBack10Button); break;
        case nudgeForward10Item: click (nudgeForward10Button); break;
        default: break;
    }
}

//==============================================================================
juce::PopupMenu MainComponent::removeSilenceMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&look);
    menu.addSectionHeader (removeSilenceHeading);
    for (const auto& preset : removeSilencePresets)
        menu.addItem (preset.itemId, preset.text);
    return menu;
}

void MainComponent::showRemoveSilenceMenu()
{
    // Giving up the focus makes a field being typed in commit through its onFocusLost, so its
    // value counts before a preset is picked.
    giveAwayKeyboardFocus();
    showMenuAt (removeSilenceMenu(), removeSilenceButton, &MainComponent::applyRemoveSilencePreset);
}

void MainComponent::applyRemoveSilencePreset (int presetId)
{
    // A dismissed menu arrives here as id 0, finds no preset and leaves the settings alone.
    const auto* preset = findRemoveSilencePreset (presetId);
    if (preset == nullptr)
        return;

    silenceThresholdDb = preset->options.gateThresholdDb;
    silenceMinMs = preset->options.minimumSilenceMs;

    // Options not set below keep their BoundsOptions defaults.
    BoundsOptions options;
    options.gateThresholdDb = silenceThresholdDb;
    options.minimumSilenceMs = silenceMinMs;
    options.gate = true;
    session->startAutoTrim (options);
}

//==============================================================================
void MainComponent::commitMarkerField (int marker, bool seconds)
{
    // Seconds need the sample rate to become a position, so without audio in the snapshot the
    // typed text is left as it is.
    if (marker < 0 || marker > 3 || state.file == nullptr || state.file->audio == nullptr)
        return;

    const auto& field = seconds ? secondsFields[(size_t) marker] : sampleFields[(size_t) marker];
    session->moveMarker (marker, fieldrules::markerPosition (field.getText(), seconds,
                                                            state.file->audio->sampleRate, state.frameCount()));

    // The Session may keep the marker elsewhere (markers stay in order), or
    // not move it at all; the fields show where it is, also the one typed in.
    refreshFromSession();
    // This must follow the refresh, since it shows the positions held in `state`; the refresh
    // alone would leave the field being edited with its typed text.
    showMarkerPositions (true);
}

void MainComponent::commitMarkerFieldBeingTyped()
{
    for (int k = 0; k < 4; ++k)
    {
        if (sampleFields[(size_t) k].hasKeyboardFocus (true))
            commitMarkerField (k, false);
        else if (secondsFields[(size_t) k].hasKeyboardFocus (true))
            commitMarkerField (k, true);
    }
}

void MainComponent::commitFileTempo()
{
    if (updatingControls)
        return;

    if (const auto bpm = fieldrules::fileTempo (fileBpmField.getText()))
    {
        // The refresh has to come before the field is rewritten below: the text is built from
        // `state.bpm`, which would otherwise still be the old tempo. A tempo of 0 shows as an
        // empty field.
        session->setFileTempo (*bpm);
        refreshFromSession();
    }

    // A rejected text is put back; an accepted one shows as the Session keeps it.
    fileBpmField.setText (state.bpm > 0.0 ? readouts::formatFileBpm (state.bpm) : juce::String(), false);
}

//==============================================================================
void MainComponent::showWholeFile()
{
    // The page and both views each hold this flag, and the three must change together; fitLoop()
    // reads the page's copy to choose its method.
    wholeFileView = true;
    waveform.wholeFile = true;
    overview.wholeFile = true;
    waveform.repaint();
    overview.repaint();
    session->setWaveformView (1.0, 0.0);
}

void MainComponent::fitLoop()
{
    if (! wholeFileView)
    {
        session->fitLoopInView();
        return;
    }

    // The same fit as the Session's, over the whole recording.
    const auto s = session->snapshot();
    if (s.file == nullptr)
        return;

    const auto loop = effectiveLoopModel (s);
    const auto n = (double) s.frameCount();
    // An empty loop counts as one sample long, so the window below stays above zero for a
    // recording that has samples.
    const auto length = std::max ((double) (loop.loopEnd - loop.loopStart), 1.0);
    // The window is the loop plus 8% of its length on each side, but never longer than the
    // recording.
    const auto window = std::min (length * 1.16, n);
    // A recording with no samples gives a window of 0, which would be a division by zero below.
    if (! (window > 0.0))
        return;
    // Near the start the margin is cut off: a loop of 10000 samples starting at 100 would put the
    // left edge at -700, and it becomes 0. The upper bound cannot be negative, because the window
    // is at most n.
    const auto left = std::clamp ((double) loop.loopStart - length * 0.08, 0.0, n - window);
    // The position is a fraction of the distance the window can travel, not of the recording. With
    // n = 100000 and a loop from 40000 to 50000, the window is 11600 and the left edge 39200,
    // giving zoom 8.62 and position 39200 / 88400 = 0.443. A window as long as the recording
    // cannot travel, so its position is 0.
    session->setWaveformView (n / window, n > window ? left / (n - window) : 0.0);
}
} // namespace quillmere
