/*
 * Brings the controls in line with the Session. A timer tick takes a snapshot and, if its revision
 * moved, compares it with the old state, replaces that state and writes the new values into
 * sliders, fields, boxes and buttons. Enabled states, source metadata and the crossfade peak are
 * derived from the same state before the page is laid out and repainted. The play button text and
 * the A/B bypass are read live from the Session on each tick, outside the revision check.
 */
#include "editor/MainComponent.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "editor/EditorFileRules.h"
#include "editor/EditorReadouts.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
bool hasCandidates (const SampleState& s)
{
    return s.analysisResult != nullptr && ! s.analysisResult->candidates.empty();
}

/** What the crossfade drawing and its peak depend on changed between two states. */
bool crossfadeViewChanged (const SampleState& before, const SampleState& after)
{
    const auto& a = before.crossfadeInEffect();
    const auto& b = after.crossfadeInEffect();
    // A different method counts only while the new fade is nonzero; with no overlap it changes
    // neither the drawing nor the peak. Leaving out a value that does matter would keep an
    // outdated peak warning on the page.
    return before.file != after.file || a.fade != b.fade || a.curve != b.curve
        || (a.method != b.method && b.fade != 0) || before.analysisResult != after.analysisResult
        || before.selectedCandidate != after.selectedCandidate || before.candidateInUse != after.candidateInUse
        || before.loop.loopStart != after.loop.loopStart || before.loop.loopEnd != after.loop.loopEnd;
}

/** What the person can do after a failed save or export. */
juce::String saveFailureAdvice (SaveFailureCause cause)
{
    // Without a default label, a compiler that checks enum switches can point out a cause added
    // later. The general advice below serves the rest.
    switch (cause)
    {
        case SaveFailureCause::sourceMissing:
            return "Nothing was written. Open the file again from where it is now, then save or export it.";
        case SaveFailureCause::folderNotWritable:
            return "Choose another folder in Save As. The original file remains unchanged.";
        case SaveFailureCause::other:
            break;
    }
    return "Choose a new filename in Save As. The original file remains unchanged.";
}
} // namespace

void MainComponent::timerCallback()
{
    // Nothing here repaints unless something changed: the buttons repaint
    // only for a new text or state, the refresh repaints the whole page when
    // the Session's revision moved, and the waveform when the playhead or
    // the A/B bypass, which it reads live, did.
    playLoopButton.setButtonText (session->loopAuditionActive.load() ? "Stop Loop" : "Play Loop");

    refreshFromSession();

    // The bypass isn't covered by the revision check, so it is polled here. The toggle is on while
    // the crossfade is bypassed, which is why its text then reads "Off".
    const bool bypassed = session->crossfadeBypass.load();
    bypassToggle.setToggleState (bypassed, juce::dontSendNotification);
    bypassToggle.setButtonText (bypassed ? "A/B: Off" : "A/B: On");

    waveform.repaintIfLiveValuesChanged();
}

void MainComponent::refreshFromSession()
{
    // The snapshot stays separate from state until the counters and the loop have been compared,
    // since those comparisons need the old values.
    auto snapshot = session->snapshot();
    if ((juce::int64) snapshot.revision == lastRevision)
        return;

    // Once per failed attempt, counted by the Session: a second failure
    // with the very same text is said again, a later tick adds nothing.
    if (snapshot.failedSaves > state.failedSaves)
        ask (juce::MessageBoxOptions()
                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                 .withTitle ("File was NOT saved")
                 .withMessage (juce::String::fromUTF8 (snapshot.status.c_str()) + "\n\n"
                               + saveFailureAdvice (snapshot.saveFailureCause))
                 .withButton ("OK"),
             nullptr);
    // A status line would cut where the export's clean-up kept a folder.
    if (snapshot.exportNotes > state.exportNotes)
        ask (juce::MessageBoxOptions()
                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                 .withTitle ("Exported")
                 .withMessage (juce::String::fromUTF8 (snapshot.exportNote.c_str()))
                 .withButton ("OK"),
             nullptr);

    // Both comparisons have to run before the move below. After it the old state is gone and
    // snapshot must not be read any more.
    const bool fileChanged = snapshot.file != state.file;
    const bool crossfadeChanged = crossfadeViewChanged (state, snapshot);
    state = std::move (snapshot);

    if (fileChanged)
    {
        // The whole-file flag lives in three places, the page and both waveform views, and they
        // are reset together so that the duration readout agrees with the drawing.
        wholeFileView = false;
        waveform.wholeFile = false;
        overview.wholeFile = false;
        waveform.repaint();
        overview.repaint();
    }

    lastRevision = (juce::int64) state.revision;
    // Stays raised while the controls are written from state. A return added before the end of
    // this block would leave it raised for good.
    updatingControls = true;

    const bool loaded = state.file != nullptr && state.file->audio != nullptr;
    const bool ready = loaded && ! state.busy;
    const double rate = loaded ? state.file->audio->sampleRate : 44100.0;

    normalizeTargetSlider.setValue (state.normalize.targetDb, juce::dontSendNotification);

    // Text being typed isn't overwritten by a refresh, unless another file has arrived and made it
    // meaningless. A tempo of 0 shows an empty field.
    if (fileChanged || ! fileBpmField.hasKeyboardFocus (true))
        fileBpmField.setText (state.bpm > 0.0 ? readouts::formatFileBpm (state.bpm) : juce::String(), false);

    // Combo box ids start at 1, because JUCE uses 0 for "nothing selected".
    analysisModeBox.setSelectedId (state.analysis.mode == 1 ? 2 : 1, juce::dontSendNotification);
    tempoSlider.setValue (state.analysis.bpm, juce::dontSendNotification);
    targetLengthSlider.setValue (state.analysis.targetLoopSeconds, juce::dontSendNotification);
    {
        // The id is the table position plus one, so 6 beats select id 4, and the box items must
        // follow this order. A value that isn't in the table leaves the previous selection
        // standing.
        static constexpr int meters[] = { 2, 3, 4, 6, 7 };
        for (int i = 0; i < 5; ++i)
            if (state.analysis.beatsPerBar == meters[i])
                meterBox.setSelectedId (i + 1, juce::dontSendNotification);
        static constexpr int barCounts[] = { 1, 2, 4, 8 };
        for (int i = 0; i < 4; ++i)
            if (state.analysis.bars == barCounts[i])
                barsBox.setSelectedId (i + 1, juce::dontSendNotification);
    }

    zoomSlider.setValue (state.zoom, juce::dontSendNotification);
    positionSlider.setValue (state.viewPosition, juce::dontSendNotification);

    const auto shown = effectiveLoopModel (state);
    const auto& crossfade = state.crossfadeInEffect();
    if (loaded)
    {
        // The longest fade is the smaller of the loop length and the frames before the loop start.
        // A loop from 44100 to 132300 is 88200 long but has 44100 frames before it, which gives
        // 1000 ms at 44100 Hz.
        const auto longest = std::min (std::max<int64_t> (shown.loopEnd - shown.loopStart, 0),
                                       std::max<int64_t> (shown.loopStart, 0));
        // The floor of 0.001 keeps the range from collapsing when the loop starts at frame 0 and
        // no fade fits.
        crossfadeSlider.setRange (0.0, std::max ((double) longest * 1000.0 / rate, 0.001), 0.001);
    }
    // Set after the range, because the slider limits a value to its current range and a shorter
    // old one would cut it.
    crossfadeSlider.setValue (loaded ? (double) crossfade.fade * 1000.0 / rate : 0.0, juce::dontSendNotification);
    curveBox.setSelectedId (crossfade.curve + 1, juce::dontSendNotification);

    showMarkerPositions (fileChanged);
    for (size_t k = 0; k < 4; ++k)
    {
        sampleFields[k].setEnabled (ready);
        secondsFields[k].setEnabled (ready);
    }

    if (fileChanged && state.file != nullptr)
    {
        // Scanning the folder and opening the file for its metadata happen only when the file
        // changes, not on each new revision.
        const auto file = filerules::toFile (state.file->path);
        libraryList.setDirectory (file.getParentDirectory(), true, true);
        showSourceMetadata (file);
        if (filerules::rememberRecent (recentFiles, file))
            refreshFileList();
    }

    updateEnabledStates();

    // A name being edited is left alone, so a refresh in the middle of typing doesn't discard it.
    if (! savedNameLabel.isBeingEdited())
        savedNameLabel.setText (loaded ? juce::String::fromUTF8 (state.name.c_str())
                                       : juce::String ("Open your first audio file"),
                                juce::dontSendNotification);

    // The highlight moves to Apply Loop while a candidate is previewed.
    findLoopButton.getProperties().set (brumeui::LookRole::primary, ! state.candidateInUse);
    applyLoopButton.getProperties().set (brumeui::LookRole::primary, state.candidateInUse);
    findLoopButton.repaint();
    applyLoopButton.repaint();

    if (fileChanged && state.file == nullptr)
        clearSourceMetadata();

    // Measuring reads through the audio, so it runs only when its inputs changed. It has to
    // precede the repaint, which draws the warning from the result.
    if (crossfadeChanged)
        measureCrossfadePeak();

    updatingControls = false;
    resized();
    repaint();
}

// Fills the four marker fields in frames and seconds; a field with keyboard focus is skipped
// unless the caller insists, as it does for a new file.
void MainComponent::showMarkerPositions (bool evenWhileEdited)
{
    const bool loaded = state.file != nullptr && state.file->audio != nullptr;
    const double rate = loaded ? state.file->audio->sampleRate : 44100.0;
    const auto shown = effectiveLoopModel (state);
    // The outer two are the trim markers of state.loop. The inner two come from the effective
    // loop, so they can differ from state.loop.
    const int64_t positions[] = { state.loop.start, shown.loopStart, shown.loopEnd, state.loop.end };
    for (size_t k = 0; k < 4; ++k)
    {
        if (evenWhileEdited || ! sampleFields[k].hasKeyboardFocus (true))
            sampleFields[k].setText (juce::String (positions[k]), false);
        // With six decimals, frame 66150 at 44100 Hz reads 1.500000.
        if (evenWhileEdited || ! secondsFields[k].hasKeyboardFocus (true))
            secondsFields[k].setText (juce::String (loaded ? (double) positions[k] / rate : 0.0, 6), false);
    }
}

void MainComponent::updateEnabledStates()
{
    const auto& s = state;
    const bool loaded = s.file != nullptr;
    // Three levels build on each other: loaded needs a file, ready also needs the Session not to
    // be busy, and idle also needs no running job. Most controls below hang on one of them.
    const bool ready = loaded && ! s.busy;
    const bool idle = ready && ! s.jobRunning;
    const bool sustain = s.analysis.mode != 1;
    const bool candidates = hasCandidates (s);
    const bool opening = ! s.busy && ! reviewMode;
    const int marker = markerChoiceBox.getSelectedId();

    // The embedded loop is tried on a copy, so asking whether it is usable leaves state as it is.
    // The ready test comes first because it guarantees that the file pointer can be dereferenced.
    LoopModel embedded = s.loop;
    const bool embeddedUsable = ready && s.file->audio != nullptr
                             && adoptFileLoop (embedded, s.file->embeddedLoop, s.frameCount());

    normalizeButton.setEnabled (idle);
    normalizeTargetSlider.setEnabled (idle);
    undoNormalizeButton.setEnabled (idle && s.normalize.undoGain.has_value());
    fileBpmField.setEnabled (ready);
    detectButton.setEnabled (idle);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &playButton, &playLoopButton, &playSeamButton, &removeFileButton, &resetMarkersButton, &revertButton,
             &snapLoopStartButton, &snapLoopEndButton, &nudgeBack10Button, &nudgeBack1Button, &nudgeForward1Button,
             &nudgeForward10Button, &selectLoopButton, &setLoopFromTrimButton, &loopEntireFileButton,
             &fullWaveformButton, &markerChoiceBox })
        c->setEnabled (ready);

    dropArea.setEnabled (! s.busy && ! reviewMode);
    openButton.setEnabled (opening);
    // Must come after the loop above, which enables this button by ready alone; this call adds the
    // review mode condition.
    removeFileButton.setEnabled (ready && ! reviewMode);
    resetEmbeddedButton.setEnabled (embeddedUsable);
    removeSilenceButton.setEnabled (idle);
    undoEditButton.setEnabled (idle && (session->canUndoEdit() || s.trimUndo.has_value()));
    snapToZeroButton.setEnabled (ready && (marker == 2 || marker == 3));
    fileMetadataButton.setEnabled (loaded);
    savedNameLabel.setEnabled (ready && ! reviewMode);
    findLoopButton.setEnabled (idle);
    analyzeAgainButton.setEnabled (idle);
    // Doesn't depend on ready, so a running job can be cancelled while the Session is busy. It
    // also serves to leave a candidate preview.
    cancelButton.setEnabled (s.jobRunning || s.candidateInUse);

    // The candidates test also proves that analysisResult isn't null, so it has to stand before
    // the access to manual.
    const bool browsable = candidates && ! s.busy && ! s.analysisResult->manual;
    previousButton.setEnabled (browsable);
    nextButton.setEnabled (browsable);
    applyLoopButton.setEnabled (candidates && ! s.busy && s.candidateInUse);

    autoCrossfadeButton.setEnabled (idle && sustain);
    crossfadeSlider.setEnabled (ready && sustain);
    curveBox.setEnabled (ready && sustain);
    fileList.setEnabled (! reviewMode);

    // Saving and exporting wait until nothing is undecided: no job, no previewed candidate and no
    // pending normalize.
    const bool canSave = idle && ! s.candidateInUse && ! s.normalize.pending && ! reviewMode;
    saveAsButton.setEnabled (canSave);
    exportButton.setEnabled (canSave);
    loopSeamButton.setEnabled (loaded);
    loopOverlayToggle.setEnabled (loaded);
    addAudioButton.setEnabled (opening);
    bypassToggle.setEnabled (ready && s.crossfadeInEffect().fade >= 1 && sustain);
    libraryTree.setEnabled (opening);
    placesButton.setEnabled (opening);
}

//==============================================================================
void MainComponent::clearSourceMetadata()
{
    for (auto& label : metadataLabels)
        label.setText ("--", juce::dontSendNotification);
}

void MainComponent::showSourceMetadata (const juce::File& file)
{
    // Clearing first keeps the previous file's values from surviving when the new file has no
    // reader or lacks some of the fields.
    clearSourceMetadata();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return;

    const auto& values = reader->metadataValues;
    // Empty text leaves the dashes in place. Missing keys read as empty strings, so plain lookups
    // below need no check of their own.
    const auto show = [this] (size_t line, const juce::String& text)
    {
        if (text.isNotEmpty())
            metadataLabels[line].setText (text, juce::dontSendNotification);
    };

    // The key is checked because a missing one would read as note 0 and show "C-2". Octave 3 is
    // given for middle C, so note 60 shows as "C3".
    if (values.containsKey ("MidiUnityNote"))
        show (0, juce::MidiMessage::getMidiNoteName (values["MidiUnityNote"].getIntValue(), true, true, 3));
    // Without this check the joined text would still contain " - " and replace the dashes.
    if (values.containsKey ("LowVelocity"))
        show (1, values["LowVelocity"] + " - " + values["HighVelocity"]);
    show (4, values["instrument"]);
    show (5, values.containsKey ("IART") ? values["IART"] : values["artist"]);
    show (6, values["ICMT"]);
}

void MainComponent::measureCrossfadePeak()
{
    // Reset first, so the early returns below leave 0, which keeps the peak warning off.
    crossfadePeak = 0.0f;
    if (state.file == nullptr || state.file->audio == nullptr)
        return;

    const auto& audio = *state.file->audio;
    const auto loop = effectiveLoopModel (state);
    // The fade is limited to what the loop allows before its length decides which frames are read.
    const auto crossfade = clampCrossfade (state.crossfadeInEffect(), loop);
    const auto length = crossfade.fade;
    if (length < 1)
        return;

    // About 8192 positions per channel, however long the crossfade.
    const auto stride = std::max<int64_t> (length / 8192, 1);
    float peak = 0.0f;
    // Covers the last frames before the loop end, as many as the fade is long. A fade of 81920
    // frames is read in steps of 10, one of 8000 frame by frame. Absolute values are compared, so
    // negative peaks count too.
    for (auto frame = loop.loopEnd - length; frame < loop.loopEnd; frame += stride)
        for (int channel = 0; channel < audio.numChannels(); ++channel)
            peak = std::max (peak, std::abs (audio.crossfadedSample (channel, frame, loop, crossfade)));
    crossfadePeak = peak;
}
} // namespace quillmere
