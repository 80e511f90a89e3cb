/*
 * Applies the user's edits to the mapping entries: typed values, dragged edges, range spreading,
 * removal and undo. An edit copies the entries, changes them in place and gives the copy to the
 * undo stack only if something changed. It then reports new mappings and refreshes fields and
 * status, so the view follows the data. Removal runs from the menu through a question to
 * `removeEntry`, and both answers arrive later, when the entries may have moved. Read-only mode
 * stops these edits at their start.
 */
#include "mapping/ui/SoundFontVelocityPreview.h"

#include "mapping/FieldNumbers.h"
#include "mapping/NoteNames.h"
#include "mapping/ui/VelocityMap.h"
#include "mapping/ui/VelocityPreviewSampleList.h"
#include "mapping/ui/VelocityPreviewWaveform.h"

namespace quillmere
{
namespace
{
int noteIn (const juce::TextEditor& field)
{
    return parseNoteOrMidiNumber (field.getText().toStdString());
}
} // namespace

int SoundFontVelocityPreview::parseVelocityField (const juce::TextEditor& field)
{
    return parseFieldNumber (field.getText().toStdString(), 127);
}

void SoundFontVelocityPreview::applyFieldEdits (bool rootMove)
{
    // Nothing is applied while `refreshingFields` is set, so a refresh of the fields is not taken
    // for an edit.
    if (readOnly || refreshingFields || selectedEntry >= entries.size())
        return;
    if (! fieldsValid())
    {
        // The typed text stays; the status line says the export is blocked.
        refreshStatus();
        return;
    }

    // The copy must come before `applyMappingFields`, which changes the entries in place. If that
    // call returns false, the copy is dropped and no undo step appears.
    auto snapshot = entries;
    const MappingFieldValues values { noteIn (rootField), noteIn (lowKeyField), noteIn (highKeyField),
                                      parseVelocityField (lowVelocityField), parseVelocityField (highVelocityField) };
    if (! applyMappingFields (entries, selectedEntry, values, rootMove))
    {
        refreshStatus();
        return;
    }
    pushUndo (std::move (snapshot));
    publishMappings();
    refreshFields();
    refreshStatus();
}

void SoundFontVelocityPreview::setKeyEdge (size_t entry, bool upper, int key)
{
    // The lambda captures by reference, which holds because `moveEdge` runs it before returning.
    moveEdge ([&] { return moveKeyRangeEdge (entries, entry, upper, key); });
}

void SoundFontVelocityPreview::setVelocityEdge (size_t entry, bool upper, int velocity)
{
    moveEdge ([&] { return moveVelocityRangeEdge (entries, entry, upper, velocity); });
}

void SoundFontVelocityPreview::moveEdge (const std::function<std::vector<size_t>()>& move)
{
    if (readOnly || ! fieldsValid())
        return;
    // While the map drags, it holds the snapshot: the whole drag is one step.
    auto snapshot = dragSnapshot ? std::vector<MappingEntry>() : entries;
    // The move names the positions it changed, which can be more than the dragged one. An empty
    // list ends the call with no undo step and no callback.
    const auto changed = move();
    if (changed.empty())
        return;
    for (auto i : changed)
        if (onMappingChanged)
            onMappingChanged (entries[i].itemIndex, entries[i].mapping);
    // During a drag the local copy is empty; pushing it would make undo wipe the mapping.
    if (! dragSnapshot)
        pushUndo (std::move (snapshot));
    refreshFields();
    refreshStatus();
}

void SoundFontVelocityPreview::expandFullRange()
{
    if (readOnly)
        return;
    auto snapshot = entries;
    const auto range = keyboardRange();
    extendOuterKeyRanges (entries, range.low, range.high);
    // The extension reports no result, so comparing with the copy tells whether this was an edit
    // at all.
    if (sameMappingEntries (snapshot, entries))
        return;
    pushUndo (std::move (snapshot));
    publishMappings();
    refreshFields();
    refreshStatus();
}

bool SoundFontVelocityPreview::distributeKeyRanges()
{
    if (readOnly || entries.empty())
        return false;

    // The ids run parallel to `items`, not to `entries`, which is the shorter list once a sample
    // was removed.
    std::vector<std::string> itemGroupIds;
    itemGroupIds.reserve (items.size());
    for (const auto& item : items)
        itemGroupIds.push_back (item.state.sampleGroupId);

    auto previous = entries;
    // The qualified name reaches the free function; without it the member of the same name would
    // hide it.
    if (! quillmere::distributeKeyRanges (entries, itemGroupIds))
        return false;
    pushUndo (std::move (previous));
    publishMappings();
    refreshFields();
    refreshStatus();
    return true;
}

void SoundFontVelocityPreview::pushUndo (std::vector<MappingEntry> snapshot)
{
    // Call this after the edit: the stack receives both the state before and the entries as they
    // are now.
    if (undoStack.push (std::move (snapshot), entries))
        undoButton.setEnabled (true);
}

void SoundFontVelocityPreview::undoMapping()
{
    if (readOnly || undoStack.empty())
        return;

    entries = std::move (*undoStack.pop());
    undoButton.setEnabled (! undoStack.empty());
    // A snapshot left from a drag would make the next edge move skip its own undo step.
    dragSnapshot.reset();
    // The restored list may be shorter: with position 4 selected and 3 entries back, the selection
    // becomes 2.
    selectedEntry = entries.empty() ? 0 : std::min (selectedEntry, entries.size() - 1);
    // The same position can now mean another sample, and `showSelected` returns early while the
    // position is unchanged.
    waveform->resetShownEntry();
    sampleList->refresh();
    publishMappings();
    refreshFields();
    refreshStatus();
}

void SoundFontVelocityPreview::showEntryMenu (size_t entry)
{
    if (readOnly)
        return;
    juce::PopupMenu menu;
    menu.addItem (1, "Remove from export");
    // The menu answers after this function has returned, when the dialog may be gone; the safe
    // pointer then reads as null. Dismissing the menu gives 0, which removes nothing.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [self = juce::Component::SafePointer<SoundFontVelocityPreview> (this), entry] (int result) {
                            if (self != nullptr && result == 1)
                                self->askRemove (entry);
                        });
}

void SoundFontVelocityPreview::askRemove (size_t entry)
{
    if (removalPending || readOnly || entry >= entries.size())
        return;

    // Only one question can be open at a time; the answer clears the flag, whichever button was
    // pressed.
    removalPending = true;
    const auto itemIndex = entries[entry].itemIndex;
    const auto& item = items[itemIndex];
    const auto name = juce::String::fromUTF8 ((item.state.name.empty() ? item.media.filename().u8string()
                                                                       : item.state.name).c_str());

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle ("Remove sample from export?")
                             .withMessage ("Remove \"" + name + "\" from this export?\n\n"
                                           "The sample stays in Multisamples. You can undo this removal.")
                             .withButton ("Remove from Export")
                             .withButton ("Cancel");
    juce::AlertWindow::showAsync (options, [self = juce::Component::SafePointer<SoundFontVelocityPreview> (this),
                                            entry, itemIndex] (int result) {
        if (self == nullptr)
            return;
        self->removalPending = false;
        // Another sample may sit at that position by now: remove only the one asked about.
        if (result == 1 && entry < self->entries.size() && self->entries[entry].itemIndex == itemIndex)
            self->removeEntry (entry);
    });
}

void SoundFontVelocityPreview::removeEntry (size_t entry)
{
    if (readOnly || entry >= entries.size())
        return;

    stopAudition();

    auto snapshot = entries;
    // Only the entry goes. `items` keeps its sample, so the other entries' `itemIndex` values stay
    // valid and undo can bring this one back.
    entries.erase (entries.begin() + static_cast<std::ptrdiff_t> (entry));
    pushUndo (std::move (snapshot));
    dragSnapshot.reset();

    // The selection passes to the entry that moved up: removing 2 of five keeps 2, removing the
    // last, 4, selects 3.
    selectedEntry = entries.empty() ? 0 : std::min (entry, entries.size() - 1);
    waveform->resetShownEntry();
    sampleList->refresh();
    refreshFields();
    waveform->showSelected();
    refreshStatus();
}
} // namespace quillmere
