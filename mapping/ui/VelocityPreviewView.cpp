/*
 * Places the dialog's controls and paints the text and lines around them at pixel positions worked
 * out from the window size. `resized` and `paint` both take the map's lower edge from `mapBottom`
 * and repeat the same offsets, so a control moved in one needs its label moved in the other.
 * Painting reads the entries, the selection and the issues but changes none of them.
 */
#include "mapping/ui/SoundFontVelocityPreview.h"

#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/ui/PreviewText.h"
#include "mapping/ui/VelocityMap.h"
#include "mapping/ui/VelocityPreviewSampleList.h"
#include "mapping/ui/VelocityPreviewWaveform.h"

#include <algorithm>

namespace quillmere
{
namespace
{
const juce::Colour dividerColour { 0xff304049u };
const juce::Colour reviewColour { 0xffedbc73u };
const juce::Colour readyColour { 0xff7aefacu };

/** The bottom of the map area: the map takes 63 % of what the header, the
    footer and the waveform leave. */
int mapBottom (int height)
{
    // The 130 is the 78 pixel header plus the 52 pixel footer. A height of 830 leaves 700, of
    // which 441 go to the map, so its area ends at 519. Multiplying before dividing keeps the
    // integer result exact to the pixel.
    return (height - 130) * 63 / 100 + 78;
}

} // namespace

void SoundFontVelocityPreview::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int d = mapBottom (h);

    // The left column has a fixed width and the right one hangs on the right edge, so a wider
    // window gives its extra width to the middle.
    cancelButton.setBounds (w - 340, 18, 119, 40);
    exportButton.setBounds (w - 208, 18, 190, 40);
    searchField.setBounds (16, 129, 243, 35);
    // The list ends at h - 57, five pixels above the footer line.
    sampleList->setBounds (4, 177, 267, h - 234);
    // The box takes what the toolbar leaves: at a width of 1300 it is 174 wide and ends at 586,
    // ten pixels before the keyboard size box. Below a width of 1206 it stays at 80.
    sampleGroupBox.setBounds (412, 92, std::max (w - 1126, 80), 33);
    keyboardSizeBox.setBounds (w - 704, 92, 132, 33);
    toolbarFitButton.setBounds (w - 559, 92, 108, 33);
    zoomOutButton.setBounds (w - 432, 92, 52, 33);
    zoomInButton.setBounds (w - 366, 92, 52, 33);
    // The map ends at d - 60, which leaves the strip above the divider to the playback controls.
    velocityMap->setBounds (277, 135, w - 567, d - 195);
    playButton.setBounds (293, d - 48, 59, 38);
    stopButton.setBounds (364, d - 48, 59, 38);
    testVelocitySlider.setBounds (524, d - 46, 198, 34);
    midiInputBox.setBounds (740, d - 46, std::max (w - 1046, 120), 34);
    // The field rows are 48 pixels apart, at 237, 285 and 333; `paint` draws their labels at the
    // same heights.
    rootField.setBounds (w - 156, 237, 138, 34);
    lowKeyField.setBounds (w - 156, 285, 61, 34);
    highKeyField.setBounds (w - 82, 285, 64, 34);
    lowVelocityField.setBounds (w - 156, 333, 61, 34);
    highVelocityField.setBounds (w - 82, 333, 64, 34);

    // The five buttons start at 489, 539, 589, 639 and 689. The last ends at 727, just above the
    // help text painted at 737, so another button would cover it.
    int y = 489;
    for (auto* b : { &undoButton, &expandButton, &sideFitButton, &removeButton, &distributeButton })
    {
        b->setBounds (w - 268, y, 250, 38);
        y += 50;
    }

    sampleTabButton.setBounds (293, d + 43, 80, 27);
    loopTabButton.setBounds (383, d + 43, 80, 27);
    // At a height of 830, d is 519 and the waveform gets 172 pixels, ending ten above the footer
    // line. The minimum of 50 keeps it visible in a low window.
    waveform->setBounds (293, d + 77, w - 597, std::max (h - d - 139, 50));
    statusLabel.setBounds (18, h - 43, w - 36, 34);
}

void SoundFontVelocityPreview::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int d = mapBottom (h);
    const int right = w - 268;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff172128u), 0.0f, 0.0f,
                                             juce::Colour (0xff0b1319u), (float) w, (float) h, false));
    g.fillAll();

    g.setColour (dividerColour);
    g.drawVerticalLine (275, 78.0f, (float) (h - 52));
    g.drawVerticalLine (w - 286, 78.0f, (float) (h - 52));
    g.drawHorizontalLine (78, 0.0f, (float) w);
    g.drawHorizontalLine (h - 52, 0.0f, (float) w);
    g.drawHorizontalLine (d, 275.0f, (float) (w - 286));

    // The first match wins: read-only mode hides the other two, and `decentMode` goes before
    // `yamahaRules`.
    const auto title = readOnly     ? "Samples & Mapping"
                     : decentMode   ? "Decent Sampler Preview"
                     : yamahaRules  ? "Yamaha Library Preview"
                                    : "SoundFont Velocity Preview";
    const auto count = juce::String ((int64_t) entries.size());
    paintTextLine (g, title, { 24, 12, w - 400, 30 }, Palette::text, 24.0f);
    paintTextLine (g, count + juce::String::fromUTF8 (" samples \xC2\xB7 Review mapping before export"),
                   { 24, 44, w - 400, 20 }, Palette::textDim, 13.0f);

    paintTextLine (g, "Samples (" + count + ")", { 18, 92, 240, 28 }, Palette::text, 16.0f);
    paintTextLine (g, "Key mapping", { 293, 92, 115, 33 }, Palette::text, 16.0f);
    paintTextLine (g, "Selected zone", { right, 88, 170, 24 }, Palette::text, 16.0f);
    paintTextLine (g, "Key settings", { right, 200, 250, 22 }, Palette::textDim, 14.0f);

    // An empty list leaves `selectedEntry` at 0, which fails this test, so the details of a zone
    // are not drawn.
    if (selectedEntry < entries.size())
    {
        const auto& entry = entries[selectedEntry];
        const auto& item = items[entry.itemIndex];
        paintTextLine (g, juce::String::fromUTF8 (item.media.filename().u8string().c_str()), { right, 114, 250, 18 },
                       Palette::textDim, 12.0f);

        // `issues` dates from the last `refreshStatus` and may be shorter than the entries, hence
        // the size test; a position past its end shows as ready.
        const bool review = selectedEntry < issues.size() && issues[selectedEntry].any();
        if (readOnly)
            paintTextLine (g, "Raw sample", { w - 94, 96, 80, 16 }, Palette::textDim, 12.0f);
        else
            paintTextLine (g, review ? "Review" : "Ready", { w - 94, 96, 80, 16 }, review ? reviewColour : readyColour,
                           12.0f);

        paintTextLine (g, "Root key", { right, 237, 108, 34 }, Palette::textDim, 12.0f);
        paintTextLine (g, "Key range", { right, 285, 108, 34 }, Palette::textDim, 12.0f);
        paintTextLine (g, "Velocity range", { right, 333, 108, 34 }, Palette::textDim, 12.0f);
        paintTextLine (g, "Recorded velocity", { right, 381, 108, 34 }, Palette::textDim, 12.0f);
        const auto recorded = entry.velocityLayer ? "V" + juce::String (*entry.velocityLayer) : juce::String ("Not recorded");
        paintTextLine (g, recorded, { w - 156, 381, 138, 34 }, Palette::text, 12.0f);

        paintTextLine (g, "Mapping", { right, 452, 250, 26 }, Palette::text, 15.0f);
        g.setColour (Palette::textDim);
        g.setFont (themeFont (13.0f));
        // The scale of 1.0 keeps the letters from being squeezed to fit; the text wraps to at most
        // six lines instead.
        g.drawFittedText ("Drag left/right for key zones; up/down for a whole velocity layer. Hold a piano key to "
                          "audition. Space starts/releases; Stop cuts audio.",
                          { right, 737, 250, 60 }, juce::Justification::topLeft, 6, 1.0f);

        paintTextLine (g, itemTitle (entry.itemIndex), { 293, d + 10, w - 597, 26 }, Palette::text, 16.0f);
    }

    paintTextLine (g, "Test velocity", { 436, d - 46, 84, 34 }, Palette::textDim, 12.0f);
    g.setColour (Palette::accent);
    // The bar sits directly under the tab buttons, which end at d + 70, and its x and width must
    // match the chosen tab's.
    g.fillRect (showLoop ? 383 : 293, d + 70, 80, 2);
}
} // namespace quillmere
