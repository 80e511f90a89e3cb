#include "mapping/ui/PreviewDialogWindow.h"

#include "look/Palette.h"

namespace quillmere
{
juce::DialogWindow* launchPreviewDialog (const juce::String& title, std::unique_ptr<juce::Component> content)
{
    const auto width = content->getWidth();
    const auto height = content->getHeight();
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.dialogBackgroundColour = Palette::background;
    options.content.setOwned (content.release());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    auto* window = options.launchAsync();
    // The window sized itself around the content before it switched to the
    // native title bar, which then handed the content JUCE's own title bar
    // and borders as extra room; give the content its own size back.
    window->setContentComponentSize (width, height);
    return window;
}

void closeEnclosingDialog (juce::Component& content)
{
    if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}
}
