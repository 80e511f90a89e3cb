#include "workspace/Workspace.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"

#include <stdexcept>

namespace quillmere
{
// Rows keep no decoded audio. Loading one for the editor or for playback
// decodes its file again on the worker and checks that it is still the
// recording that was analysed; the timer hands the state to the Session.

void Workspace::loadRowForReview (int row, bool review)
{
    if (isBusy() || row < 0)
        return;
    const auto current = session->snapshot();
    if (current.busy || current.jobRunning)
        return;

    std::optional<BatchRow> copy;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if ((size_t) row < rows.size() && ! rows[(size_t) row].sourceSha256.empty())
            copy = rows[(size_t) row];
    }
    if (! copy.has_value())
    {
        statusText = "This sample could not be loaded. Analyze it to retry.";
        repaint();
        return;
    }

    session->requestPlayback (TransportCommand::stop);
    revealRow (row);
    playingRow = -1;

    loadForReview = review;
    playWhenLoaded = true;
    loadingRow = row;
    rowLoadInProgress = true;
    startJob (review ? "Loading review..." : "Loading selected sample...", std::nullopt,
              [this, row, copy = std::move (*copy)] { loadRowJob (row, copy); });
    giveFocusToPage();
}

void Workspace::loadRowJob (int row, const BatchRow& copy)
{
    try
    {
        auto state = copy.state;
        auto model = loadAudioFile (toStdPath (copy.file));
        if (model->sha256 != copy.sourceSha256)
            throw std::runtime_error ("Source changed; analyze again.");
        state.file = std::move (model);
        if (! cancelRequested)
        {
            const std::lock_guard<std::mutex> lock (rowsMutex);
            reviewedState = std::move (state);
        }
    }
    catch (const std::exception& e)
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if ((size_t) row < rows.size())
        {
            rows[(size_t) row].status = std::string ("Error: ") + e.what();
            rows[(size_t) row].hasResult = false;
        }
        jobMessage = e.what();
    }
}

void Workspace::completeRowLoad (std::optional<SampleState> loaded)
{
    if (loaded.has_value() && ! cancelRequested)
    {
        // The latest audition asked for another row: that row wins.
        if (pendingAudition.has_value() && (int) pendingAuditionRow != loadingRow)
        {
            rowLoadInProgress = false;
            loadRowForReview ((int) pendingAuditionRow, false);
            if (! rowLoadInProgress)
                pendingAudition.reset(); // that row cannot be loaded: nothing waits for it
            return;
        }

        auto state = std::move (*loaded);
        if (pendingAudition.has_value() && ! pendingAudition->playLoop)
        {
            state.hasLoop = false;
            state.candidateInUse = false;
        }
        session->replaceState (std::move (state));
        rowLoadInProgress = false;

        if (loadForReview)
        {
            showingMultisamples = false;
            reviewRow = loadingRow;
            playingRow = -1;
        }
        else
        {
            reviewRow = -1;
            playingRow = loadingRow;
        }
        editor.setEnabled (true);
        resized();

        if (playWhenLoaded)
        {
            if (pendingAudition.has_value())
                session->auditionNote (pendingAudition->note, pendingAudition->rootKey, pendingAudition->velocity,
                                       pendingAudition->envelope);
            else
                session->requestPlayback (TransportCommand::playOnce);
        }
        // A stopped audition must not sound on some later load.
        pendingAudition.reset();
        giveFocusToPage();
        repaint();
    }

    if (rowLoadInProgress)
    {
        // The load failed, was cancelled or its state was not used.
        rowLoadInProgress = false;
        pendingAudition.reset();
        editor.setEnabled (true);
        if (reviewRow >= 0)
            revealRow (reviewRow);
        giveFocusToPage();
    }
}
} // namespace quillmere
