/*
 * Builds a panel's controls and keeps them in step with the shared library, the role, the
 * selection and the idle state. updateControls derives the enabled states and changing texts from
 * these afresh, so code that alters one of them has to call it afterwards. Rows and Performance
 * numbers agree only while the list is collapsed, which is why changes of role or content collapse
 * it before selecting again.
 */
#include "library/ui/BrumeLibraryPanel.h"

#include "core/Session.h"
#include "library/ui/LibraryPanelText.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/ui/PreviewDialogWindow.h"
#include "mapping/ui/SoundFontVelocityPreview.h"

#include <algorithm>

namespace quillmere
{
namespace
{
// Indexed by PanelButton, so the order must match the enum. updateControls later replaces the
// texts of both export buttons and the preview button.
constexpr const char* buttonTexts[] = {
    "Import Details...",
    "New",
    "Open...",
    "Save",
    "Save As...",
    "Add Current Multisamples...",
    "Open in Multisamples",
    "Preview / Samples",
    "Replace with Current...",
    "Rename...",
    "Remove",
    "Export Yamaha (.X7L)...",
    "Export Instrument...",
};
// Catches a missing or extra text, but not two in the wrong order.
static_assert (std::size (buttonTexts) == static_cast<size_t> (BrumeLibraryPanel::PanelButton::count));

using librarytext::fromUtf8;
} // namespace

juce::String BrumeLibraryPanel::yamahaExtensionOf (const BrumeLibrary& library)
{
    // Only a native library of a 5.x instrument is written in its own format;
    // every other Performance goes into the older one, which both read.
    if (! library.performances.empty())
    {
        // The first Performance decides for the whole library. "5.0.1" gives .X8L, while "4.1",
        // "15.0" or a bare "5" gives .X7L.
        const auto& version = library.performances.front().nativeVersion;
        if (version.size() >= 2 && version.compare (0, 2, "5.") == 0)
            return ".X8L";
    }
    return ".X7L";
}

BrumeLibraryPanel::BrumeLibraryPanel (std::shared_ptr<BrumeLibrary> libraryToShow)
    : library (std::move (libraryToShow))
{
    // The library is dereferenced below and in updateControls without another test, so the caller
    // must pass one.
    jassert (library != nullptr);
    setLookAndFeel (&look);

    list.setModel (this);
    list.setRowHeight (65);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xFF111B22u));
    addAndMakeVisible (list);

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        buttons[i].setButtonText (buttonTexts[i]);
        addAndMakeVisible (buttons[i]);
    }
    addAndMakeVisible (nameEditor);
    addAndMakeVisible (statusLabel);
    statusLabel.setColour (juce::Label::textColourId, Palette::textDim);
    // Job messages run to two lines in the narrow build-mode panels: the
    // label wraps them, aligned with the buttons above, instead of cutting them.
    statusLabel.setJustificationType (juce::Justification::topLeft);
    statusLabel.setFont (themeFont (13.0f));
    statusLabel.setBorderSize ({ 2, 0, 2, 0 });
    statusLabel.setMinimumHorizontalScale (1.0f);

    getButton (PanelButton::open).setTooltip ("Open SFZ, SoundFont, Decent Sampler, Logic EXS, Yamaha or Quillmere libraries.");
    getButton (PanelButton::openInMultisamples)
        .setTooltip ("Open this instrument in Multisamples to edit or export to Nord, Decent Sampler, SoundFont or Yamaha.");

    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setIndents (8, 0);
    // Showing the stored name is not an edit, so no change notification may go out that would mark
    // the library modified.
    nameEditor.setText (fromUtf8 (library->name), juce::dontSendNotification);
    // Each edit goes straight into the shared library; the modified flag is what makes
    // confirmDiscardChanges ask before the content is thrown away.
    nameEditor.onTextChange = [this] {
        library->name = nameEditor.getText().toStdString();
        library->modified = true;
        repaint();
    };

    getButton (PanelButton::remove).onClick = [this] { removeSelectedPerformance(); };
    getButton (PanelButton::openInMultisamples).onClick = [this] { openSelectedInMultisamples(); };
    getButton (PanelButton::exportInstrument).onClick = [this] { exportButtonClicked(); };

    setStatusText ("Open a library, then select an instrument or expand it to select a sample.");
    setSize (1050, 600);
    // Brings the list's row count up to date before a row is selected. An empty library starts
    // without a selection.
    updateControls();
    if (! library->performances.empty())
        list.selectRow (0);
}

BrumeLibraryPanel::~BrumeLibraryPanel()
{
    stopTimer();
    if (auto* review = reviewDialog.getComponent())
    {
        // These callbacks can lead back into the panel, so they are cleared before the dialog
        // closes; otherwise closing it could call into a panel that is being destroyed.
        review->onClosed = nullptr;
        review->onStop = nullptr;
        review->onStopAudition = nullptr;
        closeEnclosingDialog (*review);
    }
    stopPreview();
    // A job still running works on its own copy; its result finds no panel.
    if (jobThread.joinable())
        jobThread.join();
    list.setModel (nullptr);
    // The look is a member and is destroyed before the Component base, which must no longer point
    // to it by then.
    setLookAndFeel (nullptr);
    reviewDialog = nullptr;
    requestedLoad.reset();
    pendingPreview.reset();
    previewSession.reset();
}

void BrumeLibraryPanel::setStatusText (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

void BrumeLibraryPanel::setRole (bool instrumentLibrary, bool yamahaLibrary)
{
    // Read before collapsing, and as a Performance number, because row numbers shift. With
    // Performance 1 expanded into three samples, Performance 2 sits in row 5; once collapsed it is
    // in row 2. A selected sample row yields its Performance.
    const int keep = selectedPerformance();
    stopPreview();
    isInstrumentLibrary = instrumentLibrary;
    isYamahaLibrary = yamahaLibrary;
    expandedIndex = -1;
    list.setRowHeight (instrumentLibrary ? 44 : 60);
    getButton (PanelButton::exportInstrument).setVisible (instrumentLibrary);
    getButton (PanelButton::exportYamaha).setVisible (yamahaLibrary);
    // The list has to drop the sample rows before the kept Performance is selected by its number.
    updateControls();
    selectRowQuietly (keep);
    // The visible buttons have changed but the size has not, so the layout is run by hand.
    resized();
}

void BrumeLibraryPanel::updateControls()
{
    getButton (PanelButton::exportYamaha).setButtonText ("Export Yamaha Library (" + yamahaExtensionOf (*library) + ")...");

    // Comes before the selection is read: the list drops a selection beyond its new row count, so
    // the indices used below refer to rows that still exist.
    list.updateContent();
    list.repaint();

    const bool isIdle = idle();
    const int performance = selectedPerformance();
    const auto* sample = selectedSample();
    // A sample row also reports its Performance, so the number alone does not tell the two kinds
    // of row apart. This flag and sampleRow are never both true, and both are false while a job or
    // dialog is active.
    const bool performanceRow = isIdle && performance >= 0 && sample == nullptr;
    const bool hasSamples = performanceRow
                         && ! library->performances[static_cast<size_t> (performance)].samples.empty();
    const bool sampleRow = isIdle && sample != nullptr;

    for (auto which : { PanelButton::newLibrary, PanelButton::open, PanelButton::save, PanelButton::saveAs,
                        PanelButton::addCurrent })
        getButton (which).setEnabled (isIdle);
    nameEditor.setEnabled (isIdle);
    list.setEnabled (isIdle);

    for (auto which : { PanelButton::replaceWithCurrent, PanelButton::rename, PanelButton::remove })
        getButton (which).setEnabled (performanceRow);
    getButton (PanelButton::openInMultisamples).setEnabled (hasSamples);
    getButton (PanelButton::preview).setEnabled (hasSamples || sampleRow);
    getButton (PanelButton::exportInstrument).setEnabled (hasSamples || sampleRow);
    getButton (PanelButton::exportYamaha).setEnabled (isIdle && ! library->performances.empty());
    // Tests the number instead of performanceRow, so the notes can be read from a sample row as
    // well.
    getButton (PanelButton::importDetails)
        .setEnabled (isIdle && performance >= 0
                     && ! library->performances[static_cast<size_t> (performance)].importNotes.empty());

    getButton (PanelButton::preview).setButtonText (sample != nullptr ? "Preview Sample" : "Preview / Samples");
    getButton (PanelButton::exportInstrument).setButtonText (sample != nullptr ? "Export Sample..." : "Export Instrument...");

    for (auto which : { PanelButton::exportInstrument, PanelButton::exportYamaha })
    {
        auto& button = getButton (which);
        // Must follow the setEnabled calls above, since the property copies their result.
        button.getProperties().set (brumeui::LookRole::primary, button.isEnabled());
        button.repaint();
    }
    repaint();
}

void BrumeLibraryPanel::selectRowQuietly (int row)
{
    // A row out of range, such as -1 for an empty library, clears the selection. The list still
    // tells its model about a change.
    if (row >= 0 && row < getNumRows())
        list.selectRow (row);
    else
        list.deselectAllRows();
}

void BrumeLibraryPanel::removeSelectedPerformance()
{
    const int performance = selectedPerformance();
    if (performance < 0)
        return;
    library->removePerformance (static_cast<size_t> (performance));
    // Later Performances move down by one, so an old expansion could open the wrong one;
    // collapsed, a row number is again a Performance number.
    expandedIndex = -1;
    updateControls();
    // Selects the Performance that moved into the gap, or the new last one: removing index 2 of
    // three selects 1, and removing the only one gives -1, which clears the selection.
    selectRowQuietly (std::min (performance, static_cast<int> (library->performances.size()) - 1));
    setStatusText ("Performance removed from this project. Save to keep the change.");
    // The earlier call refreshed the rows; this one sets the buttons for the new selection.
    updateControls();
}

void BrumeLibraryPanel::openSelectedInMultisamples()
{
    const int performance = selectedPerformance();
    if (performance < 0 || ! openInMultisamples)
        return;
    auto open = openInMultisamples; // the call may replace the callback
    open (static_cast<size_t> (performance));
}

void BrumeLibraryPanel::exportButtonClicked()
{
    // A sample row's export (its WAV / AIFF menu and chooser) belongs to the
    // panel's dialogs; here only the whole instrument is handed on.
    if (selectedSample() != nullptr)
        return;
    const int performance = selectedPerformance();
    // The callback is optional; without it a click does nothing.
    if (performance < 0 || ! onExportInstrument)
        return;
    onExportInstrument (static_cast<size_t> (performance), getButton (PanelButton::exportInstrument));
}

void BrumeLibraryPanel::stopPreview()
{
    stopTimer();
    // Dropping the request first means that audio still being loaded finds nothing waiting to be
    // played.
    pendingPreview.reset();
    // The session is told to stop but kept, so this can be called repeatedly; without a session
    // there is nothing to stop.
    if (previewSession != nullptr)
        previewSession->requestPlayback (TransportCommand::stop);
}

void BrumeLibraryPanel::timerCallback()
{
    // The timer runs only while a preview waits for its audio.
    if (! pendingPreview.has_value() || previewSession == nullptr)
        stopTimer();
}
} // namespace quillmere
