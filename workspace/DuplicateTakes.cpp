#include "workspace/DuplicateTakes.h"

#include "workspace/Workspace.h"

#include "export/ExportSamplePreparation.h"
#include "mapping/FieldNumbers.h"
#include "mapping/NoteNames.h"

#include <algorithm>
#include <optional>

namespace quillmere
{
std::vector<int> Workspace::findSameNoteAndVelocity (const std::vector<BatchRowKey>& keys, int row)
{
    std::vector<int> group;
    if (row < 0 || (size_t) row >= keys.size())
        return group;
    const auto& own = keys[(size_t) row];
    // Takes marked "Not used" still belong to the group: choosing another take
    // must be able to bring them back.
    for (size_t i = 0; i < keys.size(); ++i)
        if ((int) i == row || own.sameNoteAndVelocity (keys[i]))
            group.push_back ((int) i);
    return group;
}

bool hasDuplicateChoice (const std::vector<BatchRowKey>& keys, int row)
{
    if (row < 0 || (size_t) row >= keys.size())
        return false;
    const auto& own = keys[(size_t) row];
    if (! own.usedInInstrument)
        return false;
    for (size_t j = 0; j < keys.size(); ++j)
        if ((int) j != row && keys[j].usedInInstrument && own.sameNoteAndVelocity (keys[j]))
            return true;
    return false;
}
} // namespace quillmere

//==============================================================================
// "Use this recording" and the "Sample assignment" dialog change only the
// rows' states; the source files stay as they are.

namespace quillmere
{
namespace
{
const char* const rootField = "root";
const char* const velocityField = "velocity";

const char* const assignmentRefusal = "Enter a valid root note and a velocity from 1 to 127 (or leave velocity blank).";

/** The text of a dialog field, trimmed; empty when the field is gone. */
std::string fieldText (juce::AlertWindow* dialog, const char* name)
{
    if (dialog == nullptr)
        return {};
    return dialog->getTextEditorContents (name).trim().toStdString();
}

/** What the dialog's fields assign: the root note and the recorded
    velocity (none for a blank field); nothing when either is refused. */
struct Assignment
{
    int32_t root = 60;
    std::optional<int32_t> velocity;
};

std::optional<Assignment> readAssignment (juce::AlertWindow* dialog)
{
    std::optional<int32_t> root;
    try
    {
        root = parseNoteName (fieldText (dialog, rootField));
    }
    catch (...)
    {
        // A number too long for a note is simply not a note.
    }
    // At most three digits are read, so a pasted long number is refused
    // rather than overflowing.
    const auto velocityText = fieldText (dialog, velocityField);
    const auto velocity = velocityText.empty() ? 0 : parseFieldNumber (velocityText, 127);
    if (! root.has_value() || velocity < 0 || (! velocityText.empty() && velocity < 1))
        return std::nullopt;
    return Assignment { *root, velocityText.empty() ? std::nullopt : std::optional<int32_t> (velocity) };
}

/** An alert window's button by its text: JUCE 7 gives no other way to it. */
juce::TextButton* buttonOf (juce::AlertWindow& window, const juce::String& text)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}
} // namespace

void Workspace::chooseRecordingForExport (int row)
{
    if (isBusy())
        return;
    rebuildRows();
    std::vector<int> group;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        group = findSameNoteAndVelocity (rowKeys, row);
    }
    if (group.size() < 2)
        return;

    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        auto& chosen = rows[(size_t) row];
        // A take that already plays an explicit zone hands it to the chosen one.
        for (auto member : group)
        {
            const auto& other = rows[(size_t) member];
            if (member == row || ! other.usedInInstrument || ! other.state.mapping.has_value()
                || ! other.state.mapping->velocityRangeSet)
                continue;
            const auto& zone = *other.state.mapping;
            auto mapping = chosen.state.mapping.value_or (zone);
            mapping.root = zone.root;
            mapping.rootKnown = zone.rootKnown;
            mapping.lowKey = zone.lowKey;
            mapping.highKey = zone.highKey;
            mapping.lowVelocity = zone.lowVelocity;
            mapping.highVelocity = zone.highVelocity;
            mapping.velocityRangeSet = true;
            mapping.loopOn = chosen.state.hasLoop || chosen.state.candidateInUse;
            chosen.state.mapping = mapping;
        }
        for (auto member : group)
            rows[(size_t) member].usedInInstrument = member == row;
        chosen.corrected = true;
    }

    velocityMappingReviewed = false;
    exportNamesConfirmed = false;
    nordMappingReviewed = false;
    includedExportItems.reset();
    statusText = "Chosen for instrument export. Other recordings remain available; WAV / AIFF exports all samples.";
    rebuildRows();
    rowList.repaint();
    repaint();
}

void Workspace::editSampleAssignment (int row)
{
    if (isBusy() || row < 0)
        return;
    rebuildRows();
    BatchRowKey key;
    uint64_t id = 0;
    juce::File file;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if ((size_t) row >= rows.size() || (size_t) row >= rowKeys.size())
            return;
        key = rowKeys[(size_t) row];
        id = rows[(size_t) row].id;
        file = rows[(size_t) row].file;
    }

    auto* dialog = new juce::AlertWindow ("Sample assignment",
                                          "Correct the root note or recorded velocity. Source files stay unchanged.",
                                          juce::MessageBoxIconType::NoIcon, this);
    dialog->setLookAndFeel (&look);
    dialog->addTextEditor (rootField, key.rootKey.has_value() ? juce::String (formatNoteName (*key.rootKey, 1)) : "",
                           "Root note (e.g. C3)");
    dialog->addTextEditor (velocityField, key.velocityLayer.has_value() ? juce::String (*key.velocityLayer) : "",
                           "Recorded velocity (1-127, or blank if unknown)");
    dialog->addButton ("Apply", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<Workspace> page (this);
    juce::Component::SafePointer<juce::AlertWindow> window (dialog);

    // Input it refuses keeps the dialog open with what was typed and says
    // why in it; closing would lose the text for a message in the status line.
    if (auto* apply = buttonOf (*dialog, "Apply"))
        apply->onClick = [window]
        {
            auto* w = window.getComponent();
            if (w == nullptr)
                return;
            if (readAssignment (w).has_value())
            {
                w->exitModalState (1);
                return;
            }
            w->setMessage (assignmentRefusal);
            if (auto* field = w->getTextEditor (rootField))
                field->grabKeyboardFocus();
        };
    // The answer goes to the row that was clicked: other rows may play the same file.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([page, window, id, file] (int result)
    {
        if (page != nullptr)
            page->applySampleAssignment (result, window.getComponent(), id, file);
        else if (window != nullptr)
            window->setLookAndFeel (nullptr);
    }), true);
}

void Workspace::applySampleAssignment (int result, juce::AlertWindow* dialog, uint64_t rowId, const juce::File& file)
{
    const auto assignment = readAssignment (dialog);
    if (dialog != nullptr)
        dialog->setLookAndFeel (nullptr);
    if (result != 1)
        return;

    // "Apply" keeps the dialog open on refused input; a dialog closed with
    // its result by other means is still checked.
    if (! assignment.has_value())
    {
        statusText = assignmentRefusal;
        repaint();
        return;
    }

    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        auto* found = findRow (rows, rowId, file);
        if (found == nullptr)
            return;
        auto& state = found->state;
        auto mapping = ExportMediaEntry::defaultMapping();
        if (state.mapping.has_value())
            mapping = *state.mapping;
        else
            mapping.loopOn = state.hasLoop || state.candidateInUse;
        mapping.root = mapping.lowKey = mapping.highKey = assignment->root;
        mapping.rootKnown = true;
        mapping.edited = true;
        mapping.velocityRangeSet = false;
        state.mapping = mapping;
        state.recordedAssigned = true;
        state.recorded = assignment->velocity;
        state.unsaved = true;
        found->usedInInstrument = true;
        found->corrected = true;
    }

    velocityMappingReviewed = false;
    nordMappingReviewed = false;
    exportNamesConfirmed = false;
    rebuildRows();
    statusText = "Sample assignment updated. Open the mapping preview to review key zones and velocity ranges.";
    rowList.repaint();
    repaint();
}
} // namespace quillmere
