#pragma once

#include "library/ui/BrumeLibraryPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quillmere
{
/** The library window's content: a mode button and two library panels.

    Import mode (at start) shows only the first panel, as "Instrument
    Library". Yamaha build mode shows both side by side, the first as "Source
    Library" and the second as "Yamaha Library", and Performances are copied
    from one to the other by dragging them across; the browser is the drag
    container for that. */
class BrumeLibraryBrowser : public juce::Component,
                            public juce::DragAndDropContainer
{
public:
    /** Called after every mode change with the new mode (true: build). */
    std::function<void (bool)> onBuildModeChanged;

    /** The panels share the libraries with the caller. */
    BrumeLibraryBrowser (std::shared_ptr<BrumeLibrary> first, std::shared_ptr<BrumeLibrary> second);
    ~BrumeLibraryBrowser() override;

    /** Switches between import (false) and build (true) mode. Refused without
        a word while either panel runs a job or shows one of its dialogs. */
    void setBuildMode (bool build);
    bool isBuildMode() const noexcept { return buildMode; }

    BrumeLibraryPanel& getFirstPanel() noexcept { return firstPanel; }
    BrumeLibraryPanel& getSecondPanel() noexcept { return secondPanel; }
    juce::TextButton& getModeButton() noexcept { return modeButton; }

    /** The hint painted beside the mode button. */
    juce::String hintText() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The window titles of the two modes. */
    static constexpr const char* importTitle = "Quillmere - Import Library";
    static constexpr const char* buildTitle = "Quillmere - Build Yamaha Library";

private:
    BrumeLibraryPanel firstPanel;
    BrumeLibraryPanel secondPanel;
    juce::TextButton modeButton;
    bool buildMode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrumeLibraryBrowser)
};

/** The window that holds a browser: the native title bar with a close button
    only, resizable within 1040 x 620 to 1800 x 1100, titled by the browser's
    mode. It owns the browser; closing it asks the owner, through `onClose`,
    to delete it (and the panels wait for their jobs as they go). */
class LibraryWindow : public juce::DocumentWindow
{
public:
    /** Set by the owner; without it the close button only hides the window. */
    std::function<void()> onClose;

    /** Takes the browser, chains its `onBuildModeChanged` after the title
        change, sizes the window to min(1100, display width - 40) x min(720,
        display height - 60) of the main display's user area, centres it and
        shows it. */
    explicit LibraryWindow (std::unique_ptr<BrumeLibraryBrowser> browser);

    BrumeLibraryBrowser& getBrowser() noexcept;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryWindow)
};
} // namespace quillmere
