/*
 * Places the workspace's controls and decides which of them the current page shows. One pass of
 * resized() handles three views: the Single page, a review of one batch row inside the editor, and
 * the Multisamples page. A page switch therefore sets showingMultisamples first and then calls
 * resized(). columnLayout() splits a list line into columns; the page painter and the click
 * handling both use it, which keeps drawing and hit areas together.
 */
#include "workspace/Workspace.h"

#include "core/Session.h"

#include <algorithm>

namespace quillmere
{
void Workspace::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool batchPage = showingMultisamples;
    const bool review = reviewRow >= 0;

    // The top bar. On the Single page without a review, "Multisamples" sits on
    // the editor's own top bar and scales like the editor's controls.
    importLibraryButton.setBounds (w - 535, 16, 180, 32);
    saveToLibraryButton.setBounds (w - 780, 16, 230, 32);
    singleButton.setBounds (w - 340, batchPage ? 16 : 4, 105, 32);
    // Multiplying before dividing means the integer scaling is cut only once, at the end.
    if (! batchPage && ! review)
        multisamplesButton.setBounds (w * 1270 / MainComponent::canvasWidth, h * 12 / MainComponent::canvasHeight,
                                      w * 105 / MainComponent::canvasWidth, h * 36 / MainComponent::canvasHeight);
    else
        multisamplesButton.setBounds (w - 225, batchPage ? 16 : 4, 190, 32);
    if (review)
    {
        previousButton.setBounds (350, 4, 95, 32);
        nextButton.setBounds (455, 4, 75, 32);
    }
    // The 40 pixels hold the review line and its buttons, which start at y 4 and end at 36. A
    // review can stay open behind the Multisamples page, but the editor is hidden then.
    const int top = review ? 40 : 0;
    editor.setBounds (0, top, w, h - top);

    // The batch page: fixed places from the top left, the right-hand buttons
    // from the right edge, the bottom row from the bottom edge.
    addFilesButton.setBounds (28, 153, 145, 36);
    addFolderButton.setBounds (185, 153, 145, 36);
    selectAllButton.setBounds (350, 153, 100, 36);
    selectNoneButton.setBounds (460, 153, 110, 36);
    removeSelectedButton.setBounds (590, 153, 160, 36);
    removeSilenceButton.setBounds (w - 520, 153, 155, 36);
    analyzeSelectedButton.setBounds (w - 355, 153, 170, 36);
    analyzeAllButton.setBounds (w - 175, 153, 145, 36);
    reviewSelectedButton.setBounds (w - 232, 88, 204, 40);
    removeSilenceToggle.setBounds (28, 207, 120, 34);
    findLoopToggle.setBounds (153, 207, 120, 34);
    loopModeBox.setBounds (290, 207, 150, 34);
    // Both sliders get the same rectangle; the visibility rules below never show them together.
    tempoSlider.setBounds (455, 207, 150, 34);
    minLoopSlider.setBounds (455, 207, 150, 34);
    meterBox.setBounds (620, 207, 145, 34);
    barsBox.setBounds (780, 207, 110, 34);
    normalizeAllButton.setBounds (28, 251, 168, 36);
    undoNormalizeButton.setBounds (208, 251, 72, 36);
    normalizeModeBox.setBounds (302, 253, 240, 32);
    normalizeTargetSlider.setBounds (642, 253, 115, 32);
    // The list ends at h - 212, just above the legend that paint() draws at h - 205. At h 900 it
    // is 346 high and ends at 688.
    rowList.setBounds (28, 342, w - 56, h - 554);
    playButton.setBounds (36, h - 151, 135, 42);
    skipButton.setBounds (28, h - 78, 80, 36);
    cancelButton.setBounds (118, h - 78, 108, 36);
    destinationBox.setBounds (w - 610, h - 78, 340, 36);
    exportAllButton.setBounds (w - 255, h - 78, 227, 36);

    // What each page shows.
    editor.setVisible (! batchPage);
    importLibraryButton.setVisible (batchPage);
    // Shown only while a library instrument is open in Multisamples.
    saveToLibraryButton.setVisible (batchPage && libraryOrigin.has_value());
    singleButton.setVisible (batchPage || review);
    multisamplesButton.setVisible (true);
    multisamplesButton.setButtonText (review ? "Back to Multisamples" : "Multisamples");
    singleButton.getProperties().set (brumeui::LookRole::primary, ! batchPage);
    multisamplesButton.getProperties().set (brumeui::LookRole::primary, batchPage);
    singleButton.repaint();
    multisamplesButton.repaint();

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &addFilesButton, &addFolderButton, &analyzeSelectedButton, &removeSilenceButton, &exportAllButton,
             &reviewSelectedButton, &cancelButton, &removeSelectedButton, &selectAllButton, &selectNoneButton,
             &skipButton, &analyzeAllButton, &playButton, &removeSilenceToggle, &findLoopToggle, &loopModeBox,
             &rowList, &normalizeAllButton, &normalizeModeBox, &normalizeTargetSlider, &undoNormalizeButton,
             &destinationBox })
        c->setVisible (batchPage);
    const bool rhythm = loopModeBox.getSelectedId() == 2;
    tempoSlider.setVisible (batchPage && rhythm);
    meterBox.setVisible (batchPage && rhythm);
    barsBox.setVisible (batchPage && rhythm);
    minLoopSlider.setVisible (batchPage && ! rhythm);

    // Resizing repeats this code, so the tooltip window is made only when none exists, and it goes
    // away with the page.
    if (batchPage && batchTooltips == nullptr)
        batchTooltips = std::make_unique<juce::TooltipWindow> (this, 600);
    else if (! batchPage)
        batchTooltips.reset();

    previousButton.setVisible (! batchPage && review);
    nextButton.setVisible (! batchPage && review);

    // The editor redraws every control when it enters or leaves a review.
    const bool embedded = review && ! batchPage;
    // Compared first, so an ordinary resize does not force a refresh. The flag is set before the
    // refresh, which therefore runs in the new mode.
    if (editor.reviewMode != embedded)
    {
        editor.reviewMode = embedded;
        editor.lastRevision = -1;
        editor.refreshFromSession();
    }
}

ColumnLayout Workspace::columnLayout (int width, int height)
{
    // The outer columns take a share of the width within limits and the waveform gets the rest.
    // Width 1000 gives 280, raised to 300, for the info column, 166 for the side column and 1000 -
    // 166 - 300 - 24 = 510 for the waveform.
    const int infoWidth = std::clamp ((int) (width * 0.28), 300, 410);
    const int sideWidth = std::clamp (width / 6, 165, 230);
    // Below a width of 529 the remainder would fall under 40, so the floor takes over.
    const int waveWidth = std::max (width - sideWidth - infoWidth - 24, 40);

    ColumnLayout layout;
    layout.infoWidth = (float) infoWidth;
    layout.gap = 20.0f;
    layout.waveWidth = (float) waveWidth;
    layout.waveHeight = (float) (height - 39);
    return layout;
}
} // namespace quillmere
