/*
 * Assembles small mono WAV and AIFF recordings chunk by chunk, and lets a test follow a Session's
 * background work by polling. The waits share one loop that takes snapshots until a flag in them
 * clears or time runs out. The status checks look at a single snapshot and pass without comparing
 * once the work is over.
 */
#include "tests/support/SessionFixtures.h"

#include "tests/support/ChunkWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace quillmere::test
{
namespace
{
// Returns the last snapshot even when the limit ran out, so a caller that must tell the two apart
// checks the flag in the result.
template <typename Condition>
SampleState waitFor (Session& session, std::chrono::seconds limit, Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto s = session.snapshot();
    while (! done (s) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        s = session.snapshot();
    }
    return s;
}
}

std::filesystem::path writeTestWav (const std::filesystem::path& path, int64_t frames, SampleFunction f,
                                    std::optional<StoredLoop> loop)
{
    auto writer = ChunkWriter::wav();
    writer.chunk ("fmt ", wavFormat (1, 44100, 16));
    if (loop.has_value())
        writer.chunk ("smpl", wavSampler ({ { 0, loop->start, loop->end - 1, 0 } })); // smpl stores the last frame
    writer.chunk ("data", pcmFrames (1, frames, 16, false, false, f));
    return writer.writeTo (path);
}

std::filesystem::path writeTestAiff (const std::filesystem::path& path, int64_t frames, SampleFunction f,
                                     std::optional<StoredLoop> loop, bool aifc)
{
    auto writer = aifc ? ChunkWriter::aifc() : ChunkWriter::aiff();
    if (aifc)
        writer.chunk ("FVER", aiffVersion());
    writer.chunk ("COMM", aiffCommon (1, static_cast<uint32_t> (frames), 16, 44100.0,
                                      aifc ? std::optional<std::string> ("NONE") : std::nullopt));
    if (loop.has_value())
    {
        // Unlike the WAV loop, the end goes in unchanged: [100, 300) gives markers at 100 and 300,
        // where smpl gets 100 and 299. INST then refers to the markers by their ids 1 and 2.
        writer.chunk ("MARK", aiffMarkers ({ { 1, loop->start, "start" }, { 2, loop->end, "end" } }));
        writer.chunk ("INST", aiffInstrument (1, 1, 2));
    }
    writer.chunk ("SSND", aiffSoundData (pcmFrames (1, frames, 16, true, false, f)));
    return writer.writeTo (path);
}

float steadyTone (int, int64_t i)
{
    // Reducing the frame first makes frames 5 and 105 give the identical float, with no rounding
    // drift far into a file. The amplitudes add up to 0.47, so nothing clips.
    const auto phase = 2.0 * M_PI * static_cast<double> (i % 100) / 100.0;
    return static_cast<float> (0.3 * std::sin (phase) + 0.12 * std::sin (2.0 * phase + 0.3) + 0.05 * std::sin (3.0 * phase + 1.0));
}

SampleState waitUntilIdle (Session& session)
{
    return waitFor (session, std::chrono::seconds (60), [] (const SampleState& s) { return ! s.busy; });
}

SampleState waitForJob (Session& session)
{
    return waitFor (session, std::chrono::seconds (60), [] (const SampleState& s) { return ! s.jobRunning; });
}

SampleState loadAndWait (Session& session, const std::filesystem::path& path)
{
    // The wait relies on busy being set by the time this returns; otherwise it could end on the
    // state before the load.
    session.requestLoad (path);
    return waitUntilIdle (session);
}

void expectStatusWhileBusy (const Session& session, const std::string& status)
{
    const auto s = session.snapshot();
    if (s.busy)
        EXPECT_EQ (s.status, status);
}

void expectStatusWhileJobRuns (const Session& session, const std::string& status)
{
    const auto s = session.snapshot();
    if (s.jobRunning)
        EXPECT_EQ (s.status, status);
}
}
