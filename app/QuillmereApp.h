#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quillmere
{
class Session;
class Workspace;
struct SampleState;
}

namespace quillmere
{
/** The program's root: owns the Session and the main window, decides whether a
    request to quit may go ahead, and tears both down in a fixed order (the
    window first, since its pages hold the Session by plain pointer). */
class QuillmereApp : public juce::JUCEApplication,
                     private juce::Timer
{
public:
    class Window : public juce::DocumentWindow
    {
    public:
        Window();
        void closeButtonPressed() override;
    };

    static constexpr juce::uint32 backgroundColour = 0xff08151e;
    static constexpr int minimumWidth = 1280, minimumHeight = 800;
    static constexpr int maximumWidth = 2400, maximumHeight = 1500;

    QuillmereApp();
    ~QuillmereApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** Builds the main window as start-up does: the Workspace as owned
        content at the design canvas size, resize limits, centred and visible. */
    static std::unique_ptr<Window> createMainWindow (Session& session);

    /** The file start-up opens: the one the command line names (relative to
        the working folder) when it exists as a file. A folder or nothing that
        exists gives juce::File(), and nothing is opened. */
    static juce::File fileToOpenAtStart (const juce::String& commandLine);

    /** The file a command line names: trimmed, one pair of enclosing quotes
        removed. Empty when the command line is empty. */
    static juce::String commandLineFile (const juce::String& commandLine);

    /** What a request to quit leads to, from the Session's and the
        Workspace's flags. A running Session analysis does not count: shutdown
        cancels it. */
    enum class QuitDecision { refuse, quitNow, confirm };
    static QuitDecision decideQuit (bool busy, bool editsNotKept, bool workspaceBusy, bool unexported);
    static QuitDecision decideQuit (const SampleState& state, bool workspaceBusy, bool unexported);

    /** The decision of a close request, from the Session's state and the main
        window's page (null when there is none). The page is busy while its
        own job, an export preparation or a library save runs, and while its
        library window runs a job: closing would leave the process waiting
        for that job in the background. */
    static QuitDecision decideQuit (const SampleState& state, Workspace* workspace);

    /** The decision of a close request now: what a marker field holds while
        being typed in is committed first, as Open commits it, so a loop
        point the person typed counts as an edit to ask about. A refused
        request leaves the field as it is, to be committed by a later one. */
    static QuitDecision decideCloseRequest (Session* session, Workspace* workspace);

    /** The alert shown for a refused or a questioned quit. */
    static juce::MessageBoxOptions quitAlert (QuitDecision decision);

    /** The answer to the discard question: 1 ("Discard and Quit") quits. */
    static void quitConfirmationCallback (int result);

    /** A SIGTERM from the system (logout, shutdown) or from `kill`: a close
        request that no one may be there to answer. With nothing unsaved the
        program quits at once, through the normal shutdown. While a load,
        save or other job runs it waits, without an alert, until the job has
        ended and decides again. With unsaved or unexported work, a loop
        point still being typed included, it asks the same question as the
        close button and never discards that work unasked. */
    void terminationRequested();

private:
    Workspace* content() const;
    void timerCallback() override;
    void endForTermination();

    bool terminationPending = false;
    bool terminationQuestionOpen = false;

    std::unique_ptr<Session> session;
    std::unique_ptr<Window> window;
};
}
