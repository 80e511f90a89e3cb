#include "workspace/Workspace.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/CrossfadeRules.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <system_error>

namespace quillmere
{
namespace
{
/** Bounds the decoded audio that the analysis threads hold at once, so that a
    folder of long recordings does not decode one per thread side by side.
    A request that alone exceeds the budget is granted while nothing else is
    held, so every row is analysed eventually. */
class DecodeBudget
{
public:
    static constexpr uint64_t total = 1024ull * 1024 * 1024;

    /** Held while a row's audio is decoded; returns its share when it goes. */
    class Share
    {
    public:
        Share (DecodeBudget& b, uint64_t bytes) : budget (b), size (bytes) { budget.take (size); }
        ~Share() { budget.give (size); }
        Share (const Share&) = delete;
        Share& operator= (const Share&) = delete;

    private:
        DecodeBudget& budget;
        uint64_t size;
    };

    /** A generous guess of a file's decoded size: 8-bit audio grows fourfold
        as floats, and the analysis keeps a little more beside it. */
    static uint64_t estimate (const juce::File& file)
    {
        const auto bytes = (uint64_t) std::max<juce::int64> (file.getSize(), 0);
        return std::min<uint64_t> (bytes, total) * 4 + 1024 * 1024;
    }

private:
    void take (uint64_t bytes)
    {
        std::unique_lock<std::mutex> lock (mutex);
        freed.wait (lock, [&] { return inUse == 0 || inUse + bytes <= total; });
        inUse += bytes;
    }

    void give (uint64_t bytes)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            inUse -= bytes;
        }
        freed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable freed;
    uint64_t inUse = 0;
};

/** The file facts a fresh analysis found, moved into the listed row. */
void takeFileFacts (BatchRow& row, BatchRow&& found)
{
    row.peakLevel = found.peakLevel;
    row.sourceSha256 = std::move (found.sourceSha256);
    row.sampleRate = found.sampleRate;
    row.durationSeconds = found.durationSeconds;
    row.lengthFrames = found.lengthFrames;
    row.bitsPerSample = found.bitsPerSample;
    row.channelCount = found.channelCount;
    row.overview = std::move (found.overview);
    row.hasEmbeddedLoop = found.hasEmbeddedLoop;
    row.formatName = std::move (found.formatName);
}

/** Start and End moved to the audible bounds, never cutting into the loop in
    use; a row without a loop of its own loops over the whole new range. */
void trimToBounds (SampleState& state, const AudibleBounds& bounds)
{
    auto start = bounds.start, end = bounds.end;
    if (state.hasLoop)
    {
        start = std::min (start, state.loop.loopStart);
        end = std::max (end, state.loop.loopEnd);
    }
    const auto* result = state.analysisResult.get();
    if (state.candidateInUse && result != nullptr && ! result->candidates.empty())
    {
        const auto selected = (size_t) std::clamp (state.selectedCandidate, 0, (int32_t) result->candidates.size() - 1);
        start = std::min (start, result->candidates[selected].loopStart);
        end = std::max (end, result->candidates[selected].loopEnd);
    }
    else if (! state.hasLoop)
    {
        state.loop.loopStart = start;
        state.loop.loopEnd = end;
    }
    state.loop.start = start;
    state.loop.end = end;
    state.unsaved = true;
    state.trim = true;
}
} // namespace

//==============================================================================
void Workspace::showRemoveSilenceMenu()
{
    if (isBusy())
        return;
    juce::PopupMenu menu;
    menu.addSectionHeader (removeSilenceHeading);
    for (const auto& preset : removeSilencePresets)
        menu.addItem (preset.itemId, preset.text);

    juce::Component::SafePointer<Workspace> page (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&removeSilenceButton), [page] (int itemId)
    {
        if (page != nullptr)
            page->chooseRemoveSilencePreset (itemId);
    });
}

void Workspace::chooseRemoveSilencePreset (int itemId)
{
    const auto* preset = findRemoveSilencePreset (itemId);
    if (preset == nullptr)
        return;
    silenceThresholdDb = preset->options.gateThresholdDb;
    silenceMinMs = preset->options.minimumSilenceMs;
    startBatchAnalysis (true);
}

void Workspace::startBatchAnalysis (bool removeSilence)
{
    if (isBusy())
        return;

    auto options = currentAnalysisOptions();
    if (removeSilence)
    {
        options.bounds.gateThresholdDb = silenceThresholdDb;
        options.bounds.minimumSilenceMs = silenceMinMs;
        options.bounds.gate = true;
    }
    else if (! options.trim && ! options.findLoop)
    {
        statusText = "Choose Auto Trim, Find Loop, or both.";
        repaint();
        return;
    }

    // The rows' states are about to change under the editor: it lets go of
    // whatever it showed.
    session->requestPlayback (TransportCommand::stop);
    playingRow = -1;
    session->replaceState (SampleState());

    int32_t total = 0;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        for (const auto& row : rows)
            total += row.checked && ! row.skipped ? 1 : 0;
    }
    rowLoadInProgress = false;
    startJob (removeSilence ? "Removing silence from selected samples..." : "Analyzing selected files...", total,
              [this, options, removeSilence] { analyzeRowsJob (options, removeSilence); });
}

//==============================================================================
void Workspace::analyzeRowsJob (const BatchAnalysisOptions& options, bool removeSilence)
{
    size_t count = 0, waiting = 0;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        count = rows.size();
        for (const auto& row : rows)
            waiting += row.checked && ! row.skipped ? 1 : 0;
    }

    // A row whose analysis the cancel cut short, with the status it had
    // before the run. Which of them says "Cancelled" is settled once every
    // thread has stopped.
    struct Interrupted
    {
        size_t index;
        std::string status;
    };
    std::mutex interruptedMutex;
    std::vector<Interrupted> interrupted;

    DecodeBudget budget;
    const auto analyzeRow = [&] (size_t index)
    {
        juce::File file;
        std::string before;
        {
            const std::lock_guard<std::mutex> lock (rowsMutex);
            auto& row = rows[index];
            if (! row.checked || row.skipped)
                return;
            file = row.file;
            before = row.status;
            row.status = "Analyzing";
        }
        if (analysisRowStarting)
            analysisRowStarting (index);

        const auto fail = [&] (const std::string& message)
        {
            if (cancelRequested)
            {
                const std::lock_guard<std::mutex> lock (interruptedMutex);
                interrupted.push_back ({ index, std::move (before) });
                return;
            }
            const std::lock_guard<std::mutex> lock (rowsMutex);
            auto& row = rows[index];
            row.status = "Error: " + message;
            row.hasResult = false;
            ++jobDone;
        };

        try
        {
            const auto path = toStdPath (file);
            const DecodeBudget::Share share (budget, DecodeBudget::estimate (file));
            if (! removeSilence)
            {
                auto state = analyzeFile (path, options, &cancelRequested);
                BatchRow found;
                found.setFileFacts (*state.file);
                found.peakLevel = processedPeakLevel (state);
                state.file.reset();

                const std::lock_guard<std::mutex> lock (rowsMutex);
                auto& row = rows[index];
                // What the person set up for the row outlives a new analysis.
                state.normalize = row.state.normalize;
                state.envelope = row.state.envelope;
                state.mapping = row.state.mapping;
                state.recordedAssigned = row.state.recordedAssigned;
                state.recorded = row.state.recorded;
                state.name = row.state.name;
                row.state = std::move (state);
                takeFileFacts (row, std::move (found));
                row.hasResult = true;
                row.status = rowStatusText (row.state);
                ++jobDone;
                return;
            }

            auto model = loadAudioFile (path);
            if (model->audio == nullptr)
                throw std::runtime_error ("Audio decode failed");
            const auto bounds = detectAudibleBounds (*model->audio, &cancelRequested, options.bounds);
            model.reset();
            if (bounds.cancelled)
                throw std::runtime_error ("Cancelled");

            const std::lock_guard<std::mutex> lock (rowsMutex);
            auto& row = rows[index];
            if (bounds.found)
            {
                trimToBounds (row.state, bounds);
                row.hasResult = true;
                row.status = "Silence removed";
            }
            else
            {
                row.status = "Check: no audible sample bounds";
            }
            ++jobDone;
        }
        catch (const std::exception& e)
        {
            fail (e.what());
        }
        catch (...)
        {
            // Helper threads must not let anything escape.
            fail ("unknown failure");
        }
    };

    // Rows are handed out strictly in order, so every row meets the same
    // checks and gets the same result as it would one at a time.
    std::atomic<size_t> next { 0 };
    const auto work = [&]
    {
        while (! cancelRequested)
        {
            const auto index = next++;
            if (index >= count)
                return;
            analyzeRow (index);
        }
    };

    // One core stays free for the page and for the audio device, so that
    // playback and the list keep going while a large set is analysed.
    const auto hardware = (size_t) std::max (1u, std::thread::hardware_concurrency());
    const auto wanted = analysisThreads > 0 ? (size_t) analysisThreads : std::max<size_t> (hardware - 1, 1);
    const auto threads = std::clamp (wanted, (size_t) 1, std::max<size_t> (std::min (waiting, hardware), 1));
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads only make the job slower
        }
    }
    work();
    for (auto& helper : helpers)
        helper.join();

    // One at a time, a cancel cuts short the one row in work and leaves the
    // later ones as they were. Several threads may have been working on later
    // rows too: those go back to how they were before the run, flags
    // included, so that a cancel costs no earlier result.
    if (interrupted.empty())
        return;
    std::sort (interrupted.begin(), interrupted.end(),
               [] (const Interrupted& a, const Interrupted& b) { return a.index < b.index; });
    const std::lock_guard<std::mutex> lock (rowsMutex);
    auto& first = rows[interrupted.front().index];
    first.status = "Cancelled";
    first.hasResult = false;
    ++jobDone;
    for (size_t i = 1; i < interrupted.size(); ++i)
        rows[interrupted[i].index].status = std::move (interrupted[i].status);
}
} // namespace quillmere
