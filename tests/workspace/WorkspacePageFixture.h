#pragma once

#include "core/Session.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/WorkspaceTestAccess.h"
#include "workspace/Workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::test
{
inline juce::File toFile (const std::filesystem::path& p)
{
    return juce::File (juce::String::fromUTF8 (p.u8string().c_str()));
}

/** A Workspace on a Session of its own, with a temporary folder for the
    recordings a test generates, its controls by their text, and the scan as
    "Add Files..." would run it. */
struct WorkspacePageFixture : ::testing::Test
{
    Session session;
    TempFolder folder;
    Workspace workspace { &session };

    void TearDown() override { closeModalWindows(); }

    template <typename T = juce::Component>
    T& control (const std::string& name) { return WorkspaceTestAccess::control<T> (workspace, name); }

    void click (const std::string& name) { control<juce::Button> (name).onClick(); }

    /** Adds files and folders and waits until the scan's rows are listed. */
    void scan (const std::vector<std::filesystem::path>& paths)
    {
        juce::Array<juce::File> files;
        for (const auto& p : paths)
            files.add (toFile (p));
        workspace.addFiles (files);
        WorkspaceTestAccess::finishJob (workspace);
    }
};
} // namespace quillmere::test
