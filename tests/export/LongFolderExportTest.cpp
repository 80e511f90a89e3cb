#include "export/InstrumentExport.h"
#include "tests/support/DeepFolder.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace quillmere
{
TEST (LongFolderExport, SoundFontIntoAVeryLongFolderPathIsWrittenOrSaysWhyNot)
{
    // Past a folder path of about 4,000 bytes the export's own names no
    // longer fit within the longest path the system takes; the person is told
    // so, never only that the SoundFont could not be made.
    const std::string pathTooLong =
        "The folder's path is too long for this file system; choose a folder with a shorter path.";
    for (const size_t length : { 3900u, 4040u, 4060u, 4090u })
    {
        SCOPED_TRACE (length);
        test::TempFolder folder;
        const auto wav = folder / "tone.wav";
        test::writeTestWav (wav, 2000, test::steadyTone);
        auto item = test::makeMappedItem (wav, 60, 0, 127);
        item.state.name = "Tone";
        test::DeepFolder deep (folder.path(), length);

        const auto message = test::errorMessageOf ([&]
        { exportInstrument (soundFontTarget, { item }, deep.path() / "Piano.sf2", {}, nullptr, std::nullopt); });
        if (message == "<no error>")
        {
            EXPECT_EQ (deep.listing(), std::vector<std::string> { "Piano.sf2" });
            continue;
        }
        EXPECT_TRUE (message == pathTooLong || message == "Cannot create SoundFont. " + pathTooLong) << message;
        EXPECT_TRUE (deep.listing().empty()) << "nothing left behind";
    }
}
}
