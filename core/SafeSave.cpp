#include "core/SafeSave.h"

#include "core/AudioContainer.h"
#include "core/AudioFileLoading.h"
#include "core/ChunkRewriter.h"
#include "core/LoopMetadata.h"
#include "core/SafeSaveNames.h"
#include "core/SaveFailure.h"
#include "core/SaveSourcePass.h"
#include "core/SaveVerification.h"
#include "core/TemporaryOutput.h"
#include "platform/BackgroundFlush.h"
#include "platform/DeferredRelease.h"
#include "platform/ReadOnlyFile.h"

#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

constexpr int64_t maxStoredFrame = 4294967295ll;

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

/** A failure to look at the destination other than its absence, in words:
    the library's own text names a system call and repeats the path. */
void failUnlessMissing (const char* what, const fs::path& path, const std::error_code& error,
                        const fs::file_status& status)
{
    if (! error || status.type() == fs::file_type::not_found)
        return;
    if (error.value() == ENAMETOOLONG)
        fail (tooLongText (path));
    fail (std::string ("Cannot inspect destination ") + what + " " + platform::systemErrorText (error.value()));
}

/** After a successful move the temporary name no longer exists: the record
    must let go of it before anything else can fail, or its destruction
    would delete the file that now holds the user's audio. */
void handOver (TemporaryOutput& output)
{
    output.path.clear();
}

/** A backup name this save gave: the replaced file itself under a second
    name, or the verified copy moved there. It is the backup only once the
    source's own name moves on to the new file. A save that fails before
    leaves the folder as it found it: a second name of the file the person
    still has would make the next save refuse it, and a copy would be one
    more full copy for every failed save. So the name goes again unless the
    replacement happened, and only while it still names the file this save
    put there. Only a killed save leaves it, and the next save takes a linked
    one for the backup it is. */
struct BackupOfThisSave
{
    explicit BackupOfThisSave (platform::FileSystem& system) : fileSystem (system) {}
    BackupOfThisSave (const BackupOfThisSave&) = delete;
    BackupOfThisSave& operator= (const BackupOfThisSave&) = delete;

    platform::FileSystem& fileSystem;
    platform::FileState file;
    fs::path name;

    /** Takes the file at `path` for the one this save places, and keeps it
        open while the guard lives: a file held open keeps its inode number,
        so no file put under the name meanwhile can have that number (ext4
        gives a freed one to the next file at once). False when it cannot be
        opened and looked at. */
    bool take (const fs::path& path)
    {
        held = std::make_unique<platform::ReadOnlyFile> (path);
        return held->isOpen() && held->state (file);
    }

    ~BackupOfThisSave()
    {
        platform::FileState state;
        if (! name.empty() && held != nullptr && held->isOpen() && platform::stateOf (name, state)
            && state.device == file.device && state.inode == file.inode)
            fileSystem.remove (name);
    }

private:
    std::unique_ptr<platform::ReadOnlyFile> held; // closed only after the name is looked at
};

/** Tries the backup names of the target `targetName` in `folder` in turn
    (target.bak, target.bak.1 ... target.bak.9999, shortened where the folder
    takes no name that long). `place` puts the backup under one without ever
    replacing anything. */
template <typename Place>
fs::path placeUnderBackupName (const fs::path& folder, const std::string& targetName, Place&& place)
{
    const auto maxName = platform::maxNameBytes (folder);
    for (int n = 0; n <= maxBackupNumber; ++n)
    {
        const auto name = folder / backupName (targetName, n, maxName);
        const platform::MoveResult result = place (name);
        if (result.moved)
        {
            if (result.error != 0)
                fail (withSystemError ("Could not create backup; original retained", result.error, name));
            return name;
        }
        if (result.error != EEXIST)
            fail (withSystemError ("Could not create backup; original retained", result.error, name));
    }
    fail ("No unused backup name available; original retained");
}

/** Places the backup, written along with the copy, committed and read back
    with it, under the first free backup name in `folder`. */
void keepBackup (platform::FileSystem& fileSystem, TemporaryOutput& backup, bool backupHoldsSource,
                 const fs::path& sourcePath, const platform::FileInfo& sourceInfo, const fs::path& folder,
                 const std::string& targetName, BackupOfThisSave& placedBackup)
{
    if (! backupHoldsSource)
        fail ("Backup verification failed; original retained");

    copySourceAttributes (fileSystem, backup.path, sourceInfo);
    copySourceDacl (fileSystem, sourcePath, backup.path);
    if (! placedBackup.take (backup.path))
        fail ("Backup verification failed; original retained");

    const auto placed = placeUnderBackupName (folder, targetName, [&] (const fs::path& name)
    {
        const auto result = fileSystem.moveNoReplace (backup.path, name);
        if (result.moved)
        {
            handOver (backup);
            placedBackup.name = name;
        }
        return result;
    });

    // The backup holds what the save read from the source; so must the source,
    // now that nothing is left to do but the replacement.
    if (! haveSameBytes (sourcePath, placed))
        fail ("Source changed during backup; replacement cancelled");
}

/** Why the copy at `copy` could not be given the new name `target` (reached
    as `targetHere`, in the copy's own folder), the move having failed with
    `error`. Drives made for Windows refuse some names outright and say so
    with an error that tells nothing of the name: exFAT through FUSE gives
    ENOENT, NTFS mounted with windows_names EINVAL. While the copy is there,
    and so its folder, and nothing is at the name, such an error can only
    mean the name itself. "target may already exist" is for a taken name
    alone. */
std::string newFileFailure (platform::FileSystem& fileSystem, int error, const fs::path& copy,
                            const fs::path& targetHere, const fs::path& target)
{
    if (error == EEXIST)
        return withSystemError ("Could not create new file; target may already exist", error, target);
    if (error == ENAMETOOLONG)
        return withSystemError ("Could not create new file", error, target);

    platform::FileInfo info;
    if ((error == ENOENT || error == EINVAL || error == EILSEQ) && fileSystem.inspect (copy, info) == 0
        && fileSystem.inspect (targetHere, info) == ENOENT)
        return "Could not create new file: the drive refuses the name \"" + target.filename().u8string() + "\" "
               + platform::systemErrorText (error)
               + ". Choose another name: drives made for Windows take no \\ : * ? \" < > | in a name, and some "
                 "no CON, PRN, AUX, NUL, COM1 or LPT1 either.";
    return "Could not create new file: " + std::generic_category().message (error) + " "
           + platform::systemErrorText (error);
}

/** Whether a refused link means that this file, here, can have no second
    name (link rules, a file system without links), so that the backup has
    to be a copy. */
bool linkImpossible (int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK || error == EXDEV;
}

bool isSameFile (const platform::FileState& a, const platform::FileState& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool namesFile (const fs::path& path, const platform::FileState& file)
{
    platform::FileState state;
    return platform::stateOf (path, state) && isSameFile (state, file);
}

/** A save that was ended between placing its linked backup and the
    replacement (the program killed, a power cut) leaves the source with one
    more name: a backup name of the target in the target's folder. That name
    is the backup the person asked for, of this very file. Returns it when it
    is the source's only other name, else nothing: any other second name is
    the person's own link, whose sharing a replacement would break. */
fs::path backupLeftBehind (platform::FileSystem& fileSystem, const fs::path& folder, const std::string& targetName,
                           const platform::FileInfo& sourceInfo, const platform::FileState& source)
{
    if (sourceInfo.linkCount != 2)
        return {};

    const auto maxName = platform::maxNameBytes (folder);
    fs::path found;
    std::error_code error;
    for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
    {
        const auto& candidate = it->path();
        platform::FileInfo info;
        if (! isBackupNameOf (candidate.filename().string(), targetName, maxName)
            || fileSystem.inspect (candidate, info) != 0
            || ! info.isRegular || ! namesFile (candidate, source))
            continue;
        if (! found.empty())
            return {};
        found = candidate;
    }
    return error ? fs::path() : found;
}

/** Whether the source no longer holds the fingerprinted bytes; a file that
    cannot be read at all throws the fingerprint's own message, one that is
    gone says so. */
bool changedSinceOpening (const AudioFileModel& source, const fs::path& sourcePath)
{
    if (isMissingFile (sourcePath))
        fail (sourceMissingMessage (source.path));
    return computeFileFingerprint (sourcePath) != source.sha256;
}

/** The source's own path, links resolved. A source that is gone is said in
    words; any other failure is the file system's error for "canonical". */
fs::path canonicalSource (const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::canonical (path, error);
    if (error && isMissingFile (path))
        fail (sourceMissingMessage (path));
    if (error)
        throw fs::filesystem_error ("canonical", path, error);
    return canonical;
}
}

void saveAudioWithLoopMetadata (const AudioFileModel& source, const LoopModel& loopArgument,
                                const fs::path& targetArgument, bool overwrite,
                                CrossfadeSettings& crossfade, bool keepBackupCopy, bool trim, bool writeLoop,
                                std::optional<double>& bpm, double gain, std::optional<int32_t> rootKey,
                                int32_t newChunkRootKey, platform::FileSystem& fileSystem)
{
    if (! std::isfinite (gain) || ! (gain > 0.0))
        fail ("Invalid normalization gain");

    if ((rootKey && (*rootKey < 0 || *rootKey > 127)) || newChunkRootKey < 0 || newChunkRootKey > 127)
        fail ("Root key must be a MIDI note from 0 to 127");

    if (! bpm)
        bpm = source.bpm;
    if (bpm && (! std::isfinite (*bpm) || *bpm < 0.0 || *bpm > 999.0))
        fail ("BPM must be between 0 and 999");

    const auto loop = loopArgument;
    if (source.audio == nullptr || ! loop.isValid (source.audio->frameCount()))
        fail ("Set a valid, non-empty loop before saving");

    if (loop.loopEnd > maxStoredFrame)
        fail ("Loop points exceed the 32-bit metadata range");

    // Paths.
    const auto target = fs::absolute (targetArgument).lexically_normal();
    const auto sourcePath = canonicalSource (source.path);
    const auto folder = target.parent_path();
    {
        std::error_code error;
        const auto status = fs::status (folder, error);
        failUnlessMissing ("folder", folder, error, status);
        if (! fs::is_directory (status))
            fail ("Destination folder does not exist");
    }

    // Everything this save makes, checks and moves in the folder is named
    // through it, however long the folder's own path. It outlives every
    // record below that holds such a name.
    const platform::HeldFolder heldFolder (folder);
    const auto& here = heldFolder.base();
    const auto targetName = target.filename().string();
    const auto targetHere = here / target.filename();
    {
        std::error_code error;
        const auto status = fs::symlink_status (targetHere, error);
        failUnlessMissing ("file", target, error, status);
        if (fs::is_symlink (status))
            fail ("Refusing to replace a symbolic link");
    }
    {
        std::error_code error;
        const bool exists = fs::exists (targetHere, error);
        failUnlessMissing ("file", target, error, fs::file_status (fs::file_type::unknown));

        if (overwrite)
        {
            std::error_code canonicalError;
            const auto canonicalTarget = exists ? fs::canonical (target, canonicalError) : fs::path();
            if (! exists || canonicalError || canonicalTarget != sourcePath)
                fail ("Overwrite is only allowed for the current source file");
        }
        else if (exists || target == sourcePath)
        {
            fail ("Save New File requires a new filename; nothing was overwritten");
        }
    }

    // What saves killed before their end left here goes before this one
    // adds its own files (and before the source's names are counted).
    removeAbandonedTemporaryOutputs (here);

    // The source itself, never a link's target.
    platform::FileInfo sourceInfo;
    if (fileSystem.inspect (sourcePath, sourceInfo) != 0)
        fail ("Cannot inspect source file");
    if (! sourceInfo.isRegular)
        fail ("Source is not a regular file");

    fs::path leftBackup;
    if (overwrite)
    {
        if (sourceInfo.linkCount != 1)
        {
            platform::FileState sourceState;
            if (platform::stateOf (sourcePath, sourceState))
                leftBackup = backupLeftBehind (fileSystem, here, targetName, sourceInfo, sourceState);
            if (leftBackup.empty())
                fail ("Refusing overwrite of a multiply-linked file; save a new copy");
        }
        if (sourceInfo.readOnly())
            fail ("Source is read-only; save a new copy");
    }

    if (source.sha256.empty())
        fail ("Source changed since opening. Reopen it before saving.");

    // The source is fingerprinted by the very read that copies it. Whatever
    // fails before that read is judged, a source that changed since opening
    // is what gets reported, with the caller's crossfade as it came in.
    const auto crossfadeAsPassed = crossfade;
    auto copy = TemporaryOutput();
    auto backup = TemporaryOutput();
    platform::BackgroundFlush flushingCopy, flushingBackup; // after the outputs: they stop before those close
    std::optional<SavePlan> plan;
    SourceRecord record;
    std::string fingerprint;
    bool linkBackup = false;
    try
    {
        const auto container = scanAudioContainer (sourcePath);
        if (readLoopMetadata (sourcePath, container).unsupportedMetadata)
            fail ("Cannot replace an unsupported Quillmere metadata version");

        // A negative curve is as meaningless as one above 1 and could not be stored.
        const auto rendered = crossfade;
        if (rendered.fade < 0 || rendered.fade > loop.maxCrossfadeLength (rendered.method)
            || rendered.curve < 0 || rendered.curve > 1)
            fail ("Invalid crossfade settings");

        SaveSettings settings;
        settings.loop = loop;
        settings.crossfade = rendered;
        settings.trim = trim;
        settings.writeLoop = writeLoop;
        settings.bpm = bpm;
        settings.gain = gain;
        settings.rootKey = rootKey;
        settings.newChunkRootKey = newChunkRootKey;
        if (settings.renderCrossfade())
        {
            if (! writeLoop)
                fail ("Rendered crossfade requires loop markers");
            crossfade = CrossfadeSettings { 0, 0, 0 }; // now part of the audio; nothing left to store
        }
        settings.storedCrossfade = crossfade;

        plan = planSave (source, sourcePath, container, settings);

        // The backup is written by the same read as the copy; it is checked
        // and placed only once the copy has proved good.
        copy = createTemporaryOutput (here, false, fileSystem);
        if (overwrite && keepBackupCopy && ! leftBackup.empty())
        {
            linkBackup = true; // it already has its backup name
        }
        else if (overwrite && keepBackupCopy)
        {
            // The replaced file itself becomes the backup when it can have a
            // second name: nothing has to be written for it. Otherwise the
            // backup is a copy, written by the same read as the save's copy.
            const int refused = tryLinking (sourcePath, here, copy.path, fileSystem);
            linkBackup = refused == 0;
            if (linkImpossible (refused))
                backup = createTemporaryOutput (here, false, fileSystem);
            else if (refused != 0)
                fail (withSystemError ("Could not create backup; original retained", refused, here / targetName));
        }

        SaveSourcePass pass (sourcePath, backup.path.empty() ? nullptr : &backup);
        flushingCopy.start (copy.fd);
        flushingBackup.start (backup.fd);
        writeSaveCopy (*plan, source, pass, copy);
        fingerprint = pass.finish();
        record = pass.record();
    }
    catch (...)
    {
        if (! changedSinceOpening (source, sourcePath))
            throw;
        fingerprint.clear();
    }
    if (fingerprint != source.sha256)
    {
        crossfade = crossfadeAsPassed;
        fail ("Source changed since opening. Reopen it before saving.");
    }

    // The backup goes on being flushed while the copy is committed.
    flushingCopy.stop();
    commitTemporaryOutput (copy);

    // With a backup copy, the copy is read back beside it: the source is read
    // once more only after the backup is in place, which is when it must
    // still be what the save read. A linked backup is the source itself: the
    // source is read back only once it is in place.
    bool backupHoldsSource = false;
    std::vector<CopiedRange> stretches;
    if (! backup.path.empty())
    {
        flushingBackup.stop();
        commitTemporaryOutput (backup);
        backupHoldsSource = verifySavedCopy (*plan, source, copy.path, &record, backup.path);
    }
    else if (linkBackup)
    {
        stretches = checkSavedCopy (*plan, source, copy.path, &record);
    }
    else if (! verifySavedCopy (*plan, source, copy.path, &record))
    {
        fail ("Source changed during save; replacement cancelled");
    }

    copySourceAttributes (fileSystem, copy.path, sourceInfo);

    if (! overwrite)
    {
        const auto result = fileSystem.moveNoReplace (copy.path, targetHere);
        if (! result.moved)
            fail (newFileFailure (fileSystem, result.error, copy.path, targetHere, target));
        handOver (copy);
        if (result.error != 0)
            fail ("New file was created, but its folder could not be flushed to disk "
                  + platform::systemErrorText (result.error));
        return;
    }

    copySourceDacl (fileSystem, sourcePath, copy.path);

    BackupOfThisSave placedBackup (fileSystem);
    if (linkBackup)
    {
        // Shares the source's owner, mode and access list: it is the same file.
        if (! placedBackup.take (sourcePath))
            fail ("Source changed during backup; replacement cancelled");
        // A name left by an earlier save stays whatever this one does: it was
        // there before, and it is a backup the person asked for.
        auto backupName = leftBackup;
        if (backupName.empty())
        {
            placeUnderBackupName (here, targetName, [&] (const fs::path& name)
            {
                const auto result = fileSystem.linkNoReplace (sourcePath, name);
                if (result.moved)
                    placedBackup.name = name;
                return result;
            });
            backupName = placedBackup.name;
        }

        // The file now also named as the backup must still hold what the save
        // read. A difference in what the copy keeps is told apart from a
        // faulty copy by the source's own fingerprint.
        bool unchanged = false;
        try
        {
            unchanged = compareSavedCopy (*plan, copy.path, stretches, &record);
        }
        catch (const std::runtime_error&)
        {
            if (changedSinceOpening (source, sourcePath))
                fail ("Source changed during backup; replacement cancelled");
            throw;
        }
        if (! unchanged || ! namesFile (sourcePath, placedBackup.file) || ! namesFile (backupName, placedBackup.file))
            fail ("Source changed during backup; replacement cancelled");
    }
    else if (keepBackupCopy)
    {
        keepBackup (fileSystem, backup, backupHoldsSource, sourcePath, sourceInfo, here, targetName, placedBackup);
    }

    // The replaced file's blocks are freed once its last name goes, which a
    // linked backup keeps.
    std::optional<platform::DeferredRelease> replaced;
    if (! linkBackup)
        replaced.emplace (sourcePath);
    const auto result = fileSystem.moveReplace (copy.path, targetHere);
    if (! result.moved)
        fail (withSystemError ("Atomic replacement failed; original retained", result.error, target));
    handOver (copy);
    placedBackup.name.clear(); // the backup now
    if (result.error != 0)
        fail ("File was replaced, but its folder could not be flushed to disk " + platform::systemErrorText (result.error));
}
}
