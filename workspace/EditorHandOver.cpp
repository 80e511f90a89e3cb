/*
 * Moves sample state between the rows and the one state the Session can hold. Edits made in the
 * editor are written back to the reviewed row, and the editor's current sample can be added as a
 * row or replace the row of its file. Playing goes the other way: a row's state is put into the
 * Session, after a load when its audio is not there yet. Access to the rows is taken under
 * rowsMutex, while reviewRow and playingRow say which row the Session's state belongs to.
 */
#include "workspace/Workspace.h"

#include "core/AudioFileModel.h"
#include "core/CrossfadeRules.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "export/ExportSamplePreparation.h"
#include "look/BrumeLook.h"

namespace quillmere
{
namespace
{
/** True when the editor changed something of the row that an export or the
    list shows. */
bool editedInEditor (const SampleState& edited, const SampleState& row)
{
    // A difference in a field not compared here still reaches the row through commitEditorState,
    // but does not mark it as edited. Crossfades are compared as they take effect, not as they are
    // stored.
    return edited.loop != row.loop || ! edited.crossfadeInEffect().isSameAs (row.crossfadeInEffect())
        || edited.selectedCandidate != row.selectedCandidate || edited.analysisResult != row.analysisResult
        || edited.candidateInUse != row.candidateInUse || edited.trim != row.trim || edited.hasLoop != row.hasLoop
        || edited.bpm != row.bpm || edited.name != row.name || edited.normalize.gain != row.normalize.gain;
}
} // namespace

// The Session holds one state. While a row is reviewed the editor edits the
// row's state in the Session; this is where the edits come back.

void Workspace::commitEditorState (bool clearReviewRow)
{
    if (reviewRow < 0)
        return;

    auto edited = session->snapshot();
    // Peak and path are read before the reset below, while the snapshot still holds its file.
    const auto peak = processedPeakLevel (edited);
    const auto editedPath = edited.file != nullptr ? std::optional<std::filesystem::path> (edited.file->path)
                                                   : std::nullopt;
    edited.file.reset(); // rows keep no decoded audio

    const std::lock_guard<std::mutex> lock (rowsMutex);
    // The index alone is not enough, as the list may have changed during the review. If the row
    // now plays another file, the edits are not written into it.
    if ((size_t) reviewRow < rows.size() && editedPath.has_value()
        && *editedPath == toStdPath (rows[(size_t) reviewRow].file))
    {
        auto& row = rows[(size_t) reviewRow];
        // Must be compared before the move below overwrites the row's old state.
        const bool changed = editedInEditor (edited, row.state);
        row.peakLevel = peak;
        row.state = std::move (edited);
        // A row that was only looked at keeps its status, for example "From Library".
        if (changed)
        {
            row.hasResult = true;
            row.skipped = false;
            row.status = "Edited";
        }
    }
    if (clearReviewRow)
        reviewRow = -1;
}

void Workspace::addCurrentSample()
{
    if (isBusy())
        return;
    // Taken only when settled: a running job, a candidate still in use or a pending normalize
    // refuses the whole call.
    auto current = session->snapshot();
    if (current.file == nullptr || current.busy || current.jobRunning || current.candidateInUse
        || current.normalize.pending)
        return;

    session->requestPlayback (TransportCommand::stop);
    normalizeUndoGains.clear();

    BatchRow added;
    added.file = juce::File (juce::String::fromUTF8 (current.file->path.u8string().c_str()));
    added.hints = readMappingHints (current.file->path);
    added.setFileFacts (*current.file);
    added.peakLevel = processedPeakLevel (current);
    added.hasResult = true;
    added.status = "Added from Single";
    current.file.reset();
    added.state = std::move (current);

    int index = 0;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        auto found = std::find_if (rows.begin(), rows.end(),
                                   [&added] (const BatchRow& row) { return row.file == added.file; });
        // During a review the editor's sample is the reviewed row, which need
        // not be the first of its file: several zones may play one recording.
        if (reviewRow >= 0 && (size_t) reviewRow < rows.size() && rows[(size_t) reviewRow].file == added.file)
            found = rows.begin() + reviewRow;
        if (found == rows.end())
        {
            rows.push_back (std::move (added));
            index = (int) rows.size() - 1;
            statusText = "Added current sample to Multisamples.";
        }
        else
        {
            // The tick is carried over first, because the move replaces the whole row, its id
            // included.
            added.checked = found->checked;
            *found = std::move (added);
            index = (int) (found - rows.begin());
            statusText = "Updated current sample in Multisamples.";
        }
    }
    rebuildRows();
    revealRow (index);
    showMultisamplesPage();
}

//==============================================================================
void Workspace::togglePlaySelected()
{
    // Tested before isBusy, so that a press during a load is still answered: it switches whether
    // playback starts afterwards.
    if (rowLoadInProgress)
    {
        playWhenLoaded = ! playWhenLoaded;
        statusText = playWhenLoaded ? "Playback will start when loading completes" : "Playback stopped";
        repaint();
        return;
    }
    if (isBusy())
        return;

    const auto row = selectedRowIndex();
    if (row < 0)
    {
        statusText = "Select a sample to play.";
        repaint();
        return;
    }
    // The loaded row is only toggled, without a new load.
    if (row == playingRow && session->snapshot().file != nullptr)
        session->requestPlayback (TransportCommand::togglePlay);
    else
        loadRowForReview (row, false);
}

void Workspace::auditionRow (size_t row, int note, int velocity, const InstrumentEnvelope& envelope)
{
    std::optional<SampleMapping> mapping;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if (row >= rows.size())
            return;
        mapping = rows[row].state.mapping;
    }
    // A load in progress does not refuse the request: the newest audition replaces the one
    // waiting.
    if (! rowLoadInProgress && isBusy())
        return;

    // A row without a zone of its own plays as an export would map it.
    const auto zone = mapping.value_or (ExportMediaEntry::defaultMapping());
    // Both keys are passed on: note 64 on a zone with root 60 goes out as 64 and 60.
    const PendingAudition audition { note, zone.root, velocity, envelope, zone.loopOn };
    pendingAuditionRow = row;

    if (! rowLoadInProgress && (int) row == playingRow)
    {
        const auto current = session->snapshot();
        if (current.file != nullptr)
        {
            // Built from the row rather than the Session, so changes made to the row since it was
            // loaded are heard.
            SampleState state;
            {
                const std::lock_guard<std::mutex> lock (rowsMutex);
                state = rows[row].state;
            }
            state.file = current.file; // keeps the decoded audio loaded
            // Only this copy loses its loop; the row keeps it.
            if (! audition.playLoop)
            {
                state.hasLoop = false;
                state.candidateInUse = false;
            }
            session->replaceState (std::move (state));
            session->auditionNote (audition.note, audition.rootKey, audition.velocity, audition.envelope);
            return;
        }
    }

    if (! rowLoadInProgress)
    {
        loadRowForReview ((int) row, false);
        if (! rowLoadInProgress)
            return; // refused: nothing will load, so nothing may wait
    }
    pendingAudition = audition;
    // Also overrides an earlier press that had switched playback off during this load.
    playWhenLoaded = true;
}

void Workspace::updatePlayButton()
{
    const auto selected = selectedRowIndex();
    // With row 2 playing and row 3 selected the button says Play. The check for 0 or more keeps
    // "nothing selected" from matching a playingRow of -1.
    const bool stop = (rowLoadInProgress && playWhenLoaded)
                   || (selected >= 0 && selected == playingRow && session->playing.load());
    const juce::String text (stop ? "Stop" : "Play");
    // Text and icon change together, and an unchanged button is not repainted.
    if (playButton.getButtonText() != text)
    {
        playButton.setButtonText (text);
        playButton.getProperties().set (brumeui::LookRole::icon, stop ? "stop" : "play");
        playButton.repaint();
    }
}
} // namespace quillmere
