#include "app/QuillmereApp.h"

#include <gtest/gtest.h>

#include <tuple>

namespace quillmere
{
TEST (MainWindow, OpensWithTitleColourAndSizeLimits)
{
    ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        << "GUI tests need a display; run them under xvfb-run -a";

    auto window = QuillmereApp::createMainWindow();
    EXPECT_EQ (window->getName(), "Quillmere 0.9.24");
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff08151e));
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isResizable());

    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1280);
    EXPECT_EQ (constrainer->getMinimumHeight(), 800);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1500);

    // A resize by the user goes through the constrainer.
    for (auto [w, h, ew, eh] : { std::tuple { 100, 100, 1280, 800 }, std::tuple { 5000, 5000, 2400, 1500 } })
    {
        juce::Rectangle<int> bounds (0, 0, w, h);
        constrainer->checkBounds (bounds, window->getBounds(), juce::Rectangle<int> (0, 0, 10000, 10000),
                                  false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), ew);
        EXPECT_EQ (bounds.getHeight(), eh);
    }
}
}

namespace quillmere
{
TEST (QuillmereApp, CommandLineNamesOneFile)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "", "" },
        { "   ", "" },
        { "/tmp/a.wav", "/tmp/a.wav" },
        { "  \"/tmp/with space/a.wav\"  ", "/tmp/with space/a.wav" },
        { "'/tmp/b.aif'", "/tmp/b.aif" },
        { "\"unbalanced.wav", "\"unbalanced.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuillmereApp::commandLineFile (c.in), juce::String (c.out)) << c.in;
}

TEST (QuillmereApp, QuitDecision)
{
    using D = QuillmereApp::QuitDecision;
    EXPECT_EQ (QuillmereApp::decideQuit (false, false, false, false), D::quitNow);
    EXPECT_EQ (QuillmereApp::decideQuit (true, false, false, false), D::refuse);
    EXPECT_EQ (QuillmereApp::decideQuit (true, true, false, true), D::refuse);
    EXPECT_EQ (QuillmereApp::decideQuit (false, false, true, false), D::refuse);
    EXPECT_EQ (QuillmereApp::decideQuit (false, true, false, false), D::confirm);
    EXPECT_EQ (QuillmereApp::decideQuit (false, false, false, true), D::confirm);
}
}
