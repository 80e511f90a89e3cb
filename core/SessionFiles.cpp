/*
 * Carries out load, save and export requests. The slow file work runs without the mutex; the
 * outcome is then written into the state under one lock, together with a new revision. A failed
 * load puts its message in the status, while failed saves and exports go through
 * finishFailedRequest. Each way out must clear busy, because edits are refused while it is set.
 */
#include "core/Session.h"

#include "analysis/AudibleBounds.h"
#include "core/AudioContainer.h"
#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/LoopMetadata.h"
#include "core/SafeSave.h"
#include "core/SaveFailure.h"
#include "export/ExportStaging.h"
#include "export/InstrumentExport.h"
#include "mapping/SourceNames.h"

#include <exception>
#include <string>
#include <vector>

namespace quillmere
{
namespace
{
void resetNormalize (NormalizeState& normalize)
{
    normalize = NormalizeState {};
}

// Rethrows the stored exception to reach its text; one not derived from std::exception gets a
// fixed message.
std::string messageOf (const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "Unexpected error";
    }
}
}

void Session::serveLoad (const std::filesystem::path& path)
{
    std::shared_ptr<const AudioFileModel> model;
    std::optional<std::pair<int64_t, int64_t>> detected;
    try
    {
        model = loadAudioFile (path);
        // Silence is looked for only when the file has neither its own start and end nor a loop,
        // so stored markers are not overruled.
        if (! model->startEnd.has_value() && ! model->embeddedLoop.has_value() && model->audio != nullptr)
        {
            BoundsOptions options;
            options.gate = false;
            const auto bounds = detectAudibleBounds (*model->audio, nullptr, options);
            if (bounds.found)
                detected = std::make_pair (bounds.start, bounds.end);
        }
    }
    catch (...)
    {
        const auto message = messageOf (std::current_exception());
        const std::lock_guard<std::mutex> lock (mutex);
        // The previously open file stays in place; only the status changes and the session is
        // usable again.
        state.status = message;
        state.busy = false;
        ++state.revision;
        return;
    }

    const std::lock_guard<std::mutex> lock (mutex);
    state.file = model;
    resetNormalize (state.normalize);
    state.name = path.stem().u8string();
    // A mapping belongs to the recording it was made for; carried over, a later
    // save would write the previous file's root key into this one.
    state.mapping.reset();

    // A model without audio counts as zero frames.
    const auto n = model->audio != nullptr ? model->audio->frameCount() : 0;
    // The whole file is the starting point, and adoptFileLoop then puts the stored loop in if it
    // can.
    state.loop = { 0, 0, n, n };
    state.hasLoop = adoptFileLoop (state.loop, model->embeddedLoop, n);

    if (model->startEnd.has_value())
    {
        state.loop.start = model->startEnd->first;
        state.loop.end = model->startEnd->second;
        state.loop.clampToLength (n);
    }
    else if (detected.has_value())
    {
        state.loop.start = detected->first;
        state.loop.end = detected->second;
        state.loop.clampToLength (n);
    }

    state.candidateInUse = false;
    state.trim = false;
    state.trimUndo.reset();
    state.zoom = 1.0;
    state.viewPosition = 0.0;

    state.bpm = model->bpm.value_or (0.0);
    // A file without a tempo leaves the analysis setting as it was.
    if (state.bpm > 0.0)
        state.analysis.bpm = state.bpm;

    state.crossfade = model->crossfade.value_or (CrossfadeSettings { 0, 0, 1 });
    // Clamped only now, because the start and end set above may have moved the loop points.
    state.crossfade = clampCrossfade (state.crossfade, state.loop);

    state.unsaved = false;
    state.status = model->note.empty() ? std::string ("Ready - original audio is unchanged") : model->note;

    // Only bounds that really cut something count as an unsaved change: of 1000 frames, 0 to 1000
    // does not, 20 to 1000 does. This message replaces the one set above.
    if (detected.has_value() && (detected->first > 0 || detected->second < n))
    {
        state.unsaved = true;
        state.status = "Sample Start/End detected - drag lower arrows to adjust; original audio unchanged";
    }

    state.busy = false;
    ++state.revision;
}

// Shared ending for failed saves and exports: turns the exception into a status text and a cause,
// and leaves the sample itself unsaved as before.
void Session::finishFailedRequest (const SaveRequest& request, const std::exception_ptr& failure)
{
    // A save with no open file also ends here, so the source path may be empty.
    const auto source = request.state.file != nullptr ? request.state.file->path : std::filesystem::path();
    auto report = describeSaveFailure (failure, source, request.target);
    // An export's clean-up may have moved a folder before the failure;
    // where it went is said whatever words the failure is given.
    std::string note;
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::exception& e)
    {
        note = noteOf (e);
    }
    catch (...)
    {
    }
    const auto& message = report.message;
    // The note is added only if the message does not already end with it. The size test comes
    // first, since the subtraction would wrap around for a shorter message. "Disk full" gets ". "
    // before the note, "Disk full." only a space.
    if (! note.empty() && (message.size() < note.size() || message.compare (message.size() - note.size(), note.size(), note) != 0))
        report.message += (message.empty() || message.back() == '.' ? " " : ". ") + note;

    const std::lock_guard<std::mutex> lock (mutex);
    state.status = "Save failed: " + report.message;
    state.saveFailureCause = report.cause;
    ++state.failedSaves;
    state.busy = false;
    // The request may carry the earlier mapping and envelope; as nothing was written, they are put
    // back.
    if (request.keptUnlessWritten.has_value())
        putBackMappingAndEnvelope (*request.keptUnlessWritten);
    ++state.revision;
}

void Session::serveSave (SaveRequest& request)
{
    // The save works from the state captured in the request, not from the live one.
    const auto& saved = request.state;
    std::shared_ptr<const AudioFileModel> model;
    // Only crossfade method 1 with a fade above zero is written into the samples.
    const bool rendered = saved.crossfade.fade > 0 && saved.crossfade.method == 1;
    const bool trimmed = saved.trim;
    const bool gainApplied = saved.normalize.gain != 1.0;
    try
    {
        // Thrown inside the try, so it takes the same way out as a write failure.
        if (saved.file == nullptr)
            throw std::runtime_error ("No audio file is open");

        auto crossfade = saved.crossfade;
        std::optional<double> bpm = saved.bpm;
        // Stays empty unless the mapping's root is known; the fallback from the file path is
        // passed separately.
        std::optional<int32_t> rootKey;
        if (saved.mapping.has_value() && saved.mapping->rootKnown)
            rootKey = saved.mapping->root;

        saveAudioWithLoopMetadata (*saved.file, saved.loop, request.target, request.overwrite, crossfade,
                                   saved.keepBackup, saved.trim, saved.hasLoop, bpm, saved.normalize.gain, rootKey,
                                   fallbackRootKey (saved.file->path));

        // If the written audio differs from the audio in memory, the file is loaded again.
        // Otherwise the present model is copied, and only its path, fingerprint and metadata are
        // renewed.
        if (trimmed || rendered || gainApplied)
        {
            model = loadAudioFile (request.target);
        }
        else
        {
            auto written = std::make_shared<AudioFileModel> (*saved.file);
            written->path = request.target;
            written->sha256 = computeFileFingerprint (request.target);
            const auto metadata = readLoopMetadata (request.target, scanAudioContainer (request.target));
            written->embeddedLoop = metadata.embeddedLoop;
            written->crossfade = metadata.crossfade;
            written->startEnd = metadata.startEnd;
            written->bpm = metadata.bpm;
            written->note = metadata.note;
            model = std::move (written);
        }
    }
    catch (...)
    {
        finishFailedRequest (request, std::current_exception());
        return;
    }

    const std::lock_guard<std::mutex> lock (mutex);
    if (trimmed)
    {
        const auto& old = saved.loop;
        // The written file begins at the old Start, so the markers shift by it: 100, 200, 800, 900
        // become 0, 100, 700, 800.
        state.loop = { 0, old.loopStart - old.start, old.loopEnd - old.start, old.end - old.start };
        state.zoom = 1.0;
        state.viewPosition = 0.0;
        state.analysisResult.reset();
        state.candidateInUse = false;
    }
    if (rendered)
    {
        // The fade is now part of the audio; left in place, it would be applied a second time.
        state.crossfade = { 0, 0, 1 };
        state.candidateCrossfade = { 0, 0, 1 };
        state.analysisResult.reset();
        state.candidateInUse = false;
        crossfadeBypass.store (false);
    }

    state.trim = false;
    state.trimUndo.reset();
    // The same holds for the gain, which the written file already contains.
    resetNormalize (state.normalize);
    state.file = model;
    state.name = request.target.stem().u8string();
    state.hasLoop = saved.hasLoop;
    state.busy = false;
    state.unsaved = false;

    // Built after the shift above, so it names positions in the new file.
    auto status = "SAVED v2: Start " + std::to_string (state.loop.start) + " / End " + std::to_string (state.loop.end);
    if (gainApplied)
        status += " / normalized audio";
    if (rendered)
        status += " / X-Fade rendered into audio";
    else if (trimmed)
        status += " / audio trimmed";
    state.status = status;
    ++state.revision;
}

void Session::serveExport (SaveRequest& request)
{
    std::string note;
    try
    {
        // Built inside the try, so a sample that cannot be turned into an item is reported like a
        // failed export.
        const std::vector<ExportItem> items { makeExportItem (request.state) };
        note = exportInstrument (request.exportKind, items, request.target, request.secondPath, nullptr, request.design);
    }
    catch (...)
    {
        finishFailedRequest (request, std::current_exception());
        return;
    }

    const std::lock_guard<std::mutex> lock (mutex);
    state.busy = false;
    state.status = "Exported: " + request.target.u8string() + (note.empty() ? "" : " " + note);
    if (! note.empty())
    {
        // Kept apart from the status, which the next message replaces. The count tells a new note
        // from an old one, even with the same text.
        state.exportNote = note;
        ++state.exportNotes;
    }
    ++state.revision;
}
}
