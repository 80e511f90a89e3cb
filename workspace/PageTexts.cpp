/*
 * Turns gains, peaks and times into the short strings shown on the page, and sums up what a
 * normalization would do. Both level formatters take a linear value, convert it with 20·log10 and
 * deal with non-finite results before twoDecimals rounds, because llround has no usable result for
 * infinity or NaN. normalizeSummary builds its sentence from formatGainDb.
 */
#include "workspace/PageTexts.h"

#include "core/CrossfadeRules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillmere
{
namespace
{
/** A value in hundredths, rounded; a rounded zero has no sign. */
juce::String twoDecimals (double value, bool plusSign)
{
    // The sign is taken from the rounded integer: -0.004 becomes 0 hundredths and loses its minus,
    // while -3.5 becomes -350 and reads "-3.50".
    const auto hundredths = (int64_t) std::llround (value * 100.0);
    const auto magnitude = hundredths < 0 ? -hundredths : hundredths;
    const juce::String sign = hundredths < 0 ? "-" : plusSign ? "+" : "";
    return sign + juce::String (magnitude / 100) + "." + juce::String (magnitude % 100).paddedLeft ('0', 2);
}
} // namespace

juce::String formatGainDb (double gain)
{
    const auto db = 20.0 * std::log10 (gain);
    // Gain 0 gives minus infinity. A negative gain gives NaN, which fails the comparison below and
    // also reads "-inf dB".
    if (! std::isfinite (db))
        return db > 0.0 ? "+inf dB" : "-inf dB";
    return twoDecimals (db, true) + " dB";
}

juce::String formatPeakDbfs (double peak)
{
    // Written as a negation so that NaN takes this branch too.
    if (! (peak > 0.0))
        return "Peak -inf dBFS";
    const auto db = 20.0 * std::log10 (peak);
    if (! std::isfinite (db))
        return "Peak +inf dBFS";
    return "Peak " + twoDecimals (db, false) + " dBFS";
}

juce::String formatClock (double seconds)
{
    const auto ms = std::isfinite (seconds) && seconds > 0.0 ? (int64_t) std::llround (seconds * 1000.0) : (int64_t) 0;
    const auto minutes = ms / 60000, rest = ms % 60000;
    return juce::String (minutes) + ":" + juce::String (rest / 1000).paddedLeft ('0', 2) + "."
         + juce::String (rest % 1000).paddedLeft ('0', 3);
}

juce::String normalizeSummary (const std::vector<BatchRow>& rows, bool sharedGain, double targetDb)
{
    if (rows.empty())
        return "Add samples to calculate gain";

    double loudest = 0.0, low = 0.0, high = 0.0;
    bool anyAudible = false;
    for (const auto& row : rows)
    {
        // The peak as it sounds now, with the row's present gain included, so the result is the
        // further gain needed.
        const auto peak = row.peakLevel * row.state.normalize.gain;
        loudest = std::max (loudest, peak);
        // Silent rows stay out of the range; the first audible row sets both ends.
        if (peak > 0.0)
        {
            const auto gain = normalizeGain (peak, targetDb);
            low = anyAudible ? std::min (low, gain) : gain;
            high = anyAudible ? std::max (high, gain) : gain;
            anyAudible = true;
        }
    }
    if (! (loudest > 0.0))
        return "No audible peak to normalize";
    if (sharedGain)
        return "Next: " + formatGainDb (normalizeGain (loudest, targetDb)) + " for every sample";
    // Gains that differ by no more than rounding noise are shown as one value.
    return "Next: " + formatGainDb (low) + (high - low > 1e-9 ? " to " + formatGainDb (high) : juce::String())
         + " per sample";
}
} // namespace quillmere
