#pragma once

#include "core/Session.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace quillmere
{
/** The tests' window into a Session: they edit its state directly (the
    editing operations live elsewhere) and play the audio thread's part by
    calling the device callback themselves. */
struct SessionTestAccess
{
    /** Edits the state under the mutex and bumps the revision, as every
        Session operation does. Returns the new revision. */
    static uint64_t edit (Session& session, const std::function<void (SampleState&)>& change)
    {
        const std::lock_guard<std::mutex> lock (session.mutex);
        change (session.state);
        return ++session.state.revision;
    }

    static uint64_t revision (Session& session)
    {
        const std::lock_guard<std::mutex> lock (session.mutex);
        return session.state.revision;
    }

    /** Revision of the snapshot the audio thread renders from; 0 without one.
        Call only from the thread that drives the callback. */
    static uint64_t audioRevision (const Session& session)
    {
        return session.currentSnapshot != nullptr ? session.currentSnapshot->revision : 0;
    }

    /** Runs one device callback with `channels` output channels. */
    static std::vector<std::vector<float>> renderBlock (Session& session, int samples, int channels = 2)
    {
        std::vector<std::vector<float>> out (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples), 1.0f));
        std::vector<float*> pointers;
        for (auto& c : out)
            pointers.push_back (c.data());
        session.audioDeviceIOCallbackWithContext (nullptr, 0, pointers.data(), channels, samples, {});
        return out;
    }

    /** Renders small blocks until the audio thread holds a snapshot of at
        least `revision`; false after a minute. */
    static bool waitForAudioRevision (Session& session, uint64_t wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            renderBlock (session, 16);
            if (audioRevision (session) >= wanted)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    /** Renders blocks until one starts the voice, and returns that block and
        the following ones, `total` samples of the first channel in all.
        Empty after a minute without playback. */
    static std::vector<float> renderFromPlayStart (Session& session, int total, int block = 256)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        std::vector<float> out;
        while (std::chrono::steady_clock::now() < deadline)
        {
            auto b = renderBlock (session, block);
            if (session.playing.load())
            {
                out = b[0];
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        while (! out.empty() && static_cast<int> (out.size()) < total)
        {
            const auto b = renderBlock (session, block);
            out.insert (out.end(), b[0].begin(), b[0].end());
        }
        if (static_cast<int> (out.size()) > total)
            out.resize (static_cast<size_t> (total));
        return out;
    }

    /** Takes the commands waiting for the audio thread, oldest first. */
    static std::vector<TransportCommand> takeCommands (Session& session)
    {
        std::vector<TransportCommand> commands;
        TransportCommand c;
        while (session.commandRing.pop (c))
            commands.push_back (c);
        return commands;
    }

    /** Takes the commands waiting for the audio thread and returns their
        types, oldest first. */
    static std::vector<int> takeCommandTypes (Session& session)
    {
        std::vector<int> types;
        for (const auto& c : takeCommands (session))
            types.push_back (static_cast<int> (c.type));
        return types;
    }

    static size_t drainCommands (Session& session)
    {
        size_t n = 0;
        TransportCommand c;
        while (session.commandRing.pop (c))
            ++n;
        return n;
    }

    /** Starts a tempo audition the way the tempo operations do. */
    static void startTempoAudition (Session& session, const TempoPreview& preview)
    {
        const std::lock_guard<std::mutex> lock (session.mutex);
        session.tempoPreview = preview;
        ++session.state.revision;
        session.postTransportCommand (TransportCommand::loopAudition);
    }

    static void dropTempoAudition (Session& session)
    {
        const std::lock_guard<std::mutex> lock (session.mutex);
        session.tempoPreview.reset();
        ++session.state.revision;
    }

    static int playMode (const Session& session) { return session.playMode; }

    /** Puts `detect` in place of the audible-bounds detection that Auto Trim
        runs. Call while no job runs. */
    static void replaceBoundsDetection (Session& session, AudibleBounds (*detect) (const velmorance::AudioAsset&,
                                                                                    const std::atomic<bool>*, BoundsOptions))
    {
        session.detectBounds = detect;
    }

    /** Stands in for an analysis job: runs until the cancel flag is set. */
    static void startJobUntilCancelled (Session& session, std::atomic<bool>& ended)
    {
        session.cancelRequested.store (false);
        session.jobThread = std::thread ([&session, &ended]
        {
            while (! session.cancelRequested.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ended.store (true);
        });
    }
};
}
