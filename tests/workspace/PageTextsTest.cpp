/*
 * Pins the exact texts for gains, peaks, clock times and the normalize summary. Each test is a
 * table of inputs with the string a person would read, so rounding, signs and odd input such as
 * zero, negative values and NaN are fixed to the last character.
 */
#include "workspace/PageTexts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere
{
TEST (PageTexts, GainPeakAndClock)
{
    struct Case { double value; const char* text; };
    // The factor becomes 20 * log10 (value), so 2.0 gives +6.02. The sign goes by the rounded
    // figure: -0.004 dB rounds to zero and reads +0.00, while -0.0051 dB reads -0.01.
    for (const auto& c : { Case { 1.0, "+0.00 dB" }, Case { 2.0, "+6.02 dB" }, Case { std::pow (10.0, -3.5 / 20.0), "-3.50 dB" },
                           Case { std::pow (10.0, -0.004 / 20.0), "+0.00 dB" },
                           Case { std::pow (10.0, -0.0051 / 20.0), "-0.01 dB" },
                           Case { std::pow (10.0, 0.0051 / 20.0), "+0.01 dB" }, Case { 0.0, "-inf dB" } })
        EXPECT_EQ (formatGainDb (c.value), c.text) << c.value;

    // 0.99999994 lies a hair below full scale and must not read "-0.00". Zero, negative and NaN
    // peaks have no logarithm to show and share one text.
    for (const auto& c : { Case { 0.5, "Peak -6.02 dBFS" }, Case { 0.0, "Peak -inf dBFS" }, Case { -1.0, "Peak -inf dBFS" },
                           Case { std::nan (""), "Peak -inf dBFS" }, Case { 1.0, "Peak 0.00 dBFS" },
                           Case { 0.99999994, "Peak 0.00 dBFS" } })
        EXPECT_EQ (formatPeakDbfs (c.value), c.text) << c.value;

    // Rounding to milliseconds comes before the split into minutes: 59.9996 becomes 60.000 and
    // carries to 1:00.000, not 0:60.000.
    for (const auto& c : { Case { 0.0, "0:00.000" }, Case { 65.25, "1:05.250" }, Case { 59.9996, "1:00.000" },
                           Case { 59.9994, "0:59.999" }, Case { 600.0, "10:00.000" }, Case { -3.0, "0:00.000" },
                           Case { std::nan (""), "0:00.000" } })
        EXPECT_EQ (formatClock (c.value), c.text) << c.value;
}

TEST (PageTexts, NormalizeSummary)
{
    const auto rowsWithPeaks = [] (std::initializer_list<double> peaks)
    {
        std::vector<BatchRow> rows;
        for (auto peak : peaks)
        {
            BatchRow r;
            r.peakLevel = peak;
            rows.push_back (r);
        }
        return rows;
    };
    EXPECT_EQ (normalizeSummary ({}, true, -1.0), "Add samples to calculate gain");
    EXPECT_EQ (normalizeSummary (rowsWithPeaks ({ 0.0, 0.0 }), true, -1.0), "No audible peak to normalize");
    // One gain for all follows the loudest row: 0.5 is -6.02 dB, and -1.0 - (-6.02) = +5.02.
    EXPECT_EQ (normalizeSummary (rowsWithPeaks ({ 0.5, 0.25 }), true, -1.0), "Next: +5.02 dB for every sample");
    // The silent third row has no gain of its own and must not widen the range.
    EXPECT_EQ (normalizeSummary (rowsWithPeaks ({ 0.5, 0.5, 0.0 }), false, 0.0), "Next: +6.02 dB per sample");
    EXPECT_EQ (normalizeSummary (rowsWithPeaks ({ 0.25, 0.5 }), false, 0.0), "Next: +6.02 dB to +12.04 dB per sample");

    // The current peak counts the gain already applied.
    auto rows = rowsWithPeaks ({ 0.25 });
    // 0.25 * 4.0 is 1.0, already at the 0 dB target.
    rows[0].state.normalize.gain = 4.0;
    EXPECT_EQ (normalizeSummary (rows, true, 0.0), "Next: +0.00 dB for every sample");
}
} // namespace quillmere
