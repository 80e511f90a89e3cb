/*
 * Places the page's child controls on a fixed design canvas and scales them to the real window
 * size. resized runs the layout methods one after another, and each calls placeScaled, which also
 * records the child in placedThisPass. Children missing from that record are hidden at the end, so
 * a control is shown by placing it and hidden by leaving it out. Some choices depend on state, the
 * units box or the analysis mode, so a change to these needs another pass to show.
 */
#include "editor/MainComponent.h"

#include <algorithm>

namespace quillmere
{
// Width and height are scaled separately, so the layout fills the window without keeping its
// proportions. At half the canvas width and full height the factors are 0.5 and 1: a button at x
// 1394, 120 wide, appears at x 697, 60 wide.
juce::AffineTransform MainComponent::canvasTransform() const
{
    return juce::AffineTransform::scale ((float) getWidth() / (float) canvasWidth,
                                         (float) getHeight() / (float) canvasHeight);
}

void MainComponent::placeScaled (juce::Component& child, int x, int y, int width, int height)
{
    // This record is what keeps the child visible; a control positioned by other means would be
    // hidden at the end of resized.
    placedThisPass.push_back (&child);
    child.setVisible (true);
    // Bounds are set untransformed, so they are exactly the design rectangle.
    child.setTransform ({});
    child.setBounds (x, y, width, height);
    child.setTransform (canvasTransform());
}

void MainComponent::resized()
{
    // Starts empty, so that a control placed in an earlier pass but not in this one is hidden.
    placedThisPass.clear();

    layoutTopBar();
    layoutSidePanel();
    layoutFileBarAndWaveform();
    layoutViewRow();
    layoutTransportRow();
    layoutMarkerPanel();
    layoutCandidatesAndCrossfade();
    layoutAnalysisPanel();
    layoutMetadataPanel();

    // Whatever this pass did not place is hidden: the other analysis mode,
    // the other unit's fields, "Add Audio" once a file is open, and the
    // buttons whose actions live in the "..." menu.
    for (auto* child : getChildren())
        if (child != &tooltipWindow
            && std::find (placedThisPass.begin(), placedThisPass.end(), child) == placedThisPass.end())
            child->setVisible (false);

    // Emptied again so that no raw child pointers are kept between passes.
    placedThisPass.clear();
}

void MainComponent::layoutTopBar()
{
    placeScaled (settingsButton, 1394, 12, 120, 36);
    placeScaled (helpButton, 1530, 12, 40, 36);
    placeScaled (normalizeButton, 460, 12, 156, 36);
    placeScaled (undoNormalizeButton, 626, 12, 72, 36);
    placeScaled (normalizeTargetSlider, 795, 15, 115, 30);
}

void MainComponent::layoutSidePanel()
{
    // The three tabs touch each other: 18 + 77 = 95, 95 + 76 = 171, and 171 + 79 = 250, which is
    // also the right edge of the search field (18 + 232). Changing one width means moving its
    // neighbours.
    placeScaled (filesButton, 18, 109, 77, 29);
    placeScaled (placesButton, 95, 109, 76, 29);
    placeScaled (favoritesButton, 171, 109, 79, 29);
    placeScaled (searchField, 18, 147, 232, 30);
    placeScaled (libraryTree, 18, 207, 232, 172);
    placeScaled (fileList, 14, 412, 240, 318);
    placeScaled (dropArea, 18, 751, 232, 153);
}

void MainComponent::layoutFileBarAndWaveform()
{
    placeScaled (savedNameLabel, 289, 74, 242, 29);
    placeScaled (fileBpmField, 1032, 75, 73, 28);
    placeScaled (detectButton, 1119, 72, 76, 32);
    placeScaled (openButton, 1255, 72, 82, 32);
    placeScaled (saveAsButton, 1344, 72, 88, 32);
    placeScaled (exportButton, 1439, 72, 83, 32);
    placeScaled (actionsButton, 1530, 72, 38, 32);
    placeScaled (waveform, 272, 156, 1306, 306);
    // Centred across the waveform: 272 + 1306 / 2 = 925, and 835 + 180 / 2 = 925. With a file open
    // it is not placed, and so disappears.
    if (state.file == nullptr)
        placeScaled (addAudioButton, 835, 269, 180, 44);
}

void MainComponent::layoutViewRow()
{
    placeScaled (unitsBox, 334, 471, 87, 29);
    placeScaled (zoomOutButton, 429, 475, 32, 22);
    placeScaled (zoomSlider, 469, 473, 111, 26);
    placeScaled (zoomInButton, 589, 475, 32, 22);
    placeScaled (loopOverlayToggle, 636, 471, 124, 30);
    placeScaled (fitLoopButton, 766, 471, 79, 30);
    placeScaled (fullWaveformButton, 852, 471, 112, 30);
    placeScaled (overview, 971, 471, 599, 30);
}

void MainComponent::layoutTransportRow()
{
    placeScaled (playButton, 279, 517, 138, 44);
    placeScaled (stopButton, 430, 517, 99, 44);
    placeScaled (playLoopButton, 543, 517, 113, 44);
    placeScaled (playSeamButton, 669, 517, 175, 44);
    placeScaled (selectLoopButton, 855, 517, 101, 44);
    placeScaled (findLoopButton, 966, 517, 185, 44);
    placeScaled (removeSilenceButton, 1162, 517, 146, 44);
    placeScaled (undoEditButton, 1317, 517, 104, 44);
    placeScaled (applyLoopButton, 1430, 517, 140, 44);
}

void MainComponent::layoutMarkerPanel()
{
    // Id 2 picks the sample fields; any other id, including 0 for no selection, gives the seconds
    // fields. The set not picked is not placed, so both can share the same positions.
    auto& fields = unitsBox.getSelectedId() == 2 ? sampleFields : secondsFields;
    // Rows are 35 apart, so the four fields start at y 629, 664, 699 and 734.
    for (int k = 0; k < 4; ++k)
        placeScaled (fields[(size_t) k], 377, 629 + 35 * k, 88, 28);

    placeScaled (setLoopFromTrimButton, 286, 825, 179, 23);
    placeScaled (loopEntireFileButton, 286, 851, 179, 23);
    placeScaled (markerChoiceBox, 286, 882, 90, 28);
    placeScaled (nudgeBack1Button, 381, 882, 39, 28);
    nudgeBack1Button.setTooltip ("Nudge selected marker one sample earlier");
    placeScaled (nudgeForward1Button, 426, 882, 39, 28);
    nudgeForward1Button.setTooltip ("Nudge selected marker one sample later");
}

void MainComponent::layoutCandidatesAndCrossfade()
{
    placeScaled (cancelButton, 667, 594, 90, 26);
    // The text is chosen when the layout runs, so a pass is needed after a job starts or ends for
    // this line to update it.
    cancelButton.setButtonText (state.jobRunning ? "Cancel" : "Dismiss");
    placeScaled (previousButton, 493, 879, 126, 25);
    placeScaled (nextButton, 631, 879, 126, 25);
    placeScaled (bypassToggle, 784, 630, 142, 24);
    placeScaled (crossfadeSlider, 784, 680, 142, 29);
    placeScaled (curveBox, 784, 737, 142, 27);
    placeScaled (loopSeamButton, 784, 854, 142, 28);
    placeScaled (autoCrossfadeButton, 784, 889, 142, 19);
    autoCrossfadeButton.setButtonText ("Auto X-Fade");
    autoCrossfadeButton.setTooltip ("Calculate a sustain X-Fade using audio before Loop Start. Compare lengths and "
                                    "both curves against the dry seam; leave it off if there is no meaningful "
                                    "improvement. Loop duration stays unchanged.");
}

void MainComponent::layoutAnalysisPanel()
{
    placeScaled (analysisModeBox, 1011, 631, 115, 27);
    // The tempo controls and the target length slider share the same area, and only one group is
    // placed. As in the marker panel, an id other than 2 falls to the second case.
    if (analysisModeBox.getSelectedId() == 2)
    {
        placeScaled (tempoSlider, 952, 667, 177, 28);
        placeScaled (meterBox, 954, 704, 83, 27);
        placeScaled (barsBox, 1044, 704, 82, 27);
    }
    else
    {
        placeScaled (targetLengthSlider, 952, 672, 177, 29);
    }
    placeScaled (analyzeAgainButton, 954, 876, 172, 32);
}

void MainComponent::layoutMetadataPanel()
{
    // The seven labels start at y 633 and end with one at 633 + 32 * 6 = 825. That one reaches
    // down to 851, clear of the button at 883.
    for (int i = 0; i < 7; ++i)
        placeScaled (metadataLabels[(size_t) i], 1350, 633 + 32 * i, 213, 26);
    placeScaled (fileMetadataButton, 1204, 883, 359, 25);
}
} // namespace quillmere
