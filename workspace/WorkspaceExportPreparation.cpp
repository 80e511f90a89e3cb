#include "workspace/Workspace.h"

#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "editor/EditorFileRules.h"
#include "mapping/ui/ExportNamingPreview.h"
#include "mapping/ui/InstrumentPreviews.h"
#include "mapping/ui/NordMappingPreview.h"
#include "mapping/ui/PreviewDialogWindow.h"
#include "workspace/BatchExport.h"
#include "workspace/DuplicateTakes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere
{
// Export All runs prepareInstrumentExport, which goes as far as the answers
// given so far allow: the checks, then the naming dialog, then (instrument
// destinations) a mapping preview, then the file or folder chooser. A dialog
// that is confirmed stores its answer, sets its step flag and runs the
// preparation again; one that is closed ends the flow where it is, and a
// mapping preview closed so takes back the mappings it published and the
// person did not apply. Nothing is written before the chooser's answer
// reaches a starter, so a preview's export keeps the rows as they were
// before it opened until an export writes them: a flow that stops short of
// the chooser, a cancelled chooser and an export that fails put them back
// (a preview's filled-in ranges left on the rows would pass for the
// person's choice in the next preview, as an unexported correction at quit).

namespace
{
using Page = juce::Component::SafePointer<Workspace>;

const char* const duplicateText = "Choice needed: same note and velocity. Listen to each recording, then click Use "
                                  "this recording. Right-click to correct its assignment.";

/** The applied items' rows, as they are now, become what a dismissal puts
    back. `captured` maps the preview's item indices to rows. */
void keepAppliedRows (std::vector<RowBeforePreview>& kept, const std::vector<BatchRow>& rows,
                      const std::vector<size_t>& captured, const std::vector<size_t>& applied)
{
    for (const auto item : applied)
    {
        if (item >= captured.size())
            continue;
        const auto at = captured[item];
        if (at >= rows.size() || at >= kept.size() || ! kept[at].isOf (rows[at]))
            continue;
        kept[at] = RowBeforePreview::of (rows[at]);
    }
}
} // namespace

void Workspace::prepareInstrumentExport()
{
    if (isBusy())
        return;

    rebuildRows();
    const auto& destination = batchExportDestination (destinationBox.getSelectedId());

    if (destination.instrument)
    {
        int duplicate = -1;
        {
            const std::lock_guard<std::mutex> lock (rowsMutex);
            for (size_t i = 0; i < rowKeys.size() && duplicate < 0; ++i)
                if (hasDuplicateChoice (rowKeys, (int) i))
                    duplicate = (int) i;
        }
        if (duplicate >= 0)
        {
            revealRow (duplicate);
            statusText = duplicateText;
            rowList.repaint();
            repaint();
            return;
        }
    }

    exportRows.clear();
    exportRowIndices.clear();
    bool normalizePending = false;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& row = rows[i];
            if (destination.instrument)
            {
                if (! row.usedInInstrument)
                    continue;
                if (includedExportItems.has_value()
                    && std::find (includedExportItems->begin(), includedExportItems->end(), i) == includedExportItems->end())
                    continue;
            }
            exportRows.push_back (row);
            exportRowIndices.push_back (i);
            normalizePending = normalizePending || row.state.normalize.pending;
        }
    }

    if (exportRows.empty())
    {
        statusText = "Add samples to export.";
        repaint();
        return;
    }
    if (normalizePending)
    {
        statusText = "Apply Normalize or switch its preview Off before Export All.";
        exportRows.clear();
        exportRowIndices.clear();
        repaint();
        return;
    }

    if (destination.id == nordUpdateDestination && ! existingProject.existsAsFile())
    {
        chooseNordProject();
        return;
    }
    if (! exportNamesConfirmed)
    {
        showNamingPreview();
        return;
    }
    if (destination.preview == DestinationPreview::nord && ! nordMappingReviewed)
    {
        showNordPreview();
        return;
    }
    if (destination.preview == DestinationPreview::velocity && ! velocityMappingReviewed)
    {
        showVelocityPreview();
        return;
    }

    // Every answer is in: the last step.
    nordMappingReviewed = false;
    velocityMappingReviewed = false;
    exportNamesConfirmed = false;
    session->requestPlayback (TransportCommand::stop);
    exportPending = true;
    exportKind = destination.target;

    if (destination.id == nordUpdateDestination)
    {
        chooseExportDestination();
        return;
    }
    existingProject = juce::File();
    if (destination.instrument)
        chooseExportDestination();
    else
        chooseExportFolder();
}

void Workspace::showDestinationHint()
{
    velocityMappingReviewed = false;
    nordMappingReviewed = false;
    exportNamesConfirmed = false;
    includedExportItems.reset();

    switch (destinationBox.getSelectedId())
    {
        case nordProjectDestination:
            statusText = "Nord: review sample names, then edit the key mapping before exporting a new .nsmpproj.";
            break;
        case nordUpdateDestination:
            statusText = "Nord update: choose an existing .nsmpproj, review its mapping, then save a separate copy.";
            break;
        default: statusText = "Export destination: " + destinationBox.getText(); break;
    }
    repaint();
}

//==============================================================================
void Workspace::chooseNordProject()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Choose Nord project to update into a new copy", juce::File(),
                                                       "*.nsmpproj", true);
    Page page (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [page] (const juce::FileChooser& chooser)
                              {
                                  if (page != nullptr)
                                      page->onNordProjectChosen (chooser.getResult());
                              });
}

void Workspace::showNamingPreview()
{
    const auto& destination = batchExportDestination (destinationBox.getSelectedId());
    std::vector<ExportNameSource> sources;
    sources.reserve (exportRows.size());
    for (const auto& row : exportRows)
        sources.push_back (exportNameSourceOf (row));

    auto preview = std::make_unique<ExportNamingPreview> (std::move (sources), destination.target,
                                                         destination.noteNaming, openInstrumentName);
    preview->onContinue = [page = Page (this), captured = exportRowIndices, noteNaming = destination.noteNaming,
                           proposed = preview->proposedProjectName()] (
                              std::string instrumentName, std::vector<std::string> sampleNames, std::vector<int> rootKeys)
    {
        if (page != nullptr)
            page->onNamingContinue (captured, noteNaming, instrumentName, sampleNames, rootKeys, proposed);
    };
    ExportNamingPreview::launch (std::move (preview));
}

std::vector<ExportItem> Workspace::exportItems() const
{
    std::vector<ExportItem> items;
    items.reserve (exportRows.size());
    for (const auto& row : exportRows)
        items.push_back (exportItemOf (row));
    return items;
}

template <typename Preview>
Workspace::RowsKept Workspace::wireRowCallbacks (Preview& preview)
{
    // Both previews report items by their position in the export rows as
    // they were when the preview opened.
    preview.onMappingChanged = [page = Page (this), captured = exportRowIndices] (size_t item,
                                                                                 const SampleMapping& mapping)
    {
        if (page != nullptr)
            page->onRowMappingChanged (captured, item, mapping);
    };
    preview.onPlaySample = [page = Page (this), captured = exportRowIndices] (size_t item)
    {
        if (page != nullptr && item < captured.size())
        {
            page->revealRow ((int) captured[item]);
            page->togglePlaySelected();
        }
    };

    // Taken before the preview publishes anything. What the Nord preview
    // applies replaces it for the rows it applied to: a mapping the person
    // applied is theirs, and only what was never applied goes back.
    auto kept = std::make_shared<std::vector<RowBeforePreview>>();
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        *kept = rowsBeforePreview (rows);
    }
    if constexpr (std::is_same_v<Preview, NordMappingPreview>)
        preview.onMappingApplied = [page = Page (this), captured = exportRowIndices, kept] (std::vector<size_t> applied)
        {
            if (page == nullptr)
                return;
            const std::lock_guard<std::mutex> lock (page->rowsMutex);
            keepAppliedRows (*kept, page->rows, captured, applied);
        };
    preview.onDismissed = [page = Page (this), kept]
    {
        if (page != nullptr)
            page->putRowsBackAsKept (kept);
    };
    return kept;
}

void Workspace::putRowsBackAsKept (const RowsKept& kept)
{
    if (kept == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        putRowsBack (rows, *kept);
    }
    rebuildRows();
    rowList.repaint();
    repaint();
}

void Workspace::continueAfterPreviewExport (RowsKept kept)
{
    rowsBeforeExport = std::move (kept);
    prepareInstrumentExport();
    if (exportPending)
        return;

    // Stopped short of the chooser (nothing left to export, or a Nord
    // project to choose first): the review is taken back with its edits, so
    // that nothing goes on with rows that no longer hold it.
    nordMappingReviewed = false;
    velocityMappingReviewed = false;
    putRowsBackAsKept (std::exchange (rowsBeforeExport, nullptr));
}

template <typename Preview>
void Workspace::publishPreviewMappings (Preview& preview)
{
    const juce::ScopedValueSetter<bool> opening (takingPublishedMappings, true);
    preview.publishMappings();
}

void Workspace::showNordPreview()
{
    const bool update = destinationBox.getSelectedId() == nordUpdateDestination;
    std::unique_ptr<NordMappingPreview> preview;
    try
    {
        preview = std::make_unique<NordMappingPreview> (exportItems(),
                                                        update ? toStdPath (existingProject) : std::filesystem::path());
    }
    catch (const std::exception& e)
    {
        showPreviewFailure (nordProjectTarget, juce::String::fromUTF8 (e.what()));
        return;
    }

    const Page page (this);
    const auto captured = exportRowIndices;
    const auto rowsKept = wireRowCallbacks (*preview);
    preview->onStop = [page]
    {
        if (page != nullptr)
            page->session->requestPlayback (TransportCommand::stop);
    };
    preview->onExportSamples = [page, captured, rowsKept] (std::vector<size_t> kept)
    {
        if (page != nullptr)
            page->onNordItemsChosen (captured, kept, rowsKept);
    };
    publishPreviewMappings (*preview);
    NordMappingPreview::launch (std::move (preview));
}

void Workspace::showVelocityPreview()
{
    const auto target = batchExportDestination (destinationBox.getSelectedId()).target;
    std::unique_ptr<SoundFontVelocityPreview> preview;
    try
    {
        preview = makeVelocityPreview (exportItems(), target);
    }
    catch (const std::exception& e)
    {
        showPreviewFailure (target, juce::String::fromUTF8 (e.what()));
        return;
    }

    const Page page (this);
    const auto captured = exportRowIndices;
    const auto rowsKept = wireRowCallbacks (*preview);
    if (target == decentSamplerTarget)
        preview->onDecentTemplate = [page] (DecentTemplate design)
        {
            if (page != nullptr)
                page->exportTemplate = std::move (design);
        };
    preview->onExportSamples = [page, captured, rowsKept] (std::vector<size_t> kept)
    {
        if (page != nullptr)
            page->onMappingItemsChosen (captured, kept, rowsKept);
    };
    preview->onAudition = [page, captured] (size_t item, int note, int velocity, InstrumentEnvelope envelope)
    {
        if (page != nullptr && item < captured.size())
            page->auditionRow (captured[item], note, velocity, envelope);
    };
    const auto stopWith = [page] (int command)
    {
        return [page, command]
        {
            if (page == nullptr)
                return;
            page->playWhenLoaded = false;
            page->pendingAudition.reset();
            page->session->requestPlayback (command);
        };
    };
    preview->onStopAudition = stopWith (TransportCommand::noteOff);
    preview->onEnvelope = [page] (InstrumentEnvelope envelope)
    {
        if (page == nullptr)
            return;
        // One envelope for the whole instrument, so every row takes it.
        const std::lock_guard<std::mutex> lock (page->rowsMutex);
        for (auto& row : page->rows)
        {
            if (row.state.envelope != envelope)
                row.corrected = true;
            row.state.envelope = envelope;
            row.state.unsaved = true;
        }
    };
    preview->onStop = stopWith (TransportCommand::stop);
    publishPreviewMappings (*preview);
    launchPreviewDialog (mappingPreviewTitle (target), std::move (preview));
}

//==============================================================================
void Workspace::chooseExportFolder()
{
    statusText = "Choose a folder for " + juce::String ((int64_t) exportRows.size()) + " samples.";
    repaint();
    // It opens where the recordings are, not in whatever folder the program
    // was started from.
    fileChooser = std::make_unique<juce::FileChooser> ("Export all samples - choose output folder",
                                                       exportRows.front().file.getParentDirectory(), "*", true);
    Page page (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [page] (const juce::FileChooser& chooser)
                              {
                                  if (page != nullptr)
                                      page->startExport (chooser.getResult());
                              });
}

void Workspace::chooseExportDestination()
{
    const juce::String extension (filerules::instrumentFileExtension (exportKind));
    statusText = "Choose a new export file for all " + juce::String ((int64_t) exportRows.size()) + " samples.";
    repaint();

    const auto proposal = instrumentFileProposal (exportName, exportRows.empty() ? juce::File() : exportRows.front().file,
                                                  exportKind);

    // No overwrite warning: the exporter never replaces a file and says so.
    fileChooser = std::make_unique<juce::FileChooser> ("Export all samples", proposal, "*" + extension, true);
    Page page (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                              [page, extension] (const juce::FileChooser& chooser)
                              {
                                  if (page == nullptr)
                                      return;
                                  const auto chosen = chooser.getResult();
                                  page->startExportAll (chosen == juce::File() ? chosen
                                                                               : chosen.withFileExtension (extension));
                              });
}
} // namespace quillmere
