#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quillmere { class Session; }

namespace quillmere
{
/** The program's root: owns the Session and the main window, decides whether a
    request to quit may go ahead, and tears both down in a fixed order (the
    window first, since its pages hold the Session by plain pointer). */
class QuillmereApp : public juce::JUCEApplication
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
    static constexpr int canvasWidth = 1586, canvasHeight = 960;

    QuillmereApp();
    ~QuillmereApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** Builds the main window as start-up does: owned content, resize limits,
        centred and visible. */
    static std::unique_ptr<Window> createMainWindow();

    /** The file a command line names: trimmed, one pair of enclosing quotes
        removed. Empty when the command line is empty. */
    static juce::String commandLineFile (const juce::String& commandLine);

    /** What a request to quit leads to, from the Session's flags. */
    enum class QuitDecision { refuse, quitNow, confirm };
    static QuitDecision decideQuit (bool busy, bool unsaved, bool workspaceBusy, bool unexported);

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<Window> window;
};
}
