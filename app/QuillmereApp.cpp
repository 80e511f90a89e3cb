#include "app/QuillmereApp.h"

#include "app/TerminationSignal.h"

#include "core/Session.h"
#include "editor/EditorFileRules.h"
#include "library/BrumeLibrary.h"
#include "workspace/Workspace.h"

namespace quillmere
{
QuillmereApp::Window::Window()
    : juce::DocumentWindow ("Quillmere 0.9.24", juce::Colour (backgroundColour),
                            juce::DocumentWindow::allButtons, false)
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

std::unique_ptr<QuillmereApp::Window> QuillmereApp::createMainWindow (Session& session)
{
    // The window is set up off the desktop and given its X window only then.
    // On the desktop, the title bar and resizability changes would each
    // replace the X window, and JUCE maps each replacement at once, still at
    // its first 128-pixel size, before the content gives it its own.
    auto w = std::make_unique<Window>();
    w->setUsingNativeTitleBar (true);
    w->setContentOwned (new Workspace (&session), true);
    w->setResizable (true, true);
    w->setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    w->centreWithSize (w->getWidth(), w->getHeight());
    w->addToDesktop();
    w->setVisible (true);
    return w;
}

juce::File QuillmereApp::fileToOpenAtStart (const juce::String& commandLine)
{
    const auto path = commandLineFile (commandLine);
    if (commandLine.isEmpty() || path.isEmpty())
        return {};
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    return file.existsAsFile() ? file : juce::File();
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

QuillmereApp::QuitDecision QuillmereApp::decideQuit (bool busy, bool editsNotKept, bool workspaceBusy, bool unexported)
{
    if (busy || workspaceBusy)
        return QuitDecision::refuse;
    if (! editsNotKept && ! unexported)
        return QuitDecision::quitNow;
    return QuitDecision::confirm;
}

QuillmereApp::QuitDecision QuillmereApp::decideQuit (const SampleState& state, bool workspaceBusy, bool unexported)
{
    return decideQuit (state.busy, state.hasEditsNotKept(), workspaceBusy, unexported);
}

QuillmereApp::QuitDecision QuillmereApp::decideQuit (const SampleState& state, Workspace* workspace)
{
    if (workspace == nullptr)
        return decideQuit (state, false, false);
    return decideQuit (state, workspace->isBusy() || workspace->isLibraryWorking(), workspace->hasUnexportedResults());
}

QuillmereApp::QuitDecision QuillmereApp::decideCloseRequest (Session* session, Workspace* workspace)
{
    const auto decide = [&] { return decideQuit (session != nullptr ? session->snapshot() : SampleState(), workspace); };

    // While a load or save runs the Session takes no marker move, and the
    // field would be set back to where the marker is: what was typed stays
    // in its field until a later request finds the program idle.
    if (decide() == QuitDecision::refuse)
        return QuitDecision::refuse;
    if (workspace != nullptr)
        workspace->commitTypedInput();
    return decide();
}

juce::MessageBoxOptions QuillmereApp::quitAlert (QuitDecision decision)
{
    if (decision == QuitDecision::refuse)
        return juce::MessageBoxOptions()
            .withIconType (juce::MessageBoxIconType::InfoIcon)
            .withTitle ("Operation in progress")
            .withMessage ("Wait for loading or saving to finish before quitting.")
            .withButton ("OK");

    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::QuestionIcon)
        .withTitle ("Discard unexported edits and batch proposals?")
        .withMessage ("The original audio file is unchanged.")
        .withButton ("Discard and Quit")
        .withButton ("Cancel");
}

void QuillmereApp::quitConfirmationCallback (int result)
{
    if (result == 1)
        juce::JUCEApplicationBase::quit();
}

Workspace* QuillmereApp::content() const
{
    return window != nullptr ? dynamic_cast<Workspace*> (window->getContentComponent()) : nullptr;
}

void QuillmereApp::initialise (const juce::String& commandLine)
{
    // What an earlier run that the system ended, or that crashed, could not
    // remove itself; the folders of any Quillmere still running stay.
    removeAbandonedWorkingFolders();
    terminationsignal::install ([this] { terminationRequested(); });

    session = std::make_unique<Session>();
    window = createMainWindow (*session);
    session->enableAudio();

    const auto file = fileToOpenAtStart (commandLine);
    if (file != juce::File())
        session->requestLoad (filerules::toPath (file));
}

void QuillmereApp::shutdown()
{
    terminationsignal::stopListening();
    stopTimer();
    window.reset();
    session.reset();
}

void QuillmereApp::systemRequestedQuit()
{
    const auto decision = decideCloseRequest (session.get(), content());

    if (decision == QuitDecision::quitNow)
        quit();
    else if (decision == QuitDecision::refuse)
        juce::AlertWindow::showAsync (quitAlert (decision), nullptr);
    else
        juce::AlertWindow::showAsync (quitAlert (decision), &QuillmereApp::quitConfirmationCallback);
}

void QuillmereApp::terminationRequested()
{
    if (terminationQuestionOpen)
        return;
    terminationPending = true;
    endForTermination();
}

void QuillmereApp::timerCallback()
{
    if (terminationPending)
        endForTermination();
    else
        stopTimer();
}

void QuillmereApp::endForTermination()
{
    // As the close button decides: a loop point still being typed counts.
    const auto decision = decideCloseRequest (session.get(), content());
    if (decision == QuitDecision::refuse)
    {
        // Ending now would cut a save or an export short; asking the person
        // to wait would help no one at a shutdown. Look again shortly.
        if (! isTimerRunning())
            startTimer (250);
        return;
    }

    stopTimer();
    terminationPending = false;
    if (decision == QuitDecision::quitNow)
    {
        quit();
        return;
    }

    terminationQuestionOpen = true;
    juce::AlertWindow::showAsync (quitAlert (decision), [this] (int result)
    {
        terminationQuestionOpen = false;
        quitConfirmationCallback (result);
    });
}
}
