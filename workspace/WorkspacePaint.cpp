#include "workspace/Workspace.h"

#include "core/Session.h"
#include "look/Cards.h"
#include "look/Palette.h"
#include "look/ProgramArtwork.h"
#include "look/ThemeFont.h"
#include "mapping/NoteNames.h"

#include <cmath>

namespace quillmere
{
namespace
{
const juce::Colour selectionColour { 0xFF073B4Cu };
const juce::Colour green { 0xFF65DD93u };
const juce::Colour red { 0xFFFF7B87u };

void text (juce::Graphics& g, const juce::String& s, int x, int y, int w, int h, juce::Colour colour, float height,
           juce::Justification justification = juce::Justification::centredLeft)
{
    g.setColour (colour);
    g.setFont (themeFont (height));
    g.drawText (s, x, y, w, h, justification, true);
}

juce::String utf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.c_str());
}

bool startsWith (const std::string& s, const char* prefix)
{
    return s.rfind (prefix, 0) == 0;
}

/** A linear gain in dB with its sign: "+0.00 dB", "-3.50 dB". */
juce::String gainText (double gain)
{
    auto db = 20.0 * std::log10 (gain);
    if (std::abs (db) < 0.005)
        db = 0.0;
    return (db >= -0.005 ? "+" : "") + juce::String (db, 2) + " dB";
}

juce::String noteName (int note)
{
    return utf8 (formatNoteName (note, 1));
}
} // namespace

void Workspace::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    const int w = getWidth(), h = getHeight();

    if (! showingMultisamples)
    {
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

    const auto& logo = programLogo();
    if (logo.isValid())
        g.drawImage (logo, 18, 10, 260, 56, logoWordmarkArea.getX(), logoWordmarkArea.getY(),
                     logoWordmarkArea.getWidth(), logoWordmarkArea.getHeight());

    size_t count = 0;
    {
        const std::lock_guard<std::mutex> lock (rowsMutex);
        count = rows.size();
    }
    text (g, "Multisamples", 28, 83, 400, 31, Palette::text, 21.0f);
    text (g, juce::String (count) + " samples / Expand a note to see its layers. Space plays; right-click a sample to "
                                    "assign note / velocity.",
          28, 115, w - 480, 23, Palette::textDim, 12.0f);

    drawCard (g, { 20.0f, 145.0f, (float) (w - 40), 151.0f });
    drawCard (g, { 20.0f, 306.0f, (float) (w - 40), (float) (h - 484) });

    const auto layout = columnLayout (rowList.getVisibleRowWidth(), rowList.getRowHeight());
    const int left = (int) layout.infoWidth, wave = (int) layout.waveWidth;
    const int waveEnd = (int) (layout.infoWidth + layout.waveWidth);
    text (g, "ANALYZE / SAMPLE", 68, 310, left - 42, 25, Palette::textDim, 11.0f);
    text (g, "WAVEFORM & LOOP", left + 28, 310, wave, 25, Palette::textDim, 11.0f);
    text (g, "Click waveform to edit", waveEnd - 147, 310, 175, 25, Palette::textDim, 11.0f,
          juce::Justification::centredRight);
    text (g, "STATUS / LEVEL", waveEnd + 50, 310, 160, 25, Palette::textDim, 11.0f);

    if (listEntries.empty())
        text (g, "Drop audio files or a folder here", 40, 340, w - 80, 60, Palette::accent, 20.0f,
              juce::Justification::centred);

    text (g, "Peak target", 559, 253, 80, 32, Palette::text, 12.0f);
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

//==============================================================================
void Workspace::paintListBoxItem (int line, juce::Graphics& g, int width, int height, bool selected)
{
    if (line < 0 || line >= (int) listEntries.size())
        return;
    const auto entry = listEntries[(size_t) line];

    const std::lock_guard<std::mutex> lock (rowsMutex);
    if (entry.rowIndex < 0)
    {
        paintGroupHeader (g, entry, width, height, selected);
        return;
    }
    const auto index = (size_t) entry.rowIndex;
    if (index < rows.size() && index < rowKeys.size())
        paintRecording (g, rows[index], rowKeys[index], width, height, selected);
}

void Workspace::paintGroupHeader (juce::Graphics& g, const BatchListEntry& entry, int width, int height,
                                  bool selected) const
{
    int recordings = 0, active = 0;
    for (const auto& key : rowKeys)
        if (key.rootKey == entry.rootKey)
        {
            ++recordings;
            active += key.usedInInstrument ? 1 : 0;
        }
    const bool expanded = expandedRootKeys.count (entry.rootKey) != 0;

    g.fillAll (selected ? selectionColour : Palette::panel);
    g.setColour (Palette::outline);
    g.drawHorizontalLine (height - 1, 0.0f, (float) width);

    text (g, expanded ? "v" : ">", 16, 0, 20, height, Palette::accent, 17.0f);
    text (g, noteName (entry.rootKey) + "  /  " + juce::String (recordings) + " samples", 42, 16, 270, 27,
          Palette::text, 18.0f);
    text (g, juce::String (active) + " active  /  click to " + (expanded ? "collapse" : "expand"), 42, 47, 310, 23,
          Palette::textDim, 12.0f);
    text (g, "Grouped by root key", std::max (width - 370, 360), 0, 350, height, Palette::accent, 13.0f);
}

void Workspace::paintRecording (juce::Graphics& g, const BatchRow& row, const BatchRowKey& key, int width,
                                int height, bool selected) const
{
    if (! row.usedInInstrument)
        g.beginTransparencyLayer (0.48f);

    g.fillAll (selected ? selectionColour : Palette::surface);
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

    const auto layout = columnLayout (width, height);
    const int left = (int) layout.infoWidth;
    const float waveX = layout.infoWidth, waveY = layout.gap, waveW = layout.waveWidth, waveH = layout.waveHeight;
    const int statusX = (int) (waveX + waveW) + 22;

    text (g, row.file.getFileName(), 42, 12, left - 58, 25, Palette::text, 14.0f);

    juce::String facts;
    if (key.rootKey.has_value())
    {
        facts = noteName (*key.rootKey);
        if (key.velocityLayer.has_value())
            facts << " / recorded V" << *key.velocityLayer;
        if (key.velocityRange.has_value())
            facts << " / plays at " << key.velocityRange->first << "-" << key.velocityRange->second;
        if (! row.usedInInstrument)
            facts << " / Not used in instrument";
    }
    else
    {
        facts = "Unassigned root / ";
        if (row.sampleRate > 0.0)
            facts << utf8 (row.formatName) << " / " << juce::String (row.sampleRate / 1000.0, 1) << " kHz / "
                  << row.bitsPerSample << " bit / " << (row.channelCount == 2 ? "Stereo" : "Mono");
        else
            facts << row.file.getParentDirectory().getFullPathName();
    }
    text (g, facts, 42, 37, left - 58, 21, Palette::textDim, 11.0f);

    const auto& state = row.state;
    const bool looped = state.hasLoop || state.candidateInUse;
    const auto loop = effectiveLoopModel (state);
    if (looped && row.sampleRate > 0.0)
    {
        juce::String loopText = "Loop " + juce::String ((double) (loop.loopEnd - loop.loopStart) / row.sampleRate, 3)
                              + " s";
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
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (juce::Rectangle<float> (waveX, waveY, waveW, waveH).toNearestInt());

        g.setColour (Palette::outline.withAlpha (0.4f));
        for (int i = 0; i <= 8; ++i)
        {
            const auto x = (float) (int) (waveX + (float) i * waveW / 8.0f);
            g.drawVerticalLine ((int) x, waveY, waveY + waveH);
        }

        const auto frames = (double) std::max<int64_t> (row.lengthFrames, 1);
        const auto xOf = [&] (int64_t frame) { return waveX + (float) ((double) frame / frames * waveW); };
        if (looped)
        {
            g.setColour (Palette::accent.withAlpha (0.12f));
            g.fillRect (juce::Rectangle<float> (xOf (loop.loopStart), waveY, xOf (loop.loopEnd) - xOf (loop.loopStart),
                                                waveH));
        }

        const auto gain = state.normalize.pending ? state.normalize.previewGain : state.normalize.gain;
        const auto scale = waveH * 0.43f * (float) gain;
        const auto centre = waveY + waveH * 0.5f;
        const auto n = (float) row.overview.size();
        // Every visible line repaints 30 times a second: the columns go out as
        // one list of rectangles, each as wide as a line of that thickness.
        const auto thickness = std::max (waveW / n, 0.6f);
        juce::RectangleList<float> columns;
        columns.ensureStorageAllocated ((int) row.overview.size());
        for (size_t i = 0; i < row.overview.size(); ++i)
        {
            const auto x = waveX + (float) i * waveW / n;
            const auto top = centre - row.overview[i].max * scale;
            const auto bottom = centre - row.overview[i].min * scale + 0.4f;
            columns.addWithoutMerging ({ x - thickness * 0.5f, top, thickness, bottom - top });
        }
        g.setColour (Palette::accent.withAlpha (0.7f));
        g.fillRectList (columns);
    }

    if (row.sampleRate > 0.0)
    {
        text (g, "0:00", left, height - 18, 50, 16, Palette::textDim, 10.0f);
        text (g, juce::String (row.durationSeconds, 3) + " s", (int) (waveX + waveW) - 76, height - 18, 76, 16,
              Palette::textDim, 10.0f, juce::Justification::centredRight);
    }

    // The status column.
    const auto statusColour = startsWith (row.status, "Exported:") ? green
                            : startsWith (row.status, "Error")     ? red
                                                                   : Palette::text;
    g.setColour (statusColour);
    g.setFont (themeFont (12.0f));
    g.drawFittedText (row.usedInInstrument ? utf8 (row.status) : juce::String ("Not used"), statusX, 7,
                      width - statusX - 8, 28, juce::Justification::centredLeft, 2);

    if (row.hasResult && state.analysisResult != nullptr && ! state.analysisResult->candidates.empty())
    {
        const auto& result = *state.analysisResult;
        const auto selected = (size_t) std::clamp (state.selectedCandidate, 0, (int32_t) result.candidates.size() - 1);
        text (g, result.manual ? juce::String ("Manual loop")
                               : "Quality " + juce::String (juce::roundToInt (result.candidates[selected].score)) + " / 100",
              statusX, 35, width - statusX - 8, 15, Palette::textDim, 11.0f);
    }
    else if (row.hasEmbeddedLoop)
    {
        text (g, "Embedded loop", statusX, 35, width - statusX - 8, 15, Palette::textDim, 11.0f);
    }

    if (row.sampleRate > 0.0)
    {
        const auto peak = row.peakLevel * state.normalize.gain;
        text (g, "Gain " + gainText (state.normalize.gain), statusX, 52, width - statusX - 8, 15, Palette::accent, 11.0f);
        text (g, "Peak " + (peak > 0.0 ? juce::String (20.0 * std::log10 (peak), 2) + " dBFS" : juce::String ("-inf dBFS")),
              statusX, 69, width - statusX - 8, 15, Palette::textDim, 11.0f);
    }

    if (! row.usedInInstrument)
        g.endTransparencyLayer();
}
} // namespace quillmere
