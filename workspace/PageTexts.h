#pragma once

#include "workspace/BatchRows.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quillmere
{
/** A linear gain in dB with two decimals and its sign: "+0.00 dB",
    "+6.02 dB", "-3.50 dB". The value is rounded before its sign is chosen, so
    a gain a hair below unity reads "+0.00 dB" or "-0.01 dB", never "+-0.01". */
juce::String formatGainDb (double gain);

/** A linear peak as "Peak -6.02 dBFS"; "Peak -inf dBFS" when it is not above 0. */
juce::String formatPeakDbfs (double peak);

/** Seconds as minutes and seconds with milliseconds: "0:00.000", "1:05.250".
    Rounded to the millisecond first, so 59.9996 s reads "1:00.000". Negative
    or non-finite values read as 0. */
juce::String formatClock (double seconds);

/** What the next Normalize All would do to the rows at a target in dBFS: with
    one shared gain "Next: +5.02 dB for every sample"; per file the range of
    gains, "Next: +1.00 dB to +7.00 dB per sample". "Add samples to calculate
    gain" without rows and "No audible peak to normalize" when none sounds. */
juce::String normalizeSummary (const std::vector<BatchRow>& rows, bool sharedGain, double targetDb);
} // namespace quillmere
