#pragma once

#include "editor/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere
{
class Session;

/** The main window's content while the editor page is the program's only
    page. It owns the page and answers what the application and the page ask
    of the window's content:
      - isBusy and hasUnexportedResults, read by the quit decision: nothing
        runs or waits for export here besides the Session itself;
      - resized: the page fills the host;
      - file drags, drops and keys that reach the host go on to the page.
    The Multisamples workspace takes its place and answers the same. */
class SinglePageHost final : public juce::Component,
                             public juce::FileDragAndDropTarget
{
public:
    /** The Session must outlive the host. */
    explicit SinglePageHost (Session* session);
    ~SinglePageHost() override;

    MainComponent& getPage() noexcept { return page; }

    bool isBusy() const noexcept { return false; }
    bool hasUnexportedResults() const noexcept { return false; }

    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;

private:
    MainComponent page;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SinglePageHost)
};
} // namespace quillmere
