/*
 * Lays out and paints the library window's content and switches it between one panel and two. A
 * mode change goes through setBuildMode, which stores the flag first, because hint, layout and
 * divider are all derived from it, and runs the callback last. LibraryWindow hooks that callback
 * to keep its title in step before it takes ownership of the browser.
 */
#include "library/ui/BrumeLibraryBrowser.h"

#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <algorithm>

namespace quillmere
{
namespace
{
/** The strip above the panels that holds the mode button and the hint. */
constexpr int topStripHeight = 49;
} // namespace

BrumeLibraryBrowser::BrumeLibraryBrowser (std::shared_ptr<BrumeLibrary> first, std::shared_ptr<BrumeLibrary> second)
    : firstPanel (std::move (first)), secondPanel (std::move (second))
{
    addAndMakeVisible (firstPanel);
    addAndMakeVisible (modeButton);
    addChildComponent (secondPanel);
    modeButton.onClick = [this] { setBuildMode (! buildMode); };
    setSize (1050, 680);
    // The flag is false already; the call is made for its effects on roles, button text and
    // layout. The callback is still empty here, so nothing is reported.
    setBuildMode (false);
}

BrumeLibraryBrowser::~BrumeLibraryBrowser() = default;

void BrumeLibraryBrowser::setBuildMode (bool build)
{
    // Both panels are checked before the first change, so a refusal leaves mode, roles and title
    // as they were.
    for (auto* panel : { &firstPanel, &secondPanel })
        if (panel->isBusy() || panel->hasDialogOpen())
            return;

    buildMode = build;
    firstPanel.setRole (! build, false);
    // The second panel keeps the Yamaha role even while hidden; only the first one changes role
    // with the mode.
    secondPanel.setRole (false, true);
    secondPanel.setVisible (build);
    modeButton.setButtonText (build ? "Back to Import Library" : "Build Yamaha Library...");
    // JUCE calls this only when the size changes, which a mode switch does not do.
    resized();
    repaint();
    if (onBuildModeChanged)
        onBuildModeChanged (build);
}

juce::String BrumeLibraryBrowser::hintText() const
{
    return buildMode ? "Drag a performance between libraries to copy it with all its samples."
                     : "Select an instrument, or expand it to export a sample.";
}

void BrumeLibraryBrowser::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    modeButton.setBounds (w - 234, 8, 210, 32);

    // In a window lower than the strip the panels get height 0, not a negative one: h = 30 gives
    // top 30 and height 0, h = 680 gives 49 and 631.
    const int top = std::min (h, topStripHeight);
    const int panelHeight = std::max (h - topStripHeight, 0);
    if (! buildMode)
    {
        firstPanel.setBounds (4, top, std::max (w - 8, 0), panelHeight);
        return;
    }
    // For w = 1050 the panels start at 4 and 529, each 517 wide; an odd width gives its spare
    // pixel to the second.
    const int half = w / 2;
    firstPanel.setBounds (4, top, std::max (half - 8, 0), panelHeight);
    secondPanel.setBounds (half + 4, top, std::max (w - half - 8, 0), panelHeight);
}

void BrumeLibraryBrowser::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (juce::Colour (0xFF111B22u));

    g.setColour (Palette::textDim);
    g.setFont (themeFont (13.0f));
    g.drawText (hintText(), 24, 8, w - 265, 32, juce::Justification::centredLeft, true);

    if (buildMode)
    {
        g.setColour (Palette::outline);
        g.drawVerticalLine (w / 2, (float) topStripHeight, (float) (getHeight() - 12));
    }
}

LibraryWindow::LibraryWindow (std::unique_ptr<BrumeLibraryBrowser> browser)
    : juce::DocumentWindow (BrumeLibraryBrowser::importTitle, Palette::background,
                            juce::DocumentWindow::closeButton, false)
{
    // Moved out before the member is overwritten, or the caller's callback would be lost.
    auto previous = std::move (browser->onBuildModeChanged);
    browser->onBuildModeChanged = [this, previous] (bool build) {
        setName (build ? BrumeLibraryBrowser::buildTitle : BrumeLibraryBrowser::importTitle);
        if (previous)
            previous (build);
    };
    // The browser may arrive in build mode already, and the callback reports later changes only.
    setName (browser->isBuildMode() ? BrumeLibraryBrowser::buildTitle : BrumeLibraryBrowser::importTitle);

    setUsingNativeTitleBar (true);
    // The pointer is empty after release, so its uses must stay above this line.
    setContentOwned (browser.release(), false);
    setResizable (true, false);
    setResizeLimits (1040, 620, 1800, 1100);

    auto area = juce::Rectangle<int> (0, 0, 1100, 720);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea;
    // With no display found, the fallback area gives 1060 x 660.
    centreWithSize (std::min (1100, area.getWidth() - 40), std::min (720, area.getHeight() - 60));
    // Set up off the desktop, as the main window is: each change of title
    // bar or resizability would otherwise give it a new X window, shown at
    // once at its first small size.
    addToDesktop();
    setVisible (true);
}

BrumeLibraryBrowser& LibraryWindow::getBrowser() noexcept
{
    // The cast relies on the constructor having set a browser as the content; no other content
    // type may be set.
    return *static_cast<BrumeLibraryBrowser*> (getContentComponent());
}

void LibraryWindow::closeButtonPressed()
{
    // The owner may delete this window in the callback, so no member may be touched after it.
    if (onClose)
        onClose();
    else
        setVisible (false);
}
} // namespace quillmere
