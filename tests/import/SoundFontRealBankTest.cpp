/*
 * Runs each preset of an installed SoundFont bank through importSoundFont and accepts two
 * outcomes: a library with one performance that has samples, or an exception whose text isRefusal
 * recognises. The imports share one redirected temporary folder, which must be empty again after
 * each preset, so a leftover is reported against the preset that made it.
 */
#include "import/SoundFontImport.h"

#include "core/AudioFileLoading.h"
#include "tests/support/ImportFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

/** Debian's timgm6mb-soundfont package, installed by scripts/install-deps.sh. */
const fs::path realBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

bool isRefusal (const std::string& message)
{
    const std::string ending = ". No partial bank imported.";
    // The size test must come before compare, because the subtraction would wrap around for a
    // message shorter than the ending.
    return message.rfind ("SF2: ", 0) == 0 && message.size() > ending.size()
        && message.compare (message.size() - ending.size(), ending.size(), ending) == 0;
}
}

TEST (SoundFontRealBank, EveryPresetImportsOrIsRefusedCleanly)
{
    ASSERT_TRUE (fs::is_regular_file (realBank)) << "install timgm6mb-soundfont (scripts/install-deps.sh)";

    test::TempFolder folder;
    test::ScopedTemporaryFolder redirect (folder.path());

    const auto labels = listSoundFontPresets (realBank);
    ASSERT_GT (labels.size(), 100u);

    size_t imported = 0;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        try
        {
            const auto library = importSoundFont (realBank, (int) i);
            ASSERT_EQ (library.performances.size(), 1u) << labels[i];
            const auto& performance = library.performances[0];
            EXPECT_FALSE (performance.samples.empty()) << labels[i];
            for (const auto& sample : performance.samples)
            {
                EXPECT_EQ (sample.media.parent_path().parent_path().parent_path(), library.workingFolder());
                EXPECT_TRUE (fs::is_regular_file (sample.media)) << labels[i];
                ASSERT_TRUE (sample.state.mapping) << labels[i];
                EXPECT_TRUE (sample.state.loop.isValid (sample.state.loop.end)) << labels[i];
            }
            ++imported;
        }
        catch (const std::exception& e)
        {
            EXPECT_TRUE (isRefusal (e.what())) << labels[i] << ": " << e.what();
        }
        // The library went out of scope with the try block, so this check covers its working
        // folder as well as the remains of a refused import.
        ASSERT_TRUE (test::treeOf (folder.path()).empty()) << "leftovers after " << labels[i];
    }
    // The drum kits and sound effects use key scaling other than 100 cents
    // per key and are refused; the melodic presets import.
    EXPECT_GT (imported, labels.size() / 2);
}
}
