#pragma once

#include "editor/EditorFileRules.h"
#include "editor/MainComponent.h"

#include "tests/editor/MainComponentTestAccess.h"
#include "tests/editor/ViewTestSupport.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere
{
/** An editor page over a real Session, with generated files in a folder of
    its own. Prompts a test leaves open are dismissed when it ends. */
struct MainComponentFixture : ::testing::Test
{
    Session session;
    test::TempFolder folder;
    MainComponent page { &session };

    void TearDown() override { test::closeModalWindows(); }

    template <typename T>
    T& control (const std::string& name) { return MainComponentTestAccess::control<T> (page, name); }

    /** Loads a file, waits for the worker and shows the result. */
    SampleState load (const std::filesystem::path& path)
    {
        auto s = test::loadAndWait (session, path);
        EXPECT_NE (s.file, nullptr) << s.status;
        page.refreshFromSession();
        return s;
    }

    /** Loads a generated mono file with a stored loop and shows it. */
    void loadLoopedFile (int64_t frames = 44100, test::StoredLoop loop = { 11025, 33075 })
    {
        load (test::writeTestWav (folder / "Cello A3.wav", frames, test::steadyTone, loop));
    }

    /** Waits for the worker, then shows what it left. */
    SampleState settle()
    {
        auto s = test::waitUntilIdle (session);
        page.refreshFromSession();
        return s;
    }

    /** Puts a result of `count` candidates in the Session with `selected`
        previewed, as a finished analysis or a manual selection leaves it. */
    void previewCandidates (int count, int selected, bool manual = false)
    {
        auto result = std::make_shared<LoopAnalysisResult>();
        for (int i = 0; i < count; ++i)
        {
            LoopCandidate c;
            c.loopStart = 100 * (i + 1);
            c.loopEnd = 30000;
            result->candidates.push_back (c);
        }
        result->manual = manual;
        SessionTestAccess::edit (session, [&] (SampleState& s)
        {
            s.analysisResult = result;
            s.selectedCandidate = selected;
            s.candidateInUse = true;
        });
    }

    juce::File file (const std::string& name) const { return filerules::toFile (folder / name); }

    /** Pixels of the page painted alone (children excluded), design scale. */
    juce::Image paintPage()
    {
        juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        juce::Graphics g (image);
        page.paint (g);
        return image;
    }
};

namespace alerts
{
/** The open prompts with this title, topmost first. */
inline std::vector<juce::AlertWindow*> open (const juce::String& title)
{
    std::vector<juce::AlertWindow*> found;
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            if (alert->getName() == title)
                found.push_back (alert);
    return found;
}

/** The message of the topmost prompt with this title; empty when none is open. */
inline juce::String message (const juce::String& title)
{
    const auto found = open (title);
    if (found.empty())
        return {};
    // The window's description is its title, ". " and its message.
    return found.front()->getDescription().fromFirstOccurrenceOf (title + ". ", false, false);
}

/** The button texts of the topmost prompt with this title, left to right. */
inline juce::StringArray buttons (const juce::String& title)
{
    juce::StringArray texts;
    const auto found = open (title);
    if (! found.empty())
        for (auto* child : found.front()->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child))
                texts.add (b->getButtonText());
    return texts;
}

/** Presses a button of the topmost prompt with this title and delivers the
    answer. False when there is no such prompt or button. */
inline bool answer (const juce::String& title, const juce::String& button)
{
    const auto found = open (title);
    if (found.empty())
        return false;
    for (auto* child : found.front()->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == button)
        {
            b->onClick();
            test::pumpMessages();
            return true;
        }
    return false;
}
} // namespace alerts
} // namespace quillmere
