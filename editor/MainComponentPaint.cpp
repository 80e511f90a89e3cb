/*
 * Draws what the editor page shows besides its child components: cards, captions, readouts,
 * candidate rows, the crossfade curve and the status line, plus the rows of the file list. paint()
 * installs the canvas transform first, so the section painters it calls afterwards can work in
 * fixed canvas units. Those painters are const and take their values from the state snapshot; the
 * peak warning also needs crossfadePeak, which is measured during the refresh. Row and label order
 * here has to match the fields and labels that the refresh code fills.
 */
#include "editor/MainComponent.h"

#include "analysis/LoopSearch.h"
#include "core/AudioFileModel.h"
#include "editor/EditorReadouts.h"
#include "look/Cards.h"
#include "look/EditorPalette.h"
#include "look/NamedIcons.h"
#include "look/Palette.h"
#include "look/ProgramArtwork.h"
#include "look/ThemeFont.h"

#include <array>
#include <cmath>

namespace quillmere
{
namespace
{
const juce::Colour gradientTop { 0xFF072330u };
const juce::Colour selectedRowFill { 0xFF074154u };
const juce::Colour loadedFileRowFill { 0xFF06485Cu };
const juce::Colour peakWarning { 0xFFFFBD72u };
const juce::Colour unsavedStatus { 0xFFE5BF71u };

// Bottom panel sections, left edges and the panel's right edge.
constexpr std::array<int, 6> sectionEdges { 272, 480, 770, 940, 1190, 1578 };

// The candidate list: five rows of 48 units from y 634.
constexpr int candidateTop = 634;
// Distance from one row top to the next. The drawn box is 42 units high, which leaves a gap of 6
// between rows.
constexpr int candidateRowHeight = 48;
// Rows shown at once. The last box ends at 634 + 4 * 48 + 42 = 868, inside the card that ends at
// 915.
constexpr int candidateRows = 5;

/** Left-aligned, vertically centred text cut with an ellipsis, as every text
    of the page is drawn. */
void text (juce::Graphics& g, const juce::String& s, int x, int y, int w, int h, juce::Colour colour, float font)
{
    g.setColour (colour);
    g.setFont (themeFont (font));
    g.drawText (s, x, y, w, h, juce::Justification::centredLeft, true);
}

/** The selected candidate, or nothing without candidates. */
const LoopCandidate* selectedCandidate (const SampleState& s)
{
    if (s.analysisResult == nullptr || s.analysisResult->candidates.empty())
        return nullptr;
    // The index is clamped rather than trusted: with three candidates, 7 gives the last one and -1
    // the first. The empty check above has to come first, since the upper limit would otherwise be
    // -1.
    const auto& c = s.analysisResult->candidates;
    return &c[(size_t) juce::jlimit (0, (int) c.size() - 1, s.selectedCandidate)];
}

bool hasCandidates (const SampleState& s)
{
    return s.analysisResult != nullptr && ! s.analysisResult->candidates.empty();
}

bool isManualSelection (const SampleState& s)
{
    return s.analysisResult != nullptr && s.analysisResult->manual;
}

// The fallback gives callers a usable divisor without a file, so the loop length then comes out as
// 0 / 44100 = 0 s.
double sampleRate (const SampleState& s)
{
    return s.file != nullptr && s.file->audio != nullptr ? s.file->audio->sampleRate : 44100.0;
}

// A file entry can be present while its audio pointer is null, so both are tested. Painters rely
// on this before they dereference either.
bool hasAudio (const SampleState& s)
{
    return s.file != nullptr && s.file->audio != nullptr;
}

/** The loop in effect, in frames; 0 without a file. */
int64_t effectiveLoopFrames (const SampleState& s)
{
    if (! hasAudio (s))
        return 0;
    const auto loop = effectiveLoopModel (s);
    // Reversed markers count as an empty loop: a start of 500 and an end of 300 give 0, not -200.
    return std::max<int64_t> (loop.loopEnd - loop.loopStart, 0);
}

// Converts the fade from frames to milliseconds, e.g. 4410 frames at 44100 Hz give 100 ms.
// paintCrossfade also takes 0 to mean that the crossfade is off.
double activeCrossfadeMs (const SampleState& s)
{
    if (! hasAudio (s))
        return 0.0;
    return (double) s.crossfadeInEffect().fade * 1000.0 / sampleRate (s);
}

// Native path characters are wide on Windows, so the text goes through UTF-8 to keep names beyond
// ASCII intact. The String copies the bytes before the temporary is destroyed.
juce::String fromPath (const std::filesystem::path& p)
{
    return juce::String::fromUTF8 (p.u8string().c_str());
}
} // namespace

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    // Covers the whole clip region, including any margin the canvas leaves free; the gradient
    // below fills just the canvas rectangle.
    g.fillAll (Palette::background);
    // From here on coordinates are canvas units, not component pixels, in this method and in the
    // painters it calls.
    g.addTransform (canvasTransform());

    // A linear gradient from the top left corner towards (950, 700). Past that end it stays at the
    // background colour, so it merges with the fill underneath.
    g.setGradientFill (juce::ColourGradient (gradientTop, 0.0f, 0.0f, Palette::background, 950.0f, 700.0f, false));
    g.fillRect (0, 0, canvasWidth, canvasHeight);

    // The first rectangle is the destination, the second the part of the image to take, so only
    // the wordmark area is scaled into the 260 by 56 space.
    if (const auto& logo = programLogo(); logo.isValid())
        g.drawImage (logo, 16, 1, 260, 56, logoWordmarkArea.getX(), logoWordmarkArea.getY(),
                     logoWordmarkArea.getWidth(), logoWordmarkArea.getHeight());

    paintSidePanel (g);
    paintFileBar (g);
    paintTopBar (g);
    paintBottomPanel (g);
    paintStatusBar (g);

    // Drawn after the cards so that they don't cover the frame. Child components still paint over
    // it, because JUCE paints children after their parent.
    if (dragOver)
    {
        g.setColour (EditorPalette::accent);
        g.drawRoundedRectangle (273.0f, 124.0f, 1304.0f, 337.0f, 5.0f, 2.0f);
    }
}

void MainComponent::paintSidePanel (juce::Graphics& g) const
{
    drawCard (g, { 8.0f, 60.0f, 254.0f, 855.0f });
    text (g, "LIBRARY", 18, 73, 200, 25, EditorPalette::text, 15.0f);
    text (g, libraryList.getDirectory().getFileName(), 20, 181, 225, 22, EditorPalette::text, 12.0f);
    text (g, showFavorites ? "FAVORITES" : "RECENT FILES", 20, 386, 225, 22, EditorPalette::textDim, 10.0f);

    if (visibleFiles.empty())
    {
        // The search text is tested first: a search without hits inside the favorites says that
        // nothing matches, instead of advising to add favorites.
        const char* hint = searchField.getText().isNotEmpty() ? "No matching files"
                         : showFavorites                      ? "Add favorites from the ... menu"
                                                              : "Open or drop an audio file";
        text (g, hint, 20, 423, 225, 40, EditorPalette::textDim, 12.0f);
    }
}

void MainComponent::paintFileBar (juce::Graphics& g) const
{
    drawCard (g, { 272.0f, 60.0f, 1306.0f, 88.0f });

    const bool loaded = hasAudio (state);
    // Stays null unless loaded is true, so the cells below may only dereference it in the loaded
    // branch of their conditions.
    const auto* audio = loaded ? state.file->audio.get() : nullptr;

    text (g, loaded ? readouts::containerText (state.file->kind) : juce::String ("WAV / AIFF"),
          553, 77, 75, 22, EditorPalette::textDim, 12.0f);
    text (g, loaded ? readouts::sampleRateText (audio->sampleRate) : juce::String ("--"),
          638, 77, 70, 22, EditorPalette::textDim, 12.0f);
    text (g, loaded ? juce::String (state.file->bitsPerSample) + " bit" : juce::String ("--"),
          721, 77, 59, 22, EditorPalette::textDim, 12.0f);
    text (g, loaded ? readouts::channelsText (audio->numChannels()) : juce::String ("--"),
          794, 77, 61, 22, EditorPalette::textDim, 12.0f);

    // The dashes remain when there is no file, which also avoids reading a sample rate that
    // doesn't exist.
    juce::String duration ("--");
    if (loaded)
    {
        // The length follows the effective range unless the whole file is in view. A range from
        // 44100 to 132300 at 44100 Hz shows "2.000 s", while the whole-file view counts all
        // frames.
        const auto [from, to] = state.effectiveRange();
        const auto frames = wholeFileView ? state.frameCount() : to - from;
        duration = juce::String ((double) frames / audio->sampleRate, 3) + " s";
    }
    text (g, duration, 870, 77, 100, 22, EditorPalette::text, 13.0f);

    g.setColour (Palette::outline);
    for (const int x : { 540, 626, 709, 781, 857, 975 })
        g.drawLine ((float) x, 74.0f, (float) x, 101.0f, 1.0f);

    text (g, "BPM", 991, 77, 40, 22, EditorPalette::text, 12.0f);

    if (loaded)
    {
        text (g, readouts::summaryText (state), 290, 116, 1050, 25, Palette::textDim, 12.0f);
        // The same flag picks word and colour, so a loop that is merely being previewed can be
        // told from one that is applied.
        text (g, state.candidateInUse ? "PREVIEW" : "APPLIED", 1380, 116, 165, 25,
              state.candidateInUse ? Palette::accent : Palette::text, 12.0f);
    }
}

void MainComponent::paintTopBar (juce::Graphics& g) const
{
    text (g, "Peak target", 717, 17, 78, 26, EditorPalette::text, 12.0f);
    // Reads gain even while a normalize preview is pending, whereas the peak check in
    // paintCrossfade switches to previewGain for that time.
    text (g, readouts::normalizeReadout (state.normalize.gain), 931, 18, 240, 24, EditorPalette::accent, 11.0f);
    text (g, "Zoom", 283, 471, 46, 26, EditorPalette::textDim, 12.0f);
}

void MainComponent::paintBottomPanel (juce::Graphics& g) const
{
    drawCard (g, { 272.0f, 578.0f, 1306.0f, 337.0f });

    g.setColour (Palette::outline.withAlpha (0.7f));
    // Draws the inner edges only, indices 1 to 4 (480, 770, 940 and 1190). The first and last
    // entries are the sides of the card itself.
    for (size_t j = 1; j + 1 < sectionEdges.size(); ++j)
        g.drawLine ((float) sectionEdges[j], 578.0f, (float) sectionEdges[j], 915.0f, 1.0f);

    const std::array<const char*, 5> titles { "Loop Points",
                                              isManualSelection (state) ? "Manual Selection" : "Loop Candidates",
                                              "Crossfade", "Analysis", "Metadata" };
    // Each title is inset by 14 on the left and 10 on the right: Crossfade starts at 784 and is
    // 940 - 770 - 24 = 146 wide. Reading j + 1 requires one more edge than there are titles.
    for (size_t j = 0; j < titles.size(); ++j)
        text (g, titles[j], sectionEdges[j] + 14, 592, sectionEdges[j + 1] - sectionEdges[j] - 24, 24,
              EditorPalette::text, 14.0f);

    paintLoopPoints (g);
    paintCandidates (g);
    paintCrossfade (g);
    paintAnalysis (g);
    paintMetadata (g);
}

void MainComponent::paintLoopPoints (juce::Graphics& g) const
{
    // The order is the one in which showMarkerPositions fills the fields: trim start, loop start,
    // loop end, trim end. Changing one without the other would mislabel the values.
    const std::array<const char*, 4> names { "Start (Trim)", "Loop Start", "Loop End", "End (Trim)" };
    for (int k = 0; k < 4; ++k)
        text (g, names[(size_t) k], 286, 629 + 35 * k, 89, 28,
              k == 1 || k == 2 ? EditorPalette::accent : EditorPalette::textDim, 12.0f);

    const double loopSeconds = (double) effectiveLoopFrames (state) / sampleRate (state);
    text (g, "Length", 286, 773, 82, 23, EditorPalette::textDim, 12.0f);
    text (g, juce::String (loopSeconds, 3) + " s", 377, 773, 93, 23, EditorPalette::text, 13.0f);
    text (g, "Bars", 286, 800, 82, 23, EditorPalette::textDim, 12.0f);
    // The tempo is state.bpm, the value in the file's BPM field, while the meter comes from the
    // analysis settings. The separate analysis.bpm plays no part here.
    text (g, readouts::barsText (loopSeconds, state.bpm, state.analysis.beatsPerBar, state.analysis.noteValue),
          377, 800, 93, 23, EditorPalette::text, 13.0f);
}

void MainComponent::paintCandidates (juce::Graphics& g) const
{
    if (! hasCandidates (state))
    {
        text (g, state.jobRunning ? "Finding loop candidates..." : "Find Loop to see candidates",
              496, 663, 250, 28, EditorPalette::textDim, 13.0f);
        text (g, "Or drag a region in the waveform.", 496, 695, 250, 25, EditorPalette::textDim, 11.0f);
        return;
    }

    const auto& candidates = state.analysisResult->candidates;
    const int count = (int) candidates.size();
    const int selected = state.selectedCandidate;
    // Scrolls just far enough to keep the selection in the bottom row. Index 4 still gives a first
    // row of 0; index 7 gives 3, so candidates 3 to 7 are listed.
    const int first = selected >= candidateRows ? selected - (candidateRows - 1) : 0;
    const double rate = sampleRate (state);

    for (int i = 0; i < candidateRows && first + i < count; ++i)
    {
        const int n = first + i;
        const auto& c = candidates[(size_t) n];
        const bool isSelected = n == selected;
        const int top = candidateTop + candidateRowHeight * i;
        const juce::Rectangle<float> row (493.0f, (float) top, 264.0f, 42.0f);

        g.setColour (isSelected ? selectedRowFill : Palette::background);
        g.fillRoundedRectangle (row, 4.0f);
        g.setColour (isSelected ? EditorPalette::accent : Palette::outline);
        g.drawRoundedRectangle (row, 4.0f, 1.0f);

        // A previewed candidate can carry crossfade settings that differ from those it was found
        // with, so its row shows the settings in use. Other rows keep the candidate's own values.
        const bool previewed = isSelected && state.candidateInUse;
        const auto fade = previewed ? state.candidateCrossfade.fade : c.crossfadeLength;
        const auto curve = previewed ? state.candidateCrossfade.curve : c.crossfadeCurve;

        text (g, juce::String (n + 1), 501, top + 7, 26, 28, EditorPalette::accent, 14.0f);
        text (g, juce::String ((double) c.loopStart / rate, 3) + " - " + juce::String ((double) c.loopEnd / rate, 3) + " s",
              531, top + 2, 181, 21, EditorPalette::text, 12.0f);
        text (g, readouts::candidateCrossfadeText (fade, curve, rate), 531, top + 22, 180, 17,
              EditorPalette::textDim, 10.0f);
        text (g, juce::String (juce::roundToInt (c.score)), 720, top + 7, 33, 26, EditorPalette::accent, 14.0f);
    }

    // These lines take the space of a second row, which would span 682 to 724, so the layout
    // counts on a manual result holding a single candidate.
    if (isManualSelection (state))
    {
        text (g, state.candidateInUse ? "Selection preview / not yet applied" : "Manual loop applied",
              496, 698, 250, 22, EditorPalette::accent, 12.0f);
        text (g, state.candidateInUse ? "Play Loop to listen, then Apply Loop." : "Used for playback and Save As.",
              496, 726, 250, 22, EditorPalette::textDim, 11.0f);
    }
}

void MainComponent::paintCrossfade (juce::Graphics& g) const
{
    // Besides being the length, a value above zero is the test for "crossfade on" in the rest of
    // this method.
    const double x = activeCrossfadeMs (state);
    const auto& crossfade = state.crossfadeInEffect();

    text (g, "Length", 784, 657, 145, 22, EditorPalette::textDim, 12.0f);

    juce::String share;
    if (x > 0.0)
    {
        const auto loopFrames = effectiveLoopFrames (state);
        // A fade of 4410 frames in a loop of 44100 gives "10.0% of loop". Loops under two frames
        // divide by 1, so an empty loop can't cause a division by zero.
        share = juce::String ((double) crossfade.fade * 100.0 / (double) (loopFrames < 2 ? 1 : loopFrames), 1)
              + "% of loop";
    }
    else
    {
        // The label depends on the exact start of the status text. Rewording that status message
        // would silently turn "No crossfade suggested" into "Crossfade off".
        share = juce::String (state.status).startsWith ("Crossfade off:") ? "No crossfade suggested" : "Crossfade off";
    }
    text (g, share, 784, 711, 142, 20, x > 0.0 ? EditorPalette::textDim : EditorPalette::accent, 11.0f);

    const juce::Rectangle<float> box (784.0f, 771.0f, 142.0f, 56.0f);
    g.setColour (Palette::background);
    g.fillRect (box);
    g.setColour (Palette::outline);
    g.drawRect (box, 1.0f);

    if (x > 0.0)
    {
        // Curve 1 is equal power; other values are drawn as linear.
        const bool equalPower = crossfade.curve == 1;
        for (const bool fadeIn : { false, true })
        {
            juce::Path curve;
            for (int m = 0; m <= 128; ++m)
            {
                // The 129 points map t to x from 784 to 926 and the gain v to y from 827 up to
                // 771, the edges of the box. Halfway, both linear gains are 0.5 and add up to 1;
                // both equal-power gains are about 0.707 and add up to 1.414, so similar material
                // can get louder there.
                const double t = m / 128.0;
                const double v = equalPower ? (fadeIn ? std::sin (t * juce::MathConstants<double>::halfPi)
                                                      : std::cos (t * juce::MathConstants<double>::halfPi))
                                            : (fadeIn ? t : 1.0 - t);
                const juce::Point<float> p ((float) (784.0 + 142.0 * t), (float) (827.0 - 56.0 * v));
                if (m == 0)
                    curve.startNewSubPath (p);
                else
                    curve.lineTo (p);
            }
            g.setColour (EditorPalette::accent);
            g.strokePath (curve, juce::PathStrokeType (1.2f));
        }
    }
    else
    {
        text (g, "Off / no overlap", 794, 787, 124, 23, EditorPalette::textDim, 12.0f);
    }

    // crossfadePeak is measured without the normalize gain, so the gain is applied here. A peak of
    // 0.9 with a gain of 1.2 gives 1.08 and brings up the warning.
    const double gainInEffect = state.normalize.pending ? state.normalize.previewGain : state.normalize.gain;
    const double loopSeconds = (double) effectiveLoopFrames (state) / sampleRate (state);
    // Warning and repeat time share one line, and the warning wins. Without a fade the measured
    // peak is 0, so the warning can't appear.
    if ((double) crossfadePeak * gainInEffect > 1.0)
        text (g, "Peak > 0 dB: try Linear", 784, 832, 142, 18, peakWarning, 10.0f);
    else if (loopSeconds > 0.0)
        text (g, "Repeat " + juce::String (readouts::repeatSeconds (loopSeconds, x, crossfade.method), 3) + " s",
              784, 832, 142, 18, EditorPalette::textDim, 10.0f);
}

void MainComponent::paintAnalysis (juce::Graphics& g) const
{
    text (g, "Mode", 954, 632, 60, 23, EditorPalette::textDim, 12.0f);

    if (hasAudio (state) && state.analysis.mode == 0)
    {
        const double rate = sampleRate (state);
        // The limit is worked out from the span between the trim markers, so moving them can
        // change the proposal.
        const auto minimum = minimumLoopLength (rate, state.loop.end - state.loop.start);
        text (g, "Min proposal: " + juce::String ((double) minimum / rate, 2) + " s", 954, 706, 174, 22,
              EditorPalette::textDim, 10.0f);
    }

    const auto* candidate = selectedCandidate (state);
    text (g, "Loop quality", 954, 743, 108, 23, EditorPalette::textDim, 12.0f);
    text (g, candidate != nullptr ? juce::String (juce::roundToInt (candidate->score)) + " / 100" : juce::String ("--"),
          1060, 743, 69, 23, EditorPalette::text, 13.0f);

    if (candidate != nullptr)
    {
        // The three measures are fractions, shown as rounded percentages: 0.874 becomes "87%". A
        // manual selection keeps the labels but gets dashes.
        const std::array<const char*, 3> labels { "Wave continuity", "Level similarity", "Stereo similarity" };
        const std::array<double, 3> values { candidate->wave, candidate->level, candidate->balance };
        for (int i = 0; i < 3; ++i)
        {
            const int y = 777 + 23 * i;
            text (g, labels[(size_t) i], 954, y, 128, 22, EditorPalette::textDim, 11.0f);
            text (g, isManualSelection (state) ? juce::String ("--")
                                               : juce::String (juce::roundToInt (values[(size_t) i] * 100.0)) + "%",
                  1083, y, 48, 22, EditorPalette::accent, 11.0f);
        }
    }
    else
    {
        text (g, "No analysis yet", 954, 782, 173, 28, EditorPalette::textDim, 12.0f);
    }

    text (g, "Relative score / audition to verify", 954, 844, 172, 20, EditorPalette::textDim, 10.0f);
}

void MainComponent::paintMetadata (juce::Graphics& g) const
{
    // The position in this list is the index into metadataLabels that showSourceMetadata uses,
    // e.g. 0 for the root key and 5 for the author. Both must be reordered together.
    const std::array<const char*, 7> names { "Root Key", "Velocity Layer", "Round Robin", "Articulation",
                                             "Instrument", "Author", "Tags" };
    for (int i = 0; i < 7; ++i)
        text (g, names[(size_t) i], 1204, 633 + 32 * i, 132, 26, EditorPalette::textDim, 11.0f);
    text (g, "Source metadata / read-only", 1204, 862, 260, 17, EditorPalette::textDim, 10.0f);
}

void MainComponent::paintStatusBar (juce::Graphics& g) const
{
    g.setColour (Palette::outline);
    g.drawLine (0.0f, 930.0f, (float) canvasWidth, 930.0f, 1.0f);

    // The text is cut at 1040 units, so a long message may lose its end here. Unsaved changes show
    // through the colour alone.
    text (g, juce::String::fromUTF8 (state.status.c_str()), 20, 936, 1040, 19,
          state.unsaved ? unsavedStatus : EditorPalette::textDim, 11.0f);
    text (g, hasAudio (state) ? readouts::fileFactsText (*state.file) : juce::String ("Ready"),
          1220, 936, 350, 19, EditorPalette::textDim, 11.0f);
}

//==============================================================================
void MainComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // JUCE can ask for rows beyond the last item when the list is taller than its content, so the
    // index is checked before use.
    if (row < 0 || row >= (int) visibleFiles.size())
        return;

    const auto& file = visibleFiles[(size_t) row];
    // Full paths are compared, so a file of the same name in another folder isn't highlighted.
    const bool loaded = state.file != nullptr && file.getFullPathName() == fromPath (state.file->path);

    if (loaded)
    {
        g.setColour (loadedFileRowFill);
        g.fillRect (0, 0, width, height);
    }

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (7.0f, 5.0f, 21.0f, (float) (height - 10), 3.0f);
    drawNamedIcon (g, "wave", { 10.0f, 8.0f, 15.0f, (float) (height - 16) },
                   loaded ? EditorPalette::accent : EditorPalette::textDim);

    // The name starts at 35 and ends at width - 48, four units before the duration column, so long
    // names are shortened instead of running into it.
    text (g, file.getFileName(), 35, 0, width - 83, height, loaded ? EditorPalette::text : EditorPalette::textDim,
          12.0f);
    text (g, durationCache[file], width - 44, 0, 40, height, EditorPalette::textDim, 11.0f);

    if (loaded)
    {
        g.setColour (EditorPalette::accent);
        g.fillRect (0, 0, 2, height);
    }
}
} // namespace quillmere
