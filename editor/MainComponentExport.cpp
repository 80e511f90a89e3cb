/*
 * Leads the open sample from the Export menu to an instrument export request. A menu result starts
 * Save As, calls the multisample callback, or opens a mapping preview whose export callback runs
 * chooseExportTarget and then exportCurrentSample. The state to put back travels along that chain
 * in keptForExport, and designTemplate carries the Decent Sampler design to the request. Preview
 * callbacks reach the page through a SafePointer, since it may be gone by the time they run.
 */
#include "editor/MainComponent.h"

#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "editor/EditorFileRules.h"
#include "mapping/ui/InstrumentPreviews.h"
#include "mapping/ui/NordMappingPreview.h"
#include "mapping/ui/PreviewDialogWindow.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere
{
namespace
{
// Ids of the Export menu; the Decent Sampler and Yamaha items came later
// than "Add Current Sample", so their ids are not in menu order.
enum ExportMenuId
{
    // Ids start at 1 because a JUCE popup menu reports 0 when it is dismissed without a choice.
    audioFileItem = 1,
    nordItem = 2,
    soundFontItem = 3,
    addToMultisamplesItem = 4,
    yamahaItem = 5,
    decentItem = 6,
};

using Page = juce::Component::SafePointer<MainComponent>;
} // namespace

juce::PopupMenu MainComponent::exportMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Export current sample");
    menu.addItem (audioFileItem, "Audio File (WAV / AIFF)...");
    menu.addItem (nordItem, "Nord Project (.nsmpproj)...");
    menu.addItem (soundFontItem, "SoundFont 2 (.sf2)...");
    menu.addItem (decentItem, "Decent Sampler (.dspreset)...");
    menu.addItem (yamahaItem, "Yamaha Library (.X7L) - Experimental...");
    menu.addSeparator();
    menu.addItem (addToMultisamplesItem, "Add Current Sample to Multisample");
    return menu;
}

void MainComponent::showExportMenu()
{
    const auto s = session->snapshot();
    // The menu stays closed while the sample is loading, being worked on, previewing a candidate
    // or waiting for a normalize, the same conditions under which canSaveCopyOf refuses a copy.
    if (s.file == nullptr || s.busy || s.jobRunning || s.candidateInUse || s.normalize.pending)
        return;
    showMenuAt (exportMenu(), exportButton, &MainComponent::onExportMenuResult);
}

void MainComponent::onExportMenuResult (int itemId)
{
    switch (itemId)
    {
        case audioFileItem: chooseCopyTarget ({}); break;
        case nordItem: showMappingPreview (nordProjectTarget); break;
        case soundFontItem: showMappingPreview (soundFontTarget); break;
        case decentItem: showMappingPreview (decentSamplerTarget); break;
        case yamahaItem: showMappingPreview (yamahaLibraryTarget); break;
        case addToMultisamplesItem:
            // Calling an empty std::function throws, so the item does nothing until a handler has
            // been set.
            if (onAddToMultisamples)
                onAddToMultisamples();
            break;
        default: break; // dismissed
    }
}

//==============================================================================
void MainComponent::showMappingPreview (int kind)
{
    // A fresh snapshot is taken instead of relying on the check made when the menu opened. The
    // same snapshot feeds both the preview's item and the state kept for putting back.
    const auto s = session->snapshot();
    if (s.file == nullptr || s.busy || s.jobRunning)
        return;

    const auto target = static_cast<InstrumentExportTarget> (kind);
    std::vector<ExportItem> items { makeExportItem (s) };
    Page page (this);

    // The preview edits its own copy of the sample; every mapping it settles
    // on comes back to the Session through these callbacks.
    const auto setMapping = [page] (size_t, const SampleMapping& mapping)
    {
        if (page != nullptr)
            page->session->setSampleMapping (mapping);
    };
    const auto playback = [page] (int type)
    {
        // Binding the command first lets one helper serve play, stop and note-off; each call hands
        // back a callback without arguments that sends just that command.
        return [page, type]
        {
            if (page != nullptr)
                page->session->requestPlayback (type);
        };
    };

    // The preview publishes into the sample as it opens. Left without its
    // export, or through an export that writes nothing, it must not leave
    // that behind as the person's own mapping: the sample gets back what it
    // held before, or what a Nord "Apply Mapping" settled on since.
    auto kept = std::make_shared<SampleState> (s);
    // The lambdas share one SampleState through the shared_ptr, so when onMappingApplied
    // overwrites it, both this one and the export path see the newer state.
    const auto putBack = [page, kept]
    {
        if (page != nullptr)
            page->session->restoreMappingAndEnvelope (*kept);
    };
    const auto exportAfterwards = [page, kind, kept]
    {
        if (page == nullptr)
            return;
        // Must be set before the chooser call: with no file open, chooseExportTarget goes directly
        // to exportCurrentSample, which reads it at once.
        page->keptForExport = kept;
        page->chooseExportTarget (kind);
    };

    try
    {
        if (target == nordProjectTarget)
        {
            auto preview = std::make_unique<NordMappingPreview> (std::move (items), std::filesystem::path());
            preview->onMappingChanged = setMapping;
            preview->onPlaySample = [play = playback (TransportCommand::togglePlay)] (size_t) { play(); };
            preview->onStop = playback (TransportCommand::stop);
            preview->onExport = exportAfterwards;
            preview->onMappingApplied = [page, kept] (std::vector<size_t> applied)
            {
                // An empty list means nothing was applied, so the state from before the preview
                // stays the one to return to.
                if (page != nullptr && ! applied.empty())
                    *kept = page->session->snapshot();
            };
            preview->onDismissed = putBack;
            // Publishing comes after the callbacks are set, otherwise the first mappings would
            // have nowhere to go. It also comes after the snapshot in kept, which therefore holds
            // the sample as it was before.
            preview->publishMappings();
            NordMappingPreview::launch (std::move (preview));
            return;
        }

        auto preview = makeVelocityPreview (std::move (items), target);
        preview->onMappingChanged = setMapping;
        preview->onPlaySample = [play = playback (TransportCommand::togglePlay)] (size_t) { play(); };
        preview->onStop = playback (TransportCommand::stop);
        preview->onAudition = [page] (size_t, int note, int velocity, InstrumentEnvelope envelope)
        {
            if (page == nullptr)
                return;
            // The root is read from the session at the moment of the audition, because the mapping
            // may have changed since the preview opened. Without a mapping there is no root, and
            // no note is played.
            const auto current = page->session->snapshot();
            if (current.mapping.has_value())
                page->session->auditionNote (note, current.mapping->root, velocity, envelope);
        };
        preview->onStopAudition = playback (TransportCommand::noteOff);
        preview->onEnvelope = [page] (InstrumentEnvelope envelope)
        {
            if (page != nullptr)
                page->session->setEnvelope (envelope);
        };
        if (target == decentSamplerTarget)
            preview->onDecentTemplate = [page] (DecentTemplate design)
            {
                // Stored on the page because the design is needed only later, when
                // exportCurrentSample makes the request after a target has been chosen.
                if (page != nullptr)
                    page->designTemplate = std::move (design);
            };
        preview->onExport = exportAfterwards;
        preview->onDismissed = putBack;
        preview->publishMappings();
        launchPreviewDialog (mappingPreviewTitle (target), std::move (preview));
    }
    catch (const std::exception& e)
    {
        // A sample whose file cannot be read any more gets no preview.
        showPreviewFailure (target, juce::String::fromUTF8 (e.what()));
    }
}

void MainComponent::chooseExportTarget (int kind)
{
    const auto s = session->snapshot();
    if (s.file == nullptr)
    {
        // An empty target takes the cancel path, so the kept state is still used up and handed
        // back to the session rather than left waiting for the next export.
        exportCurrentSample (kind, {});
        return;
    }

    const juce::String extension (filerules::instrumentFileExtension (kind));
    // Choosing and cancelling both end in exportCurrentSample; a cancel passes an empty file,
    // which restores the kept mapping and envelope.
    launchChooser (std::make_unique<juce::FileChooser> ("Export current sample",
                                                        filerules::instrumentExportProposal (s, kind),
                                                        "*" + extension, true),
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                   [this, kind] (const juce::File& target) { exportCurrentSample (kind, target); },
                   [this, kind] { exportCurrentSample (kind, {}); });
}

void MainComponent::exportCurrentSample (int kind, const juce::File& target)
{
    std::optional<SampleState> kept;
    // The exchange empties the member while its value is copied out. Each kept state thus serves
    // one export only, and a later export cannot restore an older sample's mapping.
    if (keptForExport != nullptr)
        kept = *std::exchange (keptForExport, nullptr);

    if (target == juce::File())
    {
        // Nothing will be written, so what the preview published is undone here.
        if (kept.has_value())
            session->restoreMappingAndEnvelope (*kept);
        return;
    }

    // Whatever was typed, the file gets the format's own extension; the
    // exporter refuses an existing file, so nothing is ever replaced.
    const auto file = target.withFileExtension (filerules::instrumentFileExtension (kind));
    // The kept state goes along with the request, because the outcome of the export is not known
    // here. It is empty when no preview led to this call.
    session->requestExport (static_cast<InstrumentExportTarget> (kind), filerules::toPath (file), {}, designTemplate,
                            kept);
}
} // namespace quillmere
