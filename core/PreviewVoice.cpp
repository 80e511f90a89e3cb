/*
 * Plays a region of an audio asset through a cursor that moves in fractional source frames.
 * setSource decides whether current playback may go on, start places the cursor, and render then
 * wraps, reads, mixes and steps it for each output sample. The cursor carries the crossfade it is
 * playing with; when the wanted one differs, a second cursor keeps the old sound going while
 * render blends over. The click track is timed from the same source position, so it follows the
 * audio through loops and pitch changes.
 */
#include "core/PreviewVoice.h"

#include "core/CrossfadeRules.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
constexpr double pi = 3.14159265358979323846;

double clamp01 (double x) noexcept
{
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}
}

CrossfadeSettings PreviewVoice::wantedCrossfade() const noexcept
{
    // Bypass zeroes only the fade of a copy, so the stored crossfade returns when bypass ends.
    auto wanted = crossfade;
    if (bypass)
        wanted.fade = 0;
    return wanted;
}

bool PreviewVoice::isPlayable() const noexcept
{
    if (source == nullptr || mode == stopped)
        return false;
    const auto frames = frameCount();
    // One pass never touches the loop points, so only Start and End have to be in order and inside
    // the audio.
    if (mode == once)
        return 0 <= region.start && region.start < region.end && region.end <= frames;
    return region.isValid (frames);
}

void PreviewVoice::stop() noexcept
{
    playing = false;
    clickLevel = 0.0;
    jumpRemaining = 0;
}

void PreviewVoice::setSource (const velmorance::AudioAsset* asset, const LoopModel& newRegion, int32_t newMode,
                              const CrossfadeSettings& requested) noexcept
{
    // Compared before the members are overwritten below; afterwards the comparison would always
    // hold.
    const bool same = asset == source && newMode == mode && newRegion == region;
    const bool sameAsset = asset == source;

    source = asset;
    region = newRegion;
    mode = newMode;
    crossfade = clampCrossfade (requested, region);

    if (source == nullptr || mode == stopped || ! isPlayable())
    {
        stop();
        return;
    }

    // Source frames per output sample: 44100 Hz audio on a 48000 Hz device at ratio 1 gives
    // 0.91875.
    step = rate() / deviceRate * pitchRatio;

    if (! sameAsset)
    {
        playing = false;
    }
    else if (! same && playing)
    {
        // A changed region or mode lets playback continue only if the cursor is still inside the
        // new range; otherwise it stops until start is called.
        const auto p = cursor.position;
        const auto from = static_cast<double> (mode == once || mode == intoLoop ? region.start : region.loopStart);
        const auto to = static_cast<double> (mode == once ? region.end : region.loopEnd);
        if (p < from || p >= to)
            playing = false;
    }

    // With only the crossfade changed, cursor.active keeps the old settings. render notices the
    // difference and blends, where assigning it here could click.
    if (playing && same)
        return;

    cursor.active = wantedCrossfade();
    jumpRemaining = 0;
}

void PreviewVoice::start() noexcept
{
    const bool playable = isPlayable();
    cursor.wrapped = false;
    jumpRemaining = 0;
    playing = playable;
    cursor.active = wantedCrossfade();
    // A fresh start has the click at full level at once; switching it during playback ramps
    // instead.
    clickLevel = clickEnabled ? 1.0 : 0.0;
    cursor.position = static_cast<double> (mode == once || mode == intoLoop ? region.start : region.loopStart);

    if (mode == seam && playable)
    {
        const auto preRoll = rate() * preRollMs / 1000.0;
        // Begins early enough to hear the whole crossfade even when it is longer than the
        // pre-roll, but not before the loop itself.
        const auto reach = std::max (preRoll, static_cast<double> (cursor.active.fade));
        cursor.position = std::max (static_cast<double> (region.loopEnd) - reach, static_cast<double> (region.loopStart));
    }
}

void PreviewVoice::setClickTrack (double bpm, double downbeatSeconds, bool enabled, double gain) noexcept
{
    // Turning the click off, or passing unusable values, keeps the previous tempo and gain, which
    // render still uses while the click fades out.
    clickEnabled = enabled && std::isfinite (bpm) && bpm >= 1.0 && bpm <= 999.0
                && std::isfinite (downbeatSeconds) && std::isfinite (gain) && gain > 0.0;
    if (clickEnabled)
    {
        clickBpm = bpm;
        clickDownbeat = downbeatSeconds;
        // render divides by this, so the floor keeps a tiny gain from producing an enormous
        // quotient.
        clickGain = std::max (gain, 0.000001);
    }
}

// The audition plays windowStart to loopEnd, then resume to windowEnd. For a loop from 1000 to
// 9000 with no crossfade or overlap and 2000 frames of pre-roll and post-roll, that is 7000 to
// 9000, then 1000 to 3000.
PreviewVoice::SeamWindow PreviewVoice::seamWindow (const VoiceCursor& c) const noexcept
{
    const auto preRoll = rate() * preRollMs / 1000.0;
    const auto postRoll = rate() * postRollMs / 1000.0;
    const auto loopStart = static_cast<double> (region.loopStart);
    const auto loopEnd = static_cast<double> (region.loopEnd);
    const auto length = static_cast<double> (c.active.fade);

    SeamWindow w;
    w.windowStart = std::max (loopEnd - std::max (preRoll, length), loopStart);
    w.resume = loopStart + static_cast<double> (overlapOf (c));
    w.windowEnd = std::min (w.resume + postRoll, loopEnd);
    return w;
}

// Brings the cursor back into range before it is read. Returns false only when a single pass has
// reached End; looping modes wrap and go on.
bool PreviewVoice::advance (VoiceCursor& c) const noexcept
{
    const auto loopStart = static_cast<double> (region.loopStart);
    const auto loopEnd = static_cast<double> (region.loopEnd);

    if (mode == once)
        return c.position < static_cast<double> (region.end);

    if (mode == seam)
    {
        const auto w = seamWindow (c);
        if (! c.wrapped)
        {
            if (c.position < loopEnd)
                return true;
            c.wrapped = true;
            c.position = c.position - loopEnd + w.resume;
        }
        // Also reached right after the jump above, so a step large enough to cross the whole
        // second part is still folded back.
        if (c.position >= w.windowEnd)
        {
            const auto before = loopEnd - w.windowStart;
            const auto period = before + w.windowEnd - w.resume;
            if (! (period > 0.0))
            {
                c.wrapped = false;
                c.position = w.windowStart;
                return true;
            }
            // Folds the overshoot over both parts joined together. With parts 7000 to 9000 and
            // 1000 to 3000, position 3500 gives r = 500 and lands on 7500.
            const auto r = std::fmod (c.position - w.windowEnd, period);
            c.wrapped = r >= before;
            c.position = c.wrapped ? w.resume + r - before : w.windowStart + r;
        }
        return true;
    }

    if (c.position >= loopEnd)
    {
        const auto overlap = static_cast<double> (overlapOf (c));
        const auto period = loopEnd - loopStart - overlap;
        // The crossfade has already played the overlap, so the wrap skips it. For a loop from 1000
        // to 2000 with overlap 200, position 2000.5 becomes 1200.5; fmod covers steps longer than
        // the period.
        c.position = period > 0.0 ? loopStart + overlap + std::fmod (c.position - loopEnd, period) : loopStart;
    }
    return true;
}

float PreviewVoice::readInterpolated (int channel, double position) const noexcept
{
    const auto frames = frameCount();
    if (frames <= 0)
        return 0.0f;

    const auto last = static_cast<double> (frames - 1);
    // Written as a negated comparison so that NaN also becomes 0 before the cast to an index.
    const auto p = ! (position > 0.0) ? 0.0 : (position > last ? last : position);
    const auto i = static_cast<int64_t> (p);
    const auto f = p - static_cast<double> (i);
    // The neighbour never leaves the region (nor the audio, whatever the region says).
    const auto j = std::max<int64_t> (0, std::min ({ i + 1, region.end - 1, frames - 1 }));

    // Outputs beyond the source's channels repeat its last one, so mono is heard on all of them.
    const auto& x = source->channels[static_cast<size_t> (std::min (channel, source->numChannels() - 1))];
    return static_cast<float> (static_cast<double> (x[static_cast<size_t> (i)]) * (1.0 - f)
                               + static_cast<double> (x[static_cast<size_t> (j)]) * f);
}

float PreviewVoice::currentSample (const VoiceCursor& c, int channel) const noexcept
{
    auto v = readInterpolated (channel, c.position);
    if (mode == once || source == nullptr)
        return v;

    const auto loopStart = static_cast<double> (region.loopStart);
    const auto loopEnd = static_cast<double> (region.loopEnd);

    if (c.active.method == 1)
    {
        const auto i = static_cast<int64_t> (std::floor (c.position));
        const auto f = c.position - static_cast<double> (i);
        // Interpolation has to cross the seam: in a loop from 100 to 200, position 199.5 mixes
        // frames 199 and 100 equally.
        auto j = i + 1;
        if (j >= region.loopEnd)
            j -= region.loopEnd - region.loopStart;
        const auto a = static_cast<double> (source->crossfadedSample (channel, i, region, c.active));
        const auto b = static_cast<double> (source->crossfadedSample (channel, j, region, c.active));
        v = static_cast<float> (a * (1.0 - f) + b * f);
    }
    else if (c.active.fade > 0)
    {
        const auto length = static_cast<double> (c.active.fade);
        const auto xs = loopEnd - length;
        // A loop from 1000 to 9000 with fade 400 starts mixing at 8600; at 8700 the blend is a
        // quarter through and the incoming side reads 1100. After a seam wrap the mix is skipped,
        // since a short loop's second part can reach this zone again.
        if (c.position >= xs && ! (mode == seam && c.wrapped))
        {
            const auto [out, in] = crossfadeGains (clamp01 ((c.position - xs) / length), c.active.curve);
            v = static_cast<float> (static_cast<double> (v) * out
                                    + static_cast<double> (readInterpolated (channel, loopStart + c.position - xs)) * in);
        }
    }

    if (mode == seam)
    {
        const auto w = seamWindow (c);
        // Softens the outer edges of the audition window over 5 ms of source, or less when a part
        // is short, so that its repeats do not click.
        const auto fade = std::min (0.25 * std::min (w.windowEnd - loopStart, loopEnd - w.windowStart), rate() * 0.005);
        if (fade > 0.0)
        {
            const auto d = c.wrapped ? w.windowEnd - c.position : c.position - w.windowStart;
            v = static_cast<float> (static_cast<double> (v) * clamp01 (d / fade));
        }
    }
    return v;
}

void PreviewVoice::render (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! playing || source == nullptr)
        return;

    const auto wanted = wantedCrossfade();
    // The click level ramps fully in 5 ms, 240 samples at 48000 Hz.
    const auto clickStep = 1.0 / std::max (deviceRate * 0.005, 1.0);

    for (int k = 0; k < numSamples; ++k)
    {
        if (! playing)
            break;
        // Wrapping comes before reading, so no sample is taken past the end. When the pass is
        // over, the rest of the buffer is left as the caller supplied it.
        if (! advance (cursor))
        {
            playing = false;
            break;
        }

        // A change arriving during a blend waits until that blend is done, since there is only one
        // cursor for the old sound.
        if (mode != once && jumpRemaining == 0 && ! cursor.active.isSameAs (wanted))
        {
            fadeCursor = cursor;
            cursor.active = wanted;
            // About 10 ms, 480 samples at 48000 Hz. The minimum of 2 keeps the divisor jumpLength
            // - 1 above zero.
            jumpLength = jumpRemaining = std::max (2, static_cast<int32_t> (std::lround (deviceRate * 0.01)));
        }

        double w = 1.0;
        if (jumpRemaining > 0)
        {
            advance (fadeCursor);
            // Runs from exactly 0 on the first blended sample to 1 on the last; the smoothstep
            // below flattens both ends.
            const auto x = static_cast<double> (jumpLength - jumpRemaining) / static_cast<double> (jumpLength - 1);
            w = x * x * (3.0 - 2.0 * x);
        }

        double click = 0.0;
        if (clickEnabled || clickLevel > 0.0)
        {
            clickLevel = clickEnabled ? std::min (1.0, clickLevel + clickStep) : std::max (0.0, clickLevel - clickStep);
            const auto t = cursor.position / rate() - clickDownbeat;
            if (clickLevel > 0.0 && clickBpm > 0.0 && t >= 0.0)
            {
                const auto beat = 60.0 / clickBpm;
                // Time since the latest beat. At 120 BPM a beat lasts 0.5 s, so t = 1.2 gives u =
                // 0.2, well past the 18 ms tick and therefore silent.
                const auto u = t - std::floor (t / beat) * beat;
                if (u >= 0.0 && u < 0.018)
                {
                    const auto a = std::sin (std::min (u / 0.001, 1.0) * pi / 2.0);
                    const auto d = 1.0 - u / 0.018;
                    const auto tone = 0.4 * std::sin (2.0 * pi * 2400.0 * u) + 0.6 * std::sin (2.0 * pi * 1600.0 * u);
                    click = tone * 0.16 * clickLevel * a * a * d * d / clickGain;
                }
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto v = static_cast<double> (currentSample (cursor, ch));
            if (jumpRemaining > 0)
                v = static_cast<double> (currentSample (fadeCursor, ch)) * (1.0 - w) + v * w;
            // The audio is lowered by up to a fifth for as long as the click is on, between ticks
            // too, so its level does not pump with the beat.
            if (clickLevel > 0.0)
                v = v * (1.0 - 0.2 * clickLevel) + click;
            channels[ch][k] = static_cast<float> (v);
        }

        // May step past the loop end; the next advance, possibly in the next block, folds it back.
        cursor.position += step;
        if (jumpRemaining > 0)
        {
            fadeCursor.position += step;
            --jumpRemaining;
        }
    }
}
}
