#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quillmere
{
/** The program's root: owns the main window. The window title, colour and
    size limits are fixed here so that tests can build the same window. */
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

    QuillmereApp() = default;
    ~QuillmereApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** Builds the main window as start-up does: owned content, resize limits,
        centred and visible. */
    static std::unique_ptr<Window> createMainWindow();

private:
    std::unique_ptr<Window> window;
};
}
