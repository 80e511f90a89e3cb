#pragma once

namespace quillmere
{
/** The MIDI notes a mapping keyboard of a size spans, both ends included:
    61 keys 36..96, 76 keys 28..103, 88 keys (and any other size) 21..108. */
struct KeyboardRange
{
    int low = 21;
    int high = 108;
};
KeyboardRange keyboardRange (int keyboardKeys) noexcept;

/** True for the sizes a mapping keyboard offers: 61, 76 and 88. */
bool isKeyboardSize (int keys) noexcept;

/** The keyboard size stored in the user's settings file: 61, 76 or 88; 88
    when the file, the key or a usable value is missing. The file is read
    afresh on every call. */
int readKeyboardKeysSetting();

/** Stores a keyboard size (61, 76 or 88; other values are ignored) and saves
    the settings file when it changed. False when it could not be saved. */
bool writeKeyboardKeysSetting (int keys);
}
