// The panel's one background job at a time: a library operation runs on a
// copy of the library, and only its successful result comes back.

#include "library/ui/BrumeLibraryPanel.h"

#include "library/ui/LibraryPanelText.h"

#include <exception>
#include <system_error>

namespace quillmere
{
/** What the job thread gets, and what it posts back to the message thread
    with the library changed and the error text filled in. */
struct BrumeLibraryPanel::JobRecord
{
    juce::Component::SafePointer<BrumeLibraryPanel> panel;
    BrumeLibrary library;
    std::function<void (BrumeLibrary&)> job;
    juce::String message;
    std::function<void (juce::String)> completion;
    juce::String error;
};

void BrumeLibraryPanel::runLibraryJob (std::function<void (BrumeLibrary&)> job, juce::String message,
                                       std::function<void (juce::String)> completion)
{
    if (busy || dialogOpen)
        return;
    if (jobThread.joinable())
        jobThread.join();

    busy = true;
    setStatusText ("Working...");
    updateControls();

    auto record = std::shared_ptr<JobRecord> (
        new JobRecord { this, BrumeLibrary (*library), std::move (job), std::move (message), std::move (completion), {} });
    try
    {
        jobThread = std::thread (runJobThread, record);
    }
    catch (const std::system_error&)
    {
        // The thread never ran and nothing changed.
        busy = false;
        setStatusText ("Cannot start the library operation. Close other programs and try again.");
        updateControls();
        if (record->completion)
            record->completion (getStatusText());
    }
}

void BrumeLibraryPanel::runJobThread (std::shared_ptr<JobRecord> record)
{
    try
    {
        record->job (record->library);
    }
    catch (const std::exception& e)
    {
        record->error = juce::String::fromUTF8 (e.what());
        if (record->error.isEmpty())
            record->error = "The library operation failed.";
    }
    catch (...)
    {
        record->error = "The library operation failed.";
    }

    juce::MessageManager::callAsync ([result = std::move (record)] {
        auto* panel = result->panel.getComponent();
        if (panel == nullptr)
            return; // the panel is gone: the copy and the completion go with the result

        panel->busy = false;
        const bool succeeded = result->error.isEmpty();
        if (succeeded)
        {
            *panel->library = std::move (result->library);
            if (panel->expandedIndex >= static_cast<int> (panel->library->performances.size()))
                panel->expandedIndex = -1;
            panel->nameEditor.setText (librarytext::fromUtf8 (panel->library->name), juce::dontSendNotification);
        }
        panel->setStatusText (succeeded ? result->message : result->error);
        panel->updateControls();
        if (succeeded && panel->getNumRows() > 0 && panel->list.getNumSelectedRows() == 0)
            panel->list.selectRow (0);
        if (result->completion)
            result->completion (result->error);
    });
}
} // namespace quillmere
