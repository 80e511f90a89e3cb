/*
 * Opens the output device, queues playback requests and renders each audio block. Requests are
 * checked under the mutex, stamped with the state revision they were made for and pushed into
 * commandRing. On the audio side, renderAudio takes over a waiting snapshot, applies the commands
 * that snapshot is new enough for, lets the voice render, then shapes the result with the note
 * envelope and gain. Snapshots no longer played travel back through returnRing, because the audio
 * thread must not free them. The playhead and playing flags go out through atomics.
 */
#include "core/Session.h"

#include "core/AudioFileModel.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
// Bounds the command work done in one block; commands beyond this stay in the ring for the next
// block.
constexpr int maxCommandsPerBlock = 32;
}

//==============================================================================
bool Session::outputDeviceUsable() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // An open device may still be idle or have no enabled outputs, so all four conditions must
    // hold. The null test has to come first.
    return device != nullptr && device->isOpen() && device->isPlaying()
        && device->getActiveOutputChannels().countNumberOfSetBits() > 0;
}

// The callback is registered once, and later calls only check the device again. audioEnabled stays
// set when no device works, so each later playback request other than stop tries to open one
// again.
bool Session::enableAudio()
{
    if (! audioEnabled)
    {
        audioEnabled = true;
        deviceManager.addAudioCallback (this);
    }
    return ensureOutputDevice();
}

// Tries three things in turn: keep a device that already plays, open the defaults, then go through
// the device types until one plays. Success is judged by outputDeviceUsable, not by the error
// text.
bool Session::ensureOutputDevice()
{
    if (outputDeviceUsable())
        return true;

    // No inputs and two outputs are asked for.
    deviceError = deviceManager.initialiseWithDefaultDevices (0, 2);

    if (! outputDeviceUsable())
    {
        for (auto* type : deviceManager.getAvailableDeviceTypes())
        {
            if (type == nullptr)
                continue;
            // JUCE needs a scan before it can list a type's device names.
            type->scanForDevices();
            const auto names = type->getDeviceNames (false);
            const auto index = type->getDefaultDeviceIndex (false);
            // A type without a default output gives an index outside the list, and names[index]
            // below would be out of range.
            if (index < 0 || index >= names.size())
                continue;

            deviceManager.setCurrentAudioDeviceType (type->getTypeName(), true);
            // The setup is read after the type switch, so the changes below start from that type's
            // own settings.
            auto setup = deviceManager.getAudioDeviceSetup();
            setup.outputDeviceName = names[index];
            setup.inputDeviceName = {};
            // Zero leaves the choice of rate to the device; the buffer size below works the same
            // way.
            setup.sampleRate = 0;
            setup.bufferSize = 0;
            setup.useDefaultInputChannels = false;
            setup.useDefaultOutputChannels = true;
            deviceError = deviceManager.setAudioDeviceSetup (setup, true);
            if (outputDeviceUsable())
                break;
        }
    }

    if (outputDeviceUsable())
    {
        // An earlier attempt may have left an error even though a later one succeeded.
        deviceError = {};
        return true;
    }
    // An attempt can report no error and still leave nothing playing, so the status text gets a
    // reason here.
    if (deviceError.isEmpty())
        deviceError = "No active output device";
    return false;
}

juce::String Session::audioStatusText() const
{
    if (! audioEnabled)
        return "Audio: offline test";
    if (outputDeviceUsable())
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        return "Audio: " + device->getName() + " / " + juce::String (device->getCurrentSampleRate()) + " Hz";
    }
    juce::String text ("Audio unavailable - open Audio Settings");
    if (deviceError.isNotEmpty())
        text << ": " << deviceError;
    return text;
}

//==============================================================================
void Session::postTransportCommand (int type)
{
    // Stamps the command with the current revision: posted at revision 12, it waits until the
    // audio thread holds snapshot 12 or newer. This reads state without locking, so the caller
    // must hold the mutex.
    TransportCommand command;
    command.type = type;
    command.minimumRevision = state.revision;
    postTransportCommand (command);
}

void Session::postTransportCommand (const TransportCommand& command)
{
    commandRing.push (command); // a full ring drops the newest command
}

void Session::requestPlayback (int type)
{
    // Only the known commands reach the audio thread: anything else would
    // leave the voice in a mode it does not know.
    if (type < TransportCommand::stop || type > TransportCommand::noteOff)
        return;

    // Stop needs no device, and with audio not enabled the command is queued without one. The
    // device is opened before the mutex is taken, so a slow open does not block other users of the
    // state.
    if (type != TransportCommand::stop && audioEnabled && ! ensureOutputDevice())
    {
        const auto text = audioStatusText().toStdString();
        const std::lock_guard<std::mutex> lock (mutex);
        state.status = text;
        ++state.revision;
        return;
    }

    const std::lock_guard<std::mutex> lock (mutex);
    // A playback request ends the tempo preview. The revision must rise before the command is
    // posted, so that the command waits for the snapshot without the preview.
    if (tempoPreview.has_value())
    {
        tempoPreview.reset();
        ++state.revision;
    }

    bool post = true;
    // Loop commands are dropped when there is nothing to loop: candidateLoop needs a candidate,
    // the others a candidate in use or a valid stored loop.
    switch (type)
    {
        case TransportCommand::candidateLoop:
            post = state.analysisResult != nullptr && ! state.analysisResult->candidates.empty();
            break;
        case TransportCommand::loopAudition:
        case TransportCommand::seamAudition:
        case TransportCommand::toggleLoop:
            post = state.candidateInUse || (state.file != nullptr && state.loop.isValid (state.frameCount()));
            break;
        default:
            break;
    }
    if (post)
        postTransportCommand (type);
}

// Plays one note at the given pitch and velocity. Out-of-range values or an invalid envelope are
// ignored without a status message.
void Session::auditionNote (int noteNumber, int root, int velocity, const InstrumentEnvelope& envelope)
{
    if (! envelope.isValid() || noteNumber < 0 || noteNumber > 127 || root < 0 || root > 127
        || velocity < 1 || velocity > 127)
        return;
    if (audioEnabled && ! ensureOutputDevice())
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    if (tempoPreview.has_value())
    {
        tempoPreview.reset();
        ++state.revision;
    }

    TransportCommand command;
    command.type = TransportCommand::noteOn;
    // This overload does not stamp the revision itself, so it is set here, after the possible bump
    // above.
    command.minimumRevision = state.revision;
    command.envelope = envelope;
    // Twelve semitones double the speed: note 72 on root 60 gives 2.0, note 48 gives 0.5.
    command.pitchRatio = std::pow (2.0, static_cast<double> (noteNumber - root) / 12.0);
    // Velocity 127 gives full level, 64 about 0.504.
    command.velocityGain = static_cast<double> (velocity) / 127.0;
    postTransportCommand (command);
}

//==============================================================================
void Session::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // A device that reports no rate must not leave the voice with zero, since applyCommand divides
    // by it.
    voice.setDeviceRate (rate > 0.0 ? rate : 44100.0);
    // Kept at 1 or more because the note envelope divides by it.
    note.clockRate = std::max (rate, 1.0);
    updatePreviewSource();
}

void Session::audioDeviceStopped()
{
    voice.stop();
    // No block is rendered after this, so the flags that renderAudio normally refreshes are
    // cleared by hand.
    playing.store (false);
    loopAuditionActive.store (false);

    // The device manager calls this under the lock its IO callback takes, so
    // the callback is not running now and will not before the next start. A
    // stopped device must not keep the file it last played alive after that
    // file is closed: the snapshot goes back, and the worker publishes the
    // state again for when a device starts.
    if (currentSnapshot != nullptr && returnRing.push (currentSnapshot))
    {
        // Let go only once the ring has accepted it. With the ring full it stays current here, so
        // the pointer is never lost.
        currentSnapshot = nullptr;
        voice.setSource (nullptr, {}, PreviewVoice::stopped, {});
        republishSnapshot.store (true);
    }
}

void Session::audioDeviceIOCallbackWithContext (const float* const* /*inputChannelData*/, int /*numInputChannels*/,
                                                float* const* outputChannelData, int numOutputChannels,
                                                int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The first two channels that exist are rendered and the others stay silent. With channels
    // null, A, B and C, A and B are used and C is only cleared.
    float* outputs[2] = { nullptr, nullptr };
    int used = 0;
    for (int ch = 0; ch < numOutputChannels; ++ch)
    {
        auto* out = outputChannelData[ch];
        if (out == nullptr)
            continue;
        std::fill (out, out + std::max (numSamples, 0), 0.0f);
        if (used < 2)
            outputs[used++] = out;
    }
    renderAudio (outputs, used, std::max (numSamples, 0));
}

//==============================================================================
void Session::updatePreviewSource() noexcept
{
    // Works out what the voice should read from the current snapshot and playMode. It has to run
    // again whenever one of them changes.
    const auto* snap = currentSnapshot;
    if (snap == nullptr)
    {
        voice.setSource (nullptr, {}, playMode, {});
        return;
    }

    const auto* asset = snap->model != nullptr ? snap->model->audio.get() : nullptr;
    // A candidate being tried out takes the place of the stored loop.
    auto region = snap->candidateInUse ? snap->candidateRegion : snap->region;

    // During a tempo preview, each mode other than stopped loops the tempo region, without a
    // crossfade.
    if (snap->tempoPreview)
    {
        voice.setSource (asset, snap->tempoRegion, playMode != 0 ? PreviewVoice::loop : PreviewVoice::stopped, {});
        return;
    }

    // The adjusted mode stays local. playMode keeps what was asked for, so the choice can be made
    // afresh with the next snapshot.
    auto mode = playMode;
    if (mode == PreviewVoice::once && (snap->hasLoop || snap->candidateInUse)
        && (! note.noteActive || snap->loopEnabled) && asset != nullptr
        && region.isValid (asset->frameCount()))
        mode = PreviewVoice::intoLoop;

    // A single pass never reaches a loop seam, so it gets no crossfade.
    voice.setSource (asset, region, mode, mode == PreviewVoice::once ? CrossfadeSettings {} : snap->crossfade);
}

void Session::updateClickTrack() noexcept
{
    // The click sounds only in a tempo preview with no note active. Without a snapshot, neutral
    // values switch it off.
    const auto* snap = currentSnapshot;
    voice.setClickTrack (snap != nullptr ? snap->tempoBpm : 0.0,
                         snap != nullptr ? snap->tempoDownbeat : 0.0,
                         snap != nullptr && snap->tempoPreview && ! note.noteActive,
                         snap != nullptr ? snap->gain : 1.0);
}

// Carries out one command on the audio thread. Note-off only moves the envelope on; the other
// commands replace what is playing.
void Session::applyCommand (const TransportCommand& command) noexcept
{
    if (command.type == TransportCommand::noteOff)
    {
        // A second note-off finds phase 3 or later and is ignored, so it cannot restart the
        // release.
        if (note.noteActive && note.phase < 3)
        {
            // The release fades from the level reached: let go at 0.5 during the attack, the note
            // falls from 0.5, not from full level.
            note.releaseStartLevel = note.level;
            note.phase = 3;
            note.time = 0.0;
        }
        return;
    }

    note.noteActive = command.type == TransportCommand::noteOn;
    const auto ratio = note.noteActive ? command.pitchRatio : 1.0;
    voice.setPitchRatio (ratio);
    const auto* source = voice.getSource();
    // Source frames per output frame: a 48000 Hz file on a 96000 Hz device at ratio 2 gives 1.0.
    voice.setStep (source != nullptr ? source->sampleRate / voice.getDeviceRate() * ratio : 1.0);

    if (note.noteActive)
    {
        note.envelope = command.envelope;
        note.phase = 0;
        note.level = 0.0;
        note.time = 0.0;
        note.velocityGain = command.velocityGain;
        playMode = PreviewVoice::once;
    }
    else
    {
        note.phase = 4;
        note.level = 0.0;
        // Toggles are resolved here, where it is known whether the voice is still playing, not
        // when the request was made.
        auto type = command.type;
        if (type == TransportCommand::togglePlay)
            type = voice.isPlaying() ? TransportCommand::stop : TransportCommand::playOnce;
        else if (type == TransportCommand::toggleLoop)
            type = playMode == PreviewVoice::loop && voice.isPlaying() ? TransportCommand::stop
                                                                      : TransportCommand::loopAudition;
        // The command type becomes the play mode, so the numbers of the two sets must keep
        // matching.
        playMode = type;
    }

    // Both updates read the note and playMode set above, so they come after those and before the
    // voice starts.
    updateClickTrack();
    updatePreviewSource();
    if (playMode != PreviewVoice::stopped)
        voice.start();
    else
        voice.stop();
}

// Multiplies the rendered samples by a linear envelope. One level is worked out per frame and used
// for all channels, which keeps their balance.
void Session::applyNoteEnvelope (float* const* channels, int channelCount, int numSamples) noexcept
{
    // Seconds per frame, so the envelope times are in seconds whatever the device rate.
    const auto d = 1.0 / note.clockRate;
    const auto& env = note.envelope;

    for (int i = 0; i < numSamples; ++i)
    {
        // Phases run 0 attack, 1 decay, 2 sustain, 3 release, 4 silent. Only a note-off leads from
        // the first three to release.
        switch (note.phase)
        {
            case 0:
                note.time += d;
                // A zero attack goes straight to full level and avoids dividing by zero; decay and
                // release have the same guard.
                if (env.attack == 0.0)
                {
                    note.level = 1.0;
                    note.phase = 1;
                    note.time = 0.0;
                }
                else
                {
                    // With an attack of 0.1 s, the level is 0.5 after 0.05 s.
                    note.level = std::min (note.time / env.attack, 1.0);
                    if (note.level >= 1.0)
                    {
                        note.phase = 1;
                        note.time = 0.0;
                    }
                }
                break;
            case 1:
            {
                note.time += d;
                const auto x = env.decay == 0.0 ? 1.0 : std::min (note.time / env.decay, 1.0);
                // Falls from 1 to the sustain level: with sustain 0.4, halfway gives 0.7.
                note.level = (env.sustain - 1.0) * x + 1.0;
                if (x >= 1.0)
                    note.phase = 2;
                break;
            }
            case 2:
                note.level = env.sustain;
                break;
            case 3:
                note.time += d;
                if (env.release == 0.0)
                {
                    note.level = 0.0;
                    note.phase = 4;
                }
                else
                {
                    // Scales the level held at note-off: from 0.6, halfway through the release
                    // gives 0.3.
                    note.level = std::max (1.0 - note.time / env.release, 0.0) * note.releaseStartLevel;
                    if (note.level <= 0.0)
                        note.phase = 4;
                }
                break;
            default:
                note.level = 0.0;
                break;
        }

        const auto factor = static_cast<float> (note.level * note.velocityGain);
        for (int ch = 0; ch < channelCount; ++ch)
            channels[ch][i] *= factor;
    }

    // The voice stops after the whole block; frames after the end of the release were already
    // multiplied by zero.
    if (note.phase == 4)
        voice.stop();
}

void Session::renderAudio (float* const* channels, int channelCount, int numSamples) noexcept
{
    channelCount = std::clamp (channelCount, 0, 2);
    for (int ch = 0; ch < channelCount; ++ch)
        std::fill (channels[ch], channels[ch] + numSamples, 0.0f);

    // A newer snapshot replaces the current one, which goes back to the
    // worker, the only thread that frees them. With the return ring full the
    // new one waits, so the current one never has to be dropped here.
    if (! returnRing.full() && pendingSnapshot.load (std::memory_order_relaxed) != nullptr)
    {
        // The relaxed load above is only a cheap test. The exchange takes ownership, and its
        // acquire side makes the snapshot's contents visible to this thread.
        auto* next = pendingSnapshot.exchange (nullptr, std::memory_order_acq_rel);
        if (next != nullptr)
        {
            auto* previous = currentSnapshot;
            currentSnapshot = next;
            // Leaving a tempo preview stops playback, so it does not run on in another region. A
            // command waiting for this snapshot can start it again below.
            if (previous != nullptr && previous->tempoPreview && ! next->tempoPreview)
            {
                voice.stop();
                playMode = PreviewVoice::stopped;
            }
            // The voice must point into the new snapshot before the old one goes back, because the
            // worker may free that one as soon as it is in the ring.
            updatePreviewSource();
            if (previous != nullptr)
                returnRing.push (previous);
        }
    }

    for (int n = 0; n < maxCommandsPerBlock; ++n)
    {
        // A command that came too early is kept across blocks in heldCommand. Later ones wait
        // behind it, so the order is kept.
        if (! commandHeld)
        {
            if (! commandRing.pop (heldCommand))
                break;
            commandHeld = true;
        }
        // A request plays the state it was made for: wait for its snapshot.
        if (heldCommand.type != TransportCommand::stop
            && (currentSnapshot == nullptr || currentSnapshot->revision < heldCommand.minimumRevision))
            break;
        commandHeld = false;
        applyCommand (heldCommand);
    }

    voice.setBypass (crossfadeBypass.load());
    // Repeated each block, so a new snapshot's tempo and gain take effect without a command.
    updateClickTrack();
    voice.render (channels, channelCount, numSamples);

    if (note.noteActive)
        applyNoteEnvelope (channels, channelCount, numSamples);

    // The gain comes last, after voice and envelope. At exactly 1.0 the samples are left
    // untouched.
    const auto gain = currentSnapshot != nullptr ? currentSnapshot->gain : 1.0;
    if (gain != 1.0)
        for (int ch = 0; ch < channelCount; ++ch)
            for (int i = 0; i < numSamples; ++i)
                channels[ch][i] = static_cast<float> (static_cast<double> (channels[ch][i]) * gain);

    // Read after rendering and the envelope, since a finished note stops the voice there.
    const bool isPlaying = voice.isPlaying();
    playheadFrames.exchange (voice.playhead());
    playing.exchange (isPlaying);
    loopAuditionActive.exchange (isPlaying && playMode == PreviewVoice::loop);
}
}
