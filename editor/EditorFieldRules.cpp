/*
 * Turns typed text into editor values: a marker position is forced into range, while a tempo out
 * of range is rejected.
 */
#include "editor/EditorFieldRules.h"

#include "editor/TempoPanel.h"

#include <algorithm>
#include <cmath>

namespace quillmere::fieldrules
{
int64_t markerPosition (const juce::String& text, bool seconds, double sampleRate, int64_t frames)
{
    const auto t = text.trim();
    const double value = seconds ? t.getDoubleValue() * sampleRate : static_cast<double> (t.getLargeIntValue());
    const auto last = static_cast<double> (std::max<int64_t> (frames, 0));
    // NaN fails the comparison and gives 0, as minus infinity does.
    if (! std::isfinite (value))
        return value > 0.0 ? static_cast<int64_t> (last) : 0;
    // "1.5" seconds at 44100 Hz gives 66150, or 50000 in a file of 50000 frames.
    return static_cast<int64_t> (std::llround (std::clamp (value, 0.0, last)));
}

std::optional<double> fileTempo (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return 0.0;
    const auto bpm = TempoPanel::parseBpmText (t);
    if (bpm >= 1.0 && bpm <= 999.0)
        return bpm;
    return std::nullopt;
}
} // namespace quillmere::fieldrules
