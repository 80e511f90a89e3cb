/*
 * Maps a keyboard size to its note range and keeps the chosen size in the user's settings file.
 * Reading and writing both go through isKeyboardSize, so a size other than 61, 76 or 88 is neither
 * stored nor returned.
 */
#include "mapping/KeyboardSizeSetting.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quillmere
{
namespace
{
const char* const keyboardKeysKey = "mappingKeyboardKeys";

/** The program's settings file; on Linux ~/.Quillmere/Quillmere.settings. */
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Quillmere";
    options.filenameSuffix = "settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}
}

KeyboardRange keyboardRange (int keyboardKeys) noexcept
{
    switch (keyboardKeys)
    {
        case 61: return { 36, 96 };
        case 76: return { 28, 103 };
        default: return { 21, 108 };
    }
}

bool isKeyboardSize (int keys) noexcept
{
    return keys == 61 || keys == 76 || keys == 88;
}

int readKeyboardKeysSetting()
{
    juce::PropertiesFile settings (settingsOptions());
    const auto stored = settings.getIntValue (keyboardKeysKey, 88);
    // A stored 49, or text that parses as 0, comes back as 88.
    return isKeyboardSize (stored) ? stored : 88;
}

bool writeKeyboardKeysSetting (int keys)
{
    if (! isKeyboardSize (keys))
        return false;
    juce::PropertiesFile settings (settingsOptions());
    settings.setValue (keyboardKeysKey, keys);
    // Setting the value already stored needs no write and still returns true.
    return settings.saveIfNeeded();
}
}
