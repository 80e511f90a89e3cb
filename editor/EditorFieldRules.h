#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace quillmere
{
/** How the editor page reads what a musician typed into its fields. Plain
    functions, so that the rules can be checked without a page. */
namespace fieldrules
{
/** The position a marker field asks for: the text as a whole number of
    samples, or with `seconds` as a decimal number of seconds times the sample
    rate; text that is not a number counts as 0. Kept within 0 ... frames and
    rounded to the nearest frame. */
int64_t markerPosition (const juce::String& text, bool seconds, double sampleRate, int64_t frames);

/** The file tempo the File BPM field asks for: 0 (no tempo) for a blank
    field, the number for digits with at most one "." from 1 to 999, and
    nothing for any other text. */
std::optional<double> fileTempo (const juce::String& text);
} // namespace fieldrules
} // namespace quillmere
