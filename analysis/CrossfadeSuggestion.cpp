#include "analysis/CrossfadeSuggestion.h"

#include "analysis/ScratchMemory.h"
#include "analysis/Simd.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace quillmere
{
namespace
{
/** A tried crossfade, measured only as far as the choices made so far needed:
    first its edges, then the level deviation of more and more blocks around
    the middle of the fade, then the whole fade but its spectrum, and last the
    spectral change, a channel at a time. Until it is complete, `cost` is a floor under its cost,
    formed from what is known with the best values the rest could take. */
struct CrossfadeVariant
{
    enum Stage { edges, someBlocks, rendered, spectralFloor, firstSpectrum, complete };

    CrossfadeSuggestion evaluation;
    double cost = 0.0;
    Stage stage = edges;
    int64_t blocksFrom = 0, blocksTo = 0; // the blocks summed in `deviation`
    double deviation[2] = {};
};

/** Variant order: cost, then fade, then curve. */
bool variantOrder (const CrossfadeVariant& x, const CrossfadeVariant& y)
{
    if (x.cost != y.cost)
        return x.cost < y.cost;
    if (x.evaluation.settings.fade != y.evaluation.settings.fade)
        return x.evaluation.settings.fade < y.evaluation.settings.fade;
    return x.evaluation.settings.curve < y.evaluation.settings.curve;
}

bool isSet (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

/** The variants tried for one loop, each (length, curve) at most once. */
class VariantSearch
{
public:
    VariantSearch (const velmorance::AudioAsset& a, int64_t loopStart, int64_t loopEnd, int64_t longest,
                   const std::atomic<bool>* flag)
        : asset (a), start (loopStart), end (loopEnd), maxLen (longest), cancel (flag), evaluator (a, loopStart, loopEnd)
    {
        // About as many as a search tries; growing leaves fresh memory behind.
        variants.reserve (192);
    }


    double costOf (const CrossfadeSuggestion& r) const
    {
        const auto length = static_cast<double> (r.settings.fade);
        return (1.0 - r.quality) + r.curvatureExcess + 4.0 * std::max (0.0, r.peak - 1.0)
             + 0.08 * length / asset.sampleRate + 0.08 * length / static_cast<double> (end - start);
    }

    CrossfadeSuggestion evaluate (const CrossfadeSettings& settings) { return evaluator.evaluate (settings); }

    /** addCrossfadeVariant for both curves of one length. */
    void addBothCurves (int64_t length)
    {
        for (const int32_t curve : { 0, 1 })
        {
            if (length <= 1 || length > maxLen || isSet (cancel) || ! tried.insert ({ length, curve }).second)
                continue;
            CrossfadeVariant variant;
            evaluator.measureEdges ({ length, curve, 1 }, variant.evaluation);
            variant.cost = floorOf (variant.evaluation);
            variants.push_back (variant);
        }
    }

    /** The first variant in variant order among those that `admits`, measuring
        variants further until the first one is complete; -1 when none is
        admitted. A floor that ties with a complete cost sorts by fade and curve
        as the cost would, and the cost can only be higher, so the order is
        exact. */
    template <typename Admits>
    int first (Admits admits)
    {
        admitted.clear();
        for (size_t i = 0; i < variants.size(); ++i)
            if (admits (variants[i]))
                admitted.push_back (i);
        for (;;)
        {
            int best = -1;
            for (const auto i : admitted)
                if (best < 0 || variantOrder (variants[i], variants[static_cast<size_t> (best)]))
                    best = static_cast<int> (i);
            if (best < 0 || variants[static_cast<size_t> (best)].stage == CrossfadeVariant::complete)
                return best;
            measureFurther (variants[static_cast<size_t> (best)]);
        }
    }

    scratch::Vector<CrossfadeVariant> variants;

private:
    const velmorance::AudioAsset& asset;
    int64_t start, end, maxLen;

    /** A floor under the cost of a partly measured evaluation; the margin
        keeps it one whatever the rounding. */
    double floorOf (const CrossfadeSuggestion& partial) const
    {
        auto r = partial;
        r.quality = detail::CrossfadeEvaluator::qualityOf (r);
        return costOf (r) - 1e-9;
    }

    void measureFurther (CrossfadeVariant& v)
    {
        const auto settings = v.evaluation.settings; // a copy: the evaluation is measured anew below
        // The spectral change is the largest of the channels'. How far the
        // two sides of the first channel differ gives a floor under it; its
        // own change often lifts the floor above the variants that matter.
        if (v.stage == CrossfadeVariant::rendered)
        {
            auto partial = v.evaluation;
            partial.spectralChange = evaluator.spectralChangeFloor (settings, 0);
            v.cost = floorOf (partial);
            v.stage = CrossfadeVariant::spectralFloor;
            return;
        }
        if (v.stage == CrossfadeVariant::spectralFloor && asset.numChannels() == 2)
        {
            evaluator.addSpectralChange (v.evaluation, 0, 1);
            v.cost = floorOf (v.evaluation);
            v.stage = CrossfadeVariant::firstSpectrum;
            return;
        }
        if (v.stage == CrossfadeVariant::spectralFloor || v.stage == CrossfadeVariant::firstSpectrum)
        {
            evaluator.addSpectralChange (v.evaluation, v.stage == CrossfadeVariant::spectralFloor ? 0 : 1, asset.numChannels());
            v.cost = costOf (v.evaluation);
            v.stage = CrossfadeVariant::complete;
            return;
        }
        // The deviation of a mismatched fade is largest in its middle, so a
        // few blocks there often lift the floor above the variants that
        // matter; 1, then 4, 16, ... blocks while they are under half of all.
        // Whether the middle strays at all is known beforehand from how alike
        // the two sides are: alike sides swell under the equal-power law and
        // keep their level under the linear one, unrelated sides the reverse.
        const auto blocks = evaluator.blockCount (settings.fade);
        const auto taken = v.blocksTo - v.blocksFrom;
        const auto wanted = taken == 0 ? 1 : 4 * taken;
        if (2 * wanted > blocks || (taken == 0 && ! middleStrays (settings)))
        {
            // The evaluation holds the edges measured when the variant was added.
            evaluator.measureBeforeSpectrum (&settings, 1, &v.evaluation, true);
            v.cost = floorOf (v.evaluation);
            v.stage = CrossfadeVariant::rendered;
            return;
        }
        const auto from = (blocks - wanted) / 2, to = from + wanted;
        evaluator.addBlockDeviations (settings, from, v.blocksFrom == v.blocksTo ? to : v.blocksFrom, v.deviation);
        if (v.blocksFrom != v.blocksTo)
            evaluator.addBlockDeviations (settings, v.blocksTo, to, v.deviation);
        v.blocksFrom = from;
        v.blocksTo = to;
        auto partial = v.evaluation;
        partial.levelDeviation = std::max (v.deviation[0], v.deviation[1]) / static_cast<double> (blocks);
        v.cost = floorOf (partial);
        v.stage = CrossfadeVariant::someBlocks;
    }

    /** Whether the middle of a fade likely strays from the expected level by
        more than a tenth, from the correlation of its two sides (the measure
        of the similarity scan). Only the amount of work depends on it. */
    bool middleStrays (const CrossfadeSettings& settings) const
    {
        const auto h = settings.fade;
        double correlation = 1.0;
        for (int c = 0; c < asset.numChannels(); ++c)
        {
            const auto* x = asset.channels[static_cast<size_t> (c)].data();
            double difference = 0.0, energy = 0.0;
            for (int64_t k = 0; k < 48; ++k)
            {
                const auto t = (k * (h - 1)) / 47;
                const auto tail = static_cast<double> (x[end - h + t]), incoming = static_cast<double> (x[start - h + t]);
                difference += (tail - incoming) * (tail - incoming);
                energy += tail * tail + incoming * incoming;
            }
            correlation = std::min (correlation, 1.0 - difference / (1e-12 + energy));
        }
        const auto ratio = std::max (0.0, settings.curve == 1 ? 1.0 + correlation : 0.5 * (1.0 + correlation));
        return std::abs (std::sqrt (ratio) - 1.0) > 0.1;
    }

    const std::atomic<bool>* cancel;
    detail::CrossfadeEvaluator evaluator;
    scratch::Vector<size_t> admitted;
    scratch::Set<std::pair<int64_t, int32_t>> tried;
};
}

namespace
{
bool validLoop (const velmorance::AudioAsset& asset, int64_t a, int64_t e)
{
    const auto rate = asset.sampleRate;
    return std::isfinite (rate) && rate > 0.0 && a >= 0 && a < e && e <= asset.frameCount()
        && asset.numChannels() >= 1 && asset.numChannels() <= 2;
}

int64_t longestSustainFade (double rate, int64_t a, int64_t e)
{
    return std::min ({ static_cast<int64_t> (std::llround (0.5 * rate)), a, e - a });
}

/** The answer as it stands after the bare seam, and whether it is final. */
bool bareSeamAnswer (const CrossfadeSuggestion& dry, int64_t maxLen, CrossfadeSuggestion& answer)
{
    answer = dry;
    answer.dryQuality = dry.quality;
    answer.variantsCompared = 1;
    if (dry.jump < 1e-5 && dry.slopeChange < 1e-4)
    {
        answer.noDiscontinuity = true;
        return true;
    }
    return maxLen < 2;
}
}

namespace detail
{
bool crossfadeBeatsBareSeam (double bareCost, double fadeCost) noexcept
{
    return bareCost - fadeCost >= std::max (0.05 * bareCost, 0.002);
}

bool settledByBareSeam (const velmorance::AudioAsset& asset, int64_t a, int64_t e, CrossfadeSuggestion& answer)
{
    if (! validLoop (asset, a, e))
    {
        answer = {};
        return true;
    }
    const auto maxLen = longestSustainFade (asset.sampleRate, a, e);
    CrossfadeEvaluator evaluator (asset, a, e);
    return bareSeamAnswer (evaluator.evaluate ({ 0, 0, 1 }), maxLen, answer);
}
}

namespace
{
typedef double Lanes __attribute__ ((vector_size (32)));
typedef int64_t Integers __attribute__ ((vector_size (32))); // also the result of comparing Lanes

/** The similarity of `count` (1 to 4) fade lengths h: over the channels, the
    largest share that the difference between the tail [e - h, e) and the
    audio [a - h, a) it would be replaced by takes of their energy, sampled at
    48 positions. The lengths are the lanes of one vector, each lane with the
    operations and the order of additions of its own sums. Every position read
    lies inside the recording: h <= a and e <= its length. */
[[gnu::always_inline]] inline
void similarities (const velmorance::AudioAsset& asset, int64_t a, int64_t e, const int64_t* lengths, int count,
                   double* value)
{
    // Lanes past `count` repeat the first length; their results are dropped.
    int64_t h[4];
    for (int l = 0; l < 4; ++l)
        h[l] = lengths[l < count ? l : 0];
    // The offset t - h of each sampled position t = (k (h - 1)) / 47 from e
    // (and a). With h - 1 = 47 q + r, t grows by q at each k and by one more
    // whenever the remainders k r mod 47 wrap.
    const Integers length = { h[0], h[1], h[2], h[3] };
    const auto q = (length - 1) / 47, r = (length - 1) % 47;
    Integers t = {}, remainder = {};
    Integers offset[48];
    for (int k = 0; k < 48; ++k)
    {
        offset[k] = t - length;
        remainder += r;
        const Integers wraps = remainder >= 47; // -1 where it wraps
        t += q - wraps;
        remainder -= wraps & 47;
    }

    // The channels (one or two) side by side, each with its own sums.
    const auto channels = std::min (asset.numChannels(), 2);
    const float* tailEnd[2] = {};
    const float* incomingEnd[2] = {};
    for (int c = 0; c < channels; ++c)
    {
        const auto* x = asset.channels[static_cast<size_t> (c)].data();
        tailEnd[c] = x + e;
        incomingEnd[c] = x + a;
    }
    Lanes difference[2] = {}, energy[2] = {};
    for (int k = 0; k < 48; ++k)
    {
        // Loaded one by one: a gathering load is slower on some processors.
        const int64_t o[4] = { offset[k][0], offset[k][1], offset[k][2], offset[k][3] };
        for (int c = 0; c < channels; ++c)
        {
            const auto* x = tailEnd[c];
            const auto* y = incomingEnd[c];
            const Lanes tail = { double (x[o[0]]), double (x[o[1]]), double (x[o[2]]), double (x[o[3]]) };
            const Lanes incoming = { double (y[o[0]]), double (y[o[1]]), double (y[o[2]]), double (y[o[3]]) };
            difference[c] += (tail - incoming) * (tail - incoming);
            energy[c] += tail * tail + incoming * incoming;
        }
    }
    Lanes largest = {};
    for (int c = 0; c < channels; ++c)
    {
        const auto share = difference[c] / (1e-12 + energy[c]);
        // std::max (largest, share) lane by lane: the first unless it is less.
        const Integers less = largest < share;
        largest = less ? share : largest;
    }
    for (int l = 0; l < count; ++l)
        value[l] = largest[l];
}
}

CrossfadeSuggestion suggestCrossfade (const velmorance::AudioAsset& asset, int64_t a, int64_t e,
                                      const std::atomic<bool>* cancel)
{
    const scratch::Scope scratchScope; // the variants' buffers; see findLoops
    if (! validLoop (asset, a, e))
        return {};

    const auto rate = asset.sampleRate;
    const auto maxLen = longestSustainFade (rate, a, e);
    VariantSearch search (asset, a, e, maxLen, cancel);

    const CrossfadeSettings bare { 0, 0, 1 };
    const auto dry = search.evaluate (bare);
    CrossfadeSuggestion answer;
    if (bareSeamAnswer (dry, maxLen, answer) || isSet (cancel))
        return answer;

    // These lengths are the same for every loop with room for the longest fade.
    for (auto length = std::max (2.0, 0.0005 * rate); length < static_cast<double> (maxLen); length *= 1.6)
        search.addBothCurves (std::llround (length));
    search.addBothCurves (maxLen);

    const auto step = std::max<int64_t> (1, std::llround (0.0005 * rate));

    // A cheap look at many lengths: how much the tail that a fade of length h
    // would remove differs from the audio that would replace it.
    // Four lengths are compared side by side, each with its own sums in order.
    // Sized once: a growing vector leaves fresh memory behind at every step,
    // and a first touch of fresh memory is dear.
    scratch::Vector<std::pair<double, int64_t>> similarity;
    similarity.reserve (static_cast<size_t> (std::max<int64_t> (0, (maxLen - 2) / step + 1)));
    for (int64_t first = 2; first <= maxLen; first += 4 * step)
    {
        int64_t lengths[4];
        int count = 0;
        for (auto h = first; h <= maxLen && count < 4; h += step)
        {
            if (isSet (cancel))
                return answer;
            lengths[count++] = h;
        }
        double value[4] = {};
        simd::run<&similarities> (asset, a, e, lengths, count, value);
        for (int l = 0; l < count; ++l)
            similarity.emplace_back (value[l], lengths[l]);
    }
    // Walked from the most similar on; only the first few are ever reached,
    // so they come off a heap instead of a sorted list.
    const auto later = [] (const std::pair<double, int64_t>& x, const std::pair<double, int64_t>& y) { return y < x; };
    std::make_heap (similarity.begin(), similarity.end(), later);
    scratch::Vector<int64_t> promising;
    for (auto remaining = similarity.end(); remaining != similarity.begin(); --remaining)
    {
        if (promising.size() >= 4)
            break;
        std::pop_heap (similarity.begin(), remaining, later);
        const auto h = (remaining - 1)->second;
        const auto near = std::any_of (promising.begin(), promising.end(),
                                       [&] (int64_t taken) { return std::abs (h - taken) < 4 * step; });
        if (! near)
            promising.push_back (h);
    }
    for (const auto h : promising)
        search.addBothCurves (h);

    scratch::Vector<int64_t> centres;
    while (centres.size() < 3)
    {
        const auto next = search.first ([&] (const CrossfadeVariant& variant)
        {
            const auto length = variant.evaluation.settings.fade;
            return std::none_of (centres.begin(), centres.end(),
                                 [&] (int64_t taken) { return std::abs (length - taken) < 2 * step; });
        });
        if (next < 0)
            break;
        centres.push_back (search.variants[static_cast<size_t> (next)].evaluation.settings.fade);
    }

    for (auto centre : centres)
    {
        for (auto v = step;; v = std::max<int64_t> (1, v / 4))
        {
            for (int64_t k = -2; k <= 2; ++k)
                search.addBothCurves (centre + k * v);
            const auto best = search.first ([&] (const CrossfadeVariant& variant)
            {
                return std::abs (variant.evaluation.settings.fade - centre) <= 2 * v;
            });
            if (best >= 0)
                centre = search.variants[static_cast<size_t> (best)].evaluation.settings.fade;
            if (v == 1)
                break;
        }
    }

    if (isSet (cancel))
        return answer;

    answer.variantsCompared = static_cast<int32_t> (search.variants.size() + 1);
    if (search.variants.empty())
        return answer;
    const auto& best = search.variants[static_cast<size_t> (search.first ([] (const CrossfadeVariant&) { return true; }))];
    if (detail::crossfadeBeatsBareSeam (search.costOf (dry), best.cost))
    {
        const auto compared = answer.variantsCompared;
        answer = best.evaluation;
        answer.dryQuality = dry.quality;
        answer.variantsCompared = compared;
        answer.noDiscontinuity = false;
    }
    return answer;
}
}
