/*
 * Feeds hand-made ZIP archives to readLibraryProject and checks the exact error for each fault in
 * names, sizes, directory or manifest JSON. The helpers build a small valid manifest, so that a
 * case can differ from a good archive in one point. Some cases sit right at a limit and show on
 * which side it falls. The last test redirects TMPDIR to count the working folders that reads make
 * and leave.
 */
#include "library/LibraryProject.h"

#include "../support/ChunkWriter.h"
#include "../support/ErrorMessage.h"
#include "../support/HostileFiles.h"
#include "../support/LibraryFixtures.h"
#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quillmere
{
namespace
{
// Runs the read only for its error text; the library it returns is dropped at once.
std::string readError (const std::filesystem::path& path)
{
    return test::errorMessageOf ([&] { readLibraryProject (path); });
}

// The name goes into the JSON unescaped, so a quote or backslash in it would break the manifest.
std::string manifestText (const std::string& name = "Lib")
{
    return R"({"format": "Quillmere Library", "version": 2, "name": ")" + name + R"(", "performances": []})";
}

// Only name and text are set here. Other cases add a third value, the size the archive states, and
// a fourth that makes the entry a symbolic link.
test::ZipEntrySpec manifestEntry (const std::string& text = manifestText())
{
    return { "library.json", text };
}

/** Points the system temporary folder at a folder of the test's own, so
    that the working folders a read makes can be counted. */
class ScopedTemporaryFolder
{
public:
    // Changes the environment of the whole process, so it must not overlap with other threads that
    // read TMPDIR.
    explicit ScopedTemporaryFolder (const std::filesystem::path& folder)
    {
        // The old value is copied into a string because setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv ("TMPDIR"))
            previous = old;
        ::setenv ("TMPDIR", folder.c_str(), 1);
    }
    // An unset variable is unset again rather than set to an empty text, which would be a
    // different state.
    ~ScopedTemporaryFolder()
    {
        if (previous)
            ::setenv ("TMPDIR", previous->c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
    }

private:
    // Empty when TMPDIR was not set before.
    std::optional<std::string> previous;
};
}

TEST (LibraryProjectArchive, RefusesFilesThatAreNoProject)
{
    test::TempFolder folder;
    std::ofstream (folder / "text.qmlibrary") << "hello, not a zip";
    std::ofstream (folder / "empty.qmlibrary");
    // A well-formed archive without entries gets the same answer as a file that is no ZIP at all.
    test::writeRawZip (folder / "none.qmlibrary", {});

    // "missing.qmlibrary" is never created, so an absent file is covered by the same message.
    for (const auto* name : { "text.qmlibrary", "empty.qmlibrary", "none.qmlibrary", "missing.qmlibrary" })
        EXPECT_EQ (readError (folder / name), "Not a Quillmere library project") << name;

    // The entry name is an allowed one, so the lack of library.json is the only fault left to
    // report.
    test::writeRawZip (folder / "nomanifest.qmlibrary", { { "Native/" + test::fakeSha() + ".X7L", "x" } });
    EXPECT_EQ (readError (folder / "nomanifest.qmlibrary"), "Missing library manifest");

    test::writeRawZip (folder / "minimal.qmlibrary", { manifestEntry() });
    const auto minimal = readLibraryProject (folder / "minimal.qmlibrary");
    EXPECT_EQ (minimal.name, "Lib");
    EXPECT_TRUE (minimal.performances.empty());
}

TEST (LibraryProjectArchive, RefusesEntriesThatCouldLeaveTheWorkingFolder)
{
    test::TempFolder folder;
    const auto hex = test::fakeSha();
    // Besides paths that climb out, the list holds names that merely miss the expected layout: a
    // lower-case .x7l, an empty file name, an unknown file and "Library.json" with a capital.
    const std::string names[] = {
        "../escaped.txt",
        "../../escaped.txt",
        "/tmp/escaped.txt",
        "Audio/" + hex + "/..",
        "Audio/" + hex + "/../../../escaped.txt",
        "Audio/" + hex + "/a\\..\\..\\escaped.txt",
        "Audio/" + hex + "/",
        "Audio/",
        "Native/" + hex + ".x7l",
        "notes.txt",
        "Library.json",
    };
    for (const auto& name : names)
    {
        const auto archive = folder / "hostile.qmlibrary";
        // A good manifest follows the bad entry, so the entry's name is the only reason for the
        // refusal.
        test::writeRawZip (archive, { { name, "payload" }, manifestEntry() });
        EXPECT_EQ (readError (archive), "Invalid project archive entry") << name;
    }
    // The error alone would not show that nothing was written first, so the places some of these
    // names lead to are checked too.
    EXPECT_FALSE (std::filesystem::exists (folder.path().parent_path() / "escaped.txt"));
    EXPECT_FALSE (std::filesystem::exists (std::filesystem::temp_directory_path() / "escaped.txt"));

    // The name is allowed here; the entry is refused for being a link, whose text is its target.
    test::writeRawZip (folder / "link.qmlibrary",
                       { { "Audio/" + hex + "/link.wav", "/etc/passwd", std::nullopt, true }, manifestEntry() });
    EXPECT_EQ (readError (folder / "link.qmlibrary"), "Invalid project archive entry");

    // Two entries of the same name are refused even when both are valid manifests.
    test::writeRawZip (folder / "twice.qmlibrary", { manifestEntry(), manifestEntry() });
    EXPECT_EQ (readError (folder / "twice.qmlibrary"), "Invalid project archive entry");
}

TEST (LibraryProjectArchive, ChecksStatedSizesBeforeWritingAnything)
{
    test::TempFolder folder;
    // Gives different file names under one hash folder, so several entries can stand in an archive
    // without being duplicates.
    const auto audio = [] (char c) { return "Audio/" + test::fakeSha() + "/" + std::string (1, c) + ".wav"; };
    // The third value of an entry is its stated size. One entry may state 1073741824 bytes (1 GiB)
    // but not one more. Two of those make exactly 2 GiB, and the third entry's single byte exceeds
    // the total. The "x" behind them keeps the test files tiny.
    const struct
    {
        const char* label;
        std::vector<test::ZipEntrySpec> entries;
        std::string error;
    } cases[] = {
        { "entry", { { audio ('a'), "x", 1073741825u } }, "Project entry too large" },
        { "sum", { { audio ('a'), "x", 1073741824u }, { audio ('b'), "x", 1073741824u }, { audio ('c'), "x", 1u } },
          "Project exceeds 2 GiB limit" },
        { "manifest", { { "library.json", manifestText(), 8388608u } }, "Project manifest too large" },
        // An entry that decodes to more, or less, than it states.
        { "longer", { { audio ('a'), std::string (1000, 'x'), 10u }, manifestEntry() }, "Cannot read project audio" },
        { "shorter", { { audio ('a'), std::string (10, 'x'), 1000u }, manifestEntry() }, "Cannot read project audio" },
    };
    for (const auto& c : cases)
    {
        test::writeRawZip (folder / "sizes.qmlibrary", c.entries);
        EXPECT_EQ (readError (folder / "sizes.qmlibrary"), c.error) << c.label;
    }
}

TEST (LibraryProjectArchive, TakesAManifestUpToItsLimit)
{
    test::TempFolder folder;
    auto text = manifestText();
    // Pads with spaces, which JSON allows after the value, to 8388607 bytes, the largest size
    // accepted. The next space makes 8388608 (8 MiB), which is refused.
    text.append (8388607 - text.size(), ' ');
    test::writeRawZip (folder / "large.qmlibrary", { manifestEntry (text) });
    EXPECT_EQ (readLibraryProject (folder / "large.qmlibrary").name, "Lib");

    text.push_back (' ');
    test::writeRawZip (folder / "larger.qmlibrary", { manifestEntry (text) });
    EXPECT_EQ (readError (folder / "larger.qmlibrary"), "Project manifest too large");
}

TEST (LibraryProjectArchive, RefusesAnOversizedCentralDirectory)
{
    // An end record that claims the directory starts near the beginning of a
    // large file would have the whole file read into memory to list it.
    test::TempFolder folder;
    const auto path = folder / "huge.qmlibrary";
    {
        std::ofstream out (path, std::ios::binary);
        // Seeking past the end leaves a 20 MiB gap before the record without writing those bytes.
        out.seekp (20 * 1024 * 1024);
        test::Bytes end;
        // The ZIP end record, field by field: signature, two disk numbers, entry counts for this
        // disk and in total, directory size 46, directory offset 4 and an empty comment, 22 bytes
        // in all. Offset 4 plus size 46 ends at 50, far before the record itself.
        test::appendLE (end, 0x06054b50, 4);
        test::appendLE (end, 0, 4);
        test::appendLE (end, 1, 2);
        test::appendLE (end, 1, 2);
        test::appendLE (end, 46, 4);
        test::appendLE (end, 4, 4);
        test::appendLE (end, 0, 2);
        out.write (reinterpret_cast<const char*> (end.data()), static_cast<std::streamsize> (end.size()));
    }
    EXPECT_EQ (readError (path), "Not a Quillmere library project");
}

TEST (LibraryProjectArchive, RefusesManifestsTheJsonReaderCannotTakeSafely)
{
    test::TempFolder folder;
    // 200000 open brackets would take a recursive parser that many calls deep and could exhaust
    // the stack.
    const std::string deep = std::string (200000, '[') + std::string (200000, ']');
    const std::string longNumber =
        R"({"format": "Quillmere Library", "version": 99999999999999999999999999, "name": "Lib", "performances": []})";
    const std::string notJson = "{\"format\": ";
    const std::string singleQuoted = R"({"format": 'Quillmere Library', "version": 2, "name": "Lib", "performances": []})";
    const std::string trailing = R"({"format": "Quillmere Library", "version": 2, "name": "Lib", "performances": []} x)";
    const std::string leadingZero = R"({"format": "Quillmere Library", "version": 02, "name": "Lib", "performances": []})";
    const std::string hugeExponent = R"({"format": "Quillmere Library", "version": 2, "name": "Lib", "performances": [], "x": 1e9999999999})";
    // A flat object of 101 keys with the right format text, so the refusal does not come from a
    // wrong format value.
    std::string manyKeys = "{";
    for (int i = 0; i < 100; ++i)
        manyKeys += "\"k" + std::to_string (i) + "\": 0, ";
    manyKeys += R"("format": "Quillmere Library"})";
    for (const auto& text : { deep, longNumber, notJson, singleQuoted, trailing, leadingZero, hugeExponent, manyKeys,
                              test::manifestWithNestingAfterSingleQuote (200000),
                              test::manifestWithLongIntegerAfterSingleQuote (26) })
    {
        test::writeRawZip (folder / "json.qmlibrary", { manifestEntry (text) });
        // Only the first 40 characters label a failure, as the nested text is 400000 long.
        EXPECT_EQ (readError (folder / "json.qmlibrary"), "Unsupported Quillmere project") << text.substr (0, 40);
    }

    // Long digit runs inside texts and fractions are harmless.
    test::writeRawZip (folder / "digits.qmlibrary",
                       { manifestEntry (R"({"format": "Quillmere Library", "version": 2, "name": "123456789012345678901",)"
                                        R"( "performances": [], "x": 0.1234567890123456789012})") });
    // The name has 21 characters, so this error comes from the name rule. Reaching it shows that
    // the JSON itself was accepted.
    EXPECT_EQ (test::errorMessageOf ([&] { readLibraryProject (folder / "digits.qmlibrary"); }), "Use a name of 1-20 plain characters.");
}

TEST (LibraryProjectArchive, AFailedReadLeavesNoWorkingFolderBehind)
{
    test::TempFolder folder;
    const auto project = test::writeSampleProject (folder.path());
    test::TempFolder temporary;
    // Declared after the folder it points to, so it is destroyed first and TMPDIR is restored
    // before that folder goes.
    ScopedTemporaryFolder scope (temporary.path());

    // The damage is in the second sample's settings, so the archive and its JSON are still sound
    // and the read fails on a manifest value.
    test::editProjectManifest (project, [] (juce::var& m) { m["performances"][0]["samples"][1].getDynamicObject()->setProperty ("curve", 5); });
    EXPECT_EQ (readError (project), "Project field out of range: curve");
    EXPECT_TRUE (std::filesystem::is_empty (temporary.path()));

    // Writes the sample project afresh, since the edit above spoiled it.
    test::writeSampleProject (folder.path());
    {
        // Both libraries live until the block ends. The folder checks need them alive, and the
        // emptiness check after the block needs them gone.
        const auto first = readLibraryProject (folder / "saved.qmlibrary");
        const auto second = readLibraryProject (folder / "saved.qmlibrary");
        EXPECT_NE (first.workingFolder(), second.workingFolder());
        // Shows that the redirection works; without it, the empty folder would prove nothing.
        EXPECT_EQ (first.workingFolder().parent_path(), temporary.path());
    }
    EXPECT_TRUE (std::filesystem::is_empty (temporary.path()));
}
}
