/*
 * Runs a tempo dialog over one fixed copy of the session state. A tempo reaches the BPM field from
 * a detection thread, from a beat count over a range, or by typing, and preview and confirmation
 * both read it back from that field. The constructor wires the controls and starts detection and a
 * timer; the timer collects the finished result, notices a changed session and sees a preview end.
 * The flags `stale` and `closed` block the actions, and refreshControls turns the current state
 * into enabled buttons and status text, so handlers finish by calling it.
 */
#include "editor/TempoPanel.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "look/Cards.h"
#include "look/KeyListenerTree.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <cmath>
#include <exception>
#include <system_error>

namespace quillmere
{
namespace
{
const char* const detectionFailedText = "Tempo detection could not finish. Try BPM from length or enter BPM manually.";
const char* const staleText = "The sample or range changed. Close this window and reopen Tempo to continue.";

juce::String fromPath (const std::filesystem::path& p)
{
    // Goes through UTF-8 because the native path encoding differs between platforms.
    return juce::String::fromUTF8 (p.u8string().c_str());
}

void styleLabel (juce::Label& label, float fontHeight)
{
    label.setFont (themeFont (fontHeight));
    label.setColour (juce::Label::textColourId, Palette::textDim);
    label.setJustificationType (juce::Justification::topLeft);
    // A scale of 1 stops JUCE from squeezing long text horizontally to make it fit.
    label.setMinimumHorizontalScale (1.0f);
}
} // namespace

//==============================================================================
double TempoPanel::parseBpmText (const juce::String& text)
{
    const auto t = text.trim();
    // Signs, exponents and inner spaces fail the character filter. Comparing the first and last
    // dot rejects "1.2.5" (positions 1 and 3), while "120" passes because both searches give -1.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
        return 0.0;
    const auto value = t.getDoubleValue();
    // A very long run of digits can overflow to infinity, and a lone "." reads as 0; both end up
    // as 0 here.
    return std::isfinite (value) && value > 0.0 ? value : 0.0;
}

juce::String TempoPanel::formatBpm (double bpm)
{
    // NaN would slip through both comparisons, so it needs the explicit finite test.
    if (! std::isfinite (bpm) || bpm < 1.0 || bpm > 999.0)
        return {};
    // Three decimals guarantee a ".", so stripping zeros cannot eat into the whole part: 120
    // becomes "120.000", then "120.", then "120".
    auto text = juce::String (bpm, 3);
    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);
    if (text.endsWithChar ('.'))
        text = text.dropLastCharacters (1);
    return text;
}

//==============================================================================
TempoPanel::TempoPanel (Session* s) : session (s)
{
    jassert (session != nullptr);
    snapshot = session->snapshot();

    setName ("Tempo");
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);

    for (auto* label : { &titleLabel, &rangeLabel, &statusLabel, &currentBpmLabel })
        styleLabel (*label, 13.0f);
    styleLabel (keyHintLabel, 12.0f);
    keyHintLabel.setText ("Space: start / stop", juce::dontSendNotification);

    if (hasFile())
    {
        titleLabel.setText (fromPath (snapshot.file->path.filename()), juce::dontSendNotification);
        titleLabel.setTooltip (fromPath (snapshot.file->path));
    }
    else
    {
        titleLabel.setText ("Open a sample first.", juce::dontSendNotification);
    }

    detectModeButton.setName ("Detect tempo mode");
    lengthModeButton.setName ("BPM from length mode");
    suggestionsBox.setName ("Tempo suggestions");
    rangeChoice.setName ("Tempo length range");
    beatsEditor.setName ("Tempo quarter-note beats");
    bpmEditor.setName ("Tempo proposal BPM");
    previewButton.setName ("Tempo click preview");
    useButton.setName ("Use tempo BPM");

    beatsEditor.setInputRestrictions (12, "0123456789.");
    beatsEditor.setText ("4", false);
    beatsEditor.setTooltip ("Number of quarter-note beats in the selected range. For one 4/4 bar, enter 4. "
                            "For one 6/8 bar, enter 3.");

    // Seven characters are enough for the longest text formatBpm can return, such as "998.999".
    bpmEditor.setInputRestrictions (7, "0123456789.");
    bpmEditor.setFont (themeFont (28.0f));
    bpmEditor.setJustification (juce::Justification::centred);
    bpmEditor.setTextToShowWhenEmpty ("--", Palette::textDim);
    bpmEditor.setTooltip ("Detected and calculated tempos are rounded to whole BPM. You can also enter a tempo "
                          "manually. Use BPM is the only action that changes the sample's BPM.");

    halfButton.setTooltip ("Try half the proposed tempo. In length mode this halves the supplied beat count.");
    doubleButton.setTooltip ("Try double the proposed tempo. In length mode this doubles the supplied beat count.");
    previewButton.getProperties().set (brumeui::LookRole::icon, "play");
    previewButton.setTooltip ("Listen to the sample with a click at the proposed tempo. The click is never saved "
                              "or exported. Space starts or stops preview.");
    stopButton.getProperties().set (brumeui::LookRole::icon, "stop");
    stopButton.setTooltip ("Stop the tempo audition and click.");
    useButton.getProperties().set (brumeui::LookRole::primary, true);

    // Keyboard focus stays on the panel or a text field, so Space and Escape
    // keep working after any click.
    for (auto* b : { &detectModeButton, &lengthModeButton, &detectAgainButton, &halfButton, &doubleButton,
                     &previewButton, &stopButton, &cancelButton, &useButton })
    {
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
    }

    for (auto* c : std::initializer_list<juce::Component*> {
             &titleLabel, &detectModeButton, &lengthModeButton, &rangeLabel, &suggestionsBox, &detectAgainButton,
             &rangeChoice, &beatsEditor, &statusLabel, &bpmEditor, &halfButton, &doubleButton, &previewButton,
             &stopButton, &keyHintLabel, &currentBpmLabel, &cancelButton, &useButton })
        addAndMakeVisible (c);

    // The loop offered as "Loop range": a candidate in use replaces the loop.
    bool loopAvailable = snapshot.hasLoop;
    loopRangeStart = snapshot.loop.loopStart;
    loopRangeEnd = snapshot.loop.loopEnd;
    // The candidate index is checked at both ends before use; if it does not fit, the plain loop
    // of the snapshot stays in place.
    if (snapshot.candidateInUse && snapshot.analysisResult != nullptr && snapshot.selectedCandidate >= 0
        && static_cast<size_t> (snapshot.selectedCandidate) < snapshot.analysisResult->candidates.size())
    {
        const auto& candidate = snapshot.analysisResult->candidates[static_cast<size_t> (snapshot.selectedCandidate)];
        loopRangeStart = candidate.loopStart;
        loopRangeEnd = candidate.loopEnd;
        loopAvailable = true;
    }
    rangeChoice.addItem ("Trim range", 1);
    // The loop is offered, and preselected, only when it is not empty and lies inside the trim
    // range. With a trim range of 1000 to 9000, a loop of 2000 to 9000 qualifies and one of 500 to
    // 4000 does not. Item id 2 is what loopRangeSelected looks for.
    if (hasFile() && loopAvailable && snapshot.loop.start <= loopRangeStart && loopRangeStart < loopRangeEnd
        && loopRangeEnd <= snapshot.loop.end)
    {
        rangeChoice.addItem ("Loop range", 2);
        rangeChoice.setSelectedId (2, juce::dontSendNotification);
    }
    else
    {
        rangeChoice.setSelectedId (1, juce::dontSendNotification);
    }

    // Downbeats are kept in seconds: a trim start at frame 88200 and 44100 Hz gives 2.0. The trim
    // start serves until a detection supplies a better one.
    suggestionDownbeat = previewDownbeat = hasFile() ? static_cast<double> (snapshot.loop.start) / sampleRate() : 0.0;

    detectModeButton.onClick = [this] { setMode (false); };
    lengthModeButton.onClick = [this] { setMode (true); };
    detectAgainButton.onClick = [this] { detectAgainClicked(); };
    suggestionsBox.onChange = [this] { suggestionChosen(); };
    // bpmFromBeats does not test `suppressCallbacks` itself, because scaleTempo calls it directly;
    // the test for programmatic changes therefore sits in these two handlers.
    rangeChoice.onChange = [this] { if (! suppressCallbacks) bpmFromBeats(); };
    beatsEditor.onTextChange = [this] { if (! suppressCallbacks) bpmFromBeats(); };
    bpmEditor.onTextChange = [this] { bpmTyped(); };
    halfButton.onClick = [this] { scaleTempo (0.5); };
    doubleButton.onClick = [this] { scaleTempo (2.0); };
    previewButton.onClick = [this] { togglePreview(); };
    stopButton.onClick = [this] { stopPreview(); refreshControls(); };
    cancelButton.onClick = [this] { close(); };
    useButton.onClick = [this] { useBpm(); };

    setSize (744, 600);
    addKeyListenerToChildren (*this, *this);

    // `proposalBpm` is still 0 at this point, so the BPM field starts empty and shows its "--"
    // placeholder.
    setMode (false);

    // With no file, or when the session has moved on since the snapshot was taken, the panel
    // starts out stale and no thread is launched.
    if (hasFile() && session->isCurrentState (snapshot))
        startDetection();
    else
        markStale();

    startTimerHz (20);
}

// Shuts down in order: no more timer ticks, then cancel, then join. The thread uses the flags, the
// mutex and the pending result of this object, so it must have ended before they are destroyed,
// and destroying a joinable std::thread would terminate the program. The join blocks until
// detectTempo returns.
TempoPanel::~TempoPanel()
{
    stopTimer();
    cancelFlag.store (true);
    if (detectionThread.joinable())
        detectionThread.join();
    // The preview runs in the Session and would otherwise outlast the panel that controls it.
    if (previewing)
        session->stopTempoPreview();
    previewing = false;
    previewSawPlaying = false;
    previewTicks = 0;
    removeKeyListenerFromChildren (*this, *this);
    // `look` is a member and dies before the Component base does, so the base must let go of it
    // first.
    setLookAndFeel (nullptr);
}

//==============================================================================
bool TempoPanel::hasFile() const noexcept
{
    return snapshot.file != nullptr && snapshot.file->audio != nullptr;
}

double TempoPanel::sampleRate() const noexcept
{
    const auto rate = hasFile() ? snapshot.file->audio->sampleRate : 0.0;
    // The fallback keeps every division by the rate in this panel away from zero and NaN.
    return std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
}

bool TempoPanel::loopRangeSelected() const
{
    return rangeChoice.getSelectedId() == 2;
}

// Tells keyPressed whether Space belongs to a text field. The walk up through the parents also
// catches focus held by a component inside an editor.
bool TempoPanel::textEditorHasFocus() const
{
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return true;
    return false;
}

double TempoPanel::readBeats() const
{
    return parseBpmText (beatsEditor.getText());
}

// Gives 0 for "no usable tempo", which callers test instead of the range: "0.5" and "1200" both
// read as 0.
double TempoPanel::readBpm() const
{
    const auto value = parseBpmText (bpmEditor.getText());
    return value >= 1.0 && value <= 999.0 ? value : 0.0;
}

// Shows a rounded tempo without touching `proposalBpm`: 93.4 appears as 93 while the proposal
// stays 93.4. The flag and the `false` argument keep bpmTyped from taking the rounded text for
// user input. A value that rounds to something outside 1 to 999 empties the field.
void TempoPanel::setBpmText (double bpm)
{
    const juce::ScopedValueSetter<bool> quiet (suppressCallbacks, true);
    bpmEditor.setText (formatBpm (std::round (bpm)), false);
}

//==============================================================================
void TempoPanel::setMode (bool length)
{
    if (closed)
        return;

    // The two modes use different downbeats and tempos, so a running preview does not carry over.
    stopPreview();
    lengthMode = length;
    // This only asks the thread to stop. `detecting` stays true until the timer has collected the
    // result, so a new detection cannot start before then.
    if (length && detecting)
        cancelFlag.store (true);

    detectModeButton.setToggleState (! length, juce::dontSendNotification);
    lengthModeButton.setToggleState (length, juce::dontSendNotification);
    suggestionsBox.setVisible (! length);
    detectAgainButton.setVisible (! length);
    rangeLabel.setVisible (! length);
    rangeChoice.setVisible (length);
    beatsEditor.setVisible (length);
    // In length mode the tempo follows from the beat count and cannot be typed.
    bpmEditor.setReadOnly (length);

    if (length)
    {
        // bpmFromBeats returns early without a file and would leave the controls unrefreshed.
        if (hasFile())
            bpmFromBeats();
        else
            refreshControls();
    }
    else
    {
        // Length mode leaves `proposalBpm` and `suggestionDownbeat` alone, so coming back restores
        // the earlier proposal: a detected 120 reappears even if the beat count gave 90 meanwhile.
        previewDownbeat = suggestionDownbeat;
        setBpmText (proposalBpm);
        refreshControls();
    }
    repaint();
}

// Starts at most one detection at a time; the call is ignored while one is running or once the
// panel is stale or closed.
void TempoPanel::startDetection()
{
    if (closed || stale || detecting || ! hasFile())
        return;
    if (! session->isCurrentState (snapshot))
    {
        markStale();
        return;
    }

    stopPreview();
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // thread is joined first.
    if (detectionThread.joinable())
        detectionThread.join();
    // Both flags and the old result are reset before the thread exists. A leftover cancel would
    // stop the new run at once, and a leftover done flag would make the timer collect too early.
    cancelFlag.store (false);
    doneFlag.store (false);
    detecting = true;
    statusText = "Listening for a steady pulse in the trim range...";
    {
        const std::lock_guard<std::mutex> lock (resultMutex);
        pendingResult.reset();
    }

    try
    {
        // The thread gets its own shared pointer to the audio and copies of the range, so it never
        // reads `snapshot`.
        detectionThread = std::thread (&TempoPanel::runTempoDetection, this,
                                       std::shared_ptr<const velmorance::AudioAsset> (snapshot.file->audio),
                                       snapshot.loop.start, snapshot.loop.end);
    }
    catch (const std::system_error&)
    {
        // Without a thread there is no result to wait for.
        detecting = false;
        statusText = detectionFailedText;
    }
    refreshControls();
}

// One button serves as both start and cancel. After a cancel, `detecting` remains true until the
// timer collects the result, so a restart takes a second click once the thread has finished.
void TempoPanel::detectAgainClicked()
{
    if (! detecting)
    {
        startDetection();
        return;
    }
    cancelFlag.store (true);
    statusText = "Cancelling tempo detection...";
    refreshControls();
}

// Runs on the detection thread and touches no component, only the cancel flag, the guarded result
// and the done flag.
void TempoPanel::runTempoDetection (std::shared_ptr<const velmorance::AudioAsset> asset, int64_t start, int64_t end)
{
    TempoDetectionResult r;
    try
    {
        // An exception leaving a thread function would terminate the program, so a failure of any
        // kind becomes a result with a message and no suggestions.
        r = detectTempo (*asset, start, end, &cancelFlag);
    }
    catch (...)
    {
        r = {};
        r.message = detectionFailedText;
    }
    {
        const std::lock_guard<std::mutex> lock (resultMutex);
        pendingResult = std::move (r);
    }
    // Set last: once the timer sees this flag, the result is already stored.
    doneFlag.store (true);
}

// Called from the timer after `doneFlag` is set, so the join waits only for the thread function to
// return. On a stale panel the result is dropped, but `detecting` is still cleared.
void TempoPanel::takeDetectionResult()
{
    if (detectionThread.joinable())
        detectionThread.join();
    std::optional<TempoDetectionResult> taken;
    {
        // Swapping moves the result out and leaves the shared slot empty, with the lock held only
        // for that moment.
        const std::lock_guard<std::mutex> lock (resultMutex);
        taken.swap (pendingResult);
    }
    detecting = false;

    if (taken.has_value() && ! stale)
    {
        // A cancel asked for counts even when the detection finished first.
        const bool cancelled = cancelFlag.load() || taken->cancelled;
        if (cancelled)
        {
            taken->suggestions.clear();
            taken->cancelled = true;
        }
        result = std::move (*taken);
        statusText = cancelled ? juce::String ("Detection cancelled. Use Detect again to retry.")
                               : juce::String::fromUTF8 (result.message.c_str());

        {
            const juce::ScopedValueSetter<bool> quiet (suppressCallbacks, true);
            suggestionsBox.clear (juce::dontSendNotification);
            // Ids start at 1 because a ComboBox uses 0 for "nothing selected"; suggestionChosen
            // subtracts 1 to get the index back.
            int id = 1;
            for (const auto& s : result.suggestions)
                suggestionsBox.addItem (formatBpm (std::round (s.bpm)) + " BPM", id++);
            if (! result.suggestions.empty())
                suggestionsBox.setSelectedId (1, juce::dontSendNotification);
        }

        if (! result.suggestions.empty())
        {
            proposalBpm = result.suggestions.front().bpm;
            suggestionDownbeat = result.suggestions.front().downbeat;
            // In length mode the preview keeps its downbeat at the start of the chosen range;
            // setMode picks up the detected one later.
            if (! lengthMode)
                previewDownbeat = suggestionDownbeat;
        }
        else
        {
            // A proposal of 0 shows as an empty field.
            proposalBpm = 0.0;
        }
        if (! lengthMode)
            setBpmText (proposalBpm);
    }
    refreshControls();
}

void TempoPanel::timerCallback()
{
    if (closed)
        return;

    // Checked before a result is collected, so suggestions made for an outdated state are
    // discarded.
    if (! stale && ! session->isCurrentState (snapshot))
        markStale();

    if (detecting && doneFlag.load())
        takeDetectionResult();

    if (previewing)
    {
        if (session->playing.load())
            previewSawPlaying = true;
        ++previewTicks;
        // Playback may need a moment to start, so a preview counts as ended only if it was seen
        // playing, has now stopped and is past its sixth tick. At 20 ticks a second the earliest
        // end is noticed on the seventh, about 350 ms after the start.
        if (previewTicks > 6 && previewSawPlaying && ! session->playing.load())
        {
            stopPreview();
            refreshControls();
        }
    }

    updateCurrentBpmLabel();
}

//==============================================================================
void TempoPanel::suggestionChosen()
{
    if (suppressCallbacks)
        return;
    // An empty selection has id 0 and gives -1, which the range test turns away.
    const auto index = suggestionsBox.getSelectedId() - 1;
    if (index < 0 || static_cast<size_t> (index) >= result.suggestions.size())
        return;

    const auto& s = result.suggestions[static_cast<size_t> (index)];
    proposalBpm = s.bpm;
    suggestionDownbeat = previewDownbeat = s.downbeat;
    setBpmText (proposalBpm);
    // Starting again hands the Session the new tempo and downbeat, so the audition follows the
    // choice.
    if (previewing)
        startPreview();
    refreshControls();
}

// Typed text is taken as it stands, without rounding, so 92.5 stays 92.5. Clearing the field or
// entering a number out of range makes the proposal 0 and ends a running preview.
void TempoPanel::bpmTyped()
{
    if (suppressCallbacks || lengthMode)
        return;
    proposalBpm = readBpm();
    if (previewing)
    {
        if (proposalBpm > 0.0)
            startPreview();
        else
            stopPreview();
    }
    refreshControls();
}

// Derives the tempo from the beat count and the chosen range. The result goes only into the text
// field, leaving `proposalBpm` for detect mode.
void TempoPanel::bpmFromBeats()
{
    if (! hasFile())
        return;

    const bool loop = lengthMode && loopRangeSelected();
    const auto from = loop ? loopRangeStart : snapshot.loop.start;
    const auto to = loop ? loopRangeEnd : snapshot.loop.end;
    // The click is aligned with the start of the range, since the beat count is taken from there.
    previewDownbeat = static_cast<double> (from) / sampleRate();
    // By the formula in the status text, 4 beats over 88200 frames at 44100 Hz are 4 / 2 s x 60 =
    // 120 BPM. No result becomes 0 and empties the field.
    const auto bpm = bpmFromLength (to - from, sampleRate(), readBeats()).value_or (0.0);
    {
        const juce::ScopedValueSetter<bool> quiet (suppressCallbacks, true);
        bpmEditor.setText (formatBpm (std::round (bpm)), false);
    }
    if (previewing)
    {
        if (bpm > 0.0)
            startPreview();
        else
            stopPreview();
    }
    refreshControls();
}

void TempoPanel::scaleTempo (double factor)
{
    if (stale || readBpm() == 0.0)
        return;

    if (lengthMode)
    {
        // The beat count changes and the tempo follows from it, as if typed.
        {
            const juce::ScopedValueSetter<bool> quiet (suppressCallbacks, true);
            // The range length stays the same, so beats and tempo scale together: 4 beats at 120
            // BPM become 2 beats at 60.
            beatsEditor.setText (juce::String (readBeats() * factor, 6), false);
        }
        bpmFromBeats();
        return;
    }

    // Scales the exact proposal, not the rounded text: 93.4 shows as 93, and doubling gives 186.8,
    // shown as 187 and not 186.
    proposalBpm *= factor;
    setBpmText (proposalBpm);
    if (previewing)
        startPreview();
    refreshControls();
}

//==============================================================================
bool TempoPanel::startPreview()
{
    const auto b = readBpm();
    if (b == 0.0 || stale || closed)
        return false;

    if (session->startTempoPreview (snapshot, b, previewDownbeat, lengthMode && loopRangeSelected()))
    {
        previewing = true;
        // The timer's end detection begins afresh with each start, so playback seen before a
        // restart does not count.
        previewSawPlaying = false;
        previewTicks = 0;
        refreshControls();
        return true;
    }

    // The Session refuses for one of two reasons: if the snapshot is still current the audio could
    // not start, otherwise the panel is out of date.
    if (session->isCurrentState (snapshot))
    {
        // A refused restart leaves the earlier preview running in the Session;
        // stop it, or it would play on with no way to stop it from here.
        stopPreview();
        // Written straight to the label, not to `statusText`, so the next refreshControls replaces
        // it.
        statusLabel.setText ("Audio preview could not start. Check Audio Settings.", juce::dontSendNotification);
    }
    else
    {
        markStale();
    }
    return false;
}

// Can be called whether or not a preview runs; the Session is told only when this panel started
// one. The controls are not refreshed here, which is left to the caller.
void TempoPanel::stopPreview()
{
    if (previewing)
        session->stopTempoPreview();
    previewing = false;
    previewSawPlaying = false;
    previewTicks = 0;
}

void TempoPanel::togglePreview()
{
    if (! previewing)
    {
        // No refresh follows: a successful start has already done it, and after a refusal it would
        // wipe the error message.
        startPreview();
        return;
    }
    stopPreview();
    refreshControls();
}

void TempoPanel::useBpm()
{
    const auto x = readBpm();
    if (x < 1.0 || x > 999.0 || stale || closed)
        return;
    // Passing the snapshot lets the Session refuse a tempo worked out for another state; a refusal
    // makes the panel stale. close() may delete the panel, so nothing may use a member after it.
    if (session->confirmTempo (snapshot, x))
        close();
    else
        markStale();
}

// Nothing resets `stale`, so this is final for the panel. The timer keeps running and still
// collects the cancelled thread.
void TempoPanel::markStale()
{
    stale = true;
    cancelFlag.store (true);
    stopPreview();
    refreshControls();
}

void TempoPanel::close()
{
    if (closed)
        return;
    // Set before the callback runs, so a second close() from inside it returns at once and
    // `onClose` is called only once. The timer does nothing from here on, which leaves joining the
    // thread to the destructor.
    closed = true;
    cancelFlag.store (true);
    stopPreview();
    refreshControls();
    if (onClose)
    {
        // Calling a local copy keeps the function object alive while it runs, even if the member
        // is destroyed with the panel.
        const auto callback = onClose; // the call may delete the panel
        callback();
    }
}

//==============================================================================
bool TempoPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        close(); // may delete the panel
        return true;
    }
    // Returning false passes the key on, so a text field with the focus gets its Space.
    if (! key.isKeyCode (juce::KeyPress::spaceKey) || textEditorHasFocus())
        return false;
    if (! spaceHeld)
    {
        spaceHeld = true; // a held key repeats; it toggles only once
        togglePreview();
    }
    // Repeats of a held Space are consumed too, so they reach no other component.
    return true;
}

// Re-arms the Space toggle once the key is really up. It asks for the key's present state because
// this call does not say which key changed, and returns false so that others hear of the change
// too.
bool TempoPanel::keyStateChanged (bool)
{
    if (! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;
    return false;
}

bool TempoPanel::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return keyPressed (key);
}

bool TempoPanel::keyStateChanged (bool isKeyDown, juce::Component*)
{
    return keyStateChanged (isKeyDown);
}

//==============================================================================
void TempoPanel::refreshControls()
{
    const bool usable = ! closed && ! stale && hasFile();
    // While a detection runs in detect mode the field is locked, because the result will overwrite
    // it. Length mode does not depend on detection and stays open.
    const bool editable = usable && (lengthMode || ! detecting);
    const auto b = readBpm();

    bpmEditor.setEnabled (editable);
    suggestionsBox.setEnabled (usable && ! detecting && ! result.suggestions.empty());
    // Stays enabled during a detection, when it acts as the cancel button.
    detectAgainButton.setEnabled (usable);
    rangeChoice.setEnabled (usable);
    beatsEditor.setEnabled (usable);
    // Half and double are offered only if the outcome stays within 1 to 999: 499 can be doubled to
    // 998, but 500 cannot.
    halfButton.setEnabled (editable && b * 0.5 >= 1.0);
    doubleButton.setEnabled (editable && b > 0.0 && 2.0 * b <= 999.0);
    previewButton.setEnabled (editable && b > 0.0);
    useButton.setEnabled (editable && b > 0.0);
    stopButton.setEnabled (previewing);

    detectAgainButton.setButtonText (detecting ? "Cancel detection" : "Detect again");
    previewButton.setButtonText (previewing ? "Stop preview" : "Preview with click");
    previewButton.getProperties().set (brumeui::LookRole::icon, previewing ? "stop" : "play");

    // The first case that applies wins: the stale notice, then the length calculation, then the
    // detection message or a general hint.
    juce::String status;
    if (stale)
    {
        status = staleText;
    }
    else if (lengthMode && hasFile())
    {
        if (b > 0.0)
        {
            const bool loop = loopRangeSelected();
            const auto length = (loop ? loopRangeEnd - loopRangeStart : snapshot.loop.end - snapshot.loop.start);
            status = juce::String (readBeats(), 3) + " quarter-note beats / "
                   + juce::String (static_cast<double> (length) / sampleRate(), 3) + " s x 60, rounded to "
                   + formatBpm (b) + " BPM.";
        }
        else
        {
            status = "Enter a positive beat count that gives a tempo from 1 to 999 BPM.";
        }
        status += "\nExample: one bar of 4/4 = 4 quarter-note beats.";
    }
    else
    {
        status = statusText.isNotEmpty() ? statusText
                                         : juce::String ("Choose a suggestion or enter BPM, then listen with the click.");
    }
    statusLabel.setText (status, juce::dontSendNotification);

    if (hasFile())
        rangeLabel.setText ("Trim range: "
                                + juce::String (static_cast<double> (snapshot.loop.end - snapshot.loop.start) / sampleRate(), 3)
                                + " s",
                            juce::dontSendNotification);

    updateCurrentBpmLabel();
    repaint();
}

// Reads the live Session and not the panel's snapshot, so the label shows a BPM changed elsewhere
// as well.
void TempoPanel::updateCurrentBpmLabel()
{
    const auto bpm = session->snapshot().bpm;
    currentBpmLabel.setText ("Current BPM: " + (bpm > 0.0 ? formatBpm (bpm) : juce::String ("unset"))
                                 + ". Changes only when you choose Use BPM.",
                             juce::dontSendNotification);
}

//==============================================================================
void TempoPanel::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    g.fillAll (Palette::background);

    g.setColour (Palette::text);
    g.setFont (themeFont (26.0f));
    g.drawText ("Tempo", 24, 17, w - 48, 34, juce::Justification::centredLeft, true);

    drawCard (g, { 24.0f, 140.0f, static_cast<float> (w - 48), 151.0f });
    drawCard (g, { 24.0f, 307.0f, static_cast<float> (w - 48), 166.0f });

    g.setColour (Palette::textDim);
    g.setFont (themeFont (13.0f));
    // These headings sit above `rangeChoice` and `beatsEditor`, in the row that `rangeLabel` fills
    // in detect mode.
    if (lengthMode)
    {
        g.drawText ("Audio range", 42, 155, 260, 22, juce::Justification::centredLeft, true);
        g.drawText ("Quarter-note beats", 326, 155, 240, 22, juce::Justification::centredLeft, true);
    }
    g.drawText ("Tempo proposal (BPM)", 42, 322, 250, 22, juce::Justification::centredLeft, true);
    g.drawFittedText ("Compare the click with the beat.\nHalf or double may fit better.", 454, 348, w - 496, 56,
                      juce::Justification::centredLeft, 3);

    g.setColour (Palette::outline.withAlpha (0.6f));
    g.drawHorizontalLine (532, 24.0f, static_cast<float> (w - 24));
}

void TempoPanel::resized()
{
    const auto w = getWidth();
    titleLabel.setBounds (24, 53, w - 48, 23);
    detectModeButton.setBounds (24, 88, 225, 36);
    lengthModeButton.setBounds (261, 88, 225, 36);
    rangeLabel.setBounds (42, 154, w - 84, 23);
    suggestionsBox.setBounds (42, 184, w - 274, 34);
    // Ends 42 pixels from the right edge like the labels. At a width of 744 the suggestions end at
    // 512 and this button starts at 524, a gap of 12.
    detectAgainButton.setBounds (w - 220, 184, 178, 34);
    // Overlaps the suggestions box on purpose: setMode shows only one of the two at a time.
    rangeChoice.setBounds (42, 184, 260, 34);
    beatsEditor.setBounds (326, 184, 140, 34);
    statusLabel.setBounds (42, 231, w - 84, 47);
    bpmEditor.setBounds (42, 350, 154, 52);
    halfButton.setBounds (214, 354, 100, 42);
    doubleButton.setBounds (326, 354, 110, 42);
    previewButton.setBounds (42, 420, 250, 38);
    stopButton.setBounds (304, 420, 92, 38);
    keyHintLabel.setBounds (414, 429, 220, 22);
    currentBpmLabel.setBounds (24, 493, w - 48, 37);
    cancelButton.setBounds (w - 278, 546, 110, 36);
    useButton.setBounds (w - 156, 546, 132, 36);
}
} // namespace quillmere
