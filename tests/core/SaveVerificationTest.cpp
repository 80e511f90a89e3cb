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
    std::fstream file (path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp (static_cast<std::streamoff> (offset));
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

uint64_t payloadOffset (const fs::path& path, const std::string& id)
{
    return scanAudioContainer (path).findChunk (id)->payloadOffset();
}

/** A source with a foreign chunk, its plan and a written copy to tamper with. */
struct Written
{
    test::TempFolder folder;
    fs::path sourcePath;
    std::shared_ptr<const AudioFileModel> source;
    SavePlan plan;
    fs::path copy;

    explicit Written (const SaveSettings& settings)
    {
        auto writer = test::ChunkWriter::wav();
        writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
        writer.chunk ("LIST", listPayload());
        writer.chunk ("data", test::pcmFrames (1, 1000, 16, false));
        sourcePath = writer.writeTo (folder / "source.wav");
        source = loadAudioFile (sourcePath);
        plan = planSave (*source, sourcePath, scanAudioContainer (sourcePath), settings);

        auto output = createTemporaryOutput (folder.path(), false);
        SaveSourcePass pass (sourcePath, nullptr);
        writeSaveCopy (plan, *source, pass, output);
        pass.finish();
        commitTemporaryOutput (output);
        copy = folder / "copy.wav";
        fs::rename (output.path, copy);
        output.path.clear();
    }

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
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        Written written (c.settings());
        c.tamper (written.copy);
        EXPECT_EQ (written.verify(), c.message);
    }
}

TEST (SaveVerification, ForeignChunksMustKeepTheirPlace)
{
    Written written (basicSettings());
    const auto& plan = written.plan;
    const auto data = test::chunkPayload (written.copy, "data");
    const auto rebuild = [&] (bool withList, bool listLast, uint32_t listExtra)
    {
        auto writer = test::ChunkWriter::wav();
        writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
        auto list = listPayload();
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
    EXPECT_EQ (test::errorMessageOf ([&] { compareFileRanges (a, b, 140000, 150000, 20000); }),
               "Validation failed: audio or unrelated metadata changed");
    EXPECT_EQ (test::errorMessageOf ([&] { compareFileRanges (a, b, 0, 0, text.size() + 1); }),
               "Truncated or unreadable audio container");
}
}
