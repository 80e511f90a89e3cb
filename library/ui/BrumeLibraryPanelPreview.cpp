// Listening to library samples and reviewing a Performance's mapping. The
// panel plays through a Session of its own, so the main editor's sample and
// playback stay as they are.

#include "library/ui/BrumeLibraryPanel.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "library/ui/LibraryPanelText.h"
#include "look/Palette.h"
#include "mapping/ui/PreviewDialogWindow.h"
#include "mapping/ui/SoundFontVelocityPreview.h"

#include <exception>

namespace quillmere
{
namespace
{
using librarytext::fromUtf8;
using Panel = juce::Component::SafePointer<BrumeLibraryPanel>;
using SharedItems = std::shared_ptr<std::vector<ExportItem>>;

/** A review's mapping edit, kept in the items the review works on. The range
    the person saw is the range the library keeps, layers included. */
void keepReviewedMapping (std::vector<ExportItem>& items, size_t index, SampleMapping mapping)
{
    // An index outside the vector is ignored, so a callback with a stale index changes nothing
    // instead of writing past the end.
    if (index >= items.size())
        return;
    mapping.velocityRangeSet = true;
    items[index].state.mapping = mapping;
}

/** The state a library sample sounds with: the loaded audio, the proposed
    loop it was stored with put in place, and no loop where its zone does not
    loop in the instrument. */
SampleState previewState (SampleState state, std::shared_ptr<const AudioFileModel> file)
{
    state.file = std::move (file);
    // selectedCandidate is signed, so it is tested against zero before the cast; -1 would
    // otherwise turn into a huge size_t. With three candidates, 0 to 2 replace the stored loop,
    // while -1 or 3 leave the loop and crossfade as they were.
    if (state.candidateInUse && state.analysisResult != nullptr && state.selectedCandidate >= 0
        && static_cast<size_t> (state.selectedCandidate) < state.analysisResult->candidates.size())
    {
        const auto& candidate = state.analysisResult->candidates[static_cast<size_t> (state.selectedCandidate)];
        state.loop.loopStart = candidate.loopStart;
        state.loop.loopEnd = candidate.loopEnd;
        state.crossfade = state.candidateCrossfade;
        state.hasLoop = true;
    }
    // The loop points were copied out above because candidate refers into analysisResult, which is
    // released here. From now on the state carries its loop directly and no longer depends on a
    // proposal.
    state.candidateInUse = false;
    state.analysisResult.reset();
    // This comes after the candidate step, so a zone with looping off wins even if a proposed loop
    // has just set hasLoop. A state without a mapping keeps the value it has.
    if (state.mapping.has_value() && ! state.mapping->loopOn)
        state.hasLoop = false;
    // timerCallback waits while a session reports busy, so flags left over from the job the state
    // was stored with must not travel into the preview session.
    state.busy = false;
    state.jobRunning = false;
    return state;
}
} // namespace

//==============================================================================
void BrumeLibraryPanel::stopPreview()
{
    // Both stages of a preview end here: a request still waiting for its file is dropped, and a
    // sound already playing is told to stop. The session does not exist until the first preview,
    // hence the null test.
    stopTimer();
    pendingPreview.reset();
    if (previewSession != nullptr)
        previewSession->requestPlayback (TransportCommand::stop);
}

void BrumeLibraryPanel::previewButtonClicked()
{
    if (const auto* sample = selectedSample())
    {
        // The sample is auditioned at its own root. Without a mapping the note is 60, and
        // timerCallback then takes that note as the root too, so both are equal in either case.
        const int note = sample->state.mapping.has_value() ? sample->state.mapping->root : 60;
        // A request that is still loading counts as playing, so a second press cancels it instead
        // of queuing the same sample again.
        if (pendingPreview.has_value() || (previewSession != nullptr && previewSession->playing.load()))
            stopPreview();
        else
            previewSample (*sample, note, 100);
        updateControls();
        return;
    }
    reviewSamplesAndMapping();
}

// Starts one preview in two stages: the request is stored here, and timerCallback plays it once
// the session holds the right file. A newer request replaces an older one, so at most one is
// pending.
void BrumeLibraryPanel::previewSample (const ExportItem& item, int note, int velocity)
{
    // A device that was missing may have come since: every request tries again.
    const bool created = previewSession == nullptr;
    if (created)
        previewSession = std::make_unique<Session>();
    if (created || previewSession->audioStatusText().startsWith ("Audio unavailable"))
        previewSession->enableAudio();

    // The status is read again because enableAudio may have changed it. On failure the method
    // returns before touching pendingPreview or the timer, and the message goes to the review if
    // one is open, otherwise to the panel.
    const auto audio = previewSession->audioStatusText();
    if (audio.startsWith ("Audio unavailable"))
    {
        showPreviewProblem (audio, false);
        return;
    }

    // stopPreview clears pendingPreview and the timer, so it must run before the new request is
    // stored; afterwards it would cancel that request.
    stopPreview();
    pendingPreview = PendingPreview { item, note, velocity };
    // Forgetting the last requested path lets a file that failed to load before be tried once
    // more.
    requestedLoad.reset();
    // The timer starts before the direct call so that the call can stop it again when the file is
    // already loaded and the note plays at once. Otherwise the session is polled about every 33
    // ms.
    startTimerHz (30);
    timerCallback();
}

// An open review gets every message. The panel gets it too when inPanel is true, or alone when no
// review is open, so the text is shown somewhere in each case.
void BrumeLibraryPanel::showPreviewProblem (const juce::String& text, bool inPanel)
{
    auto* review = reviewDialog.getComponent();
    if (review != nullptr)
        review->setStatusText (text);
    if (inPanel || review == nullptr)
        setStatusText (text);
}

// Moves the pending request one step further on each tick: wait while the session is busy, request
// the file once, compare its hash, then play and stop the timer.
void BrumeLibraryPanel::timerCallback()
{
    if (! pendingPreview.has_value() || previewSession == nullptr)
    {
        stopTimer();
        return;
    }

    const auto s = previewSession->snapshot();
    if (s.busy)
        return;

    // This reference points into pendingPreview and is dead once stopPreview or reset has run,
    // which is why the branches below return right after stopping.
    const auto& media = pendingPreview->item.media;
    if (s.file == nullptr || s.file->path != media)
    {
        // The first idle tick without the file requests it and returns. If a later idle tick finds
        // the same path already requested and the file still absent, the load has failed, so the
        // session's status is shown instead of asking forever.
        if (requestedLoad != media)
        {
            requestedLoad = media;
            previewSession->requestLoad (media);
            return;
        }
        showPreviewProblem (fromUtf8 (s.status), true);
        stopPreview();
        return;
    }

    // A matching path is not enough: the audio on disk may differ from what the library recorded,
    // and the stored loop points would then belong to other data.
    if (s.file->sha256 != pendingPreview->item.sha256)
    {
        showPreviewProblem ("Library sample changed; reopen the project.", true);
        stopPreview();
        return;
    }

    // The request is moved out before the optional is reset, and cleared before the note starts,
    // so no later tick can play it a second time.
    const auto preview = std::move (*pendingPreview);
    pendingPreview.reset();
    stopTimer();

    auto state = previewState (preview.item.state, s.file);
    // The root is read before the state is moved into the session. replaceState precedes
    // auditionNote so that the note sounds with this item's loop and mapping.
    const int root = state.mapping.has_value() ? state.mapping->root : preview.note;
    previewSession->replaceState (std::move (state));
    previewSession->auditionNote (preview.note, root, preview.velocity, InstrumentEnvelope { 0.0, 0.0, 1.0, 0.0 });
}

//==============================================================================
SoundFontVelocityPreview* BrumeLibraryPanel::getReviewDialog() const noexcept
{
    return reviewDialog.getComponent();
}

// The review and the panel share one items vector, so a mapping edited in the review is already in
// place at the next audition. The callbacks hold a SafePointer to the panel and do nothing once it
// is deleted.
void BrumeLibraryPanel::connectReviewAudition (SoundFontVelocityPreview& review, SharedItems items)
{
    stopPreview();
    reviewDialog = &review;
    dialogOpen = true;
    updateControls();

    review.onAudition = [panel = Panel (this), items] (size_t index, int note, int velocity, InstrumentEnvelope) {
        if (auto* p = panel.getComponent(); p != nullptr && index < items->size())
            p->previewSample ((*items)[index], note, velocity);
    };
    auto stop = [panel = Panel (this)] {
        if (auto* p = panel.getComponent())
            p->stopPreview();
    };
    review.onStopAudition = stop;
    review.onStop = stop;
    review.onClosed = [panel = Panel (this)] {
        if (auto* p = panel.getComponent())
        {
            p->reviewDialog = nullptr;
            p->dialogOpen = false;
            p->updateControls();
        }
    };
}

// Building the review may throw; the message then goes to the panel's status line and the caller
// gets null and gives up. The mapping callback shares ownership of the items, so they live as long
// as it does.
std::unique_ptr<SoundFontVelocityPreview> BrumeLibraryPanel::makeReview (SharedItems items)
{
    std::unique_ptr<SoundFontVelocityPreview> review;
    try
    {
        review = std::make_unique<SoundFontVelocityPreview> (*items, true);
    }
    catch (const std::exception& e)
    {
        setStatusText (juce::String::fromUTF8 (e.what()));
        return nullptr;
    }
    review->hideSampleSelector();
    review->onMappingChanged = [items] (size_t i, const SampleMapping& mapping) { keepReviewedMapping (*items, i, mapping); };
    return review;
}

void BrumeLibraryPanel::reviewSamplesAndMapping()
{
    const int index = selectedPerformance();
    if (index < 0 || ! idle())
        return;
    const auto& performance = library->performances[static_cast<size_t> (index)];
    // The review works on a copy of the samples. The library keeps its own until the export
    // callback stores the edited ones.
    auto items = std::make_shared<std::vector<ExportItem>> (performance.samples);

    auto review = makeReview (items);
    if (review == nullptr)
        return;

    const bool native = ! performance.native.empty();
    const bool readOnly = native || ! performance.importNotes.empty();
    review->setExportButtonText (readOnly ? "Close Preview" : "Keep Mapping");
    if (readOnly)
        review->setImportedReadOnly();

    connectReviewAudition (*review, items);
    // The id is captured rather than the index or the reference, since the library may change
    // while the dialog is open.
    review->onExport = [panel = Panel (this), items, readOnly, native, id = performance.id] {
        auto* p = panel.getComponent();
        if (p == nullptr)
            return;
        p->dialogOpen = false;
        if (readOnly)
        {
            p->setStatusText (native ? "Original Yamaha data retained. Open in Multisamples creates a sample-based replacement."
                                     : "Imported sample mapping retained. Use Open in Multisamples to make changes.");
            p->updateControls();
            return;
        }
        p->runLibraryJob (
            [items, id] (BrumeLibrary& copy) {
                const auto at = indexOfPerformance (copy, id);
                // The name is copied from the library as it is when the job runs, and the copy
                // stays valid while storePerformance works on that entry.
                const auto name = copy.performances[at].name;
                copy.storePerformance (name, *items, static_cast<int32_t> (at));
            },
            "Mapping kept. Save the project to keep the change on disk.", nullptr);
    };

    launchPreviewDialog (fromUtf8 (performance.name) + " - Samples & Mapping", std::move (review));
}

// Takes the current multisamples, has their mapping reviewed, asks for a name and then stores them
// in a library job. Nothing in the library changes before that last step, so leaving earlier has
// no effect on it.
void BrumeLibraryPanel::addOrReplacePerformance (bool replace)
{
    if (! currentMultisamples || ! idle())
        return;

    std::vector<ExportItem> taken;
    try
    {
        taken = currentMultisamples();
    }
    catch (const std::exception& e)
    {
        setStatusText (juce::String::fromUTF8 (e.what()));
        return;
    }
    if (taken.empty())
    {
        setStatusText ("Add samples in Multisamples first.");
        return;
    }

    const int index = replace ? selectedPerformance() : -1;
    if (replace && index < 0)
        return;
    // When adding, the index is -1 and the id null; neither is looked up, because each use below
    // tests replace first.
    const auto id = replace ? library->performances[static_cast<size_t> (index)].id : juce::Uuid::null();
    auto items = std::make_shared<std::vector<ExportItem>> (std::move (taken));

    auto review = makeReview (items);
    if (review == nullptr)
        return;
    review->setExportButtonText (replace ? "Replace Performance" : "Add Performance");
    connectReviewAudition (*review, items);

    review->onExport = [panel = Panel (this), items, replace, id] {
        auto* p = panel.getComponent();
        if (p == nullptr)
            return;
        p->dialogOpen = false;
        p->updateControls();

        juce::String defaultName ("New Performance");
        if (replace)
        {
            try
            {
                defaultName = fromUtf8 (p->library->performances[indexOfPerformance (*p->library, id)].name);
            }
            catch (const std::exception& e)
            {
                p->setStatusText (juce::String::fromUTF8 (e.what()));
                return;
            }
        }
        p->promptPerformanceName (replace ? "Replace Performance" : "Add Performance", defaultName, id,
                                  [panel, items, replace, id] (std::string name) {
                                      if (auto* q = panel.getComponent())
                                          q->runLibraryJob (
                                              [items, replace, id, name] (BrumeLibrary& copy) {
                                                  // The position is found again inside the job's copy.
                                                  // A Performance now at index 4 is replaced at 4,
                                                  // while -1 asks for a new entry.
                                                  const auto at = replace ? static_cast<int32_t> (indexOfPerformance (copy, id)) : -1;
                                                  copy.storePerformance (name, *items, at);
                                              },
                                              "Performance stored in the library. Save the project to keep it.", nullptr);
                                  });
    };

    // Every sample carries the mapping it was shown with, edited or not.
    review->publishMappings();
    launchPreviewDialog ("Review Performance Mapping", std::move (review));
}
} // namespace quillmere
