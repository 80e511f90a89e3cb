/*
 * Builds the dialog's controls and keeps the fields, group selector, sample list, waveform and map
 * in step with one selected entry. The constructor turns the items into entries; selectEntry then
 * sets selectedEntry, and refreshFields derives the group on show from it and fills the fields.
 * Entries refer to items by itemIndex, so an entry's position and its item's position are separate
 * numbers and must not be swapped. Control handlers capture the dialog, change its shared state
 * and ask for a repaint. The owner is reached through callbacks, the last of them made by the
 * destructor.
 */
#include "mapping/ui/SoundFontVelocityPreview.h"

#include "export/ui/TemplateEditor.h"
#include "look/KeyListenerTree.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/NoteNames.h"
#include "mapping/ui/VelocityMap.h"
#include "mapping/ui/VelocityPreviewSampleList.h"
#include "mapping/ui/VelocityPreviewWaveform.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <set>
#include <utility>

namespace quillmere
{
namespace
{
// Upper bound of zoom, which the + and - buttons step within 0..6.
constexpr int maxZoom = 6;

juce::String utf8 (const std::string& text)
{
    // The explicit length and encoding matter: the plain char pointer constructor of juce::String
    // expects ASCII, and names may hold other characters.
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

/** One shared velocity range lets the dialog be a little lower: the waveform
    needs less room when there are no layers to tell apart. */
int dialogHeightFor (const std::vector<MappingEntry>& entries)
{
    // The set drops duplicates: three zones all at 0..127 leave one range and give 860, while
    // 0..63 beside 64..127 leaves two and gives 900. An empty mapping has no range at all and also
    // gets 900.
    std::set<std::pair<int32_t, int32_t>> ranges;
    for (const auto& e : entries)
        ranges.emplace (e.mapping.lowVelocity, e.mapping.highVelocity);
    return ranges.size() == 1 ? 860 : 900;
}
} // namespace

// Members initialise in declaration order, which this list relies on: items takes the argument
// first, entries is built from that member and not from the moved-from itemsIn, and issues checks
// the finished entries.
SoundFontVelocityPreview::SoundFontVelocityPreview (std::vector<ExportItem> itemsIn, bool yamaha)
    : items (std::move (itemsIn)),
      entries (buildSampleMapping (items)),
      issues (validateSampleMapping (entries)),
      yamahaRules (yamaha),
      exportButtonText (yamaha ? "Export Yamaha (.X7L)" : "Export SoundFont (.sf2)")
{
    look.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff101b22u));
    look.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff365260u));
    look.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff101b22u));
    setLookAndFeel (&look);

    chooseDecentDesign = [] (const juce::String& instrumentName, std::function<void (DecentTemplate)> use) {
        openTemplateEditor (instrumentName, std::move (use));
    };

    // These two come before refreshFields below, which looks up the selected item's group in
    // groups and calls into the sample list and waveform made here.
    buildControls();
    fillSampleGroups();

    keyboardKeys = readKeyboardKeysSetting();
    keyboardSizeBox.addItem ("88 keys", 88);
    keyboardSizeBox.addItem ("76 keys", 76);
    keyboardSizeBox.addItem ("61 keys", 61);
    // Asynchronously, so that the change action runs once after construction
    // and writes back a stored size it could not use.
    keyboardSizeBox.setSelectedId (keyboardKeys, juce::sendNotificationAsync);

    setWantsKeyboardFocus (true);
    // Done after buildControls, when the children exist; the destructor takes the same listeners
    // off again.
    addKeyListenerToChildren (*this, *this);

    // Setting the size triggers resized(), so this too has to wait until the controls have been
    // created.
    setSize (1460, dialogHeightFor (entries));
    refreshFields();
    refreshStatus();
    startTimerHz (30);
}

SoundFontVelocityPreview::~SoundFontVelocityPreview()
{
    // The timer and the MIDI input go first: a timer tick could start another audition through the
    // owner, and the input thread writes to members that are about to be destroyed.
    stopTimer();
    closeMidiInput();
    if (onStop)
        onStop();
    if (onClosed)
        onClosed();
    // exportAccepted separates the two ways out: it is still false after Cancel, Escape or the
    // close button, and the owner then gets onDismissed as well as onClosed.
    if (! exportAccepted && onDismissed)
        onDismissed();
    removeKeyListenerFromChildren (*this, *this);
    // The look is a member of this dialog, so it has to be detached while it still exists.
    setLookAndFeel (nullptr);
}

void SoundFontVelocityPreview::buildControls()
{
    auto addButton = [this] (juce::TextButton& b, std::function<void()> action) {
        addAndMakeVisible (b);
        b.onClick = std::move (action);
    };

    // Added without being shown; fillSampleGroups decides whether it becomes visible.
    sampleGroupBox.setName ("Sample group");
    sampleGroupBox.setTooltip ("Show one Yamaha waveform and its velocity layers. Selecting a sample switches to its waveform.");
    sampleGroupBox.onChange = [this] { sampleGroupChosen(); };
    addChildComponent (sampleGroupBox);

    keyboardSizeBox.setName ("Keyboard size");
    keyboardSizeBox.onChange = [this] { keyboardSizeChosen(); };
    addAndMakeVisible (keyboardSizeBox);

    testVelocitySlider.setName ("Test velocity");
    testVelocitySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    testVelocitySlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 45, 24);
    testVelocitySlider.setRange (1.0, 127.0, 1.0);
    testVelocitySlider.setValue (100.0, juce::sendNotificationAsync);
    addAndMakeVisible (testVelocitySlider);

    midiInputBox.setName ("MIDI input");
    // Id 1 means off and the devices follow from 2 in list order, so the third device has id 4.
    // openMidiInputDevice turns an id back into a list position by subtracting 2, so both places
    // must change together.
    midiInputBox.addItem ("MIDI input: Off", 1);
    int id = 2;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        midiInputBox.addItem (device.name, id++);
    // Selected silently and before onChange is set, so opening the dialog opens no MIDI device.
    midiInputBox.setSelectedId (1, juce::dontSendNotification);
    midiInputBox.onChange = [this] { openMidiInputDevice(); };
    addAndMakeVisible (midiInputBox);

    searchField.setName ("Search samples");
    searchField.setTextToShowWhenEmpty ("Search samples...", Palette::textDim);
    searchField.setJustification (juce::Justification::centredLeft);
    searchField.setIndents (10, 0);
    // The handler uses sampleList, which is created just below; no text can be typed before that.
    searchField.onTextChange = [this] { sampleList->refresh(); };
    addAndMakeVisible (searchField);

    sampleList = std::make_unique<SampleList> (*this);
    addAndMakeVisible (*sampleList);
    waveform = std::make_unique<SampleWaveform> (*this);
    addAndMakeVisible (*waveform);

    sampleTabButton.getProperties().set (LibraryLook::tabRole, true);
    loopTabButton.getProperties().set (LibraryLook::tabRole, true);
    addButton (sampleTabButton, [this] { setShowLoop (false); });
    addButton (loopTabButton, [this] { setShowLoop (true); });
    addButton (zoomInButton, [this] {
        // Clamped at both ends, here and in the zoom-out button, so further clicks at a limit
        // leave zoom unchanged.
        zoom = std::min (zoom + 1, maxZoom);
        repaintMap();
    });
    addButton (zoomOutButton, [this] {
        zoom = std::max (zoom - 1, 0);
        repaintMap();
    });
    addButton (toolbarFitButton, [this] { toggleFitZones(); });

    velocityMap = std::make_unique<VelocityMap> (*this);
    addAndMakeVisible (*velocityMap);

    const std::pair<juce::TextEditor*, const char*> fields[] = {
        { &rootField, "Selected root key" },
        { &lowKeyField, "Selected key range low" },
        { &highKeyField, "Selected key range high" },
        { &lowVelocityField, "Selected velocity low" },
        { &highVelocityField, "Selected velocity high" },
    };
    for (const auto& [field, name] : fields)
    {
        field->setName (name);
        field->setJustification (juce::Justification::centredLeft);
        field->setIndents (8, 0);
        // The root is told apart because applyFieldEdits treats it as a move of a whole stack,
        // while the other four fields move single edges.
        const bool isRoot = field == &rootField;
        field->onTextChange = [this, isRoot] { applyFieldEdits (isRoot); };
        addAndMakeVisible (*field);
    }

    playButton.getProperties().set (LibraryLook::transportRole, "play");
    stopButton.getProperties().set (LibraryLook::transportRole, "stop");
    playButton.setTooltip ("Play / Stop");
    stopButton.setTooltip ("Stop");
    addButton (playButton, [this] { togglePlay(); });
    // Calls onStop itself instead of going through stopAudition, which would prefer onStopAudition
    // when the owner has set it. The audition state is cleared first, so the next Play starts a
    // zone instead of stopping one.
    addButton (stopButton, [this] {
        auditionActive = false;
        heldNote = -1;
        if (onStop)
            onStop();
        repaintMap();
    });

    undoButton.setEnabled (false);
    addButton (undoButton, [this] { undoMapping(); });
    addButton (expandButton, [this] { expandFullRange(); });
    addButton (sideFitButton, [this] { toggleFitZones(); });
    addButton (removeButton, [this] { askRemove (selectedEntry); });
    // A refusal changes nothing else here; the status line carries the reason.
    addButton (distributeButton, [this] {
        if (! distributeKeyRanges())
            statusLabel.setText ("Cannot distribute: choose roots and resolve overlapping velocity layers at the same root first.",
                                 juce::dontSendNotification);
    });
    addButton (cancelButton, [this] { closeWindow(); });
    exportButton.getProperties().set ("primary", true);
    addButton (exportButton, [this] { requestExport(); });

    statusLabel.setName ("Status");
    statusLabel.setFont (themeFont (13.0f));
    statusLabel.setColour (juce::Label::textColourId, Palette::textDim);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (statusLabel);
}

// Collects the distinct group ids in order of first appearance. Items of groups A, B, A give "A
// (2)" with id 1 and "B (1)" with id 2. Counts come from items, which keeps its length when
// entries leave the export.
void SoundFontVelocityPreview::fillSampleGroups()
{
    for (const auto& item : items)
    {
        const auto& id = item.state.sampleGroupId;
        if (std::find (groups.begin(), groups.end(), id) != groups.end())
            continue;
        groups.push_back (id);
        const auto count = std::count_if (items.begin(), items.end(),
                                          [&] (const ExportItem& other) { return other.state.sampleGroupId == id; });
        const auto name = item.state.sampleGroupName.empty() ? juce::String ("Samples") : utf8 (item.state.sampleGroupName);
        // The selector id is the group's index plus one, because a juce::ComboBox reserves id 0
        // for no selection. refreshFields and sampleGroupChosen convert on the same rule.
        sampleGroupBox.addItem (name + " (" + juce::String ((int64_t) count) + ")", static_cast<int> (groups.size()));
    }
    // With fewer than two groups there is nothing to choose between.
    sampleGroupBox.setVisible (groups.size() >= 2);
    sampleGroupBox.setSelectedId (1, juce::dontSendNotification);
}

//==============================================================================
void SoundFontVelocityPreview::publishMappings()
{
    if (! onMappingChanged)
        return;
    // A copy: the owner may answer by changing what the dialog shows.
    const auto current = entries;
    for (const auto& e : current)
        onMappingChanged (e.itemIndex, e.mapping);
}

void SoundFontVelocityPreview::useDecentSamplerExport()
{
    decentMode = true;
    exportButtonText = "Export Decent Sampler";
    refreshStatus();
    repaint();
}

void SoundFontVelocityPreview::setExportButtonText (const juce::String& text)
{
    exportButtonText = text;
    refreshStatus();
}

void SoundFontVelocityPreview::setImportedReadOnly()
{
    readOnly = true;
    for (auto* b : { &removeButton, &distributeButton, &undoButton, &expandButton })
        b->setEnabled (false);
    for (auto* f : { &rootField, &lowKeyField, &highKeyField, &lowVelocityField, &highVelocityField })
        f->setReadOnly (true);
    // Must run before the text below is set: refreshStatus writes the status line too and would
    // replace this notice.
    refreshStatus();
    statusLabel.setText ("Imported sample zones retained. Root keys may lie outside their playable range. "
                         "Preview plays one zone; synthesis and effects are not reproduced.",
                         juce::dontSendNotification);
    repaint();
}

void SoundFontVelocityPreview::setStatusText (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

void SoundFontVelocityPreview::hideSampleSelector()
{
    sampleList->refresh();
    resized();
}

//==============================================================================
void SoundFontVelocityPreview::selectEntry (size_t entry)
{
    // The field check is skipped while refreshFields is filling the fields, since they may then be
    // half written. Otherwise a field that does not read keeps the present selection, and callers
    // must not assume that the call took effect.
    if (entry >= entries.size() || (! refreshingFields && ! fieldsValid()))
        return;
    // Ends the audition of the earlier selection, so a caller that wants to play the new entry has
    // to start it after this call.
    if (auditionActive)
        stopAudition();
    selectedEntry = entry;
    refreshFields();
    repaintMap();
    repaint();
}

bool SoundFontVelocityPreview::entryVisible (size_t entry) const
{
    // Both indices are checked before use, so an entry that was removed or an empty group list
    // gives false.
    return entry < entries.size() && currentGroup < groups.size()
        && items[entries[entry].itemIndex].state.sampleGroupId == groups[currentGroup];
}

KeyboardRange SoundFontVelocityPreview::keyboardRange() const noexcept
{
    return quillmere::keyboardRange (keyboardKeys);
}

juce::String SoundFontVelocityPreview::noteLabel (int note)
{
    return utf8 (formatNoteName (note, 1));
}

// Checks only that each field reads by itself, not that a low value lies below its high one. A
// velocity of "128" fails, since parseVelocityField returns -1 for it.
bool SoundFontVelocityPreview::fieldsValid() const
{
    auto note = [] (const juce::TextEditor& f) { return parseNoteOrMidiNumber (f.getText().toStdString()) >= 0; };
    return selectedEntry < entries.size() && note (rootField) && note (lowKeyField) && note (highKeyField)
        && parseVelocityField (lowVelocityField) >= 0 && parseVelocityField (highVelocityField) >= 0;
}

void SoundFontVelocityPreview::refreshFields()
{
    if (selectedEntry >= entries.size())
        return;

    refreshingFields = true;
    const auto& item = items[entries[selectedEntry].itemIndex];
    // fillSampleGroups recorded each item's group id, so the search finds a position that can be
    // used as an index.
    currentGroup = static_cast<size_t> (std::find (groups.begin(), groups.end(), item.state.sampleGroupId) - groups.begin());
    // Silent, because a notification would run sampleGroupChosen and select the group's first
    // entry instead of this one.
    sampleGroupBox.setSelectedId (static_cast<int> (currentGroup) + 1, juce::dontSendNotification);

    const auto& m = entries[selectedEntry].mapping;
    // An unknown root shows as an empty field; its value of -1 makes setFieldText write that even
    // while the field has the focus.
    setFieldText (rootField, m.rootKnown ? noteLabel (m.root) : juce::String(), m.rootKnown ? m.root : -1, true);
    setFieldText (lowKeyField, noteLabel (m.lowKey), m.lowKey, true);
    setFieldText (highKeyField, noteLabel (m.highKey), m.highKey, true);
    setFieldText (lowVelocityField, juce::String (m.lowVelocity), m.lowVelocity, false);
    setFieldText (highVelocityField, juce::String (m.highVelocity), m.highVelocity, false);
    refreshingFields = false;

    sampleList->syncSelection();
    waveform->showSelected();
}

void SoundFontVelocityPreview::setFieldText (juce::TextEditor& field, const juce::String& text, int value, bool isNote)
{
    // The field being typed in keeps the person's own spelling while it says
    // the same: rewriting "6" as "F#-2" under the caret would turn the next
    // digit into nonsense.
    if (field.hasKeyboardFocus (false) && value >= 0)
    {
        // With 60 as the value, a focused field that reads "60" is left alone, but one that reads
        // as 61 is rewritten.
        const auto typed = isNote ? parseNoteOrMidiNumber (field.getText().toStdString()) : parseVelocityField (field);
        if (typed == value)
            return;
    }
    // Without a notification: onTextChange would otherwise take the refresh for an edit and call
    // applyFieldEdits.
    field.setText (text, false);
}

//==============================================================================
void SoundFontVelocityPreview::keyboardSizeChosen()
{
    const auto id = keyboardSizeBox.getSelectedId();
    if (! isKeyboardSize (id))
        return;
    keyboardKeys = id;
    // A view zoomed or fitted for the old key range is dropped, and the button text has to follow
    // fitZones back to its off state.
    zoom = 0;
    fitZones = false;
    sideFitButton.setButtonText ("Fit Zones");
    writeKeyboardKeysSetting (id);
    repaintMap();
}

// Selects the first entry of the chosen group rather than setting currentGroup, which
// refreshFields derives from the selection.
void SoundFontVelocityPreview::sampleGroupChosen()
{
    const auto chosen = sampleGroupBox.getSelectedId() - 1;
    if (chosen >= 0 && static_cast<size_t> (chosen) < groups.size())
        for (size_t i = 0; i < entries.size(); ++i)
            if (items[entries[i].itemIndex].state.sampleGroupId == groups[static_cast<size_t> (chosen)])
            {
                selectEntry (i);
                break;
            }
    // A group whose samples all left the export cannot be shown: snap back.
    sampleGroupBox.setSelectedId (static_cast<int> (currentGroup) + 1, juce::dontSendNotification);
}

void SoundFontVelocityPreview::toggleFitZones()
{
    // Fitting and the full keyboard both start unzoomed, whichever way the toggle goes.
    zoom = 0;
    fitZones = ! fitZones;
    sideFitButton.setButtonText (fitZones ? "Full Keyboard" : "Fit Zones");
    repaintMap();
}

void SoundFontVelocityPreview::setShowLoop (bool loop)
{
    showLoop = loop;
    waveform->repaint();
    repaint();
}

// Takes the route of the window's own close button and leaves exportAccepted false, so the
// destructor reports a dismissal.
void SoundFontVelocityPreview::closeWindow()
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->closeButtonPressed();
}

void SoundFontVelocityPreview::repaintMap()
{
    velocityMap->repaint();
}

juce::String SoundFontVelocityPreview::itemTitle (size_t itemIndex) const
{
    const auto& item = items[itemIndex];
    // An unnamed item is shown by its file name without the extension, so "kick.wav" reads "kick".
    return item.state.name.empty() ? utf8 (item.media.stem().u8string()) : utf8 (item.state.name);
}

} // namespace quillmere
