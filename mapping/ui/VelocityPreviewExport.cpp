/*
 * Decides whether the mapping may be exported and takes an accepted export to its end.
 * `refreshStatus` recomputes the issues and the ready state, and `requestExport` calls it first,
 * then either shows the review or reports the final mappings. With a design to choose, the export
 * pauses until the chooser calls back. `finishExport` closes the dialog and leaves the actual
 * export to the message loop.
 */
#include "mapping/ui/SoundFontVelocityPreview.h"

#include "mapping/MappingReview.h"
#include "mapping/ui/PreviewDialogWindow.h"

namespace quillmere
{
void SoundFontVelocityPreview::refreshStatus()
{
    // `issues` must be renewed first: the review below, the report and the painting all read it.
    // Read-only mode counts as ready whatever the review says.
    issues = validateSampleMapping (entries);
    const auto review = reviewMapping (entries, issues, yamahaRules);
    exportReady = readOnly || mappingExportReady (review, fieldsValid());

    // The button stays enabled when the export is blocked, because the click then opens the
    // review.
    exportButton.setEnabled (true);
    exportButton.setButtonText (exportReady ? exportButtonText : juce::String ("Review Mapping..."));
    exportButton.getProperties().set ("primary", exportReady);
    exportButton.setTooltip (exportReady ? "Continue with export"
                                         : "Export is blocked. Review the affected samples and repair their mapping.");
    // Setting a component property does not repaint by itself.
    exportButton.repaint();

    if (! readOnly)
        statusLabel.setText (juce::String::fromUTF8 (mappingStatusLine (review, exportReady).c_str()),
                             juce::dontSendNotification);
    repaintMap();
    repaint();
}

juce::String SoundFontVelocityPreview::buildReviewReport() const
{
    const auto review = reviewMapping (entries, issues, yamahaRules);
    return juce::String::fromUTF8 (mappingReviewReport (items, entries, issues, fieldsValid(), selectedEntry,
                                                        review.yamahaLimitExceeded).c_str());
}

void SoundFontVelocityPreview::requestExport()
{
    refreshStatus();

    if (! exportReady)
    {
        auto* alert = new juce::AlertWindow ("Review Mapping", "Resolve the mapping issues before exporting.",
                                             juce::MessageBoxIconType::WarningIcon, this);
        // Wide enough that a sample's line and its advice read as paragraphs.
        alert->setSize (640, 0);
        alert->addTextBlock (buildReviewReport());
        alert->addButton ("Back to Mapping", 1, juce::KeyPress (juce::KeyPress::escapeKey));
        // The alert deletes itself when dismissed, and this call does not wait for that.
        alert->enterModalState (true, nullptr, true);
        return;
    }

    if (onEnvelope)
        onEnvelope (InstrumentEnvelope { 0.0, 0.0, 1.0, 0.0 });

    if (! readOnly)
        for (auto& e : entries)
        {
            // The ranges are marked as set even where the user changed nothing, and each entry is
            // reported so that the listener gets the mapping exactly as accepted.
            e.mapping.keyRangeSet = true;
            e.mapping.velocityRangeSet = true;
            if (onMappingChanged)
                onMappingChanged (e.itemIndex, e.mapping);
        }

    if (decentMode && chooseDecentDesign)
    {
        juce::Component::SafePointer<SoundFontVelocityPreview> self (this);
        chooseDecentDesign (juce::String::fromUTF8 (decentInstrumentName (items).c_str()),
                            [self] (DecentTemplate design) {
                                if (self != nullptr)
                                    self->useDecentDesign (design);
                            });
        // The export goes on only from the chooser's callback, and only if the dialog still exists
        // then.
        return;
    }
    finishExport();
}

void SoundFontVelocityPreview::useDecentDesign (const DecentTemplate& design)
{
    if (onDecentTemplate)
        onDecentTemplate (design);
    finishExport();
}

void SoundFontVelocityPreview::finishExport()
{
    // The callbacks and indices are copied out first, since the members may die with the dialog.
    const auto exportAll = onExport;
    const auto exportSamples = onExportSamples;
    auto indices = collectExportItems();
    exportAccepted = true;

    // The window deletes itself, and this dialog with it, once its modal
    // state has ended: nothing below may touch the dialog.
    closeEnclosingDialog (*this);

    // `onExportSamples` takes precedence and gets the indices of the remaining entries; `onExport`
    // runs only when it is unset.
    if (exportSamples)
        juce::MessageManager::callAsync ([exportSamples, indices = std::move (indices)] { exportSamples (indices); });
    else if (exportAll)
        juce::MessageManager::callAsync (exportAll);
}

std::vector<size_t> SoundFontVelocityPreview::collectExportItems() const
{
    std::vector<size_t> indices;
    indices.reserve (entries.size());
    // One index per entry, in entry order, so removed samples are left out.
    for (const auto& e : entries)
        indices.push_back (e.itemIndex);
    return indices;
}
} // namespace quillmere
