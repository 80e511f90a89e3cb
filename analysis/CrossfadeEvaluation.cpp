#include "analysis/CrossfadeEvaluation.h"

#include "core/CrossfadeRules.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
struct Channel
{
    const float* data = nullptr;
    int64_t size = 0;

    float at (int64_t i) const noexcept { return i >= 0 && i < size ? data[i] : 0.0f; }
    double operator() (int64_t i) const noexcept { return static_cast<double> (at (i)); }
};

Channel channelOf (const velmorance::AudioAsset& asset, int c)
{
    if (c < 0 || c >= asset.numChannels())
        return {};
    const auto& v = asset.channels[static_cast<size_t> (c)];
    return { v.data(), static_cast<int64_t> (v.size()) };
}

int64_t longestFade (int64_t a, int64_t e, int32_t method)
{
    return method == 1 ? std::min (e - a, a) : (e - a) / 2;
}

bool validRequest (const velmorance::AudioAsset& asset, int64_t a, int64_t e, const CrossfadeSettings& s)
{
    const auto rate = asset.sampleRate;
    return std::isfinite (rate) && rate > 0.0 && a >= 0 && a < e && e <= asset.frameCount()
        && asset.numChannels() >= 1 && asset.numChannels() <= 2
        && s.fade >= 0 && s.fade <= longestFade (a, e, s.method);
}

int64_t contextWidth (double rate, int64_t a, int64_t e)
{
    return std::min (std::max<int64_t> (16, static_cast<int64_t> (0.01 * rate)), e - a);
}

// One mixed sample exactly as AudioAsset::crossfadedSample forms it.
float mix (float source, float tail, double fadeIn, double fadeOut)
{
    return static_cast<float> (static_cast<double> (source) * fadeIn + static_cast<double> (tail) * fadeOut);
}
}

float readCrossfadedSample (const velmorance::AudioAsset& asset, int32_t channel, int64_t loopStart,
                            int64_t loopEnd, const CrossfadeSettings& settings, int64_t i)
{
    const auto h = settings.fade;
    const auto fadeStart = loopEnd - h;
    const auto source = settings.method == 1 ? loopStart - h : loopStart;
    if (i < 0 || h <= 0)
        return asset.sampleAt (channel, fadeStart + i);
    if (i >= h)
        return asset.sampleAt (channel, source + i);
    const auto [fadeOut, fadeIn] = crossfadeGains (static_cast<double> (i) / static_cast<double> (h), settings.curve);
    return mix (asset.sampleAt (channel, source + i), asset.sampleAt (channel, fadeStart + i), fadeIn, fadeOut);
}

double featureDistance (const FrameFeatures& a, const FrameFeatures& b)
{
    double sum = 0.0;
    for (size_t j = 0; j < 16; ++j)
        sum += (a.bands[j] - b.bands[j]) * (a.bands[j] - b.bands[j]);
    return std::min (1.0, 0.5 * sum);
}

CrossfadeSuggestion evaluateCrossfade (const velmorance::AudioAsset& asset, int64_t loopStart,
                                       int64_t loopEnd, const CrossfadeSettings& settings)
{
    if (! validRequest (asset, loopStart, loopEnd, settings))
    {
        CrossfadeSuggestion invalid;
        invalid.settings = settings;
        return invalid;
    }
    detail::CrossfadeEvaluator evaluator (asset, loopStart, loopEnd);
    return evaluator.evaluate (settings);
}

namespace detail
{
CrossfadeEvaluator::CrossfadeEvaluator (const velmorance::AudioAsset& source, int64_t loopStart, int64_t loopEnd)
    : asset (source), a (loopStart), e (loopEnd)
{
    rendered.sampleRate = asset.sampleRate;
    rendered.channels.resize (static_cast<size_t> (std::max (asset.numChannels(), 0)));
}

CrossfadeSuggestion CrossfadeEvaluator::bareSeam (const CrossfadeSettings& settings) const
{
    CrossfadeSuggestion r;
    r.settings = settings;
    const auto w = contextWidth (asset.sampleRate, a, e);

    for (int c = 0; c < asset.numChannels(); ++c)
    {
        const auto x = channelOf (asset, c);
        double energy = 0.0, curvature = 0.0;
        for (int64_t t = 0; t < w; ++t)
        {
            const auto s = x (a + t), end = x (e - 1 - t);
            energy += s * s + end * end;
            r.peak = std::max ({ r.peak, std::abs (s), std::abs (end) });
            if (t >= 2)
            {
                const auto ks = std::abs (x (a + t) - 2.0 * x (a + t - 1) + x (a + t - 2));
                const auto ke = std::abs (x (e - 1 - t) - 2.0 * x (e - t) + x (e - t + 1));
                curvature = std::max ({ curvature, ks, ke });
            }
        }
        const auto mean = energy / static_cast<double> (2 * w);

        const float wrap = x.at (a) - x.at (e - 1);
        const float incoming = e - a > 1 ? x.at (e - 1) - x.at (e - 2) : 0.0f;
        const float outgoing = e - a > 1 ? x.at (a + 1) - x.at (a) : 0.0f;
        const auto j = static_cast<double> (wrap), ein = static_cast<double> (incoming), sout = static_cast<double> (outgoing);
        const auto d1 = std::max (0.0, std::abs (j - ein) - 1.1 * curvature);
        const auto d2 = std::max (0.0, std::abs (sout - j) - 1.1 * curvature);
        const auto bend = std::max (0.0, std::abs (ein - sout) - 2.2 * curvature);
        r.jump = std::max (r.jump, std::min (1.0, (d1 * d1 + d2 * d2) / (2.0 * mean + 1e-12)));
        r.slopeChange = std::max (r.slopeChange, std::min (1.0, bend * bend / (mean + 1e-12)));
    }
    r.quality = std::exp (-4.0 * (0.3 * r.jump + 0.1 * r.slopeChange));
    return r;
}

const CrossfadeEvaluator::SourceFrames& CrossfadeEvaluator::sourceFrames (int64_t h, int64_t src)
{
    if (frames.fade != h || frames.source != src)
    {
        const auto ms = std::min (static_cast<double> (h) * 1000.0 / asset.sampleRate, 100.0);
        for (int c = 0; c < std::min (asset.numChannels(), 2); ++c)
        {
            frames.tail[c] = frameFeatures (asset, c, e - h / 2, ms);
            frames.incoming[c] = frameFeatures (asset, c, src + h / 2, ms);
        }
        frames.fade = h;
        frames.source = src;
    }
    return frames;
}

CrossfadeSuggestion CrossfadeEvaluator::evaluate (const CrossfadeSettings& settings)
{
    if (! validRequest (asset, a, e, settings))
    {
        CrossfadeSuggestion invalid;
        invalid.settings = settings;
        return invalid;
    }
    const auto h = settings.fade;
    if (h == 0)
        return bareSeam (settings);

    CrossfadeSuggestion r;
    r.settings = settings;
    const auto w = contextWidth (asset.sampleRate, a, e);
    const auto src = settings.method == 1 ? a - h : a;
    const auto fadeStart = e - h;
    const auto channels = asset.numChannels();

    fadeIn.resize (static_cast<size_t> (h));
    fadeOut.resize (static_cast<size_t> (h));
    for (int64_t i = 0; i < h; ++i)
    {
        const auto [out, in] = crossfadeGains (static_cast<double> (i) / static_cast<double> (h), settings.curve);
        fadeOut[static_cast<size_t> (i)] = out;
        fadeIn[static_cast<size_t> (i)] = in;
    }

    const auto& sources = sourceFrames (h, src);
    const auto ms = std::min (static_cast<double> (h) * 1000.0 / asset.sampleRate, 100.0);
    const auto blockCount = (h + w - 1) / w;
    double outputEnergy[2] = {}, expectedEnergy[2] = {};

    for (int c = 0; c < channels; ++c)
    {
        const auto x = channelOf (asset, c);
        auto& buffer = rendered.channels[static_cast<size_t> (c)];
        buffer.resize (static_cast<size_t> (h + 2 * w));
        for (int64_t t = -w; t < 0; ++t)
            buffer[static_cast<size_t> (t + w)] = x.at (fadeStart + t);
        for (int64_t t = 0; t < h; ++t)
            buffer[static_cast<size_t> (t + w)] = mix (x.at (src + t), x.at (fadeStart + t),
                                                       fadeIn[static_cast<size_t> (t)], fadeOut[static_cast<size_t> (t)]);
        for (int64_t t = h; t < h + w; ++t)
            buffer[static_cast<size_t> (t + w)] = x.at (src + t);

        const auto out = [&] (int64_t t)
        {
            if (t >= -w && t < h + w)
                return static_cast<double> (buffer[static_cast<size_t> (t + w)]);
            return static_cast<double> (readCrossfadedSample (asset, c, a, e, settings, t));
        };

        double context = 0.0;
        for (auto k = -w; k < w; ++k)
            context += x (a + k) * x (a + k) + x (e + k) * x (e + k);
        context /= static_cast<double> (2 * w);

        double deviation = 0.0, outSlope = 0.0, expectedSlope = 0.0, outTotal = 0.0, expectedTotal = 0.0;
        const auto fadeLength = static_cast<double> (h);
        for (int64_t blockStart = 0; blockStart < h; blockStart += w)
        {
            const auto blockEnd = std::min (blockStart + w, h);
            double blockExpected = 0.0, blockOutput = 0.0;
            for (auto t = blockStart; t < blockEnd; ++t)
            {
                const auto p = static_cast<double> (t) / fadeLength;
                const auto s = x (src + t), tail = x (fadeStart + t);
                const auto sPrev = x (src + t - 1), tailPrev = x (fadeStart + t - 1);
                const auto o = static_cast<double> (buffer[static_cast<size_t> (t + w)]);
                const auto oPrev = static_cast<double> (buffer[static_cast<size_t> (t + w - 1)]);
                const auto expected = p * s * s + (1.0 - p) * tail * tail;
                blockExpected += expected;
                blockOutput += o * o;
                r.peak = std::max (r.peak, std::abs (o));
                outSlope += (o - oPrev) * (o - oPrev);
                expectedSlope += p * (s - sPrev) * (s - sPrev) + (1.0 - p) * (tail - tailPrev) * (tail - tailPrev);
            }
            if (blockExpected > 1e-16)
                deviation += std::min (1.0, std::abs (std::sqrt (blockOutput / blockExpected) - 1.0));
            outTotal += blockOutput;
            expectedTotal += blockExpected;
        }
        outputEnergy[c] = outTotal;
        expectedEnergy[c] = expectedTotal;
        r.levelDeviation = std::max (r.levelDeviation, deviation / static_cast<double> (blockCount));
        r.slopeChange = std::max (r.slopeChange, std::min (1.0, std::abs (outSlope - expectedSlope)
                                                                    / (expectedSlope + expectedTotal + 1e-12)));

        const auto stepIn = out (0) - x (fadeStart);
        const auto stepAcross = (out (h) - out (h - 1)) - (x (src + h) - x (src + h - 1));
        r.jump = std::max (r.jump, std::min (1.0, (stepIn * stepIn + stepAcross * stepAcross) / (context + 1e-12)));

        const auto scale = std::sqrt (context + 1e-12);
        for (const auto q : { int64_t (0), int64_t (1), h - 1, h })
        {
            const auto renderedBend = std::abs (out (q + 1) - 2.0 * out (q) + out (q - 1));
            const auto incomingBend = std::abs (x (src + q + 1) - 2.0 * x (src + q) + x (src + q - 1));
            const auto tailBend = std::abs (x (fadeStart + q + 1) - 2.0 * x (fadeStart + q) + x (fadeStart + q - 1));
            const auto excess = std::max (0.0, renderedBend - 1.1 * std::max (incomingBend, tailBend)) / scale;
            r.curvatureExcess = std::max (r.curvatureExcess, excess);
        }

        const auto mixed = frameFeatures (rendered, c, w + h / 2, ms);
        const auto change = 0.5 * (featureDistance (mixed, sources.incoming[c]) + featureDistance (mixed, sources.tail[c]));
        r.spectralChange = std::max (r.spectralChange, change);
    }

    if (channels == 2)
        r.balanceShift = std::abs (outputEnergy[0] / (outputEnergy[0] + outputEnergy[1] + 1e-20)
                                   - expectedEnergy[0] / (expectedEnergy[0] + expectedEnergy[1] + 1e-20));

    r.quality = std::exp (-4.0 * (0.35 * r.levelDeviation + 0.3 * r.jump + 0.15 * r.spectralChange
                                  + 0.1 * r.slopeChange + 0.1 * r.balanceShift));
    return r;
}
}
}
