/*
 * Keeps the line under the device chooser current in both text and place. Change messages from the
 * device manager refresh the text, and the chooser's own height changes move the line.
 * Construction runs both paths once, through updateMessage and through the setSize that triggers
 * resized.
 */
#include "editor/AudioSettingsPanel.h"

#include "look/EditorPalette.h"
#include "look/ThemeFont.h"

namespace quillmere
{
AudioSettingsPanel::AudioSettingsPanel (juce::AudioDeviceManager& deviceManager)
    : devices (deviceManager),
      selector (deviceManager, 0, 0, 0, 2, false, false, true, false)
{
    setLookAndFeel (&look);
    selector.setSize (selectorWidth, selectorHeight);
    addAndMakeVisible (selector);

    message.setFont (themeFont (14.0f));
    message.setColour (juce::Label::textColourId, EditorPalette::text);
    message.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (message);

    devices.addChangeListener (this);
    updateMessage();
    setSize (selectorWidth, selectorHeight);
}

AudioSettingsPanel::~AudioSettingsPanel()
{
    devices.removeChangeListener (this);
    // The look is a member, destroyed before the Component base, so the base must let go of it
    // here.
    setLookAndFeel (nullptr);
}

void AudioSettingsPanel::resized()
{
    // The chooser then sets its own height from what it shows.
    selector.setBounds (0, 0, getWidth(), selectorHeight);
    placeMessage();
}

void AudioSettingsPanel::childBoundsChanged (juce::Component* child)
{
    // Placing the message reports a child change too; without this test placeMessage would run
    // again for its own move.
    if (child == &selector)
        placeMessage();
}

void AudioSettingsPanel::placeMessage()
{
    message.setBounds (24, selector.getBottom() + 8, getWidth() - 48, 60);
}

void AudioSettingsPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateMessage();
}

void AudioSettingsPanel::updateMessage()
{
    const bool hasOutput = devices.getCurrentAudioDevice() != nullptr;
    message.setText (hasOutput ? juce::String() : juce::String (noDeviceText), juce::dontSendNotification);
}
} // namespace quillmere
