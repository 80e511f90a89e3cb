#include "workspace/Workspace.h"

#include "core/Session.h"
#include "library/BrumeLibrary.h"

#include <set>
#include <system_error>

namespace quillmere
{
// One batch job at a time runs on `worker`. It leaves its results in members
// under rowsMutex and clears jobRunning as its very last action; the 30 Hz
// timer takes the results over on the message thread.

bool Workspace::isBusy() const noexcept
{
    return jobRunning || exportPending || librarySaving;
}

void Workspace::joinWorker()
{
    // Joining from the worker itself throws resource_deadlock_would_occur.
    if (worker.joinable())
        worker.join();
}

bool Workspace::startJob (const juce::String& startText, std::optional<int32_t> total, std::function<void()> body)
{
    joinWorker();
    cancelRequested = false;
    if (total.has_value())
    {
        jobDone = 0;
        jobTotal = *total;
    }
    jobRunning = true;
    completionPending = true;
    statusText = startText;

    try
    {
        worker = std::thread ([this, body = std::move (body)]
        {
            // Bodies report their own failures; this only keeps anything they
            // missed from ending the program, and still frees the page.
            try
            {
                body();
            }
            catch (const std::exception& e)
            {
                const std::lock_guard<std::mutex> lock (rowsMutex);
                jobMessage = e.what();
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (rowsMutex);
                jobMessage = "The batch job stopped after an unknown failure.";
            }
            jobRunning = false;
        });
    }
    catch (const std::system_error& e)
    {
        // Without a thread nothing would ever clear the busy flag, and the page
        // and quitting would stay refused for good.
        jobRunning = false;
        completionPending = false;
        statusText = "Could not start the batch job: " + juce::String::fromUTF8 (e.what());
        repaint();
        return false;
    }
    repaint();
    return true;
}

//==============================================================================
void Workspace::timerCallback()
{
    takeJobResults();
    updateEnabledStates();
    updatePlayButton();

    // Painting the page costs far more than a look at what it shows: it is
    // repainted only when something it paints changed.
    const auto digest = pictureDigest();
    if (digest != paintedDigest)
    {
        paintedDigest = digest;
        rowList.repaint();
        repaint();
    }
}

void Workspace::takeJobResults()
{
    // One reading for the whole tick: a job that ends meanwhile is seen as
    // ended on the next tick, and every step below is safe with that.
    const bool running = jobRunning;

    bool added = false;
    bool replaced = false;
    int exportDestination = 0;
    std::optional<SampleState> loaded;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        // Rows of a library load are never merged as scanned rows: they
        // replace the page's rows once the load job has ended.
        if (libraryRowsReady)
        {
            if (! running)
            {
                exportDestination = takeLibraryRows();
                replaced = true;
            }
        }
        else if (! scannedRows.empty())
        {
            std::set<juce::File> listed;
            for (const auto& row : rows)
                listed.insert (row.file);
            for (auto& row : scannedRows)
                if (listed.insert (row.file).second)
                {
                    rows.push_back (std::move (row));
                    added = true;
                }
            scannedRows.clear();
        }
        if (! running)
        {
            loaded = std::move (reviewedState);
            reviewedState.reset();
        }
    }

    if (replaced)
        rowList.deselectAllRows(); // the old selection names a line of the old rows
    if (added || replaced || ! running)
    {
        rebuildRows();
        if ((added || replaced) && rowList.getNumSelectedRows() == 0)
            selectLine (0);
    }

    if (running)
    {
        completionPending = true;
        return;
    }
    if (completionPending)
    {
        statusText = cancelRequested ? "Cancelled. Completed results remain available."
                                     : "Ready. Select a sample and press Space, or click a waveform to review.";
        completionPending = false;
    }

    completeRowLoad (std::move (loaded));

    // A job's own message replaces the plain completion text.
    std::string note;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        if (! jobMessage.empty())
        {
            statusText = juce::String::fromUTF8 (jobMessage.c_str());
            jobMessage.clear();
        }
        std::swap (note, jobNote);
    }
    // The status line would cut where an export's clean-up kept a folder.
    if (! note.empty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export All",
                                                juce::String::fromUTF8 (note.c_str()));

    if (replaced)
        exportLibraryRows (exportDestination);
}

void Workspace::updateEnabledStates()
{
    const bool running = jobRunning;
    const bool idle = ! running && ! exportPending && ! librarySaving;
    size_t rowCount = 0;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        rowCount = rows.size();
    }

    importLibraryButton.setEnabled (idle && ! rowLoadInProgress);
    const bool canSaveToLibrary = idle && ! rowLoadInProgress && rowCount > 0;
    saveToLibraryButton.setEnabled (canSaveToLibrary);
    saveToLibraryButton.getProperties().set (brumeui::LookRole::primary, canSaveToLibrary);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &singleButton, &multisamplesButton, &addFilesButton, &addFolderButton, &analyzeSelectedButton,
             &removeSilenceButton, &reviewSelectedButton, &removeSelectedButton, &selectAllButton, &selectNoneButton,
             &skipButton, &analyzeAllButton, &loopModeBox, &meterBox, &barsBox, &tempoSlider, &minLoopSlider,
             &removeSilenceToggle, &findLoopToggle, &destinationBox, &rowList, &editor })
        c->setEnabled (idle);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &exportAllButton, &normalizeAllButton, &normalizeModeBox, &normalizeTargetSlider })
        c->setEnabled (idle && rowCount > 0);
    undoNormalizeButton.setEnabled (idle && ! normalizeUndoGains.empty());

    bool sessionFree = false;
    if (reviewRow >= 0)
    {
        const auto current = session->snapshot();
        sessionFree = ! current.busy && ! current.jobRunning;
    }
    previousButton.setEnabled (idle && sessionFree && reviewRow > 0);
    nextButton.setEnabled (idle && sessionFree && reviewRow >= 0 && (size_t) reviewRow + 1 < rowCount);

    cancelButton.setEnabled (running);
    playButton.setEnabled (rowLoadInProgress || (idle && selectedRowIndex() >= 0));
}
} // namespace quillmere
