#include "app/QuillmereApp.h"

#include "core/Session.h"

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

QuillmereApp::QuillmereApp() = default;

QuillmereApp::~QuillmereApp()
{
    window.reset();
    session.reset();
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

juce::String QuillmereApp::commandLineFile (const juce::String& commandLine)
{
    auto path = commandLine.trim();
    if (path.length() >= 2
        && ((path.startsWithChar ('"') && path.endsWithChar ('"'))
            || (path.startsWithChar ('\'') && path.endsWithChar ('\''))))
        path = path.substring (1, path.length() - 1);
    return path;
}

QuillmereApp::QuitDecision QuillmereApp::decideQuit (bool busy, bool unsaved, bool workspaceBusy, bool unexported)
{
    if (busy || workspaceBusy)
        return QuitDecision::refuse;
    if (! unsaved && ! unexported)
        return QuitDecision::quitNow;
    return QuitDecision::confirm;
}

void QuillmereApp::initialise (const juce::String& commandLine)
{
    session = std::make_unique<Session>();
    window = createMainWindow();
    session->enableAudio();

    const auto path = commandLineFile (commandLine);
    if (commandLine.isNotEmpty() && path.isNotEmpty())
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        if (file.existsAsFile())
            session->requestLoad (std::filesystem::u8path (file.getFullPathName().toStdString()));
    }
}

void QuillmereApp::shutdown()
{
    window.reset();
    session.reset();
}

void QuillmereApp::systemRequestedQuit()
{
    const auto state = session != nullptr ? session->snapshot() : SampleState();

    switch (decideQuit (state.busy, state.unsaved, false, false))
    {
        case QuitDecision::refuse:
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::InfoIcon)
                                              .withTitle ("Operation in progress")
                                              .withMessage ("Wait for loading or saving to finish before quitting.")
                                              .withButton ("OK"),
                                          nullptr);
            return;

        case QuitDecision::quitNow:
            quit();
            return;

        case QuitDecision::confirm:
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                              .withTitle ("Discard unexported edits and batch proposals?")
                                              .withMessage ("The original audio file is unchanged.")
                                              .withButton ("Discard and Quit")
                                              .withButton ("Cancel"),
                                          [] (int result)
                                          {
                                              if (result == 1)
                                                  juce::JUCEApplicationBase::quit();
                                          });
            return;
    }
}
}
