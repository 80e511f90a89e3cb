#include "mapping/ui/PreviewDialogWindow.h"

namespace quillmere
{
namespace
{
struct ContentSize
{
    int width = 0, height = 0;
};

void setDialogOptions (juce::DialogWindow::LaunchOptions& options, const juce::String& title,
                       std::unique_ptr<juce::Component> content, juce::Component* centreAround, juce::Colour background)
{
    options.dialogTitle = title;
    options.dialogBackgroundColour = background;
    options.content.setOwned (content.release());
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
}

juce::DialogWindow* withContentSize (juce::DialogWindow* window, ContentSize size)
{
    // The window sized itself around the content before it switched to the
    // native title bar, which then handed the content JUCE's own title bar
    // and borders as extra room; give the content its own size back, keeping
    // the window where it was centred.
    const auto centre = window->getBounds().getCentre();
    window->setContentComponentSize (size.width, size.height);
    window->setCentrePosition (centre);
    return window;
}
} // namespace

juce::DialogWindow* launchPreviewDialog (const juce::String& title, std::unique_ptr<juce::Component> content,
                                         juce::Component* centreAround, juce::Colour background)
{
    const ContentSize size { content->getWidth(), content->getHeight() };
    juce::DialogWindow::LaunchOptions options;
    setDialogOptions (options, title, std::move (content), centreAround, background);
    return withContentSize (options.launchAsync(), size);
}

std::unique_ptr<juce::DialogWindow> createToolDialog (const juce::String& title, std::unique_ptr<juce::Component> content,
                                                      juce::Component* centreAround, juce::Colour background)
{
    const ContentSize size { content->getWidth(), content->getHeight() };
    juce::DialogWindow::LaunchOptions options;
    setDialogOptions (options, title, std::move (content), centreAround, background);
    return std::unique_ptr<juce::DialogWindow> (withContentSize (options.create(), size));
}

void closeEnclosingDialog (juce::Component& content)
{
    if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}
}
