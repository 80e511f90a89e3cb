/*
 * Builds one sample's line of controls and keeps it in step with the dialog's shown mappings. Data
 * flows in through refresh, which fills the controls silently, and out through the change
 * handlers, which write into the shown mapping at this row's index, mark it edited and call the
 * dialog's rowChanged. Text refused in the root box is the exception: it stays in the row as
 * rootTextValid and the mapping is left alone. The status is worked out afresh from the whole
 * mapping at each paint.
 */
#include "mapping/ui/NordPreviewRow.h"

#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/ui/PreviewText.h"
#include "mapping/NoteNames.h"

#include <algorithm>
#include <cstdint>

namespace quillmere
{
namespace
{
// Also the colour of notes such as "Custom range", which describe a row without marking it as a
// problem.
const juce::Colour statusOk { 0xFF43DA65u };
const juce::Colour statusWarning { 0xFFFFAD62u };
const juce::Colour statusError { 0xFFFF6972u };

void addNotes (juce::ComboBox& box)
{
    // Item ids are the note plus one, because a ComboBox reserves id 0 for "nothing selected".
    // noteId and rangeEdgeChanged rely on the same shift.
    for (int note = 0; note < 128; ++note)
        box.addItem (juce::String (formatNoteName (note, 1)), note + 1);
}

/** The id of a key's item in a note box; 0 (nothing selected) off the list. */
int noteId (int64_t key) noexcept
{
    // Key 60 gives id 61. A key outside 0..127 leaves the box blank instead of selecting a wrong
    // note.
    return key >= 0 && key <= 127 ? static_cast<int> (key) + 1 : 0;
}

void name (juce::Component& c, const juce::String& text)
{
    // The title is what JUCE offers to accessibility clients, so it is set together with the
    // component name.
    c.setName (text);
    c.setTitle (text);
}
}

NordMappingPreview::Row::Row (NordMappingPreview& ownerIn, size_t indexIn)
    : owner (&ownerIn), index (indexIn)
{
    // Control names count from 0, while the number painted in the row counts from 1: "Loop 0"
    // belongs to the row shown as 1.
    const auto n = juce::String (static_cast<juce::int64> (index));
    // The dialog's items must already hold this index when a row is created, as there is no bounds
    // check here.
    const auto& item = owner->items[index];
    const auto sampleTooltip = "Sample: " + juce::String::fromUTF8 (item.state.name.c_str()) + ".wav\nOriginal: "
                             + juce::String::fromUTF8 (item.media.filename().u8string().c_str());

    setTooltip (sampleTooltip);

    addNotes (rootBox);
    rootBox.setEditableText (true);
    rootBox.setTooltip ("Type a note such as C3 or F#3, or a MIDI note number; the arrow opens the note list.");
    rootBox.onChange = [this] { rootChanged(); };

    addNotes (lowBox);
    name (lowBox, "Key Range Low " + n);
    lowBox.setTooltip (sampleTooltip);
    lowBox.onChange = [this] { rangeEdgeChanged (false); };

    addNotes (highBox);
    name (highBox, "Key Range High " + n);
    highBox.setTooltip (sampleTooltip);
    highBox.onChange = [this] { rangeEdgeChanged (true); };

    name (loopToggle, "Loop " + n);
    loopToggle.onClick = [this] { loopClicked(); };

    // The ids 1 to 4 are the steps that nordStepOfLevel and nordLevelOfStep convert, so the order
    // of these items must match them.
    levelBox.addItem ("0 dB", 1);
    levelBox.addItem ("+3 dB", 2);
    levelBox.addItem ("+6 dB", 3);
    levelBox.addItem ("+9 dB", 4);
    name (levelBox, "Nord Level " + n);
    levelBox.setTooltip (sampleTooltip);
    levelBox.onChange = [this] { levelChanged(); };

    for (auto* c : std::initializer_list<juce::Component*> { &rootBox, &lowBox, &highBox, &loopToggle, &levelBox })
        addAndMakeVisible (c);

    // Comes last because it fills the controls from the model and gives the root box its name,
    // which depends on the mode.
    refresh();
}

NordMappingPreview::Row::~Row() = default;

void NordMappingPreview::Row::setRootOutline (bool valid)
{
    rootBox.setColour (juce::ComboBox::outlineColourId, valid ? Palette::outline : statusError);
    rootBox.repaint();
}

void NordMappingPreview::Row::refresh()
{
    // Whatever was typed is replaced by the model's root below, so an earlier refusal no longer
    // applies.
    rootTextValid = true;
    setRootOutline (true);
    name (rootBox, (owner->oneShotMode() ? "Trigger Key " : "Root Key ") + juce::String (static_cast<juce::int64> (index)));

    const auto& shown = owner->shownMappings();
    if (index < shown.size())
    {
        const auto& m = shown[index];
        // dontSendNotification keeps onChange from firing. Without it, refreshing would run the
        // edit handlers and mark the mapping as edited.
        rootBox.setSelectedId (m.rootKnown ? noteId (m.root) : 0, juce::dontSendNotification);
        lowBox.setSelectedId (m.rootKnown ? noteId (m.lowKey) : 0, juce::dontSendNotification);
        highBox.setSelectedId (m.rootKnown ? noteId (m.highKey) : 0, juce::dontSendNotification);
        // A range has no meaning before the root is known, so both range boxes stay locked until
        // then.
        lowBox.setEnabled (m.rootKnown);
        highBox.setEnabled (m.rootKnown);
        loopToggle.setToggleState (m.loopOn, juce::dontSendNotification);
        levelBox.setSelectedId (nordStepOfLevel (m.level), juce::dontSendNotification);
    }
    repaint();
}

// Handles typed text and list choices alike, since both are read back as the box's text. A refused
// key changes nothing in the mapping; an accepted one sets the root and, except for an imported
// off-keyboard root, the range too.
void NordMappingPreview::Row::rootChanged()
{
    auto& shown = owner->shownMappings();
    if (index >= shown.size())
        return;

    // The parser refuses anything that does not fit 0..127, however long.
    const int key = parseNoteOrMidiNumber (rootBox.getText().toStdString());
    // An imported mapping may use the full MIDI range up to 127; otherwise the root has to be one
    // of the 88 keys.
    const bool allowed = key >= 0 && (owner->importedMapping ? key <= 127 : (key >= nordLowestKey && key <= nordHighestKey));
    rootTextValid = allowed;
    setRootOutline (allowed);
    if (! allowed)
    {
        // The mapping did not change, so rowChanged is not called and the button has to be
        // switched off here.
        owner->exportButton.setEnabled (false);
        repaint();
        return;
    }

    auto& m = shown[index];
    // A root off the keyboard is stored alone: the key range and keyRangeSet stay as they are,
    // because the zone cannot follow it there.
    if (owner->importedMapping && (key < nordLowestKey || key > nordHighestKey))
    {
        m.root = key;
        m.rootKnown = m.edited = true;
    }
    else
    {
        // Needs a range that was set and is in order. In one-shot mode, or without such a range,
        // the zone becomes the single new key.
        if (! owner->oneShotMode() && m.rootKnown && m.keyRangeSet && m.highKey >= m.lowKey)
        {
            // The zone moves with its root and keeps its width.
            const auto width = std::min<int64_t> (int64_t { m.highKey } - m.lowKey, 87);
            const auto offset = std::clamp<int64_t> (int64_t { m.root } - m.lowKey, 0, width);
            // Keeps the root's place inside the zone until the keyboard ends. Zone 48..59 with
            // root 52 has width 11 and offset 4: root 60 moves it to 56..67, while root 107 would
            // start it at 103 and is held at 97..108.
            const auto newLow = std::clamp<int64_t> (key - offset, nordLowestKey, nordHighestKey - width);
            m.lowKey = static_cast<int32_t> (newLow);
            m.highKey = static_cast<int32_t> (newLow + width);
        }
        else
        {
            m.lowKey = m.highKey = key;
        }
        m.root = key;
        m.rootKnown = m.keyRangeSet = m.edited = true;
    }
    owner->rowChanged (index);
}

void NordMappingPreview::Row::rangeEdgeChanged (bool high)
{
    auto& shown = owner->shownMappings();
    const auto id = (high ? highBox : lowBox).getSelectedId();
    // Ignores a blank box and a row without a root, so that id - 1 is a real note.
    if (index >= shown.size() || ! shown[index].rootKnown || id <= 0)
        return;
    auto& m = shown[index];
    (high ? m.highKey : m.lowKey) = id - 1;
    // The chosen edge is stored as it is, even beyond the other edge or the root; neither of those
    // is moved, and status reports the result.
    m.keyRangeSet = m.edited = true;
    owner->rowChanged (index);
}

void NordMappingPreview::Row::levelChanged()
{
    auto& shown = owner->shownMappings();
    if (index >= shown.size() || levelBox.getSelectedId() <= 0)
        return;
    // The selected id is itself the step number.
    shown[index].level = nordLevelOfStep (levelBox.getSelectedId());
    shown[index].edited = true;
    owner->rowChanged (index);
}

void NordMappingPreview::Row::loopClicked()
{
    auto& shown = owner->shownMappings();
    if (index >= shown.size())
        return;
    shown[index].loopOn = loopToggle.getToggleState();
    shown[index].edited = true;
    owner->rowChanged (index);
}

void NordMappingPreview::Row::mouseDown (const juce::MouseEvent& e)
{
    // isPopupMenu also covers Ctrl-click on macOS, not just the right button.
    pressed (e.mods.isPopupMenu());
}

void NordMappingPreview::Row::pressed (bool menu)
{
    // Selects before the menu opens, so the highlighted row is the one the menu acts on.
    owner->selectRow (index);
    owner->grabKeyboardFocus();
    if (! menu)
        return;

    juce::PopupMenu popup;
    popup.addItem (1, "Remove from export");
    // The menu answers later, when the dialog may be gone. The callback therefore holds a
    // SafePointer and a copy of the row number, and does not touch this Row.
    juce::Component::SafePointer<NordMappingPreview> safe (owner);
    popup.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                         [safe, row = index] (int result)
                         {
                             if (result == 1 && safe != nullptr)
                                 safe->askRemoveRow (row);
                         });
}

void NordMappingPreview::Row::resized()
{
    // These fixed positions pair with the fixed columns in paint: the names end at x 402 before
    // the root box, and the dash at 633 sits between the two range boxes.
    rootBox.setBounds (420, 5, 100, 29);
    lowBox.setBounds (536, 5, 92, 29);
    highBox.setBounds (647, 5, 92, 29);
    loopToggle.setBounds (791, 5, 26, 28);
    levelBox.setBounds (852, 5, 105, 29);
}

// Picks one message per row. The first matching problem in the chain wins, the two notes apply
// only while the text is still "OK", and a loop without points overrides whatever was chosen
// before.
std::pair<juce::String, juce::Colour> NordMappingPreview::Row::status() const
{
    const auto& shown = owner->shownMappings();
    if (index >= shown.size())
        return { {}, Palette::textDim };
    // Checks the complete mapping, not just this row, because overlaps and gaps depend on the
    // other zones.
    const auto checks = checkNordMapping (shown, owner->importedMapping);
    const auto& m = shown[index];
    const bool oneShot = owner->oneShotMode();
    const bool rootOutside = m.root < m.lowKey || m.root > m.highKey;

    juce::String text = "OK";
    auto colour = statusOk;
    if (checks.missingKeys[index])
        text = "Choose key first", colour = statusWarning;
    else if (! rootTextValid)
        text = "Invalid root key", colour = statusError;
    else if (checks.invalidRanges[index])
        text = m.rootKnown && (! m.keyRangeSet || rootOutside) ? "Root outside zone" : "Invalid range", colour = statusError;
    else if (checks.overlaps[index])
        text = "Overlap", colour = statusWarning;
    else if (checks.gaps[index] && ! oneShot)
        text = "Gap", colour = statusWarning;

    // Changes the text but keeps the OK colour, as the check accepted this row.
    if (owner->importedMapping && text == "OK" && rootOutside)
        text = "Imported root retained";
    if (oneShot && text == "OK" && m.rootKnown && m.highKey != m.lowKey)
        text = "Custom range";
    // Stands last so that it replaces even an earlier error, such as an overlap.
    if (m.loopOn && ! owner->sampleHasLoop (index))
        text = "No loop points", colour = statusError;
    return { text, colour };
}

void NordMappingPreview::Row::paint (juce::Graphics& g)
{
    const int h = getHeight();
    const bool selected = owner->selectedRow == index;
    g.fillAll (selected ? juce::Colour (0xFF0B4052u) : (index % 2 == 1 ? juce::Colour (0xFF0C202Cu) : Palette::background));
    g.setColour (Palette::outline);
    g.fillRect (0, h - 1, getWidth(), 1);
    if (selected)
    {
        g.setColour (Palette::accent);
        g.fillRect (0, 0, 3, h);
    }

    const auto& item = owner->items[index];
    paintTextLine (g, juce::String (static_cast<juce::int64> (index + 1)), { 18, 0, 35, h }, Palette::textDim, 12.0f);
    paintTextLine (g, juce::String::fromUTF8 (item.state.name.c_str()) + ".wav", { 64, 2, 338, 19 }, Palette::text, 14.0f);
    paintTextLine (g, "From: " + juce::String::fromUTF8 (item.media.filename().u8string().c_str()), { 64, 21, 338, 16 },
                   Palette::textDim, 11.0f);
    paintTextLine (g, "-", { 633, 0, 12, h }, Palette::textDim, 13.0f);

    // A row without a stored length counts as 0, and a length of 0 is shown as a dash.
    const auto length = index < owner->lengths.size() ? owner->lengths[index] : 0.0;
    paintTextLine (g, length > 0.0 ? juce::String (length, 2) + " s" : juce::String ("-"), { 992, 0, 97, h }, Palette::textDim, 12.0f);

    const auto [text, colour] = status();
    g.setColour (colour);
    g.fillEllipse (1128.0f, 16.0f, 8.0f, 8.0f);
    paintTextLine (g, text, { 1145, 0, 170, h }, colour, 12.0f);
}
}
