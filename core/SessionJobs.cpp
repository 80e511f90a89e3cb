/*
 * Runs the sample's three long analyses (loop search, auto trim, crossfade suggestion) on a
 * background thread and writes their results back into the shared state. Each start method joins
 * the previous thread, then under the mutex marks a job as running, copies the state into a record
 * and gives it a fresh generation; launchJob hands that record to the matching run method. The run
 * method computes from its copy without holding the mutex, then locks and publishes if its
 * generation is still current. Cancelling raises a flag passed to the analyses and bumps the
 * generation, so a late result is dropped.
 */
#include "core/Session.h"

#include "analysis/AudibleBounds.h"
#include "analysis/CrossfadeSuggestion.h"
#include "analysis/LoopSearch.h"
#include "core/AudioFileModel.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillmere
{
// Each job owns its record: a private copy of the state taken when it started,
// and the generation that tells whether its result is still wanted.
struct Session::LoopJob
{
    SampleState state;
    uint64_t generation = 0;
};

struct Session::BoundsJob
{
    SampleState state;
    uint64_t generation = 0;
    BoundsOptions options;
};

struct Session::CrossfadeJob
{
    SampleState state;
    uint64_t generation = 0;
};

namespace
{
// Turns a missing file or missing audio into an exception, so the run methods report it through
// the same catch as a failed analysis.
const velmorance::AudioAsset& audioOf (const SampleState& state)
{
    if (state.file == nullptr || state.file->audio == nullptr)
        throw std::runtime_error ("No audio loaded");
    return *state.file->audio;
}

std::string twoDecimals (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.2f", value);
    return text;
}
}

template <typename Job>
void Session::launchJob (std::unique_ptr<Job> job, void (Session::*body) (std::unique_ptr<Job>))
{
    // Read before job is moved into the thread's closure, since the catch block still needs it
    // once job is empty.
    const auto generation = job->generation;
    try
    {
        jobThread = std::thread ([this, body, record = std::move (job)]() mutable
        {
            (this->*body) (std::move (record));
        });
    }
    catch (...)
    {
        // Without a thread nobody would ever clear jobRunning, and saving
        // would stay refused for good.
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (jobGeneration == generation)
            {
                state.jobRunning = false;
                ++state.revision;
            }
        }
        throw;
    }
}

// Does not join: the thread may still be winding down on return, which is why the start methods
// join before they reuse jobThread.
void Session::cancelJob()
{
    // Set before waiting for the mutex, so the analysis can notice it at once. A worker may
    // therefore stop early and lock the mutex before the generation changes, which is why the run
    // methods look at cancellation as well as at the generation.
    cancelRequested.store (true);
    const std::lock_guard<std::mutex> lock (mutex);
    ++jobGeneration;
    state.jobRunning = false;
    if (state.candidateInUse)
    {
        state.candidateInUse = false;
        postTransportCommand (TransportCommand::stop);
    }
    state.status = "Analysis cancelled";
    ++state.revision;
}

void Session::startLoopAnalysis()
{
    // Cancel, then join, and both before taking the mutex: the old thread needs that mutex to
    // finish, so joining while holding it would deadlock. Assigning to a std::thread that is still
    // joinable would end the program.
    cancelJob();
    if (jobThread.joinable())
        jobThread.join();

    auto job = std::make_unique<LoopJob>();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (state.file == nullptr || state.busy)
            return;

        state.jobRunning = true;
        state.candidateInUse = false;
        state.analysisResult.reset();
        state.selectedCandidate = 0;
        state.status = state.analysis.mode == 1 ? "Analyzing rhythm at supplied BPM..." : "Analyzing sustain material...";
        ++state.revision;
        postTransportCommand (TransportCommand::stop);
        job->state = state;
        job->generation = ++jobGeneration;
        // Cleared only after the old thread has been joined; any earlier and that thread could
        // miss its cancel request.
        cancelRequested.store (false);
    }
    launchJob (std::move (job), &Session::runLoopAnalysis);
}

void Session::startAutoTrim (const BoundsOptions& options)
{
    cancelJob();
    if (jobThread.joinable())
        jobThread.join();

    auto job = std::make_unique<BoundsJob>();
    job->options = options;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (state.file == nullptr || state.busy)
            return;

        state.jobRunning = true;
        state.candidateInUse = false;
        state.analysisResult.reset();
        state.status = "Finding sample Start/End...";
        ++state.revision;
        postTransportCommand (TransportCommand::stop);
        job->state = state;
        job->generation = ++jobGeneration;
        cancelRequested.store (false);
    }
    launchJob (std::move (job), &Session::runAutoTrim);
}

void Session::startCrossfadeSuggestion()
{
    // Unlike the other two starts, this one does not cancel: it declines while a job is running,
    // and it leaves a previewed candidate in use because that candidate's loop is then the one to
    // treat. Analysis mode 1 is declined too.
    const auto copy = snapshot();
    if (copy.file == nullptr || copy.busy || copy.jobRunning || copy.analysis.mode == 1)
        return;

    // A false jobRunning does not mean the thread was joined: a finished or cancelled job leaves
    // it joinable.
    if (jobThread.joinable())
        jobThread.join();

    auto job = std::make_unique<CrossfadeJob>();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        state.jobRunning = true;
        state.status = "Choosing crossfade for current loop...";
        ++state.revision;
        job->generation = ++jobGeneration;
        cancelRequested.store (false);
        job->state = state;
    }
    launchJob (std::move (job), &Session::runCrossfadeSuggestion);
}

//==============================================================================
void Session::runLoopAnalysis (std::unique_ptr<LoopJob> job)
{
    auto result = std::make_shared<LoopAnalysisResult>();
    try
    {
        auto range = job->state.loop;
        auto found = findLoops (audioOf (job->state), range, &cancelRequested, job->state.analysis);
        result->candidates = std::move (found.candidates);
        result->message = std::move (found.message);
        result->cancelled = found.cancelled;
        result->manual = found.manual;
    }
    catch (const std::exception& e)
    {
        result->candidates.clear();
        result->message = std::string ("Analysis failed: ") + e.what();
    }

    const std::lock_guard<std::mutex> lock (mutex);
    if (jobGeneration != job->generation)
        return;

    state.jobRunning = false;
    state.analysisResult = result;
    state.status = result->cancelled ? std::string ("Analysis cancelled") : result->message;
    ++state.revision;

    if (! result->cancelled && ! result->candidates.empty())
    {
        const auto& first = result->candidates.front();
        // The front candidate goes straight into preview, matching the selectedCandidate of 0 set
        // at the start. The sample's own loop and crossfade are not touched here.
        state.candidateInUse = true;
        state.candidateCrossfade = { first.crossfadeLength, first.crossfadeCurve, first.crossfadeMethod };
        crossfadeBypass.store (false);
        state.status = "Preview ready - Play or click a candidate to listen, Apply Loop to keep";
    }
}

void Session::runAutoTrim (std::unique_ptr<BoundsJob> job)
{
    // A detection that failed has found nothing, but saying "No audible
    // sample found" then would send the person looking for a fault in the
    // recording: the failure is told as one, and the markers stay.
    AudibleBounds bounds;
    std::string failure;
    try
    {
        bounds = detectBounds (audioOf (job->state), &cancelRequested, job->options);
    }
    catch (const std::bad_alloc&)
    {
        failure = "not enough memory";
    }
    catch (const std::exception& e)
    {
        // An empty failure means success further down, so an exception with an empty text must
        // still be given one.
        failure = e.what();
        if (failure.empty())
            failure = "Unexpected error";
    }
    catch (...)
    {
        failure = "Unexpected error";
    }

    const std::lock_guard<std::mutex> lock (mutex);
    if (jobGeneration != job->generation)
        return;

    state.jobRunning = false;

    if (! failure.empty())
    {
        state.status = "Auto Trim failed: " + failure;
    }
    else if (bounds.found && ! bounds.cancelled)
    {
        editUndo.reset();
        gestureActive = false;
        gestureCaptured = false;

        // An existing loop is kept inside the new range instead of being
        // pushed along or collapsed by it.
        auto newStart = bounds.start;
        auto newEnd = bounds.end;
        if (state.hasLoop)
        {
            // With bounds of 1000 to 9000 and a loop from 800 to 5000, the new range is 800 to
            // 9000: the start moves out to the loop, the end stays where it was detected.
            newStart = std::min (newStart, state.loop.loopStart);
            newEnd = std::max (newEnd, state.loop.loopEnd);
        }

        const auto loopBefore = state.loop;
        const auto crossfadeBefore = state.crossfade;
        // False when the sample is already trimmed to this very range. A repeated trim then leaves
        // trimUndo alone, so undo still leads back past the first one. It must be worked out
        // before the range is overwritten below.
        const bool isNew = ! (state.trim && state.loop.start == newStart && state.loop.end == newEnd);

        state.loop.start = newStart;
        state.loop.end = newEnd;
        state.loop.clampToLength (state.frameCount());
        // Follows the loop's own clamping, so the crossfade is fitted to the final loop.
        state.crossfade = clampCrossfade (state.crossfade, state.loop);

        if (isNew)
        {
            TrimUndo undo;
            undo.loopBefore = loopBefore;
            undo.loopAfter = state.loop;
            undo.crossfadeBefore = crossfadeBefore;
            undo.crossfadeAfter = state.crossfade;
            // The view has to be recorded here, before it is reset to the full range below.
            undo.zoomBefore = state.zoom;
            undo.viewPositionBefore = state.viewPosition;
            undo.trimBefore = state.trim;
            state.trimUndo = undo;
        }

        state.unsaved = true;
        state.trim = true;
        state.zoom = 1.0;
        state.viewPosition = 0.0;
        state.status = "Audio trimmed - Undo Trim restores the previous range; original file unchanged";
    }
    else
    {
        state.status = bounds.cancelled ? "Detection cancelled" : "No audible sample found - markers unchanged";
    }
    ++state.revision;
}

void Session::runCrossfadeSuggestion (std::unique_ptr<CrossfadeJob> job)
{
    const auto& copy = job->state;
    // The selected candidate's loop while one is in use, else the sample's.
    const auto treated = effectiveLoopModel (copy);
    const auto loopStart = treated.loopStart;
    const auto loopEnd = treated.loopEnd;

    CrossfadeSuggestion suggestion;
    std::string error;
    double sampleRate = 44100.0;
    try
    {
        const auto& audio = audioOf (copy);
        sampleRate = audio.sampleRate;
        suggestion = suggestCrossfade (audio, loopStart, loopEnd, &cancelRequested);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        suggestion = {};
        if (error.empty())
            error = "Unexpected error";
    }

    const std::lock_guard<std::mutex> lock (mutex);
    if (jobGeneration != job->generation)
        return;
    state.jobRunning = false;

    if (! error.empty())
    {
        state.status = "Crossfade suggestion failed: " + error;
    }
    else if (cancelRequested.load() || ! state.crossfadeInEffect().isSameAs (copy.crossfadeInEffect()))
    {
        // Also reached when the crossfade in effect was changed during the calculation: it no
        // longer matches the job's copy, and the newer setting wins.
        state.status = "Crossfade suggestion discarded; current edits kept";
    }
    else
    {
        auto suggested = suggestion.settings;
        // A suggestion written to a previewed candidate does not mark the sample as unsaved. The
        // comparison must come before the assignments below, which change the crossfade in effect.
        if (! suggested.isSameAs (state.crossfadeInEffect()) && ! state.candidateInUse)
            state.unsaved = true;

        if (state.candidateInUse)
            state.candidateCrossfade = clampCrossfade (suggested, effectiveLoopModel (state));
        else
            state.crossfade = clampCrossfade (suggested, state.loop);
        crossfadeBypass.store (false);

        const auto variants = std::to_string (suggestion.variantsCompared);
        if (suggested.fade > 0)
        {
            // Frames to milliseconds: a fade of 441 frames at 44100 Hz is shown as 10.00 ms.
            const auto ms = static_cast<double> (suggested.fade) * 1000.0 / sampleRate;
            state.status = "Calculated " + twoDecimals (ms) + " ms " + (suggested.curve == 1 ? "Equal Power" : "Linear")
                         + " (" + variants + " variants compared) - compare with Bypass (A/B)";
        }
        else if (suggestion.noDiscontinuity)
        {
            state.status = "Crossfade off: no discontinuity detected at these loop points";
        }
        else
        {
            state.status = "Crossfade off: " + variants + " variants gave no meaningful improvement";
        }
    }
    ++state.revision;
}
}
