#include "editor/MainComponent.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"

#include <algorithm>

namespace quillmere
{
void MainComponent::timerCallback()
{
    playLoopButton.setButtonText (session->loopAuditionActive.load() ? "Stop Loop" : "Play Loop");

    refreshFromSession();

    const bool bypassed = session->crossfadeBypass.load();
    bypassToggle.setToggleState (bypassed, juce::dontSendNotification);
    bypassToggle.setButtonText (bypassed ? "A/B: Off" : "A/B: On");

    waveform.repaint();
    overview.repaint();
    fileList.repaint();
    repaint();
}

void MainComponent::refreshFromSession()
{
    auto snapshot = session->snapshot();
    if ((juce::int64) snapshot.revision == lastRevision)
        return;

    const bool fileChanged = snapshot.file != state.file;
    state = std::move (snapshot);

    if (fileChanged)
    {
        wholeFileView = false;
        waveform.wholeFile = false;
        overview.wholeFile = false;
        waveform.repaint();
        overview.repaint();
    }

    lastRevision = (juce::int64) state.revision;
    updatingControls = true;

    const bool loaded = state.file != nullptr && state.file->audio != nullptr;
    const double rate = loaded ? state.file->audio->sampleRate : 44100.0;

    normalizeTargetSlider.setValue (state.normalize.targetDb, juce::dontSendNotification);

    analysisModeBox.setSelectedId (state.analysis.mode == 1 ? 2 : 1, juce::dontSendNotification);
    tempoSlider.setValue (state.analysis.bpm, juce::dontSendNotification);
    targetLengthSlider.setValue (state.analysis.targetLoopSeconds, juce::dontSendNotification);
    {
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
        const auto longest = std::min (std::max<int64_t> (shown.loopEnd - shown.loopStart, 0),
                                       std::max<int64_t> (shown.loopStart, 0));
        crossfadeSlider.setRange (0.0, std::max ((double) longest * 1000.0 / rate, 0.001), 0.001);
    }
    crossfadeSlider.setValue (loaded ? (double) crossfade.fade * 1000.0 / rate : 0.0, juce::dontSendNotification);
    curveBox.setSelectedId (crossfade.curve + 1, juce::dontSendNotification);

    const int64_t positions[] = { state.loop.start, shown.loopStart, shown.loopEnd, state.loop.end };
    for (size_t k = 0; k < 4; ++k)
    {
        if (fileChanged || ! sampleFields[k].hasKeyboardFocus (true))
            sampleFields[k].setText (juce::String (positions[k]), false);
        if (fileChanged || ! secondsFields[k].hasKeyboardFocus (true))
            secondsFields[k].setText (juce::String (loaded ? (double) positions[k] / rate : 0.0, 6), false);
    }

    if (! savedNameLabel.isBeingEdited())
        savedNameLabel.setText (loaded ? juce::String::fromUTF8 (state.name.c_str())
                                       : juce::String ("Open your first audio file"),
                                juce::dontSendNotification);

    updatingControls = false;
    resized();
    repaint();
}
} // namespace quillmere
