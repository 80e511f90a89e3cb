/*
 * Paints the lines of the batch list: a header for a group of rows with the same root, or one
 * recording with its facts, waveform, loop and status. The list box asks for a line, listEntries
 * turns it into a header or a row index, and one of two const painters draws it. Those painters
 * read rows and rowKeys, two lists matched by index, under the lock that paintListBoxItem takes
 * for them.
 */
#include "workspace/Workspace.h"

#include "core/Session.h"
#include "mapping/NoteNames.h"
#include "workspace/DuplicateTakes.h"
#include "workspace/PagePainting.h"
#include "workspace/PageTexts.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
using namespace pagepaint;

namespace
{
bool startsWith (const std::string& s, const char* prefix)
{
    return s.rfind (prefix, 0) == 0;
}

juce::String noteName (int note)
{
    return utf8 (formatNoteName (note, 1));
}

/** The crossfade the thumbnail shows: the one in effect, clamped to what its
    loop allows (a sustain crossfade never reaches before the file start). */
int64_t shownCrossfade (const SampleState& state, const LoopModel& loop)
{
    // With a loop from 1000 to 5000, method 1 allows min (4000, 1000) = 1000 frames and the other
    // methods 4000 / 2 = 2000, so a stored fade of 3000 is drawn as 1000 or 2000. A negative fade
    // or a reversed loop gives 0.
    const auto& crossfade = state.crossfadeInEffect();
    const auto loopLength = std::max<int64_t> (loop.loopEnd - loop.loopStart, 0);
    const auto limit = crossfade.method == 1 ? std::min (loopLength, std::max<int64_t> (loop.loopStart, 0))
                                             : loopLength / 2;
    return std::min (std::max<int64_t> (crossfade.fade, 0), limit);
}

/** The text of the status column and the second line under it. */
juce::String qualityText (const BatchRow& row)
{
    const auto* result = row.state.analysisResult.get();
    if (row.hasResult && result != nullptr && ! result->candidates.empty())
    {
        if (result->manual)
            return "Manual loop";
        // The stored choice may lie outside the list: with 3 candidates, a choice of 7 reads the
        // last one, index 2. The emptiness test above keeps the upper bound from falling below 0.
        const auto selected = (size_t) std::clamp (row.state.selectedCandidate, 0, (int32_t) result->candidates.size() - 1);
        return "Quality " + juce::String (juce::roundToInt (result->candidates[selected].score)) + " / 100";
    }
    return row.hasEmbeddedLoop ? "Embedded loop" : "";
}
} // namespace

// Every visible line repaints 30 times a second under rowsMutex, so a line
// paints from the row's stored facts only and never touches audio.

void Workspace::paintListBoxItem (int line, juce::Graphics& g, int width, int height, bool selected)
{
    // JUCE may ask for a line past the end of the list, so the number is checked before it is
    // used.
    if (line < 0 || line >= (int) listEntries.size())
        return;
    const auto entry = listEntries[(size_t) line];

    // Held until the line is finished, since neither painter locks for itself. Anything slow added
    // to them also holds up other users of the rows.
    const std::lock_guard<std::mutex> lock (rowsMutex);
    // A negative row index marks a group header. An index that no longer fits both rows and
    // rowKeys paints nothing.
    if (entry.rowIndex < 0)
        paintGroupHeader (g, entry, width, height, selected);
    else if ((size_t) entry.rowIndex < rows.size() && (size_t) entry.rowIndex < rowKeys.size())
        paintRecording (g, (size_t) entry.rowIndex, width, height, selected);
}

void Workspace::paintGroupHeader (juce::Graphics& g, const BatchListEntry& entry, int width, int height,
                                  bool selected) const
{
    int recordings = 0, active = 0;
    bool choiceNeeded = false;
    // Goes through all keys, not just the group's own lines, so a collapsed group still shows its
    // counts. A key without a root equals no number and is never counted. The duplicate search
    // stops being called once one choice is found.
    for (size_t i = 0; i < rowKeys.size(); ++i)
        if (rowKeys[i].rootKey == entry.rootKey)
        {
            ++recordings;
            active += rowKeys[i].usedInInstrument ? 1 : 0;
            choiceNeeded = choiceNeeded || hasDuplicateChoice (rowKeys, (int) i);
        }
    const bool expanded = expandedRootKeys.count (entry.rootKey) != 0;

    g.fillAll (selected ? selection : Palette::panel);
    g.setColour (Palette::outline);
    g.drawHorizontalLine (height - 1, 0.0f, (float) width);

    text (g, expanded ? "v" : ">", 16, 0, 20, height, Palette::accent, 17.0f);
    text (g, noteName (entry.rootKey) + "  /  " + juce::String (recordings) + " samples", 42, 16, 270, 27,
          Palette::text, 18.0f);
    text (g, juce::String (active) + " active  /  click to " + (expanded ? "collapse" : "expand"), 42, 47, 310, 23,
          Palette::textDim, 12.0f);
    // Keeps the note near the right edge but never left of 360, clear of the text that ends at 42
    // + 310 = 352. A width of 1000 puts it at 630; a width of 600 puts it at 360 rather than 230.
    text (g, choiceNeeded ? "Choice needed - same note and velocity" : "Grouped by root key", std::max (width - 370, 360),
          0, 350, height, choiceNeeded ? amber : Palette::accent, 13.0f);
}

// Draws one row from back to front: background, check box, facts, waveform, loop marks, status.
// The caller must hold rowsMutex and pass an index that is valid in both rows and rowKeys.
void Workspace::paintRecording (juce::Graphics& g, size_t index, int width, int height, bool selected) const
{
    const auto& row = rows[index];
    const auto& key = rowKeys[index];
    const auto& state = row.state;
    const bool dup = hasDuplicateChoice (rowKeys, (int) index);
    const auto takes = findSameNoteAndVelocity (rowKeys, (int) index).size();

    // A recording left out of the instrument is drawn faded.
    if (! row.usedInInstrument)
        g.beginTransparencyLayer (0.48f);

    g.fillAll (selected ? selection : Palette::surface);
    if (selected)
    {
        g.setColour (Palette::accent);
        g.fillRect (0, 0, 3, height);
    }
    g.setColour (Palette::outline.withAlpha (0.65f));
    g.drawHorizontalLine (height - 1, 0.0f, (float) width);

    // The check box.
    g.setColour (row.checked ? Palette::accent : Palette::textDim);
    g.drawRect (12, (height - 16) / 2, 16, 16, 1);
    if (row.checked)
        g.fillRect (16, (height - 8) / 2, 8, 8);

    // The same layout splits the line into three columns. With an info width of 300 and a wave
    // width of 500, the waveform covers 300 to 800 and the status column starts at 822.
    const auto layout = columnLayout (width, height);
    const int left = (int) layout.infoWidth;
    const float waveX = layout.infoWidth, waveY = layout.gap, waveW = layout.waveWidth, waveH = layout.waveHeight;
    const float waveBottom = waveY + waveH;
    const int statusX = (int) (waveX + waveW) + 22;

    text (g, row.file.getFileName(), 42, 12, left - 58, 25, Palette::text, 14.0f);

    juce::String facts;
    // Root and velocity come from the key, where a mapping set on the row outranks the hints, so
    // this line shows the values that grouping uses.
    if (key.rootKey.has_value())
    {
        facts = noteName (*key.rootKey);
        if (key.velocityLayer.has_value())
            facts << " / recorded V" << *key.velocityLayer;
        if (key.velocityRange.has_value())
            facts << " / plays at " << key.velocityRange->first << "-" << key.velocityRange->second;
        if (dup)
            facts << " / choose one recording";
        else if (! row.usedInInstrument)
            facts << " / Not used in instrument";
    }
    else
    {
        facts = "Unassigned root / ";
        // setFileFacts leaves the rate at 0 when there is no audio; the folder then stands in for
        // the format.
        if (row.sampleRate > 0.0)
            facts << utf8 (row.formatName) << " / " << juce::String (row.sampleRate / 1000.0, 1) << " kHz / "
                  << row.bitsPerSample << " bit / " << (row.channelCount == 2 ? "Stereo" : "Mono");
        else
            facts << row.file.getParentDirectory().getFullPathName();
    }
    text (g, facts, 42, 37, left - 58, 21, Palette::textDim, 11.0f);

    const bool looped = state.hasLoop || state.candidateInUse;
    // Needed for a row without a loop too, because its start and end decide which parts of the
    // waveform are shaded.
    const auto loop = effectiveLoopModel (state);
    const auto fade = looped ? shownCrossfade (state, loop) : 0;
    if (looped && row.sampleRate > 0.0)
    {
        auto loopText = "Loop " + juce::String ((double) (loop.loopEnd - loop.loopStart) / row.sampleRate, 3) + " s";
        if (state.trim)
            loopText << "  /  Trim on export";
        text (g, loopText, 42, 59, left - 58, 20, Palette::accent, 11.0f);
    }
    else
    {
        text (g, "Full sample / no loop", 42, 59, left - 58, 20, Palette::textDim, 11.0f);
    }

    if (row.sampleRate <= 0.0)
    {
        text (g, "Waveform unavailable", juce::roundToInt (waveX), juce::roundToInt (waveY), juce::roundToInt (waveW),
              juce::roundToInt (waveH), Palette::textDim, 12.0f);
    }
    else
    {
        // At least 1, so that an empty file does not divide by zero. With a wave 500 wide starting
        // at 300, frame 12000 of 48000 lands at 300 + 125 = 425.
        const auto frames = (double) std::max<int64_t> (row.lengthFrames, 1);
        const auto xOf = [&] (double frame) { return waveX + (float) (frame / frames * waveW); };
        const auto startX = xOf ((double) loop.loopStart), endX = xOf ((double) loop.loopEnd);
        // The fade is drawn as the stretch that ends at the loop end.
        const auto fadeX = xOf ((double) (loop.loopEnd - fade));

        {
            juce::Graphics::ScopedSaveState clip (g);
            // A high gain can push columns past the band, so drawing is clipped to it. The clip
            // ends with this block, because the loop and playhead lines below start 3 pixels above
            // the band.
            g.reduceClipRegion (juce::Rectangle<float> (waveX, waveY, waveW, waveH).toNearestInt());

            g.setColour (Palette::outline.withAlpha (0.4f));
            for (int i = 0; i <= 8; ++i)
                g.drawVerticalLine ((int) (waveX + (float) i * waveW / 8.0f), waveY, waveBottom);

            if (looped)
            {
                g.setColour (Palette::accent.withAlpha (0.12f));
                g.fillRect (juce::Rectangle<float> (startX, waveY, endX - startX, waveH));
            }

            // What a trimmed export leaves out.
            g.setColour (Palette::background.withAlpha (0.5f));
            const auto headEnd = xOf ((double) loop.start), tailStart = xOf ((double) loop.end);
            // The widths are held at 0 or more, since a start before the first frame or an end
            // past the last one would make them negative.
            g.fillRect (juce::Rectangle<float> (waveX, waveY, std::max (headEnd - waveX, 0.0f), waveH));
            g.fillRect (juce::Rectangle<float> (tailStart, waveY, std::max (waveX + waveW - tailStart, 0.0f), waveH));

            if (looped && fade > 0)
            {
                g.setColour (amber.withAlpha (0.25f));
                // At least one pixel wide, so a very short fade still shows.
                g.fillRect (juce::Rectangle<float> (fadeX, waveY, std::max (endX - fadeX, 1.0f), waveH));
            }

            // While a normalize preview is pending, the waveform shows the preview gain, whereas
            // the gain and peak texts in the status column keep to the applied one.
            const auto gain = state.normalize.pending ? state.normalize.previewGain : state.normalize.gain;
            // A full-scale sample at gain 1 reaches 43% of the height from the centre: in a band
            // 100 high it rises from 50 to 7, leaving a margin at the edge.
            const auto scale = waveH * 0.43f * (float) gain;
            const auto centre = waveY + waveH * 0.5f;
            // With an empty overview this is 0 and the thickness below becomes infinite, but the
            // loop then adds no column that would use it.
            const auto n = (float) row.overview.size();
            // The columns go out as one list of rectangles, each as wide as a
            // line of that thickness.
            const auto thickness = std::max (waveW / n, 0.6f);
            juce::RectangleList<float> columns;
            columns.ensureStorageAllocated ((int) row.overview.size());
            for (size_t i = 0; i < row.overview.size(); ++i)
            {
                const auto x = waveX + (float) i * waveW / n;
                const auto top = centre - row.overview[i].max * scale;
                // A silent bucket has its top and bottom on the centre; the extra 0.4 keeps it
                // visible as a thin line.
                const auto bottom = centre - row.overview[i].min * scale + 0.4f;
                // Skips the comparison with columns already in the list, which would be costly for
                // a line repainted this often. Columns may overlap slightly where the minimum
                // thickness is wider than their spacing.
                columns.addWithoutMerging ({ x - thickness * 0.5f, top, thickness, bottom - top });
            }
            g.setColour (Palette::accent.withAlpha (0.7f));
            g.fillRectList (columns);
        }

        if (looped)
        {
            g.setColour (Palette::accent);
            g.drawLine (startX, waveY - 3.0f, startX, waveBottom, 1.4f);
            g.drawLine (endX, waveY - 3.0f, endX, waveBottom, 1.4f);
            // The IN text box ends 14 right of the start and the OUT box begins 16 left of the
            // end, so they would meet at a distance of 30. Above 38 at least 8 pixels stay between
            // them; a shorter loop gets one shared label.
            if (endX - startX > 38.0f)
            {
                text (g, "IN", (int) startX - 14, 2, 28, 17, Palette::accent, 10.0f, juce::Justification::centred);
                text (g, "OUT", (int) endX - 16, 2, 32, 17, Palette::accent, 10.0f, juce::Justification::centred);
            }
            else
            {
                text (g, "LOOP", (int) ((startX + endX) * 0.5f) - 20, 2, 40, 17, Palette::accent, 10.0f,
                      juce::Justification::centred);
            }
            if (fade > 0)
            {
                g.setColour (amber);
                g.drawLine (fadeX, waveY, fadeX, waveBottom, 1.0f);
            }
        }

        // The session has one playhead, so only the row that is playing may draw it.
        if ((int) index == playingRow && session->playing.load())
        {
            const auto p = xOf (std::trunc (session->playheadFrames.load()));
            g.setColour (Palette::text);
            g.drawLine (p, waveY - 3.0f, p, waveBottom, 1.5f);
            g.fillEllipse (p - 2.0f, 14.0f, 4.0f, 4.0f);
        }

        text (g, "0:00", left, height - 18, 50, 16, Palette::textDim, 10.0f);
        text (g, juce::String (row.durationSeconds, 3) + " s", (int) (waveX + waveW) - 76, height - 18, 76, 16,
              Palette::textDim, 10.0f, juce::Justification::centredRight);
        // Fits between the two time labels: it starts 55 from the left, after the 50 wide "0:00",
        // and ends 85 before the right edge, where the duration takes the last 76.
        if (looped)
            text (g, juce::String ((double) loop.loopStart / row.sampleRate, 3) + " - "
                         + juce::String ((double) loop.loopEnd / row.sampleRate, 3) + " s  /  "
                         + (fade > 0 ? "X-Fade " + juce::String ((double) fade * 1000.0 / row.sampleRate, 1) + " ms"
                                     : juce::String ("X-Fade off")),
                  left + 55, height - 18, (int) waveW - 140, 16, Palette::textDim, 10.0f, juce::Justification::centred);
    }

    // The status column: its colour follows the row's own status whatever it says.
    const auto statusColour = startsWith (row.status, "Exported:") ? green
                            : startsWith (row.status, "Error")     ? red
                                                                   : Palette::text;
    g.setColour (statusColour);
    g.setFont (themeFont (12.0f));
    // Being left out hides a needed choice, and either hides the row's own status. An exported row
    // that is no longer used therefore reads "Not used" in green.
    g.drawFittedText (! row.usedInInstrument ? juce::String ("Not used")
                      : dup                  ? juce::String ("Choice needed")
                                             : utf8 (row.status),
                      statusX, 7, width - statusX - 8, 28, juce::Justification::centredLeft, 2);
    text (g, qualityText (row), statusX, 35, width - statusX - 8, 15, Palette::textDim, 11.0f);

    if (row.sampleRate > 0.0)
    {
        // With several takes of one note and velocity, the button takes the place of the gain and
        // peak lines. It says "In instrument" only once the choice is settled: a used row that
        // still has a rival keeps offering "Use this recording".
        if (takes > 1)
        {
            const juce::Rectangle<float> button ((float) statusX, (float) (height - 32),
                                                 (float) std::min (width - statusX - 12, 155), 25.0f);
            g.setColour (Palette::accent.withAlpha (0.15f));
            g.fillRoundedRectangle (button, 4.0f);
            g.setColour (Palette::accent);
            g.drawRoundedRectangle (button, 4.0f, 1.0f);
            const auto area = button.toNearestInt();
            text (g, row.usedInInstrument && ! dup ? "In instrument" : "Use this recording", area.getX(), area.getY(),
                  area.getWidth(), area.getHeight(), Palette::text, 12.0f, juce::Justification::centred);
        }
        else
        {
            text (g, "Gain " + formatGainDb (state.normalize.gain), statusX, 52, width - statusX - 8, 15,
                  Palette::accent, 11.0f);
            text (g, formatPeakDbfs (row.peakLevel * state.normalize.gain), statusX, 69, width - statusX - 8, 15,
                  Palette::textDim, 11.0f);
        }
    }

    // Must mirror the condition that opened the layer. An early return added anywhere between the
    // two would leave the layer open.
    if (! row.usedInInstrument)
        g.endTransparencyLayer();
}
} // namespace quillmere
