/*
 * Plays zones for the dialog from the map, the Play button, the Space key and a MIDI input, by way
 * of the owner's callbacks. Notes from the MIDI thread pass through a lock-free queue to
 * timerCallback, which starts them with auditionAt and ends them with stopAudition on the message
 * thread. auditionActive and heldNote record what is playing; the MIDI thread must not touch them.
 * spaceHeld makes one press of Space count once.
 */
#include "mapping/ui/SoundFontVelocityPreview.h"

#include "look/KeyListenerTree.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
/** The dialog auditions zones as they are, without shaping: the owner's
    instrument envelope is for the export. */
constexpr InstrumentEnvelope auditionEnvelope { 0.0, 0.0, 1.0, 0.0 };

// A queued note packs both numbers into one int: note 60 at velocity 100 is 60 | 100 << 7 = 12860,
// and 12860 & 127 and 12860 >> 7 give them back.
constexpr int midiNoteBits = 7;
constexpr int midiNoteMask = 127;
} // namespace

void SoundFontVelocityPreview::stopAudition()
{
    // Cleared before the owner is called, so the state is already settled if the callback comes
    // back into the dialog. The owner is told even when nothing was playing.
    auditionActive = false;
    heldNote = -1;
    if (onStopAudition)
        onStopAudition();
    else if (onStop)
        onStop();
    repaintMap();
}

int SoundFontVelocityPreview::testVelocity() const
{
    const auto value = testVelocitySlider.getValue();
    // NaN is caught first because clamp would pass it through, and converting it to int is
    // undefined. Fractions are cut off.
    return std::isfinite (value) ? static_cast<int> (std::clamp (value, 0.0, 127.0)) : 100;
}

void SoundFontVelocityPreview::sendAudition (size_t itemIndex, int note, int velocity)
{
    // Set before the callback, so a stop made from inside it is not overwritten. heldNote is what
    // timerCallback compares note-offs with.
    heldNote = note;
    auditionActive = true;
    if (onAudition)
        onAudition (itemIndex, note, velocity, auditionEnvelope);
    else if (onPlaySample)
        onPlaySample (itemIndex);
    repaintMap();
}

void SoundFontVelocityPreview::auditionAt (int note, int velocity)
{
    // Bounds are inclusive and the first match in entry order wins, so where zones overlap only
    // one plays.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& m = entries[i].mapping;
        if (entryVisible (i) && m.rootKnown && m.lowKey <= note && note <= m.highKey && m.lowVelocity <= velocity
            && velocity <= m.highVelocity)
        {
            // The selection may hold (fields that do not read); the zone
            // plays all the same.
            selectEntry (i);
            // Has to follow selectEntry, which may stop the running audition and would reset
            // heldNote.
            sendAudition (entries[i].itemIndex, note, velocity);
            return;
        }
    }

    // Stops first, so that a status text the owner sets while stopping does not replace the
    // message below.
    stopAudition();
    statusLabel.setText ("No sample at " + noteLabel (note) + " / velocity " + juce::String (velocity),
                         juce::dontSendNotification);
}

void SoundFontVelocityPreview::togglePlay()
{
    if (auditionActive)
    {
        stopAudition();
        return;
    }
    if (selectedEntry >= entries.size())
        return;

    const auto& entry = entries[selectedEntry];
    // Velocity 0 would be a note-off: a zone starting there plays at 1.
    const int low = std::max<int> (entry.mapping.lowVelocity, 1);
    const int high = std::max<int> (entry.mapping.highVelocity, 1);
    // With the slider at 100, a zone of 0..63 plays at 63 and one of 110..127 at 110.
    const int velocity = std::min (std::max (testVelocity(), low), high);
    sendAudition (entry.itemIndex, entry.mapping.root, velocity);
}

//==============================================================================
void SoundFontVelocityPreview::closeMidiInput()
{
    if (midiInput != nullptr)
        midiInput->stop();
    midiInput.reset();
}

void SoundFontVelocityPreview::openMidiInputDevice()
{
    // The note-off for a sounding note could not arrive once its device is closed.
    stopAudition();
    closeMidiInput();

    const auto id = midiInputBox.getSelectedId();
    if (id <= 1)
        return;

    // The device list may have changed since the selector was filled: take
    // the device at the chosen position only when it is still the one named
    // there, else the one of that name wherever it stands now.
    const auto devices = juce::MidiInput::getAvailableDevices();
    const auto chosenName = midiInputBox.getText();
    const juce::MidiDeviceInfo* device = nullptr;
    // Undoes the selector's numbering, where devices start at id 2.
    const auto position = id - 2;
    if (position < devices.size() && devices.getReference (position).name == chosenName)
        device = &devices.getReference (position);
    else
        for (const auto& d : devices)
            if (d.name == chosenName)
            {
                device = &d;
                break;
            }

    if (device != nullptr)
        midiInput = juce::MidiInput::openDevice (device->identifier, this);
    // Covers both a device that is gone and one that refuses to open.
    if (midiInput == nullptr)
    {
        statusLabel.setText ("Cannot open MIDI input", juce::dontSendNotification);
        return;
    }
    midiInput->start();
}

void SoundFontVelocityPreview::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    int value = 0;
    // isNoteOn() is false for velocity 0 and isNoteOff (true) accepts it, so keyboards that
    // release keys that way are understood. Other messages are dropped.
    if (message.isNoteOn())
        value = message.getNoteNumber() | (message.getVelocity() << midiNoteBits);
    else if (message.isNoteOff (true))
        value = message.getNoteNumber();
    else
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    midiQueue.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 == 0)
    {
        midiOverflow.store (true);
        return;
    }
    // The slot is filled before finishedWrite makes it visible to the timer. For a single item
    // either of the two blocks may be the one offered.
    midiSlots[static_cast<size_t> (size1 > 0 ? start1 : start2)] = value;
    midiQueue.finishedWrite (1);
}

void SoundFontVelocityPreview::timerCallback()
{
    // Catches a release that keyStateChanged did not report; a stale flag would swallow the next
    // press.
    if (! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // Two blocks are needed when the notes wrap: five from slot 126 are read as 126..127 and then
    // 0..2.
    midiQueue.prepareToRead (midiQueue.getNumReady(), start1, size1, start2, size2);
    auto play = [this] (int start, int size) {
        for (int i = start; i < start + size; ++i)
        {
            const auto value = midiSlots[static_cast<size_t> (i)];
            // Anything above 127 has a velocity of at least 1. A release counts only for the
            // latest note: after 60 and then 64, letting go of 60 leaves 64 playing.
            if (value > midiNoteMask)
                auditionAt (value & midiNoteMask, value >> midiNoteBits);
            else if (value == heldNote)
                stopAudition();
        }
    };
    play (start1, size1);
    play (start2, size2);
    // The slots are released only after playing, so the MIDI thread cannot overwrite unread notes.
    midiQueue.finishedRead (size1 + size2);

    // Notes were lost, their note-offs perhaps among them: nothing may be
    // left sounding that no key holds.
    if (midiOverflow.exchange (false))
        stopAudition();
}

//==============================================================================
bool SoundFontVelocityPreview::keyPressed (const juce::KeyPress& key)
{
    return keyPressed (key, this);
}

bool SoundFontVelocityPreview::keyStateChanged (bool isKeyDown)
{
    return keyStateChanged (isKeyDown, this);
}

// Returning true consumes the key; false lets it travel on, which keeps Backspace, Ctrl+Z and
// Space working inside text fields.
bool SoundFontVelocityPreview::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    const bool fromTextField = isWithinComponentOf<juce::TextEditor> (origin);
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        if (fromTextField || isWithinComponentOf<juce::ComboBox> (origin))
            return false;
        // Posted so that askRemove runs after this key event. The dialog may be gone by then,
        // hence the SafePointer, and the entry is the one selected at the press.
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<SoundFontVelocityPreview> (this),
                                          entry = selectedEntry] {
            if (self != nullptr)
                self->askRemove (entry);
        });
        return ! readOnly;
    }

    if ((code == 'Z' || code == 'z') && mods.isCtrlDown())
    {
        if (fromTextField)
            return false;
        undoMapping();
        return true;
    }

    if (code == juce::KeyPress::spaceKey && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        if (fromTextField)
            return false;
        // Key repeat sends further presses while Space is down; they are consumed without toggling
        // again.
        if (spaceHeld)
            return true;
        spaceHeld = true;
        togglePlay();
        grabKeyboardFocus();
        return true;
    }
    return false;
}

bool SoundFontVelocityPreview::keyStateChanged (bool isKeyDown, juce::Component*)
{
    // Lets the next press of Space toggle again. The result is false, so other listeners still see
    // the change.
    if (! isKeyDown || ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;
    return false;
}
} // namespace quillmere
