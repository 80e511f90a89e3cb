/*
 * Draws the workspace's own picture and sums up the state that picture depends on. On the Single
 * page paint() draws at most a review line; on the Multisamples page it gathers what it needs from
 * the rows into PageFacts under rowsMutex, then draws cards, headings, the player strip and the
 * status lines with the lock released. pictureDigest() feeds the page's state, along with what the
 * list lines show, into one number meant to change when the picture does. State newly drawn has to
 * be added there too, or its changes leave the digest as it was.
 */
#include "workspace/Workspace.h"

#include "core/Session.h"
#include "look/Cards.h"
#include "look/ProgramArtwork.h"
#include "workspace/PagePainting.h"
#include "workspace/PageTexts.h"
#include "workspace/PictureDigest.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
using namespace pagepaint;

namespace
{
/** What the page shows beside the list: the next Normalize All and the
    player strip of the selected recording. */
struct PageFacts
{
    size_t rows = 0, checked = 0;
    juce::String normalizeNext;
    // These texts stand while no recording is selected; the hint also stays for a row without a
    // sample rate.
    juce::String playerName { "Select a sample" };
    juce::String playerHint { "Start from the attack, then repeat its loop" };
    double position = 0.0, duration = 0.0;
};
} // namespace

uint64_t Workspace::pictureDigest() const
{
    // Everything paint(), paintGroupHeader() and paintRecording() read.
    PictureDigest d;
    // These values go in on both pages, so switching pages or moving to another reviewed row
    // alters the digest.
    d << showingMultisamples << reviewRow << getWidth() << getHeight();
    if (! showingMultisamples)
    {
        // The Single page shows only the review line; the editor repaints itself.
        if (reviewRow >= 0)
        {
            const std::lock_guard<std::mutex> lock (rowsMutex);
            d << rows.size();
            if ((size_t) reviewRow < rows.size())
                d << rows[(size_t) reviewRow].file.getFileName();
        }
        return d.value();
    }

    const bool voicePlaying = session->playing.load();
    d << voicePlaying << playingRow;
    // The playhead goes in only while a batch row sounds, so an idle page keeps a steady digest.
    // Truncation ignores movements within one frame.
    if (voicePlaying && playingRow >= 0)
        d << std::trunc (session->playheadFrames.load());

    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        d << rows.size();

        for (const auto& row : rows)
        {
            const auto& s = row.state;
            const auto& crossfade = s.crossfadeInEffect();
            d << row.file.getFullPathName() << row.status << row.sampleRate << row.durationSeconds << row.peakLevel
              << row.lengthFrames << row.bitsPerSample << row.channelCount << row.formatName << row.hasEmbeddedLoop
              << row.skipped << row.checked << row.hasResult << row.usedInInstrument;
            d.bytes (row.overview.data(), row.overview.size() * sizeof (BatchRow::OverviewBucket));
            // The analysis result is told apart by its address, not its content: a new result
            // object counts as a change, an edit inside the same object does not.
            d << s.loop.start << s.loop.loopStart << s.loop.loopEnd << s.loop.end << s.hasLoop << s.candidateInUse
              << s.trim << crossfade.fade << crossfade.curve << crossfade.method << s.selectedCandidate
              << static_cast<const void*> (s.analysisResult.get()) << s.normalize.gain << s.normalize.previewGain
              << s.normalize.pending;
        }
        // A missing value goes in as -1, so gaining or losing a key, layer or range shows up in
        // the digest.
        for (const auto& key : rowKeys)
            d << key.rootKey.value_or (-1) << key.velocityLayer.value_or (-1)
              << (key.velocityRange ? key.velocityRange->first : -1) << (key.velocityRange ? key.velocityRange->second : -1)
              << (key.keyRange ? key.keyRange->first : -1) << (key.keyRange ? key.keyRange->second : -1)
              << key.usedInInstrument;
    }

    // listEntries is read outside rowsMutex because rebuildRows() also assigns it outside, so this
    // has to run on the message thread.
    d << listEntries.size();
    for (const auto& entry : listEntries)
        d << entry.rowIndex << entry.rootKey;
    d << expandedRootKeys.size();
    for (auto root : expandedRootKeys)
        d << root;

    d << selectedRowIndex() << normalizeModeBox.getSelectedId() << normalizeTargetSlider.getValue()
      << rowList.getVisibleRowWidth() << rowList.getRowHeight() << statusText << jobRunning.load() << jobDone.load()
      << jobTotal.load() << session->audioStatusText();
    return d.value();
}

void Workspace::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    const int w = getWidth(), h = getHeight();

    if (! showingMultisamples)
    {
        // Without a review the editor covers the whole page, so the background is enough.
        if (reviewRow < 0)
            return;
        size_t count = 0;
        juce::String name;
        {
            const std::lock_guard<std::mutex> lock (rowsMutex);
            count = rows.size();
            if ((size_t) reviewRow < rows.size())
                name = rows[(size_t) reviewRow].file.getFileName();
        }
        text (g, "Review " + juce::String (reviewRow + 1) + " / " + juce::String (count) + "  /  " + name, 20, 4, 325,
              32, Palette::text, 12.0f);
        return;
    }

    const auto& banner = programLogo();
    if (banner.isValid())
        g.drawImage (banner, 18, 10, 260, 56, logoWordmarkArea.getX(), logoWordmarkArea.getY(),
                     logoWordmarkArea.getWidth(), logoWordmarkArea.getHeight());

    // Id 1 means one gain for the whole set; any other choice brings each recording to the target
    // by itself.
    const bool sharedGain = normalizeModeBox.getSelectedId() == 1;
    const auto target = normalizeTargetSlider.getValue();
    const auto selectedRow = selectedRowIndex();
    const bool voicePlaying = session->playing.load();
    const auto playhead = session->playheadFrames.load();

    PageFacts facts;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        facts.rows = rows.size();
        // A skipped row does not count, even when its check is set.
        for (const auto& row : rows)
            facts.checked += row.checked && ! row.skipped ? 1 : 0;
        facts.normalizeNext = normalizeSummary (rows, sharedGain, target);

        // The selection was read before the lock was taken, so its index is checked against the
        // rows here. No selection and a group header are both negative and keep the default texts.
        if (selectedRow >= 0 && (size_t) selectedRow < rows.size())
        {
            const auto& row = rows[(size_t) selectedRow];
            facts.playerName = row.file.getFileNameWithoutExtension();
            // Guards the divisions by the sample rate below; without a rate, position and duration
            // stay 0.
            if (row.sampleRate > 0.0)
            {
                const auto& state = row.state;
                // Frames become seconds: a loop.start of 22050 at 44100 Hz gives 0.5. The playhead
                // is used only when the selected row is the one sounding; otherwise the strip
                // shows where the row starts.
                facts.position = (selectedRow == playingRow && voicePlaying ? playhead : (double) state.loop.start)
                               / row.sampleRate;
                facts.duration = row.durationSeconds;
                if (state.hasLoop || state.candidateInUse)
                {
                    const auto loop = effectiveLoopModel (state);
                    const auto loopStart = (double) loop.loopStart / row.sampleRate;
                    // With a loop from 1.2 to 2.5 s, position 0.5 reads "Attack -> Loop", and from
                    // 1.2 on the hint is "Loop 1.200 - 2.500 s".
                    facts.playerHint = loopStart > facts.position
                                         ? juce::String ("Attack -> Loop")
                                         : "Loop " + juce::String (loopStart, 3) + " - "
                                               + juce::String ((double) loop.loopEnd / row.sampleRate, 3) + " s";
                }
                else
                {
                    facts.playerHint = "Full sample / plays once";
                }
            }
        }
    }

    text (g, "Multisamples", 28, 83, 400, 31, Palette::text, 21.0f);
    text (g, juce::String (facts.rows) + " samples / Expand a note to see its layers. Space plays; right-click a "
                                         "sample to assign note / velocity.",
          28, 115, w - 480, 23, Palette::textDim, 12.0f);

    // The second card ends at h - 178, 34 pixels below the list, which leaves room inside it for
    // the legend at h - 205.
    drawCard (g, { 20.0f, 145.0f, (float) (w - 40), 151.0f });
    drawCard (g, { 20.0f, 306.0f, (float) (w - 40), (float) (h - 484) });

    // The click handling derives its columns from the same two values. The list starts at x 28, so
    // the headings add 28 to a position inside the list; the status heading's 50 is that 28 plus
    // the 22 at which the export click area begins.
    const auto layout = columnLayout (rowList.getVisibleRowWidth(), rowList.getRowHeight());
    const int left = (int) layout.infoWidth, wave = (int) layout.waveWidth;
    const int waveEnd = (int) (layout.infoWidth + layout.waveWidth);
    text (g, "ANALYZE / SAMPLE", 68, 310, left - 42, 25, Palette::textDim, 11.0f);
    text (g, "WAVEFORM & LOOP", left + 28, 310, wave, 25, Palette::textDim, 11.0f);
    // The text ends at waveEnd - 147 + 175 = waveEnd + 28, the right edge of the waveform column
    // on the page.
    text (g, "Click waveform to edit", waveEnd - 147, 310, 175, 25, Palette::textDim, 11.0f,
          juce::Justification::centredRight);
    text (g, "STATUS / LEVEL", waveEnd + 50, 310, 160, 25, Palette::textDim, 11.0f);

    if (listEntries.empty())
        text (g, "Drop audio files or a folder here", 40, 340, w - 80, 60, Palette::accent, 20.0f,
              juce::Justification::centred);

    // The legend and the player strip.
    text (g, "Sample", 48, h - 205, 58, 21, Palette::accent, 11.0f);
    text (g, "| Loop |", 120, h - 205, 65, 21, Palette::accent, 11.0f);
    text (g, "X-Fade", 201, h - 205, 80, 21, amber, 11.0f);
    text (g, juce::String (facts.checked) + " of " + juce::String (facts.rows) + " checked for analysis", w - 264,
          h - 205, 230, 21, Palette::textDim, 11.0f, juce::Justification::centredRight);

    drawCard (g, { 20.0f, (float) (h - 162), (float) (w - 40), 64.0f });
    g.setColour (Palette::outline);
    g.drawRoundedRectangle ({ 185.0f, (float) (h - 140), 48.0f, 23.0f }, 3.0f, 1.0f);
    text (g, "Space", 185, h - 140, 48, 23, Palette::textDim, 11.0f, juce::Justification::centred);

    // Name and hint both end at w - 240, 15 pixels before the clock at w - 225.
    text (g, facts.playerName, 252, h - 155, w - 492, 25, Palette::text, 13.0f);
    text (g, facts.playerHint, 252, h - 132, w - 492, 24, Palette::accent, 11.0f);
    text (g, formatClock (facts.position), w - 225, h - 155, 183, 26, Palette::text, 18.0f,
          juce::Justification::centredRight);
    text (g, "/ " + formatClock (facts.duration), w - 225, h - 130, 183, 20, Palette::textDim, 11.0f,
          juce::Justification::centredRight);

    // Normalize All: its target's label and what the next run would do.
    text (g, "Peak target", 559, 253, 80, 32, Palette::text, 12.0f);
    text (g, facts.normalizeNext, 778, 250, w - 816, 18, Palette::accent, 11.0f);
    text (g, sharedGain ? juce::String ("Loudest sets gain; level differences stay.")
                        : "Each peak to " + juce::String (target, 1) + " dBFS, like Single.",
          778, 269, w - 816, 18, Palette::textDim, 11.0f);

    text (g, "Checks are for analysis. Instrument export omits Not used; WAV / AIFF includes all.", 242, h - 77,
          w - 860, 35, Palette::textDim, 11.0f);

    const auto status = jobRunning ? "Working: " + juce::String (jobDone.load()) + " / " + juce::String (jobTotal.load())
                                         + "  /  " + statusText
                                   : statusText;
    // A device error makes the audio line long: it may take room from the
    // status line rather than lose the reason.
    const auto audio = session->audioStatusText();
    const auto audioWidth = juce::jlimit (277, 560, (int) std::ceil (themeFont (11.0f).getStringWidthFloat (audio)) + 4);
    text (g, status, 28, h - 37, std::min (w - 340, w - 28 - audioWidth - 40), 24, Palette::textDim, 11.0f);
    text (g, audio, w - 28 - audioWidth, h - 37, audioWidth, 24, Palette::textDim, 11.0f,
          juce::Justification::centredRight);
}
} // namespace quillmere
