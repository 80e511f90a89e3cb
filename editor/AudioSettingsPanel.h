#pragma once

#include "look/BrumeLook.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace quillmere
{
/** The content of the "Quillmere Audio Output" window: JUCE's device chooser
    on the Session's device manager (outputs only, as stereo pairs, every
    option in view), and a line under it that says plainly when there is no
    output device to play through. */
class AudioSettingsPanel final : public juce::Component,
                                 private juce::ChangeListener
{
public:
    static constexpr int selectorWidth = 520;
    static constexpr int selectorHeight = 370;

    explicit AudioSettingsPanel (juce::AudioDeviceManager& deviceManager);
    ~AudioSettingsPanel() override;

    AudioSettingsPanel (const AudioSettingsPanel&) = delete;
    AudioSettingsPanel& operator= (const AudioSettingsPanel&) = delete;

    void resized() override;
    void childBoundsChanged (juce::Component*) override;

    /** What the line under the chooser says now; empty while a device plays. */
    juce::String deviceMessage() const { return message.getText(); }

    static constexpr const char* noDeviceText =
        "No audio output device is available, so playback is silent. Connect one and choose it above; "
        "editing and saving work without it.";

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void updateMessage();
    void placeMessage();

    BrumeLook look;
    juce::AudioDeviceManager& devices;
    juce::AudioDeviceSelectorComponent selector;
    juce::Label message;
};
} // namespace quillmere
