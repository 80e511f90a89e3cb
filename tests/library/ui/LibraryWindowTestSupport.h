#pragma once

#include "library/BrumeLibrary.h"
#include "core/Session.h"
#include "library/ui/BrumeLibraryPanel.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillmere
{
/** The tests' hands on the panel's preview: they give it a Session that was
    never asked for a device, so that it plays without a sound card and the
    test reads what reached the audio thread. */
struct LibraryPanelTestAccess
{
    static void usePreviewSession (BrumeLibraryPanel& panel, std::unique_ptr<Session> session)
    {
        panel.previewSession = std::move (session);
    }
    static Session* previewSession (BrumeLibraryPanel& panel) { return panel.previewSession.get(); }
    static bool previewPending (const BrumeLibraryPanel& panel) { return panel.pendingPreview.has_value(); }
};
} // namespace quillmere

namespace quillmere::test
{
/** Libraries of tone Performances for the window tests, built the way an
    import adds them (audio copied into the library's working folder). */
class LibraryMaker
{
public:
    LibraryMaker() { writeLibraryWav (folder / "tone.wav"); }

    /** A Performance named `name` with `samples` samples (0 to 3) over three key zones. */
    LibraryPerformance performance (const std::string& name, int samples, const std::string& nativeVersion = {},
                                    const std::string& importNotes = {}) const
    {
        static const int zones[3][3] = { { 48, 0, 54 }, { 60, 55, 66 }, { 72, 67, 127 } };
        LibraryPerformance p;
        p.name = name;
        p.nativeVersion = nativeVersion;
        p.importNotes = importNotes;
        for (int i = 0; i < samples; ++i)
            p.samples.push_back (makeMappedItem (folder / "tone.wav", zones[i][0], zones[i][1], zones[i][2]));
        return p;
    }

    /** A library of `count` Performances "Perf 1" .. with `samples` samples each. */
    std::shared_ptr<BrumeLibrary> library (int count, int samples) const
    {
        auto result = std::make_shared<BrumeLibrary>();
        for (int i = 0; i < count; ++i)
            result->addImportedPerformance (performance ("Perf " + std::to_string (i + 1), samples));
        return result;
    }

    TempFolder folder;
};

/** A panel over `library` in the role of the instrument library. */
inline std::unique_ptr<BrumeLibraryPanel> instrumentPanel (std::shared_ptr<BrumeLibrary> library)
{
    auto panel = std::make_unique<BrumeLibraryPanel> (std::move (library));
    panel->setRole (true, false);
    return panel;
}

/** Delivers posted messages until `done` holds, for at most a minute. */
template <typename Condition>
bool pumpUntil (Condition done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pumpMessages();
    }
    return true;
}

/** A left click on row `row` of the panel's list at x within the row. */
inline juce::MouseEvent rowClick (BrumeLibraryPanel& panel, int x, int clicks = 1, juce::ModifierKeys mods = {})
{
    const juce::Point<float> at ((float) x, 10.0f);
    const auto now = juce::Time::getCurrentTime();
    auto& list = panel.getList();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &list, &list, now, at, now, clicks, false);
}
} // namespace quillmere::test
