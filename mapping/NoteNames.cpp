#include "mapping/NoteNames.h"

#include "mapping/SourceNames.h"

#include <cstdint>

namespace quillmere
{
namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

/** A run of decimal digits as a number, or -1 when it does not fit a 32-bit
    signed int. */
int64_t readDigits (const std::string& text, size_t from) noexcept
{
    int64_t value = 0;
    for (auto i = from; i < text.size(); ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            return -1;
    }
    return value;
}

int letterSemitone (char letter) noexcept
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char> (letter - 'a' + 'A');
    if (letter == 'H')
        letter = 'B';
    static const std::string keys = "C D EF G A B";
    const auto position = keys.find (letter);
    return position == std::string::npos || letter == ' ' ? -1 : static_cast<int> (position);
}
}

std::string formatNoteName (int note, NoteNaming style)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (note < 0 || note > 127)
        return {};
    const auto pitchClass = note % 12;
    const std::string name = (style == 2 && pitchClass == 11) ? "H" : names[pitchClass];
    return name + std::to_string (note / 12 - 2);
}

int parseNoteOrMidiNumber (const std::string& input)
{
    const auto text = trimNameEdges (input);
    if (text.empty())
        return -1;

    bool allDigits = true;
    for (auto c : text)
        allDigits = allDigits && isDigit (c);
    if (allDigits)
    {
        const auto value = readDigits (text, 0);
        return value >= 0 && value <= 127 ? static_cast<int> (value) : -1;
    }

    // Matched by hand rather than with a regular expression: the text may come
    // from an imported file, and a backtracking matcher recurses once per
    // repeated separator. The accepted forms are exactly
    //   ^([A-Ga-gHh][#b]?)[_ ]*(-?[0-9]+)$
    // i.e. a note with an octave, optionally joined by blanks or underscores.
    const auto letter = text[0];
    const bool isNoteLetter = (letter >= 'A' && letter <= 'G') || (letter >= 'a' && letter <= 'g')
                           || letter == 'H' || letter == 'h';
    if (! isNoteLetter)
        return -1;

    size_t i = 1;
    int accidental = 0;
    if (i < text.size() && (text[i] == '#' || text[i] == 'b'))
    {
        accidental = text[i] == '#' ? 1 : -1;
        ++i;
    }
    while (i < text.size() && (text[i] == '_' || text[i] == ' '))
        ++i;

    bool negative = false;
    if (i < text.size() && text[i] == '-')
    {
        negative = true;
        ++i;
    }
    if (i >= text.size())
        return -1;
    for (auto j = i; j < text.size(); ++j)
        if (! isDigit (text[j]))
            return -1;

    const auto magnitude = readDigits (text, i);
    if (magnitude < 0)
        return -1;
    const auto octave = negative ? -magnitude : magnitude;
    const auto note = (octave + 2) * 12 + letterSemitone (letter) + accidental;
    return note >= 0 && note <= 127 ? static_cast<int> (note) : -1;
}
}
