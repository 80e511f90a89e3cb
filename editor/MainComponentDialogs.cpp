/*
 * Opens the editor's secondary windows and message boxes. The loop seam, tempo and audio settings
 * windows are each remembered in a SafePointer member, and bringToFront decides whether an
 * existing one is raised or a new one has to be built. Metadata and help go through ask as plain
 * message boxes and leave no window member behind. The seam, tempo and metadata views need an open
 * file; audio settings and help do not.
 */
#include "editor/MainComponent.h"

#include "core/Session.h"
#include "editor/AudioSettingsPanel.h"
#include "editor/EditorReadouts.h"
#include "editor/LoopSeamView.h"
#include "editor/TempoPanel.h"
#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "mapping/ui/PreviewDialogWindow.h"

namespace quillmere
{
namespace
{
const char* const helpText =
    "Open or drop an audio file. Drag the white trim markers and the cyan loop markers independently. "
    "Drag across the waveform to propose a loop, audition it, then apply it. Remove Silence trims the silent "
    "edges on the waveform at once; Undo Edit restores the previous range, and Save As writes the trimmed audio. "
    "Zoom with + and -, and move around with the overview. Double-click folders to browse them. "
    "\"...\" manages favourites and resets markers. Space starts or stops playback outside text fields. "
    "Bypass compares the dry loop without changing the saved audio. Loop Seam shows the rendered join. "
    "Dragging the gold X-Fade handle blends audio from before Loop Start into the loop tail; Loop Overlay shows "
    "the incoming audio and the result. Save As creates a new audio file in the source format with the applied "
    "processing.";
} // namespace

// Returns false when the SafePointer is empty, which is also what it becomes once the window is
// deleted, so a caller can go straight on to build a new one. A window that was only hidden is
// shown again with its contents as they were.
bool MainComponent::bringToFront (juce::Component::SafePointer<juce::DialogWindow>& window)
{
    if (window == nullptr)
        return false;
    window->setVisible (true);
    window->toFront (true);
    return true;
}

void MainComponent::showLoopSeamWindow()
{
    if (state.file == nullptr || bringToFront (loopSeamWindow))
        return;

    auto view = std::make_unique<LoopSeamView> (session);
    juce::Component::SafePointer<MainComponent> page (this);
    // Space plays and stops while the seam window has the focus.
    view->onKeyPressed = [page] (const juce::KeyPress& key) { return page != nullptr && page->keyPressed (key); };
    view->onKeyStateChanged = [page] (bool)
    {
        // This callback runs for a change of any key, so the real state of the space bar is asked
        // before the hold is ended.
        if (page != nullptr && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
            page->spaceHeld = false;
    };

    // Not modal, so the editor stays usable beside it; closing only hides it
    // until it is asked for again, and the page deletes it.
    loopSeamWindow = createToolDialog ("Quillmere - Loop Seam", std::move (view), this).release();
    // The window was just created, so this call is here to show it and bring it forward, not to
    // test for it.
    bringToFront (loopSeamWindow);
}

void MainComponent::showTempoWindow()
{
    if (session->snapshot().file == nullptr || bringToFront (tempoWindow))
        return;

    auto panel = std::make_unique<TempoPanel> (session);
    // Taken before the move, because the unique_ptr is empty afterwards and onClose still has to
    // be set on the panel.
    auto* panelPointer = panel.get();
    tempoWindow = launchPreviewDialog ("Quillmere - Tempo", std::move (panel), this);

    // The panel closes its window the way the close button does; the modal
    // window then deletes itself and the panel with it.
    panelPointer->onClose = [window = tempoWindow]
    {
        // The lambda holds a SafePointer copy, so a call after the window has gone does nothing.
        if (auto* w = window.getComponent())
            w->closeButtonPressed();
    };
    bringToFront (tempoWindow);
}

void MainComponent::showAudioSettings()
{
    if (bringToFront (audioSettingsWindow))
        return;

    audioSettingsWindow = launchPreviewDialog ("Quillmere Audio Output",
                                               std::make_unique<AudioSettingsPanel> (session->deviceManager),
                                               nullptr, EditorPalette::background);
}

void MainComponent::showFileMetadata()
{
    if (state.file == nullptr)
        return;
    // The null callback is allowed: ask tests for it, and OK then simply closes the box.
    ask (juce::MessageBoxOptions()
             .withIconType (juce::MessageBoxIconType::InfoIcon)
             .withTitle ("File Metadata")
             .withMessage (readouts::fileMetadataReport (state))
             .withButton ("OK"),
         nullptr);
}

void MainComponent::showHelp()
{
    ask (juce::MessageBoxOptions()
             .withIconType (juce::MessageBoxIconType::InfoIcon)
             .withTitle ("Quillmere")
             .withMessage (helpText)
             .withButton ("OK"),
         nullptr);
}
} // namespace quillmere
