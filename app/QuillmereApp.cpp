#include "app/QuillmereApp.h"

namespace quillmere
{
namespace
{
// Placeholder for the Workspace until the editor pages exist: it only takes the
// design canvas size so the window opens at the size it will have.
class EmptyPage : public juce::Component
{
public:
    EmptyPage() { setSize (QuillmereApp::canvasWidth, QuillmereApp::canvasHeight); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (QuillmereApp::backgroundColour)); }
};
}

QuillmereApp::Window::Window()
    : juce::DocumentWindow ("Quillmere 0.9.24", juce::Colour (backgroundColour),
                            juce::DocumentWindow::allButtons, true)
{
}

void QuillmereApp::Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

QuillmereApp::~QuillmereApp()
{
    window.reset();
}

const juce::String QuillmereApp::getApplicationName() { return "Quillmere"; }
const juce::String QuillmereApp::getApplicationVersion() { return "0.9.24"; }

std::unique_ptr<QuillmereApp::Window> QuillmereApp::createMainWindow()
{
    auto w = std::make_unique<Window>();
    w->setUsingNativeTitleBar (true);
    w->setContentOwned (new EmptyPage(), true);
    w->setResizable (true, true);
    w->setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    w->centreWithSize (w->getWidth(), w->getHeight());
    w->setVisible (true);
    return w;
}

void QuillmereApp::initialise (const juce::String&)
{
    window = createMainWindow();
}

void QuillmereApp::shutdown()
{
    window.reset();
}

void QuillmereApp::systemRequestedQuit()
{
    quit();
}
}
