#include "library/ui/BrumeLibraryBrowser.h"

#include "import/SoundFontImport.h"
#include "library/LibraryFileOpening.h"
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
} // namespace quillmere
