/*
 * Estimates the beat tempo and a starting downbeat of an audio range, and converts a loop length
 * with a known beat count into BPM. Detection runs in one direction: samples are block-averaged to
 * a low rate, turned into band onset curves, then into attack peaks and an autocorrelation, and
 * finally into scored tempo candidates. Peaks and autocorrelation come from the same onset data
 * but serve different ends: the autocorrelation proposes beat lengths, the peaks propose where the
 * beats fall. All working state is local to one call; the cancel flag is the one thing polled from
 * outside. Each early exit returns a result carrying a message instead of throwing.
 */
#include "analysis/TempoDetection.h"

#include "analysis/SeamQuality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace quillmere
{
namespace
{
// Must stay a power of two for the radix-2 transform. At 11025 Hz a window spans about 93 ms, much
// longer than the hop of about 10 ms, so neighbouring frames overlap heavily.
constexpr int64_t fftSize = 1024;
constexpr int64_t halfFft = fftSize / 2;
constexpr int bandCount = 4;
constexpr double maximumSeconds = 60.0;
constexpr double analysisRateLimit = 11025.0;
constexpr double slowestBpm = 45.0;
constexpr double fastestBpm = 210.0;
constexpr size_t maximumSuggestions = 4;

// A detection that stops on the cancel flag must leave nothing half-computed
// behind, so every poll returns straight away.
bool isSet (const std::atomic<bool>* cancel)
{
    // A null flag means the caller can't cancel. Relaxed order is enough because no other data is
    // handed over through the flag.
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

TempoDetectionResult failure (const char* message)
{
    TempoDetectionResult result;
    result.message = message;
    return result;
}

struct TempoCandidate
{
    // Derived from the refined, fractional lag, so it isn't tied to whole analysis frames.
    double bpm = 0.0;
    double phase = 0.0; // analysis frames from the range start
    double score = 0.0;
    double autocorrelation = 0.0;
};

struct Peak
{
    double position = 0.0; // analysis frames, sub-frame accurate
    // Height of the combined onset curve at the whole frame, not at the interpolated vertex.
    double strength = 0.0;
};

void tempoFft (std::vector<std::complex<double>>& data)
{
    fftInPlace (data);
}

struct MeanDeviation
{
    double mean = 0.0;
    double deviation = 0.0; // population standard deviation
};

MeanDeviation meanDeviation (const std::vector<double>& values)
{
    MeanDeviation result;
    // Without this an empty input would divide by zero; it reports zero for both values instead.
    if (values.empty())
        return result;
    double sum = 0.0;
    for (const auto v : values)
        sum += v;
    result.mean = sum / static_cast<double> (values.size());
    double squares = 0.0;
    for (const auto v : values)
        squares += (v - result.mean) * (v - result.mean);
    result.deviation = std::sqrt (squares / static_cast<double> (values.size()));
    return result;
}

// Offset of the vertex of the parabola through three neighbouring values, so
// that peaks and lags fall between frames.
double vertexOffset (double before, double at, double after, double minimumCurvature)
{
    // With values 1, 3, 2 the denominator is 1 - 6 + 2 = -3 and the offset 0.5 * (1 - 2) / -3 =
    // 0.17, leaning towards the larger neighbour.
    const auto denominator = before - 2.0 * at + after;
    // The negated comparison also catches NaN, so a flat or undefined triple stays on its whole
    // frame.
    if (! (std::abs (denominator) > minimumCurvature))
        return 0.0;
    return std::clamp (0.5 * (before - after) / denominator, -0.5, 0.5);
}
}

TempoDetectionResult cancelledTempoResult()
{
    TempoDetectionResult result;
    result.message = "Tempo detection cancelled";
    result.cancelled = true;
    return result;
}

// Times change units on the way: asset samples at `rate`, reduced samples at `S`, onset frames at
// `f`. Positions from s0 onwards are relative to the range until the downbeat is converted back to
// asset seconds at the end.
TempoDetectionResult detectTempo (const velmorance::AudioAsset& asset, int64_t s0, int64_t s1,
                                  const std::atomic<bool>* cancel)
{
    if (isSet (cancel))
        return cancelledTempoResult();

    const auto rate = asset.sampleRate;
    // Channels beyond the second are ignored; the pairing in the transform below relies on there
    // being one or two.
    const auto channelCount = std::min (asset.numChannels(), 2);
    {
        bool valid = std::isfinite (rate) && rate >= 1000.0 && rate <= 768000.0 && channelCount >= 1
                  && s0 >= 0 && s1 <= asset.frameCount() && s0 < s1;
        // Samples are later indexed directly up to the range end, so each channel used must itself
        // be long enough, whatever the asset's frame count says.
        for (int c = 0; valid && c < channelCount; ++c)
            valid = static_cast<int64_t> (asset.channels[static_cast<size_t> (c)].size()) >= s1;
        if (! valid)
            return failure ("No valid audio range to analyze");
    }
    if (static_cast<double> (s1 - s0) / rate < 1.2)
        return failure ("Range too short: use at least a few beats");

    const auto e = std::min (s0 + static_cast<int64_t> (maximumSeconds * rate), s1);
    // Lower rates are kept as they are: the reduction never upsamples, and at or below the limit
    // each block holds a single sample.
    const auto S = std::min (rate, analysisRateLimit);
    // 60 seconds at 44100 Hz become 661500 reduced samples. The checks above (1.2 seconds, 1000 Hz
    // or more) keep this well above zero, which the divisions by N rely on.
    const auto N = static_cast<int64_t> (std::floor (static_cast<double> (e - s0) * S / rate));
    const auto C = static_cast<double> (channelCount);
    const auto count = static_cast<size_t> (N);

    // Reduction: block averages down to the analysis rate.
    std::vector<std::vector<double>> x (static_cast<size_t> (channelCount), std::vector<double> (count));
    std::vector<double> p (count, 0.0);
    for (int c = 0; c < channelCount; ++c)
    {
        const auto& source = asset.channels[static_cast<size_t> (c)];
        auto& reduced = x[static_cast<size_t> (c)];
        for (int64_t k = 0; k < N; ++k)
        {
            if (k % 1024 == 0 && isSet (cancel))
                return cancelledTempoResult();
            // Each block starts where the previous one ended, so no sample is lost or counted
            // twice when the ratio is fractional. At 48000 Hz the ratio is about 4.35 and the
            // first blocks start at 0, 4, 8 and 13.
            const auto from = s0 + static_cast<int64_t> (std::floor (static_cast<double> (k) * rate / S));
            const auto to = std::min (s0 + static_cast<int64_t> (std::floor (static_cast<double> (k + 1) * rate / S)), e);
            double value = 0.0;
            if (to > from)
            {
                double sum = 0.0;
                for (auto i = from; i < to; ++i)
                {
                    const auto sample = static_cast<double> (source[static_cast<size_t> (i)]);
                    // Non-finite samples add nothing but still count in the divisor, so they act
                    // as silence instead of spoiling every later sum.
                    if (std::isfinite (sample))
                        sum += sample;
                }
                value = sum / static_cast<double> (to - from);
            }
            reduced[static_cast<size_t> (k)] = value;
            // Power is averaged over channels after squaring, so channels in opposite phase don't
            // cancel out.
            p[static_cast<size_t> (k)] += value * value / C;
        }
    }

    double powerSum = 0.0;
    for (const auto v : p)
        powerSum += v;
    const auto meanPower = powerSum / static_cast<double> (N);
    // Tested before the gain divides by the root of this value; written negated so that NaN fails
    // too. The limit equals an RMS of 0.00001.
    if (! (meanPower >= 1e-10))
        return failure ("No reliable tempo found: silence or very quiet audio");
    {
        // Level-independent analysis: the reduced signal gets an RMS of 0.1.
        const auto gain = 0.1 / std::sqrt (meanPower);
        // Needed because the log curve and the spread limit below use absolute constants. The
        // power curve `p` keeps its original scale, which is harmless: it later serves only to
        // compare rises with each other and with zero.
        for (auto& reduced : x)
            for (auto& v : reduced)
                v *= gain;
    }

    // A hop of about 10 ms in whole samples. At 11025 Hz it is 110, so the true frame rate `f` is
    // 100.23, not 100; times in frames must be converted with `f`.
    const auto H = std::max<int64_t> (1, static_cast<int64_t> (std::round (S / 100.0)));
    const auto f = S / static_cast<double> (H);
    const auto F = (N + H - 1) / H;
    const auto frames = static_cast<size_t> (F);

    std::array<double, fftSize> window {};
    for (int64_t i = 0; i < fftSize; ++i)
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (2.0 * M_PI * static_cast<double> (i) / static_cast<double> (fftSize));

    // The last edge follows the Nyquist limit at low rates.
    const std::array<double, bandCount + 1> edges { 30.0, 180.0, 700.0, 3000.0, std::min (10000.0, S / 2.0) };
    std::array<int64_t, bandCount> lo {}, hi {};
    for (int b = 0; b < bandCount; ++b)
    {
        // At 11025 Hz the bands cover bins 3-16, 17-65, 66-278 and 279-511. Keeping bins from 1 up
        // to but excluding 512 leaves out the constant part and keeps the mirror index inside the
        // buffer. At low rates an upper band can come out empty; its level stays 0 and the spread
        // test drops it.
        lo[static_cast<size_t> (b)] = std::clamp<int64_t> (static_cast<int64_t> (std::ceil (edges[static_cast<size_t> (b)] * fftSize / S)), 1, halfFft);
        hi[static_cast<size_t> (b)] = std::clamp<int64_t> (static_cast<int64_t> (std::ceil (edges[static_cast<size_t> (b) + 1] * fftSize / S)),
                                                           lo[static_cast<size_t> (b)], halfFft);
    }

    // Band levels: positive changes of the log level of four bands. The input
    // is real, so two frames share one complex transform: the two channels of
    // a frame, or two neighbouring frames of a single channel.
    std::array<std::vector<double>, bandCount> onset;
    for (auto& v : onset)
        v.assign (frames, 0.0);
    std::vector<std::complex<double>> buffer (static_cast<size_t> (fftSize));
    // The 4 undoes the two halves left out when the spectra are separated, and the squared size
    // undoes the transform's growth.
    constexpr double powerScale = 1.0 / (4.0 * static_cast<double> (fftSize) * static_cast<double> (fftSize));
    // Last level of each band, per channel. It starts at zero, so the first frame counts its full
    // level as a rise.
    std::array<std::array<double, bandCount>, 2> previous {};

    const auto frameValue = [&] (const std::vector<double>& reduced, int64_t frame, int64_t i)
    {
        // Frames are centred on their hop position, so frame j stands for reduced sample j * H.
        // Places outside the range read as zero, as does the frame past the end when a single
        // channel has an odd frame count.
        const auto k = frame * H - halfFft + i;
        return frame < F && k >= 0 && k < N ? window[static_cast<size_t> (i)] * reduced[static_cast<size_t> (k)] : 0.0;
    };
    // Adds the onset of one of the two frames held in the transformed buffer:
    // the real part's spectrum is (Z[k] + conj Z[N - k]) / 2, the imaginary
    // part's (Z[k] - conj Z[N - k]) / 2i.
    const auto addOnset = [&] (int which, int64_t frame, std::array<double, bandCount>& levels)
    {
        for (size_t b = 0; b < static_cast<size_t> (bandCount); ++b)
        {
            double sum = 0.0;
            for (auto bin = lo[b]; bin < hi[b]; ++bin)
            {
                const auto z = buffer[static_cast<size_t> (bin)];
                const auto mirror = std::conj (buffer[static_cast<size_t> (fftSize - bin)]);
                sum += std::norm (which == 0 ? z + mirror : z - mirror) * powerScale;
            }
            const auto m = sum / static_cast<double> (std::max<int64_t> (1, hi[b] - lo[b]));
            const auto level = std::log (1.0 + 50.0 * std::sqrt (m));
            // Falls in level are discarded, since attacks are rises. Both channels add into the
            // same frame, hence the division by the channel count.
            onset[b][static_cast<size_t> (frame)] += std::max (0.0, level - levels[b]) / C;
            // Makes the call order matter: frames of one channel must arrive in ascending order,
            // or the differences compare the wrong neighbours.
            levels[b] = level;
        }
    };

    const auto pairChannels = channelCount == 2;
    for (int64_t j = 0; j < F; j += pairChannels ? 1 : 2)
    {
        if (j % 16 == 0 && isSet (cancel))
            return cancelledTempoResult();
        const auto& first = x[0];
        const auto& second = pairChannels ? x[1] : x[0];
        const auto secondFrame = pairChannels ? j : j + 1;
        for (int64_t i = 0; i < fftSize; ++i)
            buffer[static_cast<size_t> (i)] = { frameValue (first, j, i), frameValue (second, secondFrame, i) };
        tempoFft (buffer);
        addOnset (0, j, previous[0]);
        // A single channel passes the same history for both halves, so frame j + 1 is compared
        // with frame j, just stored. Two channels each keep their own.
        if (secondFrame < F)
            addOnset (1, secondFrame, previous[pairChannels ? 1 : 0]);
    }

    // Band curves: smoothed and scaled by their spread so that every band counts alike.
    std::vector<std::vector<double>> curves;
    for (const auto& v : onset)
    {
        const auto stats = meanDeviation (v);
        // Dividing by a tiny spread would blow up the noise of a nearly constant band to the size
        // of a real rhythm.
        if (stats.deviation < 0.002)
            continue;
        std::vector<double> curve (frames);
        for (int64_t j = 0; j < F; ++j)
        {
            const auto before = v[static_cast<size_t> (std::max<int64_t> (j - 1, 0))];
            const auto after = v[static_cast<size_t> (std::min (j + 1, F - 1))];
            curve[static_cast<size_t> (j)] = (0.25 * before + 0.5 * v[static_cast<size_t> (j)] + 0.25 * after) / stats.deviation;
        }
        curves.push_back (std::move (curve));
    }
    if (curves.empty())
        return failure ("No reliable tempo found: no repeating rhythmic attacks");

    std::vector<double> O (frames, 0.0);
    for (const auto& curve : curves)
        for (size_t j = 0; j < frames; ++j)
            O[j] += curve[j];
    for (auto& v : O)
        v /= static_cast<double> (curves.size());

    // Attack peaks, at least 90 ms apart.
    std::vector<Peak> peaks;
    {
        const auto stats = meanDeviation (O);
        const auto threshold = stats.mean + 0.7 * stats.deviation;
        const auto minimumGap = 0.09 * f;
        for (int64_t j = 0; j < F; ++j)
        {
            const auto at = O[static_cast<size_t> (j)];
            if (at < threshold)
                continue;
            // Together with the next test this gives a flat top one peak, at its last frame: in 2,
            // 5, 5, 1 the first 5 fails the next test and the second passes both.
            if (j > 0 && O[static_cast<size_t> (j - 1)] > at)
                continue;
            if (j + 1 < F && ! (O[static_cast<size_t> (j + 1)] < at))
                continue;
            double offset = 0.0;
            if (j > 0 && j + 1 < F)
                offset = vertexOffset (O[static_cast<size_t> (j - 1)], at, O[static_cast<size_t> (j + 1)], 1e-12);
            const Peak peak { static_cast<double> (j) + offset, at };
            if (! peaks.empty() && peak.position - peaks.back().position < minimumGap)
            {
                // Of two close attacks the stronger survives, and the gap to the next is then
                // measured from the survivor. On a tie the earlier one stays.
                if (peak.strength > peaks.back().strength)
                    peaks.back() = peak;
                continue;
            }
            peaks.push_back (peak);
        }
    }
    if (peaks.size() < 4)
        return failure ("No reliable tempo found: too few rhythmic attacks");

    // Lags in frames. With f = 100.23 the range runs from 29 up to 133. The limits hold for whole
    // lags, so refinement between frames can still push a tempo slightly past the fastest one.
    const auto Lmin = static_cast<int64_t> (std::floor (60.0 * f / fastestBpm)) + 1;
    // A third of the frames at most, so that a beat length can be seen repeating within the range.
    const auto Lmax = std::min (F / 3, static_cast<int64_t> (60.0 * f / slowestBpm));
    if (! (Lmax > Lmin))
        return failure ("Range too short to establish a repeating tempo");

    // Autocorrelation averaged over the band curves and the onset curve, out
    // to three times the slowest beat so that bar-level repeats can be scored.
    const auto tableSize = 3 * (Lmax + 1);
    // Large enough to read three times the largest candidate lag without a bounds check. Lags too
    // long for the range keep the value 0.
    std::vector<double> A (static_cast<size_t> (tableSize), 0.0);
    {
        // The copy gets its mean removed below while `O` keeps its own values, which the beat
        // scoring reads later.
        curves.push_back (O);
        const auto signalCount = static_cast<double> (curves.size());
        for (auto& y : curves)
        {
            // Onset curves are never negative; without centring, their common offset would
            // correlate at every lag.
            const auto mean = meanDeviation (y).mean;
            for (auto& v : y)
                v -= mean;
            for (int64_t lag = 0; lag < tableSize && lag < F - 2; ++lag)
            {
                if (lag % 16 == 0 && isSet (cancel))
                    return cancelledTempoResult();
                double q = 0.0, e1 = 0.0, e2 = 0.0;
                const auto* later = y.data() + lag;
                const auto* earlier = y.data();
                const auto n = static_cast<size_t> (F - lag);
                for (size_t j = 0; j < n; ++j)
                {
                    q += later[j] * earlier[j];
                    e1 += later[j] * later[j];
                    e2 += earlier[j] * earlier[j];
                }
                // Dividing by the energy of just the overlapping parts keeps values between -1 and
                // 1, so long lags aren't marked down for their shorter overlap.
                if (e1 > 1e-12 && e2 > 1e-12)
                    A[static_cast<size_t> (lag)] += q / std::sqrt (e1 * e2) / signalCount;
            }
        }
    }

    // Candidates: autocorrelation maxima, each with its best beat phase.
    double strongest = 0.0, totalStrength = 0.0;
    for (const auto& peak : peaks)
    {
        strongest = std::max (strongest, peak.strength);
        totalStrength += peak.strength;
    }
    const auto M = std::max (strongest, 1e-12);
    const auto W = std::max (totalStrength, 1e-12);
    const auto alignmentWidth = 0.035 * f;

    const auto sampleO = [&] (double t)
    {
        // Linear interpolation between frames; grid points outside the curve score nothing.
        if (t < 0.0 || t > static_cast<double> (F - 1))
            return 0.0;
        const auto i0 = static_cast<int64_t> (std::floor (t));
        const auto i1 = std::min (i0 + 1, F - 1);
        const auto fraction = t - static_cast<double> (i0);
        return O[static_cast<size_t> (i0)] * (1.0 - fraction) + O[static_cast<size_t> (i1)] * fraction;
    };

    std::vector<TempoCandidate> candidates;
    for (auto lag = Lmin; lag < Lmax; ++lag)
    {
        if (isSet (cancel))
            return cancelledTempoResult();
        const auto at = A[static_cast<size_t> (lag)];
        const auto before = A[static_cast<size_t> (lag - 1)];
        const auto after = A[static_cast<size_t> (lag + 1)];
        // Ties are allowed, so a flat maximum can yield neighbouring candidates; the duplicate
        // test on suggestions merges them.
        if (! (at >= 0.22 && before <= at && after <= at))
            continue;
        // With 0.3, 0.5, 0.4 around lag 50 the offset is 0.17, so the beat is 50.17 frames, about
        // 119.9 BPM at f = 100.23 instead of 120.3.
        const auto lambda = static_cast<double> (lag) + vertexOffset (before, at, after, 1e-10);

        double bestPhase = 0.0, bestScore = -1.0;
        for (size_t index = 0; index < peaks.size(); ++index)
        {
            if (index % 16 == 0 && isSet (cancel))
                return cancelledTempoResult();
            // Every attack is tried as a beat: its position is folded into one beat length, giving
            // the first grid point at or after the range start.
            const auto phi = std::fmod (peaks[index].position, lambda);
            double comb = 0.0;
            int64_t points = 0;
            for (int64_t n = 0;; ++n)
            {
                const auto t = phi + static_cast<double> (n) * lambda;
                if (! (t < static_cast<double> (F)))
                    break;
                comb += sampleO (t) / M;
                ++points;
            }
            comb /= static_cast<double> (std::max<int64_t> (1, points));
            double alignment = 0.0;
            for (const auto& peak : peaks)
            {
                // The remainder is the signed distance to the nearest beat. With a beat of 50
                // frames and phase 10, a peak at 158 is 2 frames early and keeps about 85 percent
                // of its weight.
                const auto distance = std::abs (std::remainder (peak.position - phi, lambda)) / alignmentWidth;
                alignment += peak.strength * std::exp (-0.5 * distance * distance);
            }
            const auto score = comb + 0.4 * alignment / W;
            if (score > bestScore)
            {
                bestScore = score;
                bestPhase = phi;
            }
        }

        const auto bpm = 60.0 * f / lambda;
        // A mild preference for tempos near 115 BPM. It stays between 0.95 and 1, about 0.993 at
        // 57.5 BPM, so it mainly settles near ties.
        const auto logRatio = std::log (bpm / 115.0) / 1.25;
        const auto prior = 0.95 + 0.05 * std::exp (-0.5 * logRatio * logRatio);
        // Weights add up to 1. Lags whose double and triple also repeat gain over those that match
        // just once.
        const auto repeats = 0.65 * at + 0.25 * A[static_cast<size_t> (2 * lag)] + 0.1 * A[static_cast<size_t> (3 * lag)];
        candidates.push_back ({ bpm, bestPhase, prior * (0.55 * repeats + 0.45 * bestScore), at });
    }

    // Stability keeps equal scores in lag order, so the faster tempo comes first and results are
    // repeatable.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const TempoCandidate& a, const TempoCandidate& b) { return a.score > b.score; });
    if (candidates.empty() || candidates.front().score < 0.22)
        return failure ("No reliable tempo found: rhythmic pulse is unclear");

    // Suggestions, each with its downbeat on the steepest rise of power near
    // the first attack that sits on its beat grid.
    TempoDetectionResult result;
    const auto bestScore = candidates.front().score;
    // At 11025 Hz the search reaches 496 samples to either side and compares 33 samples after a
    // point with 33 before it.
    const auto reach = static_cast<int64_t> (0.045 * S);
    const auto half = std::max<int64_t> (1, static_cast<int64_t> (0.003 * S));
    const auto analysedSeconds = static_cast<double> (e - s0) / rate;
    for (const auto& candidate : candidates)
    {
        // Candidates are sorted by score, so the first one too weak ends the search.
        if (result.suggestions.size() >= maximumSuggestions || candidate.score < 0.6 * bestScore)
            break;
        const auto duplicate = std::any_of (result.suggestions.begin(), result.suggestions.end(),
                                            [&] (const TempoSuggestion& s) { return std::abs (s.bpm / candidate.bpm - 1.0) < 0.035; });
        if (duplicate)
            continue;

        const auto beat = 60.0 * f / candidate.bpm;
        auto downbeatFrame = candidate.phase;
        // Peaks are in time order, so the first within 40 ms of the grid is the earliest. If none
        // fits, the bare phase is kept.
        for (const auto& peak : peaks)
        {
            if (std::abs (std::remainder (peak.position - candidate.phase, beat)) < 0.04 * f)
            {
                downbeatFrame = peak.position;
                break;
            }
        }
        const auto q0 = static_cast<int64_t> (std::nearbyint (downbeatFrame / f * S));
        auto downbeatSample = q0;
        int64_t steepest = -1;
        double largestRise = 0.0;
        const auto stop = std::min (q0 + reach, N);
        // The bounds keep both comparison windows inside `p`. If the range end leaves no room, the
        // loop doesn't run and the rounded position stands.
        for (auto i = std::max<int64_t> (0, q0 - reach) + half; i + half < stop; ++i)
        {
            double rise = 0.0;
            for (auto k = i; k < i + half; ++k)
                rise += p[static_cast<size_t> (k)];
            for (auto k = i - half; k < i; ++k)
                rise -= p[static_cast<size_t> (k)];
            if (steepest < 0 || rise > largestRise)
            {
                steepest = i;
                largestRise = rise;
            }
        }
        if (steepest >= 0 && largestRise > 0.0)
            downbeatSample = steepest;

        TempoSuggestion suggestion;
        // Seconds from the start of the asset, not of the range; the clamp keeps the downbeat
        // within the analysed part.
        suggestion.downbeat = static_cast<double> (s0) / rate
                            + std::clamp (static_cast<double> (downbeatSample) / S, 0.0, analysedSeconds);
        suggestion.bpm = std::round (candidate.bpm * 1000.0) / 1000.0;
        result.suggestions.push_back (suggestion);
    }

    if (isSet (cancel))
        return cancelledTempoResult();

    // True when the 60 second limit cut the range, so the user learns that the rest was not
    // analysed.
    result.message = e < s1 ? "Tempo suggestions from the first 60 seconds \u2014 audition before using"
                            : "Tempo suggestions \u2014 audition before using";
    return result;
}

// For example, 4 beats in 88200 samples at 44100 Hz give 4 * 60 * 44100 / 88200 = 120. Nothing is
// returned for non-positive or non-finite input, nor for a result outside 1 to 999.
std::optional<double> bpmFromLength (int64_t length, double sampleRate, double beats)
{
    if (length <= 0 || ! std::isfinite (sampleRate) || ! (sampleRate > 0.0) || ! std::isfinite (beats) || ! (beats > 0.0))
        return std::nullopt;
    const auto bpm = beats * 60.0 * sampleRate / static_cast<double> (length);
    if (! std::isfinite (bpm) || bpm < 1.0 || bpm > 999.0)
        return std::nullopt;
    return bpm;
}
}
