#include "analysis/SeamQuality.h"

#include "analysis/SquareSums.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace quillmere
{
namespace
{
constexpr double twoPi = 2.0 * M_PI;

// The tables below hold values that every call would otherwise compute again
// with the very same expressions; they change nothing but the time taken.
// Each thread keeps its own, so nothing is shared or locked.

const std::vector<double>& hannTable (int64_t blockCount)
{
    thread_local std::map<int64_t, std::vector<double>> tables;
    auto& table = tables[blockCount];
    if (table.empty())
    {
        table.resize (static_cast<size_t> (blockCount));
        const auto denominator = static_cast<double> (std::max<int64_t> (blockCount - 1, 1));
        for (int64_t i = 0; i < blockCount; ++i)
            table[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i) / denominator);
    }
    return table;
}

struct BinTable
{
    std::vector<double> frequency;
    std::vector<int> band;
};

const BinTable& binTable (double rate, int64_t fftSize, int64_t decimation)
{
    thread_local std::map<std::tuple<double, int64_t, int64_t>, BinTable> tables;
    if (tables.size() > 512)
        tables.clear();
    auto& table = tables[{ rate, fftSize, decimation }];
    if (table.frequency.empty())
    {
        const auto half = fftSize / 2;
        table.frequency.resize (static_cast<size_t> (half + 1));
        table.band.resize (static_cast<size_t> (half + 1));
        for (int64_t k = 1; k <= half; ++k)
        {
            const auto f = static_cast<double> (k) * rate / static_cast<double> (fftSize * decimation);
            const auto band = static_cast<int> (1.6 * std::log2 (std::max (f, 20.0) / 20.0));
            table.frequency[static_cast<size_t> (k)] = f;
            table.band[static_cast<size_t> (k)] = std::min (band, 15);
        }
    }
    return table;
}

// The twiddle factors of one block length follow the multiplicative recurrence
// w(0) = 1, w(j + 1) = w(j) * (cos theta + i sin theta), the same for every block.
const std::vector<std::complex<double>>& twiddles (size_t blockLength)
{
    thread_local std::map<size_t, std::vector<std::complex<double>>> tables;
    auto& table = tables[blockLength];
    if (table.empty())
    {
        const auto theta = -twoPi / static_cast<double> (blockLength);
        const auto stepRe = std::cos (theta), stepIm = std::sin (theta);
        double wRe = 1.0, wIm = 0.0;
        table.resize (blockLength / 2);
        for (size_t j = 0; j < blockLength / 2; ++j)
        {
            table[j] = { wRe, wIm };
            const auto re = wRe * stepRe - wIm * stepIm;
            const auto im = wRe * stepIm + wIm * stepRe;
            wRe = re;
            wIm = im;
        }
    }
    return table;
}

void transform (std::complex<double>* data, size_t n)
{
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    auto* values = reinterpret_cast<double*> (data);
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto& w = twiddles (length);
        const auto half = length / 2;
        for (size_t start = 0; start < n; start += length)
        {
            for (size_t j = 0; j < half; ++j)
            {
                auto* u = values + 2 * (start + j);
                auto* v = values + 2 * (start + j + half);
                const auto wr = w[j].real(), wi = w[j].imag();
                const auto tr = v[0] * wr - v[1] * wi;
                const auto ti = v[0] * wi + v[1] * wr;
                v[0] = u[0] - tr;
                v[1] = u[1] - ti;
                u[0] = u[0] + tr;
                u[1] = u[1] + ti;
            }
        }
    }
}

double relative (double x, double y)
{
    return std::abs (x - y) / (std::max (std::abs (x), std::abs (y)) + 1e-12);
}
}

double windowRms (const velmorance::AudioAsset& asset, int64_t position, int32_t halfWidth)
{
    if (asset.channels.empty())
        return 0.0;
    const auto from = std::max<int64_t> (position - halfWidth, 0);
    const auto to = std::min<int64_t> (position + halfWidth, asset.frameCount());
    if (to <= from)
        return 0.0;
    return rmsFromSquareSum (directSquareSum (asset, from, to), (to - from) * asset.numChannels());
}

void fftInPlace (std::vector<std::complex<double>>& data)
{
    if (data.size() >= 2)
        transform (data.data(), data.size());
}

FrameLayout frameLayout (double rate, double milliseconds)
{
    FrameLayout layout;
    if (! std::isfinite (rate) || ! (rate > 0.0) || ! std::isfinite (milliseconds)
        || ! (milliseconds > 0.0) || milliseconds > 1000.0)
        return layout;
    layout.samples = std::max<int64_t> (32, static_cast<int64_t> (rate * milliseconds / 1000.0));
    layout.decimation = std::max<int64_t> (1, (layout.samples + 1023) / 1024);
    layout.blockCount = std::max<int64_t> (32, layout.samples / layout.decimation);
    layout.fftSize = 32;
    while (layout.fftSize < layout.blockCount)
        layout.fftSize *= 2;
    return layout;
}

FrameFeatures frameFeatures (const velmorance::AudioAsset& asset, int32_t channel,
                             int64_t position, double milliseconds)
{
    FrameFeatures features;
    const auto rate = asset.sampleRate;
    const auto layout = frameLayout (rate, milliseconds);
    if (layout.samples == 0)
        return features;
    const auto decimation = layout.decimation;
    const auto blockCount = layout.blockCount;
    const auto fftSize = layout.fftSize;

    thread_local std::vector<double> blocks;
    thread_local std::vector<std::complex<double>> buffer;
    blocks.resize (static_cast<size_t> (blockCount));
    buffer.assign (static_cast<size_t> (fftSize), {});

    const float* data = nullptr;
    int64_t size = 0;
    if (channel >= 0 && channel < asset.numChannels())
    {
        data = asset.channels[static_cast<size_t> (channel)].data();
        size = static_cast<int64_t> (asset.channels[static_cast<size_t> (channel)].size());
    }

    const auto frameStart = position - (blockCount * decimation) / 2;
    const auto divisor = static_cast<double> (decimation);
    for (int64_t i = 0; i < blockCount; ++i)
    {
        const auto first = frameStart + i * decimation;
        double sum = 0.0;
        if (first >= 0 && first + decimation <= size)
        {
            for (int64_t j = 0; j < decimation; ++j)
                sum += static_cast<double> (data[first + j]);
        }
        else
        {
            for (int64_t j = 0; j < decimation; ++j)
            {
                const auto at = first + j;
                sum += at >= 0 && at < size ? static_cast<double> (data[at]) : 0.0;
            }
        }
        blocks[static_cast<size_t> (i)] = sum / divisor;
    }

    double squares = 0.0, differences = 0.0, firstHalf = 0.0, secondHalf = 0.0;
    int64_t signChanges = 0;
    const auto halfCount = blockCount / 2;
    const auto& hann = hannTable (blockCount);
    for (int64_t i = 0; i < blockCount; ++i)
    {
        const auto v = blocks[static_cast<size_t> (i)];
        squares += v * v;
        if (i >= 1)
        {
            const auto previous = blocks[static_cast<size_t> (i - 1)];
            differences += (v - previous) * (v - previous);
            if ((v >= 0.0) != (previous >= 0.0))
                ++signChanges;
        }
        if (i < halfCount)
            firstHalf += v * v;
        else
            secondHalf += v * v;
        buffer[static_cast<size_t> (i)] = { v * hann[static_cast<size_t> (i)], 0.0 };
    }

    transform (buffer.data(), buffer.size());

    const auto& bins = binTable (rate, fftSize, decimation);
    double totalPower = 0.0, weighted = 0.0;
    std::array<double, 16> bandPower {};
    for (int64_t k = 1; k <= fftSize / 2; ++k)
    {
        const auto& value = buffer[static_cast<size_t> (k)];
        const auto power = value.real() * value.real() + value.imag() * value.imag();
        const auto f = bins.frequency[static_cast<size_t> (k)];
        totalPower += power;
        bandPower[static_cast<size_t> (bins.band[static_cast<size_t> (k)])] += power;
        weighted += f * power;
    }

    const auto count = static_cast<double> (blockCount);
    features.rms = std::sqrt (squares / count);
    features.roughness = std::sqrt (differences / (squares + 1e-12));
    features.zeroCrossingRate = static_cast<double> (signChanges) / count;
    features.envelopeSlope = (secondHalf - firstHalf) / (squares + 1e-12);
    const auto total = totalPower + 1e-20;
    features.centroidHz = weighted / total;
    for (size_t b = 0; b < 16; ++b)
        features.bands[b] = std::sqrt (bandPower[b] / total);
    return features;
}

double bandDistance (const FrameFeatures& a, const FrameFeatures& b)
{
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (size_t j = 0; j < 16; ++j)
    {
        dot += a.bands[j] * b.bands[j];
        na += a.bands[j] * a.bands[j];
        nb += b.bands[j] * b.bands[j];
    }
    if (na + nb < 1e-18)
        return 0.0;
    return std::clamp (1.0 - dot / std::sqrt (na * nb + 1e-30), 0.0, 1.0);
}

double spectralStability (const velmorance::AudioAsset& asset, int64_t position)
{
    if (asset.channels.empty())
        return 1.0;
    const auto d = static_cast<int64_t> (0.05 * asset.sampleRate);
    double worst = 0.0;
    for (int32_t c = 0; c < asset.numChannels(); ++c)
    {
        const auto prev = frameFeatures (asset, c, position - d, 50.0);
        const auto cur = frameFeatures (asset, c, position, 50.0);
        const auto next = frameFeatures (asset, c, position + d, 50.0);
        const auto loudest = std::max ({ prev.rms, cur.rms, next.rms });
        const auto instability = 0.4 * (relative (prev.rms, cur.rms) + relative (cur.rms, next.rms)) / 2.0
                               + 0.35 * (bandDistance (cur, next) + bandDistance (prev, cur)) / 2.0
                               + 0.25 * std::abs (next.rms - prev.rms) / (loudest + 1e-12);
        worst = std::max (worst, instability);
    }
    return std::clamp (1.0 - worst, 0.0, 1.0);
}

SeamQuality seamQuality (const velmorance::AudioAsset& asset, int64_t a, int64_t b)
{
    SeamQuality quality;
    const auto channels = asset.numChannels();
    if (channels < 1 || channels > 2 || a < 0 || a >= b || b > asset.frameCount())
        return quality;

    const auto rate = asset.sampleRate;
    static constexpr double lengths[] = { 5.0, 20.0, 50.0, 100.0, 200.0 };
    double levelTerm = 0.0, textureTerm = 0.0, spectralTerm = 0.0, waveTerm = 0.0, correlationTerm = 0.0;
    double slopeTerm = 0.0;
    double startPower[2] = {}, endPower[2] = {};

    for (int32_t c = 0; c < channels; ++c)
    {
        const auto& samples = asset.channels[static_cast<size_t> (c)];
        const auto size = static_cast<int64_t> (samples.size());
        const auto x = [&] (int64_t i) { return i >= 0 && i < size ? static_cast<double> (samples[static_cast<size_t> (i)]) : 0.0; };

        double level = 0.0, texture = 0.0, spectral = 0.0, wave = 0.0, correlation = 0.0;
        for (const auto ms : lengths)
        {
            const auto fa = frameFeatures (asset, c, a, ms);
            const auto fb = frameFeatures (asset, c, b, ms);
            level += relative (fa.rms, fb.rms) / 5.0;
            texture += (relative (fa.zeroCrossingRate, fb.zeroCrossingRate) + relative (fa.roughness, fb.roughness)) * 0.5 / 5.0;
            spectral += (0.75 * bandDistance (fa, fb) + 0.25 * relative (fa.centroidHz, fb.centroidHz)) / 5.0;
            slopeTerm = std::max (slopeTerm, 0.5 * std::abs (fa.envelopeSlope - fb.envelopeSlope));
            if (ms == 50.0)
            {
                startPower[c] = fa.rms * fa.rms;
                endPower[c] = fb.rms * fb.rms;
            }

            const auto half = std::max<int64_t> (8, static_cast<int64_t> (ms * rate / 2000.0));
            const auto step = std::max<int64_t> (1, half / 128);
            double exx = 0.0, eyy = 0.0, exy = 0.0, edd = 0.0;
            for (auto o = -half; o < half; o += step)
            {
                const auto xv = x (a + o), yv = x (b + o);
                exx += xv * xv;
                eyy += yv * yv;
                exy += xv * yv;
                edd += (xv - yv) * (xv - yv);
            }
            if (exx + eyy > 1e-14)
            {
                wave += std::clamp (edd / (exx + eyy), 0.0, 1.0) / 5.0;
                correlation += std::clamp ((1.0 - exy / std::sqrt (exx * eyy + 1e-30)) * 0.5, 0.0, 1.0) / 5.0;
            }
        }
        levelTerm = std::max (levelTerm, level);
        textureTerm = std::max (textureTerm, texture);
        spectralTerm = std::max (spectralTerm, spectral);
        waveTerm = std::max (waveTerm, wave);
        correlationTerm = std::max (correlationTerm, correlation);
    }

    double balanceTerm = 0.0;
    if (channels == 2)
        balanceTerm = std::abs (startPower[0] / (startPower[0] + startPower[1] + 1e-20)
                                - endPower[0] / (endPower[0] + endPower[1] + 1e-20));

    const auto stability = std::min (spectralStability (asset, b), spectralStability (asset, a));

    quality.wave = 1.0 - waveTerm;
    quality.level = 1.0 - levelTerm;
    quality.texture = 1.0 - textureTerm;
    quality.spectral = 1.0 - spectralTerm;
    quality.balance = 1.0 - balanceTerm;
    quality.stability = stability;
    quality.slope = slopeTerm;
    quality.correlation = 1.0 - correlationTerm;
    quality.overall = 100.0 * std::exp (-3.5 * (0.15 * levelTerm + 0.15 * waveTerm + 0.08 * textureTerm
                                                + 0.22 * spectralTerm + 0.10 * balanceTerm
                                                + 0.18 * (1.0 - stability) + 0.04 * slopeTerm
                                                + 0.08 * correlationTerm));
    return quality;
}
}
