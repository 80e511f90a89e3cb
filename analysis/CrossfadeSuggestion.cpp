#include "analysis/CrossfadeSuggestion.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace quillmere
{
namespace
{
struct CrossfadeVariant
{
    CrossfadeSuggestion evaluation;
    double cost = 0.0;
};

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
    }

    double costOf (const CrossfadeSuggestion& r) const
    {
        const auto length = static_cast<double> (r.settings.fade);
        return (1.0 - r.quality) + r.curvatureExcess + 4.0 * std::max (0.0, r.peak - 1.0)
             + 0.08 * length / asset.sampleRate + 0.08 * length / static_cast<double> (end - start);
    }

    CrossfadeSuggestion evaluate (const CrossfadeSettings& settings) { return evaluator.evaluate (settings); }

    void addCrossfadeVariant (int64_t length, int32_t curve)
    {
        if (length <= 1 || length > maxLen || isSet (cancel) || ! tried.insert ({ length, curve }).second)
            return;
        auto evaluation = evaluator.evaluate ({ length, curve, 1 });
        const auto cost = costOf (evaluation);
        variants.push_back ({ evaluation, cost });
    }

    void addBothCurves (int64_t length)
    {
        addCrossfadeVariant (length, 0);
        addCrossfadeVariant (length, 1);
    }

    std::vector<CrossfadeVariant> variants;

private:
    const velmorance::AudioAsset& asset;
    int64_t start, end, maxLen;
    const std::atomic<bool>* cancel;
    detail::CrossfadeEvaluator evaluator;
    std::set<std::pair<int64_t, int32_t>> tried;
};
}

CrossfadeSuggestion suggestCrossfade (const velmorance::AudioAsset& asset, int64_t a, int64_t e,
                                      const std::atomic<bool>* cancel)
{
    const auto rate = asset.sampleRate;
    if (! std::isfinite (rate) || ! (rate > 0.0) || a < 0 || a >= e || e > asset.frameCount()
        || asset.numChannels() < 1 || asset.numChannels() > 2)
        return {};

    const auto maxLen = std::min ({ static_cast<int64_t> (std::llround (0.5 * rate)), a, e - a });
    VariantSearch search (asset, a, e, maxLen, cancel);

    const CrossfadeSettings bare { 0, 0, 1 };
    const auto dry = search.evaluate (bare);
    auto answer = dry;
    answer.dryQuality = dry.quality;
    answer.variantsCompared = 1;

    if (dry.jump < 1e-5 && dry.slopeChange < 1e-4)
    {
        answer.noDiscontinuity = true;
        return answer;
    }
    if (isSet (cancel) || maxLen < 2)
        return answer;

    for (auto length = std::max (2.0, 0.0005 * rate); length < static_cast<double> (maxLen); length *= 1.6)
        search.addBothCurves (std::llround (length));
    search.addBothCurves (maxLen);

    const auto step = std::max<int64_t> (1, std::llround (0.0005 * rate));

    // A cheap look at many lengths: how much the tail that a fade of length h
    // would remove differs from the audio that would replace it.
    std::vector<std::pair<double, int64_t>> similarity;
    for (int64_t h = 2; h <= maxLen; h += step)
    {
        if (isSet (cancel))
            return answer;
        double value = 0.0;
        for (int c = 0; c < asset.numChannels(); ++c)
        {
            double difference = 0.0, energy = 0.0;
            for (int64_t k = 0; k < 48; ++k)
            {
                const auto t = (k * (h - 1)) / 47;
                const auto tail = static_cast<double> (asset.sampleAt (c, e - h + t));
                const auto incoming = static_cast<double> (asset.sampleAt (c, a - h + t));
                difference += (tail - incoming) * (tail - incoming);
                energy += tail * tail + incoming * incoming;
            }
            value = std::max (value, difference / (1e-12 + energy));
        }
        similarity.emplace_back (value, h);
    }
    std::sort (similarity.begin(), similarity.end());
    std::vector<int64_t> promising;
    for (const auto& candidate : similarity)
    {
        if (promising.size() >= 4)
            break;
        // A named copy: C++17 lambdas cannot capture a structured binding.
        const auto h = candidate.second;
        const auto near = std::any_of (promising.begin(), promising.end(),
                                       [&] (int64_t taken) { return std::abs (h - taken) < 4 * step; });
        if (! near)
            promising.push_back (h);
    }
    for (const auto h : promising)
        search.addBothCurves (h);

    auto sorted = search.variants;
    std::sort (sorted.begin(), sorted.end(), variantOrder);
    std::vector<int64_t> centres;
    for (const auto& variant : sorted)
    {
        if (centres.size() >= 3)
            break;
        const auto length = variant.evaluation.settings.fade;
        const auto near = std::any_of (centres.begin(), centres.end(),
                                       [&] (int64_t taken) { return std::abs (length - taken) < 2 * step; });
        if (! near)
            centres.push_back (length);
    }

    for (auto centre : centres)
    {
        for (auto v = step;; v = std::max<int64_t> (1, v / 4))
        {
            for (int64_t k = -2; k <= 2; ++k)
                search.addBothCurves (centre + k * v);
            const CrossfadeVariant* best = nullptr;
            for (const auto& variant : search.variants)
                if (std::abs (variant.evaluation.settings.fade - centre) <= 2 * v
                    && (best == nullptr || variantOrder (variant, *best)))
                    best = &variant;
            if (best != nullptr)
                centre = best->evaluation.settings.fade;
            if (v == 1)
                break;
        }
    }

    if (isSet (cancel))
        return answer;

    answer.variantsCompared = static_cast<int32_t> (search.variants.size() + 1);
    if (search.variants.empty())
        return answer;
    const auto& best = *std::min_element (search.variants.begin(), search.variants.end(), variantOrder);
    const auto baseCost = search.costOf (dry);
    if (baseCost - best.cost >= std::max (0.05 * baseCost, 0.002))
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
