#include "library/ui/BrumeLibraryBrowser.h"

#include "import/SoundFontImport.h"
#include "library/LibraryFileOpening.h"
#include "mapping/ui/SoundFontVelocityPreview.h"
#include "tests/library/ui/LibraryWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace quillmere
{
// Renders the library window with the TimGM6mb bank opened as a person opens
// it, in import mode and in Yamaha build mode, into the PNGs
// <QUILLMERE_LIBRARY_SNAPSHOT>-import.png and -build.png, for a person to look at.
TEST (LibraryWindowSnapshot, WritesSnapshotsWhenAsked)
{
    const char* prefix = std::getenv ("QUILLMERE_LIBRARY_SNAPSHOT");
    if (prefix == nullptr)
        GTEST_SKIP() << "set QUILLMERE_LIBRARY_SNAPSHOT=/path/prefix to render the library window";
    const std::filesystem::path bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (! std::filesystem::exists (bank))
        GTEST_SKIP() << "TimGM6mb is not installed (scripts/install-deps.sh)";

    auto first = std::make_shared<BrumeLibrary>();
    try
    {
        *first = loadLibrary (bank);
    }
    catch (const std::exception& e)
    {
        // The whole bank may be refused; show the presets that import one by one.
        std::cout << "Whole bank refused: " << e.what() << "\n";
        const auto labels = listSoundFontPresets (bank);
        for (size_t i = 0; i < labels.size() && first->performances.size() < 24; ++i)
        {
            try
            {
                auto preset = importSoundFont (bank, static_cast<int> (i));
                for (auto& p : preset.performances)
                    if (first->performances.size() < 24)
                        first->addImportedPerformance (p);
            }
            catch (const std::exception& presetError)
            {
                std::cout << "Preset " << labels[i] << " refused: " << presetError.what() << "\n";
            }
        }
        first->name = "TimGM6mb";
    }
    std::cout << first->performances.size() << " Performances\n";

    BrumeLibraryBrowser browser (first, std::make_shared<BrumeLibrary>());
    auto& panel = browser.getFirstPanel();
    panel.toggleExpansion (0);
    panel.getList().selectRow (2);
    test::pumpMessages();
    ASSERT_TRUE (test::writeSnapshot (browser, (std::string (prefix) + "-import.png").c_str()));

    browser.setBuildMode (true);
    browser.getSecondPanel().itemDropped ({ "QuillmerePerformance:1", &panel.getList(), {} });
    ASSERT_TRUE (test::pumpUntil ([&] { return ! browser.getSecondPanel().isBusy(); }));
    panel.getList().selectRow (3);
    test::pumpMessages();
    ASSERT_TRUE (test::writeSnapshot (browser, (std::string (prefix) + "-build.png").c_str()));
}

// Renders what the panel's dialogs show over the library window: the preset
// choice of a bank, the name prompt, a Performance's mapping review and the
// panel after a preview without a sound device, as
// <QUILLMERE_LIBRARY_SNAPSHOT>-preset.png, -prompt.png, -prompt-refused.png,
// -review.png, -nodevice.png.
TEST (LibraryWindowSnapshot, WritesDialogSnapshotsWhenAsked)
{
    const char* prefix = std::getenv ("QUILLMERE_LIBRARY_SNAPSHOT");
    if (prefix == nullptr)
        GTEST_SKIP() << "set QUILLMERE_LIBRARY_SNAPSHOT=/path/prefix to render the library dialogs";
    const std::filesystem::path bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (! std::filesystem::exists (bank))
        GTEST_SKIP() << "TimGM6mb is not installed (scripts/install-deps.sh)";
    const auto file = [prefix] (const char* suffix) { return std::string (prefix) + suffix; };
    auto snapshotTop = [] (const std::string& path) {
        auto* top = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        return top != nullptr && test::writeSnapshot (*top, path.c_str());
    };

    test::LibraryMaker maker;
    auto library = std::make_shared<BrumeLibrary>();
    BrumeLibraryBrowser browser (library, std::make_shared<BrumeLibrary>());
    auto& panel = browser.getFirstPanel();

    panel.fileChosen (juce::File (juce::String::fromUTF8 (bank.u8string().c_str())), false, true);
    ASSERT_TRUE (test::pumpUntil ([] { return test::topModal<juce::AlertWindow>() != nullptr; }));
    ASSERT_TRUE (snapshotTop (file ("-preset.png")));
    test::topModal<juce::AlertWindow>()->getComboBoxComponent ("preset")->setSelectedId (2);
    test::topModal<juce::AlertWindow>()->exitModalState (1);
    test::pumpMessages();
    ASSERT_TRUE (test::pumpUntil ([&] { return ! panel.isBusy(); }));
    std::cout << panel.getStatusText() << "\n";
    ASSERT_FALSE (library->performances.empty());

    panel.getList().selectRow (0);
    panel.renameSelectedPerformance();
    test::pumpMessages();
    ASSERT_TRUE (snapshotTop (file ("-prompt.png")));

    // The same prompt after OK with a name another Performance has: it stays
    // open and says why.
    auto taken = library->performances[0];
    taken.name = "Taken Name";
    taken.id = juce::Uuid();
    library->performances.push_back (taken);
    auto* prompt = test::topModal<juce::AlertWindow>();
    ASSERT_NE (prompt, nullptr);
    prompt->getTextEditor ("name")->setText ("taken name");
    prompt->triggerButtonClick ("OK");
    test::pumpMessages();
    ASSERT_EQ (test::topModal<juce::AlertWindow>(), prompt);
    ASSERT_TRUE (snapshotTop (file ("-prompt-refused.png")));
    test::closeModalWindows();
    library->performances.pop_back();

    panel.getList().selectRow (0);
    panel.previewButtonClicked();
    auto* review = panel.getReviewDialog();
    ASSERT_NE (review, nullptr);
    review->onAudition (0, 60, 100, InstrumentEnvelope {});
    test::pumpMessages();
    ASSERT_TRUE (test::writeSnapshot (*review, file ("-review.png").c_str()));
    test::closeModalWindows();

    panel.toggleExpansion (0);
    panel.getList().selectRow (1);
    panel.previewButtonClicked();
    test::pumpMessages();
    ASSERT_TRUE (test::writeSnapshot (browser, file ("-nodevice.png").c_str()));
}
} // namespace quillmere
