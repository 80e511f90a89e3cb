/*
 * Checks what a person is told when a save fails, both by running real saves that go wrong and by
 * handing ready-made exceptions to the code that describes them. A missing source outranks the
 * error that was actually thrown, file-system errors are reworded, and messages already in plain
 * words pass through unchanged. The cause depends on the state of the disk at the moment of
 * describing, not on the exception alone, so the order in which files are created, removed or
 * locked matters in each test.
 */
#include "core/AudioFileLoading.h"
#include "core/SafeSave.h"
#include "core/SaveFailure.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

// Writes a mono 16-bit file of 1000 frames and loads it back. The returned model outlives the file
// on disk, which lets a test delete or move the source and then still try to save from it.
std::shared_ptr<const AudioFileModel> loadTone (const fs::path& path)
{
    auto writer = test::ChunkWriter::wav();
    writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
    writer.chunk ("data", test::pcmFrames (1, 1000, 16, false, false,
                                           [] (int, int64_t i) { return (float) (0.3 * std::sin ((double) i * 0.05)); }));
    writer.writeTo (path);
    return loadAudioFile (path);
}

std::string missing (const fs::path& path)
{
    return "Source file is missing. It was moved, renamed or deleted after it was opened: " + path.u8string();
}

// The copy is stored under the static type of the argument, so a filesystem_error must be passed
// as itself; through a base reference its paths and error code would be sliced off. Being a
// template, it also takes values that are not exceptions, such as an int.
template <typename Exception>
std::exception_ptr failureOf (const Exception& e)
{
    return std::make_exception_ptr (e);
}
}

TEST (SaveFailure, AGoneSourceIsSaidInWordsWheneverTheSaveNoticesIt)
{
    test::TempFolder folder;
    const auto path = folder / "Piano C3.wav";
    const auto source = loadTone (path);

    // Gone before the save begins: deleted, or moved away with its folder.
    fs::remove (path);
    for (const bool overwrite : { true, false })
    {
        // A save over the source and a save to a new file must report the loss in the same words,
        // so both run against the deleted file.
        test::SaveCall save;
        save.loop = { 0, 100, 900, 1000 };
        save.overwrite = overwrite;
        if (! overwrite)
            save.target = folder / "copy.wav";
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source); }), missing (path)) << overwrite;
    }

    const auto moved = folder / "Keys" / "Piano C3.wav";
    fs::create_directory (folder / "Keys");
    const auto inFolder = loadTone (moved);
    // Renaming the folder leaves the file intact but makes the path remembered by the model stale,
    // which has to read the same as a deletion.
    fs::rename (folder / "Keys", folder / "Keys (old)");
    test::SaveCall save;
    save.loop = { 0, 100, 900, 1000 };
    save.target = folder / "copy.wav";
    save.overwrite = false;
    EXPECT_EQ (test::errorMessageOf ([&] { save.run (*inFolder); }), missing (moved));

    // Gone while the save runs: after the checks, as the copy is created.
    const auto late = folder / "Late.wav";
    const auto lateSource = loadTone (late);
    test::FaultyFileSystem fileSystem;
    // The hook removes the source when the save asks for a new file, so the earlier checks have
    // already passed and the loss shows up midway.
    fileSystem.onCall = [&] (const std::string& operation, const fs::path&)
    {
        if (operation == "createNew")
            fs::remove (late);
    };
    save.target = folder / "late copy.wav";
    EXPECT_EQ (test::errorMessageOf ([&] { save.run (*lateSource, fileSystem); }), missing (late));
    // A save that fails midway must leave neither its temporary file nor a half-made target
    // behind.
    EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
    EXPECT_FALSE (fs::exists (save.target));
}

TEST (SaveFailure, CausesAPersonCanActOnComeFirst)
{
    test::TempFolder folder;
    const auto source = folder / "Bell.wav";
    const auto target = folder / "Bell copy.wav";
    // This file has to exist: if it did not, the rows that name it would be reported as a missing
    // source whatever their exception says.
    loadTone (source);

    struct Case
    {
        std::exception_ptr failure;
        fs::path source;
        std::string message;
        SaveFailureCause cause;
    };
    const auto gone = folder / "Gone.wav";
    const Case cases[] = {
        // Whatever step failed, a missing source is the cause to tell.
        { failureOf (std::runtime_error ("Cannot read source file")), gone, missing (gone), SaveFailureCause::sourceMissing },
        { failureOf (fs::filesystem_error ("canonical", gone, std::make_error_code (std::errc::no_such_file_or_directory))),
          gone, missing (gone), SaveFailureCause::sourceMissing },
        // The library's own file-system text never reaches the person bare.
        { failureOf (fs::filesystem_error ("status", folder / "x", std::make_error_code (std::errc::permission_denied))),
          source, "Access was refused to " + (folder / "x").u8string() + " (Permission denied)", SaveFailureCause::other },
        { failureOf (fs::filesystem_error ("file_size", folder / "y", std::make_error_code (std::errc::no_such_file_or_directory))),
          source, "A file or folder is missing: " + (folder / "y").u8string() + " (No such file or directory)",
          SaveFailureCause::other },
        { failureOf (fs::filesystem_error ("copy", folder / "z", std::make_error_code (std::errc::no_space_on_device))),
          source, "The disk is full (No space left on device)", SaveFailureCause::other },
        { failureOf (fs::filesystem_error ("copy", folder / "z", std::make_error_code (std::errc::too_many_links))),
          source, "The file system could not handle " + (folder / "z").u8string() + " (Too many links)",
          SaveFailureCause::other },
        // Worded messages stay as they are.
        { failureOf (std::runtime_error ("Destination folder does not exist")), source, "Destination folder does not exist",
          SaveFailureCause::other },
        { failureOf (42), source, "Unexpected error", SaveFailureCause::other },
        { failureOf (std::runtime_error ("Destination folder does not exist")), fs::path(),
          "Destination folder does not exist", SaveFailureCause::other },
    };
    // The text "filesystem error" is how the standard library may open its own message, so finding
    // it would mean that raw text got through.
    for (const auto& c : cases)
    {
        const auto report = describeSaveFailure (c.failure, c.source, target);
        EXPECT_EQ (report.message, c.message);
        EXPECT_EQ (report.cause, c.cause) << c.message;
        EXPECT_EQ (report.message.find ("filesystem error"), std::string::npos) << report.message;
    }
}

TEST (SaveFailure, AFolderThatRefusesNewFilesIsNamed)
{
    // Root ignores permission bits, so the save runs as an unprivileged user.
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    const auto source = loadTone (path);
    // Mode 0500 set below lets the folder be listed and entered but not written, so the save fails
    // on creating its temporary output and not on finding the folder.
    fs::create_directory (folder / "Locked");
    test::giveToUnprivilegedUser (folder.path());
    ::chmod ((folder / "Locked").c_str(), 0500);

    const auto target = folder / "Locked" / "song copy.wav";
    // The failure is described inside the child, while the folder is still locked and under the
    // user who was refused. Only the finished text comes back, with the cause added as a suffix
    // because an enum cannot be returned in a string otherwise.
    const auto said = test::runInChild ({ true }, [&]
    {
        test::SaveCall save;
        save.loop = { 0, 100, 900, 1000 };
        save.overwrite = false;
        save.target = target;
        try
        {
            save.run (*source);
        }
        catch (...)
        {
            const auto report = describeSaveFailure (std::current_exception(), path, target);
            return report.message + (report.cause == SaveFailureCause::folderNotWritable ? " [folder]" : " [other]");
        }
        return std::string ("<saved>");
    });
    ::chmod ((folder / "Locked").c_str(), 0700);
    // The folder is named first and the original message is kept after it. The mode was put back
    // to 0700 before this check, so the folder can be cleaned up even when the check fails.
    EXPECT_EQ (said, "The folder cannot be written: " + (folder / "Locked").u8string()
                         + ". Cannot create temporary output in destination folder (system error 13) [folder]");

    // The same failure in a folder that takes new files is told as it came.
    const auto report = describeSaveFailure (
        failureOf (std::runtime_error ("Cannot create temporary output in destination folder (system error 13)")), path, target);
    // The wording is the same as in the child, but the folder accepts files again, so the cause
    // changes.
    EXPECT_EQ (report.cause, SaveFailureCause::other);
}
}
