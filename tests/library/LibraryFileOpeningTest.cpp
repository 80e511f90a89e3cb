#include "library/LibraryFileOpening.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/YamahaStandIn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;
using Kind = LibraryFileKind;

// Compared in full, so a change of wording in the loader has to be made here as well.
const std::string backupMessage = "Yamaha backup/split files are not supported. Save an uncompressed, "
                                  "self-contained Library or User file on your instrument first.";
} // namespace

// The table pairs spellings in both cases with the expected kind. Names that match no importer
// exactly, such as "song.x7", "Piano.sfz3" or "bank.sf2.bak", fall back to project, and so does
// ".sf2", which is a bare dot name without an extension.
TEST (LibraryFileOpening, TheExtensionChoosesTheWayIn)
{
    const struct
    {
        const char* name;
        Kind kind;
    } cases[] = {
        { "bank.sf2", Kind::soundFont },       { "bank.SF2", Kind::soundFont },
        { "Piano.dspreset", Kind::decentSampler }, { "Piano.DSPRESET", Kind::decentSampler },
        { "Piano.exs", Kind::exs },            { "Piano.EXS", Kind::exs },
        { "Piano.sfz", Kind::sfz },            { "Piano.SFZ", Kind::sfz },          { "Piano.sfz2", Kind::sfz },
        { "mine.x7l", Kind::yamahaLibrary },   { "mine.X7U", Kind::yamahaLibrary }, { "mine.X8L", Kind::yamahaLibrary },
        { "mine.x8u", Kind::yamahaLibrary },
        { "voices.X0A", Kind::yamahaWaveforms }, { "waves.x6w", Kind::yamahaWaveforms },
        { "old.X3V", Kind::yamahaWaveforms },  { "old.x0", Kind::yamahaWaveforms },  { "mo.Y2L", Kind::yamahaWaveforms },
        { "mo.y2u", Kind::yamahaWaveforms },
        { "backup.X7A", Kind::yamahaBackup },  { "backup.x8a", Kind::yamahaBackup }, { "all.Y2A", Kind::yamahaBackup },
        { "all.y2m", Kind::yamahaBackup },     { "all.Y2W", Kind::yamahaBackup },
        { "project.qmlibrary", Kind::project }, { "project.zip", Kind::project },   { "project", Kind::project },
        { "bank.sf2.bak", Kind::project },     { "song.x7", Kind::project },        { "sound.y2", Kind::project },
        { ".sf2", Kind::project },             { "Piano.sfz3", Kind::project },
    };
    for (const auto& c : cases)
        EXPECT_EQ (libraryFileKind (c.name), c.kind) << c.name;
}

TEST (LibraryFileOpening, EachKindReachesItsReader)
{
    test::TempFolder folder;
    // The stand-in tool says how it was asked and fails.
    const auto arguments = folder / "arguments";
    // The script writes its first argument to the file, prints to stderr and exits with 1, so
    // loadLibrary throws with the tool's own words after "Yamaha: ".
    const test::YamahaStandIn tool ("echo \"$1\" > '" + arguments.string() + "'\necho 'Stand-in' >&2\nexit 1");

    // Gives back the error and the tool's first argument for one file name. The record is removed
    // first, so a mode left by an earlier call cannot be mistaken for this one.
    const auto modeOf = [&] (const std::string& name) {
        fs::remove (arguments);
        const auto path = folder / name;
        std::ofstream (path) << "not an instrument";
        const auto error = errorMessageOf ([&] { loadLibrary (path); });
        std::string mode = "<tool not run>";
        std::ifstream in (arguments);
        // When the tool did not run there is no file to open, getline fails before it touches the
        // string, and mode keeps "<tool not run>".
        std::getline (in, mode);
        return std::make_pair (error, mode);
    };

    EXPECT_EQ (modeOf ("mine.X7U"), std::make_pair (std::string ("Yamaha: Stand-in"), std::string ("--import")));
    EXPECT_EQ (modeOf ("voices.X0A"), std::make_pair (std::string ("Yamaha: Stand-in"), std::string ("--waveforms")));
    EXPECT_EQ (modeOf ("waves.x6w"), std::make_pair (std::string ("Yamaha: Stand-in"), std::string ("--waveforms")));
    // A backup is refused before the tool is started, which the untouched mode proves.
    EXPECT_EQ (modeOf ("backup.X7A"), std::make_pair (backupMessage, std::string ("<tool not run>")));

    // The other importers each refuse the text in their own words.
    EXPECT_EQ (modeOf ("bank.SF2").first.rfind ("SF2: ", 0), 0u) << modeOf ("bank.SF2").first;
    // rfind with position 0 matches only at the start, so 0 means the message begins with the
    // prefix. The streamed second call runs only when the check fails.
    EXPECT_EQ (modeOf ("Piano.SFZ").first.rfind ("SFZ: ", 0), 0u) << modeOf ("Piano.SFZ").first;
    EXPECT_EQ (modeOf ("Piano.sfz2").first.rfind ("SFZ: ", 0), 0u) << modeOf ("Piano.sfz2").first;
    EXPECT_EQ (modeOf ("Piano.dspreset").first, "Not a Decent Sampler .dspreset.");
    for (const char* name : { "project.qmlibrary", "project.zip", "project" })
        EXPECT_EQ (modeOf (name), std::make_pair (std::string ("Not a Quillmere library project"), std::string ("<tool not run>")))
            << name;
}

TEST (LibraryFileOpening, AProjectOpensIntoAWorkingFolderOfItsOwnEachTime)
{
    test::TempFolder folder;
    const auto project = test::writeSampleProject (folder.path());
    // Both libraries stay alive to the end of the test, so their folders cannot be one path used
    // twice in turn.
    auto a = loadLibrary (project);
    auto b = loadLibrary (project);
    EXPECT_EQ (a.projectPath, project);
    EXPECT_FALSE (a.modified);
    ASSERT_EQ (a.performances.size(), 1u);
    EXPECT_EQ (a.performances[0].name, "Keys");
    EXPECT_NE (a.workingFolder(), b.workingFolder());

    // A project under another name opens all the same.
    const auto renamed = folder / "copy.zip";
    fs::copy_file (project, renamed);
    EXPECT_EQ (loadLibrary (renamed).performances.size(), 1u);
}

TEST (LibraryFileOpening, APipeIsRefusedInsteadOfWaitedFor)
{
    test::TempFolder folder;
    const auto pipe = folder / "waiting.qmlibrary";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // A loader that simply opened it would hang this test instead of failing it.
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    EXPECT_EQ (errorMessageOf ([&] { loadLibrary (pipe); }), "Not a Quillmere library project");
}
} // namespace quillmere
