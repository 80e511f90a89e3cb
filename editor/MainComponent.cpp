/*
 * Builds the editor page: it configures the controls, makes them children, gives them a shared
 * look and connects them to the Session. The order in the constructor matters, because the look
 * change rebuilds parts of some controls and the focus wiring then has to find those parts and the
 * finished click handlers. Once running, clicks call into the Session, and the analysis controls
 * are read together into one options value that is sent to it. The destructor takes down the
 * timer, windows, listeners, thread and look before the members go.
 */
#include "editor/MainComponent.h"

#include "core/Session.h"
#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <functional>

namespace quillmere
{
namespace
{
// Fills of the view and audition buttons that sit on the dark waveform card.
const juce::Colour viewButtonColour { 0xFF173B49u };
const juce::Colour analysisButtonColour { 0xFF087F9Fu };
const juce::Colour buttonOnColour { 0xFF0D7895u };

// Stores the role as a named property on the component, so a stock JUCE control can carry a
// drawing hint without being subclassed.
void setRole (juce::Component& c, const char* role, const juce::var& value)
{
    c.getProperties().set (role, value);
}

void setIcon (juce::Component& c, const char* icon, bool primary)
{
    setRole (c, brumeui::LookRole::icon, icon);
    setRole (c, brumeui::LookRole::primary, primary);
}

// Visits a component before its own children, and leaves out the parent passed in. The child list
// is walked in place, so the visitor must not add or remove components.
void forEachDescendant (juce::Component& parent, const std::function<void (juce::Component&)>& visit)
{
    for (auto* child : parent.getChildren())
    {
        visit (*child);
        forEachDescendant (*child, visit);
    }
}

// Ids count from 1 in list order, because JUCE uses 0 for no selection. selectedId is therefore a
// position in the list, and reordering the items changes what code that reads the id gets. No
// change callback runs for the initial choice.
void configureComboBox (juce::ComboBox& box, std::initializer_list<const char*> items, int selectedId)
{
    int id = 1;
    for (const auto* item : items)
        box.addItem (item, id++);
    box.setSelectedId (selectedId, juce::dontSendNotification);
}

void configureLinearSlider (juce::Slider& slider, double min, double max, double step)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setRange (min, max, step);
}

void configurePositionField (juce::TextEditor& field, const char* allowed)
{
    // This limits characters and length, not form: a field that allows dots still accepts 1.2.3.
    // Fifteen digits stay below 2^53, so a whole number that fills the field is exact as a double.
    field.setInputRestrictions (15, allowed);
    field.setFont (themeFont (14.0f));
    field.setJustification (juce::Justification::centredLeft);
    field.setColour (juce::TextEditor::outlineColourId, Palette::outline.withAlpha (0.55f));
    field.setColour (juce::TextEditor::backgroundColourId, Palette::background);
}
} // namespace

// The Session is kept as a plain pointer that the waveform and overview receive as well, so it
// must outlive the page.
MainComponent::MainComponent (Session* s)
    : session (s),
      waveform (s),
      overview (s)
{
    // The build functions configure controls but add no children, so the stacking order is decided
    // solely by the lists below.
    buildSidePanel();
    buildTopBar();
    buildFileBar();
    buildWaveformArea();
    buildTransportRow();
    buildCandidateAndCrossfadeControls();
    buildAnalysisPanel();
    buildMetadataPanel();

    // Every control joins the page in member order, so later members paint
    // over earlier ones ("Add Audio" over the waveform).
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &waveform, &overview, &libraryTree, &searchField, &filesButton, &placesButton, &favoritesButton,
             &detectButton, &helpButton, &actionsButton, &saveAsButton, &exportButton, &loopSeamButton,
             &addAudioButton, &bypassToggle, &loopOverlayToggle })
        addAndMakeVisible (c);
    for (auto& label : metadataLabels)
        addAndMakeVisible (label);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &fileList, &savedNameLabel, &dropArea, &playButton, &stopButton, &playLoopButton, &fitFileButton,
             &resetEmbeddedButton, &settingsButton, &findLoopButton, &cancelButton, &previousButton, &nextButton,
             &applyLoopButton, &autoCrossfadeButton, &selectLoopButton, &setLoopFromTrimButton,
             &loopEntireFileButton, &removeSilenceButton, &undoEditButton, &playSeamButton, &snapToZeroButton,
             &clearRecentButton, &analyzeAgainButton, &fileMetadataButton, &openButton, &removeFileButton,
             &resetMarkersButton, &revertButton, &fitLoopButton, &fullWaveformButton, &zoomInButton,
             &zoomOutButton, &snapLoopStartButton, &snapLoopEndButton, &nudgeBack10Button, &nudgeBack1Button,
             &nudgeForward1Button, &nudgeForward10Button, &analysisModeBox, &meterBox, &barsBox,
             &normalizeTargetSlider, &normalizeButton, &undoNormalizeButton, &fileBpmField, &tempoSlider,
             &targetLengthSlider, &markerChoiceBox, &unitsBox, &zoomSlider, &positionSlider, &crossfadeSlider,
             &curveBox })
        addAndMakeVisible (c);
    for (auto& field : sampleFields)
        addAndMakeVisible (field);
    for (auto& field : secondsFields)
        addAndMakeVisible (field);

    // The look goes on once every child is in place: sliders and combo boxes
    // rebuild their text boxes and step buttons from the look they see then.
    applyPageColours();
    // The colours are set on the look beforehand because changing them later would notify no
    // component, and text boxes built from the look would keep the old ones.
    setLookAndFeel (&look);

    wireFileActions();
    wireControls();

    // Callbacks are attached above, before the focus wiring wraps them.
    setWantsKeyboardFocus (true);
    // This also has to follow the look change, since text boxes and step buttons rebuilt
    // afterwards would be left without the key listener.
    keepFocusOnPageAfterClicks();

    playButton.setTooltip ("Play from Start (Trim). Space starts / stops playback.");
    stopButton.setTooltip ("Stop all audition modes. Shortcut: Space.");

    // Setting the size runs resized() straight away, so the children and their configuration must
    // be complete by now.
    setSize (canvasWidth, canvasHeight);
    refreshFromSession();
    // Started last, so that the first tick finds the controls wired, laid out and filled from the
    // Session.
    startTimerHz (30);
}

MainComponent::~MainComponent()
{
    // No tick may arrive while the page is being taken apart.
    stopTimer();

    // These windows are not children of the page, so they are deleted by hand when they exist.
    // That happens while the page's members are still alive, in case a window refers to them.
    if (auto* w = tempoWindow.getComponent())
        delete w;
    if (auto* w = loopSeamWindow.getComponent())
        delete w;
    if (auto* w = audioSettingsWindow.getComponent())
        delete w;

    // Undoes the registration made in keepFocusOnPageAfterClicks, so that no control holds a
    // pointer to the page while it is destroyed.
    forEachDescendant (*this, [this] (juce::Component& c) { c.removeKeyListener (this); });

    libraryList.removeChangeListener (this);
    libraryTree.removeListener (this);
    // Waits up to two seconds for work in progress to finish before the members the thread may be
    // using are destroyed.
    libraryThread.stopThread (2000);
    fileList.setModel (nullptr);
    // The look is a member and goes before the Component base does, so the base must let go of it
    // here.
    setLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::buildSidePanel()
{
    filesButton.setToggleState (true, juce::dontSendNotification);

    searchField.setTextToShowWhenEmpty ("Search files...", EditorPalette::textDim);
    searchField.setJustification (juce::Justification::centredLeft);

    // The folder is scanned on this thread, so a large music directory does not hold up the page.
    // The page learns of new entries through the change listener registered below.
    libraryThread.startThread();
    libraryList.setDirectory (juce::File::getSpecialLocation (juce::File::userMusicDirectory), true, true);
    libraryTree.addListener (this);
    libraryList.addChangeListener (this);
    libraryTree.setRootItemVisible (false);
    libraryTree.setColour (juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
    libraryTree.setColour (juce::TreeView::linesColourId, Palette::outline);

    fileList.setModel (this);
    fileList.setRowHeight (30);
    fileList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);

    setRole (dropArea, brumeui::LookRole::dropArea, true);
    dropArea.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    dropArea.setTooltip ("Click to open an audio file, or drag a WAV, AIFF or AIFF-C file here.");
}

void MainComponent::buildTopBar()
{
    setIcon (settingsButton, "settings", false);

    normalizeButton.setName ("Normalize");
    setIcon (normalizeButton, "wave", true);
    normalizeButton.setTooltip ("Peak Normalize the entire sample using the selected target. "
                                "Undo reverts it; Save As writes the audio.");

    undoNormalizeButton.setName ("Undo Normalize");
    undoNormalizeButton.setTooltip ("Undo the last normalization. Loop and trim edits stay unchanged.");

    normalizeTargetSlider.setName ("Normalize target dBFS");
    normalizeTargetSlider.setSliderStyle (juce::Slider::IncDecButtons);
    normalizeTargetSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 85, 28);
    normalizeTargetSlider.setRange (-60.0, 0.0, 0.1);
    // Must follow setRange, because a slider clamps to the range it has at that moment. With
    // JUCE's initial range of 0 to 10, -1.0 would become 0. As a linear peak, -1 dBFS is about
    // 0.891.
    normalizeTargetSlider.setValue (-1.0, juce::dontSendNotification);
    normalizeTargetSlider.setTextValueSuffix (" dBFS");
    normalizeTargetSlider.setNumDecimalPlacesToDisplay (1);
    normalizeTargetSlider.setTooltip ("Peak target in dBFS. Changing this setting takes effect when you click Normalize.");
}

void MainComponent::buildFileBar()
{
    // A single click does nothing and a double click starts editing. The last argument makes a
    // loss of focus keep the typed text instead of discarding it.
    savedNameLabel.setEditable (false, true, false);
    savedNameLabel.setFont (themeFont (17.0f, juce::Font::bold));
    savedNameLabel.setColour (juce::Label::textColourId, EditorPalette::text);
    savedNameLabel.setTooltip ("Double-click to rename the new saved file. The original file is unchanged.");

    fileBpmField.setName ("File BPM");
    // The filter does not enforce the 1 to 999 range: 0 or 1.2.3 can still be typed, so the text
    // has to be checked where it is read.
    fileBpmField.setInputRestrictions (7, "0123456789.");
    fileBpmField.setTextToShowWhenEmpty ("Unset", EditorPalette::textDim);
    fileBpmField.setJustification (juce::Justification::centredLeft);
    fileBpmField.setTooltip ("Source tempo (1-999 BPM). Embedded on save; editable in Velmorance. "
                             "Blank clears tempo. Also sets the rhythm analysis tempo.");

    detectButton.setTooltip ("Suggest a tempo, preview it with a click, or calculate BPM from loop length. "
                             "Use BPM confirms your choice.");
    setIcon (openButton, "folder", false);
    exportButton.setTooltip ("Export this sample as audio, a Nord project or SoundFont, or add it to Multisamples.");
}

void MainComponent::buildWaveformArea()
{
    waveform.setWantsKeyboardFocus (true);
    waveform.setTooltip ("Drag the gold X-Fade callout or dot to set the crossfade length. Audio before Loop Start "
                         "is mixed into the loop tail; the loop duration is preserved.");

    setIcon (addAudioButton, "folder", true);

    configureComboBox (unitsBox, { "Seconds", "Samples" }, 1);
    // The handler just repeats the layout. The Session is not told about the unit, which is a
    // matter of display.
    unitsBox.onChange = [this] { resized(); };

    configureLinearSlider (zoomSlider, 1.0, 65536.0, 0.01);
    // Puts a zoom of 32 at the middle of the travel. A linear slider would have about 32768 there
    // and squeeze the low zoom factors into the first few pixels. It is computed from the current
    // range, so it comes after setRange.
    zoomSlider.setSkewFactorFromMidPoint (32.0);
    zoomSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    loopOverlayToggle.setToggleState (true, juce::dontSendNotification);
    loopOverlayToggle.setTooltip ("Compare the incoming waveform at Loop End. White is the incoming audio; "
                                  "mint is the processed result. This changes the display only.");

    fitLoopButton.setColour (juce::TextButton::buttonColourId, viewButtonColour);
    fullWaveformButton.setColour (juce::TextButton::buttonColourId, viewButtonColour);
    fullWaveformButton.setTooltip ("Show the entire original recording without changing trim or loop points.");

    configureLinearSlider (positionSlider, 0.0, 1.0, 0.0);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

void MainComponent::buildTransportRow()
{
    setIcon (playButton, "play", true);
    setIcon (stopButton, "stop", false);

    setIcon (playLoopButton, "loop", false);
    playLoopButton.setColour (juce::TextButton::buttonColourId, viewButtonColour);
    setIcon (playSeamButton, "loop", false);
    playSeamButton.setColour (juce::TextButton::buttonColourId, viewButtonColour);

    // The button flips its own state on a click, so code that ends the selection has to switch it
    // off explicitly, as the Apply Loop handler does.
    selectLoopButton.setClickingTogglesState (true);
    selectLoopButton.setTooltip ("Drag a region on the waveform; audition, then Apply Loop. Turn off to drag markers.");

    setIcon (findLoopButton, "wave", true);
    findLoopButton.setColour (juce::TextButton::buttonColourId, analysisButtonColour);
    findLoopButton.setColour (juce::TextButton::buttonOnColourId, EditorPalette::accent.darker (0.25f));
    findLoopButton.onClick = [this] { session->startLoopAnalysis(); };

    setRole (removeSilenceButton, brumeui::LookRole::icon, "cut");
    removeSilenceButton.setTooltip ("Choose a silence threshold and minimum duration. Markers and waveform update; "
                                    "Undo Edit restores them. Save As writes a new trimmed file.");

    undoEditButton.setName ("Undo Edit");
    undoEditButton.setTooltip ("Undo the last applied loop, trim-marker or crossfade edit.");

    setIcon (applyLoopButton, "check", false);
    applyLoopButton.setColour (juce::TextButton::buttonColourId, analysisButtonColour);
    applyLoopButton.setColour (juce::TextButton::buttonOnColourId, EditorPalette::accent.darker (0.25f));
    applyLoopButton.setTooltip ("Keep the selected loop for playback and Save As. Audio is written only when you save.");
    applyLoopButton.onClick = [this]
    {
        // The loop is applied before region selection ends, and the refresh comes last so that the
        // page shows the Session's new state.
        session->applyLoop();
        // Without a notification no callback of the button runs, so the waveform's own flag has to
        // be cleared separately to keep the two in step.
        selectLoopButton.setToggleState (false, juce::dontSendNotification);
        waveform.regionSelect = false;
        refreshFromSession();
    };
}

void MainComponent::buildCandidateAndCrossfadeControls()
{
    setIcon (cancelButton, "close", false);

    // Sample positions are whole frames, so no dot is allowed. Neither kind of field takes a minus
    // sign.
    for (auto& field : sampleFields)
        configurePositionField (field, "0123456789");
    for (auto& field : secondsFields)
        configurePositionField (field, "0123456789.");

    setLoopFromTrimButton.setTooltip ("Use Start through End as the loop, with zero crossfade to preserve exact duration.");
    loopEntireFileButton.setTooltip ("Loop from the first to the last sample. Reset trim to the entire file and turn "
                                     "crossfade off; no audio is appended.");

    // The initial id 2 selects Loop Start.
    configureComboBox (markerChoiceBox, { "Start", "Loop Start", "Loop End", "End" }, 2);
    nudgeBack1Button.setTooltip ("Nudge selected marker one sample earlier");
    nudgeForward1Button.setTooltip ("Nudge selected marker one sample later");
    setIcon (snapToZeroButton, "wave", false);

    bypassToggle.setTooltip ("Audition without crossfade. Keeps the chosen length and curve; saved settings do not change.");

    // At 48 kHz one step is 0.48 frames, so the slider is finer than a single frame there. The top
    // of 2000 ms is a fixed limit that takes no account of how long the loop is.
    configureLinearSlider (crossfadeSlider, 0.0, 2000.0, 0.01);
    crossfadeSlider.setTextValueSuffix (" ms");
    crossfadeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 90, 28);
    crossfadeSlider.setNumDecimalPlacesToDisplay (2);
    crossfadeSlider.setTooltip ("X-Fade in milliseconds. Mixes audio before Loop Start into the loop tail without "
                                "shortening the loop. 0 = off.");

    configureComboBox (curveBox, { "Linear", "Equal Power" }, 1);
    curveBox.setTooltip ("Linear: no added gain for matching signals. Equal Power: can help less-correlated "
                         "material, but may raise peaks. Compare by ear.");

    autoCrossfadeButton.setColour (juce::TextButton::buttonColourId, viewButtonColour);
    autoCrossfadeButton.setTooltip ("Calculate a sustain X-Fade using audio before Loop Start. Compare lengths and "
                                    "both curves against the dry seam; leave it off if there is no meaningful "
                                    "improvement. Loop duration stays unchanged.");
}

void MainComponent::buildAnalysisPanel()
{
    configureComboBox (analysisModeBox, { "Sustain", "Rhythm" }, 1);

    configureLinearSlider (tempoSlider, 20.0, 400.0, 0.1);
    // Set after the range for the same reason as the normalize target: the initial range would cut
    // 120 down to 10.
    tempoSlider.setValue (120.0, juce::dontSendNotification);
    tempoSlider.setTextValueSuffix (" BPM");
    tempoSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 100, 28);

    // The order of these items and of the bar counts must match the tables in
    // analysisOptionsFromControls, which are indexed by item id. Id 3 is 4/4.
    configureComboBox (meterBox, { "2/4", "3/4", "4/4", "6/8", "7/8" }, 3);
    configureComboBox (barsBox, { "1 bar", "2 bars", "4 bars", "8 bars" }, 1);

    // The bottom value 0 is not a length but stands for the automatic minimum, and
    // targetLengthText shows it as such.
    configureLinearSlider (targetLengthSlider, 0.0, 120.0, 0.1);
    targetLengthSlider.setValue (0.0, juce::dontSendNotification);
    targetLengthSlider.textFromValueFunction = [] (double v) { return targetLengthText (v); };
    targetLengthSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 100, 28);
    targetLengthSlider.updateText(); // its value did not change, so the box still shows a plain number
    targetLengthSlider.setTooltip ("Auto min: at least 25% of the usable audio, between 0.25 and 4 seconds. A chosen "
                                   "target length must also meet this minimum; search tolerance is 15%. Manual loops "
                                   "are unrestricted.");

    // Whichever of these five controls changes, the whole set of options is read again and sent,
    // so the Session does not receive a partial update.
    analysisModeBox.onChange = [this] { analysisOptionsChanged(); };
    meterBox.onChange = [this] { analysisOptionsChanged(); };
    barsBox.onChange = [this] { analysisOptionsChanged(); };
    tempoSlider.onValueChange = [this] { analysisOptionsChanged(); };
    targetLengthSlider.onValueChange = [this] { analysisOptionsChanged(); };

    setIcon (resetEmbeddedButton, "reset", false);
    setIcon (revertButton, "reset", false);
}

void MainComponent::buildMetadataPanel()
{
    for (auto& label : metadataLabels)
    {
        label.setText ("--", juce::dontSendNotification);
        label.setColour (juce::Label::backgroundColourId, Palette::background);
        label.setColour (juce::Label::outlineColourId, Palette::outline);
        label.setFont (themeFont (12.0f));
        label.setTooltip ("Read-only source metadata.");
    }
}

// These are defaults for the whole page. A colour set on a control itself takes precedence, which
// is how the view and analysis buttons keep their own fills.
void MainComponent::applyPageColours()
{
    look.setColour (juce::TextButton::buttonColourId, EditorPalette::button);
    look.setColour (juce::TextButton::buttonOnColourId, buttonOnColour);
    look.setColour (juce::TextButton::textColourOnId, EditorPalette::text);
    look.setColour (juce::TextButton::textColourOffId, EditorPalette::text);
    look.setColour (juce::Slider::thumbColourId, EditorPalette::accent);
    look.setColour (juce::Slider::trackColourId, EditorPalette::accent);
    look.setColour (juce::TextEditor::backgroundColourId, EditorPalette::field);
    look.setColour (juce::TextEditor::textColourId, EditorPalette::text);
}

// Adds the page as key listener to its descendants at all depths and wraps the click handlers
// present at this moment. A handler assigned to onClick later replaces the wrapper, and with it
// the return of the focus to the page.
void MainComponent::keepFocusOnPageAfterClicks()
{
    // Space toggles playback from anywhere on the page, so no button may keep
    // the keyboard focus after a click.
    forEachDescendant (*this, [this] (juce::Component& c)
    {
        c.addKeyListener (this);

        if (auto* button = dynamic_cast<juce::Button*> (&c))
        {
            button->setWantsKeyboardFocus (false);
            // The original handler is moved into the lambda before the assignment overwrites it.
            // Buttons without a handler are left unwrapped, as calling an empty std::function
            // would throw.
            if (button->onClick != nullptr)
                button->onClick = [this, body = std::move (button->onClick)]
                {
                    // Focus is taken before the handler runs, so a handler that opens a window or
                    // moves the focus elsewhere has the last word.
                    grabKeyboardFocus();
                    body();
                };
        }
    });
}

//==============================================================================
juce::String MainComponent::targetLengthText (double seconds)
{
    // The exact comparison works because the slider snaps to steps of 0.1 counted from 0, so its
    // lowest position is exactly 0.0. A value of 2.5 reads "2.5 s".
    if (seconds == 0.0)
        return "Auto min";
    return juce::String (seconds, 1) + " s";
}

// Turns the selected ids into musical values through tables indexed by id - 1. Meter id 4 with
// bars id 2 gives 6 beats, note value 8 and 2 bars. The clamp turns id 0, no selection, into 1 and
// keeps the index inside the table.
AnalysisOptions MainComponent::analysisOptionsFromControls() const
{
    // No selection counts as the first item.
    const auto item = [] (const juce::ComboBox& box, int count)
    { return juce::jlimit (1, count, box.getSelectedId()); };

    static constexpr int beatsPerBar[] = { 2, 3, 4, 6, 7 };
    static constexpr int bars[] = { 1, 2, 4, 8 };

    AnalysisOptions o;
    // No selection gives 0 here as well, the same as the first item.
    o.mode = analysisModeBox.getSelectedId() == 2 ? 1 : 0;
    o.bpm = tempoSlider.getValue();
    const int meter = item (meterBox, 5);
    o.beatsPerBar = beatsPerBar[meter - 1];
    // The first three meters count quarter notes and the rest eighths, so a meter inserted into
    // the list moves this boundary.
    o.noteValue = meter < 4 ? 4 : 8;
    o.bars = bars[item (barsBox, 4) - 1];
    o.targetLoopSeconds = targetLengthSlider.getValue();
    return o;
}

void MainComponent::analysisOptionsChanged()
{
    // While this flag is set, changes reach neither the Session nor the layout. Code that fills
    // these controls with notifications on has to set it, otherwise half-filled controls would be
    // sent back as new options.
    if (updatingControls)
        return;
    session->setAnalysisOptions (analysisOptionsFromControls());
    // The layout follows the Session update, so whatever it reads from there already reflects the
    // new options.
    resized();
}
} // namespace quillmere
