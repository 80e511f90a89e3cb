#include "workspace/Workspace.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/CrossfadeRules.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "editor/EditorFileRules.h"
#include "library/BrumeLibrary.h"
#include "library/ui/BrumeLibraryBrowser.h"
#include "workspace/BatchExport.h"
#include "workspace/DuplicateTakes.h"

#include <stdexcept>

namespace quillmere
{
// The library window and the Multisamples page hand instruments to each
// other. A Performance opened in Multisamples becomes ordinary rows (loaded
// on the worker like any batch job); "Save & Return to Library" stores the
// edited rows over the same Performance through the panel's own job thread.
// The window is not modal, so every way in checks that the page is free.

namespace
{
using Page = juce::Component::SafePointer<Workspace>;

const char* const busyText = "Wait for the current operation to finish.";
const char* const originGoneText = "The original library instrument was removed or replaced. Use Add Current "
                                   "Multisamples to keep your edits as a new instrument.";

/** Where the Performance with `id` is in `library`, or -1. */
int findPerformance (const BrumeLibrary& library, const juce::Uuid& id)
{
    for (size_t i = 0; i < library.performances.size(); ++i)
        if (library.performances[i].id == id)
            return (int) i;
    return -1;
}

void showSaveFailure (const juce::String& error)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Could not save instrument")
                                      .withMessage (error)
                                      .withButton ("OK"),
                                  nullptr);
}

/** An OK / Cancel warning whose `onAgreed` runs only while the page lives. */
void askFirst (Workspace* page, const juce::String& title, const juce::String& message, const juce::String& agree,
               std::function<void (Workspace&)> onAgreed)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton (agree)
                                      .withButton ("Cancel"),
                                  juce::ModalCallbackFunction::create (
                                      [page = Page (page), onAgreed = std::move (onAgreed)] (int answer)
                                      {
                                          if (page != nullptr && answer != 0)
                                              onAgreed (*page);
                                      }));
}
} // namespace

/** What the load thread owns: a copy of the library (it keeps the library's
    working folder, where the samples lie, alive), the Performance taken from
    that copy, the library it came from and where the rows go next. */
struct Workspace::LibraryLoadJob
{
    std::shared_ptr<BrumeLibrary> copy;
    LibraryPerformance performance;
    std::shared_ptr<BrumeLibrary> source;
    int destination = 0;
};

//==============================================================================
void Workspace::showLibrary()
{
    if (isBusy())
        return;
    session->requestPlayback (TransportCommand::stop);

    if (libraryWindow != nullptr)
    {
        libraryWindow->setVisible (true);
        libraryWindow->toFront (true);
        return;
    }

    auto browser = std::make_unique<BrumeLibraryBrowser> (instrumentLibrary, yamahaLibrary);
    const Page page (this);
    const auto takeCurrent = [page]() -> std::vector<ExportItem>
    {
        if (page == nullptr)
            throw std::runtime_error ("Multisamples is unavailable.");
        return page->currentExportItems();
    };
    const auto openFrom = [page] (bool yamaha)
    {
        return [page, yamaha] (size_t index)
        {
            if (page != nullptr)
                page->confirmOpenInMultisamples (index, yamaha ? page->yamahaLibrary : page->instrumentLibrary, 0);
        };
    };

    auto& first = browser->getFirstPanel();
    first.currentMultisamples = takeCurrent;
    first.openInMultisamples = openFrom (false);
    first.onExportInstrument = [page] (size_t index, juce::Component& anchor)
    {
        if (page != nullptr)
            page->showExportPerformanceMenu (index, anchor);
    };
    auto& second = browser->getSecondPanel();
    second.currentMultisamples = takeCurrent;
    second.openInMultisamples = openFrom (true);
    // The window retitles itself when the browser changes its mode.

    libraryWindow = std::make_unique<LibraryWindow> (std::move (browser));
}

BrumeLibraryPanel* Workspace::panelShowing (const std::shared_ptr<BrumeLibrary>& library) const
{
    if (libraryWindow == nullptr)
        return nullptr;
    auto& browser = libraryWindow->getBrowser();
    return library == yamahaLibrary ? &browser.getSecondPanel() : &browser.getFirstPanel();
}

//==============================================================================
std::vector<ExportItem> Workspace::currentExportItems()
{
    if (isBusy())
        throw std::runtime_error (busyText);

    rebuildRows();
    const std::lock_guard<std::mutex> lock (rowsMutex);
    std::vector<ExportItem> items;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        if (! row.usedInInstrument)
            continue;
        if (hasDuplicateChoice (rowKeys, (int) i))
            throw std::runtime_error ("Choose one recording for each duplicate note and velocity first.");
        if (row.sourceSha256.empty() || row.lengthFrames <= 0)
            throw std::runtime_error ("A sample failed to load. Remove or reload it first.");
        items.push_back (exportItemOf (row));
    }
    return items;
}

//==============================================================================
void Workspace::confirmOpenInMultisamples (size_t index, std::shared_ptr<BrumeLibrary> library, int destination)
{
    if (library == nullptr)
        library = instrumentLibrary;
    if (isBusy() || index >= library->performances.size())
        return;

    bool replacesRows = false;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        replacesRows = ! rows.empty();
    }
    if (! replacesRows && library->performances[index].native.empty())
    {
        openLibraryInstrument (index, library, destination);
        return;
    }

    askFirst (this, "Open in Multisamples",
              "This replaces the current Multisamples workspace with the selected instrument. Save any edits you "
              "want to keep before continuing.",
              "Open in Multisamples",
              [index, library, destination] (Workspace& page) { page.openLibraryInstrument (index, library, destination); });
}

void Workspace::openLibraryInstrument (size_t index, const std::shared_ptr<BrumeLibrary>& library, int destination)
{
    if (isBusy() || library == nullptr || index >= library->performances.size())
        return;

    // The Session's state is about to be replaced: a save or an analysis of
    // the Single page's sample must end first, or its result would be lost.
    const auto current = session->snapshot();
    if (current.busy || current.jobRunning)
    {
        if (auto* panel = panelShowing (library))
            panel->setStatusText (busyText);
        statusText = busyText;
        repaint();
        return;
    }

    auto copy = std::make_shared<BrumeLibrary> (*library);
    auto performance = copy->performances[index];

    if (libraryWindow != nullptr)
        libraryWindow->setVisible (false);
    session->requestPlayback (TransportCommand::stop);

    // The window is not modal: the person may have edited the Single page's
    // sample or a reviewed row since opening it. Those edits go where the
    // page change would put them before the Session is emptied.
    if (! showingMultisamples)
    {
        if (reviewRow >= 0)
            commitEditorState (true);
        else
            singleState = current;
    }
    session->replaceState (SampleState());

    playingRow = -1;
    reviewRow = -1;
    rowLoadInProgress = false;
    pendingAudition.reset();
    showingMultisamples = true;
    resized();

    const auto total = (int32_t) performance.samples.size();
    const auto startText = "Loading " + juce::String::fromUTF8 (performance.name.c_str()) + " from the library...";
    auto job = std::make_shared<const LibraryLoadJob> (
        LibraryLoadJob { std::move (copy), std::move (performance), library, destination });
    startJob (startText, total, [this, job] { loadLibraryJob (*job); });
    giveFocusToPage();
}

void Workspace::loadLibraryJob (const LibraryLoadJob& job)
{
    std::vector<BatchRow> loaded;
    std::string error;
    try
    {
        for (const auto& item : job.performance.samples)
        {
            if (cancelRequested)
                break;
            auto model = loadAudioFile (item.media);
            if (model->sha256 != item.sha256)
                throw std::runtime_error ("Library sample changed");

            BatchRow row;
            row.file = filerules::toFile (item.media);
            row.setFileFacts (*model);
            row.state = item.state;
            row.state.file = std::move (model);
            row.peakLevel = processedPeakLevel (row.state);
            row.state.file.reset(); // rows keep no decoded audio
            row.hasResult = true;
            row.status = "From Library";
            row.hints = readMappingHints (item.media);
            loaded.push_back (std::move (row));
            ++jobDone;
        }
    }
    catch (const std::exception& e)
    {
        error = e.what();
        if (error.empty())
            error = "The library instrument could not be loaded.";
    }

    const std::lock_guard<std::mutex> lock (rowsMutex);
    if (! error.empty())
    {
        jobMessage = error;
        return;
    }
    if (cancelRequested)
    {
        jobMessage = "Loading cancelled; previous Multisamples kept.";
        return;
    }
    const auto& name = job.performance.name;
    scannedRows = std::move (loaded);
    pendingInstrumentLibrary = job.copy;
    pendingInstrumentName = name;
    exportAfterLibraryLoad = job.destination;
    if (job.destination == 0)
        pendingLibraryOrigin = LibraryOrigin { job.source, job.performance.id };
    else
        pendingLibraryOrigin.reset();
    libraryRowsReady = true;
    jobMessage = "Loaded " + name + (job.destination == 0 ? ". Use Save & Return to Library to keep your edits." : ".");
}

int Workspace::takeLibraryRows()
{
    // Called by the timer under rowsMutex once the load job has ended.
    rows = std::move (scannedRows);
    scannedRows.clear();
    normalizeUndoGains.clear();
    expandedRootKeys.clear();
    openInstrumentLibrary = std::move (pendingInstrumentLibrary);
    openInstrumentName = std::move (pendingInstrumentName);
    pendingInstrumentLibrary.reset();
    pendingInstrumentName.clear();
    const int destination = exportAfterLibraryLoad;
    exportAfterLibraryLoad = 0;
    libraryOrigin = std::move (pendingLibraryOrigin);
    pendingLibraryOrigin.reset();
    libraryRowsReady = false;
    return destination;
}

void Workspace::exportLibraryRows (int destination)
{
    // The save button shows only while the rows can go back where they came from.
    resized();
    if (destination == 0 || cancelRequested)
        return;
    destinationBox.setSelectedId (destination, juce::dontSendNotification);
    exportAll();
}

//==============================================================================
void Workspace::saveInstrumentToLibrary (bool replaceConfirmed)
{
    if (isBusy() || ! libraryOrigin.has_value() || libraryWindow == nullptr)
        return;
    const auto origin = *libraryOrigin;
    auto& panel = *panelShowing (origin.library);

    try
    {
        // A panel that is busy or has a dialog up would drop the job unheard
        // and leave the page waiting for a completion that never comes.
        if (panel.isBusy() || panel.hasDialogOpen())
            throw std::runtime_error ("Wait for the library operation to finish.");

        const int index = findPerformance (*origin.library, origin.performanceId);
        if (index < 0)
            throw std::runtime_error (originGoneText);
        const auto& performance = origin.library->performances[(size_t) index];

        if (! performance.native.empty() && ! replaceConfirmed)
        {
            askFirst (this, "Replace Yamaha Performance?",
                      "Saving these edits replaces the retained Yamaha performance with a sample-based instrument. "
                      "Yamaha-specific settings will be lost from this library entry.",
                      "Replace & Return", [] (Workspace& page) { page.saveInstrumentToLibrary (true); });
            return;
        }

        auto items = currentExportItems();
        if (items.empty())
            throw std::runtime_error ("Keep at least one sample in the instrument before saving.");

        const auto name = performance.name;
        librarySaving = true;
        session->requestPlayback (TransportCommand::stop);
        libraryWindow->setVisible (false);
        statusText = "Saving " + juce::String::fromUTF8 (name.c_str()) + " to the library...";
        repaint();

        // The job finds the Performance again in the copy it works on, so a
        // change of the library in between can never replace another one.
        panel.runLibraryJob (
            [name, items = std::move (items), id = origin.performanceId] (BrumeLibrary& copy)
            {
                const int at = findPerformance (copy, id);
                if (at < 0)
                    throw std::runtime_error (originGoneText);
                copy.storePerformance (name, items, at);
            },
            "Instrument updated. Use Save to write the library project.",
            [page = Page (this), index, library = origin.library] (juce::String error)
            {
                if (page != nullptr)
                    page->onLibraryInstrumentSaved (error, (size_t) index, library);
            });
    }
    catch (const std::exception& e)
    {
        librarySaving = false;
        showSaveFailure (juce::String::fromUTF8 (e.what()));
    }
}

void Workspace::onLibraryInstrumentSaved (const juce::String& error, size_t index,
                                          const std::shared_ptr<BrumeLibrary>& library)
{
    librarySaving = false;
    if (error.isNotEmpty() || index >= library->performances.size())
    {
        statusText = error.isNotEmpty() ? error : juce::String (originGoneText);
        repaint();
        showSaveFailure (statusText);
        return;
    }

    // The store made a new Performance with an identity of its own.
    const auto& stored = library->performances[index];
    libraryOrigin = LibraryOrigin { library, stored.id };

    if (auto* panel = panelShowing (library))
    {
        if (! panel->isVisible())
            libraryWindow->getBrowser().setBuildMode (true);
        panel->selectPerformance (index);
    }
    statusText = "Saved " + juce::String::fromUTF8 (stored.name.c_str()) + " to the library.";
    repaint();
    showLibrary();
}

//==============================================================================
void Workspace::showExportPerformanceMenu (size_t index, juce::Component& anchor)
{
    if (isBusy())
        return;

    juce::PopupMenu menu;
    // The page's destination list, with its badges, less the update of an
    // existing Nord project, which needs a project of the person's own.
    menu.setLookAndFeel (&exportMenuLook);
    for (int i = 0; i < destinationBox.getNumItems(); ++i)
    {
        const auto id = destinationBox.getItemId (i);
        if (id != nordUpdateDestination)
            menu.addItem (id, destinationBox.getItemText (i));
    }
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                        [page = Page (this), index] (int chosen)
                        {
                            if (page != nullptr && chosen != 0)
                                page->confirmOpenInMultisamples (index, page->instrumentLibrary, chosen);
                        });
}
} // namespace quillmere
