/*
 * Builds one instrument file in a staging folder beside the requested output and moves it into
 * place once it is complete. exportInstrument wraps exportAndPublish, which checks the request,
 * opens the staging folder and calls writeAndPublish; that picks the writer for the target and
 * does the moves. Targets with media go through writeWithMedia and publish two things, the media
 * folder first and the output second, so a failure between the moves has to be undone. The staging
 * object is passed along the whole path and keeps the record of what was made, written and
 * published.
 */
#include "export/InstrumentExport.h"

#include "core/AudioFileModel.h"
#include "export/DecentPresetWriter.h"
#include "export/ExportStaging.h"
#include "export/ExportWavMedia.h"
#include "export/NordProjectWriter.h"
#include "export/SoundFontWriter.h"
#include "export/YamahaLibraryExport.h"
#include "mapping/ExportNames.h"
#include "platform/FileIdentity.h"
#include "platform/StagingFolders.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

/** Nord Sample Editor moves a loop that begins this close to the sample
    start, so such a loop cannot be exported exactly. */
constexpr int64_t nordMinimumLoopOffset = 92;

[[noreturn]] void refuse (const std::string& message)
{
    throw std::runtime_error (message);
}

/** Moves the complete staging media folder into place in one step, so that
    no crash leaves it half filled, and never over anything. */
void publishMedia (platform::FileSystem& fileSystem, const fs::path& stagingMedia, const fs::path& finalMedia)
{
    const auto moved = fileSystem.moveNoReplace (stagingMedia, finalMedia);
    // The name was free when writeAndPublish looked, so something else took it while the samples
    // were being written. What stands there is left alone.
    if (moved.error == EEXIST && ! moved.moved)
        refuse ("Cannot reserve destination media folder.");
    // An error can also come with a move that landed. It is thrown all the same, and the catch in
    // writeAndPublish decides what is taken back.
    if (moved.error != 0)
        throw fs::filesystem_error ("rename", stagingMedia, finalMedia, std::error_code (moved.error, std::system_category()));
}

/** The sample's media file stem: its sanitized name, made unique among the
    stems already used in this export without regard to letter case. */
std::string uniqueMediaStem (const std::string& base, std::set<std::string>& used)
{
    // Only the comparison is lower case; the file keeps its own spelling. On a file system that
    // ignores case, "Kick.wav" and "kick.wav" would be one file.
    const auto lower = [] (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str()).toLowerCase().toStdString();
    };
    auto candidate = base;
    // Each try starts again from the base, so suffixes don't pile up. "Kick", "kick", "Kick"
    // become "Kick", "kick_2", "Kick_3": the third finds both "kick" and "kick_2" taken.
    for (int n = 2; used.count (lower (candidate)) != 0; ++n)
        candidate = base + "_" + std::to_string (n);
    used.insert (lower (candidate));
    return candidate;
}

/** Writes every sample's WAV into the staging media folder and the
    instrument file that refers to them into the staging output, each made
    through the staging folder's work. */
void writeWithMedia (InstrumentExportTarget target, const std::vector<ExportItem>& items, const fs::path& stagingOutput,
                     const fs::path& stagingMedia, const std::string& mediaFolderName,
                     const fs::path& existingNordProject, const std::atomic<bool>* cancel,
                     const std::optional<DecentTemplate>& design, WorkFiles& work)
{
    work.makeFolder (stagingMedia, 0777);

    std::set<std::string> usedStems;
    std::vector<ExportMediaEntry> entries;
    entries.reserve (items.size());
    for (const auto& item : items)
    {
        checkExportCancel (cancel);
        auto prepared = prepareExportItem (item);
        // A reference into `prepared`, so the media path set further down is also there when the
        // WAV is written from `prepared`.
        auto& entry = prepared.media;

        // The distance is counted from the sample's start, not from the file's. With start 1000, a
        // loop at 1091 is refused and one at 1092 passes.
        if (target == nordProjectTarget && entry.loop && entry.loopStart - entry.start < nordMinimumLoopOffset)
            refuse ("Nord Sample Editor moves loops beginning within 92 samples of Start. "
                    "Use WAV/AIFF or SF2 to keep this exact loop: " + entry.name);

        // A range that ends at velocity 0 could never sound, as a MIDI note-on with velocity 0
        // means note off.
        if (target == decentSamplerTarget
            && (prepared.state.file->audio->numChannels() > 2 || entry.mapping.highVelocity < 1))
            refuse ("Decent Sampler requires mono/stereo audio and a playable velocity range.");

        const auto base = sanitizeExportName (entry.name);
        if (base.empty())
            refuse ("Sample name is empty.");
        entry.mediaPath = stagingMedia / fs::u8path (uniqueMediaStem (base, usedStems) + ".wav");

        // The file is announced to the staging work before it is written and reported as written
        // after, together with the digest the WAV writer returned.
        work.makeFile (entry.mediaPath);
        const auto digest = writeExportWav (prepared, entry.mediaPath, cancel);
        work.wrote (entry.mediaPath, &digest);
        // The entry is copied here, after its media path is set, because the instrument writers
        // get only these copies.
        entries.push_back (entry);
    }

    // The instrument file comes last, since it refers to the media path of every entry collected
    // above.
    work.makeFile (stagingOutput);
    if (target == decentSamplerTarget)
        writeDecentSamplerPreset (entries, stagingOutput, mediaFolderName, design, &work);
    else
        writeNordProject (entries, stagingOutput, stagingMedia, existingNordProject, &work);
    work.wrote (stagingOutput);
}
}

const char* instrumentExportExtension (InstrumentExportTarget target) noexcept
{
    // Without a default label, unknown values fall out of the switch just as noInstrumentTarget
    // does. exportAndPublish takes the empty text as a refusal.
    switch (target)
    {
        case nordProjectTarget: return ".nsmpproj";
        case soundFontTarget: return ".sf2";
        case yamahaLibraryTarget: return ".X7L";
        case decentSamplerTarget: return ".dspreset";
        case noInstrumentTarget: break;
    }
    return "";
}

namespace
{
/** Writes the instrument into `staging` and publishes it as `output`. */
void writeAndPublish (ExportStaging& staging, InstrumentExportTarget target, const std::vector<ExportItem>& items,
                      const fs::path& output, const fs::path& existingNordProject, const std::atomic<bool>* cancel,
                      const std::optional<DecentTemplate>& design, platform::FileSystem& fileSystem)
{
    const auto destination = output.parent_path();
    const auto stem = output.stem().u8string();
    const auto mediaFolderName = stem + "_Media";
    // The staged file and media folder have their final names and lie side by side, so a relative
    // path from one to the other still holds after both have moved. For "Piano.dspreset" they are
    // "Piano.dspreset" and "Piano_Media".
    const auto stagingOutput = staging.work() / output.filename();
    const auto stagingMedia = staging.work() / fs::u8path (mediaFolderName);
    const auto finalMedia = destination / fs::u8path (mediaFolderName);

    switch (target)
    {
        case soundFontTarget:
            staging.makeFile (stagingOutput);
            writeSoundFont (items, stagingOutput, stem, cancel);
            staging.wrote (stagingOutput);
            break;

        case yamahaLibraryTarget:
        {
            LibraryPerformance performance;
            performance.name = stem;
            performance.samples = items;
            // The staging object goes in with the call, so makeFile and wrote are not called for
            // this target here as they are for the SoundFont.
            buildYamahaLibrary ({ performance }, stagingOutput, cancel, yamahaHelperTimeLimit, &staging);
            break;
        }

        case nordProjectTarget:
        case decentSamplerTarget:
        {
            // Looked up before the samples are written, to refuse early. publishMedia still guards
            // against a folder that appears later.
            if (somethingExistsAt (finalMedia))
                refuse ("Choose a new project name; its media folder already exists.");
            writeWithMedia (target, items, stagingOutput, stagingMedia, mediaFolderName, existingNordProject, cancel,
                            design, staging);
            // The record must follow the writing, when the media folder is complete, and precede
            // the first move. An export killed between the two moves then leaves a record by which
            // the next one can take the media folder back.
            staging.recordPublication (fileSystem, mediaFolderName, mediaFolderName, output.filename().u8string());
            break;
        }

        // Not reached from exportAndPublish, which refuses a target without an extension.
        case noInstrumentTarget:
            break;
    }

    const bool withMedia = target == nordProjectTarget || target == decentSamplerTarget;
    platform::FileIdentity project;
    // Taken while the file is still at its staging path. A rename keeps a file's identity, so the
    // catch below can tell whether what stands at the output is this very file.
    const bool projectKnown = platform::identifyAt (AT_FDCWD, stagingOutput.c_str(), project) == 0;
    try
    {
        // Media first: if the process dies between the moves, there is a folder without a project,
        // never a project whose samples are absent.
        if (withMedia)
            publishMedia (fileSystem, stagingMedia, finalMedia);
        // The last point at which a cancel counts. For targets with media the folder has already
        // moved, so the cancel goes through the catch below and the folder is withdrawn.
        checkExportCancel (cancel);
        publishWithoutReplacing (fileSystem, stagingOutput, output);
    }
    catch (const std::exception& failure)
    {
        // With a single file there is no media folder to take back, so the error goes on as it is.
        if (! withMedia)
            throw;
        // A project that could not be taken back after it landed keeps the
        // media it refers to. Otherwise what was moved out is taken back in
        // private: only the very folder this export made, as it made it.
        platform::FileIdentity atOutput;
        const bool projectPublished = projectKnown && platform::identifyAt (AT_FDCWD, output.c_str(), atOutput) == 0
                                      && platform::isSameFolder (project, atOutput);
        if (projectPublished)
        {
            // The project is in place and needs its media, so the record is dropped; otherwise a
            // later clean-up could withdraw the folder from under it.
            staging.forgetPublication (fileSystem);
            throw;
        }
        rethrowWithNote (failure, withdrawalText (staging.withdrawPublication (fileSystem)));
    }
    // Both parts are in place. The record has to go now, or the next export in this folder would
    // treat the media as left over.
    if (withMedia)
        staging.forgetPublication (fileSystem);
}

std::string exportAndPublish (InstrumentExportTarget target,
                              const std::vector<ExportItem>& items,
                              const fs::path& requestedOutput,
                              const fs::path& existingNordProject,
                              const std::atomic<bool>* cancel,
                              const std::optional<DecentTemplate>& design,
                              platform::FileSystem& fileSystem)
{
    const std::string extension = instrumentExportExtension (target);
    if (extension.empty() || items.empty())
        refuse ("Choose an instrument export target and at least one sample.");

    // Made absolute first, because a bare "Piano.sf2" has an empty parent path and the folder
    // check would fail.
    const auto output = fs::absolute (requestedOutput);
    const auto destination = output.parent_path();

    // With the error code, a folder that cannot be examined counts as absent and gives the message
    // below instead of a file-system exception.
    std::error_code error;
    if (! fs::is_directory (destination, error))
        refuse ("Output folder does not exist.");
    if (somethingExistsAt (output))
        refuse ("Export requires a new file. Existing files are never overwritten.");
    // Compared with exact case: ".SF2" is refused where ".sf2" is expected.
    if (output.extension() != fs::path (extension))
        refuse ("Choose the correct export extension.");

    ExportStaging staging (fileSystem, destination, ".Quillmere-export-");
    try
    {
        // The clean-up may have brought something out beside under this name.
        if (somethingExistsAt (output))
            refuse ("Export requires a new file. Existing files are never overwritten.");
        writeAndPublish (staging, target, items, output, existingNordProject, cancel, design, fileSystem);
    }
    catch (const std::exception& failure)
    {
        // What the clean-up before it did is said also when the export fails.
        rethrowWithNote (failure, staging.cleanUpNote());
    }
    return staging.cleanUpNote();
}
}

std::string exportInstrument (InstrumentExportTarget target,
                              const std::vector<ExportItem>& items,
                              const fs::path& output,
                              const fs::path& existingNordProject,
                              const std::atomic<bool>* cancel,
                              const std::optional<DecentTemplate>& design,
                              platform::FileSystem& fileSystem)
{
    std::string note;
    // Failures leave through the wrapper as exceptions, so the note is returned only when the
    // export succeeded.
    withWordedFileSystemFailures ([&]
    {
        note = exportAndPublish (target, items, output, existingNordProject, cancel, design, fileSystem);
    });
    return note;
}
}
