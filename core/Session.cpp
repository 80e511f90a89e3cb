/*
 * Runs the session's worker thread and hands it loads, saves and exports. A request fills its slot
 * under `mutex`, marks the state busy and raises the revision; the worker polls, moves the request
 * out under the same lock and serves it with the lock released. When nothing is waiting, a changed
 * revision is turned into a playback snapshot for the audio thread, and snapshots that thread has
 * finished with come back through a ring to be freed.
 */
#include "core/Session.h"

#include "core/AudioFileModel.h"

#include <chrono>
#include <exception>
#include <limits>

namespace quillmere
{
Session::Session()
{
    // Started last, so the worker only ever sees fully built members. A thread
    // that cannot start throws std::system_error out of the constructor.
    workerThread = std::thread ([this] { workerLoop(); });
}

// The order matters: the audio callback goes first, then both threads are joined, and only then
// are the raw snapshot pointers freed, when nothing else can still exchange or read them.
Session::~Session()
{
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();

    // Both flags are set before either join. The worker loop tests its flag only at the top of a
    // round, so a request being served there returns before the thread ends.
    stopRequested.store (true);
    cancelRequested.store (true);
    if (jobThread.joinable())
        jobThread.join();
    if (workerThread.joinable())
        workerThread.join();

    // A snapshot sits in one place at a time: the waiting slot, the return ring or the audio
    // thread's current pointer. Emptying all three frees each one once.
    delete pendingSnapshot.exchange (nullptr);
    PlaybackSnapshot* left = nullptr;
    while (returnRing.pop (left))
        delete left;
    delete currentSnapshot;
    currentSnapshot = nullptr;
}

SampleState Session::snapshot() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return state;
}

bool Session::isCurrentState (const SampleState& s) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return state.isSameEdit (s);
}

// Takes no lock itself: `mutex` is not recursive and requestLoad already holds it here.
void Session::forgetEditContext()
{
    tempoPreview.reset();
    editUndo.reset();
    gestureActive = false;
    gestureCaptured = false;
}

void Session::requestLoad (const std::filesystem::path& path)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.busy)
        return;

    forgetEditContext();

    // A running analysis job keeps running, but its result is now stale.
    cancelRequested.store (true);
    ++jobGeneration;
    state.jobRunning = false;
    state.analysisResult.reset();
    state.candidateInUse = false;
    crossfadeBypass.store (false);

    pendingLoadPath = path;
    // The worker recognises a load by this number, not by its path, so opening the same file again
    // is served too.
    ++loadSequence;
    state.busy = true;
    state.status = "Loading audio...";
    ++state.revision;
    postTransportCommand (TransportCommand::stop);
}

void Session::requestSave (const std::filesystem::path& target, bool overwrite)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.busy || state.file == nullptr)
        return;

    if (state.normalize.pending)
    {
        state.status = "Apply Normalize or switch it Off before saving";
    }
    else if (state.jobRunning)
    {
        state.status = "Wait for detection to finish or cancel it before saving";
    }
    else
    {
        // Playback stops only when the samples themselves will change. A crossfade with method 1
        // but a fade of 0, without trim and at gain 1.0, lets it go on.
        const bool changesAudio = state.trim || state.normalize.gain != 1.0
                               || (state.crossfade.fade > 0 && state.crossfade.method == 1);
        if (changesAudio)
            postTransportCommand (TransportCommand::stop);

        SaveRequest request;
        request.target = target;
        // Copied before `busy` is set below, so the request carries the state as it was accepted.
        request.state = state;
        request.overwrite = overwrite;
        pendingSave = std::move (request);
        state.busy = true;
        state.status = "Writing temporary copy, checking loop metadata and audio bytes...";
    }
    ++state.revision;
}

void Session::requestExport (InstrumentExportTarget kind, const std::filesystem::path& target,
                             const std::filesystem::path& secondPath, const std::optional<DecentTemplate>& design,
                             const std::optional<SampleState>& keptUnlessWritten)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.busy || state.jobRunning || state.file == nullptr || kind == noInstrumentTarget)
        return;

    if (state.normalize.pending)
    {
        state.status = "Apply Normalize before exporting";
        if (keptUnlessWritten.has_value())
            putBackMappingAndEnvelope (*keptUnlessWritten);
    }
    else
    {
        SaveRequest request;
        request.target = target;
        request.state = state;
        request.overwrite = false;
        request.exportKind = kind;
        request.secondPath = secondPath;
        request.design = design;
        request.keptUnlessWritten = keptUnlessWritten;
        pendingSave = std::move (request);
        state.busy = true;
        state.status = "Exporting processed audio and exact loop points...";
    }
    ++state.revision;
}

//==============================================================================
void Session::workerLoop()
{
    uint64_t servedLoad = 0;
    // The largest value stands for "nothing published", so the first idle round publishes the
    // initial state.
    uint64_t publishedRevision = std::numeric_limits<uint64_t>::max();

    while (! stopRequested.load())
    {
        // Snapshots the audio thread has let go of are freed here, never there.
        PlaybackSnapshot* released = nullptr;
        while (returnRing.pop (released))
            delete released;
        if (republishSnapshot.exchange (false))
            publishedRevision = std::numeric_limits<uint64_t>::max();

        SampleState copy;
        bool fresh = false;
        std::optional<TempoPreview> tempo;
        std::filesystem::path loadPath;
        uint64_t sequence = 0;
        std::optional<SaveRequest> request;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Copied only when there is something new to publish, so an idle
            // wake-up costs a lock and a comparison.
            fresh = state.revision != publishedRevision;
            if (fresh)
            {
                copy = state;
                tempo = tempoPreview;
            }
            loadPath = pendingLoadPath;
            sequence = loadSequence;
            request = std::move (pendingSave);
            // A moved-from optional still has a value; without the reset the next round would
            // serve the emptied request again.
            pendingSave.reset();
        }

        if (request.has_value())
        {
            if (request->exportKind != noInstrumentTarget)
                serveExport (*request);
            else
                serveSave (*request);
            // The copy taken above may be out of date after serving, so the next round starts with
            // a new one.
            continue;
        }

        if (sequence != servedLoad)
        {
            serveLoad (loadPath);
            // Records the number read under the lock, so a load requested while this one was
            // served still differs and gets its turn.
            servedLoad = sequence;
            continue;
        }

        if (fresh)
        {
            // A snapshot still waiting was never seen by the audio thread and
            // is out of date now: it goes, and with it any file it held.
            delete pendingSnapshot.exchange (makePlaybackSnapshot (copy, tempo).release(), std::memory_order_acq_rel);
            // Uses the copy's revision, not the live one: if revision 7 was copied and an edit
            // made it 8 meanwhile, the next round sees 8 against 7 and publishes again.
            publishedRevision = copy.revision;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (8));
    }
}
}
