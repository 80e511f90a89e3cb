#pragma once

#include "export/InstrumentExportTarget.h"

namespace quillmere
{
/** The design the next Decent Sampler export uses unless told otherwise. Set
    to the defaults at start; the design editor's "Use Design" replaces it.
    Read and written on the message thread only. */
extern DecentTemplate sharedDecentTemplate;

/** Width and height of the artwork a design renders to. */
constexpr int decentArtworkWidth = 812;
constexpr int decentArtworkHeight = 240;

/** Draws the design as the 812 x 240 ARGB panel artwork of a preset: the
    background colour, the background image covering the whole panel, the logo
    fitted at the top right, the title (or `instrumentName` when the title is
    empty) and the description in the text colour, the credit in the accent
    colour. */
juce::Image renderDecentTemplate (const DecentTemplate& design, const juce::String& instrumentName);
}
