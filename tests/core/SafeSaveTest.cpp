#include "core/AudioContainer.h"
#include "core/AudioFileLoading.h"
#include "core/LoopMetadata.h"
#include "core/SafeSave.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
using test::Bytes;
using test::SaveCall;
namespace fs = std::filesystem;

uint32_t modeOf (const fs::path& path)
{
    struct stat st {};
    ::stat (path.c_str(), &st);
    return static_cast<uint32_t> (st.st_mode) & 07777u;
}

uint32_t defaultMode()
{
    return platform::posixFileSystem().defaultFileMode();
}

void patchByte (const fs::path& path, uint64_t offset, uint8_t value)
{
    std::fstream file (path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp (static_cast<std::streamoff> (offset));
    file.put (static_cast<char> (value));
}

Bytes listPayload()
{
    Bytes b;
    test::appendText (b, "INFOICMT");
    test::appendLE (b, 5, 4);
    test::appendText (b, "hello");
    b.push_back (0);
    return b;
}

/** A WAV with a foreign chunk before the audio, loaded. */
std::shared_ptr<const AudioFileModel> loadWav (const fs::path& path, int64_t frames = 1000, int channels = 1, int bits = 16)
{
    auto writer = test::ChunkWriter::wav();
    writer.chunk ("fmt ", test::wavFormat (channels, 44100, bits));
    writer.chunk ("LIST", listPayload());
    writer.chunk ("data", test::pcmFrames (channels, frames, bits, false));
    writer.writeTo (path);
    return loadAudioFile (path);
}

const LoopModel wholeLoop { 0, 100, 900, 1000 };
}

TEST (SafeSave, WavLoopCrossfadeAndTempoReloadAsWritten)
{
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    const auto source = loadWav (path);
    const auto before = test::fileBytes (path);

    SaveCall save;
    save.loop = wholeLoop;
    save.crossfade = { 50, 1, 0 };
    save.bpm = 120.0;
    save.run (*source);

    const auto saved = loadAudioFile (path);
    ASSERT_TRUE (saved->embeddedLoop);
    EXPECT_EQ (saved->embeddedLoop->start, 100);
    EXPECT_EQ (saved->embeddedLoop->end, 900);
    EXPECT_TRUE (saved->embeddedLoop->usable);
    ASSERT_TRUE (saved->crossfade);
    EXPECT_EQ (saved->crossfade->fade, 50);
    EXPECT_EQ (saved->crossfade->curve, 1);
    EXPECT_EQ (saved->crossfade->method, 0);
    EXPECT_EQ (saved->startEnd, (std::pair<int64_t, int64_t> (0, 1000)));
    ASSERT_TRUE (saved->bpm);
    EXPECT_NEAR (*saved->bpm, 120.0, 0.0005);
    EXPECT_EQ (save.crossfade.fade, 50) << "an overlap crossfade is stored, not rendered";

    // New chunks sit right before the own chunk, which precedes the audio.
    EXPECT_EQ (test::chunkIds (path), (std::vector<std::string> { "fmt ", "LIST", "acid", "smpl", "qmlr", "data" }));
    const auto smpl = test::chunkPayload (path, "smpl");
    ASSERT_EQ (smpl.size(), 60u);
    EXPECT_EQ (getIntAt (smpl, 8, 4, false), 22676u);
    EXPECT_EQ (getIntAt (smpl, 12, 4, false), 60u);
    EXPECT_EQ (getIntAt (smpl, 28, 4, false), 1u);
    EXPECT_EQ (getIntAt (smpl, 48, 4, false), 899u);

    const auto data = test::chunkPayload (path, "data");
    EXPECT_TRUE (std::equal (data.begin(), data.end(), before.end() - static_cast<long> (data.size())));
    EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
    EXPECT_FALSE (fs::exists (folder / "song.wav.bak"));
}

/** Saves `path` (whose last chunk may lack its pad byte) with a loop, once
    leaving the audio alone and once trimming it, and checks that each copy is
    a well-formed container holding the same audio. */
void expectWellFormedSaves (const fs::path& path)
{
    const auto original = loadAudioFile (path);
    const auto frames = original->audio->frameCount();
    ASSERT_GT (frames, 2000);

    for (const bool trim : { false, true })
    {
        SCOPED_TRACE (trim ? "trimmed" : "loop only");
        const auto target = path.parent_path() / (trim ? "trimmed.aiff" : "looped.aiff");
        SaveCall save;
        save.loop = trim ? LoopModel { 100, 500, 1500, frames - 1 } : LoopModel { 0, 500, 1500, frames };
        save.trim = trim;
        save.overwrite = false;
        save.target = target;
        ASSERT_EQ (test::errorMessageOf ([&] { save.run (*original); }), "<no error>");

        const auto size = fs::file_size (target);
        EXPECT_EQ (size % 2, 0u);
        const auto container = scanAudioContainer (target);
        for (const auto& chunk : container.chunks)
            EXPECT_FALSE (chunk.padMissing) << chunk.id;

        const auto saved = loadAudioFile (target);
        ASSERT_TRUE (saved->embeddedLoop);
        const auto offset = trim ? save.loop.start : 0;
        EXPECT_EQ (saved->embeddedLoop->start, 500 - offset);
        EXPECT_EQ (saved->embeddedLoop->end, 1500 - offset);
        ASSERT_EQ (saved->audio->frameCount(), save.loop.end - save.loop.start);
        for (int64_t i = 0; i < saved->audio->frameCount(); ++i)
            ASSERT_EQ (saved->audio->sampleAt (0, i), original->audio->sampleAt (0, i + offset)) << i;
    }
}

TEST (SafeSave, SourceWithoutItsFinalPadByteIsSavedWellFormed)
{
    test::TempFolder folder;
    const auto path = test::ChunkWriter::aiff()
                          .chunk ("COMM", test::aiffCommon (1, 3001, 24, 48000))
                          .chunk ("SSND", test::aiffSoundData (test::pcmFrames (1, 3001, 24, true)), std::nullopt, false)
                          .writeTo (folder / "odd.aiff");
    ASSERT_EQ (fs::file_size (path) % 2, 1u);
    const auto before = test::fileBytes (path);
    expectWellFormedSaves (path);
    EXPECT_EQ (test::fileBytes (path), before) << "the source is only read";
}

TEST (SafeSave, SoxAiffWithoutItsFinalPadByteIsSavedWellFormed)
{
    const auto sox = test::findProgram ("sox");
    if (! sox)
        GTEST_SKIP() << "sox is not installed: the AIFF it writes cannot be tried here";

    test::TempFolder folder;
    const auto path = folder / "sox.aiff";
    ASSERT_EQ (test::runProgram (*sox, { "-n", "-r", "48000", "-b", "24", "-c", "1", path.string(),
                                         "synth", "24001s", "sine", "440" }), 0);
    ASSERT_EQ (fs::file_size (path) % 2, 1u) << "sox no longer leaves out the pad byte";
    expectWellFormedSaves (path);
}

TEST (SafeSave, EmptyTempoIsFilledFromTheFile)
{
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    SaveCall save;
    save.loop = wholeLoop;
    save.run (*loadWav (path));
    EXPECT_FALSE (save.bpm.has_value()) << "a file without a tempo leaves it empty";
    EXPECT_FALSE (loadAudioFile (path)->bpm.has_value());

    save.bpm = 999.0;
    save.run (*loadAudioFile (path));
    save.bpm.reset();
    save.run (*loadAudioFile (path));
    ASSERT_TRUE (save.bpm.has_value());
    EXPECT_EQ (*save.bpm, 999.0);
    EXPECT_EQ (*loadAudioFile (path)->bpm, 999.0);
}

TEST (SafeSave, AiffMarkersAccumulateAcrossSaves)
{
    test::TempFolder folder;
    const auto path = test::simpleAiff (1000).writeTo (folder / "tone.aif");

    SaveCall save;
    save.loop = wholeLoop;
    save.rootKey = 65;
    save.run (*loadAudioFile (path));

    EXPECT_EQ (test::chunkIds (path), (std::vector<std::string> { "COMM", "INST", "MARK", "APPL", "SSND" }));
    const auto mark = test::chunkPayload (path, "MARK");
    ASSERT_EQ (mark.size(), 56u);
    const auto markers = parseAiffMarkers (mark);
    ASSERT_EQ (markers.size(), 2u);
    EXPECT_EQ (markers[0].id, 1);
    EXPECT_EQ (markers[0].position, 100u);
    EXPECT_EQ (markers[1].id, 2);
    EXPECT_EQ (markers[1].position, 900u);
    EXPECT_EQ (std::string (mark.begin() + 9, mark.begin() + 29), "Quillmere Loop Start");
    const auto inst = test::chunkPayload (path, "INST");
    ASSERT_EQ (inst.size(), 20u);
    EXPECT_EQ (inst[0], 65);
    EXPECT_EQ (getIntAt (inst, 8, 2, true), 1u);
    EXPECT_EQ (getIntAt (inst, 10, 2, true), 1u);
    EXPECT_EQ (getIntAt (inst, 12, 2, true), 2u);

    save.loop = { 0, 200, 800, 1000 };
    save.rootKey.reset();
    save.run (*loadAudioFile (path));
    const auto twice = parseAiffMarkers (test::chunkPayload (path, "MARK"));
    EXPECT_EQ (twice.size(), 4u);
    const auto inst2 = test::chunkPayload (path, "INST");
    EXPECT_EQ (inst2[0], 65) << "the root key of the first save stays";
    EXPECT_EQ (getIntAt (inst2, 10, 2, true), 3u);
    EXPECT_EQ (getIntAt (inst2, 12, 2, true), 4u);
    const auto reloaded = loadAudioFile (path);
    EXPECT_EQ (reloaded->embeddedLoop->start, 200);
    EXPECT_EQ (reloaded->embeddedLoop->end, 800);
}

TEST (SafeSave, TrimRenderedCrossfadeAndGainReachTheAudio)
{
    struct Case
    {
        const char* name;
        int bits;
        bool aiff;
        double gain;
        CrossfadeSettings crossfade;
    };
    const Case cases[] = {
        { "16-bit WAV sustain crossfade", 16, false, 1.0, { 100, 1, 1 } },
        { "16-bit WAV half gain", 16, false, 0.5, { 0, 0, 1 } },
        { "24-bit AIFF crossfade and gain", 24, true, 0.8, { 64, 0, 1 } },
        { "8-bit WAV linear crossfade", 8, false, 1.0, { 150, 0, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::TempFolder folder;
        const auto path = c.aiff ? test::simpleAiff (1000, 2, c.bits).writeTo (folder / "a.aif")
                                 : test::simpleWav (1000, 2, c.bits).writeTo (folder / "a.wav");
        const auto source = loadAudioFile (path);
        const LoopModel loop { 100, 300, 800, 900 };

        SaveCall save;
        save.loop = loop;
        save.trim = true;
        save.gain = c.gain;
        save.crossfade = c.crossfade;
        save.bpm = 98.5;
        save.run (*source);

        EXPECT_EQ (save.crossfade.fade, 0) << "a rendered crossfade is reset";
        const auto saved = loadAudioFile (path);
        ASSERT_EQ (saved->audio->frameCount(), 800);
        EXPECT_EQ (saved->embeddedLoop->start, 200);
        EXPECT_EQ (saved->embeddedLoop->end, 700);
        EXPECT_EQ (saved->startEnd, (std::pair<int64_t, int64_t> (0, 800)));
        EXPECT_EQ (saved->crossfade->fade, 0);
        EXPECT_NEAR (*saved->bpm, 98.5, 0.0005);

        const double step = std::ldexp (1.0, 1 - c.bits);
        for (int ch = 0; ch < 2; ++ch)
            for (int64_t g = 0; g < 800; ++g)
            {
                const double expected = source->audio->crossfadedSample (ch, g + 100, loop, c.crossfade) * c.gain;
                ASSERT_NEAR (saved->audio->sampleAt (ch, g), expected, step) << "channel " << ch << " frame " << g;
            }
    }
}

TEST (SafeSave, SaveNewFileLeavesTheSourceAlone)
{
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    const auto source = loadWav (path);
    const auto before = test::fileBytes (path);
    ::chmod (path.c_str(), 0444);

    SaveCall save;
    save.loop = wholeLoop;
    save.overwrite = false;
    save.target = folder / "copy.wav";
    save.rootKey = 48;
    save.run (*source);

    EXPECT_EQ (test::fileBytes (path), before);
    EXPECT_EQ (modeOf (save.target), defaultMode() & ~0222u) << "the copy of a read-only file is read-only";
    EXPECT_EQ (loadAudioFile (save.target)->embeddedLoop->end, 900);
    EXPECT_EQ (getIntAt (test::chunkPayload (save.target, "smpl"), 12, 4, false), 48u);

    ::chmod (path.c_str(), 0640);
    save.target = folder / "second.wav";
    save.run (*source);
    EXPECT_EQ (modeOf (save.target), defaultMode());
    EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
}

TEST (SafeSave, OverwriteKeepsTheSourceRights)
{
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    const auto source = loadWav (path);
    ::chmod (path.c_str(), 0640);

    SaveCall save;
    save.loop = wholeLoop;
    save.run (*source);
    EXPECT_EQ (modeOf (path), 0640u);
    struct stat st {};
    ::stat (path.c_str(), &st);
    EXPECT_EQ (st.st_nlink, 1u);
}

TEST (SafeSave, RefusalsLeaveNothingBehind)
{
    struct Case
    {
        const char* message;
        std::function<void (SaveCall&, const test::TempFolder&, const fs::path& source)> arrange;
        bool aiff = false;
    };
    const Case cases[] = {
        { "Invalid normalization gain", [] (SaveCall& s, auto&, auto&) { s.gain = 0.0; } },
        { "Invalid normalization gain", [] (SaveCall& s, auto&, auto&) { s.gain = -1.0; } },
        { "Invalid normalization gain", [] (SaveCall& s, auto&, auto&) { s.gain = std::nan (""); } },
        { "Root key must be a MIDI note from 0 to 127", [] (SaveCall& s, auto&, auto&) { s.rootKey = 128; } },
        { "BPM must be between 0 and 999", [] (SaveCall& s, auto&, auto&) { s.bpm = 999.5; } },
        { "Set a valid, non-empty loop before saving", [] (SaveCall& s, auto&, auto&) { s.loop = { 0, 500, 500, 1000 }; } },
        { "Set a valid, non-empty loop before saving", [] (SaveCall& s, auto&, auto&) { s.loop = { 0, 100, 900, 1001 }; } },
        { "Destination folder does not exist", [] (SaveCall& s, auto& f, auto&) { s.overwrite = false; s.target = f / "none" / "x.wav"; } },
        { "Refusing to replace a symbolic link", [] (SaveCall& s, auto& f, auto& p) {
              fs::create_symlink (p, f / "link.wav");
              s.target = f / "link.wav"; } },
        { "Refusing to replace a symbolic link", [] (SaveCall& s, auto& f, auto&) {
              fs::create_symlink (f / "nowhere.wav", f / "dangling.wav");
              s.overwrite = false;
              s.target = f / "dangling.wav"; } },
        { "Overwrite is only allowed for the current source file", [] (SaveCall& s, auto& f, auto&) {
              std::ofstream (f / "other.wav") << "x";
              s.target = f / "other.wav"; } },
        { "Overwrite is only allowed for the current source file", [] (SaveCall& s, auto& f, auto&) { s.target = f / "missing.wav"; } },
        { "Save New File requires a new filename; nothing was overwritten", [] (SaveCall& s, auto&, auto&) { s.overwrite = false; } },
        { "Save New File requires a new filename; nothing was overwritten", [] (SaveCall& s, auto& f, auto&) {
              std::ofstream (f / "other.wav") << "x";
              s.overwrite = false;
              s.target = f / "other.wav"; } },
        { "The file name is too long for this file system; choose a shorter name.", [] (SaveCall& s, auto& f, auto&) {
              s.overwrite = false;
              s.target = f / (std::string (300, 'n') + ".wav"); } },
        { "Source is read-only; save a new copy", [] (SaveCall&, auto&, auto& p) { ::chmod (p.c_str(), 0444); } },
        { "Refusing overwrite of a multiply-linked file; save a new copy", [] (SaveCall&, auto& f, auto& p) {
              fs::create_hard_link (p, f / "twin.wav"); } },
        { "Source changed since opening. Reopen it before saving.", [] (SaveCall&, auto&, auto& p) {
              patchByte (p, fs::file_size (p) - 1, 0x55); } },
        { "Invalid crossfade settings", [] (SaveCall& s, auto&, auto&) { s.crossfade = { 401, 0, 0 }; } },
        { "Invalid crossfade settings", [] (SaveCall& s, auto&, auto&) { s.crossfade = { 101, 0, 1 }; } },
        { "Invalid crossfade settings", [] (SaveCall& s, auto&, auto&) { s.crossfade = { 10, 2, 0 }; } },
        { "Invalid crossfade settings", [] (SaveCall& s, auto&, auto&) { s.crossfade = { -1, 0, 0 }; } },
        { "Rendered crossfade requires loop markers", [] (SaveCall& s, auto&, auto&) {
              s.crossfade = { 100, 0, 1 };
              s.writeLoop = false; } },
        { "Audio would clip: preview Normalize again or reduce the crossfade before exporting",
          [] (SaveCall& s, auto&, auto&) { s.gain = 2.5; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);

        SaveCall save;
        save.loop = wholeLoop;
        save.crossfade = { 0, 0, 0 };
        c.arrange (save, folder, path);
        const auto before = test::fileBytes (path);
        const auto crossfadeBefore = save.crossfade;

        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source); }), c.message);
        EXPECT_EQ (test::fileBytes (path), before);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        EXPECT_FALSE (fs::exists (folder / "song.wav.bak"));
        if (std::string (c.message) == "Rendered crossfade requires loop markers")
            EXPECT_EQ (save.crossfade.fade, crossfadeBefore.fade);
    }
}
}

namespace quillmere
{
TEST (SafeSave, InjectedFaultsNeverTouchTheOriginal)
{
    struct Case
    {
        const char* message;
        std::function<void (test::FaultyFileSystem&)> arrange;
        bool overwrite = true;
    };
    const Case cases[] = {
        { "Temporary file write failed: No space left on device", [] (auto& f) { f.writeBudget = 300; } },
        { "Temporary file write failed: Input/output error", [] (auto& f) { f.writeBudget = 0; f.writeError = EIO; } },
        { "Cannot create temporary output in destination folder (system error 28)", [] (auto& f) { f.createError = ENOSPC; } },
        { "Could not flush temporary output to disk", [] (auto& f) { f.flushError = EIO; } },
        { "Cannot preserve source file attributes", [] (auto& f) { f.setModeError = EPERM; } },
        { "Cannot preserve source access controls; original retained", [] (auto& f) { f.setOwnerError = EPERM; } },
        { "Cannot preserve source access controls; original retained", [] (auto& f) { f.writeAccessListError = ENOTSUP; } },
        { "Atomic replacement failed; original retained (system error 18)", [] (auto& f) { f.moveReplaceError = EXDEV; } },
        { "Could not create new file; target may already exist (system error 17)",
          [] (auto& f) { f.moveNoReplaceError = EEXIST; }, false },
        // Nothing is at the name: only a taken name may be blamed on the name
        // being taken, and one the drive will not take is said to be that.
        { "Could not create new file: Input/output error (system error 5)",
          [] (auto& f) { f.moveNoReplaceError = EIO; }, false },
        { "Could not create new file: the drive refuses the name \"new.wav\" (system error 22). Choose another "
          "name: drives made for Windows take no \\ : * ? \" < > | in a name, and some no CON, PRN, AUX, NUL, COM1 "
          "or LPT1 either.",
          [] (auto& f) { f.moveNoReplaceError = EINVAL; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path, 40000, 2);
        const auto before = test::fileBytes (path);

        test::FaultyFileSystem faulty;
        c.arrange (faulty);
        SaveCall save;
        save.loop = { 0, 1000, 30000, 40000 };
        save.overwrite = c.overwrite;
        if (! c.overwrite)
            save.target = folder / "new.wav";
        save.gain = 0.9; // rendered audio: many writes

        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }), c.message);
        EXPECT_EQ (test::fileBytes (path), before);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        EXPECT_FALSE (fs::exists (folder / "new.wav"));
    }
}

TEST (SafeSave, SourceChangedDuringSaveOrBackupCancelsTheReplacement)
{
    // The source's "smpl" is rewritten in the copy, so the copy cannot show a
    // change inside it: the fingerprint of the save's read, and the read-back's
    // check of the source against that read, must catch it. A change in the
    // audio shows in the copy's comparison with the source instead.
    struct Case
    {
        const char* when;
        int nth;             // the how-manieth such call changes the source
        bool keepBackup;
        int linkRefusal;     // links refused with this errno: the backup is a copy
        const char* message;
        bool inAudio = false;
    };
    const Case cases[] = {
        // While the source is read for the copy: what was read is not what was opened.
        { "write", 1, false, 0, "Source changed since opening. Reopen it before saving." },
        { "write", 1, true, 0, "Source changed since opening. Reopen it before saving." },
        { "write", 1, true, EPERM, "Source changed since opening. Reopen it before saving." },
        // Once it was read, before the copy is read back. A failed save leaves
        // the folder as it found it: a backup copy it placed goes again.
        { "close", 1, false, 0, "Source changed during save; replacement cancelled" },
        { "close", 1, true, EPERM, "Source changed during backup; replacement cancelled" },
        { "moveNoReplace", 1, true, EPERM, "Source changed during backup; replacement cancelled" },
        // A linked backup is the source itself: once it changed there is
        // nothing to keep, and no second name of the file is left behind.
        // (Links 1 and 2 are the probes; the third places the backup.)
        { "close", 1, true, 0, "Source changed during backup; replacement cancelled" },
        { "linkNoReplace", 3, true, 0, "Source changed during backup; replacement cancelled" },
        { "linkNoReplace", 3, true, 0, "Source changed during backup; replacement cancelled", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.when) + (c.keepBackup ? " backup" : "") + (c.linkRefusal != 0 ? " copied" : "")
                      + (c.inAudio ? " audio" : ""));
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        test::simpleWav().chunk ("smpl", test::wavSampler ({})).writeTo (path);
        const auto source = loadAudioFile (path);
        const auto container = scanAudioContainer (path);
        const auto changedAt = c.inAudio ? container.findChunk ("data")->headerOffset + 8 + 10
                                         : container.findChunk ("smpl")->headerOffset + 8;

        test::FaultyFileSystem faulty;
        faulty.linkError = c.linkRefusal;
        bool changed = false;
        int calls = 0;
        faulty.onCall = [&] (const std::string& operation, const fs::path&)
        {
            if (operation == c.when && ++calls == c.nth && ! changed)
            {
                changed = true;
                patchByte (path, changedAt, static_cast<uint8_t> (test::fileBytes (path)[changedAt] ^ 0x42));
            }
        };

        SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = c.keepBackup;
        const auto before = test::fileBytes (path);
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }), c.message);
        EXPECT_TRUE (changed);
        EXPECT_NE (test::fileBytes (path), before) << "the changed source was not replaced";
        EXPECT_FALSE (loadAudioFile (path)->embeddedLoop) << "no loop was written into it";
        EXPECT_EQ (fs::hard_link_count (path), 1u);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        EXPECT_EQ (test::listing (folder.path()), std::vector<std::string> { "song.wav" })
            << "no backup of a save that did not happen";
    }
}

TEST (SafeSave, BackupIsTheReplacedFileOrItsVerifiedCopy)
{
    // Where the file system allows a second name, the replaced file itself is
    // kept under the backup name; where it refuses, a verified copy is, with
    // the same bytes and the same rights.
    struct Case
    {
        int linkRefusal;
        const char* message;
    };
    const Case cases[] = {
        { 0, "<no error>" },
        { EPERM, "<no error>" },   // hard-link protection, or a file system without links
        { ENOTSUP, "<no error>" },
        { EMLINK, "<no error>" },
        { EXDEV, "<no error>" },
        { EIO, "Could not create backup; original retained (system error 5)" },
    };
    std::optional<Bytes> savedByLink;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.linkRefusal);
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);
        ::chmod (path.c_str(), 0640);
        const auto before = test::fileBytes (path);
        struct stat old {};
        ::stat (path.c_str(), &old);

        test::FaultyFileSystem faulty;
        faulty.linkError = c.linkRefusal;
        SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }), c.message);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        EXPECT_EQ (fs::hard_link_count (path), 1u);

        const auto backup = folder / "song.wav.bak";
        if (c.linkRefusal == EIO)
        {
            EXPECT_EQ (test::fileBytes (path), before);
            EXPECT_FALSE (fs::exists (backup));
            continue;
        }
        struct stat kept {}, saved {};
        ::stat (backup.c_str(), &kept);
        ::stat (path.c_str(), &saved);
        EXPECT_EQ (test::fileBytes (backup), before);
        EXPECT_EQ (kept.st_ino == old.st_ino, c.linkRefusal == 0) << "linked: the old file; refused: a copy";
        EXPECT_EQ (kept.st_nlink, 1u) << "the backup is nobody's second name";
        EXPECT_EQ (kept.st_mode & 07777u, 0640u);
        EXPECT_EQ (kept.st_mtim.tv_sec == old.st_mtim.tv_sec && kept.st_mtim.tv_nsec == old.st_mtim.tv_nsec,
                   c.linkRefusal == 0) << "a linked backup was never written to";
        EXPECT_NE (saved.st_ino, old.st_ino);
        EXPECT_EQ (saved.st_mode & 07777u, 0640u);
        EXPECT_TRUE (loadAudioFile (path)->embeddedLoop);

        const auto savedBytes = test::fileBytes (path);
        if (! savedByLink)
            savedByLink = savedBytes;
        EXPECT_EQ (savedBytes, *savedByLink) << "the same saved file either way";
    }
}

TEST (SafeSave, BackupTakesTheNextFreeName)
{
    for (const int linkRefusal : { 0, EPERM })
    {
        SCOPED_TRACE (linkRefusal == 0 ? "linked" : "copied");
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);
        const auto before = test::fileBytes (path);
        std::ofstream (folder / "song.wav.bak") << "older backup";
        ::chmod (path.c_str(), 0640);

        test::FaultyFileSystem refusing;
        refusing.linkError = linkRefusal;
        SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        save.run (*source, refusing);

        EXPECT_EQ (test::fileBytes (folder / "song.wav.bak.1"), before);
        EXPECT_EQ (modeOf (folder / "song.wav.bak.1"), 0640u);
        EXPECT_EQ (test::fileBytes (folder / "song.wav.bak").size(), 12u);
        EXPECT_TRUE (loadAudioFile (path)->embeddedLoop);

        // With every name up to .bak.41 taken, .bak.42 follows.
        for (int n = 2; n <= 41; ++n)
            std::ofstream (folder / ("song.wav.bak." + std::to_string (n))) << "older backup";
        const auto again = loadAudioFile (path);
        const auto savedOnce = test::fileBytes (path);
        std::vector<fs::path> tried;
        refusing.onCall = [&] (const std::string& operation, const fs::path& p)
        {
            if ((operation == "moveNoReplace" || operation == "linkNoReplace") && p.filename().string().rfind ("song.wav.bak", 0) == 0)
                tried.push_back (p);
        };
        save.run (*again, refusing);
        ASSERT_EQ (tried.size(), 43u);
        EXPECT_EQ (tried.front(), folder / "song.wav.bak");
        EXPECT_EQ (tried.back(), folder / "song.wav.bak.42");
        EXPECT_EQ (test::fileBytes (folder / "song.wav.bak.42"), savedOnce);
    }

    // As the layer reports it: taken names in a copy's move.
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    const auto source = loadWav (path);
    test::FaultyFileSystem faulty;
    faulty.linkError = EPERM;
    faulty.moveNoReplaceExistsTimes = 42;
    SaveCall save;
    save.loop = wholeLoop;
    save.keepBackup = true;
    save.run (*source, faulty);
    EXPECT_TRUE (fs::exists (folder / "song.wav.bak.42"));
}

TEST (SafeSave, BackupThatDoesNotMatchTheOriginalStopsTheSave)
{
    // The backup's bytes change between writing and checking it, as a failing
    // disk or a program touching the folder would change them.
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    const auto source = loadWav (path);
    const auto before = test::fileBytes (path);

    test::FaultyFileSystem faulty;
    faulty.linkError = EPERM; // only a copy can differ from what it was made from
    std::vector<fs::path> created;
    int flushes = 0;
    faulty.onCall = [&] (const std::string& operation, const fs::path& p)
    {
        if (operation == "createNew")
            created.push_back (p);
        if (operation == "flush" && ++flushes == 2)
        {
            ASSERT_EQ (created.size(), 2u) << "the second file written is the backup";
            patchByte (created.back(), 40, static_cast<uint8_t> (test::fileBytes (created.back())[40] ^ 0xff));
        }
    };

    SaveCall save;
    save.loop = wholeLoop;
    save.keepBackup = true;
    EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }), "Backup verification failed; original retained");
    EXPECT_EQ (flushes, 2);
    EXPECT_EQ (test::fileBytes (path), before);
    EXPECT_FALSE (fs::exists (folder / "song.wav.bak"));
    EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
}

TEST (SafeSave, BackupNamesRunOutAfterTenThousand)
{
    struct Case
    {
        int taken;
        int linkRefusal;    // 0: the names are taken on disk and the backup is linked
        const char* message;
        const char* backup; // the name the backup gets, if any
    };
    const Case cases[] = {
        { 9999, EPERM, "<no error>", "song.wav.bak.9999" },
        { 10000, EPERM, "No unused backup name available; original retained", nullptr },
        { 9999, 0, "<no error>", "song.wav.bak.9999" },
        { 10000, 0, "No unused backup name available; original retained", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.taken) + (c.linkRefusal != 0 ? " copied" : " linked"));
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);
        const auto before = test::fileBytes (path);

        test::FaultyFileSystem faulty;
        faulty.linkError = c.linkRefusal;
        if (c.linkRefusal != 0)
            faulty.moveNoReplaceExistsTimes = c.taken;
        else
            for (int n = 0; n < c.taken; ++n)
                std::ofstream (folder / ("song.wav.bak" + (n > 0 ? "." + std::to_string (n) : std::string())));
        int attempts = 0;
        faulty.onCall = [&] (const std::string& operation, const fs::path& p)
        {
            attempts += (operation == "moveNoReplace" || operation == "linkNoReplace")
                                && p.filename().string().rfind ("song.wav.bak", 0) == 0
                            ? 1
                            : 0;
        };

        SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }), c.message);
        EXPECT_EQ (attempts, c.backup != nullptr ? c.taken + 1 : c.taken);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        EXPECT_EQ (fs::hard_link_count (path), 1u);
        if (c.backup != nullptr)
        {
            EXPECT_EQ (test::fileBytes (folder / c.backup), before);
            EXPECT_TRUE (loadAudioFile (path)->embeddedLoop);
        }
        else
        {
            EXPECT_EQ (test::fileBytes (path), before);
            EXPECT_EQ (std::distance (fs::directory_iterator (folder.path()), {}), c.linkRefusal != 0 ? 1 : c.taken + 1)
                << "only the original beside the names that were taken";
        }
    }
}

TEST (SafeSave, FailedReplacementLeavesTheFolderAsItWas)
{
    // A failed save leaves the folder as it found it, whether its backup was
    // a copy (a file system without links, as FAT or exFAT cards) or a second
    // name of the original, which would make the next save refuse it. A copy
    // left behind would be one more full copy for every failed save.
    struct Case
    {
        int linkRefusal;
        const char* message;
        std::function<void (test::FaultyFileSystem&)> arrange;
    };
    const auto failedReplacement = [] (auto& f) { f.moveReplaceError = EIO; };
    const Case cases[] = {
        { EPERM, "Atomic replacement failed; original retained (system error 5)", failedReplacement },
        { ENOTSUP, "Atomic replacement failed; original retained (system error 5)", failedReplacement },
        { EXDEV, "Atomic replacement failed; original retained (system error 5)", failedReplacement },
        { 0, "Atomic replacement failed; original retained (system error 5)", failedReplacement },
        { 0, "Could not create backup; original retained (system error 5)", [] (auto& f) { f.folderFlushErrorAfterMove = EIO; } },
        { EPERM, "Could not create backup; original retained (system error 5)", [] (auto& f) { f.folderFlushErrorAfterMove = EIO; } },
        { 0, "Validation failed: audio or unrelated metadata changed", [] (auto& f) {
              // The copy's audio goes bad after it was written, before the source is read against it.
              f.onCall = [&f] (const std::string& operation, const fs::path& p) {
                  if (operation == "linkNoReplace" && p.filename() == "song.wav.bak")
                      for (const auto& name : test::temporaryFilesIn (p.parent_path()))
                          patchByte (p.parent_path() / name, fs::file_size (p.parent_path() / name) - 3, 0x5a);
              }; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.message) + (c.linkRefusal != 0 ? " copied" : " linked"));
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);
        std::ofstream (folder / "other.wav") << "the person's";
        const auto before = test::fileBytes (path);
        const auto listed = test::listing (folder.path());

        test::FaultyFileSystem faulty;
        faulty.linkError = c.linkRefusal;
        c.arrange (faulty);
        SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }), c.message);
        EXPECT_EQ (test::fileBytes (path), before);
        EXPECT_EQ (fs::hard_link_count (path), 1u);
        EXPECT_EQ (test::listing (folder.path()), listed);

        // Failing again and again leaves no more.
        const auto again = loadAudioFile (path);
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*again, faulty); }), c.message);
        EXPECT_EQ (test::fileBytes (path), before);
        EXPECT_EQ (test::listing (folder.path()), listed);
    }
}

TEST (SafeSave, FailedSaveLeavesABackupNameThatLeadsElsewhereNow)
{
    // Between placing its backup and failing, the backup's name was given to
    // another file: another program wrote "song.wav.bak" anew. That file is
    // not the save's to take back.
    for (const int linkRefusal : { EPERM, 0 })
    {
        SCOPED_TRACE (linkRefusal != 0 ? "copied" : "linked");
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);
        const auto before = test::fileBytes (path);
        const auto backup = folder / "song.wav.bak";
        const std::string theirs = "their own backup";

        test::FaultyFileSystem faulty;
        faulty.linkError = linkRefusal;
        faulty.moveReplaceError = EIO;
        bool backupWasPlaced = false;
        faulty.onCall = [&] (const std::string& operation, const fs::path&)
        {
            if (operation != "moveReplace")
                return;
            backupWasPlaced = test::fileBytes (backup) == before;
            fs::remove (backup);
            std::ofstream (backup, std::ios::binary) << theirs;
        };

        SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source, faulty); }),
                   "Atomic replacement failed; original retained (system error 5)");
        EXPECT_TRUE (backupWasPlaced);
        EXPECT_EQ (test::fileBytes (backup), Bytes (theirs.begin(), theirs.end())) << "the other file stays";
        EXPECT_EQ (test::fileBytes (path), before);
        EXPECT_EQ (fs::hard_link_count (path), 1u);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
    }
}

TEST (SafeSave, FolderFlushFailureAfterTheMoveKeepsTheSavedFile)
{
    for (const bool overwrite : { true, false })
    {
        SCOPED_TRACE (overwrite ? "overwrite" : "new file");
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);

        test::FaultyFileSystem faulty;
        faulty.folderFlushErrorAfterMove = EIO;
        SaveCall save;
        save.loop = wholeLoop;
        save.overwrite = overwrite;
        save.target = overwrite ? fs::path() : folder / "new.wav";
        const auto message = test::errorMessageOf ([&] { save.run (*source, faulty); });
        EXPECT_EQ (message, overwrite ? "File was replaced, but its folder could not be flushed to disk (system error 5)"
                                      : "New file was created, but its folder could not be flushed to disk (system error 5)");
        EXPECT_EQ (message.find ("original retained"), std::string::npos);
        const auto saved = loadAudioFile (overwrite ? path : folder / "new.wav");
        EXPECT_TRUE (saved->embeddedLoop) << "the moved copy must not be deleted";
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
    }
}

TEST (SafeSave, OnlyRegularFilesAreSources)
{
    test::TempFolder folder;
    auto model = *loadWav (folder / "song.wav");
    model.path = folder / "pipe.wav";
    ASSERT_EQ (::mkfifo (model.path.c_str(), 0600), 0);

    SaveCall save;
    save.loop = wholeLoop;
    save.overwrite = false;
    save.target = folder / "new.wav";
    EXPECT_EQ (test::errorMessageOf ([&] { save.run (model); }), "Source is not a regular file");
    EXPECT_FALSE (fs::exists (save.target));
}

TEST (SafeSave, PermissionRefusedFolder)
{
    // Root ignores permission bits, so the save runs as an unprivileged user.
    test::TempFolder folder;
    const auto path = folder / "song.wav";
    const auto source = loadWav (path);
    const auto before = test::fileBytes (path);
    test::giveToUnprivilegedUser (folder.path());
    ::chmod (folder.path().c_str(), 0500);

    for (const bool overwrite : { true, false })
    {
        SCOPED_TRACE (overwrite ? "overwrite" : "new file");
        SaveCall save;
        save.loop = wholeLoop;
        save.overwrite = overwrite;
        if (! overwrite)
            save.target = folder / "new.wav";
        const auto message = test::runInChild ({ true }, [&] { return test::errorMessageOf ([&] { save.run (*source); }); });
        EXPECT_EQ (message, "Cannot create temporary output in destination folder (system error 13)");
    }
    ::chmod (folder.path().c_str(), 0700);
    EXPECT_EQ (test::fileBytes (path), before);
    EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
    EXPECT_FALSE (fs::exists (folder / "new.wav"));
}
}

namespace quillmere
{
TEST (SafeSave, SaveKilledAtAnyStepLeavesWhatTheNextSaveAccepts)
{
    // A save with a backup is killed (by the system, or a power cut) before
    // one of its steps. The original stays as it was; the next save of the
    // same file, with or without a backup, goes through and removes the
    // killed save's temporary files, and a backup the killed save had
    // placed is the backup.
    struct Case
    {
        const char* killedBefore; // the operation
        int nth;                  // its how-manieth call
        int linkRefusal;          // links refused with this errno: the backup is a copy
        bool nextKeepsBackup;
        bool backupPlaced;        // the killed save had placed its backup
    };
    const Case cases[] = {
        { "write", 3, 0, true, false },          // the copy half written
        { "flush", 1, 0, false, false },         // the copy whole, not yet on disk
        { "moveReplace", 1, 0, true, true },     // linked backup in place: the original has two names
        { "moveReplace", 1, 0, false, true },
        { "write", 3, EPERM, true, false },      // the copy and the backup copy half written
        { "moveNoReplace", 1, EPERM, false, false },
        { "moveReplace", 1, EPERM, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.killedBefore) + (c.linkRefusal != 0 ? " copied backup" : " linked backup")
                      + (c.nextKeepsBackup ? ", next with backup" : ", next without"));
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path, 40000, 2);
        const auto before = test::fileBytes (path);

        const auto ending = test::runInChild ({}, [&]
        {
            test::FaultyFileSystem faulty;
            faulty.linkError = c.linkRefusal;
            int calls = 0;
            faulty.onCall = [&] (const std::string& operation, const fs::path&)
            {
                if (operation == c.killedBefore && ++calls == c.nth)
                    ::kill (::getpid(), SIGKILL);
            };
            SaveCall save;
            save.loop = wholeLoop;
            save.keepBackup = true;
            return test::errorMessageOf ([&] { save.run (*source, faulty); });
        });
        ASSERT_EQ (ending, "<child killed by signal 9>");
        EXPECT_EQ (test::fileBytes (path), before) << "the original was never written";
        EXPECT_EQ (fs::hard_link_count (path), c.backupPlaced && c.linkRefusal == 0 ? 2u : 1u);
        EXPECT_FALSE (test::temporaryFilesIn (folder.path()).empty()) << "the killed save left its files";

        SaveCall next;
        next.loop = wholeLoop;
        next.keepBackup = c.nextKeepsBackup;
        EXPECT_EQ (test::errorMessageOf ([&] { next.run (*source); }), "<no error>");
        EXPECT_TRUE (loadAudioFile (path)->embeddedLoop);
        EXPECT_EQ (fs::hard_link_count (path), 1u);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());

        const auto backup = folder / "song.wav.bak";
        ASSERT_EQ (fs::exists (backup), c.backupPlaced || c.nextKeepsBackup);
        if (fs::exists (backup))
        {
            EXPECT_EQ (test::fileBytes (backup), before);
            EXPECT_EQ (fs::hard_link_count (backup), 1u);
        }
        EXPECT_FALSE (fs::exists (folder / "song.wav.bak.1")) << "the backup in place is the backup";
    }
}

TEST (SafeSave, OnlyItsOwnBackupNameIsTakenForWhatAKilledSaveLeft)
{
    // A second name of the original is accepted only where the linked backup
    // of a killed save would be: a backup name of this very file beside it.
    // Any other is the person's own link, and replacing the file would break
    // what they share.
    constexpr const char* refused = "Refusing overwrite of a multiply-linked file; save a new copy";
    struct Case
    {
        std::vector<const char*> names; // further names of the original
        const char* message;
    };
    const Case cases[] = {
        { { "song.wav.bak" }, "<no error>" },
        { { "song.wav.bak.7" }, "<no error>" },
        { { "song.wav.bak.9999" }, "<no error>" },
        { { "twin.wav" }, refused },
        { { "elsewhere/song.wav.bak" }, refused },
        { { "other.wav.bak" }, refused },
        { { "song.wav.bak.07" }, refused },
        { { "song.wav.bak.10000" }, refused },
        { { "song.wav.bak.x" }, refused },
        { { "song.wav.bak", "song.wav.bak.1" }, refused },
        { { "song.wav.bak", "twin.wav" }, refused },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.names.back());
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path);
        const auto before = test::fileBytes (path);
        fs::create_directory (folder / "elsewhere");
        for (const auto* name : c.names)
            fs::create_hard_link (path, folder / name);

        SaveCall save;
        save.loop = wholeLoop;
        EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source); }), c.message);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        for (const auto* name : c.names)
            EXPECT_EQ (test::fileBytes (folder / name), before) << "every other name keeps the original";
        if (std::string (c.message) == refused)
        {
            EXPECT_EQ (test::fileBytes (path), before);
            EXPECT_EQ (fs::hard_link_count (path), 1u + c.names.size());
        }
        else
        {
            EXPECT_TRUE (loadAudioFile (path)->embeddedLoop);
            EXPECT_EQ (fs::hard_link_count (path), 1u);
            EXPECT_EQ (fs::hard_link_count (folder / c.names.front()), 1u);
        }
    }
}

TEST (SafeSave, SharedStickyFolderGetsNoNameThatCannotBeTakenBack)
{
    // In a shared folder with the sticky bit anyone may link a file they may
    // read and write, but only its owner may remove a name of it again.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs the tests to run as root";

    test::TempFolder folder;
    test::giveToUnprivilegedUser (folder.path());
    const auto shared = folder / "shared";
    fs::create_directory (shared);
    ::chmod (shared.c_str(), 01777);
    const auto path = shared / "song.wav";
    const auto source = loadWav (path);
    ::chmod (path.c_str(), 0666);
    const auto before = test::fileBytes (path);

    SaveCall save;
    save.loop = wholeLoop;
    save.keepBackup = true;
    const auto message = test::runInChild ({ true }, [&] { return test::errorMessageOf ([&] { save.run (*source); }); });
    EXPECT_EQ (message, "Cannot preserve source access controls; original retained") << "only the owner keeps the owner";
    EXPECT_EQ (test::fileBytes (path), before);
    EXPECT_EQ (fs::hard_link_count (path), 1u) << "no hidden second name";
    EXPECT_TRUE (test::temporaryFilesIn (shared).empty());
    EXPECT_FALSE (fs::exists (shared / "song.wav.bak"));

    // Its owner saves it in place as before, with the backup.
    EXPECT_EQ (test::errorMessageOf ([&] { save.run (*source); }), "<no error>");
    EXPECT_EQ (test::fileBytes (shared / "song.wav.bak"), before);
    EXPECT_TRUE (loadAudioFile (path)->embeddedLoop);
}

TEST (SafeSave, FolderThatKeepsEveryNameNeverGetsASecondNameOfTheFile)
{
    // In an append-only folder names can be added but never removed: the
    // probe for links must not give the person's file a name that stays.
    // Simulated through the file-system layer, and for real where the tests
    // may set the flag.
    for (const bool real : { false, true })
    {
        SCOPED_TRACE (real ? "append-only folder" : "removals refused");
        test::TempFolder folder;
        const auto shelf = folder / "shelf";
        fs::create_directory (shelf);
        const auto path = shelf / "song.wav";
        const auto source = loadWav (path);
        const auto before = test::fileBytes (path);
        const auto appendOnly = [&] (bool on)
        {
            const auto command = std::string ("chattr ") + (on ? "+a" : "-a") + " '" + shelf.string() + "' 2>/dev/null";
            return ::geteuid() == 0 && std::system (command.c_str()) == 0;
        };
        if (real && ! appendOnly (true))
            GTEST_SKIP() << "no append-only folder can be made here";

        test::FaultyFileSystem faulty;
        faulty.removeError = real ? 0 : EPERM;
        SaveCall save;
        save.loop = wholeLoop;
        save.keepBackup = true;
        const auto message = test::errorMessageOf ([&] { save.run (*source, faulty); });
        const auto links = fs::hard_link_count (path);
        if (real)
            appendOnly (false);
        EXPECT_EQ (message, "Could not create backup; original retained (system error 1). "
                            "This folder does not let a name be removed again once it was given.");
        EXPECT_EQ (links, 1u) << "no second name of the person's file";
        EXPECT_EQ (test::fileBytes (path), before);
    }
}

TEST (SafeSave, FileSizeLimitIsAFailedWriteThatLeavesNothing)
{
    // The file-size limit (ulimit -f) in a child process that ignores
    // SIGXFSZ, as the programs do from their first line on.
    struct Case
    {
        const char* name;
        bool overwrite;
        int linkRefusal; // with a backup: refused links make it a copy
    };
    const Case cases[] = { { "overwrite", true, -1 }, { "overwrite with a backup copy", true, EPERM }, { "new file", false, -1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::TempFolder folder;
        const auto path = folder / "song.wav";
        const auto source = loadWav (path, 40000, 2);
        const auto before = test::fileBytes (path);
        ASSERT_GT (before.size(), 150000u);

        const auto message = test::runInChild ({ false, 100000 }, [&]
        {
            test::FaultyFileSystem faulty;
            faulty.linkError = c.linkRefusal > 0 ? c.linkRefusal : 0;
            SaveCall save;
            save.loop = wholeLoop;
            save.overwrite = c.overwrite;
            save.keepBackup = c.linkRefusal > 0;
            if (! c.overwrite)
                save.target = folder / "new.wav";
            return test::errorMessageOf ([&] { save.run (*source, faulty); });
        });
        EXPECT_EQ (message, "Temporary file write failed: File too large");
        EXPECT_EQ (test::fileBytes (path), before);
        EXPECT_TRUE (test::temporaryFilesIn (folder.path()).empty());
        EXPECT_FALSE (fs::exists (folder / "new.wav"));
        EXPECT_FALSE (fs::exists (folder / "song.wav.bak"));
    }
}
}
