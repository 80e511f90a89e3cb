#pragma once

#include "core/SampleState.h"
#include "look/BrumeLook.h"
#include "mapping/NordKeyDistribution.h"
#include "mapping/SampleMapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere
{
/** One undo step of the Nord preview: the whole model before a key-range
    distribution or a removal. */
struct NordUndoSnapshot
{
    std::vector<ExportItem> items;
    std::vector<SampleMapping> baseMappings;
    std::vector<SampleMapping> mappings;
    std::vector<double> lengths;
    std::vector<size_t> itemIndices;
    size_t selectedRow = 0;
};

/** The content of the "Nord Export - Mapping Preview" dialog: one row per
    sample with its trigger or root key, key range, loop, Nord level, length
    and status, an 88-key keyboard with the zones, controls that distribute
    keys, and the export button, enabled only while the mapping passes the
    checks.

    The dialog writes nothing. Every change of a row's working mapping goes to
    the owner through `onMappingChanged`; an accepted export closes the dialog
    window first and then posts `onExportSamples` (or `onExport`). A distribution
    is first shown as a proposal: while one is pending the rows, the keyboard
    and the checks show and edit it, nothing is published and export is off.

    Every vector of the model is index-aligned: entry i belongs to row i. All of
    it runs on the message thread. */
class NordMappingPreview final : public juce::Component,
                                 public juce::KeyListener,
                                 private juce::Timer
{
public:
    class Row;
    class Keyboard;

    /** Reads every sample's own mapping from its file (and from the zones of
        `existingProject` when that is not empty) and builds the dialog at
        1480 x 900. Throws std::runtime_error when a sample's file cannot be
        opened ("Cannot read source mapping.") or the project cannot be read. */
    NordMappingPreview (std::vector<ExportItem> items, const std::filesystem::path& existingProject);
    ~NordMappingPreview() override;

    NordMappingPreview (const NordMappingPreview&) = delete;
    NordMappingPreview& operator= (const NordMappingPreview&) = delete;

    /** Shows the dialog in its own modal window; the window owns it. Wire the
        callbacks and call publishMappings() first. */
    static void launch (std::unique_ptr<NordMappingPreview> preview);

    /** Tells the owner every row's working mapping, in row order. */
    void publishMappings();

    /** Shows a one-shot or pitched distribution from `startKey` every
        `spacing` keys as the pending proposal. False (nothing changes) when
        the keys do not fit the 88-key keyboard. */
    bool previewDistribution (bool oneShot, int startKey, int spacing);

    /** Keeps the roots and the outer limits and divides the key ranges halfway
        between neighbouring roots, as one undo step. False (nothing changes)
        for a row without root, two rows on one root, or no rows. */
    bool distributeKeyRanges();

    /** The export gate: no proposal, at least one row, every root text valid,
        no missing key, invalid range or overlap, and no loop switched on for a
        sample without loop points. Gaps do not block. */
    bool isExportReady() const;

    /** Gives every row the level of the "Apply Nord Level" box. */
    void applyLevelToAll();

    /** Closes the dialog window and posts the export callback, when the gate
        lets it through. */
    void requestExport();

    void undo();
    void selectRow (size_t row);

    /** Asks before removing the row's sample from this export. */
    void askRemoveRow (size_t row);

    // juce::Component
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;

    // juce::KeyListener: registered on every child, so the keys work whichever
    // control has the focus.
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    /** One row's working mapping changed: the owner's index of its sample. */
    std::function<void (size_t itemIndex, const SampleMapping&)> onMappingChanged;
    /** Export requested; used only when onExportSamples is empty. */
    std::function<void()> onExport;
    /** Export the samples still listed: the owner's indices, in row order. */
    std::function<void (std::vector<size_t> itemIndices)> onExportSamples;
    std::function<void (size_t itemIndex)> onPlaySample;
    std::function<void()> onStop;
    /** Called when "Apply Mapping" has published the applied mappings, with
        the owner's indices of the samples it published, in row order: what
        was applied stays when the dialog is dismissed afterwards. */
    std::function<void (std::vector<size_t> itemIndices)> onMappingApplied;
    /** Called by the destructor when the dialog goes without an accepted
        export (Escape, the close button): the owner takes back what the
        published mappings changed since the dialog opened or last applied. */
    std::function<void()> onDismissed;

private:
    friend struct NordMappingPreviewTestAccess;

    void timerCallback() override;

    /** The proposal while one is pending, else the working mappings. */
    std::vector<SampleMapping>& shownMappings() noexcept { return proposal ? *proposal : mappings; }
    const std::vector<SampleMapping>& shownMappings() const noexcept { return proposal ? *proposal : mappings; }
    bool oneShotMode() const;
    bool sampleHasLoop (size_t row) const;
    /** A working mapping loops a sample that has no loop points. */
    bool loopsWithoutPoints() const;

    void rowChanged (size_t row);
    void refreshAfterModelChange();
    void updateExportButton();
    void dropProposal();
    void modeChanged();
    void distributionSettingsChanged();
    void previewClicked();
    void applyMappingClicked();
    void applyProposal();
    void resetMapping();
    /** Publishes and refreshes every row, in row order, after the working
        mappings were replaced as a whole. */
    void publishAndRefreshAll();
    void distributeKeyRangesClicked();
    void confirmReplaceMapping (std::function<void()> action);
    void removalAnswered (int result, size_t row, size_t itemIndex);
    void removeRow (size_t row);
    void pushUndo();
    void rebuildRows();
    void loadWaveform (size_t row);


    std::vector<ExportItem> items;
    std::vector<size_t> itemIndices;
    std::vector<SampleMapping> baseMappings;
    std::vector<SampleMapping> mappings;
    std::optional<std::vector<SampleMapping>> proposal;
    std::vector<double> lengths;
    std::vector<float> waveform;
    size_t selectedRow = 0;
    bool importedMapping = false;
    std::vector<NordUndoSnapshot> undoStack;
    bool spaceHeld = false;
    bool removalPending = false;
    bool exportAccepted = false; // requestExport closed the window

    BrumeLook look;

    std::vector<std::unique_ptr<Row>> rows;
    juce::Component rowContainer;
    juce::Viewport viewport;
    std::unique_ptr<Keyboard> keyboard;

    juce::TextButton previewButton { "Preview Distribution" };
    juce::TextButton applyMappingButton { "Apply Mapping" };
    juce::TextButton resetMappingButton { "Reset Mapping" };
    juce::TextButton findGapsButton { "Find Gaps / Overlaps" };
    juce::TextButton distributeRangesButton { "Distribute Key Ranges" };
    juce::TextButton removeButton { "Remove from Export" };
    juce::TextButton undoButton { "Undo" };
    juce::TextButton applyToAllButton { "Apply to All" };
    juce::TextButton exportButton { "Export Nord Project (.nsmpproj)" };

    juce::ComboBox modeBox;
    juce::ComboBox startKeyBox;
    juce::ComboBox spacingBox;
    juce::ComboBox levelBox;
};
}
