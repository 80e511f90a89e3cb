/*
 * Shows how each sample of a Nord export lies on the keyboard, lets the person change it and holds
 * the export back until the mapping passes its checks. The constructor works out one mapping per
 * sample and builds a row for each; the rows, the keyboard and the summary then present the same
 * list. A key distribution first becomes a proposal, which is displayed but not published until it
 * is applied, while other edits go to the owner through onMappingChanged. Items, mappings, lengths
 * and itemIndices run parallel by row, so removal and undo change them together and then rebuild
 * the rows.
 */
#include "mapping/ui/NordMappingPreview.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/AudioReader.h"
#include "export/NordZoneMappings.h"
#include "export/SourceMapping.h"
#include "look/KeyListenerTree.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/ui/PreviewText.h"
#include "mapping/NoteNames.h"
#include "mapping/ui/NordPreviewKeyboard.h"
#include "mapping/ui/NordPreviewRow.h"
#include "mapping/ui/PreviewDialogWindow.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <system_error>

namespace quillmere
{
namespace
{
// The positions in resized and paint are fixed pixels chosen for this size, so a change here means
// going through both.
constexpr int dialogWidth = 1480;
constexpr int dialogHeight = 900;
// Narrower than the 1428 pixel viewport, which leaves 23 pixels beside the rows for the vertical
// scroll bar.
constexpr int rowWidth = 1405;
constexpr int rowHeight = 40;
// Shows 312 / 40 = 7.8 rows, so with eight or more samples the last visible row is cut and the
// list scrolls.
constexpr int rowAreaHeight = 312;
// paint draws one pixel per column from x = 46, so 240 columns end at 285, just left of the sample
// details at 300.
constexpr size_t waveformColumns = 240;
constexpr size_t undoLimit = 32;

const juce::Colour warningText { 0xFFFFAD62u };
const juce::Colour checkWarning { 0xFFFFB063u };

juce::String noteName (int note) { return juce::String (formatNoteName (note, 1)); }

juce::String fileNameOf (const std::filesystem::path& path)
{
    // Goes through UTF-8 so that names with characters outside the local code page stay intact.
    return juce::String::fromUTF8 (path.filename().u8string().c_str());
}

void showWarning (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

// Returns the first zone whose path or bare file name equals that of the sample, or null. The file
// name alone is enough, so a zone is still found when its folder differs. The pointer leads into
// `zones`, which must outlive it.
const NordZoneMapping* matchingZone (const std::vector<NordZoneMapping>& zones, const std::filesystem::path& media)
{
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical (media, error);
    // If the path cannot be resolved, the path as given is compared instead, and no exception is
    // thrown.
    if (error)
        canonical = media;
    for (const auto& zone : zones)
        if (zone.mediaPath == canonical || zone.mediaPath.filename() == media.filename())
            return &zone;
    return nullptr;
}

// Prefers audio already in memory and opens the file only without it. 88200 frames at 44100 Hz
// give 2.0 seconds; an unreadable file or a sample rate that is not positive gives 0.
double lengthInSeconds (const ExportItem& item)
{
    if (item.state.file != nullptr && item.state.file->audio != nullptr)
    {
        const auto& audio = *item.state.file->audio;
        return audio.sampleRate > 0.0 ? static_cast<double> (audio.frameCount()) / audio.sampleRate : 0.0;
    }
    const auto reader = createAudioReader (item.media);
    // Written as a negated comparison so that a NaN rate is turned away too.
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        return 0.0;
    return static_cast<double> (reader->lengthInSamples) / reader->sampleRate;
}

void describe (juce::ComboBox& box, const juce::String& name, const juce::String& tooltip)
{
    box.setName (name);
    // The title is the name that accessibility clients such as screen readers get.
    box.setTitle (name);
    box.setTooltip (tooltip);
}
}

//==============================================================================
NordMappingPreview::NordMappingPreview (std::vector<ExportItem> itemsIn, const std::filesystem::path& existingProject)
    : items (std::move (itemsIn))
{
    itemIndices.resize (items.size());
    // Each row starts with its own position as index. After removals the list keeps the owner's
    // numbering: dropping row 1 of three leaves 0 and 2, so the callbacks for the second row still
    // name item 2.
    std::iota (itemIndices.begin(), itemIndices.end(), size_t { 0 });
    // True only if every item brings both a mapping and a group id; a single item without them
    // makes the whole export count as not imported. It decides the starting mode, the base
    // mappings and how checkNordMapping judges the keys.
    importedMapping = std::all_of (items.begin(), items.end(), [] (const ExportItem& item)
                                   { return item.state.mapping.has_value() && ! item.state.sampleGroupId.empty(); });

    std::vector<NordZoneMapping> zones;
    if (! existingProject.empty())
        zones = readNordZoneMappings (existingProject);

    for (const auto& item : items)
    {
        // The base is what resetMapping returns to. Later sources replace earlier ones as a whole:
        // first the sample's own mapping with its loop state, then a matching zone of the existing
        // project, then the item's mapping if the set is imported.
        auto base = readSourceMapping (item.media);
        base.loopOn = item.state.hasLoop || item.state.candidateInUse;
        if (const auto* zone = matchingZone (zones, item.media))
            base = zone->mapping;
        if (importedMapping && item.state.mapping)
            base = *item.state.mapping;
        baseMappings.push_back (base);
        // An item's own mapping is shown even when the set is not imported, but then the base
        // stays different, so a reset discards it.
        mappings.push_back (item.state.mapping ? *item.state.mapping : base);
        lengths.push_back (lengthInSeconds (item));
    }
    // Fills only the working list. The base list stays unfilled, which is why resetMapping repeats
    // this call.
    fillMissingKeyRanges (mappings);

    setLookAndFeel (&look);

    keyboard = std::make_unique<Keyboard> (*this);
    addAndMakeVisible (*keyboard);
    // The false keeps ownership of rowContainer here, as it is a member and must not be deleted by
    // the viewport.
    viewport.setViewedComponent (&rowContainer, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    describe (modeBox, "Key distribution mode",
              "One-shot assigns one trigger key per sample. Pitched spreads zones between root keys.");
    modeBox.addItem ("One-shot - one key each", 1);
    modeBox.addItem ("Pitched - spread zones", 2);
    // Set before onChange is assigned and without notification, so no handler runs while the rows
    // do not exist yet.
    modeBox.setSelectedId (importedMapping ? 2 : 1, juce::dontSendNotification);
    modeBox.onChange = [this] { modeChanged(); };

    describe (startKeyBox, "Distribute starting key",
              "First trigger key for one-shots; first missing root key for pitched samples.");
    // Ids are the note plus one, as a combo box keeps id 0 for "nothing selected". The default id
    // 37 is note 36, and previewClicked subtracts the one again.
    for (int note = 0; note < 128; ++note)
        startKeyBox.addItem ("Start " + noteName (note), note + 1);
    startKeyBox.setSelectedId (37, juce::dontSendNotification);
    startKeyBox.onChange = [this] { distributionSettingsChanged(); };

    describe (spacingBox, "Keys per sample", "Distance in semitones between assigned keys.");
    // Here the id is the spacing itself, so previewClicked can pass it on unchanged.
    for (int n : { 1, 2, 3, 6, 12 })
        spacingBox.addItem ("Every " + juce::String (n) + (n == 1 ? " key" : " keys"), n);
    spacingBox.setSelectedId (1, juce::dontSendNotification);
    spacingBox.onChange = [this] { distributionSettingsChanged(); };

    describe (levelBox, "Apply Nord Level", {});
    // The ids are steps, not decibels; applyLevelToAll has nordLevelOfStep turn them into a level.
    levelBox.addItem ("0 dB", 1);
    levelBox.addItem ("+3 dB", 2);
    levelBox.addItem ("+6 dB", 3);
    levelBox.addItem ("+9 dB", 4);
    levelBox.setSelectedId (1, juce::dontSendNotification);

    distributeRangesButton.setTooltip ("Keep root notes and the outer limits; divide ranges halfway between neighbouring roots.");
    removeButton.setTooltip ("Remove the selected sample from this export only. Undo restores it; Multisamples keeps the original.");
    applyMappingButton.getProperties().set (brumeui::LookRole::primary, true);
    exportButton.getProperties().set (brumeui::LookRole::primary, true);
    applyMappingButton.setEnabled (false);
    undoButton.setEnabled (false);
    removeButton.setEnabled (! items.empty());

    previewButton.onClick = [this] { previewClicked(); };
    applyMappingButton.onClick = [this] { applyMappingClicked(); };
    // Asks before every reset, whereas Apply Mapping asks only when edited keys would change.
    resetMappingButton.onClick = [this] { confirmReplaceMapping ([this] { resetMapping(); }); };
    findGapsButton.onClick = [this] { keyboard->repaint(); repaint(); };
    distributeRangesButton.onClick = [this] { distributeKeyRangesClicked(); };
    removeButton.onClick = [this] { askRemoveRow (selectedRow); };
    undoButton.onClick = [this] { undo(); };
    applyToAllButton.onClick = [this] { applyLevelToAll(); };
    exportButton.onClick = [this] { requestExport(); };

    for (auto* c : std::initializer_list<juce::Component*> { &modeBox, &startKeyBox, &spacingBox, &previewButton,
                                                            &applyMappingButton, &resetMappingButton, &findGapsButton,
                                                            &distributeRangesButton, &removeButton, &undoButton,
                                                            &levelBox, &applyToAllButton, &exportButton })
        addAndMakeVisible (c);

    // The rows come after the mode box: their root boxes are named by the mode.
    for (size_t i = 0; i < items.size(); ++i)
    {
        rows.push_back (std::make_unique<Row> (*this, i));
        rowContainer.addAndMakeVisible (*rows.back());
    }

    setWantsKeyboardFocus (true);
    // Lets the window see key presses while a child has the focus. It covers the children that
    // exist now, so rebuildRows has to register its new rows itself.
    addKeyListenerToChildren (*this, *this);

    setSize (dialogWidth, dialogHeight);
    // Does nothing for an empty list, which leaves the waveform empty and no sample details drawn.
    selectRow (0);
    updateExportButton();
    // The timer only watches for a released space bar; see timerCallback.
    startTimerHz (30);
}

NordMappingPreview::~NordMappingPreview()
{
    // The timer and the sound stop first, before anything the callbacks could touch is taken
    // apart.
    stopTimer();
    if (onStop)
        onStop();
    // An accepted export is not a dismissal: requestExport sets the flag before it closes the
    // dialog, so the owner hears of one outcome and not both.
    if (! exportAccepted && onDismissed)
        onDismissed();
    removeKeyListenerFromChildren (*this, *this);
    // The look is a member, so it has to be detached before it is destroyed; the viewport likewise
    // lets go of rowContainer below.
    setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
}

void NordMappingPreview::launch (std::unique_ptr<NordMappingPreview> preview)
{
    launchPreviewDialog ("Nord Export - Mapping Preview", std::move (preview));
}

//==============================================================================
bool NordMappingPreview::oneShotMode() const
{
    return modeBox.getSelectedId() == 1;
}

// A candidate loop in use counts as a loop, just as it does when the base mapping is built. A row
// outside the list has none.
bool NordMappingPreview::sampleHasLoop (size_t row) const
{
    return row < items.size() && (items[row].state.hasLoop || items[row].state.candidateInUse);
}

// Reads the applied mappings and not the proposal, so callers ask for it only when no proposal is
// pending.
bool NordMappingPreview::loopsWithoutPoints() const
{
    for (size_t i = 0; i < mappings.size(); ++i)
        if (mappings[i].loopOn && ! sampleHasLoop (i))
            return true;
    return false;
}

void NordMappingPreview::publishMappings()
{
    if (! onMappingChanged)
        return;
    for (size_t i = 0; i < mappings.size(); ++i)
        onMappingChanged (itemIndices[i], mappings[i]);
}

// Called after the mapping of one row has changed. While a proposal is pending the owner is told
// nothing, because those keys may still be dropped; the display is refreshed in either case.
void NordMappingPreview::rowChanged (size_t row)
{
    if (! proposal && onMappingChanged && row < mappings.size())
        onMappingChanged (itemIndices[row], mappings[row]);
    if (row < rows.size())
        rows[row]->refresh();
    updateExportButton();
    keyboard->repaint();
    repaint();
}

void NordMappingPreview::refreshAfterModelChange()
{
    for (auto& row : rows)
        row->refresh();
    updateExportButton();
    keyboard->repaint();
    repaint();
}

void NordMappingPreview::updateExportButton()
{
    exportButton.setEnabled (isExportReady());
}

// Blocks on a pending proposal, an empty list, an unreadable root text, a bad range, an overlap, a
// missing key or a loop without points. Gaps do not block; paint only points them out.
bool NordMappingPreview::isExportReady() const
{
    if (proposal || items.empty())
        return false;
    // The flag vectors are read by row index, so the shown mappings must have one entry for each
    // item.
    const auto checks = checkNordMapping (shownMappings(), importedMapping);
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i < rows.size() && ! rows[i]->rootTextIsValid())
            return false;
        if (checks.invalidRanges[i] || checks.overlaps[i] || checks.missingKeys[i])
            return false;
    }
    return ! loopsWithoutPoints();
}

//==============================================================================
void NordMappingPreview::dropProposal()
{
    proposal.reset();
    applyMappingButton.setEnabled (false);
}

// A proposal was worked out for the old mode, so it is dropped rather than left to be applied
// under the new one. The rows refresh because their root boxes are named by the mode.
void NordMappingPreview::modeChanged()
{
    dropProposal();
    refreshAfterModelChange();
}

void NordMappingPreview::distributionSettingsChanged()
{
    // Without a proposal the start key and spacing affect nothing on screen; they are read at the
    // next preview.
    if (proposal)
        modeChanged();
}

// Works from the applied mappings and not from an earlier proposal, so repeated previews do not
// build on each other. If no distribution is possible it returns false and leaves any earlier
// proposal standing.
bool NordMappingPreview::previewDistribution (bool oneShot, int startKey, int spacing)
{
    auto result = distributeKeys (mappings, oneShot, startKey, spacing);
    if (! result)
        return false;
    proposal = std::move (*result);
    for (auto& row : rows)
        row->refresh();
    applyMappingButton.setEnabled (true);
    exportButton.setEnabled (false);
    keyboard->repaint();
    repaint();
    return true;
}

void NordMappingPreview::previewClicked()
{
    if (! previewDistribution (oneShotMode(), startKeyBox.getSelectedId() - 1, spacingBox.getSelectedId()))
        showWarning ("Cannot distribute keys",
                     "The chosen start key and spacing exceed the 88-key keyboard, or a root key is outside its range.");
}

void NordMappingPreview::applyMappingClicked()
{
    if (! proposal)
        return;
    // Asks only if a hand-edited sample would get another root or range. An edited row at 58 to 62
    // with root 60 that is proposed the same three values raises no question, and neither does a
    // change to an unedited row.
    bool replacesEdits = false;
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        const auto& now = mappings[i];
        const auto& next = (*proposal)[i];
        replacesEdits = replacesEdits
                     || (now.edited && (now.root != next.root || now.lowKey != next.lowKey || now.highKey != next.highKey));
    }
    if (replacesEdits)
        confirmReplaceMapping ([this] { applyProposal(); });
    else
        applyProposal();
}

void NordMappingPreview::applyProposal()
{
    // Checked again because the answer to the question arrives later, when the proposal may
    // already be gone.
    if (! proposal)
        return;
    // Moving the list out leaves the optional engaged, so dropProposal must follow; otherwise the
    // emptied proposal would still count as pending.
    mappings = std::move (*proposal);
    dropProposal();
    publishAndRefreshAll();
    // Comes after the separate onMappingChanged calls, so the owner already has the new mappings
    // when it hears that they were applied.
    if (onMappingApplied)
        onMappingApplied (itemIndices);
}

void NordMappingPreview::resetMapping()
{
    dropProposal();
    // Copies the base, so that it stays available for further resets.
    mappings = baseMappings;
    fillMissingKeyRanges (mappings);
    publishAndRefreshAll();
}

void NordMappingPreview::publishAndRefreshAll()
{
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        if (onMappingChanged)
            onMappingChanged (itemIndices[i], mappings[i]);
        if (i < rows.size())
            rows[i]->refresh();
    }
    updateExportButton();
    keyboard->repaint();
    repaint();
}

void NordMappingPreview::confirmReplaceMapping (std::function<void()> action)
{
    // The window can be closed while the question is open. The safe pointer then turns null and
    // the action, which captures the window, is not run.
    juce::Component::SafePointer<NordMappingPreview> safe (this);
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Replace edited mapping?")
                                      .withMessage ("This action replaces mapping edits in the preview.")
                                      .withButton ("Replace mapping")
                                      .withButton ("Cancel"),
                                  [safe, action = std::move (action)] (int result)
                                  {
                                      // Result 1 is the first button, "Replace mapping"; every
                                      // other way out changes nothing.
                                      if (result == 1 && safe != nullptr)
                                          action();
                                  });
}

bool NordMappingPreview::distributeKeyRanges()
{
    // Worked out before anything is touched, so a refusal adds no undo step and keeps the
    // proposal.
    auto result = distributeKeyRangesBetweenRoots (mappings);
    if (! result)
        return false;
    pushUndo();
    // The proposal must go before the loop below, since rowChanged publishes nothing while one is
    // pending.
    dropProposal();
    // Silent, so that modeChanged does not run in the middle of the change.
    modeBox.setSelectedId (2, juce::dontSendNotification);
    mappings = std::move (*result);
    for (size_t i = 0; i < mappings.size(); ++i)
        rowChanged (i);
    return true;
}

void NordMappingPreview::distributeKeyRangesClicked()
{
    if (! distributeKeyRanges())
        showWarning ("Cannot distribute key ranges",
                     "Choose a root for every sample and remove duplicate roots from this export first. "
                     "Original samples remain in Multisamples.");
}

void NordMappingPreview::applyLevelToAll()
{
    const auto level = nordLevelOfStep (levelBox.getSelectedId());
    auto& shown = shownMappings();
    for (size_t i = 0; i < shown.size(); ++i)
    {
        shown[i].level = level;
        // The edited mark is what applyMappingClicked looks at before it replaces keys without a
        // question.
        shown[i].edited = true;
        rowChanged (i);
    }
}

//==============================================================================
void NordMappingPreview::askRemoveRow (size_t row)
{
    // The flag keeps a second question from opening while the first is unanswered, for example
    // after pressing Delete twice.
    if (removalPending || row >= items.size())
        return;
    removalPending = true;
    // Kept beside the row number so that the answer can be matched to the same sample even if the
    // rows have moved.
    const auto itemIndex = itemIndices[row];
    const auto& item = items[row];
    const auto name = item.state.name.empty() ? fileNameOf (item.media) : juce::String::fromUTF8 (item.state.name.c_str());

    juce::Component::SafePointer<NordMappingPreview> safe (this);
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Remove sample from export?")
                                      .withMessage ("Remove \"" + name + "\" from this export?\n\n"
                                                    "The sample stays in Multisamples. You can undo this removal.")
                                      .withButton ("Remove from Export")
                                      .withButton ("Cancel"),
                                  [safe, row, itemIndex] (int result)
                                  {
                                      if (safe != nullptr)
                                          safe->removalAnswered (result, row, itemIndex);
                                  });
}

void NordMappingPreview::removalAnswered (int result, size_t row, size_t itemIndex)
{
    // Cleared for every answer, Cancel included, or no further removal could be asked for.
    removalPending = false;
    // Row 2 may hold another sample by now; the removal goes ahead only if the owner's index at
    // that row is still the one asked about.
    if (result == 1 && row < rows.size() && itemIndices[row] == itemIndex)
        removeRow (row);
}

void NordMappingPreview::removeRow (size_t row)
{
    if (row >= items.size())
        return;
    // Has to come before the erasing, because the snapshot copies the lists as they stand.
    pushUndo();
    if (onStop)
        onStop();
    // The proposal still has an entry for the removed row and would no longer line up with the
    // others.
    dropProposal();
    const auto at = static_cast<std::ptrdiff_t> (row);
    // The same position leaves all five lists. Erasing from one alone would pair later rows with
    // the wrong sample.
    items.erase (items.begin() + at);
    baseMappings.erase (baseMappings.begin() + at);
    mappings.erase (mappings.begin() + at);
    lengths.erase (lengths.begin() + at);
    itemIndices.erase (itemIndices.begin() + at);
    // The selection moves to the sample that takes the removed place, or to the new last one:
    // removing row 4 of five gives min (4, 3) = 3.
    selectedRow = items.empty() ? 0 : std::min (row, items.size() - 1);
    rebuildRows();
}

void NordMappingPreview::rebuildRows()
{
    // Each row is built with its index, so after a removal or an undo all are made anew instead of
    // being renumbered.
    rows.clear();
    for (size_t i = 0; i < items.size(); ++i)
    {
        rows.push_back (std::make_unique<Row> (*this, i));
        rowContainer.addAndMakeVisible (*rows.back());
        // The constructor registered only the rows of that time; without this, keys pressed inside
        // a new row would not reach the window.
        addKeyListenerToTree (*rows.back(), *this);
    }
    // Gives the new rows their bounds and fits the container's height to their number.
    resized();
    waveform.clear();
    removeButton.setEnabled (! items.empty());
    if (! items.empty())
        selectRow (std::min (selectedRow, items.size() - 1));
    updateExportButton();
    keyboard->repaint();
    repaint();
}

void NordMappingPreview::pushUndo()
{
    // The stack keeps the latest 32 states; a further one pushes out the oldest.
    if (undoStack.size() >= undoLimit)
        undoStack.erase (undoStack.begin());
    undoStack.push_back ({ items, baseMappings, mappings, lengths, itemIndices, selectedRow });
    undoButton.setEnabled (true);
}

void NordMappingPreview::undo()
{
    if (undoStack.empty())
        return;
    if (onStop)
        onStop();
    // Moved out before pop_back, which destroys the last element.
    auto snapshot = std::move (undoStack.back());
    undoStack.pop_back();
    items = std::move (snapshot.items);
    baseMappings = std::move (snapshot.baseMappings);
    mappings = std::move (snapshot.mappings);
    lengths = std::move (snapshot.lengths);
    itemIndices = std::move (snapshot.itemIndices);
    selectedRow = snapshot.selectedRow;
    // A proposal made after the snapshot may have a different number of rows than the restored
    // lists.
    dropProposal();
    undoButton.setEnabled (! undoStack.empty());
    rebuildRows();
    // The owner may have been given newer mappings since the snapshot, so every restored row is
    // sent again under its original index.
    publishMappings();
}

//==============================================================================
void NordMappingPreview::requestExport()
{
    // Checked again here, so the rule holds even if the button state is out of date.
    if (! isExportReady())
        return;
    // Copied to locals because closing the dialog can destroy this object, and the calls below
    // must not read its members.
    auto exportAll = onExport;
    auto exportSamples = onExportSamples;
    auto indices = itemIndices;
    exportAccepted = true;

    // The window goes first: the owner's export must not run under a modal
    // dialog that still shows the old mapping.
    closeEnclosingDialog (*this);

    // onExportSamples takes precedence, as it receives the indices of the remaining rows; onExport
    // carries no such list. Both run later from the message loop.
    if (exportSamples)
        juce::MessageManager::callAsync ([exportSamples, indices] { exportSamples (indices); });
    else if (exportAll)
        juce::MessageManager::callAsync ([exportAll] { exportAll(); });
}

//==============================================================================
void NordMappingPreview::selectRow (size_t row)
{
    // An invalid row changes nothing, so the old selection and its waveform stay.
    if (row >= items.size())
        return;
    selectedRow = row;
    removeButton.setEnabled (true);
    loadWaveform (row);
    for (auto& r : rows)
        r->repaint();
    keyboard->repaint();
    repaint();
}

void NordMappingPreview::loadWaveform (size_t row)
{
    // Starts as a flat line, which also remains when there is no audio to read. An empty vector
    // instead makes paint show a text.
    waveform.assign (waveformColumns, 0.0f);
    try
    {
        const auto& item = items[row];
        std::shared_ptr<const velmorance::AudioAsset> audio;
        if (item.state.file != nullptr && item.state.file->audio != nullptr)
            audio = item.state.file->audio;
        else if (const auto loaded = loadAudioFile (item.media))
            audio = loaded->audio;
        if (audio == nullptr || audio->channels.empty())
            return;

        // Only the first channel is drawn, also for stereo samples.
        const auto& channel = audio->channels.front();
        const auto frames = static_cast<int64_t> (channel.size());
        for (size_t c = 0; c < waveformColumns; ++c)
        {
            // Column c covers the frames from c / 240 to (c + 1) / 240 of the sample. With 48000
            // frames that is about 200 per column; the step is 200 / 32 = 6, so some 34 values are
            // read and the peak is an estimate. With fewer than 240 frames some columns are empty
            // and stay 0.
            const auto start = static_cast<int64_t> (static_cast<double> (frames) * (static_cast<double> (c) / waveformColumns));
            const auto end = static_cast<int64_t> (static_cast<double> (c + 1) / waveformColumns * static_cast<double> (frames));
            const auto step = std::max<int64_t> (1, (end - start) / 32);
            float peak = 0.0f;
            for (auto i = start; i < end; i += step)
                peak = std::max (peak, std::abs (channel[static_cast<size_t> (i)]));
            waveform[c] = peak;
        }
    }
    catch (...)
    {
        // A sample that fails to load must not stop the selection; the cleared waveform lets paint
        // show its text.
        waveform.clear();
    }
}

//==============================================================================
bool NordMappingPreview::keyPressed (const juce::KeyPress& key)
{
    return keyPressed (key, this);
}

// Receives keys from the window itself and from its children. Returning false leaves a key to the
// control it came from, and true marks it as used.
bool NordMappingPreview::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    const bool fromTextField = isWithinComponentOf<juce::TextEditor> (origin);
    // Text fields and combo boxes keep Delete, undo and the arrow keys for themselves; for the
    // space bar only text fields do, so it plays the sample from a combo box as well.
    const bool fromEditor = fromTextField || isWithinComponentOf<juce::ComboBox> (origin);
    const auto mods = key.getModifiers();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        if (fromEditor)
            return false;
        juce::Component::SafePointer<NordMappingPreview> safe (this);
        // The question opens after this key press has been dealt with. The row is captured now, so
        // a later change of selection does not redirect it.
        juce::MessageManager::callAsync ([safe, row = selectedRow]
                                         {
                                             if (safe != nullptr)
                                                 safe->askRemoveRow (row);
                                         });
        return true;
    }
    if ((code == 'Z' || code == 'z') && mods.isCtrlDown())
    {
        if (fromEditor)
            return false;
        undo();
        return true;
    }
    if ((code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) && plain)
    {
        if (fromEditor)
            return false;
        if (! items.empty())
        {
            const bool up = code == juce::KeyPress::upKey;
            // Stops at both ends. The zero test comes first because the unsigned row would wrap
            // round if 1 were taken from 0.
            const auto next = up ? (selectedRow == 0 ? 0 : selectedRow - 1) : std::min (selectedRow + 1, items.size() - 1);
            selectRow (next);
        }
        grabKeyboardFocus();
        return true;
    }
    if (code == juce::KeyPress::spaceKey && plain)
    {
        if (fromTextField)
            return false;
        // A held key repeats its press; the flag lets only the first one start the sample, while
        // the repeats are still consumed.
        if (! spaceHeld)
        {
            spaceHeld = true;
            // The owner gets its own item index, not the row number, as the two differ after a
            // removal.
            if (onPlaySample && selectedRow < items.size())
                onPlaySample (itemIndices[selectedRow]);
            grabKeyboardFocus();
        }
        return true;
    }
    return false;
}

bool NordMappingPreview::keyStateChanged (bool isKeyDown)
{
    return keyStateChanged (isKeyDown, this);
}

bool NordMappingPreview::keyStateChanged (bool isKeyDown, juce::Component*)
{
    if (! isKeyDown || ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;
    // Only observes the key state, so other listeners still get the event.
    return false;
}

void NordMappingPreview::timerCallback()
{
    // A release can go unnoticed here when another window has the focus. Without this poll the
    // flag would stay set and block the next playback.
    if (spaceHeld && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;
}

//==============================================================================
void NordMappingPreview::resized()
{
    modeBox.setBounds (36, 111, 210, 32);
    startKeyBox.setBounds (255, 111, 110, 32);
    spacingBox.setBounds (375, 111, 120, 32);
    previewButton.setBounds (505, 110, 157, 34);
    applyMappingButton.setBounds (672, 110, 145, 34);
    resetMappingButton.setBounds (36, 152, 125, 32);
    findGapsButton.setBounds (171, 152, 155, 32);
    distributeRangesButton.setBounds (336, 152, 180, 32);
    removeButton.setBounds (526, 152, 170, 32);
    undoButton.setBounds (706, 152, 75, 32);
    levelBox.setBounds (1018, 153, 138, 32);
    applyToAllButton.setBounds (1166, 152, 270, 34);
    viewport.setBounds (26, 233, 1428, rowAreaHeight);
    // Five rows need only 200 pixels, so the container is held at 312 to fill the viewport; ten
    // rows make it 400 and the list scrolls.
    rowContainer.setSize (rowWidth, std::max (rowHeight * static_cast<int> (rows.size()), rowAreaHeight));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowHeight * static_cast<int> (i), rowWidth, rowHeight);
    keyboard->setBounds (28, 595, 1424, 126);
    exportButton.setBounds (1096, 750, 350, 53);
}

void NordMappingPreview::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    const bool oneShot = oneShotMode();

    paintTextLine (g, "Nord Export - Mapping Preview", { 26, 15, 760, 46 }, Palette::text, 29.0f);
    paintTextLine (g, importedMapping ? "Imported roots and MIDI ranges retained. Keyboard shows the 88-key window."
                                     : "Check and adjust the mapping before exporting to Nord Sample Editor.",
                  { 28, 59, 850, 25 }, Palette::textDim, 14.0f);
    paintTextLine (g, "Target: Nord Sample Editor (.nsmpproj)  |  Verified", { 990, 31, 465, 24 }, Palette::accent, 14.0f);

    const juce::Rectangle<float> controls (26.0f, 104.0f, 1428.0f, 86.0f);
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (controls, 5.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (controls, 5.0f, 1.0f);

    paintTextLine (g, "Apply to All: Nord Level", { 795, 154, 208, 27 }, Palette::textDim, 13.0f);
    if (proposal)
        paintTextLine (g, "PROPOSED - Apply Mapping to keep these keys", { 840, 111, 590, 30 }, Palette::accent, 13.0f);
    else
        paintTextLine (g, "Choose a mode, preview the keys, then apply the mapping.", { 840, 111, 590, 30 }, Palette::textDim, 13.0f);

    g.setColour (Palette::panel);
    g.fillRect (26, 198, 1428, 35);
    // The headings and their x positions are matched by index, and the loop below counts nine; a
    // new column has to be added in all three places. The third heading follows the mode.
    const char* headings[] = { "#", "Sample name / source file", oneShot ? "Trigger Key" : "Root Key", "Key Range Low",
                               "Key Range High", "Loop", "Nord Level", "Length", "Status" };
    const int headingX[] = { 42, 88, 447, 562, 672, 782, 856, 996, 1148 };
    for (size_t i = 0; i < 9; ++i)
        paintTextLine (g, headings[i], { headingX[i], 201, i == 1 ? 250 : 130, 30 }, Palette::textDim, 12.0f);

    paintTextLine (g, "Keyboard Preview  |  88 keys  |  Drag zone handles", { 30, 560, 720, 31 }, Palette::text, 19.0f);

    // Checks what is on display, so with a pending proposal the counts describe the proposed keys.
    const auto& shown = shownMappings();
    const auto checks = checkNordMapping (shown, importedMapping);
    const auto count = [] (const std::vector<bool>& flags) { return static_cast<int> (std::count (flags.begin(), flags.end(), true)); };
    const int gaps = count (checks.gaps);
    const int overlaps = count (checks.overlaps);
    const int missing = count (checks.missingKeys);
    const int invalid = count (checks.invalidRanges);
    // One-shot samples sit on single keys, so gaps between them are expected and not counted in
    // the text.
    const juce::String summary = (oneShot ? juce::String ("One-shot gaps allowed") : "Internal gaps " + juce::String (gaps))
                               + "   Overlaps " + juce::String (overlaps) + "   Missing keys " + juce::String (missing)
                               + "   Invalid ranges " + juce::String (invalid);
    // The same three faults that isExportReady refuses. Gaps colour the summary in pitched mode
    // but do not belong here.
    const bool blocking = overlaps > 0 || missing > 0 || invalid > 0;
    paintTextLine (g, summary, { 885, 566, 560, 25 }, blocking || (gaps > 0 && ! oneShot) ? checkWarning : Palette::textDim, 12.0f);

    g.setColour (Palette::outline);
    g.drawRoundedRectangle ({ 26.0f, 731.0f, 1055.0f, 133.0f }, 5.0f, 1.0f);
    paintTextLine (g, "Selected Sample", { 42, 743, 220, 25 }, Palette::text, 15.0f);

    if (selectedRow < items.size())
    {
        const auto& item = items[selectedRow];
        const auto& m = shown[selectedRow];
        paintTextLine (g, juce::String::fromUTF8 (item.state.name.c_str()) + ".wav", { 300, 754, 740, 27 }, Palette::text, 16.0f);
        paintTextLine (g, "Original: " + fileNameOf (item.media), { 300, 781, 740, 21 }, Palette::textDim, 12.0f);
        // Range ends outside the MIDI notes are shown as the nearest valid one, so 130 appears as
        // note 127; the mapping itself is not changed.
        const auto clampNote = [] (int note) { return noteName (std::clamp (note, 0, 127)); };
        // Without a known root a dash and "Choose key first" stand in for the root and range
        // values, which mean nothing yet.
        const juce::String details = juce::String (oneShot ? "Trigger: " : "Root: ") + (m.rootKnown ? noteName (m.root) : "-")
                                   + "    Range: " + (m.rootKnown ? clampNote (m.lowKey) + " - " + clampNote (m.highKey) : "Choose key first")
                                   + "    Loop: " + (m.loopOn ? "On" : "Off")
                                   + "    Nord Level: " + juce::String (m.level) + " dB";
        paintTextLine (g, details, { 300, 805, 750, 24 }, Palette::textDim, 13.0f);

        if (waveform.empty())
            paintTextLine (g, "Waveform available when the sample is open", { 46, 786, 235, 30 }, Palette::textDim, 11.0f);
        else
        {
            g.setColour (Palette::accent.withAlpha (0.8f));
            for (size_t c = 0; c < waveform.size(); ++c)
            {
                const auto x = 46.0f + static_cast<float> (c);
                const auto v = waveform[c];
                // Mirrors each peak around y = 813: a peak of 1.0 reaches from 779 to 847, and
                // silence leaves a line of no height.
                g.drawLine (x, 813.0f - 34.0f * v, x, 813.0f + 34.0f * v);
            }
        }
    }

    // Shows one message at most, with blocking faults ahead of gaps and loops last. The loop
    // message waits until no proposal is pending, as the loop check reads the applied mappings.
    const juce::Rectangle<int> footer (1098, 808, 350, 22);
    if (blocking)
        paintTextLine (g, "Resolve keys, ranges and overlaps before export.", footer, warningText, 12.0f);
    else if (gaps > 0 && ! oneShot)
        paintTextLine (g, "Check highlighted gaps before export.", footer, warningText, 12.0f);
    else if (! proposal && loopsWithoutPoints())
        paintTextLine (g, "Switch off Loop where a sample has no loop points.", footer, warningText, 12.0f);
}
}
