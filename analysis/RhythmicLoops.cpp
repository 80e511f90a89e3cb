/*
 * Turns a tempo and meter into one fixed loop length, then tries that length from each attack
 * found in the range. Block levels taken once over the range serve twice: jumps in them reveal the
 * attacks, and later they show how alike the sound is around a loop's two ends. Each start that
 * fits is scored by how closely the attacks inside it keep to a sixteenth-note grid and by that
 * likeness. The cancel flag is polled per block and per start.
 */
#include "analysis/RhythmicLoops.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmere
{
namespace
{
// A null flag means the run cannot be cancelled. Relaxed order is enough because only the flag's
// own value is read, with no other data depending on it.
bool isSet (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}
}

LoopAnalysisResult proposeRhythmicLoops (LoopAnalysisResult result, const velmorance::AudioAsset& asset,
                                         LoopModel range, const std::atomic<bool>* cancel,
                                         AnalysisOptions options)
{
    // Set first, so that each early return below already carries the failure message and no stale
    // candidates.
    result.message = "No rhythmic loop found at this BPM / bar length";
    result.candidates.clear();

    const auto bpm = options.bpm;
    if (! std::isfinite (bpm) || bpm < 20.0 || bpm > 400.0 || options.beatsPerBar < 1 || options.beatsPerBar > 12
        || (options.noteValue != 4 && options.noteValue != 8) || options.bars < 1 || options.bars > 16)
        return result;

    const auto rate = asset.sampleRate;
    const auto channels = asset.numChannels();
    if (channels < 1 || ! std::isfinite (rate) || ! (rate > 0.0))
        return result;

    const auto s0 = range.start, s1 = range.end;
    const auto beat = rate * 60.0 / bpm;
    // The tempo counts quarter notes: at 48000 Hz and 120 BPM a beat is 24000 frames, so one bar
    // of 6/8 is 6 x 24000 x 4 / 8 = 72000. Rounding once, after all bars are multiplied, keeps the
    // error within half a frame.
    const auto exactLength = static_cast<double> (options.beatsPerBar) * beat * 4.0
                           / static_cast<double> (options.noteValue) * static_cast<double> (options.bars);
    const auto length = static_cast<int64_t> (std::nearbyint (exactLength));
    // As a valid length is at least 1, this also turns away an empty or reversed range before its
    // size is used below.
    if (length > s1 - s0 || length < 1)
        return result;

    // Levels of 2 ms blocks over the range.
    const auto blockLength = std::max<int64_t> (1, static_cast<int64_t> (rate * 0.002));
    std::vector<double> levels;
    levels.reserve (static_cast<size_t> ((s1 - s0) / blockLength + 1));
    double loudest = 0.0;
    const auto divisor = static_cast<double> (channels) * static_cast<double> (blockLength);
    for (auto p = s0; p < s1; p += blockLength)
    {
        if (isSet (cancel))
        {
            result.cancelled = true;
            return result;
        }
        const auto to = std::min (p + blockLength, s1);
        double sum = 0.0;
        for (const auto& channel : asset.channels)
        {
            const auto size = static_cast<int64_t> (channel.size());
            for (auto i = p; i < to; ++i)
            {
                // Frames outside a channel count as silence, so channels may differ in length.
                const auto v = i >= 0 && i < size ? static_cast<double> (channel[static_cast<size_t> (i)]) : 0.0;
                sum += v * v;
            }
        }
        const auto level = std::sqrt (sum / divisor);
        levels.push_back (level);
        loudest = std::max (loudest, level);
    }

    // The attack thresholds are relative to the loudest block; without this floor, near-silence
    // would yield attacks from noise.
    if (loudest < 1e-4)
        return result;

    const auto count = static_cast<int64_t> (levels.size());
    const auto level = [&] (int64_t k) { return levels[static_cast<size_t> (k)]; };
    const auto peakAt = [&] (int64_t frame)
    {
        double peak = 0.0;
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, std::abs (static_cast<double> (asset.sampleAt (c, frame))));
        return peak;
    };

    // The range start always counts as an attack, even without a jump in level.
    std::vector<int64_t> onsets { s0 };
    const auto leadIn = static_cast<int64_t> (rate * 0.001);
    for (int64_t k = 1; count >= 3 && k <= count - 2; ++k)
    {
        if (! (level (k) > 0.12 * loudest && level (k) > 1.5 * level (k - 1)))
            continue;
        const auto blockStart = s0 + k * blockLength;
        if (! (static_cast<double> (blockStart - onsets.back()) > 0.15 * beat))
            continue;
        auto frame = blockStart;
        const auto scanEnd = std::min (s0 + (k + 1) * blockLength, s1);
        // The scan begins one block early, since an attack late in that block may barely raise its
        // level.
        for (auto i = s0 + (k - 1) * blockLength; i < scanEnd; ++i)
            if (peakAt (i) > 0.03 * loudest)
            {
                frame = i;
                break;
            }
        onsets.push_back (std::max (frame - leadIn, s0));
    }

    const auto beats = std::max<int64_t> (2, static_cast<int64_t> (beat / static_cast<double> (blockLength)));
    std::vector<LoopCandidate> proposals;
    for (const auto s : onsets)
    {
        if (isSet (cancel))
        {
            result.cancelled = true;
            result.candidates = proposals;
            return result;
        }
        const auto e = s + length;
        if (e > s1)
            continue;

        int64_t n = 0;
        double gridError = 0.0;
        for (const auto o : onsets)
        {
            if (o < s || o >= e)
                continue;
            // Distance from the grid in sixteenths, counted from s: with a beat of 24000, an
            // attack 6600 frames in gives u = 1.1 and an error of 0.1.
            const auto u = static_cast<double> (o - s) / (0.25 * beat);
            gridError += std::min (std::abs (u - std::round (u)), 0.5);
            ++n;
        }
        // The start itself is counted with zero error, so a loop needs at least one further attack
        // to be judged.
        if (n < 2)
            continue;
        const auto meanError = gridError / static_cast<double> (n);

        const auto i = (s - s0) / blockLength;
        const auto j = (e - s0) / blockLength;
        double difference = 0.0, energy = 0.0;
        int64_t pairs = 0;
        // Compares up to a beat of blocks on either side of both ends, skipping pairs that leave
        // the range.
        for (auto d = -beats; d < beats; ++d)
        {
            const auto x = i + d, y = j + d;
            if (x < 0 || x >= count || y < 0 || y >= count)
                continue;
            difference += (level (x) - level (y)) * (level (x) - level (y));
            energy += level (x) * level (x) + level (y) * level (y);
            ++pairs;
        }
        // 0 means equal levels and 1 is the upper bound; too few pairs get a fixed mild penalty
        // instead.
        const auto envelope = pairs > 2 ? difference / (energy + 1e-12) : 0.15;

        LoopCandidate proposal;
        proposal.loopStart = s;
        proposal.loopEnd = e;
        proposal.crossfadeLength = 0;
        proposal.score = std::clamp (100.0 * (1.0 - (0.65 * meanError + 0.35 * envelope)), 0.0, 100.0);
        proposal.sampleMismatch = envelope;
        proposal.crossfadeQuality = 1.0;
        proposal.crossfadeCurve = 0;
        proposal.crossfadeMethod = 1;
        proposals.push_back (proposal);
    }

    // Stable, so equal scores keep the earlier start first.
    std::stable_sort (proposals.begin(), proposals.end(),
                      [] (const LoopCandidate& x, const LoopCandidate& y) { return x.score > y.score; });
    if (proposals.size() > 5)
        proposals.resize (5);
    result.candidates = proposals;
    if (! result.candidates.empty())
        result.message = "Rhythm proposals at supplied BPM; check the downbeat by auditioning. Crossfade off to preserve timing.";
    return result;
}
}
