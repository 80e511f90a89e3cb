/*
 * Tests the check that runs after a save: the written copy is read back and compared with the
 * plan, with the source and, when given, with a backup. A fixture performs a real save into a
 * temporary folder, and the tests then damage single bytes or rebuild the copy to see which
 * message results. Trouble in the copy is thrown as an error, while a changed source or a bad
 * backup is told through the returned bool, so that bool has a meaning only when nothing was
 * thrown.
 */
#include "core/AudioContainer.h"
#include "core/AudioFileLoading.h"
#include "core/ChunkRewriter.h"
#include "core/SaveVerification.h"
#include "core/TemporaryOutput.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace quillmere
{
namespace
{
using test::Bytes;
namespace fs = std::filesystem;

// The payload is 16 bytes: eight of tags, a four-byte length and the text "name" from offset 12.
// Tests below count on these positions when they patch it.
Bytes listPayload()
{
    Bytes b;
    test::appendText (b, "INFOINAM");
    test::appendLE (b, 4, 4);
    test::appendText (b, "name");
    return b;
}

void patch (const fs::path& path, uint64_t offset, const Bytes& bytes)
{
    // Opening for both reading and writing keeps the existing content; opening for writing alone
    // would empty the file. Bytes are overwritten in place, so chunk sizes and offsets stay valid.
    std::fstream file (path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp (static_cast<std::streamoff> (offset));
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

// The chunk has to be present, since the search result is dereferenced directly.
uint64_t payloadOffset (const fs::path& path, const std::string& id)
{
    return scanAudioContainer (path).findChunk (id)->payloadOffset();
}

/** A source with a foreign chunk, its plan and a written copy to tamper with. */
struct Written
{
    // Declared first so that it is destroyed last, after the members that refer to files inside
    // it.
    test::TempFolder folder;
    fs::path sourcePath;
    std::shared_ptr<const AudioFileModel> source;
    SavePlan plan;
    fs::path copy;
    SourceRecord record;

    explicit Written (const SaveSettings& settings)
    {
        auto writer = test::ChunkWriter::wav();
        writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
        writer.chunk ("LIST", listPayload());
        writer.chunk ("data", test::pcmFrames (1, 1000, 16, false));
        sourcePath = writer.writeTo (folder / "source.wav");
        source = loadAudioFile (sourcePath);
        // The plan is made from the source before any output exists; both the writing below and
        // the later verification follow this same plan.
        plan = planSave (*source, sourcePath, scanAudioContainer (sourcePath), settings);

        auto output = createTemporaryOutput (folder.path(), false);
        SaveSourcePass pass (sourcePath, nullptr);
        writeSaveCopy (plan, *source, pass, output);
        // Finishing comes before taking the record, so that the record also covers source bytes
        // after the last copied range.
        pass.finish();
        record = pass.record();
        commitTemporaryOutput (output);
        copy = folder / "copy.wav";
        fs::rename (output.path, copy);
        // The file now lives under another name, so the output gives up the old one.
        output.path.clear();
    }

    // Passes neither record nor backup, so this form compares the copy with the plan and the
    // source alone.
    std::string verify() const
    {
        return test::errorMessageOf ([this] { verifySavedCopy (plan, *source, copy); });
    }
};

SaveSettings basicSettings()
{
    SaveSettings s;
    s.loop = { 0, 100, 900, 1000 };
    s.bpm = 120.0;
    s.rootKey = 50;
    return s;
}
}

TEST (SaveVerification, CatchesEveryKindOfDrift)
{
    struct Case
    {
        const char* message;
        std::function<SaveSettings()> settings;
        std::function<void (const fs::path& copy)> tamper;
    };
    const auto gainSettings = []
    {
        auto s = basicSettings();
        s.gain = 0.5;
        return s;
    };
    const auto trimSettings = []
    {
        auto s = basicSettings();
        s.trim = true;
        s.loop = { 10, 100, 900, 990 };
        return s;
    };
    // The two untouched rows show that a plain and a gained copy pass, so the errors further down
    // come from the patch. In a sampler chunk, offset 12 holds the root note and offset 48 the end
    // of the first loop: 51 replaces 50, and the bytes 0x80, 3 make the loop end 896, away from
    // the 900 that was asked for. In the own chunk, 0xE7, 3 reads as 999 where the outer end is
    // 1000.
    const Case cases[] = {
        { "<no error>", basicSettings, [] (auto&) {} },
        { "<no error>", gainSettings, [] (auto&) {} },
        { "Loop metadata round-trip validation failed", basicSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "smpl") + 48, { 0x80, 3, 0, 0 }); } },
        { "Quillmere metadata round-trip validation failed", basicSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "qmlr") + 4, { 1 }); } },
        { "Start/End metadata round-trip validation failed", basicSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "qmlr") + 24, { 0xE7, 3 }); } },
        { "BPM round-trip validation failed", basicSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "qmlr") + 32, { 0xC1 }); } },
        { "Root key metadata round-trip validation failed", basicSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "smpl") + 12, { 51 }); } },
        { "Validation failed: audio or unrelated metadata changed", basicSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "LIST") + 13, { 'N' }); } },
        { "Validation failed: audio or unrelated metadata changed", basicSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "data") + 1001, { 0x7f }); } },
        { "Validation failed: audio or unrelated metadata changed", trimSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "data") + 20, { 0x7f }); } },
        { "Rendered audio verification failed", gainSettings,
          [] (auto& p) { patch (p, payloadOffset (p, "data") + 501, { 0x40 }); } },
    };
    // Frames are two bytes long, so data offset 1001 is the high byte of frame 500 and offset 501
    // that of frame 250. With a gain of 0.5 the samples differ from the source by design, so
    // damage there is reported as a rendering fault and not as changed audio.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // A new save for each row keeps one row's damage from reaching the next.
        Written written (c.settings());
        c.tamper (written.copy);
        EXPECT_EQ (written.verify(), c.message);
    }
}

TEST (SaveVerification, ForeignChunksMustKeepTheirPlace)
{
    Written written (basicSettings());
    const auto& plan = written.plan;
    // Taken before the first rebuild, because each rebuild overwrites the copy it came from.
    const auto data = test::chunkPayload (written.copy, "data");
    const auto rebuild = [&] (bool withList, bool listLast, uint32_t listExtra)
    {
        auto writer = test::ChunkWriter::wav();
        writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
        auto list = listPayload();
        // Extra zero bytes lengthen the foreign chunk without moving it to another place in the
        // order.
        list.insert (list.end(), listExtra, 0);
        if (withList && ! listLast)
            writer.chunk ("LIST", list);
        writer.chunk ("acid", plan.replacements.at ("acid"));
        writer.chunk ("smpl", plan.replacements.at ("smpl"));
        writer.chunk ("qmlr", plan.ownChunkPayload);
        writer.chunk ("data", data);
        if (withList && listLast)
            writer.chunk ("LIST", list);
        writer.writeTo (written.copy);
        return written.verify();
    };
    // The hand-built file passes when nothing is altered, which shows that the other three results
    // come from the LIST chunk alone. Dropping it changes the count; moving it to the end or
    // growing it from 16 to 18 bytes keeps the count but changes the layout.
    EXPECT_EQ (rebuild (true, false, 0), "<no error>");
    EXPECT_EQ (rebuild (false, false, 0), "Unrelated chunk count changed");
    EXPECT_EQ (rebuild (true, true, 0), "Unrelated chunk layout changed");
    EXPECT_EQ (rebuild (true, false, 2), "Unrelated chunk layout changed");
}

TEST (SaveVerification, CompareFileRanges)
{
    std::string text (200000, 'x');
    text[150000] = 'y';
    std::istringstream a (text), b (text);
    EXPECT_EQ (test::errorMessageOf ([&] { compareFileRanges (a, b, 0, 0, text.size()); }), "<no error>");
    // The two offsets are independent: byte 140000 of the first stream is 'x' and byte 150000 of
    // the second is 'y', so the ranges differ at once. Both stay within the 200000 bytes, so this
    // is a mismatch and not a short read.
    EXPECT_EQ (test::errorMessageOf ([&] { compareFileRanges (a, b, 140000, 150000, 20000); }),
               "Validation failed: audio or unrelated metadata changed");
    // One byte more than the streams hold is reported as truncation, even though everything up to
    // there is equal.
    EXPECT_EQ (test::errorMessageOf ([&] { compareFileRanges (a, b, 0, 0, text.size() + 1); }),
               "Truncated or unreadable audio container");
}

TEST (SaveVerification, TheSameReadChecksTheRestOfTheSource)
{
    // The copy's stretches are compared with the source; every other source
    // byte (here the header, whose size the copy rewrites) against the save's
    // record of it. A source that changed there is not the copy's fault.
    struct Case
    {
        const char* name;
        std::function<uint64_t (const fs::path& source)> offset;  // 0: the source is left alone
        const char* message;
        bool sourceUnchanged;
    };
    const Case cases[] = {
        { "untouched", [] (auto&) { return 0; }, "<no error>", true },
        { "header changed", [] (auto&) { return 9; }, "<no error>", false },
        { "copied chunk changed", [] (auto& p) { return payloadOffset (p, "LIST") + 5; },
          "Validation failed: audio or unrelated metadata changed", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Written written (basicSettings());
        if (const auto offset = c.offset (written.sourcePath); offset != 0)
            patch (written.sourcePath, offset, { 0x21 });

        bool unchanged = false;
        EXPECT_EQ (test::errorMessageOf ([&] { unchanged = verifySavedCopy (written.plan, *written.source, written.copy,
                                                                             &written.record); }),
                   c.message);
        // When verification throws, the variable keeps its initial false, which says nothing about
        // the source.
        if (std::string (c.message) == "<no error>")
            EXPECT_EQ (unchanged, c.sourceUnchanged);
    }
}

TEST (SaveVerification, ABackupCanStandInForTheSource)
{
    // Read back beside the backup, a bad backup is reported by the result,
    // a bad copy as the copy's fault.
    struct Case
    {
        const char* name;
        bool patchBackup;
        bool patchCopy;
        const char* message;
        bool backupGood;
    };
    const Case cases[] = {
        { "both good", false, false, "<no error>", true },
        { "backup bad", true, false, "<no error>", false },
        { "copy bad", false, true, "Validation failed: audio or unrelated metadata changed", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Written written (basicSettings());
        const auto backup = written.folder / "backup";
        // Copied before any patching, so the backup starts out identical to the source.
        fs::copy_file (written.sourcePath, backup);
        if (c.patchBackup)
            patch (backup, payloadOffset (backup, "data") + 3, { 0x33 });
        if (c.patchCopy)
            patch (written.copy, payloadOffset (written.copy, "LIST") + 5, { 0x21 });

        bool good = false;
        EXPECT_EQ (test::errorMessageOf ([&] { good = verifySavedCopy (written.plan, *written.source, written.copy,
                                                                        &written.record, backup); }),
                   c.message);
        if (std::string (c.message) == "<no error>")
            EXPECT_EQ (good, c.backupGood);
    }
}

TEST (SaveVerification, HaveSameBytes)
{
    test::TempFolder folder;
    std::string text (3 * 1048576 + 17, 'q');
    const auto write = [&] (const char* name, const std::string& bytes)
    {
        std::ofstream (folder / name, std::ios::binary).write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
        return folder / name;
    };
    const auto a = write ("a", text);
    const auto same = write ("same", text);
    auto changed = text;
    // The difference sits at offset 2097157 of 3145745, so a comparison that stopped after the
    // first part of the file would miss it.
    changed[2 * 1048576 + 5] = 'r';
    const auto differs = write ("differs", changed);
    const auto longer = write ("longer", text + "!");

    EXPECT_TRUE (haveSameBytes (a, same));
    EXPECT_FALSE (haveSameBytes (a, differs));
    // The longer file begins with all of the shorter one, so equal content up to the shorter end
    // must not be enough. Both argument orders are tried, as either file may run out first.
    EXPECT_FALSE (haveSameBytes (a, longer));
    EXPECT_FALSE (haveSameBytes (longer, a));
    // A file that cannot be found counts as different and does not throw.
    EXPECT_FALSE (haveSameBytes (a, folder / "missing"));
}
}
