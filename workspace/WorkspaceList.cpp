/*
 * Backs the batch list: turns the rows into visible lines, keeps the selection on the same
 * recording and acts on clicks. rebuildRows() groups the rows by root key into listEntries, and
 * the other methods translate a line into a row through it; a negative rowIndex marks a group
 * header. The rows are read under rowsMutex, while listEntries is used without that lock.
 * rebuildRows() takes the mutex itself, so it must be called with the mutex released.
 */
#include "workspace/Workspace.h"

#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "mapping/NoteNames.h"

#include <algorithm>

namespace quillmere
{
// The list shows listEntries, rebuilt from the rows after every change. Lines
// name rows by index, which stays valid because rows only change order or
// count on the message thread, always followed by rebuildRows.

void Workspace::rebuildRows()
{
    // Read before listEntries is replaced, because the selected line number has its meaning only
    // in the old list.
    const auto remembered = selectedRowIndex();

    std::vector<BatchListEntry> entries;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        rowKeys.clear();
        rowKeys.reserve (rows.size());
        for (const auto& row : rows)
            rowKeys.push_back (BatchRowKey::of (row));
        entries = groupRowsByRootKey (rowKeys, expandedRootKeys);
    }

    // An idle list is neither laid out again nor loses its selection.
    if (entries == listEntries)
        return;

    listEntries = std::move (entries);
    rowList.updateContent();
    rowList.repaint();
    if (remembered < 0)
        return;
    for (size_t line = 0; line < listEntries.size(); ++line)
        if (listEntries[line].rowIndex == remembered)
        {
            selectLine ((int) line);
            break;
        }
}

int Workspace::selectedRowIndex() const
{
    const auto line = rowList.getSelectedRow (0);
    // No selection gives -1 and a header line gives its own negative rowIndex, so callers need
    // only test for a value below zero.
    if (line < 0 || line >= (int) listEntries.size())
        return -1;
    return listEntries[(size_t) line].rowIndex;
}

void Workspace::selectLine (int line)
{
    rowList.selectRow (line, false, true);
}

void Workspace::revealRow (int row)
{
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if (row < 0 || (size_t) row >= rows.size())
            return;
    }

    // The first rebuild brings rowKeys up to date, so that the root key read below belongs to this
    // row; the second lists the lines of the group just opened. A row without a root key skips the
    // second.
    rebuildRows();
    std::optional<int32_t> root;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if ((size_t) row < rowKeys.size())
            root = rowKeys[(size_t) row].rootKey;
    }
    if (root.has_value())
    {
        expandedRootKeys.insert (*root);
        rebuildRows();
    }

    const auto found = std::find_if (listEntries.begin(), listEntries.end(),
                                     [row] (const BatchListEntry& e) { return e.rowIndex == row; });
    if (found != listEntries.end())
        selectLine ((int) (found - listEntries.begin()));
    else
        rowList.deselectAllRows();
}

void Workspace::reviewAdjacentRow (int delta)
{
    if (reviewRow < 0 || isBusy())
        return;
    const auto current = session->snapshot();
    if (current.busy || current.jobRunning)
        return;

    // Row order, not the grouped order of the list.
    const auto next = reviewRow + delta;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        // The ends do not wrap: with 5 rows, index 4 plus 1 is 5 and the call does nothing.
        if (next < 0 || (size_t) next >= rows.size())
            return;
    }
    // Committed while reviewRow still names the row being left.
    commitEditorState (false);
    loadRowForReview (next, true);
}

//==============================================================================
int Workspace::getNumRows()
{
    return (int) listEntries.size();
}

juce::String Workspace::getNameForRow (int line)
{
    if (line < 0 || line >= (int) listEntries.size())
        return {};
    const auto entry = listEntries[(size_t) line];
    if (entry.rowIndex < 0)
        return juce::String (formatNoteName (entry.rootKey, 1)) + " sample group - click to expand or collapse";

    const std::lock_guard<std::mutex> lock (rowsMutex);
    if ((size_t) entry.rowIndex >= rows.size())
        return {};
    const auto& row = rows[(size_t) entry.rowIndex];
    return row.file.getFileName() + " - "
         + (row.usedInInstrument ? juce::String::fromUTF8 (row.status.c_str()) : juce::String ("Not used in instrument"));
}

void Workspace::listBoxItemClicked (int line, const juce::MouseEvent& e)
{
    if (isBusy() || line < 0 || line >= (int) listEntries.size())
        return;
    const auto entry = listEntries[(size_t) line];

    if (entry.rowIndex < 0)
    {
        // erase() returns 0 when the group was closed, and then the key is added, so each click
        // flips the group.
        if (expandedRootKeys.erase (entry.rootKey) == 0)
            expandedRootKeys.insert (entry.rootKey);
        rebuildRows();
        repaint();
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        editSampleAssignment (entry.rowIndex);
        return;
    }

    // The same rectangles the line painter uses.
    const auto height = rowList.getRowHeight();
    // At a visible width of 1000 the waveform spans x 300 to 810, and the export choice takes x
    // from 832 on in the bottom 32 pixels. With a line height of 100 the waveform accepts y from 8
    // up to 93.
    const auto layout = columnLayout (rowList.getVisibleRowWidth(), height);
    const auto x = layout.infoWidth, y = layout.gap, waveWidth = layout.waveWidth, waveHeight = layout.waveHeight;
    const auto px = e.getPosition().x, py = e.getPosition().y;

    if (px >= (int) (x + waveWidth) + 22 && py >= height - 32)
    {
        chooseRecordingForExport (entry.rowIndex);
        return;
    }

    if (px < 35)
    {
        {
            const std::lock_guard<std::mutex> lock (rowsMutex);
            if ((size_t) entry.rowIndex >= rows.size())
                return;
            auto& row = rows[(size_t) entry.rowIndex];
            row.checked = ! row.checked;
            // Checking a skipped row brings it back, since a skipped row does not count as
            // checked. The flag is cleared before restoredStatus() sees the row.
            if (row.checked && row.skipped)
            {
                row.skipped = false;
                row.status = restoredStatus (row);
            }
        }
        rowList.repaint();
        return;
    }

    const auto fx = (float) px, fy = (float) py;
    if (fx >= x && fx < x + std::max (waveWidth, 0.0f) && fy >= y - 12.0f
        && fy < y - 12.0f + std::max (waveHeight + 24.0f, 0.0f))
        loadRowForReview (entry.rowIndex, true);
}

void Workspace::listBoxItemDoubleClicked (int line, const juce::MouseEvent&)
{
    // Opens the row from any spot on the line. A header passes its negative index, a line out of
    // range -1.
    loadRowForReview (line >= 0 && line < (int) listEntries.size() ? listEntries[(size_t) line].rowIndex : -1, true);
}

// Stops playback when the selection moves away from the playing recording. Comparing rows rather
// than lines lets rebuildRows() reselect the playing row at a new line without cutting the sound.
void Workspace::selectedRowsChanged (int lastSelectedLine)
{
    if (! showingMultisamples || playingRow < 0)
        return;
    const auto row = lastSelectedLine >= 0 && lastSelectedLine < (int) listEntries.size()
                         ? listEntries[(size_t) lastSelectedLine].rowIndex
                         : -1;
    if (row != playingRow)
        session->requestPlayback (TransportCommand::stop);
}
} // namespace quillmere
